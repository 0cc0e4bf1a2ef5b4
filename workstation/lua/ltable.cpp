// Tables: an array part for keys 1..n and a hash part of chained nodes (Brent's variation).
#include "workstation/lua/ltable.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/lvm.h"

namespace tvlua {

// With a 4-byte int this is 31, so the nums array in rehash has 32 slots, one for each power of 2
// from 2^0 to 2^31.
#define MAXABITS cast_int(sizeof(int) * CHAR_BIT - 1)
#define MAXASIZE luaM_limitN(1u << MAXABITS, TValue)
#define MAXHBITS (MAXABITS - 1)
#define MAXHSIZE luaM_limitN(1u << MAXHBITS, Node)

#define hashpow2(t, n) (gnode(t, lmod((n), sizenode(t))))
// The divisor is forced odd and nonzero: 8 nodes give 7 | 1 = 7, and a single node gives 0 | 1 =
// 1, where a plain size - 1 would divide by zero.
#define hashmod(t, n) (gnode(t, ((n) % ((sizenode(t) - 1) | 1))))
#define hashstr(t, str) hashpow2(t, (str)->hash)
#define hashboolean(t, p) hashpow2(t, p)
#define hashint(t, i) hashpow2(t, l_castS2U(i))
#define hashpointer(t, p) hashmod(t, point2uint(p))

#define dummynode (&dummynode_)

// Shared by all tables that have no hash part, so lookups can walk a node without a null test. It
// must stay unwritten: luaH_newkey tests isdummy before it inserts, and freehash skips it.
static Node dummynode_ = {{{NULL}, LUA_VEMPTY, LUA_VNIL, 0, {NULL}}};

// Returned by address for a missing key. Its tag differs from that of a slot holding an empty
// value, so luaH_set can tell a key that needs a node from one whose slot can be reused.
static const TValue absentkey = {{NULL}, LUA_VABSTKEY};

static int l_hashfloat(lua_Number n) {
  int i;
  lua_Integer ni;
  // The fraction from frexp is scaled by 2^31 and the exponent is added later: 0.5 splits into 0.5
  // and 0, which hashes to 2^30.
  n = std::frexp(n, &i) * -cast_num(INT_MIN);
  if (!lua_numbertointeger(n, &ni)) {  // inf, -inf or NaN
    return 0;
  } else {
    unsigned int u = cast_uint(i) + cast_uint(ni);
    // Complementing a sum above INT_MAX brings it back into range, so the result is never negative
    // and hashmod yields a valid node index.
    return cast_int(u <= cast_uint(INT_MAX) ? u : ~u);
  }
}

// Takes tag and value separately so that it works for a TValue key and also for a key stored in a
// node, which luaH_newkey needs for the colliding node.
static Node *mainposition(const Table *t, int ktt, const Value *kvl) {
  switch (withvariant(ktt)) {
    case LUA_VNUMINT:
      return hashint(t, ivalueraw(*kvl));
    case LUA_VNUMFLT:
      return hashmod(t, l_hashfloat(fltvalueraw(*kvl)));
    case LUA_VSHRSTR:
      return hashstr(t, tsvalueraw(*kvl));
    case LUA_VLNGSTR:
      return hashpow2(t, luaS_hashlongstr(tsvalueraw(*kvl)));
    case LUA_VFALSE:
      return hashboolean(t, 0);
    case LUA_VTRUE:
      return hashboolean(t, 1);
    case LUA_VLIGHTUSERDATA:
      return hashpointer(t, pvalueraw(*kvl));
    case LUA_VLCF:
      return hashpointer(t, fvalueraw(*kvl));
    default:
      return hashpointer(t, gcvalueraw(*kvl));
  }
}

static inline Node *mainpositionTV(const Table *t, const TValue *key) {
  return mainposition(t, rawtt(key), valraw(key));
}

// Tags must match, so integer 1 and float 1.0 never compare equal here; luaH_get and luaH_newkey
// convert integral floats first. With deadok, a dead key also matches a collectable k1 by pointer,
// in the default case.
static int equalkey(const TValue *k1, const Node *n2, int deadok) {
  if ((rawtt(k1) != keytt(n2)) && !(deadok && keyisdead(n2) && iscollectable(k1)))
    return 0;  // cannot be same key
  switch (keytt(n2)) {
    case LUA_VNIL:
    case LUA_VFALSE:
    case LUA_VTRUE:
      return 1;
    case LUA_VNUMINT:
      return (ivalue(k1) == keyival(n2));
    case LUA_VNUMFLT:
      return luai_numeq(fltvalue(k1), fltvalueraw(keyval(n2)));
    case LUA_VLIGHTUSERDATA:
      return pvalue(k1) == pvalueraw(keyval(n2));
    case LUA_VLCF:
      return fvalue(k1) == fvalueraw(keyval(n2));
    // Long strings are compared by content. Short ones are interned, so the pointer comparison in
    // the default case is enough for them.
    case ctb(LUA_VLNGSTR):
      return luaS_eqlngstr(tsvalue(k1), keystrval(n2));
    default:
      return gcvalue(k1) == gcvalueraw(keyval(n2));
  }
}

// 'alimit' may be smaller than the real size of the array part (a hint for '#t').
#define limitequalsasize(t) (isrealasize(t) || ispow2((t)->alimit))

// Recovers the allocated size from the hint. This works because a hint is stored only when the
// real size is a power of 2 and the hint is above half of it.
unsigned int luaH_realasize(const Table *t) {
  if (limitequalsasize(t)) {
    return t->alimit;
  } else {
    // For alimit 5, binary 101, the shifts fill the lower bits to 111, and adding 1 gives 8.
    unsigned int size = t->alimit;
    // compute the smallest power of 2 not smaller than 'n'
    size |= (size >> 1);
    size |= (size >> 2);
    size |= (size >> 4);
    size |= (size >> 8);
    size |= (size >> 16);
    size++;
    return size;
  }
}

static int ispow2realasize(const Table *t) { return (!isrealasize(t) || ispow2(t->alimit)); }

// Must run before code that treats alimit as the allocated size, as luaH_resize and numusearray
// do.
static unsigned int setlimittosize(Table *t) {
  t->alimit = luaH_realasize(t);
  setrealasize(t);
  return t->alimit;
}

#define limitasasize(t) check_exp(isrealasize(t), t->alimit)

static const TValue *getgeneric(Table *t, const TValue *key, int deadok) {
  Node *n = mainpositionTV(t, key);
  for (;;) {
    if (equalkey(key, n, deadok)) return gval(n);
    int nx = gnext(n);
    if (nx == 0) return &absentkey;
    n += nx;
  }
}

static unsigned int arrayindex(lua_Integer k) {
  // The unsigned subtraction turns 0 and negative keys into huge values, so one comparison rejects
  // them together with keys that are too large.
  if (l_castS2U(k) - 1u < MAXASIZE) return cast_uint(k);
  return 0;
}

// Index of a traversal key: 0 for the start, 1..asize for the array, then the nodes.
static unsigned int findindex(lua_State *L, Table *t, TValue *key, unsigned int asize) {
  unsigned int i;
  if (ttisnil(key)) return 0;
  i = ttisinteger(key) ? arrayindex(ivalue(key)) : 0;
  // When i is 0 the subtraction wraps to the largest unsigned value, so a key outside the array
  // goes on to the node search.
  if (i - 1u < asize) return i;
  // Dead keys are accepted because an entry cleared during a traversal may have its key collected
  // before the next step.
  const TValue *n = getgeneric(t, key, 1);
  if (l_unlikely(isabstkey(n))) luaG_runerror(L, "invalid key to 'next'");
  i = cast_int(nodefromval(n) - gnode(t, 0));
  // Gives the position after the key's node: with asize 4, node 0 yields 5, and luaH_next resumes
  // at node 5 - 4 = 1.
  return (i + 1) + asize;
}

// The key slot is both input and output, and the value goes to the slot above it. Keys count from
// 1 and the array from 0, so findindex returning 3 for key 3 already points at the entry of key 4.
// At the end it returns 0 and leaves both slots alone.
int luaH_next(lua_State *L, Table *t, StkId key) {
  unsigned int asize = luaH_realasize(t);
  unsigned int i = findindex(L, t, s2v(key), asize);
  for (; i < asize; i++) {
    if (!isempty(&t->array[i])) {
      setivalue(s2v(key), i + 1);
      setobj2s(L, key + 1, &t->array[i]);
      return 1;
    }
  }
  for (i -= asize; cast_int(i) < sizenode(t); i++) {
    if (!isempty(gval(gnode(t, i)))) {
      Node *n = gnode(t, i);
      getnodekey(L, s2v(key), n);
      setobj2s(L, key + 1, gval(n));
      return 1;
    }
  }
  return 0;
}

static void freehash(lua_State *L, Table *t) {
  if (!isdummy(t)) luaM_freearray(L, t->node, cast_sizet(sizenode(t)));
}

// Optimal array size: the largest n (a power of 2) such that more than half of 1..n is used.
static unsigned int computesizes(unsigned int nums[], unsigned int *pna) {
  int i;
  unsigned int twotoi;
  unsigned int a = 0, na = 0, optimal = 0;
  // The loop stops once the candidates could not fill more than half of the next size. For keys 1,
  // 2, 3 and 10, *pna is 4: size 4 holds 3 keys and is accepted, and size 8 is not tried because 4
  // > 4 fails. The result is 4 with *pna = 3, which leaves key 10 to the hash part. The test
  // twotoi > 0 ends the loop if doubling wraps.
  for (i = 0, twotoi = 1; twotoi > 0 && *pna > twotoi / 2; i++, twotoi *= 2) {
    a += nums[i];
    if (a > twotoi / 2) {
      optimal = twotoi;
      na = a;
    }
  }
  *pna = na;
  return optimal;
}

static int countint(lua_Integer key, unsigned int *nums) {
  unsigned int k = arrayindex(key);
  if (k != 0) {
    // Slot lg counts keys above 2^(lg-1) and up to 2^lg, so keys 5 to 8 share nums[3].
    nums[luaO_ceillog2(k)]++;
    return 1;
  }
  return 0;
}

static unsigned int numusearray(const Table *t, unsigned int *nums) {
  int lg;
  unsigned int ttlg;
  unsigned int ause = 0;
  unsigned int i = 1;
  unsigned int asize = limitasasize(t);
  // The index i carries over between slices, so an entry is counted once. With asize 6 the slice
  // 5..8 is cut to 5..6, and the next round breaks because i is 7.
  for (lg = 0, ttlg = 1; lg <= MAXABITS; lg++, ttlg *= 2) {
    unsigned int lc = 0;
    unsigned int lim = ttlg;
    if (lim > asize) {
      lim = asize;
      if (i > lim) break;
    }
    for (; i <= lim; i++) {
      if (!isempty(&t->array[i - 1])) lc++;
    }
    nums[lg] += lc;
    ause += lc;
  }
  return ause;
}

// Returns the number of live nodes and adds to *pna those whose integer keys could move to the
// array.
static int numusehash(const Table *t, unsigned int *nums, unsigned int *pna) {
  int totaluse = 0;
  int ause = 0;
  int i = sizenode(t);
  while (i--) {
    Node *n = &t->node[i];
    if (!isempty(gval(n))) {
      if (keyisinteger(n)) ause += countint(keyival(n), nums);
      totaluse++;
    }
  }
  *pna += ause;
  return totaluse;
}

static void setnodevector(lua_State *L, Table *t, unsigned int size) {
  if (size == 0) {
    t->node = cast(Node *, dummynode);
    t->lsizenode = 0;
    // lsizenode 0 also describes a real one-node table; the null lastfree is what marks the dummy.
    t->lastfree = NULL;
  } else {
    int i;
    int lsize = luaO_ceillog2(size);
    // The first test keeps the shift in the second within range. Sizes are rounded up, so a
    // request for 5 gives lsize 3 and 8 nodes.
    if (lsize > MAXHBITS || (1u << lsize) > MAXHSIZE) luaG_runerror(L, "table overflow");
    size = twoto(lsize);
    t->node = luaM_newvector(L, size, Node);
    for (i = 0; i < cast_int(size); i++) {
      Node *n = gnode(t, i);
      gnext(n) = 0;
      setnilkey(n);
      setempty(gval(n));
    }
    t->lsizenode = cast_byte(lsize);
    // One past the last node, because getfreepos decrements before it looks.
    t->lastfree = gnode(t, size);
  }
}

// Uses luaH_set, so an entry may land in either part of t. Nodes with empty values are skipped,
// which is how removed keys finally give up their space.
static void reinsert(lua_State *L, Table *ot, Table *t) {
  int j;
  int size = sizenode(ot);
  for (j = 0; j < size; j++) {
    Node *old = gnode(ot, j);
    if (!isempty(gval(old))) {
      TValue k;
      getnodekey(L, &k, old);
      setobjt2t(L, luaH_set(L, t, &k), gval(old));
    }
  }
}

static void exchangehashpart(Table *t1, Table *t2) {
  lu_byte lsizenode = t1->lsizenode;
  Node *node = t1->node;
  Node *lastfree = t1->lastfree;
  t1->lsizenode = t2->lsizenode;
  t1->node = t2->node;
  t1->lastfree = t2->lastfree;
  t2->lsizenode = lsizenode;
  t2->node = node;
  t2->lastfree = lastfree;
}

// Resize both parts; on a memory error the table is left unchanged.
void luaH_resize(lua_State *L, Table *t, unsigned int newasize, unsigned int nhsize) {
  unsigned int i;
  Table newt;
  unsigned int oldasize = setlimittosize(t);
  TValue *newarray;
  // Allocated before the contents of t change, so a failure here loses nothing.
  setnodevector(L, &newt, nhsize);
  if (newasize < oldasize) {  // will array shrink?
    t->alimit = newasize;     // pretend array has new size...
    // With the new nodes in t and alimit lowered, luaH_setint misses the array for the vanishing
    // keys and inserts them into the new hash part.
    exchangehashpart(t, &newt);
    for (i = newasize; i < oldasize; i++) {  // move the vanishing slice to the new hash
      if (!isempty(&t->array[i])) luaH_setint(L, t, i + 1, &t->array[i]);
    }
    // The slice was copied, not moved, so putting back the old size and nodes restores the table
    // in case the reallocation fails.
    t->alimit = oldasize;
    exchangehashpart(t, &newt);
  }
  newarray = luaM_reallocvector(L, t->array, oldasize, newasize, TValue);
  // A null array is a valid result for size 0, so it counts as a failure only when space was asked
  // for.
  if (l_unlikely(newarray == NULL && newasize > 0)) {
    freehash(L, &newt);
    luaM_error(L);
  }
  // Now t owns the new nodes and newt the old ones, which reinsert reads and freehash releases.
  exchangehashpart(t, &newt);
  t->array = newarray;
  t->alimit = newasize;
  for (i = oldasize; i < newasize; i++) setempty(&t->array[i]);
  reinsert(L, &newt, t);
  freehash(L, &newt);
}

void luaH_resizearray(lua_State *L, Table *t, unsigned int nasize) {
  // A dummy hash part counts as 0 here; sizenode would say 1 and cause a real node to be
  // allocated.
  int nsize = allocsizenode(t);
  luaH_resize(L, t, nasize, nsize);
}

static void rehash(lua_State *L, Table *t, const TValue *ek) {
  unsigned int asize;
  unsigned int na;
  unsigned int nums[MAXABITS + 1];
  int i;
  int totaluse;
  for (i = 0; i <= MAXABITS; i++) nums[i] = 0;
  setlimittosize(t);
  na = numusearray(t, nums);
  totaluse = na;
  totaluse += numusehash(t, nums, &na);
  // The key being inserted is not in the table yet, so it is counted separately to make room for
  // it. Adding key 1 to an empty table gives na 1 and totaluse 1, hence an array of 1 and a hash
  // part of 0.
  if (ttisinteger(ek)) na += countint(ivalue(ek), nums);
  totaluse++;
  asize = computesizes(nums, &na);
  luaH_resize(L, t, asize, totaluse - na);
}

Table *luaH_new(lua_State *L) {
  GCObject *o = luaC_newobj(L, LUA_VTABLE, sizeof(Table), CHARGE_TABLE);
  Table *t = gco2t(o);
  t->metatable = NULL;
  t->flags = cast_byte(maskflags);  // table has no metamethod fields
  t->array = NULL;
  t->alimit = 0;
  setnodevector(L, t, 0);
  return t;
}

void luaH_free(lua_State *L, Table *t) {
  freehash(L, t);
  // alimit may be only a hint, and the release needs the allocated size.
  luaM_freearray(L, t->array, luaH_realasize(t));
  luaM_free(L, t);
}

// lastfree only moves down, so nodes it has passed are not offered again until a resize. A node
// whose value was removed but whose key remains is not free either. A null result makes
// luaH_newkey call rehash.
static Node *getfreepos(Table *t) {
  if (!isdummy(t)) {
    while (t->lastfree > t->node) {
      t->lastfree--;
      if (keyisnil(t->lastfree)) return t->lastfree;
    }
  }
  return NULL;
}

// Insert a new key. A colliding node not in its main position moves to a free slot;
// otherwise the new key goes to the free slot.
TValue *luaH_newkey(lua_State *L, Table *t, const TValue *key) {
  Node *mp;
  TValue aux;
  if (l_unlikely(ttisnil(key))) {
    luaG_runerror(L, "table index is nil");
  } else if (ttisfloat(key)) {
    lua_Number f = fltvalue(key);
    lua_Integer k;
    // This makes t[2.0] and t[2] the same entry. NaN is refused because it never equals itself and
    // could not be found again.
    if (luaV_flttointeger(f, &k, F2Ieq)) {  // store integral floats as integers
      setivalue(&aux, k);
      key = &aux;
    } else if (l_unlikely(luai_numisnan(f))) {
      luaG_runerror(L, "table index is NaN");
    }
  }
  mp = mainpositionTV(t, key);
  // A main position with an empty value is reused even if an old key is still there. Its gnext is
  // kept, so a chain running through it stays intact.
  if (!isempty(gval(mp)) || isdummy(t)) {  // main position is taken?
    Node *othern;
    Node *f = getfreepos(t);
    if (f == NULL) {
      rehash(L, t, key);
      // The resize changed the main positions, so the insertion starts over.
      return luaH_set(L, t, key);
    }
    othern = mainposition(t, keytt(mp), &keyval(mp));
    if (othern != mp) {  // colliding node is out of its main position: move it
      while (othern + gnext(othern) != mp) othern += gnext(othern);
      gnext(othern) = cast_int(f - othern);
      *f = *mp;
      if (gnext(mp) != 0) {
        // Offsets are relative to their own node, so the copied one must be rebased. With mp at 2,
        // f at 7 and the next node at 5, offset 3 becomes 3 + (2 - 7) = -2, and 7 - 2 is 5 again.
        gnext(f) += cast_int(mp - f);
        gnext(mp) = 0;
      }
      setempty(gval(mp));
    } else {  // colliding node is in its own main position: new key goes to free slot
      // The new node is linked in second place, right after mp, so the head of the chain stays in
      // its main position.
      if (gnext(mp) != 0) gnext(f) = cast_int((mp + gnext(mp)) - f);
      gnext(mp) = cast_int(f - mp);
      mp = f;
    }
  }
  setnodekey(L, mp, key);
  // Covers the new key, since a table already marked by the collector may now refer to an unmarked
  // object.
  luaC_barrierback(L, obj2gco(t), key);
  return gval(mp);
}

const TValue *luaH_getint(Table *t, lua_Integer key) {
  // Keys up to the hint are answered at once; 0 and negative keys wrap and fail the test. The next
  // branch covers keys between the hint and the real size, and it moves the hint, so even a read
  // can modify the table.
  if (l_castS2U(key) - 1u < t->alimit) {
    return &t->array[key - 1];
  } else if (!limitequalsasize(t) &&
             (l_castS2U(key) == t->alimit + 1 || l_castS2U(key) - 1u < luaH_realasize(t))) {
    t->alimit = cast_uint(key);  // probably '#t' is here now
    return &t->array[key - 1];
  } else {
    Node *n = hashint(t, key);
    for (;;) {
      if (keyisinteger(n) && keyival(n) == key) return gval(n);
      int nx = gnext(n);
      if (nx == 0) break;
      n += nx;
    }
    return &absentkey;
  }
}

const TValue *luaH_getshortstr(Table *t, TString *key) {
  Node *n = hashstr(t, key);
  for (;;) {
    if (keyisshrstr(n) && eqshrstr(keystrval(n), key)) return gval(n);
    int nx = gnext(n);
    if (nx == 0) return &absentkey;
    n += nx;
  }
}

const TValue *luaH_getstr(Table *t, TString *key) {
  if (key->tt == LUA_VSHRSTR) return luaH_getshortstr(t, key);
  TValue ko;
  setsvalue(cast(lua_State *, NULL), &ko, key);
  return getgeneric(t, &ko, 0);
}

const TValue *luaH_get(Table *t, const TValue *key) {
  switch (ttypetag(key)) {
    case LUA_VSHRSTR:
      return luaH_getshortstr(t, tsvalue(key));
    case LUA_VNUMINT:
      return luaH_getint(t, ivalue(key));
    case LUA_VNIL:
      // luaH_set therefore passes a nil key on to luaH_newkey, which raises the error.
      return &absentkey;
    case LUA_VNUMFLT: {
      lua_Integer k;
      if (luaV_flttointeger(fltvalue(key), &k, F2Ieq)) return luaH_getint(t, k);
      return getgeneric(t, key, 0);
    }
    default:
      return getgeneric(t, key, 0);
  }
}

// Slot for 'key', created when absent. The caller stores the value and runs the barrier.
TValue *luaH_set(lua_State *L, Table *t, const TValue *key) {
  const TValue *p = luaH_get(t, key);
  if (!isabstkey(p)) return cast(TValue *, p);
  return luaH_newkey(L, t, key);
}

void luaH_setint(lua_State *L, Table *t, lua_Integer key, TValue *value) {
  const TValue *p = luaH_getint(t, key);
  TValue *cell;
  if (isabstkey(p)) {
    TValue k;
    setivalue(&k, key);
    cell = luaH_newkey(L, t, &k);
  } else {
    cell = cast(TValue *, p);
  }
  setobj2t(L, cell, value);
}

// Border search in the hash part, by doubling and then bisection.
static lua_Unsigned hash_search(Table *t, lua_Unsigned j) {
  lua_Unsigned i;
  // Zero would never grow by doubling. Starting at 1 is right because luaH_getn has already found
  // key limit + 1 present.
  if (j == 0) j++;
  do {
    i = j;
    // Guards the doubling against passing the largest integer key.
    if (j <= l_castS2U(LUA_MAXINTEGER) / 2) {
      j *= 2;
    } else {
      j = LUA_MAXINTEGER;
      if (isempty(luaH_getint(t, j))) break;
      return j;
    }
  } while (!isempty(luaH_getint(t, j)));
  // Here i is present and j absent, and halving keeps it so. If 5..10 are in the hash part and the
  // array ends at 4, the probes 8 and 16 bracket the border, and 12, 10 and 11 narrow it to 10.
  while (j - i > 1u) {
    lua_Unsigned m = (i + j) / 2;
    if (isempty(luaH_getint(t, m)))
      j = m;
    else
      i = m;
  }
  return i;
}

// Needs i to be 0 or present and j absent, both counted from 1, hence the m - 1 in the access.
static unsigned int binsearch(const TValue *array, unsigned int i, unsigned int j) {
  while (j - i > 1u) {
    unsigned int m = (i + j) / 2;
    if (isempty(&array[m - 1]))
      j = m;
    else
      i = m;
  }
  return i;
}

// A border: an index n with t[n] present and t[n+1] absent (0 when t[1] is absent).
lua_Unsigned luaH_getn(Table *t) {
  unsigned int limit = t->alimit;
  if (limit > 0 && isempty(&t->array[limit - 1])) {  // border before 'limit'
    if (limit >= 2 && !isempty(&t->array[limit - 2])) {
      // With a real size of 8, a hint of 4 would be read back as a real size of 4, so a power of 2
      // is not stored.
      if (ispow2realasize(t) && !ispow2(limit - 1)) {
        t->alimit = limit - 1;
        setnorealasize(t);
      }
      return limit - 1;
    } else {
      unsigned int border = binsearch(t->array, 0, limit);
      // A border at or below half the size would make luaH_realasize compute too small a size.
      if (ispow2realasize(t) && border > luaH_realasize(t) / 2) {
        t->alimit = border;
        setnorealasize(t);
      }
      return border;
    }
  }
  // 'limit' is zero or present in table
  if (!limitequalsasize(t)) {
    if (isempty(&t->array[limit])) return limit;  // 'limit + 1' is empty
    limit = luaH_realasize(t);
    if (isempty(&t->array[limit - 1])) {
      // The search starts at the old hint, which is present, so the new hint also stays above half
      // the size.
      unsigned int border = binsearch(t->array, t->alimit, limit);
      t->alimit = border;
      return border;
    }
    t->alimit = limit;  // array is full
    setrealasize(t);
  }
  if (isdummy(t) || isempty(luaH_getint(t, cast(lua_Integer, limit + 1)))) return limit;
  return hash_search(t, limit);
}

}  // namespace tvlua
