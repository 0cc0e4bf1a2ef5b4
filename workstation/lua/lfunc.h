// Prototypes, closures and upvalues.
#ifndef TVLUA_LFUNC_H
#define TVLUA_LFUNC_H

#include "workstation/lua/lobject.h"

namespace tvlua {

#define sizeCclosure(n) (cast_int(offsetof(CClosure, upvalue)) + cast_int(sizeof(TValue)) * (n))
#define sizeLclosure(n) (cast_int(offsetof(LClosure, upvals)) + cast_int(sizeof(TValue *)) * (n))

// charges
#define CHARGE_LCLOSURE(n) (16 * (cast_sizet(n) + 2))
#define CHARGE_CCLOSURE(n) (16 * cast_sizet(n) + 40)
#define CHARGE_UPVAL 40
#define CHARGE_PROTO 128

#define isintwups(L) (L->twups != L)

#define MAXUPVAL 255

#define upisopen(up) ((up)->v != &(up)->u.value)
#define uplevel(up) check_exp(upisopen(up), cast(StkId, (up)->v))

#define MAXMISS 10

// close upvalues without running __close methods
#define NOCLOSINGMETH (-1)
// close in protected mode: the first error of a __close method becomes the status
#define CLOSEPROTECT (-2)

Proto *luaF_newproto(lua_State *L);
CClosure *luaF_newCclosure(lua_State *L, int nupvals);
LClosure *luaF_newLclosure(lua_State *L, int nupvals);
void luaF_initupvals(lua_State *L, LClosure *cl);
UpVal *luaF_findupval(lua_State *L, StkId level);
void luaF_newtbcupval(lua_State *L, StkId level);
void luaF_unlinkupval(UpVal *uv);
int luaF_close(lua_State *L, StkId level, int status);
void luaF_freeproto(lua_State *L, Proto *f);
const char *luaF_getlocalname(const Proto *func, int local_number, int pc);

}  // namespace tvlua

#endif
