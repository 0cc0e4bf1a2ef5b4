// Tables: array part and hash part.
#ifndef TVLUA_LTABLE_H
#define TVLUA_LTABLE_H

#include "workstation/lua/lobject.h"

namespace tvlua {

#define gnode(t, i) (&(t)->node[i])
#define gval(n) (&(n)->i_val)
// Offset in nodes from this node to the next in its chain, possibly negative; 0 ends the chain.
#define gnext(n) ((n)->u.next)

// Clears the absence bits that luaT_gettm sets, so that a metamethod added later is found. Bits
// outside maskflags are kept.
#define invalidateTMcache(t) ((t)->flags &= ~maskflags)

#define isdummy(t) ((t)->lastfree == NULL)
// Unlike sizenode, gives 0 for a table using the shared dummy node.
#define allocsizenode(t) (isdummy(t) ? 0 : sizenode(t))
#define luaH_realasize_ luaH_realasize

// returns the key, given the value of a table entry
#define nodefromval(v) cast(Node *, (v))

#define CHARGE_TABLE 56

const TValue *luaH_getint(Table *t, lua_Integer key);
void luaH_setint(lua_State *L, Table *t, lua_Integer key, TValue *value);
const TValue *luaH_getshortstr(Table *t, TString *key);
const TValue *luaH_getstr(Table *t, TString *key);
const TValue *luaH_get(Table *t, const TValue *key);
// The returned slot lies inside the table's own storage, so a later insertion that resizes the
// table leaves the pointer dangling.
TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key);
TValue *luaH_set(lua_State *L, Table *t, const TValue *key);
Table *luaH_new(lua_State *L);
void luaH_resize(lua_State *L, Table *t, unsigned int nasize, unsigned int nhsize);
void luaH_resizearray(lua_State *L, Table *t, unsigned int nasize);
void luaH_free(lua_State *L, Table *t);
int luaH_next(lua_State *L, Table *t, StkId key);
lua_Unsigned luaH_getn(Table *t);
unsigned int luaH_realasize(const Table *t);

}  // namespace tvlua

#endif
