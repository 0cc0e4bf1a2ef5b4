// Incremental garbage collector.
#ifndef TVLUA_LGC_H
#define TVLUA_LGC_H

#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

// collector states
#define GCSpropagate 0
#define GCSenteratomic 1
#define GCSatomic 2
#define GCSswpallgc 3
#define GCSswpfinobj 4
#define GCSswptobefnz 5
#define GCSswpend 6
#define GCScallfin 7
#define GCSpause 8

// Relies on the numeric order of the states: the sweep states run from 3 to 6 without a gap, so a
// new state must not be placed among them unless it also sweeps.
#define issweepphase(g) (GCSswpallgc <= (g)->gcstate && (g)->gcstate <= GCSswpend)
#define keepinvariant(g) ((g)->gcstate <= GCSatomic)

#define resetbits(x, m) ((x) &= cast_byte(~(m)))
#define setbits(x, m) ((x) |= (m))
#define testbits(x, m) ((x) & (m))
#define bitmask(b) (1 << (b))
#define bit2mask(b1, b2) (bitmask(b1) | bitmask(b2))
#define l_setbit(x, b) setbits(x, bitmask(b))
#define resetbit(x, b) resetbits(x, bitmask(b))
#define testbit(x, b) testbits(x, bitmask(b))

// Bits 0 to 2 of the mark byte hold the object's age, so the colour bits start at 3.
#define WHITE0BIT 3
#define WHITE1BIT 4
#define BLACKBIT 5
#define FINALIZEDBIT 6
#define TESTBIT 7

#define WHITEBITS bit2mask(WHITE0BIT, WHITE1BIT)

#define iswhite(x) testbits((x)->marked, WHITEBITS)
#define isblack(x) testbit((x)->marked, BLACKBIT)
// Gray has no bit of its own; it is the absence of both whites and black.
#define isgray(x) (!testbits((x)->marked, WHITEBITS | bitmask(BLACKBIT)))
#define tofinalize(x) testbit((x)->marked, FINALIZEDBIT)
// Swaps the two white bits: with a current white of 8, the XOR with 24 gives 16. An object still
// carrying that other white counts as dead.
#define otherwhite(g) ((g)->currentwhite ^ WHITEBITS)
#define isdeadm(ow, m) ((m) & (ow))
#define isdead(g, v) isdeadm(otherwhite(g), (v)->marked)
#define changewhite(x) ((x)->marked ^= WHITEBITS)
// Sets black without clearing white, so the object must already have lost its white bits.
#define nw2black(x) check_exp(!iswhite(x), l_setbit((x)->marked, BLACKBIT))
#define luaC_white(g) cast_byte((g)->currentwhite &WHITEBITS)

// object ages (generational mode)
#define G_NEW 0
#define G_SURVIVAL 1
#define G_OLD0 2
#define G_OLD1 3
#define G_OLD 4
#define G_TOUCHED1 5
#define G_TOUCHED2 6
#define AGEBITS 7
#define getage(o) ((o)->marked & AGEBITS)
#define setage(o, a) ((o)->marked = cast_byte(((o)->marked & (~AGEBITS)) | a))
// Covers ages 2 to 6, so touched objects count as old too.
#define isold(o) (getage(o) > G_SURVIVAL)

#define LUAI_GCPAUSE 200
#define LUAI_GCMUL 100
#define LUAI_GCSTEPSIZE 13
#define LUAI_GENMAJORMUL 100
#define LUAI_GENMINORMUL 20

#define getgcparam(p) ((p)*4)
// Stored in units of four, rounding down: 200 is kept as 50 and reads back as 200, but 13 is kept
// as 3 and reads back as 12.
#define setgcparam(p, v) ((p) = (v) / 4)

// Both pre and pos run only when the debt is positive and a step is really taken.
#define luaC_condGC(L, pre, pos) \
  {                              \
    if (G(L)->GCdebt > 0) {      \
      pre;                       \
      luaC_step(L);              \
      pos;                       \
    };                           \
  }
#define luaC_checkGC(L) luaC_condGC(L, (void)0, (void)0)

// Guards against a black object pointing to a white one, which the collector could otherwise free
// while still referenced. The cheap colour tests come first, so the call is made only when needed.
#define luaC_barrier(L, p, v)                                                                         \
  ((iscollectable(v) && isblack(p) && iswhite(gcvalue(v))) ? luaC_barrier_(L, obj2gco(p), gcvalue(v)) \
                                                           : cast_void(0))
#define luaC_barrierback(L, p, v) \
  ((iscollectable(v) && isblack(p) && iswhite(gcvalue(v))) ? luaC_barrierback_(L, p) : cast_void(0))
// Takes an object rather than a tagged value, so no collectable test is needed.
#define luaC_objbarrier(L, p, o) \
  ((isblack(p) && iswhite(o)) ? luaC_barrier_(L, obj2gco(p), obj2gco(o)) : cast_void(0))

void luaC_fix(lua_State *L, GCObject *o);
void luaC_freeallobjects(lua_State *L);
void luaC_step(lua_State *L);
// The mask has one bit per state, as built by bitmask: GCSpause gives 256.
void luaC_runtilstate(lua_State *L, int statesmask);
void luaC_fullgc(lua_State *L, int isemergency);
GCObject *luaC_newobj(lua_State *L, int tt, size_t sz, size_t charge);

// Sets every field of a new object to null or zero, keeping the collector's header that
// luaC_newobj wrote.
template <class T>
void luaC_clearbody(T *o) {
  T fresh{};
  // The link must survive the overwrite below, or the objects after this one would drop off its
  // list.
  fresh.next = o->next;
  fresh.tt = o->tt;
  fresh.marked = o->marked;
  *o = fresh;
}

void luaC_barrier_(lua_State *L, GCObject *o, GCObject *v);
void luaC_barrierback_(lua_State *L, GCObject *o);
void luaC_checkfinalizer(lua_State *L, GCObject *o, Table *mt);
void luaC_changemode(lua_State *L, int newmode);

}  // namespace tvlua

#endif
