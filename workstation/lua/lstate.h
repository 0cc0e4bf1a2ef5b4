// Per-thread and per-state records.
#ifndef TVLUA_LSTATE_H
#define TVLUA_LSTATE_H

#include <csetjmp>
#include "workstation/lua/lua.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/ltm.h"
#include "workstation/lua/lzio.h"

namespace tvlua {

// nCcalls: low 16 bits count nested C calls (and parser levels), high 16 bits count
// non-yieldable calls.
#define yieldable(L) (((L)->nCcalls & 0xffff0000) == 0)
#define getCcalls(L) ((L)->nCcalls & 0xffff)
#define incnny(L) ((L)->nCcalls += 0x10000)
#define decnny(L) ((L)->nCcalls -= 0x10000)
#define nyci (0x10000 | 1)

struct lua_longjmp;

#define l_signalT int

#define EXTRA_STACK 5
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)
#define stacksize(th) cast_int((th)->stack_last - (th)->stack)

// kinds of garbage collection
#define KGC_INC 0
#define KGC_GEN 1

struct stringtable {
  TString **hash;
  int nuse;  // number of elements
  int size;
};

struct CallInfo {
  StkId func;  // function index in the stack
  StkId top;   // top for this function
  struct CallInfo *previous, *next;
  union {
    struct {  // only for Lua functions
      const Instruction *savedpc;
      volatile l_signalT trap;
      int nextraargs;  // # of extra arguments in vararg functions
    } l;
    struct {  // only for C functions
      lua_KFunction k;
      ptrdiff_t old_errfunc;
      lua_KContext ctx;
    } c;
  } u;
  union {
    int funcidx;  // called-function index (protected calls)
    int nyield;   // number of values yielded
    struct {
      unsigned short ftransfer;
      unsigned short ntransfer;
    } transferinfo;
  } u2;
  short nresults;
  unsigned short callstatus;
};

#define CIST_OAH (1 << 0)        // original value of 'allowhook'
#define CIST_C (1 << 1)          // call is running a C function
#define CIST_FRESH (1 << 2)      // call is on a fresh "luaV_execute" frame
#define CIST_HOOKED (1 << 3)     // call is running a debug hook
#define CIST_YPCALL (1 << 4)     // call is a yieldable protected call
#define CIST_TAIL (1 << 5)       // call was tail called
#define CIST_HOOKYIELD (1 << 6)  // last hook called yielded (also: budget yield)
#define CIST_FIN (1 << 7)        // call is running a finalizer
#define CIST_TRAN (1 << 8)       // 'ci' has transfer information
#define CIST_LEQ (1 << 9)        // using __lt for __le
#define CIST_VMCALL (1 << 10)    // C function called by the interpreter's call instruction
#define CIST_YRETURN (1 << 11)   // its C function yielded by returning (see 'lua_yieldk')

#define isLua(ci) (!((ci)->callstatus & CIST_C))
#define isLuacode(ci) (!((ci)->callstatus & (CIST_C | CIST_HOOKED)))
#define setoah(st, v) ((st) = ((st) & ~CIST_OAH) | (v))
#define getoah(st) ((st)&CIST_OAH)

struct global_State {
  lua_Alloc frealloc;
  void *ud;
  l_mem totalbytes;   // bytes allocated - GCdebt
  l_mem GCdebt;       // bytes allocated not yet compensated by the collector
  lu_mem GCestimate;  // an estimate of the non-garbage memory in use
  lu_mem lastatomic;
  stringtable strt;
  TValue l_registry;
  TValue nilvalue;  // a nil value; also a flag: nil when the state is complete
  unsigned int seed;
  lu_byte currentwhite;
  lu_byte gcstate;
  lu_byte gckind;
  lu_byte genminormul;
  lu_byte genmajormul;
  lu_byte gcrunning;
  lu_byte gcemergency;
  lu_byte gcpause;
  lu_byte gcstepmul;
  lu_byte gcstepsize;
  GCObject *allgc;
  GCObject **sweepgc;
  GCObject *finobj;
  GCObject *gray;
  GCObject *grayagain;
  GCObject *weak;
  GCObject *ephemeron;
  GCObject *allweak;
  GCObject *tobefnz;
  GCObject *fixedgc;
  GCObject *survival;
  GCObject *old1;
  GCObject *reallyold;
  GCObject *firstold1;
  GCObject *finobjsur;
  GCObject *finobjold1;
  GCObject *finobjrold;
  struct lua_State *twups;  // threads with open upvalues
  lua_CFunction panic;
  struct lua_State *mainthread;
  TString *memerrmsg;
  TString *tmname[TM_N];
  struct Table *mt[LUA_NUMTAGS];
  TString *strcache[STRCACHE_N][STRCACHE_M];
  lua_WarnFunction warnf;
  void *ud_warn;
};

struct lua_State {
  CommonHeader;
  lu_byte status;
  lu_byte allowhook;
  unsigned short nci;
  unsigned short nCcallsresume;  // 'nCcalls' of the frames its running resume started
  StkId top;
  global_State *l_G;
  CallInfo *ci;
  StkId stack_last;  // end of stack (last element + 1)
  StkId stack;
  UpVal *openupval;
  GCObject *gclist;
  struct lua_State *twups;
  struct lua_longjmp *errorJmp;
  CallInfo base_ci;
  volatile lua_Hook hook;
  ptrdiff_t errfunc;
  l_uint32 nCcalls;
  int oldpc;
  int basehookcount;
  int hookcount;
  volatile l_signalT hookmask;
  int32_t yielded_to_escape_slice;  // 1 after each budget suspension; cleared only by Lua code
};

#define G(L) (L->l_G)
#define completestate(g) ttisnil(&g->nilvalue)

union GCUnion {
  GCObject gc;
  struct TString ts;
  struct Udata u;
  union Closure cl;
  struct Table h;
  struct Proto p;
  struct lua_State th;
  struct UpVal upv;
};

#define cast_u(o) cast(union GCUnion *, (o))
#define gco2ts(o) check_exp(novariant((o)->tt) == LUA_TSTRING, &((cast_u(o))->ts))
#define gco2u(o) check_exp((o)->tt == LUA_VUSERDATA, &((cast_u(o))->u))
#define gco2lcl(o) check_exp((o)->tt == LUA_VLCL, &((cast_u(o))->cl.l))
#define gco2ccl(o) check_exp((o)->tt == LUA_VCCL, &((cast_u(o))->cl.c))
#define gco2cl(o) check_exp(novariant((o)->tt) == LUA_TFUNCTION, &((cast_u(o))->cl))
#define gco2t(o) check_exp((o)->tt == LUA_VTABLE, &((cast_u(o))->h))
#define gco2p(o) check_exp((o)->tt == LUA_VPROTO, &((cast_u(o))->p))
#define gco2th(o) check_exp((o)->tt == LUA_VTHREAD, &((cast_u(o))->th))
#define gco2upv(o) check_exp((o)->tt == LUA_VUPVAL, &((cast_u(o))->upv))
#define obj2gco(v) check_exp((v)->tt >= LUA_TSTRING, &(cast_u(v)->gc))

#define gettotalbytes(g) cast(lu_mem, (g)->totalbytes + (g)->GCdebt)

// charges of the records made here
#define CHARGE_STATE 1616
#define CHARGE_CALLINFO 64

void luaE_setdebt(global_State *g, l_mem debt);
void luaE_freethread(lua_State *L, lua_State *L1);
CallInfo *luaE_extendCI(lua_State *L);
void luaE_freeCI(lua_State *L);
void luaE_shrinkCI(lua_State *L);
void luaE_checkcstack(lua_State *L);
void luaE_incCstack(lua_State *L);
void luaE_warning(lua_State *L, const char *msg, int tocont);
void luaE_warnerror(lua_State *L, const char *where);

}  // namespace tvlua

#endif
