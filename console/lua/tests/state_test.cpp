// Global state, threads, strings, the allocator interface and the collector.
#include "console/lua/lconsolelib.h"
#include "console/lua/tests/core_fixture.h"

namespace kqlua::coretest {
namespace {

using StateTest = Core;

TEST_F(StateTest, NewStateHasTwoRegistryEntriesAndEmptyGlobals) {
  Table* reg = hvalue(&G(L)->l_registry);
  EXPECT_EQ(reg->sizearray, 2);
  EXPECT_TRUE(ttisthread(luaH_getint(reg, LUA_RIDX_MAINTHREAD)));
  lua_State* fresh = lua_newstate(zandev_lua_alloc, &stats);
  Table* g = hvalue(luaH_getint(hvalue(&G(fresh)->l_registry), LUA_RIDX_GLOBALS));
  // A nil key asks luaH_next for the first pair, so a result of 0 means the globals table holds
  // nothing at all.
  lua_pushnil(fresh);
  EXPECT_EQ(luaH_next(fresh, g, fresh->top - 1), 0);
  EXPECT_EQ(*lua_version(fresh), 502);
  lua_close(fresh);
}

TEST_F(StateTest, NewThreadStartsWithZeroConsoleFields) {
  lua_State* th = lua_newthread(L);
  EXPECT_EQ(*lua_fast_call_nargs(th), 0);
  EXPECT_EQ(*lua_yielded_to_escape_slice(th), 0);
  EXPECT_EQ(lua_status(th), LUA_OK);
  EXPECT_EQ(lua_gettop(th), 0);
}

TEST(StateAlloc, EveryAllocationFailureInsideNewStateIsCleanedUp) {
  // fail the n-th allocation for every n until the state can be built
  for (long n = 0;; n++) {
    KqAllocStats st;
    st.fail_after = n;
    lua_State* L = lua_newstate(zandev_lua_alloc, &st);
    // The first n that lets lua_newstate finish ends the loop. Every smaller n took the path
    // below, where a failed creation must have given back each block it got.
    if (L != nullptr) {
      lua_close(L);
      EXPECT_EQ(st.allocs, st.frees);
      // Success at n above 5 proves that at least the six runs n = 0 to 5 failed part way, so the
      // cleanup was really exercised.
      EXPECT_GT(n, 5);
      break;
    }
    EXPECT_EQ(st.allocs, st.frees) << "failing allocation " << n;
    EXPECT_EQ(st.total, 0u);
    // Stops the otherwise endless loop if no n ever yields a state.
    ASSERT_LT(n, 10000);
  }
}

TEST(StateAlloc, TypeCodesOfNewObjects) {
  KqAllocStats st;
  lua_State* L = lua_newstate(zandev_lua_alloc, &st);
  EXPECT_EQ(st.by_type[LUA_TTHREAD], 1);   // the main block
  EXPECT_GT(st.by_type[LUA_TSTRING], 50);  // event names, reserved words, message
  EXPECT_EQ(st.by_type[LUA_TTABLE], 2);    // registry and globals
  lua_newthread(L);
  lua_newuserdata(L, 10);
  EXPECT_EQ(st.by_type[LUA_TTHREAD], 2);
  EXPECT_EQ(st.by_type[LUA_TUSERDATA], 1);
  lua_close(L);
  EXPECT_EQ(st.allocs, st.frees);
}

TEST_F(StateTest, ShortStringsAreInternedLongOnesAreNot) {
  // 40 characters is the longest length that is interned and 41 the first that is not. Equal short
  // strings share one object, so their pointers decide equality; long ones need luaS_eqstr to
  // compare the text.
  std::string s40(40, 'a'), s41(41, 'a');
  TString* a = luaS_newlstr(L, s40.data(), 40);
  TString* b = luaS_newlstr(L, s40.data(), 40);
  EXPECT_EQ(a, b);
  TString* c = luaS_newlstr(L, s41.data(), 41);
  TString* d = luaS_newlstr(L, s41.data(), 41);
  EXPECT_NE(c, d);
  EXPECT_TRUE(luaS_eqstr(c, d));
  EXPECT_EQ(c->tsv.tt, LUA_TLNGSTR);
  // a reserved word made at run time is the fixed one
  TString* w = luaS_new(L, "while");
  EXPECT_GT(w->tsv.extra, 0);
  EXPECT_TRUE(testbit(w->tsv.marked, FIXEDBIT));
}

TEST_F(StateTest, StringTableDoublesWhenFull) {
  stringtable* tb = &G(L)->strt;
  int size = tb->size;
  int made = 0;
  // Ends with as many strings as slots, which is full but not yet grown. The table doubles only
  // when a new string arrives after that: with 128 slots, the 129th distinct string makes it 256.
  while ((int)tb->nuse < size) {
    char name[32];
    snprintf(name, sizeof(name), "fill%d", made++);
    lua_pushstring(L, name);
  }
  EXPECT_EQ(tb->size, size);
  lua_pushstring(L, "fill0");  // existing: no resize
  EXPECT_EQ(tb->size, size);
  lua_pushstring(L, "one more new string");
  EXPECT_EQ(tb->size, size * 2);
}

TEST_F(StateTest, AllocatorFailureIsAMemoryErrorAndTheStateStaysUsable) {
  // With the collector stopped, none of its steps run between the allocations that the loop makes.
  lua_gc(L, LUA_GCSTOP, 0);
  ASSERT_EQ(load(L, "local t = {} for i = 1, 1000 do t[i] = {} end"), "");
  // Set after the chunk is compiled, so the failure falls in the running script, whose 1000 tables
  // need far more than 20 allocations.
  stats.fail_after = 20;
  EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
  EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
  lua_pop(L, 1);
  stats.fail_after = -1;
  EXPECT_EQ(run("out(1 + 1)"), "");
  EXPECT_EQ(out_text(), "2\n");
}

TEST_F(StateTest, HeapLimitYieldsBeforeTheNextInstruction) {
  lua_set_cpu_cycles_slice_max(139810);
  // The 4096 bytes of headroom are shared by the new thread, the compiled chunk and the script's
  // tables, so the 200 tables run past it.
  stats.limit = stats.total + 4096;
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "local t = {} for i = 1, 200 do t[i] = {} end out('done')"), "");
  int status = lua_resume(co, L, 0);
  // Passing the limit is not an error, unlike the refused allocation of the test above: the thread
  // yields with its loop intact and can go on later.
  EXPECT_EQ(status, LUA_YIELD);
  EXPECT_TRUE(stats.out_of_memory);
  EXPECT_EQ(*lua_yielded_to_escape_slice(co), 1);
  EXPECT_EQ(out_text(), "");
  // The higher limit has to be in place before the second resume, which continues the same loop
  // and needs the room to finish it.
  stats.limit = 64u << 20;
  lua_cpu_prepare_for_resume();
  EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
  EXPECT_EQ(out_text(), "done\n");
}

// Resuming a failed thread is an error of the resume itself: it pushes its message and
// leaves the thread dead. A caller that never pops those messages (the console kept
// resuming such a thread while a reset played) must not write past the thread's stack,
// even after collections have shrunk it to what it uses.
TEST_F(StateTest, ResumingAFailedThreadOverAndOverStaysInsideItsStack) {
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, "local t = nil; return t.x"), "");
  ASSERT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
  const int dead = lua_status(co);
  EXPECT_NE(dead, LUA_OK);
  EXPECT_NE(dead, LUA_YIELD);
  // Nothing pops the messages, so they pile up on the thread's stack. Collections at i = 0, 16,
  // ... 288 give the collector 19 chances to shrink that stack in between.
  for (int i = 0; i < 300; i++) {
    if (i % 16 == 0) lua_gc(L, LUA_GCCOLLECT, 0);
    ASSERT_EQ(lua_resume(co, L, 0), LUA_ERRRUN) << i;
    ASSERT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine") << i;
    ASSERT_EQ(lua_status(co), dead) << i;
  }
}

// Counts the entries of a global table.
int count_entries(lua_State* L, const char* global) {
  lua_getglobal(L, global);
  int n = 0;
  lua_pushnil(L);
  // lua_next replaces the key with the next key and value; popping just the value leaves the key
  // for the next call. At the end it pops the key and pushes nothing, so the last pop removes the
  // table.
  while (lua_next(L, -2)) {
    n++;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return n;
}

TEST_F(StateTest, FinalizersNeverRunAndTheObjectIsFreedAfterTwoCollections) {
  // The __gc field must be in the metatable before setmetatable is called, as that is when Lua
  // marks the object for finalization. The weak key in "watch" does not keep it alive.
  ASSERT_EQ(run(R"(
    ran = 0
    watch = setmetatable({}, {__mode = "k"})
    local t = setmetatable({}, {__gc = function() ran = ran + 1 end})
    watch[t] = true
  )"),
            "");
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(count_entries(L, "watch"), 1);  // resurrected for one cycle
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(count_entries(L, "watch"), 0);
  EXPECT_EQ(run("out(ran)"), "");
  EXPECT_EQ(out_text(), "0\n");
}

TEST_F(StateTest, WeakTablesLoseCollectedEntriesOnly) {
  ASSERT_EQ(run(R"(
    keep = {}
    wk = setmetatable({}, {__mode = "k"})
    wv = setmetatable({}, {__mode = "v"})
    wk[{}] = 1 wk[keep] = 2 wk.name = 3 wk[5] = {}
    wv[1] = {} wv[2] = keep wv[3] = "text" wv.x = {}
  )"),
            "");
  lua_gc(L, LUA_GCCOLLECT, 0);
  // Only the entry with the unreferenced {} as key goes. "keep", "name" and 5 stay, the last with
  // its table, because values are strong here.
  EXPECT_EQ(count_entries(L, "wk"), 3);
  // Slots 1 and "x" lose their tables; "keep" is still a global, and strings are never removed
  // from weak tables.
  EXPECT_EQ(count_entries(L, "wv"), 2);
  EXPECT_EQ(run("out(wk[keep], wk.name, wv[2] == keep, wv[3])"), "");
  EXPECT_EQ(out_text(), "2 3 true text\n");
}

TEST_F(StateTest, StoppedCollectorOnlyResetsTheDebt) {
  lua_gc(L, LUA_GCSTOP, 0);
  // A positive debt is what normally makes a step do work.
  luaE_setdebt(G(L), 100000);
  int state = G(L)->gcstate;
  luaC_step(L);
  // The negative debt puts off the next attempt until about GCSTEPSIZE more bytes are allocated.
  EXPECT_EQ(G(L)->GCdebt, -GCSTEPSIZE);
  EXPECT_EQ(G(L)->gcstate, state);
  lua_gc(L, LUA_GCRESTART, 0);
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
}

TEST_F(StateTest, ChurnWithBetweenFrameStepsStaysBounded) {
  lua_gc(L, LUA_GCSETPAUSE, 100);
  lua_gc(L, LUA_GCSETSTEPMUL, 200);
  lua_State* co = lua_newthread(L);
  ASSERT_EQ(load(co, R"(
    local keep = {}
    for frame = 1, 400 do
      for i = 1, 200 do keep[i % 50 + 1] = {i, "s" .. i} end
      coroutine_yield()
    end
  )"),
            "");
  // The script looks this global up when it calls it, so setting it after the load but before the
  // first resume is enough.
  lua_pushcfunction(L, [](lua_State* T) { return lua_yield(T, 0); });
  lua_setglobal(L, "coroutine_yield");
  size_t peak_late = 0;
  for (int frame = 0; frame < 400; frame++) {
    // The collector rests while the script runs, so the explicit step after each frame has to keep
    // up with all the garbage by itself.
    lua_gc(L, LUA_GCSTOP, 0);
    int st = lua_resume(co, L, 0);
    lua_gc(L, LUA_GCRESTART, 0);
    lua_gc(L, LUA_GCSTEP, 200);
    // every frame of the script ends in its yield: an error would leave the heap small
    ASSERT_EQ(st, LUA_YIELD) << "frame " << frame << ": " << lua_tostring(co, -1);
    // Skips the first frames, in which the heap is still settling.
    if (frame > 200 && stats.total > peak_late) peak_late = stats.total;
  }
  EXPECT_LT(peak_late, 2u << 20);
}

TEST_F(StateTest, GenerationalModeCollectsAndSwitchesBack) {
  lua_gc(L, LUA_GCGEN, 0);
  ASSERT_EQ(run(R"(
    keep = {}
    for r = 1, 200 do
      local junk = {}
      for i = 1, 100 do junk[i] = {i} end
      keep[r % 10 + 1] = junk
    end
    wk = setmetatable({}, {__mode = "k"})
    wk[{}] = 1
    wk[keep] = 2
  )"),
            "");
  EXPECT_LT(stats.total, 2u << 20);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // The {} key is gone after the full collection, while "keep" is a global and stays.
  EXPECT_EQ(count_entries(L, "wk"), 1);
  lua_gc(L, LUA_GCINC, 0);
  ASSERT_EQ(run("local t = {} for i = 1, 2000 do t[i % 100 + 1] = {i} end out(#keep)"), "");
  // r % 10 + 1 takes the values 1 to 10, so ten lists must have survived both modes.
  EXPECT_EQ(out_text(), "10\n");
}

// Incremental and generational collection interleaved with mutation in very small steps:
// the write barriers must keep every reachable object alive (ASan reports any miss).
TEST_F(StateTest, CollectorStressKeepsReachableObjects) {
  kq_register_console_library(L);
  lua_register(L, "yield", luaB_yield);
  const char* script = R"(
    local live, weak = {}, setmetatable({}, {__mode = "v"})
    local eph = setmetatable({}, {__mode = "k"})
    local sum = 0
    for round = 1, 30 do
      for i = 1, 300 do
        local t = {i, "s" .. i, {i}}
        live[i % 61 + 1] = t
        weak[i] = t
        eph[t] = {t}
        local up = t
        live[(i + 7) % 61 + 1] = function() return up end
      end
      local co = cocreate(function(a) local x = {a} yield(x) return x[1] end)
      coresume(co, round)
      local ok, v = coresume(co)
      sum = sum + v
    end
    for i = 1, 61 do
      local v = live[i]
      if type(v) == "function" then v = v() end
      sum = sum + v[3][1] % 2
    end
    out(sum)
  )";
  for (int mode = 0; mode < 2; mode++) {
    // Both modes run on one state, and the first mode's output would otherwise precede the
    // second's.
    out_text().clear();
    lua_gc(L, mode == 0 ? LUA_GCINC : LUA_GCGEN, 0);
    lua_gc(L, LUA_GCSETPAUSE, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, 40);
    lua_gc(L, LUA_GCSETMAJORINC, 10);
    ASSERT_EQ(run(script), "") << "mode " << mode;
    // The coroutines return their round: 1 + ... + 30 = 465. In the last round slots end up
    // holding i = 247 to 300 directly (27 odd) and 294 to 300 through closures (3 odd), which adds
    // 30.
    EXPECT_EQ(out_text(), "495\n");
  }
  lua_gc(L, LUA_GCINC, 0);
}

}  // namespace
}  // namespace kqlua::coretest
