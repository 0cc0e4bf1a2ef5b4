// libFuzzer target: arbitrary text through the loader (text or binary), then one slice of
// the compiled chunk under a small cycle budget, with memory capped.
//
// Code that cannot yield (a gsub replacement function, a __tostring called by tostring, a
// finalizer) overruns the budget by design and would loop for ever on `while true do end`;
// a count hook stands in for the scheduler's watchdog and stops such a run with an error
// once the slice has overspent by far.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"
#include "workstation/lua/tests/capped_heap.h"

using namespace tvlua;

namespace {

constexpr size_t kMemoryCap = 64u << 20;

constexpr int32_t kSliceBudget = 20000;
constexpr int32_t kWatchdog = 20000000;

int silent(lua_State *) { return 0; }

void watchdog(lua_State *L, lua_Debug *) {
  if (cpu_cycles > kWatchdog) luaL_error(L, "watchdog: slice overspent");
}

int open(lua_State *L) {
  luaL_openlibs(L);
  lua_pushcfunction(L, luaB_load);
  lua_setglobal(L, "load");
  lua_pushcfunction(L, silent);  // no output, and no waiting on standard input
  lua_setglobal(L, "print");
  lua_getglobal(L, "debug");
  lua_pushcfunction(L, silent);
  lua_setfield(L, -2, "debug");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CappedHeap heap(kMemoryCap);
  lua_State *L = heap.new_state();
  if (L == nullptr) return 0;
  lua_pushcfunction(L, open);
  if (lua_pcall(L, 0, 0, 0) == LUA_OK &&
      luaL_loadbufferx(L, reinterpret_cast<const char *>(data), size, "=fuzz", nullptr) == LUA_OK) {
    int nres = 0;
    cpu_cycles = 0;
    cpu_cycles_max = kSliceBudget;
    cpu_superyielding = 0;
    lua_sethook(L, watchdog, LUA_MASKCOUNT, 1000);
    lua_resume(L, L, 0, &nres);
  }
  lua_close(L);
  return 0;
}
