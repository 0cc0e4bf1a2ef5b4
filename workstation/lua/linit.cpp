// Opening of the library set (see lualib.h).
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lualib.h"

namespace tvlua {

// ORDER: the set is always opened in this order.
static const luaL_Reg loadedlibs[] = {
    {LUA_GNAME, luaopen_base},       {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_DBLIBNAME, luaopen_debug},  {nullptr, nullptr},
};

void luaL_openlibs(lua_State *L) {
  for (const luaL_Reg *lib = loadedlibs; lib->func; lib++) {
    luaL_requiref(L, lib->name, lib->func, 1);
    lua_pop(L, 1);  // remove lib
  }
}

}  // namespace tvlua
