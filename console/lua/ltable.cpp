// Tables of the console script language: an array part for the integer keys 1..n and a
// chained scatter hash (Brent's variation) for everything else. Number keys are raw 16.16
// values; the integer keys are exactly the integral values 1 to 32767.
#include "console/lua/ltable.h"

#include <cstring>

#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lgc.h"
#include "console/lua/lmem.h"
#include "console/lua/lobject.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/lvm.h"

namespace kqlua {

#define MAXBITS 30
#define MAXASIZE (1 << MAXBITS)

#define hashpow2(t, n) (gnode(t, lmod((n), sizenode(t))))
#define hashstr(t, str) hashpow2(t, (str)->tsv.hash)
#define hashboolean(t, p) hashpow2(t, p)
#define hashmod(t, n) (gnode(t, ((n) % ((sizenode(t) - 1) | 1))))
#define hashpointer(t, p) hashmod(t, IntPoint(p))

#define dummynode (&dummynode_)
#define isdummy(n) ((n) == dummynode)

static Node dummynode_ = {
    {NILCONSTANT},         // value
    {{NILCONSTANT, NULL}}  // key
};

static Node* hashnum(const Table* t, lua_Number n) {
  std::uint32_t v;
  if (n < 0)
    v = (n == KQ_MIN) ? 0u : (std::uint32_t)(-n);
  else
    v = (std::uint32_t)n;
  return hashmod(t, v);
}

// Raw equality of two values with equal tags (the table's own comparison).
static inline int rawkeyeq(const TValue* a, const TValue* b) {
  if (rttype(a) != rttype(b)) return 0;
  switch (ttype(a)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(a) == nvalue(b);
    case LUA_TBOOLEAN:
      return bvalue(a) == bvalue(b);
    case LUA_TLIGHTUSERDATA:
      return pvalue(a) == pvalue(b);
    case LUA_TLCF:
    case LUA_TFAST:
      return fvalue(a) == fvalue(b);
    case LUA_TSHRSTR:
      return rawtsvalue(a) == rawtsvalue(b);
    case LUA_TLNGSTR:
      return luaS_eqlngstr(rawtsvalue(a), rawtsvalue(b));
    default:
      return gcvalue(a) == gcvalue(b);
  }
}

// Main position of a key: the slot where it lives when it has no collision.
Node* luaH_mainposition(const Table* t, const TValue* key) {
  switch (ttype(key)) {
    case LUA_TNUMBER:
      return hashnum(t, nvalue(key));
    case LUA_TLNGSTR: {
      TString* s = rawtsvalue(key);
      if (s->tsv.extra == 0) {  // no hash yet?
        s->tsv.hash = luaS_hash(getstr(s), s->tsv.len, s->tsv.hash);
        s->tsv.extra = 1;  // now it has its hash
      }
      return hashstr(t, rawtsvalue(key));
    }
    case LUA_TSHRSTR:
      return hashstr(t, rawtsvalue(key));
    case LUA_TBOOLEAN:
      return hashboolean(t, bvalue(key));
    case LUA_TLIGHTUSERDATA:
      return hashpointer(t, pvalue(key));
    case LUA_TLCF:
    case LUA_TFAST:
      return hashpointer(t, (void*)fvalue(key));
    default:
      return hashpointer(t, gcvalue(key));
  }
}
#define mainposition luaH_mainposition

// Index of a key in the array part (1..32767), or 0.
static int arrayindex(const TValue* key) {
  if (ttisnumber(key)) return luaH_intkeyindex(nvalue(key));
  return 0;
}

// Position of a key in a traversal: array part first, then the node vector.
static int findindex(lua_State* L, Table* t, StkId key) {
  int i;
  if (ttisnil(key)) return -1;  // first iteration
  i = arrayindex(key);
  if (0 < i && i <= t->sizearray) return i - 1;  // is `key' inside array part?
  Node* n = mainposition(t, key);
  for (;;) {  // check whether `key' is somewhere in the chain
    // key may be dead already, but it is ok to use it in `next'
    if (rawkeyeq(gkey(n), key) ||
        (ttisdeadkey(gkey(n)) && iscollectable(key) && deadvalue(gkey(n)) == gcvalue(key))) {
      i = cast_int(n - gnode(t, 0));  // key index in hash table
      return i + t->sizearray;        // hash elements are numbered after array ones
    }
    n = gnext(n);
    if (n == NULL) luaG_runerror(L, "invalid key to " LUA_QL("next"));
  }
}

int luaH_next(lua_State* L, Table* t, StkId key) {
  int i = findindex(L, t, key);       // find original element
  for (i++; i < t->sizearray; i++) {  // try first array part
    if (!ttisnil(&t->array[i])) {     // a non-nil value?
      setnvalue(key, kq_from_int(i + 1));
      setobj2s(L, key + 1, &t->array[i]);
      return 1;
    }
  }
  for (i -= t->sizearray; i < sizenode(t); i++) {  // then hash part
    if (!ttisnil(gval(gnode(t, i)))) {             // a non-nil value?
      setobj2s(L, key, gkey(gnode(t, i)));
      setobj2s(L, key + 1, gval(gnode(t, i)));
      return 1;
    }
  }
  return 0;  // no more elements
}

// ---------------------------------------------------------------- rehash

static int computesizes(int nums[], int* narray) {
  int i;
  int twotoi;  // 2^i
  int a = 0;   // number of elements smaller than 2^i
  int na = 0;  // number of elements to go to array part
  int n = 0;   // optimal size for array part
  for (i = 0, twotoi = 1; twotoi / 2 < *narray; i++, twotoi *= 2) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a > twotoi / 2) {  // more than half elements present?
        n = twotoi;          // optimal size (till now)
        na = a;              // all elements smaller than n will go to array part
      }
    }
    if (a == *narray) break;  // all elements already counted
  }
  *narray = n;
  return na;
}

static int countint(const TValue* key, int* nums) {
  int k = arrayindex(key);
  if (k != 0) {                // is `key' an appropriate array index?
    nums[luaO_ceillog2(k)]++;  // count as such
    return 1;
  }
  return 0;
}

static int numusearray(const Table* t, int* nums) {
  int lg;
  int ttlg;                                                 // 2^lg
  int ause = 0;                                             // summation of `nums'
  int i = 1;                                                // count to traverse all array keys
  for (lg = 0, ttlg = 1; lg <= MAXBITS; lg++, ttlg *= 2) {  // for each slice
    int lc = 0;                                             // counter
    int lim = ttlg;
    if (lim > t->sizearray) {
      lim = t->sizearray;  // adjust upper limit
      if (i > lim) break;  // no more elements to count
    }
    // count elements in range (2^(lg-1), 2^lg]
    for (; i <= lim; i++) {
      if (!ttisnil(&t->array[i - 1])) lc++;
    }
    nums[lg] += lc;
    ause += lc;
  }
  return ause;
}

static int numusehash(const Table* t, int* nums, int* pnasize) {
  int totaluse = 0;  // total number of elements
  int ause = 0;      // summation of `nums'
  int i = sizenode(t);
  while (i--) {
    Node* n = &t->node[i];
    if (!ttisnil(gval(n))) {
      ause += countint(gkey(n), nums);
      totaluse++;
    }
  }
  *pnasize += ause;
  return totaluse;
}

static void setarrayvector(lua_State* L, Table* t, int size) {
  int i;
  luaM_reallocvector(L, t->array, t->sizearray, size, TValue);
  for (i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
  t->sizearray = size;
}

static void setnodevector(lua_State* L, Table* t, int size) {
  int lsize;
  if (size == 0) {                     // no elements to hash part?
    t->node = cast(Node*, dummynode);  // use common `dummynode'
    lsize = 0;
  } else {
    int i;
    lsize = luaO_ceillog2(size);
    if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
    size = twoto(lsize);
    Node* nv = luaM_newvector(L, size, Node);
    for (i = 0; i < size; i++) {
      Node* n = &nv[i];
      gnext(n) = NULL;
      setnilvalue(gkey(n));
      setnilvalue(gval(n));
    }
    t->node = nv;  // installed only once the allocation succeeded
  }
  t->lsizenode = cast_byte(lsize);
  t->lastfree = gnode(t, size);  // all positions are free
}

// The array part never shrinks: a smaller requested size keeps the current one.
void luaH_resize(lua_State* L, Table* t, int nasize, int nhsize) {
  int i;
  int oldhsize = t->lsizenode;
  Node* nold = t->node;  // save old hash ...
  // slots past the greatest integer key could never be used
  if (nasize > MAXINTKEY + 1) nasize = MAXINTKEY + 1;
  if (nasize > t->sizearray)  // array part must grow?
    setarrayvector(L, t, nasize);
  // create new hash part with appropriate size
  setnodevector(L, t, nhsize);
  // re-insert elements from hash part
  for (i = twoto(oldhsize) - 1; i >= 0; i--) {
    Node* old = nold + i;
    if (!ttisnil(gval(old))) {
      setobjt2t(L, luaH_set(L, t, gkey(old)), gval(old));
    }
  }
  if (!isdummy(nold)) luaM_freearray(L, nold, cast(size_t, twoto(oldhsize)));  // free old array
}

void luaH_resizearray(lua_State* L, Table* t, int nasize) {
  int nsize = isdummy(t->node) ? 0 : sizenode(t);
  luaH_resize(L, t, nasize, nsize);
}

static void rehash(lua_State* L, Table* t, const TValue* ek) {
  int nasize, na;
  int nums[MAXBITS + 1];  // nums[i] = number of keys with 2^(i-1) < k <= 2^i
  int i;
  int totaluse;
  for (i = 0; i <= MAXBITS; i++) nums[i] = 0;  // reset counts
  nasize = numusearray(t, nums);               // count keys in array part
  totaluse = nasize;                           // all those keys are integer keys
  totaluse += numusehash(t, nums, &nasize);    // count keys in hash part
  // count extra key
  nasize += countint(ek, nums);
  totaluse++;
  // compute new size for array part
  na = computesizes(nums, &nasize);
  // resize the table to new computed sizes
  luaH_resize(L, t, nasize, totaluse - na);
}

Table* luaH_new(lua_State* L) {
  Table* t = &luaC_newobj(L, LUA_TTABLE, sizeof(Table), NULL, 0)->h;
  t->metatable = NULL;
  t->flags = cast_byte(~0);
  t->array = NULL;
  t->sizearray = 0;
  t->gclist = NULL;
  setnodevector(L, t, 0);
  return t;
}

void luaH_free(lua_State* L, Table* t) {
  if (!isdummy(t->node)) luaM_freearray(L, t->node, cast(size_t, sizenode(t)));
  luaM_freearray(L, t->array, t->sizearray);
  luaM_free(L, t);
}

static Node* getfreepos(Table* t) {
  while (t->lastfree > t->node) {
    t->lastfree--;
    if (ttisnil(gkey(t->lastfree))) return t->lastfree;
  }
  return NULL;  // could not find a free place
}

// Inserts a new key into a hash table; first, check whether key's main position is free.
// If not, check whether colliding node is in its main position or not: if it is not, move
// colliding node to an empty place and put new key in its main position; otherwise (colliding
// node is in its main position), new key goes to an empty position.
TValue* luaH_newkey(lua_State* L, Table* t, const TValue* key) {
  Node* mp;
  if (ttisnil(key)) luaG_runerror(L, "table index is nil");
  mp = mainposition(t, key);
  if (!ttisnil(gval(mp)) || isdummy(mp)) {  // main position is taken?
    Node* othern;
    Node* n = getfreepos(t);       // get a free place
    if (n == NULL) {               // cannot find a free place?
      rehash(L, t, key);           // grow table
      return luaH_set(L, t, key);  // insert key into grown table
    }
    othern = mainposition(t, gkey(mp));
    if (othern != mp) {  // is colliding node out of its main position?
      // yes; move colliding node into free position
      while (gnext(othern) != mp) othern = gnext(othern);  // find previous
      gnext(othern) = n;                                   // redo the chain with `n' in place of `mp'
      *n = *mp;          // copy colliding node into free pos. (mp->next also goes)
      gnext(mp) = NULL;  // now `mp' is free
      setnilvalue(gval(mp));
    } else {  // colliding node is in its own main position
      // new node will go into free position
      gnext(n) = gnext(mp);  // chain new position
      gnext(mp) = n;
      mp = n;
    }
  }
  setobj2t(L, gkey(mp), key);
  luaC_barrierback(L, t, key);
  return gval(mp);
}

const TValue* luaH_getint(Table* t, int key) {
  // (1 <= key && key <= t->sizearray)
  // (slots past the greatest integer key are never used: their keys wrap in 16.16)
  if (cast(unsigned int, key) - 1u < cast(unsigned int, t->sizearray) && key <= MAXINTKEY)
    return &t->array[key - 1];
  lua_Number nk = kq_from_int(key);
  Node* n = hashnum(t, nk);
  do {  // check whether `key' is somewhere in the chain
    if (ttisnumber(gkey(n)) && nvalue(gkey(n)) == nk) return gval(n);  // that's it
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

const TValue* luaH_getstr(Table* t, TString* key) {
  Node* n = hashstr(t, key);
  do {  // check whether `key' is somewhere in the chain
    if (ttisshrstring(gkey(n)) && eqshrstr(rawtsvalue(gkey(n)), key)) return gval(n);  // that's it
    n = gnext(n);
  } while (n);
  return luaO_nilobject;
}

const TValue* luaH_get(Table* t, const TValue* key) {
  switch (ttype(key)) {
    case LUA_TSHRSTR:
      return luaH_getstr(t, rawtsvalue(key));
    case LUA_TNIL:
      return luaO_nilobject;
    case LUA_TNUMBER: {
      int k = luaH_intkeyindex(nvalue(key));
      if (k != 0) return luaH_getint(t, k);  // use specialized version
      // else go through
    }
      [[fallthrough]];
    default: {
      Node* n = mainposition(t, key);
      do {                                           // check whether `key' is somewhere in the chain
        if (rawkeyeq(gkey(n), key)) return gval(n);  // that's it
        n = gnext(n);
      } while (n);
      return luaO_nilobject;
    }
  }
}

// beware: when using this function you probably need to check a GC barrier and invalidate
// the TM cache.
TValue* luaH_set(lua_State* L, Table* t, const TValue* key) {
  const TValue* p = luaH_get(t, key);
  if (p != luaO_nilobject)
    return cast(TValue*, p);
  else
    return luaH_newkey(L, t, key);
}

void luaH_setint(lua_State* L, Table* t, int key, TValue* value) {
  const TValue* p = luaH_getint(t, key);
  TValue* cell;
  if (p != luaO_nilobject)
    cell = cast(TValue*, p);
  else {
    TValue k;
    setnvalue(&k, kq_from_int(key));
    cell = luaH_newkey(L, t, &k);
  }
  setobj2t(L, cell, value);
}

// Upper bound of the linear fallback: every 16.16 integer value, so the search ends even
// on a table holding all of them.
#define MAXLINEARPROBES 65536

static int unbound_search(Table* t, unsigned int j) {
  unsigned int i = j;  // i is zero or a present index
  j++;
  // find `i' and `j' such that i is present and j is not
  while (!ttisnil(luaH_getint(t, cast_int(j)))) {
    i = j;
    j *= 2;
    if (j > cast(unsigned int, MAX_INT)) {  // overflow?
      // table was built with bad purposes: resort to linear search
      int k = 1;
      while (k <= MAXLINEARPROBES && !ttisnil(luaH_getint(t, k))) k++;
      return k - 1;
    }
  }
  // now do a binary search between them
  while (j - i > 1) {
    unsigned int m = (i + j) / 2;
    if (ttisnil(luaH_getint(t, cast_int(m))))
      j = m;
    else
      i = m;
  }
  return cast_int(i);
}

// Try to find a boundary in table `t'. A `boundary' is an integer index such that t[i] is
// non-nil and t[i+1] is nil (and 0 if t[1] is nil).
int luaH_getn(Table* t) {
  int j = t->sizearray;
  if (j > 0 && ttisnil(&t->array[j - 1])) {
    // there is a boundary in the array part: (binary) search for it
    int i = 0;
    while (j - i > 1) {
      int m = (i + j) / 2;
      if (ttisnil(&t->array[m - 1]))
        j = m;
      else
        i = m;
    }
    return i;
  }
  // else must find a boundary in hash part
  else if (isdummy(t->node))  // hash part is empty?
    return j;                 // that is easy...
  else
    return unbound_search(t, j);
}

}  // namespace kqlua
