// The library functions of the console dialect and their registration under the
// console's global names.
#pragma once

#include "console/lua/lua.h"

namespace kqlua {

// The main registration, made when a cart's state is created: add, deli, del, count,
// pack, unpack, next, inext, __pairs__, __ipairs__, setmetatable, getmetatable, rawequal,
// rawlen, rawget, rawset, assert, select, cocreate, costatus, coresume, type, trace and
// __trace.
void kq_register_console_library(lua_State* L);

// The stock libraries the driver, the fuzzer and the tests open under a cart's registration:
// base, coroutine and table. The stack is left as it was.
void kq_open_stock_libs(lua_State* L);

// The system registration, repeated before every compile: __pairs__, __ipairs__,
// __select, __coresume, __type, tostring and __tostring__.
void kq_register_console_system(lua_State* L);

// Base library.
int luaB_print(lua_State* L);
int luaB_tonumber(lua_State* L);
int luaB_collectgarbage(lua_State* L);
int luaB_error(lua_State* L);
int luaB_pcall(lua_State* L);
int luaB_xpcall(lua_State* L);
int luaB_dofile(lua_State* L);
int luaB_loadfile(lua_State* L);
int luaB_load(lua_State* L);
int luaB_next(lua_State* L);
int luaB_pairs(lua_State* L);
int luaB_ipairs(lua_State* L);
int ipairsaux(lua_State* L);
int luaB_setmetatable(lua_State* L);
int luaB_getmetatable(lua_State* L);
int luaB_rawequal(lua_State* L);
int luaB_rawlen(lua_State* L);
int luaB_rawget(lua_State* L);
int luaB_rawset(lua_State* L);
int luaB_assert(lua_State* L);
int luaB_select(lua_State* L);
int luaB_type(lua_State* L);
int luaB_tostring(lua_State* L);

// Coroutine library.
int luaB_cocreate(lua_State* L);
int luaB_coresume(lua_State* L);
int luaB_costatus(lua_State* L);
int luaB_corunning(lua_State* L);
int luaB_cowrap(lua_State* L);
int luaB_yield(lua_State* L);

// Table library: the console's list operations, pack/unpack, concat and sort.
int tinsert(lua_State* L);
int tremove(lua_State* L);
int tdel(lua_State* L);
int tcount(lua_State* L);
int pack(lua_State* L);
int unpack(lua_State* L);
int tconcat(lua_State* L);
int sort(lua_State* L);

// Debug library: only the traceback.
int db_traceback(lua_State* L);

}  // namespace kqlua
