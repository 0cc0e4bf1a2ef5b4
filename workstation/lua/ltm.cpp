// Metamethod events: lookup and calls.
#include "workstation/lua/ltm.h"

#include <cstring>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltable.h"
#include "workstation/lua/lvm.h"

namespace tvlua {

static const char udatatypename[] = "userdata";

// Type t is found at index t + 1, because the first entry serves type -1, no value.
const char *const luaT_typenames_[LUA_TOTALTYPES] = {"no value",    "nil",    "boolean", udatatypename,
                                                     "number",      "string", "table",   "function",
                                                     udatatypename, "thread", "upvalue", "proto"};

void luaT_init(lua_State *L) {
  // The order must match the TMS enumeration, since luaT_gettmbyobj indexes tmname by event.
  static const char *const luaT_eventname[] = {
      "__index", "__newindex", "__gc",  "__mode", "__len",    "__eq",   "__add",  "__sub", "__mul",
      "__mod",   "__pow",      "__div", "__idiv", "__band",   "__bor",  "__bxor", "__shl", "__shr",
      "__unm",   "__bnot",     "__lt",  "__le",   "__concat", "__call", "__close"};
  int i;
  for (i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
    luaC_fix(L, obj2gco(G(L)->tmname[i]));  // never collect these names
  }
}

// Absent metamethods of the first events are cached in the table's flags.
const TValue *luaT_gettm(Table *events, TMS event, TString *ename) {
  const TValue *tm = luaH_getshortstr(events, ename);
  if (notm(tm)) {
    // The cast keeps eight bits, so only events numbered below 8 can be cached. The bit stays
    // valid until a key is added to the table, when invalidateTMcache has to clear it.
    events->flags |= cast_byte(1u << event);  // cache this fact
    return NULL;
  }
  return tm;
}

Table *luaT_getmetatable(lua_State *L, const TValue *o) {
  switch (ttype(o)) {
    case LUA_TTABLE:
      return hvalue(o)->metatable;
    case LUA_TUSERDATA:
      return uvalue(o)->metatable;
    default:
      // Other types share one metatable per type, held in the global state.
      return G(L)->mt[ttype(o)];
  }
}

const TValue *luaT_gettmbyobj(lua_State *L, const TValue *o, TMS event) {
  Table *mt = luaT_getmetatable(L, o);
  // Returns a nil value rather than NULL when there is no metatable, so callers can apply notm
  // directly. This lookup does not use the absence cache.
  return (mt ? luaH_getshortstr(mt, G(L)->tmname[event]) : &G(L)->nilvalue);
}

// type name using the metatable's "__name" string when there is one
const char *luaT_objtypename(lua_State *L, const TValue *o) {
  Table *mt;
  if ((ttistable(o) && (mt = hvalue(o)->metatable) != NULL) ||
      (ttisfulluserdata(o) && (mt = uvalue(o)->metatable) != NULL)) {
    const TValue *name = luaH_getshortstr(mt, luaS_new(L, "__name"));
    // A "__name" that is not a string is ignored, and the basic type name is used.
    if (ttisstring(name)) return getstr(tsvalue(name));
  }
  return ttypename(ttype(o));
}

void luaT_callTM(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, const TValue *p3) {
  // The function and its arguments are written above the current top, and top is raised only after
  // all of them are in place.
  StkId func = L->top;
  setobj2s(L, func, f);
  setobj2s(L, func + 1, p1);
  setobj2s(L, func + 2, p2);
  setobj2s(L, func + 3, p3);
  L->top = func + 4;
  // metamethod may yield only when called from Lua code
  if (isLuacode(L->ci))
    luaD_call(L, func, 0);
  else
    luaD_callnoyield(L, func, 0);
}

void luaT_callTMres(lua_State *L, const TValue *f, const TValue *p1, const TValue *p2, StkId res) {
  // The call may reallocate the stack, which would leave res dangling, so it is kept as an offset
  // and turned back into a pointer afterwards.
  ptrdiff_t result = savestack(L, res);
  StkId func = L->top;
  setobj2s(L, func, f);
  setobj2s(L, func + 1, p1);
  setobj2s(L, func + 2, p2);
  L->top += 3;
  if (isLuacode(L->ci))
    luaD_call(L, func, 1);
  else
    luaD_callnoyield(L, func, 1);
  res = restorestack(L, result);
  setobjs2s(L, res, --L->top);  // move result to its place
}

static int callbinTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
  const TValue *tm = luaT_gettmbyobj(L, p1, event);  // try first operand
  // The second operand is consulted only when the first has no handler. The handler still gets the
  // operands in their original order.
  if (notm(tm)) tm = luaT_gettmbyobj(L, p2, event);  // try second operand
  if (notm(tm)) return 0;
  luaT_callTMres(L, tm, p1, p2, res);
  return 1;
}

void luaT_trybinTM(lua_State *L, const TValue *p1, const TValue *p2, StkId res, TMS event) {
  if (l_unlikely(!callbinTM(L, p1, p2, res, event))) {
    switch (event) {
      case TM_BAND:
      case TM_BOR:
      case TM_BXOR:
      case TM_SHL:
      case TM_SHR:
      case TM_BNOT: {
        // Two numbers can fail a bitwise operation only because one has no integer representation,
        // so that case gets its own message.
        if (ttisnumber(p1) && ttisnumber(p2))
          luaG_tointerror(L, p1, p2);
        else
          luaG_opinterror(L, p1, p2, "perform bitwise operation on");
      }
      default:
        luaG_opinterror(L, p1, p2, "perform arithmetic on");
    }
  }
}

void luaT_tryconcatTM(lua_State *L) {
  // The operands are the top two stack slots, and the result replaces the lower one; top itself is
  // not changed here.
  StkId top = L->top;
  if (l_unlikely(!callbinTM(L, s2v(top - 2), s2v(top - 1), top - 2, TM_CONCAT)))
    luaG_concaterror(L, s2v(top - 2), s2v(top - 1));
}

// A set flip means the operands were swapped earlier, so they are swapped back before the handler
// or an error message sees them.
void luaT_trybinassocTM(lua_State *L, const TValue *p1, const TValue *p2, int flip, StkId res, TMS event) {
  if (flip)
    luaT_trybinTM(L, p2, p1, res, event);
  else
    luaT_trybinTM(L, p1, p2, res, event);
}

void luaT_trybiniTM(lua_State *L, const TValue *p1, lua_Integer i2, int flip, StkId res, TMS event) {
  TValue aux;
  // The immediate operand is boxed in a local TValue because handlers take values by pointer.
  setivalue(&aux, i2);
  luaT_trybinassocTM(L, p1, &aux, flip, res, event);
}

// Order metamethods; without '__le', 'a <= b' is 'not (b < a)' through '__lt'.
int luaT_callorderTM(lua_State *L, const TValue *p1, const TValue *p2, TMS event) {
  // The result is written at L->top and read from there without raising top, so it must be used
  // before anything else is pushed.
  if (callbinTM(L, p1, p2, L->top, event)) return !l_isfalse(s2v(L->top));
  if (event == TM_LE) {
    // The mark records that the result needs negating, which matters if the handler yields and the
    // comparison is finished later.
    L->ci->callstatus |= CIST_LEQ;  // mark it is doing 'lt' for 'le'
    if (callbinTM(L, p2, p1, L->top, TM_LT)) {
      L->ci->callstatus ^= CIST_LEQ;  // clear mark
      // The operands were swapped, so a <= b is true exactly when b < a gave a false value.
      return l_isfalse(s2v(L->top));
    }
  }
  luaG_ordererror(L, p1, p2);
}

int luaT_callorderiTM(lua_State *L, const TValue *p1, int v2, int flip, int isfloat, TMS event) {
  TValue aux;
  const TValue *p2;
  if (isfloat) {
    // Keeps the immediate a float if the source had one, so the handler sees the right number
    // subtype.
    setfltvalue(&aux, cast_num(v2));
  } else {
    setivalue(&aux, v2);
  }
  if (flip) {  // arguments were exchanged?
    p2 = p1;
    p1 = &aux;
  } else {
    p2 = &aux;
  }
  return luaT_callorderTM(L, p1, p2, event);
}

void luaT_adjustvarargs(lua_State *L, int nfixparams, CallInfo *ci, const Proto *p) {
  int i;
  // Example: func at slot 10, 5 arguments and 2 fixed parameters give nextra 3. The function is
  // copied to slot 16 and the fixed parameters to 17 and 18, while the extras stay at 13 to 15,
  // just below the new func.
  int actual = cast_int(L->top - ci->func) - 1;  // number of arguments
  int nextra = actual - nfixparams;              // number of extra arguments
  ci->u.l.nextraargs = nextra;
  luaD_checkstack(L, p->maxstacksize + 1);
  // copy function to the top of the stack
  setobjs2s(L, L->top++, ci->func);
  // move fixed parameters to the top of the stack
  for (i = 1; i <= nfixparams; i++) {
    setobjs2s(L, L->top++, ci->func + i);
    setnilvalue(s2v(ci->func + i));  // erase original parameter (for GC)
  }
  // Both pointers move by the same distance, so the frame keeps its size and the function sees its
  // fixed parameters right after func.
  ci->func += actual + 1;
  ci->top += actual + 1;
}

void luaT_getvarargs(lua_State *L, CallInfo *ci, StkId where, int wanted) {
  int i;
  int nextra = ci->u.l.nextraargs;
  if (wanted < 0) {
    wanted = nextra;  // get all extra arguments available
    // This may move the stack or run the collector, so where is preserved across it and used only
    // afterwards.
    checkstackGCp(L, nextra, where);
    L->top = where + nextra;  // next instruction will need top
  }
  // Extras end just below func: with func at 16 and nextra 3, they are read from slots 13, 14 and
  // 15. If more values are wanted than exist, the next loop fills the rest with nil.
  for (i = 0; i < wanted && i < nextra; i++) setobjs2s(L, where + i, ci->func - nextra + i);
  for (; i < wanted; i++) setnilvalue(s2v(where + i));
}

}  // namespace tvlua
