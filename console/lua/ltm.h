// Tag methods (metamethods) of the console script language.
#pragma once

#include "console/lua/lobject.h"

namespace kqlua {

// Event order: the first six are cached per metatable (fasttm); the arithmetic events
// follow the operator codes of luaO_arith.
typedef enum {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  TM_LEN,
  TM_EQ,  // last tag method with `fast' access
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_MOD,
  TM_POW,
  TM_BAND,
  TM_BOR,
  TM_BXOR,
  TM_SHL,
  TM_SHR,
  TM_LSHR,
  TM_ROTL,
  TM_ROTR,
  TM_BNOT,
  TM_IDIV,
  TM_PEEK,
  TM_PEEK2,
  TM_PEEK4,
  TM_UNM,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL,
  TM_N  // number of elements in the enum
} TMS;

#define gfasttm(g, et, e) \
  ((et) == NULL ? NULL : ((et)->flags & (1u << (e))) ? NULL : luaT_gettm(et, e, (g)->tmname[e]))

#define fasttm(l, et, e) gfasttm(G(l), et, e)

#define ttypename(x) luaT_typenames_[(x) + 1]
#define objtypename(x) ttypename(ttypenv(x))

extern const char* const luaT_typenames_[LUA_TOTALTAGS];

const TValue* luaT_gettm(Table* events, TMS event, TString* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
// The metatable of a value: a table's or full userdata's own, else the one of its type.
Table* luaT_getmetatable(lua_State* L, const TValue* o);
void luaT_init(lua_State* L);

}  // namespace kqlua
