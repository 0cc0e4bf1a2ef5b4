// String table (keeps all strings handled by the console script language).
#include "console/lua/lstring.h"

#include <cstring>

#include "console/lua/lmem.h"
#include "console/lua/lobject.h"
#include "console/lua/lstate.h"

namespace kqlua {

// Creates strings and userdata, and keeps a single copy of each short string in a hash table held
// in the global state. Length decides the path: up to LUAI_MAXSHORTLEN bytes, a string is looked
// up and added only if missing, while a longer one gets a new object every time. Short strings can
// therefore be compared by pointer, but long ones need their contents compared.
#define LUAI_HASHLIMIT 5

int luaS_eqlngstr(TString* a, TString* b) {
  size_t len = a->tsv.len;
  return (a == b) || ((len == b->tsv.len) && (memcmp(getstr(a), getstr(b), len) == 0));
}

int luaS_eqstr(TString* a, TString* b) {
  // Length decides the tag, so strings with different tags cannot be equal.
  return (a->tsv.tt == b->tsv.tt) && (a->tsv.tt == LUA_TSHRSTR ? eqshrstr(a, b) : luaS_eqlngstr(a, b));
}

unsigned int luaS_hash(const char* str, size_t l, unsigned int seed) {
  unsigned int h = seed ^ cast(unsigned int, l);
  size_t l1;
  // Below 32 bytes the step is 1 and every byte counts; 100 bytes give step 4, so 25 are read,
  // from the end backwards.
  size_t step = (l >> LUAI_HASHLIMIT) + 1;
  for (l1 = l; l1 >= step; l1 -= step) h = h ^ ((h << 5) + (h >> 2) + cast_byte(str[l1 - 1]));
  return h;
}

void luaS_resize(lua_State* L, int newsize) {
  int i;
  stringtable* tb = &G(L)->strt;
  // cannot resize while GC is traversing strings
  luaC_runtilstate(L, ~bitmask(GCSsweepstring));
  // Growth comes before the rehash and shrinking after it, so the array covers both sizes while
  // chains move.
  if (newsize > tb->size) {
    luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject*);
    for (i = tb->size; i < newsize; i++) tb->hash[i] = NULL;
  }
  // Works in place: growing from 4 to 8, hash 13 moves from slot 1 to slot 5, beyond the old slots
  // this loop visits.
  for (i = 0; i < tb->size; i++) {  // rehash
    GCObject* p = tb->hash[i];
    tb->hash[i] = NULL;
    while (p) {
      GCObject* next = gch(p)->next;
      unsigned int h = lmod(gco2ts(p)->hash, newsize);
      gch(p)->next = tb->hash[h];
      tb->hash[h] = p;
      resetoldbit(p);
      p = next;
    }
  }
  if (newsize < tb->size) {  // shrink table
    luaM_reallocvector(L, tb->hash, tb->size, newsize, GCObject*);
  }
  tb->size = newsize;
}

static TString* createstrobj(lua_State* L, const char* str, size_t l, int tag, unsigned int h,
                             GCObject** list) {
  TString* ts;
  size_t totalsize = sizeof(TString) + ((l + 1) * sizeof(char));
  ts = &luaC_newobj(L, tag, totalsize, list, 0)->ts;
  ts->tsv.len = l;
  ts->tsv.hash = h;
  // Zero means not reserved for a short string, and hash not yet computed for a long one.
  ts->tsv.extra = 0;
  memcpy(ts + 1, str, l * sizeof(char));
  ((char*)(ts + 1))[l] = '\0';
  return ts;
}

static TString* newshrstr(lua_State* L, const char* str, size_t l, unsigned int h) {
  GCObject** list;
  stringtable* tb = &G(L)->strt;
  TString* s;
  // Must come before the slot is chosen, since a resize moves the array and changes the slot. Past
  // MAX_INT / 2 the chains just get longer.
  if (tb->nuse >= cast(lu_int32, tb->size) && tb->size <= MAX_INT / 2) luaS_resize(L, tb->size * 2);
  list = &tb->hash[lmod(h, tb->size)];
  s = createstrobj(L, str, l, LUA_TSHRSTR, h, list);
  tb->nuse++;
  return s;
}

static TString* internshrstr(lua_State* L, const char* str, size_t l) {
  GCObject* o;
  global_State* g = G(L);
  unsigned int h = luaS_hash(str, l, g->seed);
  for (o = g->strt.hash[lmod(h, g->strt.size)]; o != NULL; o = gch(o)->next) {
    TString* ts = rawgco2ts(o);
    if (h == ts->tsv.hash && l == ts->tsv.len && (memcmp(str, getstr(ts), l * sizeof(char)) == 0)) {
      // A dead string can still be in its chain until swept; changing its white keeps the sweep
      // from freeing it.
      if (isdead(G(L), o)) changewhite(o);  // resurrect it
      return ts;
    }
  }
  return newshrstr(L, str, l, h);
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
  if (l <= LUAI_MAXSHORTLEN) return internshrstr(L, str, l);
  if (l + 1 > (MAX_SIZET - sizeof(TString)) / sizeof(char)) luaM_toobig(L);
  // The hash field holds only the seed until the string is first used as a table key.
  return createstrobj(L, str, l, LUA_TLNGSTR, G(L)->seed, NULL);
}

TString* luaS_new(lua_State* L, const char* str) { return luaS_newlstr(L, str, strlen(str)); }

Udata* luaS_newudata(lua_State* L, size_t s, Table* e) {
  Udata* u;
  // Checked first, because the size sum below could wrap around.
  if (s > MAX_SIZET - sizeof(Udata)) luaM_toobig(L);
  u = &luaC_newobj(L, LUA_TUSERDATA, sizeof(Udata) + s, NULL, 0)->u;
  u->uv.len = s;
  u->uv.metatable = NULL;
  u->uv.env = e;
  return u;
}

}  // namespace kqlua
