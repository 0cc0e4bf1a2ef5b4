// States and threads: creation, reset and closing.
#include "workstation/lua/lstate.h"

#include <cstddef>
#include <cstring>
#include <ctime>

#include "workstation/lua/lapi.h"
#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lfunc.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/llex.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltable.h"
#include "workstation/lua/ltm.h"

namespace tvlua {

// thread state + extra space
struct LX {
  lu_byte extra_[LUA_EXTRASPACE];
  lua_State l;
};

// main thread combines a thread state and the global state
struct LG {
  LX l;
  global_State g;
};

#define fromstate(L) (cast(LX *, cast(lu_byte *, (L)) - offsetof(LX, l)))

// The seed mixes the address of the new state, of a local variable and of lua_newstate
// with the time, so it differs between states and between runs.
#define addbuff(b, p, e)          \
  {                               \
    size_t t = cast_sizet(e);     \
    memcpy(b + p, &t, sizeof(t)); \
    p += sizeof(t);               \
  }

static unsigned int luai_makeseed(lua_State *L) {
  char buff[3 * sizeof(size_t)];
  unsigned int h = cast_uint(time(NULL));
  int p = 0;
  addbuff(buff, p, L);
  addbuff(buff, p, &h);
  addbuff(buff, p, &lua_newstate);
  return luaS_hash(buff, p, h);
}

void luaE_setdebt(global_State *g, l_mem debt) {
  l_mem tb = gettotalbytes(g);
  if (debt < tb - MAX_LMEM) debt = tb - MAX_LMEM;  // will make 'totalbytes == MAX_LMEM'
  g->totalbytes = tb - debt;
  g->GCdebt = debt;
}

int lua_setcstacklimit(lua_State *L, unsigned int limit) {
  UNUSED(L);
  UNUSED(limit);
  return LUAI_MAXCCALLS;  // the limit is fixed
}

CallInfo *luaE_extendCI(lua_State *L) {
  CallInfo *ci = cast(CallInfo *, luaM_malloc_(L, sizeof(CallInfo), 0, CHARGE_CALLINFO));
  L->ci->next = ci;
  ci->previous = L->ci;
  ci->next = NULL;
  ci->u.l.trap = 0;
  L->nci++;
  return ci;
}

// free all CallInfo structures not in use by a thread
void luaE_freeCI(lua_State *L) {
  CallInfo *ci = L->ci;
  CallInfo *next = ci->next;
  ci->next = NULL;
  while ((ci = next) != NULL) {
    next = ci->next;
    luaM_free(L, ci);
    L->nci--;
  }
}

// free half of the CallInfo structures not in use by a thread, keeping the first one
void luaE_shrinkCI(lua_State *L) {
  CallInfo *ci = L->ci->next;
  CallInfo *next;
  if (ci == NULL) return;
  while ((next = ci->next) != NULL) {
    CallInfo *next2 = next->next;
    ci->next = next2;
    L->nci--;
    luaM_free(L, next);
    if (next2 == NULL) break;
    next2->previous = ci;
    ci = next2;
  }
}

// 200 nested C calls raise "C stack overflow"; 220 (while handling it) an error in error
// handling.
void luaE_checkcstack(lua_State *L) {
  if (getCcalls(L) == LUAI_MAXCCALLS)
    luaG_runerror(L, "C stack overflow");
  else if (getCcalls(L) >= (LUAI_MAXCCALLS / 10 * 11))
    luaD_throw(L, LUA_ERRERR);
}

void luaE_incCstack(lua_State *L) {
  L->nCcalls++;
  if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS)) luaE_checkcstack(L);
}

static void stack_init(lua_State *L1, lua_State *L) {
  int i;
  CallInfo *ci;
  L1->stack = luaM_newvector(L, BASIC_STACK_SIZE + EXTRA_STACK, StackValue);
  for (i = 0; i < BASIC_STACK_SIZE + EXTRA_STACK; i++) setnilvalue(s2v(L1->stack + i));
  L1->top = L1->stack;
  L1->stack_last = L1->stack + BASIC_STACK_SIZE;
  ci = &L1->base_ci;
  ci->next = ci->previous = NULL;
  ci->callstatus = CIST_C;
  ci->func = L1->top;
  ci->u.c.k = NULL;
  ci->nresults = 0;
  setnilvalue(s2v(L1->top));  // 'function' entry for this 'ci'
  L1->top++;
  ci->top = L1->top + LUA_MINSTACK;
  L1->ci = ci;
}

static void freestack(lua_State *L) {
  if (L->stack == NULL) return;  // stack not completely built yet
  L->ci = &L->base_ci;
  luaE_freeCI(L);
  luaM_freearray(L, L->stack, stacksize(L) + EXTRA_STACK);
}

// registry: [1] the main thread, [2] the globals table
static void init_registry(lua_State *L, global_State *g) {
  TValue temp;
  Table *registry = luaH_new(L);
  sethvalue(L, &g->l_registry, registry);
  luaH_resize(L, registry, LUA_RIDX_LAST, 0);
  setthvalue(L, &temp, L);
  luaH_setint(L, registry, LUA_RIDX_MAINTHREAD, &temp);
  sethvalue(L, &temp, luaH_new(L));
  luaH_setint(L, registry, LUA_RIDX_GLOBALS, &temp);
}

// the parts of a new state that may fail; run protected
static void f_luaopen(lua_State *L, void *ud) {
  global_State *g = G(L);
  UNUSED(ud);
  stack_init(L, L);
  init_registry(L, g);
  luaS_init(L);
  luaT_init(L);
  luaX_init(L);
  g->gcrunning = 1;           // allow gc
  setnilvalue(&g->nilvalue);  // the state is complete now
  luai_userstateopen(L);
}

static void preinit_thread(lua_State *L, global_State *g) {
  G(L) = g;
  L->stack = NULL;
  L->ci = NULL;
  L->nci = 0;
  L->twups = L;  // thread has no upvalues
  L->errorJmp = NULL;
  L->hook = NULL;
  L->hookmask = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  resethookcount(L);
  L->openupval = NULL;
  L->status = LUA_OK;
  L->errfunc = 0;
  L->oldpc = 0;
  L->nCcalls = 0;
  L->nCcallsresume = 0;
  L->yielded_to_escape_slice = 0;
}

static void close_state(lua_State *L) {
  global_State *g = G(L);
  luaF_close(L, L->stack, CLOSEPROTECT);  // close all upvalues
  luaC_freeallobjects(L);
  if (completestate(g)) luai_userstateclose(L);
  luaM_freearray(L, G(L)->strt.hash, G(L)->strt.size);
  freestack(L);
  (*g->frealloc)(g->ud, fromstate(L), sizeof(LG), 0, 0, 0);  // free main block
}

lua_State *lua_newthread(lua_State *L) {
  global_State *g = G(L);
  lua_State *L1;
  lua_lock(L);
  luaC_checkGC(L);
  L1 = &cast(LX *, luaM_newobject(L, LUA_TTHREAD, sizeof(LX), CHARGE_STATE))->l;
  L1->marked = luaC_white(g);
  L1->tt = LUA_VTHREAD;
  L1->next = g->allgc;
  g->allgc = obj2gco(L1);
  setthvalue2s(L, L->top, L1);  // anchor it on L stack
  api_incr_top(L);
  preinit_thread(L1, g);
  L1->hookmask = L->hookmask;
  L1->basehookcount = L->basehookcount;
  L1->hook = L->hook;
  resethookcount(L1);
  memcpy(lua_getextraspace(L1), lua_getextraspace(g->mainthread), LUA_EXTRASPACE);
  luai_userstatethread(L, L1);
  stack_init(L1, L);
  lua_unlock(L);
  return L1;
}

void luaE_freethread(lua_State *L, lua_State *L1) {
  LX *l = fromstate(L1);
  luaF_close(L1, L1->stack, NOCLOSINGMETH);  // close all upvalues
  luai_userstatefree(L, L1);
  freestack(L1);
  luaM_free(L, l);
}

// Unwind all frames and close pending to-be-closed variables; keeps yielded_to_escape_slice.
int lua_resetthread(lua_State *L) {
  CallInfo *ci;
  int status;
  lua_lock(L);
  L->ci = ci = &L->base_ci;
  setnilvalue(s2v(L->stack));
  ci->func = L->stack;
  ci->callstatus = CIST_C;
  status = luaF_close(L, L->stack, CLOSEPROTECT);
  if (status != CLOSEPROTECT) {  // real errors?
    luaD_seterrorobj(L, status, L->stack + 1);
  } else {
    status = LUA_OK;
    L->top = L->stack + 1;
  }
  ci->top = L->top + LUA_MINSTACK;
  L->status = cast_byte(status);
  lua_unlock(L);
  return status;
}

lua_State *lua_newstate(lua_Alloc f, void *ud) {
  int i;
  lua_State *L;
  global_State *g;
  LG *l = cast(LG *, (*f)(ud, NULL, LUA_TTHREAD, sizeof(LG), 0, CHARGE_STATE));
  if (l == NULL) return NULL;
  L = &l->l.l;
  g = &l->g;
  L->tt = LUA_VTHREAD;
  g->currentwhite = bitmask(WHITE0BIT);
  L->marked = luaC_white(g);
  preinit_thread(L, g);
  g->allgc = obj2gco(L);  // by now, only object is the main thread
  L->next = NULL;
  incnny(L);  // main thread is always non yieldable
  g->frealloc = f;
  g->ud = ud;
  g->warnf = NULL;
  g->ud_warn = NULL;
  g->mainthread = L;
  g->seed = luai_makeseed(L);
  g->gcrunning = 0;  // no GC while building state
  g->strt.size = g->strt.nuse = 0;
  g->strt.hash = NULL;
  setnilvalue(&g->l_registry);
  g->panic = NULL;
  g->gcstate = GCSpause;
  g->gckind = KGC_INC;
  g->gcemergency = 0;
  g->finobj = g->tobefnz = g->fixedgc = NULL;
  g->firstold1 = g->survival = g->old1 = g->reallyold = NULL;
  g->finobjsur = g->finobjold1 = g->finobjrold = NULL;
  g->sweepgc = NULL;
  g->gray = g->grayagain = NULL;
  g->weak = g->ephemeron = g->allweak = NULL;
  g->twups = NULL;
  g->totalbytes = sizeof(LG);
  g->GCdebt = 0;
  g->GCestimate = 0;
  g->lastatomic = 0;
  setivalue(&g->nilvalue, 0);  // signal that state is not yet built
  setgcparam(g->gcpause, LUAI_GCPAUSE);
  setgcparam(g->gcstepmul, LUAI_GCMUL);
  g->gcstepsize = LUAI_GCSTEPSIZE;
  setgcparam(g->genmajormul, LUAI_GENMAJORMUL);
  g->genminormul = LUAI_GENMINORMUL;
  for (i = 0; i < LUA_NUMTAGS; i++) g->mt[i] = NULL;
  for (i = 0; i < TM_N; i++) g->tmname[i] = NULL;
  g->memerrmsg = NULL;
  for (i = 0; i < STRCACHE_N; i++)
    for (int j = 0; j < STRCACHE_M; j++) g->strcache[i][j] = NULL;
  if (luaD_rawrunprotected(L, f_luaopen, NULL) != LUA_OK) {
    close_state(L);  // memory error: free everything made so far
    L = NULL;
  }
  return L;
}

void lua_close(lua_State *L) {
  lua_lock(L);
  L = G(L)->mainthread;  // only the main thread can be closed
  close_state(L);
}

// No warning function is ever installed: warnings are discarded.
void luaE_warning(lua_State *L, const char *msg, int tocont) {
  lua_WarnFunction wf = G(L)->warnf;
  if (wf != NULL) wf(G(L)->ud_warn, msg, tocont);
}

void luaE_warnerror(lua_State *L, const char *where) {
  TValue *errobj = s2v(L->top - 1);
  const char *msg = (ttisstring(errobj)) ? svalue(errobj) : "error object is not a string";
  luaE_warning(L, "error in ", 1);
  luaE_warning(L, where, 1);
  luaE_warning(L, " (", 1);
  luaE_warning(L, msg, 1);
  luaE_warning(L, ")", 0);
}

}  // namespace tvlua
