// 16.16 fixed-point numbers: the only number type of the console dialect.
//
// A number is a signed 32-bit integer holding value * 65536 (1.0 is 0x10000). Every
// operation here is defined on all 2^32 inputs; arithmetic that wraps does so through
// unsigned helpers, so no operation has undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kqlua {

using lua_Number = std::int32_t;

constexpr lua_Number KQ_ONE = 0x10000;
constexpr lua_Number KQ_MAX = 0x7fffffff;
constexpr lua_Number KQ_MIN = static_cast<lua_Number>(0x80000000u);

// Operator codes of luaO_arith (also lua_arith's operator and each arithmetic event's
// offset from __add).
enum ArithOp {
  LUA_OPADD = 0,
  LUA_OPSUB,
  LUA_OPMUL,
  LUA_OPDIV,
  LUA_OPMOD,
  LUA_OPPOW,
  LUA_OPBAND,
  LUA_OPBOR,
  LUA_OPBXOR,
  LUA_OPSHL,
  LUA_OPSHR,
  LUA_OPLSHR,
  LUA_OPROTL,
  LUA_OPROTR,
  LUA_OPBNOT,
  LUA_OPIDIV,
  LUA_OPPEEK,
  LUA_OPPEEK2,
  LUA_OPPEEK4,
  LUA_OPUNM
};

// Wrapping 32-bit helpers.
constexpr lua_Number kq_wrap(std::uint32_t u) { return static_cast<lua_Number>(u); }
constexpr lua_Number kq_add(lua_Number a, lua_Number b) {
  return kq_wrap(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr lua_Number kq_sub(lua_Number a, lua_Number b) {
  return kq_wrap(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr lua_Number kq_neg(lua_Number a) { return kq_wrap(0u - static_cast<std::uint32_t>(a)); }
// Integer view: n << 16 with 32-bit wrap, and back by floor (the high 16 bits).
constexpr lua_Number kq_from_int(long long n) {
  return kq_wrap(static_cast<std::uint32_t>(static_cast<unsigned long long>(n) << 16));
}
constexpr int kq_to_int(lua_Number a) { return a >> 16; }

// Multiplication and modulo are inline: the interpreter's arithmetic runs them.
constexpr lua_Number kq_fmul(lua_Number a, lua_Number b) {
  return kq_wrap(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(a) * b >> 16)));
}
// The remainder takes the sign of a positive divisor's side (never negative); 0 for b = 0.
constexpr lua_Number kq_fmod(lua_Number a, lua_Number b) {
  if (b > 0) {
    lua_Number r = a % b;  // no overflow for b > 0
    return r < 0 ? r + b : r;
  }
  if (b == 0) return 0;
  std::int64_t m = -static_cast<std::int64_t>(b);
  std::int64_t r = static_cast<std::int64_t>(a) % m;
  return static_cast<lua_Number>(r < 0 ? r + m : r);  // r < m <= 2^31
}
lua_Number kq_fdiv(lua_Number a, lua_Number b);
lua_Number kq_fdiv_0_1_12(lua_Number a, lua_Number b);
lua_Number kq_fdiv_experimental(lua_Number a, lua_Number b);
lua_Number kq_fpow(lua_Number a, lua_Number b);       // charges through spend_cpu
lua_Number kq_fpow_0110(lua_Number a, lua_Number b);  // charges through spend_cpu
lua_Number kq_fsqrt(lua_Number a);                    // charges through spend_cpu
lua_Number fsqrt_Bakhsali(lua_Number a);              // charges through spend_cpu
lua_Number distance(lua_Number a, lua_Number b);
// The engine's table-driven angle of (dx, dy), unchanged (programs that call it link the
// engine library).
lua_Number fatan2(lua_Number dx, lua_Number dy);

// Statistics of kq_fdiv_experimental: how often each path ran.
extern std::uint32_t kq_fdiv_stat_whole;
extern std::uint32_t kq_fdiv_stat_general;

lua_Number zandev_shl(lua_Number a, lua_Number b);
lua_Number zandev_ashr(lua_Number a, lua_Number b);
lua_Number zandev_lshr(lua_Number a, lua_Number b);
lua_Number zandev_rotl(lua_Number a, lua_Number b);
lua_Number zandev_rotr(lua_Number a, lua_Number b);

// The operator table of the dialect; folding and the interpreter both use it, so folded
// constants equal run-time results bit for bit. An unknown op gives 0.
lua_Number luaO_arith(int op, lua_Number a, lua_Number b);

// 1 when the whole text (length bytes, zero-terminated) is a number, stored in *out.
int luaO_str2d(const char* s, std::size_t len, lua_Number* out);

// Writes the text of a (at most 11 characters and the terminator) and returns its length.
// Callers pass buffers of at least KQ_NUMBUF bytes.
constexpr int KQ_NUMBUF = 40;
int zandev_fixed_to_string(char* buffer, lua_Number a);

// The program-wide random generator (not part of any Lua state).
extern std::uint32_t kq_m_high;
extern std::uint32_t kq_m_low;
std::uint32_t zandev_random(std::uint32_t n);
void zandev_srand(std::uint32_t seed);
std::uint32_t zandev_rand();
std::uint32_t get_rand_seed(int i);
void set_rand_seed(int i, std::uint32_t v);

}  // namespace kqlua
