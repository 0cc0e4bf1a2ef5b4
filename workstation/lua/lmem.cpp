// Memory manager: one emergency collection and a single retry before giving up.
#include "workstation/lua/lmem.h"

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

// Passes block requests, resizes and frees to the state's frealloc callback and keeps GCdebt in
// step with the bytes handed out and given back. Vector growth and shrinking go through
// luaM_saferealloc_, which turns a failed luaM_realloc_ into a memory error, while luaM_malloc_
// serves fresh blocks and raises that error itself. Both request paths set alloc_from_coroutine
// before calling the allocator and fall back on tryagain once.
#define MINSIZEARRAY 4

void *luaM_growaux_(lua_State *L, void *block, int nelems, int *psize, int size_elems, int limit,
                    const char *what) {
  void *newblock;
  int size = *psize;
  if (nelems + 1 <= size) return block;  // still fits
  // From half the limit up, doubling could pass the limit, so the size goes straight to it: with
  // limit 100, size 40 grows to 80, 60 grows to 100, and 100 raises the error.
  if (size >= limit / 2) {
    if (l_unlikely(size >= limit)) luaG_runerror(L, "too many %s (limit is %d)", what, limit);
    size = limit;
  } else {
    size *= 2;
    if (size < MINSIZEARRAY) size = MINSIZEARRAY;
  }
  newblock = luaM_saferealloc_(L, block, cast_sizet(*psize) * size_elems, cast_sizet(size) * size_elems,
                               luaM_vcharge(size));
  *psize = size;  // only after success
  return newblock;
}

void *luaM_shrinkvector_(lua_State *L, void *block, int *size, int final_n, int size_elem) {
  size_t oldsize = cast_sizet(*size) * size_elem;
  size_t newsize = cast_sizet(final_n) * size_elem;
  void *newblock = luaM_saferealloc_(L, block, oldsize, newsize, luaM_vcharge(final_n));
  *size = final_n;
  return newblock;
}

l_noret luaM_toobig(lua_State *L) { luaG_runerror(L, "memory allocation error: block too big"); }

void luaM_free_(lua_State *L, void *block, size_t osize) {
  // osize must be the size the block is currently accounted at, because exactly that much is taken
  // off GCdebt.
  global_State *g = G(L);
  (*g->frealloc)(g->ud, block, osize, 0, 0, 0);
  g->GCdebt -= osize;
}

// The single retry: only in a complete state, after a full emergency collection, and never from
// inside one, so a collection can never start itself again.
static void *tryagain(lua_State *L, void *block, size_t osize, size_t nsize, size_t charge) {
  global_State *g = G(L);
  if (completestate(g) && !g->gcemergency) {
    luaC_fullgc(L, 1);
    alloc_from_coroutine = L != g->mainthread;  // the collection's finalizers may have run others
    return (*g->frealloc)(g->ud, block, osize, nsize, 1, charge);
  }
  return NULL;
}

void *luaM_realloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t charge) {
  global_State *g = G(L);
  if (nsize == 0) {
    if (block != NULL) luaM_free_(L, block, osize);
    return NULL;
  }
  alloc_from_coroutine = L != g->mainthread;
  void *newblock = (*g->frealloc)(g->ud, block, osize, nsize, 0, charge);
  if (l_unlikely(newblock == NULL)) {
    if (nsize <= osize && block != NULL) return NULL;  // failed shrink: give up at once
    newblock = tryagain(L, block, osize, nsize, charge);
    // Returning before GCdebt changes leaves the old block accounted at its old size.
    if (newblock == NULL) return NULL;
  }
  size_t realosize = (block) ? osize : 0;
  // Only the difference counts: growing 64 bytes to 128 adds 64, shrinking 128 to 32 takes off 96,
  // and a null block counts as 0 old bytes.
  g->GCdebt = (g->GCdebt + cast(l_mem, nsize)) - cast(l_mem, realosize);
  return newblock;
}

void *luaM_saferealloc_(lua_State *L, void *block, size_t osize, size_t nsize, size_t charge) {
  void *newblock = luaM_realloc_(L, block, osize, nsize, charge);
  // NULL with nsize 0 is the normal result of a free, not a failure.
  if (l_unlikely(newblock == NULL && nsize > 0)) luaM_error(L);
  return newblock;
}

void *luaM_malloc_(lua_State *L, size_t size, int tag, size_t charge) {
  if (size == 0) return NULL;
  global_State *g = G(L);
  alloc_from_coroutine = L != g->mainthread;
  // With no old block, the old-size argument carries the tag of the object being created instead.
  void *newblock = (*g->frealloc)(g->ud, NULL, tag, size, 0, charge);
  if (l_unlikely(newblock == NULL)) {
    newblock = tryagain(L, NULL, tag, size, charge);
    if (newblock == NULL) luaM_error(L);
  }
  g->GCdebt += size;
  return newblock;
}

}  // namespace tvlua
