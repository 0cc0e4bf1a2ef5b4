// String table (interning of short strings), long strings and the C-string cache.
#include "workstation/lua/lstring.h"

#include <cstring>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

#define MAXSTRTB cast_int(luaM_limitN(MAX_INT, TString *))

int luaS_eqlngstr(TString *a, TString *b) {
  size_t len = a->u.lnglen;
  return (a == b) ||  // same instance or...
         ((len == b->u.lnglen) && (memcmp(getstr(a), getstr(b), len) == 0));
}

unsigned int luaS_hash(const char *str, size_t l, unsigned int seed) {
  unsigned int h = seed ^ cast_uint(l);
  for (; l > 0; l--) h ^= ((h << 5) + (h >> 2) + cast_byte(str[l - 1]));
  return h;
}

unsigned int luaS_hashlongstr(TString *ts) {
  if (ts->extra == 0) {  // no hash?
    size_t len = ts->u.lnglen;
    ts->hash = luaS_hash(getstr(ts), len, ts->hash);
    ts->extra = 1;  // now it has its hash
  }
  return ts->hash;
}

static void tablerehash(TString **vect, int osize, int nsize) {
  int i;
  for (i = osize; i < nsize; i++) vect[i] = NULL;
  for (i = 0; i < osize; i++) {  // rehash old part of the array
    TString *p = vect[i];
    vect[i] = NULL;
    while (p) {
      TString *hnext = p->u.hnext;
      unsigned int h = lmod(p->hash, nsize);
      p->u.hnext = vect[h];
      vect[h] = p;
      p = hnext;
    }
  }
}

// Resize the string table; a failed shrink keeps the old size.
void luaS_resize(lua_State *L, int nsize) {
  stringtable *tb = &G(L)->strt;
  int osize = tb->size;
  TString **newvect;
  if (nsize < osize) tablerehash(tb->hash, osize, nsize);  // depopulate shrinking part
  newvect = luaM_reallocvector(L, tb->hash, osize, nsize, TString *);
  if (l_unlikely(newvect == NULL)) {
    if (nsize < osize) tablerehash(tb->hash, nsize, osize);  // restore to original size
  } else {
    tb->hash = newvect;
    tb->size = nsize;
    if (nsize > osize) tablerehash(newvect, osize, nsize);
  }
}

// Drop cache entries that may be collected (white ones).
void luaS_clearcache(global_State *g) {
  int i, j;
  for (i = 0; i < STRCACHE_N; i++)
    for (j = 0; j < STRCACHE_M; j++) {
      if (iswhite(g->strcache[i][j])) g->strcache[i][j] = g->memerrmsg;
    }
}

void luaS_init(lua_State *L) {
  global_State *g = G(L);
  int i, j;
  stringtable *tb = &G(L)->strt;
  tb->hash = luaM_newvector(L, MINSTRTABSIZE, TString *);
  tablerehash(tb->hash, 0, MINSTRTABSIZE);
  tb->size = MINSTRTABSIZE;
  g->memerrmsg = luaS_newliteral(L, MEMERRMSG);
  luaC_fix(L, obj2gco(g->memerrmsg));  // it should never be collected
  for (i = 0; i < STRCACHE_N; i++)
    for (j = 0; j < STRCACHE_M; j++) g->strcache[i][j] = g->memerrmsg;
}

static TString *createstrobj(lua_State *L, size_t l, int tag, unsigned int h) {
  TString *ts;
  GCObject *o;
  size_t totalsize = sizelstring(l);
  o = luaC_newobj(L, tag, totalsize, stringcharge(l));
  ts = gco2ts(o);
  ts->hash = h;
  ts->extra = 0;
  getstr(ts)[l] = '\0';
  return ts;
}

TString *luaS_createlngstrobj(lua_State *L, size_t l) {
  TString *ts = createstrobj(L, l, LUA_VLNGSTR, G(L)->seed);
  ts->u.lnglen = l;
  return ts;
}

void luaS_remove(lua_State *L, TString *ts) {
  stringtable *tb = &G(L)->strt;
  TString **p = &tb->hash[lmod(ts->hash, tb->size)];
  while (*p != ts) p = &(*p)->u.hnext;
  *p = (*p)->u.hnext;
  tb->nuse--;
}

static void growstrtab(lua_State *L, stringtable *tb) {
  if (l_unlikely(tb->nuse == MAX_INT)) {  // too many strings?
    luaC_fullgc(L, 1);
    if (tb->nuse == MAX_INT) luaM_error(L);
  }
  if (tb->size <= MAXSTRTB / 2) luaS_resize(L, tb->size * 2);
}

static TString *internshrstr(lua_State *L, const char *str, size_t l) {
  TString *ts;
  global_State *g = G(L);
  stringtable *tb = &g->strt;
  unsigned int h = luaS_hash(str, l, g->seed);
  TString **list = &tb->hash[lmod(h, tb->size)];
  for (ts = *list; ts != NULL; ts = ts->u.hnext) {
    if (l == ts->shrlen && (memcmp(str, getstr(ts), l * sizeof(char)) == 0)) {
      if (isdead(g, ts)) changewhite(ts);  // dead but not collected yet: resurrect it
      return ts;
    }
  }
  if (tb->nuse >= tb->size) {  // need to grow string table?
    growstrtab(L, tb);
    list = &tb->hash[lmod(h, tb->size)];  // rehash with new size
  }
  ts = createstrobj(L, l, LUA_VSHRSTR, h);
  memcpy(getstr(ts), str, l * sizeof(char));
  ts->shrlen = cast_byte(l);
  ts->u.hnext = *list;
  *list = ts;
  tb->nuse++;
  return ts;
}

TString *luaS_newlstr(lua_State *L, const char *str, size_t l) {
  if (l <= LUAI_MAXSHORTLEN) return internshrstr(L, str, l);
  TString *ts;
  if (l_unlikely(l >= (MAX_SIZE - sizeof(TString)) / sizeof(char))) luaM_toobig(L);
  ts = luaS_createlngstrobj(L, l);
  memcpy(getstr(ts), str, l * sizeof(char));
  return ts;
}

// C strings go through a small cache keyed by address; the strings are compared by content
// because the same address may hold different texts over time.
TString *luaS_new(lua_State *L, const char *str) {
  unsigned int i = point2uint(str) % STRCACHE_N;
  int j;
  TString **p = G(L)->strcache[i];
  for (j = 0; j < STRCACHE_M; j++) {
    if (strcmp(str, getstr(p[j])) == 0) return p[j];  // hit
  }
  for (j = STRCACHE_M - 1; j > 0; j--) p[j] = p[j - 1];  // move out last element
  p[0] = luaS_newlstr(L, str, strlen(str));
  return p[0];
}

#define CHARGE_UDATA(s) (cast_sizet(s) + 56)

Udata *luaS_newudata(lua_State *L, size_t s, int nuvalue) {
  Udata *u;
  int i;
  GCObject *o;
  if (l_unlikely(s > MAX_SIZE - udatamemoffset(nuvalue))) luaM_toobig(L);
  o = luaC_newobj(L, LUA_VUSERDATA, sizeudata(nuvalue, s), CHARGE_UDATA(s));
  u = gco2u(o);
  u->len = s;
  u->nuvalue = nuvalue;
  u->metatable = NULL;
  for (i = 0; i < nuvalue; i++) setnilvalue(&u->uv[i].uv);
  return u;
}

}  // namespace tvlua
