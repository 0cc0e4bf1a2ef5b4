// The cycle budget: charges per instruction, the budget yield and its resumption.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

using namespace tvlua;

namespace {

struct Slice {
  int status;
  int nres;
  int32_t cycles;
  int32_t overrun;  // cpu_overrun at the slice's end
};

struct Proc {
  lua_State *L;
  explicit Proc(const std::string &code) {
    L = luaL_newstate();
    lua_pushcfunction(L, [](lua_State *L) {
      luaL_requiref(L, "_G", luaopen_base, 1);
      luaL_requiref(L, "coroutine", luaopen_coroutine, 1);
      luaL_requiref(L, "string", luaopen_string, 1);
      lua_settop(L, 0);
      return 0;
    });
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_EQ(luaL_loadbufferx(L, code.data(), code.size(), "@proc", nullptr), LUA_OK);
  }
  ~Proc() { lua_close(L); }
  Slice slice(int32_t start, int32_t budget) {
    cpu_cycles = start;
    cpu_cycles_max = budget;
    cpu_superyielding = 0;
    cpu_overrun = 0;
    int nres = 0;
    int st = lua_resume(L, L, 0, &nres);
    Slice s{st, nres, cpu_cycles, cpu_overrun};
    if (st == LUA_YIELD) lua_pop(L, nres);
    return s;
  }
  int32_t run_to_end(int32_t budget, int *slices = nullptr) {
    int n = 0;
    int32_t total = 0;
    for (;;) {
      Slice s = slice(0, budget);
      n++;
      total += s.cycles;
      if (s.status != LUA_YIELD) {
        EXPECT_EQ(s.status, LUA_OK) << lua_tostring(L, -1);
        break;
      }
    }
    if (slices) *slices = n;
    return total;
  }
};

std::string repeat(const std::string &line, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += line;
  return out;
}

TEST(Budget, SuspendsWhenTheCounterExceedsTheBudget) {
  Proc p(repeat("x = 1.5\n", 200));  // two-cycle instructions after VARARGPREP
  Slice s = p.slice(0, 100);
  EXPECT_EQ(s.status, LUA_YIELD);
  EXPECT_EQ(s.nres, 0);
  EXPECT_EQ(s.cycles, 102);  // 51 instructions
  EXPECT_EQ(p.L->yielded_to_escape_slice, 1);
  // resumed with the budget already spent: exactly one instruction, then suspended again
  s = p.slice(200, 100);
  EXPECT_EQ(s.status, LUA_YIELD);
  EXPECT_EQ(s.cycles, 202);
  s = p.slice(200, 100);
  EXPECT_EQ(s.cycles, 202);
}

TEST(Budget, CheapInstructionsCostOneAndLoopsThree) {
  auto cost = [](int n) {
    Proc p("local x = 0 for i = 1, " + std::to_string(n) + " do x = x + 1 end");
    Slice s = p.slice(0, INT32_MAX);
    EXPECT_EQ(s.status, LUA_OK);
    return s.cycles;
  };
  EXPECT_EQ(cost(2000) - cost(1000), 3000);  // ADDI 1 + FORLOOP 2
}

TEST(Budget, CostOfSmallChunks) {
  // every chunk starts with VARARGPREP (2) and ends with RETURN (2)
  const struct {
    const char *code;
    int32_t cycles;
  } cases[] = {
      {"local a = 1", 5},                        // LOADI 1
      {"local a, b = 1, 2 local c = a + b", 7},  // LOADI, LOADI, ADD (MMBIN skipped)
      {"local x = 2.0", 6},                      // LOADF 2
      {"local t = {}", 6},                       // NEWTABLE 2 (EXTRAARG skipped)
      {"local a = 'x' local b = a .. a", 9},     // LOADK 1, MOVE 1, MOVE 1, CONCAT 2
      {"local p = @0", 7},                       // LOADI 1, PEEK 2
      {"local a = 5 local b = a // 0", 7},       // LOADI 1, IDIVK 2
      {"local a = 1 local b = not a", 7},        // LOADI 1, NOT 2
  };
  for (const auto &c : cases) {
    Proc p(c.code);
    Slice s = p.slice(0, INT32_MAX);
    EXPECT_EQ(s.status, LUA_OK) << c.code;
    EXPECT_EQ(s.cycles, c.cycles) << c.code;
  }
}

void quiet_hook(lua_State *, lua_Debug *) {}

// A Lua call is charged the same whether it takes a fresh call record or grows the stack (the
// general path) or reuses both (the interpreter's own path), and hooks change no charge: the
// first call of each script below takes the general path, the others the short one.
TEST(Budget, ACallCostsTheSameOnEveryPathAndUnderHooks) {
  std::string big = "local function f() local a0";
  for (int i = 1; i < 120; i++) big += ", a" + std::to_string(i);
  big += " = 1 return a0 end\n";
  const struct {
    std::string def, call;
  } cases[] = {
      {"local function f(a, b) return a end\n", "f(1)\n"},  // a parameter missing
      {"local function f(...) return ... end\n", "f(1, 2)\n"},
      {"local function g() return 1 end local function f() return g() + g() end\n", "f()\n"},
      {"local function r(n) if n > 0 then return 1 + r(n - 1) end return 0 end\n", "r(300)\n"},
      {big, "f()\n"},  // a frame larger than the stack has at first
      {"local t = setmetatable({}, {__index = function(t, k) return k end})\n", "local v = t.x\n"},
  };
  for (const auto &c : cases) {
    for (int hooks = 0; hooks < 2; hooks++) {
      int32_t cost[4];
      for (int n = 0; n < 4; n++) {
        Proc p(c.def + repeat(c.call, n));
        if (hooks) lua_sethook(p.L, quiet_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, 3);
        Slice s = p.slice(0, INT32_MAX);
        EXPECT_EQ(s.status, LUA_OK) << c.call;
        cost[n] = s.cycles;
      }
      EXPECT_GT(cost[1], cost[0]) << c.call;
      EXPECT_EQ(cost[1] - cost[0], cost[2] - cost[1]) << c.call << " hooks " << hooks;
      EXPECT_EQ(cost[2] - cost[1], cost[3] - cost[2]) << c.call << " hooks " << hooks;
      if (hooks == 0) {
        Proc p(c.def + repeat(c.call, 3));
        lua_sethook(p.L, quiet_hook, LUA_MASKLINE | LUA_MASKCOUNT, 1);
        EXPECT_EQ(p.slice(0, INT32_MAX).cycles, cost[3]) << c.call;
      }
    }
  }
}

// A yield made by the interpreter's own call returns through the frames instead of jumping
// out of them: the values passed and the cycles charged are the same as for a yield under a
// protected call, which jumps.
TEST(Budget, AYieldChargesTheSameWhetherItReturnsOrJumps) {
  auto run = [](const std::string &wrap, int n) {
    Proc p("local function body() local s = 0 for i = 1, " + std::to_string(n) +
           " do s = s + coroutine.yield(i) end return s end\n" + wrap +
           "\nlocal co = coroutine.wrap(function() return run(body) end)\n"
           "local t, v = 0, co() for k = 1, " +
           std::to_string(n) +
           " do t = t + v v = co(v * 2) end\n"
           "result = t .. ' ' .. v");
    Slice s = p.slice(0, INT32_MAX);
    EXPECT_EQ(s.status, LUA_OK) << lua_tostring(p.L, -1);
    lua_getglobal(p.L, "result");
    std::string r = lua_tostring(p.L, -1) ? lua_tostring(p.L, -1) : "";
    lua_pop(p.L, 1);
    return std::make_pair(s.cycles, r);
  };
  const std::string returns = "local function run(f) return f() end";
  const std::string jumps = "local function run(f) return select(2, pcall(f)) end";
  auto r10 = run(returns, 10), r20 = run(returns, 20);
  auto j10 = run(jumps, 10), j20 = run(jumps, 20);
  EXPECT_EQ(r20.second, "210 420");  // the yielded 1..20, then the sum of what came back
  EXPECT_EQ(j20.second, r20.second);
  EXPECT_EQ(r10.second, j10.second);
  EXPECT_EQ(r20.first - r10.first, j20.first - j10.first);
}

TEST(Budget, OwnYieldResumedWithSpentBudgetRunsNothing) {
  Proc p("coroutine.yield() x = 1");
  Slice s = p.slice(0, INT32_MAX);
  ASSERT_EQ(s.status, LUA_YIELD);
  EXPECT_EQ(p.L->yielded_to_escape_slice, 0);
  s = p.slice(500, 100);
  EXPECT_EQ(s.status, LUA_YIELD);
  EXPECT_EQ(s.cycles, 500);  // suspended before any instruction
  lua_getglobal(p.L, "x");
  EXPECT_TRUE(lua_isnil(p.L, -1));
  lua_pop(p.L, 1);
  s = p.slice(0, INT32_MAX);
  EXPECT_EQ(s.status, LUA_OK);
}

TEST(Budget, SuperyieldingForcesASuspension) {
  Proc p(repeat("x = 1.5\n", 10));
  cpu_cycles = 0;
  cpu_cycles_max = 1000000;
  cpu_superyielding = 0x40000000;
  int nres;
  EXPECT_EQ(lua_resume(p.L, p.L, 0, &nres), LUA_YIELD);
  EXPECT_EQ(cpu_cycles, 0);  // suspended before its first instruction
  EXPECT_EQ(lua_resume(p.L, p.L, 0, &nres), LUA_YIELD);
  EXPECT_EQ(cpu_cycles, 2);  // a resume always runs one instruction
  cpu_superyielding = 0;
}

TEST(Budget, NonYieldableCodeOverrunsItsBudget) {
  // inside a metamethod called from C (tostring -> __tostring) the thread cannot yield
  Proc p(
      "local t = setmetatable({}, {__tostring = function() for i = 1, 1000 do end return 'x' end})\n"
      "y = tostring(t)");
  int slices = 0;
  p.run_to_end(50, &slices);
  lua_getglobal(p.L, "y");
  EXPECT_STREQ(lua_tostring(p.L, -1), "x");
  lua_pop(p.L, 1);
}

// The hard limit of a slice, set for one test and taken away again; with a grace of
// `grace_ms` on the wall clock (0: none, the limit stops at once).
struct HardLimit {
  explicit HardLimit(int32_t limit, int64_t grace_ms = 0) {
    cpu_cycles_hard_max = limit;
    cpu_hard_limit_deadline = grace_ms != 0 ? cpu_wall_ms() + grace_ms : 0;
  }
  ~HardLimit() {
    cpu_cycles_hard_max = INT32_MAX;
    cpu_hard_limit_deadline = 0;
  }
};

TEST(Budget, HardLimitStopsCodeThatCannotYield) {
  // endless loops where the thread cannot yield, caught or not on the way out: none of them
  // runs past the hard limit, and the code after them never runs in this slice
  const char *cases[] = {
      "string.gsub('abc', '.', function() while true do end end)",
      "tostring(setmetatable({}, {__tostring = function() while true do end end}))",
      "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
      "pcall(string.gsub, 'abc', '.', function() while true do end end)",
      "string.gsub('abc', '.', function() while true do pcall(function() while true do end end) end end)",
      // patterns whose matching takes time exponential in their length, or quadratic or worse
      // in the subject's
      "string.find(string.rep('a', 300), string.rep('a-', 25) .. 'b')",
      "pcall(string.match, string.rep('a', 300), string.rep('a*', 25) .. 'b')",
      "for w in string.gmatch(string.rep('a', 300), string.rep('a-', 25) .. 'b') do end",
      // (work within what grows with the subject times the pattern is let through first: at
      // most 4 steps, one cycle, per pair of bytes, so these subjects are short enough that it
      // stays within the bounds below)
      "string.gsub(string.rep('(', 20000), '%b()', '')",
      "string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b')",
      "string.match(string.rep('a', 10000), string.rep('a*', 3) .. 'b')",
  };
  for (const char *code : cases) {
    HardLimit limit(100000);
    Proc p(std::string(code) + "\nafter = true");
    Slice s = p.slice(0, 1000);
    EXPECT_NE(s.status, LUA_OK) << code;
    if (s.status != LUA_YIELD) {
      EXPECT_NE(std::string(lua_tostring(p.L, -1)).find("cpu limit exceeded"), std::string::npos) << code;
    }
    EXPECT_GT(s.cycles, 100000) << code;
    EXPECT_LT(s.cycles, 200000) << code;
    EXPECT_EQ(s.overrun, CPU_OVERRAN | CPU_CALL_STOPPED) << code;
    lua_getglobal(p.L, "after");
    EXPECT_TRUE(lua_isnil(p.L, -1)) << code;
    lua_pop(p.L, 1);
  }
}

TEST(Budget, HardLimitSparesMatchingThatGrowsWithItsInputAndFailsOnlyACoroutine) {
  // each charges the slice more than the hard limit: work that grows with the subject (or the subject times
  // the pattern) runs to its end with the right result, and is no overrun of a call that cannot yield (so
  // the slice's debt is capped as any); a call stopped inside a coroutine is an error of that coroutine,
  // which its resumer sees, and the main thread goes on in its next slice
  constexpr int32_t kStopped = CPU_OVERRAN | CPU_CALL_STOPPED;
  const struct {
    const char *code, *result;
    int32_t overrun;
  } cases[] = {
      {"local r, n = string.gsub(string.rep('a ', 200000), '%s+', '') x = #r .. ' ' .. n ..' ' .. r:sub(-3)",
       "200000 200000 aaa", 0},
      {"x = #string.match(string.rep('a', 300000) .. '  ', '^(.-)%s*$')", "300000", 0},
      {"x = tostring(string.find(string.rep('a', 40000), string.rep('a', 4000) .. 'b', 1, true))", "nil", 0},
      {"x = tostring(string.find(string.rep('ab', 500000) .. 'c', '[ab]*c'))", "1", 0},
      {"x = select(2, string.gsub(string.rep('(x)', 200000), '%b()', ''))", "200000", 0},
      {"local ok, e = coroutine.resume(coroutine.create(function()"
       " string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b') end)) x = tostring(ok) .. ' ' .. e",
       "false proc:1: cpu limit exceeded", kStopped},
      {"local co = coroutine.wrap(function() string.gsub('x', '.', function() while true do end end) end)"
       " x = select(2, pcall(co))",
       "proc:1: cpu limit exceeded", kStopped},
  };
  for (const auto &c : cases) {
    HardLimit limit(100000);
    Proc p(c.code);
    Slice s = p.slice(0, 1000);  // the call, then suspended before the assignment
    EXPECT_EQ(s.status, LUA_YIELD) << c.code << ": " << (s.status != LUA_YIELD ? lua_tostring(p.L, -1) : "");
    EXPECT_GT(s.cycles, 100000) << c.code;
    EXPECT_EQ(s.overrun, c.overrun) << c.code;
    p.run_to_end(INT32_MAX);
    lua_getglobal(p.L, "x");
    EXPECT_STREQ(lua_tostring(p.L, -1), c.result) << c.code;
    lua_pop(p.L, 1);
  }
}

TEST(Budget, HardLimitLeavesShorterOverrunsAlone) {
  HardLimit limit(100000);
  Proc p(
      "local t = setmetatable({}, {__tostring = function() for i = 1, 5000 do end return 'x' end})\n"
      "y = tostring(t)");
  Slice s = p.slice(0, 50);  // the loop overruns the budget by about 15,000 cycles
  EXPECT_EQ(s.status, LUA_YIELD);
  EXPECT_EQ(s.overrun, CPU_OVERRAN);  // an overrun, though no call was stopped
  p.run_to_end(INT32_MAX);
  lua_getglobal(p.L, "y");
  EXPECT_STREQ(lua_tostring(p.L, -1), "x");
  lua_pop(p.L, 1);
}

// A wall clock that a test sets: each read moves it on by `step` ms (the thread's host time
// stays the stand-in's).
struct SetWallClock {
  static inline int64_t now = 0, step = 0;
  explicit SetWallClock(int64_t ms_per_read) {
    now = 0;
    step = ms_per_read;
    static constexpr HostClocks clocks = {[] { return now += step; }, nullptr, nullptr};
    tv_set_host_clocks(&clocks);
  }
  ~SetWallClock() { tv_set_host_clocks(nullptr); }
};

// With a grace on the wall clock, a call that cannot yield runs past the hard limit for as
// long as it takes, and one that never returns is stopped once the grace is over: the clock is
// asked at the limit and then a frame's worth of cycles apart, so a grace of g ms on a clock
// that moves s ms a read stops it at ask g / s. A stop that the machine requests ends the
// grace at once.
TEST(Budget, TheHardLimitWaitsForTheWallClock) {
  constexpr int32_t kLimit = 100000, kAsk = 279620;
  {
    SetWallClock clock(1);
    HardLimit limit(kLimit, 600000);
    Proc p(
        "local n = 0 local r = string.gsub(string.rep('x', 300000), 'x', function() n = n + 1 return '' end)"
        " x = #r .. ' ' .. n");
    Slice s = p.slice(0, 1000);
    EXPECT_EQ(s.status, LUA_YIELD) << lua_tostring(p.L, -1);
    EXPECT_GT(s.cycles, 1000000);
    p.run_to_end(INT32_MAX);
    lua_getglobal(p.L, "x");
    EXPECT_STREQ(lua_tostring(p.L, -1), "0 300000");
  }
  const struct {
    int64_t step_ms, grace_ms;
    bool stop_requested;
    int asks;  // the ask that stops the call
  } stops[] = {{1, 20, false, 20}, {10, 20, false, 2}, {7, 20, false, 3}, {1, 600000, true, 1}};
  for (const auto &c : stops) {
    static bool requested;
    requested = c.stop_requested;
    MachineServices services = machine_services;
    services.stop_requested = [] { return requested ? 1 : 0; };
    tv_set_machine_services(&services);
    SetWallClock clock(c.step_ms);
    HardLimit limit(kLimit, c.grace_ms);
    Proc p(
        "local ok, e = pcall(tostring, setmetatable({}, {__tostring = function() while true do end end}))"
        " x = tostring(ok) .. ' ' .. e");
    Slice s = p.slice(0, 1000);  // stopped, caught, then suspended before the assignment
    EXPECT_EQ(s.status, LUA_YIELD) << c.grace_ms;
    EXPECT_GT(s.cycles, kLimit + (c.asks - 1) * kAsk) << c.step_ms << " " << c.grace_ms;
    EXPECT_LT(s.cycles, kLimit + c.asks * kAsk) << c.step_ms << " " << c.grace_ms;
    cpu_cycles_hard_max = INT32_MAX;
    p.run_to_end(INT32_MAX);
    lua_getglobal(p.L, "x");
    EXPECT_STREQ(lua_tostring(p.L, -1), "false proc:1: cpu limit exceeded") << c.grace_ms;
    tv_set_machine_services(nullptr);
  }
}

// Without the host's clocks the machine's own count stands in: the wall clock moves a
// millisecond a read and the clocks of an allocation never move, whatever the host does. The
// host's own follow the host: the wall clocks its time, the thread's clock only the work of
// the thread that reads it (not a sleep).
TEST(HostClocks, TheStandInsCountAndTheHostsOwnFollowTheHost) {
  const auto busy = [] {
    volatile uint64_t x = 0;
    for (int i = 0; i < 20000000; i++) x = x + static_cast<uint64_t>(i);
  };
  tv_set_host_clocks(nullptr);
  const int64_t w = host_clocks.wall_ms(), t = host_clocks.thread_cpu_ns();
  busy();
  EXPECT_EQ(host_clocks.wall_ms(), w + 1);
  EXPECT_EQ(host_clocks.wall_ms(), w + 2);
  EXPECT_EQ(host_clocks.thread_cpu_ns(), t);
  EXPECT_EQ(host_clocks.wall_ns(), 0);

  tv_set_host_clocks(&host_time_clocks);
  const int64_t w0 = cpu_wall_ms(), t0 = host_clocks.thread_cpu_ns(), n0 = host_clocks.wall_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t w1 = cpu_wall_ms(), t1 = host_clocks.thread_cpu_ns(), n1 = host_clocks.wall_ns();
  EXPECT_GE(w1 - w0, 50);
  EXPECT_GE(n1 - n0, 50000000);
  EXPECT_LT(t1 - t0, 25000000);  // asleep, the thread used next to no host time
  busy();
  EXPECT_GT(host_clocks.thread_cpu_ns(), t1);
  tv_set_host_clocks(nullptr);
}

TEST(Budget, CountersSaturate) {
  Proc p(repeat("x = 1\n", 20));
  Slice s = p.slice(INT32_MAX - 3, INT32_MAX);
  EXPECT_EQ(s.status, LUA_OK);
  EXPECT_EQ(s.cycles, INT32_MAX);
  cpu_cycles = INT32_MAX - 1;
  spend_cpu(100);
  EXPECT_EQ(cpu_cycles, INT32_MAX);
  cpu_cycles = 10;
  spend_cpu(-5);
  EXPECT_EQ(cpu_cycles, 10);
  spend_cpu(0);
  EXPECT_EQ(cpu_cycles, 11);
}

TEST(Budget, ACFunctionOverspendingRunsToItsEnd) {
  Proc p("spend(1000) after = true");
  lua_pushcfunction(p.L, [](lua_State *L) {
    spend_cpu(static_cast<int>(lua_tointeger(L, 1)));
    lua_pushboolean(L, 1);
    lua_setglobal(L, "spent");
    return 0;
  });
  lua_setglobal(p.L, "spend");
  Slice s = p.slice(0, 100);
  EXPECT_EQ(s.status, LUA_YIELD);
  EXPECT_GE(s.cycles, 1000);
  lua_getglobal(p.L, "spent");
  EXPECT_TRUE(lua_toboolean(p.L, -1));
  lua_getglobal(p.L, "after");
  EXPECT_TRUE(lua_isnil(p.L, -1));  // suspended before the next Lua instruction
  lua_pop(p.L, 2);
  p.run_to_end(INT32_MAX);
  lua_getglobal(p.L, "after");
  EXPECT_TRUE(lua_toboolean(p.L, -1));
  lua_pop(p.L, 1);
}

TEST(Budget, EscapeFlagStartsClearAndSurvivesAReset) {
  Proc p(
      "local co = coroutine.create(function() for i = 1, 1e4 do end end)\n"
      "coroutine.resume(co) co_ref = co");
  lua_State *co = lua_newthread(p.L);
  EXPECT_EQ(co->yielded_to_escape_slice, 0);
  lua_pop(p.L, 1);
  Slice s = p.slice(0, 200);
  EXPECT_EQ(s.status, LUA_YIELD);
  p.run_to_end(INT32_MAX);
  lua_getglobal(p.L, "co_ref");
  lua_State *t = lua_tothread(p.L, -1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->yielded_to_escape_slice, 1);  // stopped by the budget inside the coroutine
  EXPECT_EQ(lua_resetthread(t), LUA_OK);
  EXPECT_EQ(t->yielded_to_escape_slice, 1);
  lua_pop(p.L, 1);
}

TEST(Budget, MessageHandlerRunsAfterAStackOverflow) {
  Proc p("local function f() return 1 + f() end f()");
  lua_pushcfunction(p.L, [](lua_State *L) {
    lua_pushfstring(L, "handled: %s", lua_tostring(L, 1));
    return 1;
  });
  lua_insert(p.L, -2);
  EXPECT_EQ(lua_pcall(p.L, 0, 0, -2), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(p.L, -1), "handled: proc:1: stack overflow");
  lua_pop(p.L, 2);
}

TEST(Budget, CountHookYieldsResumeWhereTheyStopped) {
  Proc p("local s = 0 for i = 1, 1000 do s = s + i end result = s");
  lua_State *co = lua_newthread(p.L);
  lua_pushvalue(p.L, 1);  // the loaded chunk
  lua_xmove(p.L, co, 1);
  lua_sethook(
      co, [](lua_State *L, lua_Debug *) { lua_yield(L, 0); }, LUA_MASKCOUNT, 10);
  cpu_cycles = 0;
  cpu_cycles_max = INT32_MAX;
  int yields = 0, nres = 0, st, nargs = 0;
  while ((st = lua_resume(co, p.L, nargs, &nres)) == LUA_YIELD) {
    EXPECT_EQ(nres, 0);
    yields++;
    lua_pushstring(co, "ignored");  // values passed to a resume after a hook yield are dropped
    nargs = 1;
  }
  EXPECT_EQ(st, LUA_OK) << lua_tostring(co, -1);
  EXPECT_GT(yields, 100);
  lua_getglobal(p.L, "result");
  EXPECT_EQ(lua_tointeger(p.L, -1), 500500);
  lua_pop(p.L, 2);
}

std::set<int> lines_seen;

void line_hook(lua_State *, lua_Debug *ar) { lines_seen.insert(ar->currentline); }

TEST(Budget, LineHookSkipsTheInstructionOfTheSuspension) {
  std::string code = "a = 1\nb = 2\nc = 3\nd = 4\n";
  {
    Proc p(code);
    lines_seen.clear();
    lua_sethook(p.L, line_hook, LUA_MASKLINE, 0);
    p.run_to_end(INT32_MAX);
    EXPECT_TRUE(lines_seen.count(3));
  }
  {
    Proc p(code);
    lines_seen.clear();
    lua_sethook(p.L, line_hook, LUA_MASKLINE, 0);
    Slice s = p.slice(0, 4);  // VARARGPREP, line 1, line 2, then suspended before line 3
    EXPECT_EQ(s.status, LUA_YIELD);
    p.run_to_end(INT32_MAX);
    EXPECT_TRUE(lines_seen.count(1) && lines_seen.count(2) && lines_seen.count(4));
    EXPECT_FALSE(lines_seen.count(3));
  }
}

}  // namespace
