// Stack and call machinery, errors, protected runs, coroutines and the loader entry.
#include "workstation/lua/ldo.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "workstation/lua/lapi.h"
#include "workstation/lua/ldebug.h"
#include "workstation/lua/lfunc.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lopcodes.h"
#include "workstation/lua/lparser.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltable.h"
#include "workstation/lua/ltm.h"
#if __has_include("workstation/lua/lundump.h")
#include "workstation/lua/lundump.h"
#endif
#include "workstation/lua/lvm.h"
#include "workstation/lua/lzio.h"

namespace tvlua {

LClosure *luaU_undump(lua_State *L, ZIO *Z, const char *name);

#define errorstatus(s) ((s) > LUA_YIELD)

// Errors and yields unwind with a non-local jump (no signal mask is saved). No frame that
// a jump crosses may hold an object with a non-trivial destructor.
struct lua_longjmp {
  struct lua_longjmp *previous;
  jmp_buf b;
  volatile int status;
};

#define LUAI_THROW(L, c) _longjmp((c)->b, 1)
#define LUAI_TRY(L, c, a)     \
  if (_setjmp((c)->b) == 0) { \
    a                         \
  }

void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop) {
  switch (errcode) {
    case LUA_ERRMEM:
      setsvalue2s(L, oldtop, G(L)->memerrmsg);
      break;
    case LUA_ERRERR:
      setsvalue2s(L, oldtop, luaS_newliteral(L, "error in error handling"));
      break;
    case CLOSEPROTECT:
      setnilvalue(s2v(oldtop));
      break;  // no error message
    default:
      setobjs2s(L, oldtop, L->top - 1);
      break;  // error message on current top
  }
  L->top = oldtop + 1;
}

l_noret luaD_throw(lua_State *L, int errcode) {
  if (L->errorJmp) {  // thread has an error handler?
    L->errorJmp->status = errcode;
    LUAI_THROW(L, L->errorJmp);
  } else {  // thread has no error handler
    global_State *g = G(L);
    errcode = luaF_close(L, L->stack, errcode);  // close all upvalues
    L->status = cast_byte(errcode);              // mark it as dead
    if (g->mainthread->errorJmp != NULL) {       // main thread has a handler?
      setobjs2s(L, g->mainthread->top++, L->top - 1);
      luaD_throw(g->mainthread, errcode);
    } else {  // no handler at all
      if (g->panic) {
        lua_unlock(L);
        g->panic(L);
      }
      abort();
    }
  }
}

int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud) {
  l_uint32 oldnCcalls = L->nCcalls;
  struct lua_longjmp lj;
  lj.status = LUA_OK;
  lj.previous = L->errorJmp;
  L->errorJmp = &lj;
  LUAI_TRY(L, &lj, (*f)(L, ud););
  L->errorJmp = lj.previous;
  L->nCcalls = oldnCcalls;
  return lj.status;
}

// ---- stack ----

#define ERRORSTACKSIZE (LUAI_MAXSTACK + 200)

static void correctstack(lua_State *L, StkId oldstack, StkId newstack) {
  CallInfo *ci;
  UpVal *up;
  L->top = (L->top - oldstack) + newstack;
  for (up = L->openupval; up != NULL; up = up->u.open.next) up->v = s2v((uplevel(up) - oldstack) + newstack);
  for (ci = L->ci; ci != NULL; ci = ci->previous) {
    ci->top = (ci->top - oldstack) + newstack;
    ci->func = (ci->func - oldstack) + newstack;
    if (isLua(ci)) ci->u.l.trap = 1;  // signal to update 'trap' in 'luaV_execute'
  }
}

int luaD_reallocstack(lua_State *L, int newsize, int raiseerror) {
  int lim = stacksize(L);
  StkId newstack = luaM_reallocvector(L, L->stack, lim + EXTRA_STACK, newsize + EXTRA_STACK, StackValue);
  if (l_unlikely(newstack == NULL)) {
    if (raiseerror) luaM_error(L);
    return 0;
  }
  for (; lim < newsize; lim++) setnilvalue(s2v(newstack + lim + EXTRA_STACK));
  correctstack(L, L->stack, newstack);
  L->stack = newstack;
  L->stack_last = L->stack + newsize;
  return 1;
}

// Grow by at least n slots, at most to 100,000; beyond that the stack gets 200 more slots
// for the error handler and "stack overflow" is raised.
int luaD_growstack(lua_State *L, int n, int raiseerror) {
  int size = stacksize(L);
  if (l_unlikely(size > LUAI_MAXSTACK)) {  // already handling an overflow
    if (raiseerror) luaD_throw(L, LUA_ERRERR);
    return 0;
  }
  int newsize = 2 * size;
  int needed = cast_int(L->top - L->stack) + n;
  if (newsize > LUAI_MAXSTACK) newsize = LUAI_MAXSTACK;
  if (newsize < needed) newsize = needed;
  if (l_likely(newsize <= LUAI_MAXSTACK)) return luaD_reallocstack(L, newsize, raiseerror);
  luaD_reallocstack(L, ERRORSTACKSIZE, raiseerror);
  if (raiseerror) luaG_runerror(L, "stack overflow");
  return 0;
}

static int stackinuse(lua_State *L) {
  CallInfo *ci;
  int res;
  StkId lim = L->top;
  for (ci = L->ci; ci != NULL; ci = ci->previous) {
    if (lim < ci->top) lim = ci->top;
  }
  res = cast_int(lim - L->stack) + 1;
  if (res < LUA_MINSTACK) res = LUA_MINSTACK;
  return res;
}

void luaD_shrinkstack(lua_State *L) {
  int inuse = stackinuse(L);
  int nsize = inuse * 2;
  int max = inuse * 3;
  if (max > LUAI_MAXSTACK) {
    max = LUAI_MAXSTACK;
    if (nsize > LUAI_MAXSTACK) nsize = LUAI_MAXSTACK;
  }
  if (inuse <= LUAI_MAXSTACK && stacksize(L) > max) luaD_reallocstack(L, nsize, 0);
  luaE_shrinkCI(L);  // shrink CI list
}

void luaD_inctop(lua_State *L) {
  luaD_checkstack(L, 1);
  L->top++;
}

// ---- hooks ----

void luaD_hook(lua_State *L, int event, int line, int ftransfer, int ntransfer) {
  lua_Hook hook = L->hook;
  if (hook && L->allowhook) {
    int mask = CIST_HOOKED;
    CallInfo *ci = L->ci;
    ptrdiff_t top = savestack(L, L->top);
    ptrdiff_t ci_top = savestack(L, ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    ar.i_ci = ci;
    if (ntransfer != 0) {
      mask |= CIST_TRAN;  // 'ci' has transfer information
      ci->u2.transferinfo.ftransfer = cast(unsigned short, ftransfer);
      ci->u2.transferinfo.ntransfer = cast(unsigned short, ntransfer);
    }
    if (isLua(ci) && L->top < ci->top) L->top = ci->top;  // protect entire activation
    luaD_checkstack(L, LUA_MINSTACK);
    if (ci->top < L->top + LUA_MINSTACK) ci->top = L->top + LUA_MINSTACK;
    L->allowhook = 0;
    ci->callstatus |= mask;
    lua_unlock(L);
    (*hook)(L, &ar);
    lua_lock(L);
    L->allowhook = 1;
    ci->top = restorestack(L, ci_top);
    L->top = restorestack(L, top);
    ci->callstatus &= ~mask;
  }
}

void luaD_hookcall(lua_State *L, CallInfo *ci) {
  int hook = (ci->callstatus & CIST_TAIL) ? LUA_HOOKTAILCALL : LUA_HOOKCALL;
  Proto *p;
  if (!(L->hookmask & LUA_MASKCALL)) return;
  p = clLvalue(s2v(ci->func))->p;
  L->top = ci->top;
  ci->u.l.savedpc++;  // hooks assume 'pc' is already incremented
  luaD_hook(L, hook, -1, 1, p->numparams);
  ci->u.l.savedpc--;
}

__attribute__((noinline)) static void rethook(lua_State *L, CallInfo *ci, int nres) {
  if (L->hookmask & LUA_MASKRET) {
    StkId firstres = L->top - nres;
    int delta = 0;
    int ftransfer;
    if (isLua(ci)) {
      Proto *p = ci_func(ci)->p;
      if (p->is_vararg) delta = ci->u.l.nextraargs + p->numparams + 1;
    }
    ci->func += delta;  // if vararg, back to virtual 'func'
    ftransfer = cast(unsigned short, firstres - ci->func);
    luaD_hook(L, LUA_HOOKRET, -1, ftransfer, nres);
    ci->func -= delta;
  }
  if (isLua(ci = ci->previous)) L->oldpc = pcRel(ci->u.l.savedpc, ci_func(ci)->p);
}

// ---- calls ----

void luaD_tryfuncTM(lua_State *L, StkId func) {
  const TValue *tm = luaT_gettmbyobj(L, s2v(func), TM_CALL);
  StkId p;
  if (l_unlikely(ttisnil(tm))) luaG_typeerror(L, s2v(func), "call");
  for (p = L->top; p > func; p--) setobjs2s(L, p, p - 1);
  L->top++;  // stack space pre-allocated by the caller
  setobj2s(L, func, tm);
}

// Results other than none or one, kept out of line so that the common returns stay short.
__attribute__((noinline)) static void moveresults_many(lua_State *L, StkId res, int nres, int wanted) {
  StkId firstresult;
  int i;
  switch (wanted) {
    case LUA_MULTRET:
      wanted = nres;
      break;
    default:
      if (hastocloseCfunc(wanted)) {  // C function with to-be-closed variables
        ptrdiff_t savedres = savestack(L, res);
        luaF_close(L, res, LUA_OK);
        res = restorestack(L, savedres);
        wanted = codeNresults(wanted);
        if (wanted == LUA_MULTRET) wanted = nres;
      }
      break;
  }
  firstresult = L->top - nres;
  for (i = 0; i < nres && i < wanted; i++) setobjs2s(L, res + i, firstresult + i);
  for (; i < wanted; i++) setnilvalue(s2v(res + i));
  L->top = res + wanted;
}

static inline void moveresults(lua_State *L, StkId res, int nres, int wanted) {
  switch (wanted) {
    case 0:
      L->top = res;
      return;
    case 1:
      if (nres == 0)
        setnilvalue(s2v(res));
      else
        setobjs2s(L, res, L->top - nres);
      L->top = res + 1;
      return;
    default:
      moveresults_many(L, res, nres, wanted);
      return;
  }
}

void luaD_poscall(lua_State *L, CallInfo *ci, int nres) {
  int wanted = ci->nresults;
  if (l_unlikely(L->hookmask && !hastocloseCfunc(wanted))) rethook(L, ci, nres);
  moveresults(L, ci->func, nres, wanted);
  L->ci = ci->previous;
}

#define next_ci(L) (L->ci->next ? L->ci->next : luaE_extendCI(L))

void luaD_pretailcall(lua_State *L, CallInfo *ci, StkId func, int narg1) {
  Proto *p = clLvalue(s2v(func))->p;
  int fsize = p->maxstacksize;
  int nfixparams = p->numparams;
  int i;
  for (i = 0; i < narg1; i++) setobjs2s(L, ci->func + i, func + i);  // move down
  checkstackGC(L, fsize);
  func = ci->func;
  for (; narg1 <= nfixparams; narg1++) setnilvalue(s2v(func + narg1));
  ci->top = func + 1 + fsize;
  ci->u.l.savedpc = p->code;
  ci->callstatus |= CIST_TAIL;
  L->top = func + narg1;
}

CallInfo *luaD_precall(lua_State *L, StkId func, int nresults, int vmcall) {
  lua_CFunction f;
retry:
  switch (ttypetag(s2v(func))) {
    case LUA_VCCL:
      f = clCvalue(s2v(func))->f;
      goto Cfunc;
    case LUA_VLCF:
      f = fvalue(s2v(func));
    Cfunc : {
      int n;
      CallInfo *ci;
      checkstackGCp(L, LUA_MINSTACK, func);
      L->ci = ci = next_ci(L);
      ci->nresults = cast(short, nresults);
      ci->callstatus = vmcall ? CIST_C | CIST_VMCALL : CIST_C;
      ci->top = L->top + LUA_MINSTACK;
      ci->func = func;
      if (l_unlikely(L->hookmask & LUA_MASKCALL)) {
        int narg = cast_int(L->top - func) - 1;
        luaD_hook(L, LUA_HOOKCALL, -1, 1, narg);
      }
      lua_unlock(L);
      n = (*f)(L);
      lua_lock(L);
      if (l_unlikely(ci->callstatus & CIST_YRETURN)) return NULL;  // yielded by returning
      api_checknelems(L, n);
      luaD_poscall(L, ci, n);
      return NULL;
    }
    case LUA_VLCL: {
      CallInfo *ci;
      Proto *p = clLvalue(s2v(func))->p;
      checkstackGCp(L, p->maxstacksize, func);
      ci = next_ci(L);
      luaD_enterluaframe(L, ci, func, nresults, p);
      return ci;
    }
    default: {  // not a function
      checkstackGCp(L, 1, func);
      luaD_tryfuncTM(L, func);
      goto retry;
    }
  }
}

static void ccall(lua_State *L, StkId func, int nResults, l_uint32 inc) {
  CallInfo *ci;
  L->nCcalls += inc;
  if (l_unlikely(getCcalls(L) >= LUAI_MAXCCALLS)) luaE_checkcstack(L);
  if ((ci = luaD_precall(L, func, nResults)) != NULL) {  // Lua function?
    ci->callstatus = CIST_FRESH;
    luaV_execute(L, ci);
  }
  L->nCcalls -= inc;
}

void luaD_call(lua_State *L, StkId func, int nResults) { ccall(L, func, nResults, 1); }

void luaD_callnoyield(lua_State *L, StkId func, int nResults) { ccall(L, func, nResults, nyci); }

// ---- coroutines ----

// Finish a C function interrupted by a yield (or an error caught by its pcall).
static void finishCcall(lua_State *L, int status) {
  CallInfo *ci = L->ci;
  int n;
  if (ci->callstatus & CIST_YPCALL) {  // was inside a pcall?
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
  }
  adjustresults(L, ci->nresults);
  ci->callstatus &= ~CIST_YRETURN;
  lua_unlock(L);
  n = (*ci->u.c.k)(L, status, ci->u.c.ctx);  // call continuation
  lua_lock(L);
  if (ci->callstatus & CIST_YRETURN) return;  // yielded again, by returning
  api_checknelems(L, n);
  luaD_poscall(L, ci, n);
}

// Run the frames left after a yield: C frames through their continuations, Lua frames by
// finishing the interrupted instruction and going on.
static void unroll(lua_State *L, void *ud) {
  CallInfo *ci;
  if (ud != NULL) finishCcall(L, *(int *)ud);  // error status: finish 'lua_pcallk' callee
  // a yield that returned (see 'lua_yieldk') leaves the frames as they are
  while (L->status != LUA_YIELD && (ci = L->ci) != &L->base_ci) {
    if (!isLua(ci)) {
      finishCcall(L, LUA_YIELD);
    } else {
      luaV_finishOp(L);
      luaV_execute(L, ci);
    }
  }
}

static CallInfo *findpcall(lua_State *L) {
  CallInfo *ci;
  for (ci = L->ci; ci != NULL; ci = ci->previous) {
    if (ci->callstatus & CIST_YPCALL) return ci;
  }
  return NULL;
}

// Recover from an error inside a coroutine at the innermost yieldable pcall. As in
// 'luaD_pcall', the pcall's frame is restored before pending closing methods run, so they
// see the pcall as their caller, not the frames the error is leaving.
static int recover(lua_State *L, int status) {
  StkId oldtop;
  CallInfo *ci = findpcall(L);
  if (ci == NULL) return 0;
  L->ci = ci;
  L->allowhook = getoah(ci->callstatus);
  oldtop = restorestack(L, ci->u2.funcidx);
  status = luaF_close(L, oldtop, status);  // may change the stack
  oldtop = restorestack(L, ci->u2.funcidx);
  luaD_seterrorobj(L, status, oldtop);
  luaD_shrinkstack(L);
  L->errfunc = ci->u.c.old_errfunc;
  return 1;
}

static int resume_error(lua_State *L, const char *msg, int narg) {
  L->top -= narg;  // remove args from the stack
  setsvalue2s(L, L->top, luaS_new(L, msg));
  api_incr_top(L);
  lua_unlock(L);
  return LUA_ERRRUN;
}

static void resume(lua_State *L, void *ud) {
  int n = *(cast(int *, ud));
  StkId firstArg = L->top - n;
  CallInfo *ci = L->ci;
  if (L->status == LUA_OK) {  // starting a coroutine
    ccall(L, firstArg - 1, LUA_MULTRET, 0);
  } else {  // resuming from previous yield
    L->status = LUA_OK;
    if (isLua(ci)) {
      // Suspended between two instructions (budget or hook): the values passed to this
      // resume are returned by no yield, so they are dropped before the frame goes on.
      L->top = firstArg;
      luaV_execute(L, ci);
    } else {  // 'common' yield
      ci->callstatus &= ~CIST_YRETURN;
      if (ci->u.c.k != NULL) {
        lua_unlock(L);
        n = (*ci->u.c.k)(L, LUA_YIELD, ci->u.c.ctx);
        lua_lock(L);
        if (ci->callstatus & CIST_YRETURN) return;  // yielded again, by returning
        api_checknelems(L, n);
      }
      luaD_poscall(L, ci, n);
    }
    unroll(L, NULL);
  }
}

int lua_resume(lua_State *L, lua_State *from, int nargs, int *nresults) {
  int status;
  lua_lock(L);
  if (L->status == LUA_OK) {  // may be starting a coroutine
    if (L->ci != &L->base_ci)
      return resume_error(L, "cannot resume non-suspended coroutine", nargs);
    else if (L->top - (L->ci->func + 1) == nargs)  // no function?
      return resume_error(L, "cannot resume dead coroutine", nargs);
  } else if (L->status != LUA_YIELD) {
    return resume_error(L, "cannot resume dead coroutine", nargs);
  }
  l_uint32 savedcalls = L->nCcalls;
  L->nCcalls = (from) ? getCcalls(from) : 0;
  if (getCcalls(L) >= LUAI_MAXCCALLS) {
    L->nCcalls = savedcalls;
    return resume_error(L, "C stack overflow", nargs);
  }
  L->nCcalls++;
  L->nCcallsresume = cast(unsigned short, L->nCcalls);
  luai_userstateresume(L, nargs);
  status = luaD_rawrunprotected(L, resume, &nargs);
  while (errorstatus(status) && recover(L, status)) {  // continue after recoverable errors
    status = luaD_rawrunprotected(L, unroll, &status);
  }
  if (status == LUA_OK) status = L->status;  // a yield that returned ends the run normally
  if (l_likely(!errorstatus(status))) {
    lua_assert(status == L->status);
  } else {                          // unrecoverable error
    L->status = cast_byte(status);  // mark thread as dead
    luaD_seterrorobj(L, status, L->top);
    L->ci->top = L->top;
  }
  *nresults = (status == LUA_YIELD) ? L->ci->u2.nyield : cast_int(L->top - (L->ci->func + 1));
  // A thread is yieldable only inside its resume (a main thread stays non-yieldable for
  // the calls the machine makes between slices).
  L->nCcalls = savedcalls;
  lua_unlock(L);
  return status;
}

int lua_isyieldable(lua_State *L) { return yieldable(L); }

int lua_yieldk(lua_State *L, int nresults, lua_KContext ctx, lua_KFunction k) {
  CallInfo *ci;
  luai_userstateyield(L, nresults);
  lua_lock(L);
  ci = L->ci;
  api_checknelems(L, nresults);
  if (l_unlikely(!yieldable(L))) {
    if (L != G(L)->mainthread)
      luaG_runerror(L, "attempt to yield across a C-call boundary");
    else
      luaG_runerror(L, "attempt to yield from outside a coroutine");
  }
  L->status = LUA_YIELD;
  if (isLua(ci)) {  // inside a hook or the budget test: no values, back to the caller
    ci->u2.nyield = 0;
  } else {
    ci->u2.nyield = nresults;
    if ((ci->u.c.k = k) != NULL) ci->u.c.ctx = ctx;
    // A C function called by the interpreter's call instruction in the frames the resume
    // started itself (no C call in between) returns instead: the interpreter and the resume
    // see the status and return too, leaving the same frames as the jump would, without the
    // cost of unwinding: every flip() of every process yields this way. A hook running for the
    // function's call or return still jumps.
    if ((ci->callstatus & (CIST_VMCALL | CIST_HOOKED)) != CIST_VMCALL || L->nCcalls != L->nCcallsresume)
      luaD_throw(L, LUA_YIELD);
    ci->callstatus |= CIST_YRETURN;
  }
  lua_unlock(L);
  return 0;
}

// ---- protected calls ----

int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t old_top, ptrdiff_t ef) {
  int status;
  CallInfo *old_ci = L->ci;
  lu_byte old_allowhooks = L->allowhook;
  ptrdiff_t old_errfunc = L->errfunc;
  L->errfunc = ef;
  status = luaD_rawrunprotected(L, func, u);
  if (l_unlikely(status != LUA_OK)) {
    StkId oldtop = restorestack(L, old_top);
    L->ci = old_ci;
    L->allowhook = old_allowhooks;
    status = luaF_close(L, oldtop, status);
    oldtop = restorestack(L, old_top);  // previous call may change stack
    luaD_seterrorobj(L, status, oldtop);
    luaD_shrinkstack(L);
  }
  L->errfunc = old_errfunc;
  return status;
}

// ---- loading ----

struct SParser {  // data to 'f_parser'
  ZIO *z;
  Mbuffer buff;
  Dyndata dyd;
  const char *mode;
  const char *name;
};

static void checkmode(lua_State *L, const char *mode, const char *x) {
  if (mode && strchr(mode, x[0]) == NULL) {
    luaO_pushfstring(L, "attempt to load a %s chunk (mode is '%s')", x, mode);
    luaD_throw(L, LUA_ERRSYNTAX);
  }
}

static void f_parser(lua_State *L, void *ud) {
  LClosure *cl;
  struct SParser *p = cast(struct SParser *, ud);
  int c = zgetc(p->z);  // read first character
  if (c == LUA_SIGNATURE[0]) {
    checkmode(L, p->mode, "binary");
    cl = luaU_undump(L, p->z, p->name);
  } else {
    checkmode(L, p->mode, "text");
    cl = luaY_parser(L, p->z, &p->buff, &p->dyd, p->name, c);
  }
  luaF_initupvals(L, cl);
}

int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode) {
  struct SParser p;
  int status;
  incnny(L);  // cannot yield during parsing
  p.z = z;
  p.name = name;
  p.mode = mode;
  p.dyd.actvar.arr = NULL;
  p.dyd.actvar.size = 0;
  p.dyd.gt.arr = NULL;
  p.dyd.gt.size = 0;
  p.dyd.label.arr = NULL;
  p.dyd.label.size = 0;
  luaZ_initbuffer(L, &p.buff);
  status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
  luaZ_freebuffer(L, &p.buff);
  luaM_freearray(L, p.dyd.actvar.arr, p.dyd.actvar.size);
  luaM_freearray(L, p.dyd.gt.arr, p.dyd.gt.size);
  luaM_freearray(L, p.dyd.label.arr, p.dyd.label.size);
  decnny(L);
  return status;
}

}  // namespace tvlua
