// Tables (hash) of the console script language.
#pragma once

#include "console/lua/lobject.h"

namespace kqlua {

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key.tvk)
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->i_key.nk.next)

#define invalidateTMcache(t) ((t)->flags = 0)

// Largest integer index that a key can have (keys are 16.16 numbers).
#define MAXINTKEY 32767

const TValue* luaH_getint(Table* t, int key);
void luaH_setint(lua_State* L, Table* t, int key, TValue* value);
const TValue* luaH_getstr(Table* t, TString* key);
const TValue* luaH_get(Table* t, const TValue* key);
TValue* luaH_newkey(lua_State* L, Table* t, const TValue* key);
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);
Table* luaH_new(lua_State* L);
void luaH_resize(lua_State* L, Table* t, int nasize, int nhsize);
void luaH_resizearray(lua_State* L, Table* t, int nasize);
void luaH_free(lua_State* L, Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);
int luaH_getn(Table* t);

// Integer index of a number key (1..32767), or 0 when it is no integer key.
inline int luaH_intkeyindex(lua_Number r) { return (r >= 0x10000 && (r & 0xFFFF) == 0) ? (int)(r >> 16) : 0; }

Node* luaH_mainposition(const Table* t, const TValue* key);

}  // namespace kqlua
