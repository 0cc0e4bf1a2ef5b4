// Debug interface and error messages of the console script language.
#pragma once

#include "console/lua/lstate.h"

namespace kqlua {

#define pcRel(pc, p) (cast(int, (pc) - (p)->code) - 1)

#define getfuncline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : 0)

#define resethookcount(L) (L->hookcount = L->basehookcount)

// Active Lua function (given call info)
#define ci_func(ci) (clLvalue((ci)->func))

[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void luaG_errormsg(lua_State* L);

// Code-tab line and tab index of a merged-program line, as 16.16 numbers.
lua_Number get_zandev_line(int line);
lua_Number get_zandev_tab(int line);
// Prints the integer keys 0 .. sizearray-1 of a table ("!nill" or "-").
void print_table_state(Table* t);

}  // namespace kqlua
