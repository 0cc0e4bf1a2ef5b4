// Interpreter of the console script language.
#pragma once

#include "console/lua/ldo.h"
#include "console/lua/lobject.h"
#include "console/lua/ltm.h"

namespace kqlua {

#define tostring(L, o) (ttisstring(o) || (luaV_tostring(L, o)))

#define tonumber(o, n) (ttisnumber(o) || (((o) = luaV_tonumber(o, n)) != NULL))

#define equalobj(L, o1, o2) (ttisequal(o1, o2) && luaV_equalobj_(L, o1, o2))

#define luaV_rawequalobj(o1, o2) equalobj(NULL, o1, o2)

int luaV_equalobj_(lua_State* L, const TValue* t1, const TValue* t2);
int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r);
const TValue* luaV_tonumber(const TValue* obj, TValue* n);
int luaV_tostring(lua_State* L, StkId obj);
void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_finishOp(lua_State* L);
void luaV_execute(lua_State* L);
// When set, every instruction takes the exact budget test and charge with the counter in
// memory, the form the interpreter's fast test must match; tests compare the two.
extern int luaV_exact_budget;
void luaV_concat(lua_State* L, int total);
void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op);
void luaV_objlen(lua_State* L, StkId ra, const TValue* rb);

}  // namespace kqlua
