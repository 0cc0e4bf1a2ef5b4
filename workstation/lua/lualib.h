// The standard library set of every process's Lua state.
#ifndef TVLUA_LUALIB_H
#define TVLUA_LUALIB_H

#include "workstation/lua/lua.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_STRLIBNAME "string"
#define LUA_MATHLIBNAME "math"
#define LUA_UTF8LIBNAME "utf8"
#define LUA_DBLIBNAME "debug"

namespace tvlua {

int luaopen_base(lua_State *L);
int luaopen_coroutine(lua_State *L);
int luaopen_table(lua_State *L);
int luaopen_string(lua_State *L);
int luaopen_math(lua_State *L);
int luaopen_utf8(lua_State *L);
int luaopen_debug(lua_State *L);

// Opens the seven libraries in their fixed order (base, coroutine, table, string, math,
// utf8, debug), taking a library already present in _LOADED instead of opening it again.
void luaL_openlibs(lua_State *L);

// The base library's `load` (text chunks only). The base library does not register it;
// the machine does, under the global name "load".
int luaB_load(lua_State *L);

// One step of the math library's generator over its four words of state; the machine's
// per-process generator runs on the same step.
uint64_t nextrand(uint64_t *s);

}  // namespace tvlua

#endif
