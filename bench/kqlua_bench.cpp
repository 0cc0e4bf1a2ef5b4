// Console script language: a call of a fast-call host function against an ordinary host
// function, and the interpreter's budget check (one slice against many small slices).
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>

#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/lua/lua.h"

using namespace kqlua;

namespace {

// Reads both arguments straight from the stack, starting fast_call_nargs below the top, and
// returns the result itself. It needs two arguments.
int band_fast(lua_State* L) {
  const TValue* a = L->top - L->fast_call_nargs;
  return lua_tonumber_from_tvalue(a) & lua_tonumber_from_tvalue(a + 1);
}

// The ordinary form pushes its result and returns 1, the number of results on the stack.
int band_c(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) & lua_tonumber(L, 2));
  return 1;
}

// Runs text in a coroutine, slice after slice, until it ends.
void run_sliced(lua_State* L, const char* text, int budget) {
  // The new thread stays on the stack of L, which keeps it from being collected until the pop at
  // the end.
  lua_State* co = lua_newthread(L);
  luaL_loadbufferx(co, text, strlen(text), "=bench", "t");
  int status;
  do {
    // The budget is set afresh before every resume. A yield leaves the coroutine's state in place,
    // so the next resume continues there.
    lua_set_cpu_cycles_slice_max(budget);
    lua_cpu_prepare_for_slice();
    lua_cpu_prepare_for_resume();
    status = lua_resume(co, L, 0);
  } while (status == LUA_YIELD);
  lua_pop(L, 1);
}

// 100 times 10000 is 1,000,000 calls, the item count reported below. The local f keeps the global
// lookup out of the loop.
const char* kCallLoop = "local f, x = band, 0 for j = 1, 100 do for i = 1, 10000 do x = f(i, 255) end end";

void BM_HostCall(benchmark::State& state, bool fast) {
  KqAllocStats stats;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  // The upvalue count LUA_FASTCALL_NUP marks a fast-call function; 0 makes an ordinary one.
  lua_pushcclosure(L, fast ? band_fast : band_c, fast ? LUA_FASTCALL_NUP : 0);
  lua_setglobal(L, "band");
  for (auto _ : state) run_sliced(L, kCallLoop, INT_MAX);
  state.SetItemsProcessed(state.iterations() * 1000000);
  lua_close(L);
}
BENCHMARK_CAPTURE(BM_HostCall, fast_call, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostCall, c_function, false)->Unit(benchmark::kMillisecond);

void BM_BudgetSlices(benchmark::State& state) {
  KqAllocStats stats;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  const char* text = "local s = 0 for j = 1, 100 do for i = 1, 10000 do s = (s + i) % 1000 end end";
  for (auto _ : state) run_sliced(L, text, static_cast<int>(state.range(0)));
  lua_close(L);
}
// The script is the same for each budget, so the extra time at smaller ones is the cost of more
// slices.
BENCHMARK(BM_BudgetSlices)->Arg(INT_MAX)->Arg(139810)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
