// Tag methods of the console script language.
#include "console/lua/ltm.h"

#include "console/lua/lobject.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"

namespace kqlua {

// Interns the metamethod names into the global state's tmname, then finds metamethods by those
// strings, so luaT_init must run before lookups. The fasttm macros reach luaT_gettm, which
// remembers absences; luaT_gettmbyobj starts from a value and caches nothing.
static const char udatatypename[] = "userdata";

// Indexed by type tag plus one through ttypename, so tag -1 gives "no value".
const char* const luaT_typenames_[LUA_TOTALTAGS] = {"no value",    "nil",    "boolean", udatatypename,
                                                    "number",      "string", "table",   "function",
                                                    udatatypename, "thread", "proto",   "upval"};

void luaT_init(lua_State* L) {
  static const char* const luaT_eventname[] = {
      "__index", "__newindex", "__gc",   "__mode", "__len",    "__eq",   "__add",  "__sub",
      "__mul",   "__div",      "__mod",  "__pow",  "__and",    "__or",   "__xor",  "__shl",
      "__shr",   "__lshr",     "__rotl", "__rotr", "__not",    "__idiv", "__peek", "__peek2",
      "__peek4", "__unm",      "__lt",   "__le",   "__concat", "__call"};
  // Checks the count only; the names must also stay in TMS order.
  static_assert(sizeof(luaT_eventname) / sizeof(luaT_eventname[0]) == TM_N, "event names");
  int i;
  for (i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
    luaS_fix(G(L)->tmname[i]);  // never collect these names
  }
}

// function to be used with macro "fasttm": optimized for absence of tag methods
const TValue* luaT_gettm(Table* events, TMS event, TString* ename) {
  const TValue* tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {                          // no tag method?
    // TM_EQ (5) sets bit 0x20, and gfasttm then skips the lookup until invalidateTMcache zeroes
    // flags. An event above 7 would not fit the byte.
    events->flags |= cast_byte(1u << event);  // cache this fact
    return NULL;
  }
  return tm;
}

Table* luaT_getmetatable(lua_State* L, const TValue* o) {
  switch (ttypenv(o)) {
    case LUA_TTABLE:
      return hvalue(o)->metatable;
    case LUA_TUSERDATA:
      return uvalue(o)->metatable;
    default:
      return G(L)->mt[ttypenv(o)];
  }
}

const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event) {
  Table* mt = luaT_getmetatable(L, o);
  // Absence is a nil value here, not NULL as in luaT_gettm.
  return (mt ? luaH_getstr(mt, G(L)->tmname[event]) : luaO_nilobject);
}

}  // namespace kqlua
