// The interpreter's fast paths against their reference forms: the budget test on a counter
// held in the loop against the exact test with the counter in memory at every instruction
// (luaV_exact_budget), and table reads and writes inline against luaV_gettable and
// luaV_settable (through lua_gettable and lua_settable). Random states must give the same
// results, the same yield points and the same cycle counts.
#include <random>
#include <string>
#include <vector>

#include "console/lua/lvm.h"
#include "console/lua/tests/core_fixture.h"

namespace kqlua::coretest {
namespace {

using VmFastPath = Core;

std::mt19937& host_rng() {
  static std::mt19937 rng;
  return rng;
}

// Host work of a random size, now and then a huge one (the counter saturates), a refund, a
// yield request or a new budget.
int l_work(lua_State*) {
  std::mt19937& r = host_rng();
  switch (r() % 8) {
    case 0:
      lua_add_cpu_cycles(r() % 3 ? (int)(r() % 50) - 10 : INT_MAX / 2);
      break;
    case 1:
      lua_cpu_superyield();
      break;
    case 2:
      lua_set_cpu_cycles_slice_max((int)(r() % 400));
      break;
    default:
      lua_add_cpu_cycles((int)(r() % 7));
  }
  return 0;
}

int l_callthrough(lua_State* L) {
  lua_settop(L, 1);
  lua_call(L, 0, 0);
  return 0;
}

// Cheap and dear instructions, table reads and writes by number and by name, calls of Lua
// functions (plain, vararg, tail, with closures), metamethods, concatenation, host work and a
// call that cannot yield.
const char* kProgram = R"(
local t = {1, 2, 3, x = 4, y = 5}
local mt = setmetatable({}, {__index = function(_, k) return k end})
local function add(a, b) return a + b end
local function va(...) local a, b = ... return (a or 0) + (b or 0) end
local function tail(n) if n <= 0 then return 0 end return tail(n - 1) end
local function mk(n) return function(x) return x + n end end
local acc, s = 0, ""
for i = 1, 60 do
  local inc = mk(i)
  acc = add(acc, inc(i)) % 1000
  acc = (acc + va(i, t[i % 5 + 1]) + mt[i]) % 1000
  t[i % 7 + 1] = acc
  t.x = t.x + (t.y or 0) - acc
  acc = (acc ^^ (i << 2) | 1) & 1023
  if i % 3 == 0 then work() end
  if i % 11 == 0 then callthrough(function() acc = acc + tail(5) end) end
  s = s .. (acc % 10)
  tail(i % 4)
end
out(acc, t.x, #t, s)
)";

struct Trace {
  std::vector<long long> points;  // per slice: status, counter, position
  std::string out;
};

Trace run_sliced(Core& c, int exact, unsigned seed) {
  Trace tr;
  luaV_exact_budget = exact;
  host_rng().seed(seed);
  std::mt19937 budgets(seed + 1);
  out_text().clear();
  lua_reset_cpu_cycles();
  cpu_superyield = 0;
  lua_State* co = lua_newthread(c.L);
  EXPECT_EQ(c.load(co, kProgram), "");
  int status = LUA_YIELD;
  for (int slice = 0; slice < 5000 && status == LUA_YIELD; slice++) {
    lua_set_cpu_cycles_slice_max((int)(budgets() % 300));
    lua_cpu_prepare_for_slice();
    lua_cpu_prepare_for_resume();
    status = lua_resume(co, c.L, 0);
    tr.points.push_back(status);
    tr.points.push_back(cpu_cycles_slice);
    tr.points.push_back(lua_get_cpu_cycles());
    if (status == LUA_YIELD) {  // the yielding frame keeps its function's slot in 'extra'
      const Proto* p = clLvalue(restorestack(co, co->ci->extra))->p;
      tr.points.push_back(co->ci->u.l.savedpc - p->code);
    }
  }
  if (status != LUA_OK) tr.out = lua_tostring(co, -1) ? lua_tostring(co, -1) : "?";
  tr.out += out_text();
  lua_pop(c.L, 1);
  luaV_exact_budget = 0;
  return tr;
}

TEST_F(VmFastPath, BudgetInTheLoopMatchesTheExactTestAtEveryInstruction) {
  lua_register(L, "work", l_work);
  lua_register(L, "callthrough", l_callthrough);
  for (unsigned seed = 1; seed <= 40; seed++) {
    Trace fast = run_sliced(*this, 0, seed), exact = run_sliced(*this, 1, seed);
    ASSERT_EQ(fast.out, exact.out) << "seed " << seed;
    ASSERT_EQ(fast.points, exact.points) << "seed " << seed;
    ASSERT_GT(fast.points.size(), 8u) << "the budgets should stop the program several times";
  }
}

TEST_F(VmFastPath, TableReadsAndWritesMatchTheGeneralPath) {
  // Two tables built alike: the interpreter reads and writes one, the host API the other.
  ASSERT_EQ(run(R"(
    local function build()
      return {10, 20, 30, 40, nil, 60, [8] = 80, x = 1, [-1] = "m", [0.5] = "h", [true] = "b",
              ["a long key of more than forty characters, not interned"] = 2}
    end
    A, B = build(), build()
    store = {}
    meta = setmetatable({1, 2, z = 3}, {__index = function(_, k) return "i" end,
                                        __newindex = function(_, k, v) store[k] = v end})
    function get(t, k) return t[k] end
    function set(t, k, v) t[k] = v end
  )"),
            "");
  std::mt19937 rng(51);
  auto push_key = [&](lua_State* S) {
    switch (rng() % 7) {
      case 0:
        lua_pushnumber(S, (lua_Number)((int)(rng() % 12) - 2) << 16);
        break;  // integers
      case 1:
        lua_pushnumber(S, (lua_Number)(rng() % 0x80000));
        break;  // fractions
      case 2: {
        static const char* const names[] = {"x", "y", "z",
                                            "a long key of more than forty characters, not interned"};
        lua_pushstring(S, names[rng() % 4]);
        break;
      }
      case 3:
        lua_pushboolean(S, rng() % 2);
        break;
      case 4:  // around the last array key and past it (wraps to a negative number)
        lua_pushnumber(S, (lua_Number)(uint32_t)((32766u + (unsigned)(rng() % 3)) << 16));
        break;
      default:
        lua_pushnumber(S, (lua_Number)(1 + rng() % 9) << 16);
    }
  };
  for (int round = 0; round < 3000; round++) {
    bool on_meta = rng() % 4 == 0;
    lua_getglobal(L, on_meta ? "meta" : "A");
    int t = lua_gettop(L);
    push_key(L);
    int key = lua_gettop(L);
    if (rng() % 2) {
      // read: the interpreter's get against lua_gettable
      lua_getglobal(L, "get");
      lua_pushvalue(L, t);
      lua_pushvalue(L, key);
      ASSERT_EQ(lua_pcall(L, 2, 1, 0), LUA_OK);
      lua_pushvalue(L, key);
      lua_gettable(L, t);
      ASSERT_TRUE(lua_rawequal(L, -1, -2)) << "round " << round;
    } else {
      // write into A (or meta) through the interpreter, into B (or meta) through the API
      lua_pushnumber(L, (lua_Number)(rng() % 100) << 16);
      int val = lua_gettop(L);
      lua_getglobal(L, "set");
      lua_pushvalue(L, t);
      lua_pushvalue(L, key);
      lua_pushvalue(L, val);
      ASSERT_EQ(lua_pcall(L, 3, 0, 0), LUA_OK);
      if (!on_meta) {
        lua_getglobal(L, "B");
        lua_pushvalue(L, key);
        lua_pushvalue(L, val);
        lua_settable(L, -3);
      }
    }
    lua_settop(L, 0);
  }
  // A and B hold the same pairs.
  lua_getglobal(L, "A");
  lua_getglobal(L, "B");
  for (int pass = 0; pass < 2; pass++) {
    int from = pass ? 2 : 1, to = pass ? 1 : 2, n = 0;
    lua_pushnil(L);
    while (lua_next(L, from)) {
      lua_pushvalue(L, -2);
      lua_rawget(L, to);
      ASSERT_TRUE(lua_rawequal(L, -1, -2)) << "pass " << pass;
      lua_pop(L, 2);
      n++;
    }
    EXPECT_GT(n, 8);
  }
  lua_settop(L, 0);
}

}  // namespace
}  // namespace kqlua::coretest
