// Fuzz target: any bytes as the text of a cart's chunk (text mode only, as the console
// loads carts). A chunk that compiles is listed, dumped and reloaded, then runs one slice
// under a small cycle budget in a coroutine, the way the console runs a cart.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/llisting.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"

using namespace kqlua;

namespace {

constexpr int kSliceBudget = 20000;

int append(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

int silent(lua_State*) { return 0; }

// load(chunk [, name [, mode [, env]]]) restricted to text: bytecode accepted by the reader
// is not checked for safe running, so a script never gets to build and run any.
int text_load(lua_State* L) {
  if (lua_gettop(L) < 3) lua_settop(L, 3);
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  return luaB_load(L);
}

int open(lua_State* L) {
  kq_open_stock_libs(L);
  kq_register_console_library(L);
  kq_register_console_system(L);
  // No output, no files: print is silent, the file loaders are gone.
  lua_pushcfunction(L, silent);
  lua_setglobal(L, "print");
  lua_pushcfunction(L, silent);
  lua_setglobal(L, "printh");
  lua_pushnil(L);
  lua_setglobal(L, "dofile");
  lua_pushnil(L);
  lua_setglobal(L, "loadfile");
  lua_pushcfunction(L, text_load);
  lua_setglobal(L, "load");
  lua_pushcfunction(L, luaB_yield);
  lua_setglobal(L, "yield");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KqAllocStats stats;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  if (L == nullptr) return 0;
  lua_pushcfunction(L, open);
  if (lua_pcall(L, 0, 0, 0) == LUA_OK &&
      luaL_loadbufferx(L, reinterpret_cast<const char*>(data), size, "=fuzz", "t") == LUA_OK) {
    std::string listing;
    luaP_list(L, getproto(L->top - 1), listing);
    std::string bin;
    lua_dump(L, append, &bin);
    if (luaL_loadbufferx(L, bin.data(), bin.size(), "=again", "b") == LUA_OK) lua_pop(L, 1);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, -2);
    lua_xmove(L, co, 1);
    lua_reset_cpu_cycles();
    lua_set_cpu_cycles_slice_max(kSliceBudget);
    lua_cpu_prepare_for_slice();
    lua_cpu_prepare_for_resume();
    lua_resume(co, L, 0);
    lua_set_cpu_cycles_slice_max(INT_MAX);
  }
  lua_close(L);
  return 0;
}
