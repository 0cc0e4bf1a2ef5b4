// Interpreter, cycle budget, calls and fast calls, errors and messages, coroutines and the
// host API conversions.
#include <algorithm>
#include <cstring>
#include <utility>

#include "console/lua/lopcodes.h"
#include "console/lua/tests/core_fixture.h"

namespace kqlua::coretest {
namespace {

using VmTest = Core;

// A fast function hands its result back as a raw number instead of pushing it, and that number is
// 16.16 fixed point, so 7 << 16 is the value 7. The logged count lets the test see how many
// arguments each kind of call passes.
int fast_seven(lua_State* L) {
  out_text() += "nargs " + std::to_string(L->fast_call_nargs) + "\n";
  return 7 << 16;
}

// Sum of the fast-call arguments, read below the stack top.
int fast_sum(lua_State* L) {
  lua_Number s = 0;
  // With three arguments the slots read are top - 3, top - 2 and top - 1, in call order. With none
  // the loop is skipped and the sum stays 0.
  for (int i = 0; i < L->fast_call_nargs; i++)
    s = kq_add(s, lua_tonumber_from_tvalue(L->top - L->fast_call_nargs + i));
  return s;
}

// Exists to fail: FastCalls expects an error from this yield, not a suspended coroutine.
int fast_yield(lua_State* L) { return lua_yield(L, 0); }

int l_superyield(lua_State*) {
  lua_cpu_superyield();
  return 0;
}

// Passes its whole stack on, so the resumer finds exactly the script's arguments on the
// coroutine's stack.
int l_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int l_error(lua_State* L) {
  // Cuts the stack to one slot so that the first argument is on top as the error value, or nil if
  // the script gave none.
  lua_settop(L, 1);
  return lua_error(L);
}

// Calls its argument without a continuation: a yield inside cannot cross it.
int l_callthrough(lua_State* L) {
  // Extra arguments must go, because lua_call with no arguments takes the top slot as the
  // function.
  lua_settop(L, 1);
  lua_call(L, 0, 0);
  return 0;
}

// Runs a chunk under a limit of 100 cycles and checks both where it stops and that repeated
// resumes finish it with the right result.
TEST_F(VmTest, BudgetYieldsAfterTheCrossingInstructionAndResumesThere) {
  // a straight line of moves (cost 1 each) between two calls
  std::string text = "local a, b = 1, 2\n";
  // Gives 600 moves. At about 101 cycles a slice they need at least six slices, which is the bound
  // checked at the end.
  for (int i = 0; i < 300; i++) text += "a = b b = a\n";
  text += "out(a + b)";
  // The new thread stays on L's stack, and that reference keeps it from being collected while the
  // test uses it.
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, text), "");
  lua_set_cpu_cycles_slice_max(100);
  lua_cpu_prepare_for_slice();
  lua_cpu_prepare_for_resume();
  ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  // The limit is tested after an instruction is charged: the count reaches 100, and the next move
  // of cost 1 takes it to 101.
  EXPECT_EQ(cpu_cycles_slice, 101);
  // This flag tells a budget stop from a yield the script asked for.
  EXPECT_EQ(*lua_yielded_to_escape_slice(co), 1);
  EXPECT_EQ(lua_gettop(co), 0);  // no values yielded
  // The saved position must lie within the run of moves, which shows that the stop came between
  // two plain instructions and not at a call.
  const Instruction* at = co->ci->u.l.savedpc;
  EXPECT_EQ(GET_OPCODE(*at), OP_MOVE);
  int slices = 1;
  int status;
  do {
    lua_cpu_prepare_for_slice();
    EXPECT_GE(lua_get_cpu_cycles(), 101);  // the previous slice moved into the frame count
    lua_cpu_prepare_for_resume();
    status = lua_resume(co, L, 0);
    // The cap of 100 slices ends the loop even if the coroutine never finishes, so a regression
    // fails the test instead of hanging it.
    slices++;
  } while (status == LUA_YIELD && slices < 100);
  EXPECT_EQ(status, LUA_OK);
  // The first move makes a equal to b, so both are 2 from then on and the sum is 4. A move lost or
  // repeated at a stop would not show here; the slice count covers the stops.
  EXPECT_EQ(out_text(), "4\n");
  EXPECT_GE(slices, 6);
}

// A coroutine stopped in mid-loop has no host call on top, yet the debug functions must still
// describe its innermost Lua frame.
TEST_F(VmTest, DebugInfoOfABudgetStoppedCoroutine) {
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "local function spin() local s = 0 for i = 1, 1000 do s = s + i end end\nspin()"), "");
  lua_set_cpu_cycles_slice_max(50);
  lua_cpu_prepare_for_slice();
  ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  lua_Debug ar;
  ASSERT_EQ(lua_getstack(co, 0, &ar), 1);
  ASSERT_EQ(lua_getinfo(co, "Sln", &ar), 1);
  EXPECT_STREQ(ar.what, "Lua");
  EXPECT_EQ(ar.currentline, 1);
  EXPECT_STREQ(ar.name, "spin");
  EXPECT_STREQ(lua_getlocal(co, &ar, 1), "s");
  // lua_getlocal pushed the value of s as well as returning its name, so it has to come off before
  // the stack is checked.
  lua_pop(co, 1);
  EXPECT_EQ(lua_gettop(co), 0);  // the frame is still protected
  // Lifts the limit so that the rest of the loop fits in a single resume.
  lua_set_cpu_cycles_slice_max(INT_MAX);
  lua_cpu_prepare_for_slice();
  EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
}

// Makes its own state, not the fixture's, because closing that state is what it tests.
TEST(VmClose, ClosingAStateWithStoppedCoroutinesFreesEverything) {
  KqAllocStats stats;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  for (int k = 0; k < 3; k++) {
    lua_State* co = lua_newthread(L);
    std::string text = "local a = {} local function f() a[#a + 1] = a return f end g" + std::to_string(k) +
                       " = f while true do f() end";
    StringSource src{text.data(), text.size()};
    ASSERT_EQ(lua_load(co, read_string, &src, "=t", "t"), LUA_OK);
    // Limits of 500, 600 and 700 stop the three coroutines after different amounts of work, each
    // with a growing table and open frames still alive.
    lua_set_cpu_cycles_slice_max(500 + 100 * k);
    lua_cpu_prepare_for_slice();
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  }
  // The limit is set without naming a state, so it outlives L. Without this line the 700 of the
  // last round would stay in force.
  lua_set_cpu_cycles_slice_max(139810);
  lua_reset_cpu_cycles();
  lua_close(L);
  EXPECT_EQ(stats.allocs, stats.frees);
  EXPECT_EQ(stats.total, 0u);
}

// Stops must preserve registers at any depth, including inside functions entered through a
// metamethod, where the interrupted operator still has to receive its result.
TEST_F(VmTest, BudgetYieldInsideCalledFunctionsKeepsRegisters) {
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, R"(
    local function work(n)
      local a, b, c = n, n * 2, n * 3
      local s = 0
      for i = 1, 50 do s = s + a + b + c end
      return s
    end
    local mt = {__rotl = function(x, y) return work(2) end,
                __add = function(x, y) return work(1) end}
    local t = setmetatable({}, mt)
    out(work(1), t + 1, t <<> 3, work(3))
  )"),
            "");
  // A limit this small makes stops fall inside all four runs of work. Each run adds 6n fifty
  // times, giving 300n: 300 for work(1), 300 through __add, 600 through __rotl, which calls
  // work(2), and 900 for work(3).
  lua_set_cpu_cycles_slice_max(37);
  int status, slices = 0;
  do {
    lua_cpu_prepare_for_slice();
    lua_cpu_prepare_for_resume();
    status = lua_resume(co, L, 0);
    slices++;
  } while (status == LUA_YIELD && slices < 10000);
  ASSERT_EQ(status, LUA_OK) << lua_tostring(co, -1);
  // Guards against a pass in which the budget hardly ever stopped the script.
  EXPECT_GT(slices, 20);
  EXPECT_EQ(out_text(), "300 300 600 900\n");
}

// A forced yield is a request. Made directly in the coroutine it suspends it; made under lua_call
// without a continuation it is dropped and the script runs on.
TEST_F(VmTest, SuperyieldFromHostFunctionYieldsOrIsDroppedWhenNotYieldable) {
  lua_register(L, "superyield", l_superyield);
  lua_register(L, "callthrough", l_callthrough);
  lua_set_cpu_cycles_slice_max(139810);
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "out(1) superyield() out(2) callthrough(function() superyield() out(3) end) out(4)"),
            "");
  lua_cpu_prepare_for_resume();
  ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  EXPECT_EQ(out_text(), "1\n");
  lua_cpu_prepare_for_resume();
  // The second superyield sits inside callthrough, so this resume runs straight to the end and
  // prints 2, 3 and 4.
  ASSERT_EQ(lua_resume(co, L, 0), LUA_OK);
  EXPECT_EQ(out_text(), "1\n2\n3\n4\n");
}

// Unlike a forced yield, a spent budget is not dropped where yielding is impossible: it raises an
// error, whose text depends on whether a host call or the main thread is in the way.
TEST_F(VmTest, SpentBudgetInsideANonYieldableCallIsAnError) {
  lua_register(L, "callthrough", l_callthrough);
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "callthrough(function() local s = 0 for i = 1, 1000 do s = s + i end end)"), "");
  lua_set_cpu_cycles_slice_max(200);
  lua_cpu_prepare_for_slice();
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "attempt to yield across a C-call boundary");
  // the main thread is never yieldable
  lua_cpu_prepare_for_slice();
  EXPECT_EQ(run("local s = 0 for i = 1, 1000 do s = s + i end"), "attempt to yield from outside a coroutine");
}

// Finds the price of one concatenation by running two chunks that differ only in it and
// subtracting their cycle counts.
TEST_F(VmTest, ConcatenationChargesPerPiece) {
  std::string s64(64, 'x');
  lua_pushstring(L, s64.c_str());
  lua_setglobal(L, "s");
  ASSERT_EQ(load(L, "local a, b = s, s return a .. b"), "");
  // measure the CONCAT instruction alone: total minus the same chunk without it
  lua_reset_cpu_cycles();
  // Loading came before the reset, so only execution is counted.
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
  int with = lua_get_cpu_cycles();
  lua_pop(L, 1);
  ASSERT_EQ(load(L, "local a, b = s, s return a"), "");
  lua_reset_cpu_cycles();
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
  int without = lua_get_cpu_cycles();
  lua_pop(L, 1);
  // The shared global reads and the return cancel out, leaving 8 cycles.
  EXPECT_EQ(with - without, 2 + 2 + 2 + 1 + 1);  // CONCAT, two pieces, two MOVEs
}

// Counters must stop at INT_MAX, since a wrap to a negative count would look like unused budget.
TEST_F(VmTest, CyclesSaturate) {
  lua_reset_cpu_cycles();
  lua_add_cpu_cycles(INT_MAX - 1);
  lua_add_cpu_cycles(100);
  EXPECT_EQ(cpu_cycles_slice, INT_MAX);
  // Moves the full slice count into the frame count, so the next addition checks that the sum of
  // the two is clamped as well.
  lua_cpu_prepare_for_slice();
  lua_add_cpu_cycles(INT_MAX);
  EXPECT_EQ(lua_get_cpu_cycles(), INT_MAX);
  spend_cpu(5);
  EXPECT_EQ(cpu_cycles_slice, INT_MAX);
  lua_reset_cpu_cycles();
  spend_cpu(0);
  spend_cpu(-4);
  spend_cpu(3);
  // The three spends come to 8 together, so the negative one gives no cycles back.
  EXPECT_EQ(cpu_cycles_slice, 2 + 6);
}

// Covers fast functions called directly, through __call, as a tail call and as a loop iterator,
// then their inability to yield and how the host sees them.
TEST_F(VmTest, FastCalls) {
  // The special upvalue count marks the closure as fast. lua_pushfastfunction below is the other
  // way to make one.
  lua_pushcclosure(L, fast_seven, LUA_FASTCALL_NUP);
  lua_setglobal(L, "f");
  lua_pushfastfunction(L, fast_sum);
  lua_setglobal(L, "sum");
  EXPECT_EQ(run(R"(
    local a, b, c = f()
    out(a, b, c)
    f(1, 2, 3)
    local callable = setmetatable({}, {__call = f})
    callable(9)
    out(sum(1, 2, 3.5), sum())
    local function tail() return sum(4, 5) end
    out(tail())
    local n = 0
    for i in f do n = n + 1 if n == 3 then break end end
    out(n)
  )"),
            "");
  // A fast call gives one result, so b and c are nil. callable(9) reports two arguments because
  // __call puts the table before the 9, and the loop reports two each round, the state and the
  // control value.
  EXPECT_EQ(out_text(), "nargs 0\n7 nil nil\nnargs 3\nnargs 2\n6.5 0\n9\nnargs 2\nnargs 2\nnargs 2\n3\n");
  // a fast function has no frame of its own, so it cannot yield
  lua_pushfastfunction(L, fast_yield);
  lua_setglobal(L, "fy");
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "fy()"), "");
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "attempt to yield across a C-call boundary");
  lua_pop(L, 1);
  lua_getglobal(L, "f");
  EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);
  EXPECT_EQ(lua_iscfunction(L, -1), 1);
  // The host must get the original function pointer back, although fast functions are called in
  // their own way.
  EXPECT_EQ(lua_tocfunction(L, -1), &fast_seven);
  lua_pop(L, 1);
}

// Messages are compared in full, so a chunk name or line number in front would fail. The line is
// reported separately in zandev_runtime_line.
TEST_F(VmTest, RuntimeErrorMessagesHaveNoPositionPrefix) {
  // each script fails on its last line
  const std::pair<const char*, const char*> cases[] = {
      {"x = nil + 1", "attempt to perform arithmetic on a nil value"},
      {"local t = {}\ny = t.a + 1", "attempt to perform arithmetic on field 'a' (a nil value)"},
      {"\n\nf()", "attempt to call global 'f' (a nil value)"},
      {"local s = 'x' s[1] = 2", "attempt to modify local 's' (strings are immutable)"},
      {"local t = {} t.x.y = 1", "attempt to index field 'x' (a nil value)"},
      {"local a = {} .. 'x'", "attempt to concatenate a table value"},
      {"local a = {} < 1", "attempt to compare table with number"},
      {"local a = {} < {}", "attempt to compare two table values"},
      {"local a = #nil", "attempt to get length of a nil value"},
      {"for i = 'x', 2 do end", "'for' initial value must be a number"},
      {"local t = setmetatable({}, {}) t.__index = t setmetatable(t, t) local x = t.y", "loop in gettable"},
      {"local u = nil; local function f() return u.x end f()", "attempt to index upvalue 'u' (a nil value)"},
      {"local t = {} t:m()", "attempt to call method 'm' (a nil value)"},
      {"local s = ('x')()", "attempt to call constant 'x' (a string value)"},
      {"local f; f()", "attempt to call local 'f' (a nil value)"},
      {"x = y + 1", "attempt to perform arithmetic on global 'y' (a nil value)"},
      {"local n; local s = 'x' .. n", "attempt to concatenate local 'n' (a nil value)"},
      {"for k in 5 do end", "attempt to call a number value"},
      {"local a = 1 < 'x'", "attempt to compare number with string"},
      {"local t = setmetatable({}, {__index = function(t, k) return t[k] end}) local v = t.x",
       "C stack overflow"},
      {"local a = -{}", "attempt to perform arithmetic on a table value"},
      {"local a = #5", "attempt to get length of a number value"},
      {"local t = {} t[nil] = 1", "table index is nil"},
      {"local a = 'x' + 1", "attempt to perform arithmetic on a string value"},
      {"local a = ('abc') ..  {}", "attempt to concatenate a table value"},
  };
  for (const auto& [code, message] : cases) {
    // Reset each time so that a line left by the previous case cannot pass for this one.
    zandev_runtime_line = -1;
    EXPECT_EQ(run(code), message) << code;
    EXPECT_EQ(zandev_runtime_line, 1 + std::count(code, code + std::strlen(code), '\n')) << code;
  }
  // an error raised by a host function leaves the line alone
  lua_register(L, "raise", l_error);
  zandev_runtime_line = 77;
  EXPECT_EQ(run("\n\nraise('boom')"), "boom");
  EXPECT_EQ(zandev_runtime_line, 77);
}

TEST_F(VmTest, MetamethodNamesInDebugInfo) {
  // Reports on its caller: level 0 is this host function and level 1 the Lua function that called
  // it. The callers use "return where()", and a tail call into a host function leaves the caller's
  // frame in place.
  lua_register(L, "where", [](lua_State* T) {
    lua_Debug ar;
    lua_getstack(T, 1, &ar);
    lua_getinfo(T, "nSl", &ar);
    std::string s = std::string(ar.namewhat) + " " + (ar.name ? ar.name : "?") + " " + ar.what;
    lua_pushstring(T, s.c_str());
    return 1;
  });
  EXPECT_EQ(run(R"(
    local t = setmetatable({}, {__rotl = function(a, b) return where() end,
                                __peek = function(a) return where() end})
    out(t <<> 1)
    out(@t)
    local function named() return where() end
    out(named())
  )"),
            "");
  EXPECT_EQ(out_text(), "metamethod __rotl Lua\nmetamethod __peek Lua\nlocal named Lua\n");
}

// Walks a coroutine through yield, error and death, then checks the refusal for a thread that
// seems to be running.
TEST_F(VmTest, CoroutineResumeErrors) {
  lua_register(L, "yield", l_yield);
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "yield(1, 2) error_here()"), "");
  ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  EXPECT_EQ(lua_gettop(co), 2);
  // Takes off the two yielded values, so the resume with no arguments starts from an empty stack.
  lua_settop(co, 0);
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "attempt to call global 'error_here' (a nil value)");
  // The nil stands where a function would be. The resume is refused because of the earlier error,
  // before anything is called.
  lua_pushnil(co);
  EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine");
  EXPECT_EQ(run("yield()"), "attempt to yield from outside a coroutine");
  // a thread that is not suspended
  lua_State* co2 = lua_newthread(L);
  ASSERT_EQ(load(co2, "yield()"), "");
  ASSERT_EQ(lua_resume(co2, L, 0), LUA_YIELD);
  lua_State* fresh = lua_newthread(L);
  lua_pushnil(fresh);
  lua_pushnil(fresh);
  // A thread with normal status whose current call is not the base one counts as running, and this
  // produces that shape without a real nested call.
  fresh->ci = luaE_extendCI(fresh);  // pretend it is inside a call
  EXPECT_EQ(lua_resume(fresh, L, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(fresh, -1), "cannot resume non-suspended coroutine");
  // Undoes the pretence, so the thread is idle again for whatever handles it later.
  fresh->ci = &fresh->base_ci;
}

TEST_F(VmTest, RunawayRecursionIsAStackOverflowAndTheStateStaysUsable) {
  // The addition after the inner call keeps it from being a tail call, so every level holds a
  // frame until the Lua stack limit is reached.
  EXPECT_EQ(run("local function f(n) return 1 + f(n + 1) end f(1)"), "stack overflow");
  EXPECT_EQ(run("out(1 + 2)"), "");
  EXPECT_EQ(out_text(), "3\n");
  lua_register(L, "callthrough", l_callthrough);
  // Here each level passes through lua_call in a host function, so the nesting of C calls runs out
  // first and the message differs.
  EXPECT_EQ(run("local function f() callthrough(f) end f()"), "C stack overflow");
}

// v is still an open upvalue in the stopped frame, so getv reads it from the coroutine's stack.
// The reset must move it into the closure before that stack is reused.
TEST_F(VmTest, ResetCallStateClosesUpvaluesOfTheStoppedRun) {
  lua_register(L, "yield", l_yield);
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "local v = 'kept' getv = function() return v end yield()"), "");
  ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);
  lua_reset_call_state_zandev(co);
  EXPECT_EQ(lua_status(co), LUA_OK);
  lua_settop(co, 0);
  // The three new locals overwrite the old slots. Had v stayed open, getv would return one of
  // these numbers instead of the string.
  ASSERT_EQ(load(co, "local a, b, c = 1, 2, 3 out(getv())"), "");
  EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
  EXPECT_EQ(out_text(), "kept\n");
}

// Numbers are 16.16 fixed point, so raw 0x10000 is 1 and the integer part has 16 signed bits.
TEST_F(VmTest, HostApiNumberConversions) {
  lua_pushinteger(L, 40000);
  // 40000 exceeds the largest integer part, 32767, and wraps to 40000 - 65536 = -25536.
  EXPECT_EQ(lua_tonumber(L, -1), kq_from_int(-25536));
  EXPECT_EQ(lua_tointeger(L, -1), -25536);
  lua_pushnumber(L, -0x8000);  // -0.5
  // Conversion to an integer rounds down, not towards zero: -0.5 gives -1, and -1.5 below gives
  // -2, which is 0xfffffffe unsigned.
  EXPECT_EQ(lua_tointeger(L, -1), -1);
  lua_pushnumber(L, -0x18000);  // -1.5
  EXPECT_EQ(lua_tounsigned(L, -1), 0xfffffffeu);
  lua_pushstring(L, "0x10");
  int isnum = 0;
  EXPECT_EQ(lua_tonumberx(L, -1, &isnum), 0x100000);
  EXPECT_EQ(isnum, 1);
  EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);  // the slot keeps the string
  lua_pushstring(L, "x1");
  EXPECT_EQ(lua_tonumberx(L, -1, &isnum), 0);
  // The flag separates a failed conversion from a string that really holds zero.
  EXPECT_EQ(isnum, 0);
  lua_settop(L, 0);
  lua_createtable(L, 3, 0);
  for (int i = 1; i <= 3; i++) {
    lua_pushinteger(L, i * 10);
    lua_rawseti(L, 1, i);
  }
  EXPECT_EQ(lua_rawlen(L, 1), 3u);
  lua_len(L, 1);
  EXPECT_EQ(lua_tonumber(L, -1), 0x30000);
  lua_pop(L, 1);
  lua_pushnil(L);
  ASSERT_TRUE(lua_next(L, 1));
  // Starting from nil, lua_next leaves the key under the value, so -2 is the first key, 1.
  EXPECT_EQ(lua_tonumber(L, -2), 0x10000);
  lua_settop(L, 0);
  lua_pushfstring(L, "%d|%d|%s|%%", 5, 5 << 16, "x");
  // Here %d takes a raw fixed-point number and prints its integer part: raw 5 is a tiny fraction
  // and shows as 0, while 5 << 16 shows as 5.
  EXPECT_STREQ(lua_tostring(L, -1), "0|5|x|%");
  lua_pushnumber(L, 0x18000);
  lua_pushnumber(L, 0x10000);
  lua_arith(L, LUA_OPROTL);
  // Rotating 1.5 left by one bit doubles it to 3, as no set bit wraps round.
  EXPECT_EQ(lua_tonumber(L, -1), 0x30000);
  lua_pushnumber(L, 0x10000);
  lua_arith(L, LUA_OPUNM);
  EXPECT_EQ(lua_tonumber(L, -1), -0x10000);
  lua_settop(L, 0);
}

// A chunk's name as a syntax error shows it, in a room of 60 bytes, each at the name that
// leaves one byte over, the one that fills the room and one a character longer: a name given
// with "=" is cut to 59 characters; one given with "@" keeps its last 56 after "..."; a chunk
// named by its text shows its start in [string "..."], with "..." once cut.
TEST_F(VmTest, AChunksNameFillsItsRoomAtItsEndsAndOnePast) {
  // Loads a chunk that ends where an expression is due, then keeps the part of the message before
  // ":1:", which is the displayed name.
  auto shown = [&](const std::string& name) {
    StringSource src{"x =", 3};
    EXPECT_NE(lua_load(L, read_string, &src, name.c_str(), "t"), LUA_OK) << name;
    const std::string msg = lua_tostring(L, -1);
    lua_pop(L, 1);
    return msg.substr(0, msg.find(":1:"));
  };
  // Repeats the alphabet so that neighbouring characters differ and a cut that is off by one
  // shows.
  auto text = [](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; i++) t += static_cast<char>('a' + i % 26);
    return t;
  };
  for (size_t n : {58, 59, 60}) {
    EXPECT_EQ(shown("=" + text(n)), text(std::min<size_t>(n, 59))) << n;
    // At 60 characters the first 4 are dropped, and "..." plus 56 makes 59, leaving one byte for
    // the terminator.
    EXPECT_EQ(shown("@" + text(n)), n <= 59 ? text(n) : "..." + text(n).substr(n - 56)) << n;
  }
  // The frame takes 9 bytes before the text and 2 after, the dots 3 and the terminator 1, which
  // leaves 45. Room for the dots is set aside even if unused, so a text of exactly 45 is shown
  // whole but still gets them.
  for (size_t n : {44, 45, 46})
    EXPECT_EQ(shown(text(n)), n < 45 ? "[string \"" + text(n) + "\"]" : "[string \"" + text(45) + "...\"]")
        << n;
}

TEST_F(VmTest, ChunkIdForms) {
  char buf[LUA_IDSIZE];
  luaO_chunkid(buf, "=stdin", LUA_IDSIZE);
  EXPECT_STREQ(buf, "stdin");
  std::string longname = "@" + std::string(70, 'a') + "b.lua";
  luaO_chunkid(buf, longname.c_str(), LUA_IDSIZE);
  // The name has 75 characters after the "@", so only its last 56 are kept.
  EXPECT_EQ(std::string(buf), "..." + longname.substr(longname.size() - 56));
  luaO_chunkid(buf, "x = 1\ny = 2", LUA_IDSIZE);
  // Text of several lines is cut at the first newline, however short it is.
  EXPECT_STREQ(buf, "[string \"x = 1...\"]");
}

}  // namespace
}  // namespace kqlua::coretest
