// Fuzz target: any bytes as a chunk (text or binary) must load or fail cleanly; a text
// chunk that loads is also listed and dumped and reloaded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/lua/lauxlib.h"
#include "console/lua/llisting.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"

using namespace kqlua;

namespace {
int append(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KqAllocStats stats;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  if (L == nullptr) return 0;
  if (luaL_loadbufferx(L, reinterpret_cast<const char*>(data), size, "=fuzz", "bt") == LUA_OK) {
    std::string listing;
    luaP_list(L, clLvalue(L->top - 1)->p, listing);
    std::string bin;
    lua_dump(L, append, &bin);
    lua_settop(L, 0);
    luaL_loadbufferx(L, bin.data(), bin.size(), "=again", "b");
  }
  lua_close(L);
  return 0;
}
