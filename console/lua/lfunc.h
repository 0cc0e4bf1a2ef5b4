// Auxiliary functions to manipulate prototypes and closures.
#pragma once

#include "console/lua/lobject.h"

namespace kqlua {

// Sizes and declares what is needed to create, search, close and free prototypes, closures and
// upvalues; the size macros assume one array slot inside the struct.
#define sizeCclosure(n) (cast(int, sizeof(CClosure)) + cast(int, sizeof(TValue) * ((n)-1)))
#define sizeLclosure(n) (cast(int, sizeof(LClosure)) + cast(int, sizeof(TValue*) * ((n)-1)))

Proto* luaF_newproto(lua_State* L);
Closure* luaF_newCclosure(lua_State* L, int nelems);
Closure* luaF_newLclosure(lua_State* L, int nelems);
UpVal* luaF_newupval(lua_State* L);
UpVal* luaF_findupval(lua_State* L, StkId level);
// Call before the stack slots from level up are reused: surviving upvalues copy their values out.
void luaF_close(lua_State* L, StkId level);
void luaF_freeproto(lua_State* L, Proto* f);
void luaF_freeupval(lua_State* L, UpVal* uv);
const char* luaF_getlocalname(const Proto* func, int local_number, int pc);

}  // namespace kqlua
