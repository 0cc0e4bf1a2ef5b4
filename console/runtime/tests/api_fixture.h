// Harness for the API tests: a cart run through the real machine for a few frames, with
// helpers that read the globals it set.
#pragma once

#include <string>
#include <vector>

#include "console/runtime/api_values.h"
#include "console/runtime/tests/runtime_fixture.h"

// Binds this module's functions into a Lua state (the registration tables do the same once
// they list them).
inline void bind_api(lua_State *L) {
    if (!L) return;
    struct B {
        const char *name;
        kqlua::lua_CFunction fn;
        bool fast;
    };
    static const B bindings[] = {
        {"type", kq_type, false}, {"__tostr", kq_tostr, false}, {"tonum", kq_tonum, false},
        {"chr", kq_chr, false}, {"ord", kq_ord, false}, {"sub", kq_sub, false}, {"split", kq_split, false},
        {"rnd", kq_rnd, false}, {"max", kqf_max, true}, {"min", kqf_min, true}, {"mid", kqf_mid, true},
        {"flr", kqf_flr, true}, {"ceil", kqf_ceil, true}, {"abs", kqf_abs, true}, {"sgn", kqf_sgn, true},
        {"band", kqf_band, true}, {"bor", kqf_bor, true}, {"bxor", kqf_bxor, true}, {"bnot", kqf_bnot, true},
        {"shl", kqf_shl, true}, {"shr", kqf_shr, true}, {"lshr", kqf_lshr, true}, {"rotl", kqf_rotl, true},
        {"rotr", kqf_rotr, true}, {"sqrt", kqf_sqrt, true}, {"sin", kqf_sin, true}, {"cos", kqf_cos, true},
        {"atan2", kqf_atan2, true}, {"srand", kqf_srand, true},
    };
    for (const B &b : bindings) {
        kqlua::lua_pushcclosure(L, b.fn, b.fast ? LUA_FASTCALL_NUP : 0);
        kqlua::lua_setglobal(L, b.name);
    }
}

namespace api_test {

class Api : public rt_test::Machine {
  protected:
    // Runs the code as a cart for the given frames (the code runs on the first).
    void cart(const std::string &code, int n = 1) {
        run(code);
        bind_api(L0_cart);
        frames(n);
    }
    // Each global named g1, g2, ... as text ("<nil>" for nil), up to the first absent one
    // of count.
    std::vector<std::string> texts(const char *prefix, int count) {
        std::vector<std::string> r;
        for (int i = 1; i <= count; i++) r.push_back(text((std::string(prefix) + std::to_string(i)).c_str()));
        return r;
    }
};

}  // namespace api_test
