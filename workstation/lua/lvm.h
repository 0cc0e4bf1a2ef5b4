// The bytecode interpreter and the conversions it shares with the code generator.
#ifndef TVLUA_LVM_H
#define TVLUA_LVM_H

#include "workstation/lua/ldo.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/ltm.h"

namespace tvlua {

#define cvt2str(o) ttisnumber(o)
#define cvt2num(o) ttisstring(o)

// Integral floats convert and others fail: 3.0 gives 3, while 3.5 makes the macros below yield 0.
#define LUA_FLOORN2I F2Ieq

// rounding modes for float->integer coercion
enum F2Imod {
  F2Ieq,     // no rounding; accepts only integral values
  F2Ifloor,  // takes the floor of the number
  F2Iceil    // takes the ceil of the number
};

// Needs a variable named L in scope, and evaluates o more than once, so pass no expression with
// side effects.
#define tonumber(o, n) (ttisfloat(o) ? (*(n) = fltvalue(o), 1) : luaV_tonumber_(L, o, n))
// Unlike tonumber, n is the variable itself, not a pointer, and a string gives 0 instead of being
// converted.
#define tonumberns(o, n) \
  (ttisfloat(o) ? ((n) = fltvalue(o), 1) : (ttisinteger(o) ? ((n) = cast_num(ivalue(o)), 1) : 0))
#define tointeger(o, i) \
  (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointeger(o, i, LUA_FLOORN2I))
#define tointegerns(o, i) \
  (l_likely(ttisinteger(o)) ? (*(i) = ivalue(o), 1) : luaV_tointegerns(o, i, LUA_FLOORN2I))

// Computes in unsigned arithmetic because signed overflow is undefined in C++; the largest integer
// plus 1 wraps to the smallest.
#define intop(op, v1, v2) l_castU2S(l_castS2U(v1) op l_castS2U(v2))

// The NULL state rules out calling an __eq metamethod.
#define luaV_rawequalobj(t1, t2) luaV_equalobj(NULL, t1, t2)

// fast get: 'slot' is the entry found (or NULL when 't' is not a table)
#define luaV_fastget(L, t, k, slot, f) \
  (!ttistable(t) ? (slot = NULL, 0) : (slot = f(hvalue(t), k), !isempty(slot)))

// The unsigned subtraction lets one comparison check both ends: k = 1 reads array[0], while k = 0
// wraps to a huge value and goes to luaH_getint.
#define luaV_fastgeti(L, t, k, slot)                                                            \
  (!ttistable(t) ? (slot = NULL, 0)                                                             \
                 : (slot = (l_castS2U(k) - 1u < hvalue(t)->alimit) ? &hvalue(t)->array[k - 1]   \
                                                                   : luaH_getint(hvalue(t), k), \
                    !isempty(slot)))

// Use only after a fast get returned 1: slot is written unchecked and would be NULL for a
// non-table.
#define luaV_finishfastset(L, t, slot, v) \
  {                                       \
    setobj2t(L, cast(TValue *, slot), v); \
    luaC_barrierback(L, gcvalue(t), v);   \
  }

int luaV_equalobj(lua_State *L, const TValue *t1, const TValue *t2);
int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r);
int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r);
int luaV_tonumber_(lua_State *L, const TValue *obj, lua_Number *n);
int luaV_tointeger(const TValue *obj, lua_Integer *p, F2Imod mode);
int luaV_tointegerns(const TValue *obj, lua_Integer *p, F2Imod mode);
int luaV_flttointeger(lua_Number n, lua_Integer *p, F2Imod mode);
// Takes the slot a failed fast get left: NULL if t is no table, otherwise the empty entry.
void luaV_finishget(lua_State *L, const TValue *t, TValue *key, StkId val, const TValue *slot);
void luaV_finishset(lua_State *L, const TValue *t, TValue *key, TValue *val, const TValue *slot);
// Completes an instruction that a yield inside a metamethod interrupted.
void luaV_finishOp(lua_State *L);
void luaV_execute(lua_State *L, CallInfo *ci);
void luaV_concat(lua_State *L, int total);
lua_Integer luaV_idiv(lua_State *L, lua_Integer x, lua_Integer y);
lua_Integer luaV_mod(lua_State *L, lua_Integer x, lua_Integer y);
lua_Number luaV_modf(lua_State *L, lua_Number x, lua_Number y);
lua_Integer luaV_shiftl(lua_Integer x, lua_Integer y);
void luaV_objlen(lua_State *L, StkId ra, const TValue *rb);

}  // namespace tvlua

#endif
