// Interface to the memory manager of the console script language.
#include "console/lua/lmem.h"

#include <cstdio>

#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lgc.h"
#include "console/lua/lobject.h"
#include "console/lua/lstate.h"

namespace kqlua {

#define MINSIZEARRAY 4

void* luaM_growaux_(lua_State* L, void* block, int* size, size_t size_elems, int limit, const char* what) {
  void* newblock;
  int newsize;
  if (*size >= limit / 2) {  // cannot double it?
    if (*size >= limit) {
      char num[24];
      snprintf(num, sizeof(num), "%d", limit);  // the limit as a plain decimal integer
      luaG_runerror(L, "too many %s (limit is %s)", what, num);
    }
    newsize = limit;  // still have at least one free place
  } else {
    newsize = (*size) * 2;
    if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;  // minimum size
  }
  newblock = luaM_reallocv(L, block, *size, newsize, size_elems);
  *size = newsize;  // update only when everything else is OK
  return newblock;
}

void luaM_toobig(lua_State* L) { luaG_runerror(L, "memory allocation error: block too big"); }

// Generic allocation routine. With no block, 'osize' carries the type code of the new
// object (0 for vectors).
void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize) {
  void* newblock;
  global_State* g = G(L);
  size_t realosize = (block) ? osize : 0;
  newblock = (*g->frealloc)(g->ud, block, osize, nsize);
  if (newblock == NULL && nsize > 0) {
    if (g->gcrunning) {
      luaC_fullgc(L, 1);                                      // try to free some memory...
      newblock = (*g->frealloc)(g->ud, block, osize, nsize);  // try again
    }
    if (newblock == NULL) luaD_throw(L, LUA_ERRMEM);
  }
  g->GCdebt = (l_mem)((lu_mem)g->GCdebt + nsize - realosize);
  return newblock;
}

}  // namespace kqlua
