// Garbage collector of the console script language.
#pragma once

#include "console/lua/lobject.h"
#include "console/lua/lstate.h"

namespace kqlua {

// Collectable objects may have one of three colors: white, gray and black.
#define GCSTEPSIZE 2400
#define GCSWEEPMAX 85
#define GCSWEEPCOST 7
#define GCFINALIZENUM 4
#define STEPMULADJ 200
#define PAUSEADJ 100

// Possible states of the collector
#define GCSpropagate 0
#define GCSatomic 1
#define GCSsweepstring 2
#define GCSsweepudata 3
#define GCSsweep 4
#define GCSpause 5

// Relies on the numeric order of the states: 2, 3 and 4 count as sweeping, while GCSpause, at 5,
// falls outside. Renumbering the states would break this test and keepinvariant.
#define issweepphase(g) (GCSsweepstring <= (g)->gcstate && (g)->gcstate <= GCSsweep)
#define isgenerational(g) ((g)->gckind == KGC_GEN)
// True in generational mode whatever the state; otherwise only during GCSpropagate and GCSatomic,
// the two lowest values.
#define keepinvariant(g) (isgenerational(g) || g->gcstate <= GCSatomic)

// The cast trims the complement to one byte, so clearing mask 4 ands x with 251.
#define resetbits(x, m) ((x) &= cast(lu_byte, ~(m)))
#define setbits(x, m) ((x) |= (m))
#define testbits(x, m) ((x) & (m))
#define bitmask(b) (1 << (b))
#define bit2mask(b1, b2) (bitmask(b1) | bitmask(b2))
#define l_setbit(x, b) setbits(x, bitmask(b))
#define resetbit(x, b) resetbits(x, bitmask(b))
#define testbit(x, b) testbits(x, bitmask(b))

#define WHITE0BIT 0
#define WHITE1BIT 1
#define BLACKBIT 2
#define FINALIZEDBIT 3
#define SEPARATED 4
#define FIXEDBIT 5
#define OLDBIT 6

#define WHITEBITS bit2mask(WHITE0BIT, WHITE1BIT)

#define iswhite(x) testbits((x)->gch.marked, WHITEBITS)
#define isblack(x) testbit((x)->gch.marked, BLACKBIT)
// Gray has no bit of its own: it is the absence of both whites and black, whatever the other mark
// bits hold.
#define isgray(x) (!testbits((x)->gch.marked, WHITEBITS | bitmask(BLACKBIT)))

#define isold(x) testbit((x)->gch.marked, OLDBIT)

#define resetoldbit(o) resetbit((o)->gch.marked, OLDBIT)

#define otherwhite(g) (g->currentwhite ^ WHITEBITS)
// Zero only when m carries the white in ow. With currentwhite 1, ow is 2: a mark of 2 gives (2 ^
// 3) & 2 = 0, so dead; a mark of 1 gives 2, and black (4) gives 7 & 2 = 2, so both are alive.
#define isdeadm(ow, m) (!(((m) ^ WHITEBITS) & (ow)))
#define isdead(g, v) isdeadm(otherwhite(g), (v)->gch.marked)

// Swaps the whites only if exactly one is set; on a gray or black object it would set both.
#define changewhite(x) ((x)->gch.marked ^= WHITEBITS)
// Leaves the white bits alone, so the object must already be gray.
#define gray2black(x) l_setbit((x)->gch.marked, BLACKBIT)

#define valiswhite(x) (iscollectable(x) && iswhite(gcvalue(x)))

#define luaC_white(g) cast(lu_byte, (g)->currentwhite& WHITEBITS)

#define luaC_condGC(L, c)   \
  {                         \
    if (G(L)->GCdebt > 0) { \
      c;                    \
    };                      \
    condchangemem(L);       \
  }
#define luaC_checkGC(L) luaC_condGC(L, luaC_step(L);)

// The collectable test inside valiswhite comes first, so gcvalue is never applied to a plain
// number or boolean. Both p and v can be evaluated more than once, so pass expressions without
// side effects.
#define luaC_barrier(L, p, v)                                                           \
  {                                                                                     \
    if (valiswhite(v) && isblack(obj2gco(p))) luaC_barrier_(L, obj2gco(p), gcvalue(v)); \
  }

#define luaC_barrierback(L, p, v)                                               \
  {                                                                             \
    if (valiswhite(v) && isblack(obj2gco(p))) luaC_barrierback_(L, obj2gco(p)); \
  }

#define luaC_objbarrier(L, p, o)                                                              \
  {                                                                                           \
    if (iswhite(obj2gco(o)) && isblack(obj2gco(p))) luaC_barrier_(L, obj2gco(p), obj2gco(o)); \
  }

// Hands over only the container p, not the stored object o, unlike luaC_objbarrier.
#define luaC_objbarrierback(L, p, o)                                                  \
  {                                                                                   \
    if (iswhite(obj2gco(o)) && isblack(obj2gco(p))) luaC_barrierback_(L, obj2gco(p)); \
  }

#define luaC_barrierproto(L, p, c)                        \
  {                                                       \
    if (isblack(obj2gco(p))) luaC_barrierproto_(L, p, c); \
  }

void luaC_freeallobjects(lua_State* L);
void luaC_step(lua_State* L);
void luaC_forcestep(lua_State* L);
void luaC_runtilstate(lua_State* L, int statesmask);
void luaC_fullgc(lua_State* L, int isemergency);
GCObject* luaC_newobj(lua_State* L, int tt, size_t sz, GCObject** list, int offset);

// Sets every field of a new object to null or zero, keeping the collector's header that
// luaC_newobj wrote.
template <class T>
void luaC_clearbody(T* o) {
  // Value-initialised, so fields not copied below end up null or zero. The header must be saved
  // here before the whole-object assignment, which would otherwise wipe the list link, type tag
  // and colour.
  T fresh{};
  fresh.next = o->next;
  fresh.tt = o->tt;
  fresh.marked = o->marked;
  *o = fresh;
}

void luaC_barrier_(lua_State* L, GCObject* o, GCObject* v);
void luaC_barrierback_(lua_State* L, GCObject* o);
void luaC_barrierproto_(lua_State* L, Proto* p, Closure* c);
void luaC_checkfinalizer(lua_State* L, GCObject* o, Table* mt);
void luaC_checkupvalcolor(global_State* g, UpVal* uv);
void luaC_changemode(lua_State* L, int mode);

}  // namespace kqlua
