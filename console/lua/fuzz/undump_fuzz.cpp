// Fuzz target: any bytes to the binary chunk reader (binary mode only). What the reader
// accepts is never run: the console runs text only, and accepted bytecode is not checked
// for safe running.
#include <cstddef>
#include <cstdint>

#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"

using namespace kqlua;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KqAllocStats stats;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  if (L == nullptr) return 0;
  luaL_loadbufferx(L, reinterpret_cast<const char*>(data), size, "=fuzz", "b");
  lua_close(L);
  return 0;
}
