// Stack, calls, errors, protected runs and the loader entry.
#ifndef TVLUA_LDO_H
#define TVLUA_LDO_H

#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lzio.h"

namespace tvlua {

// Grow the stack when fewer than n slots are free; 'pre' and 'pos' bracket a possible move.
#define luaD_checkstackaux(L, n, pre, pos)         \
  if (l_unlikely(L->stack_last - L->top <= (n))) { \
    pre;                                           \
    luaD_growstack(L, n, 1);                       \
    pos;                                           \
  } else {                                         \
    condmovestack(L, pre, pos);                    \
  }

#define luaD_checkstack(L, n) luaD_checkstackaux(L, n, (void)0, (void)0)

#define savestack(L, p) ((char *)(p) - (char *)L->stack)
#define restorestack(L, n) ((StkId)((char *)L->stack + (n)))

// macro to check stack size, preserving 'p'
#define checkstackGCp(L, n, p) \
  luaD_checkstackaux(L, n, ptrdiff_t t__ = savestack(L, p); luaC_checkGC(L), p = restorestack(L, t__))

// macro to check stack size and GC
#define checkstackGC(L, fsize) luaD_checkstackaux(L, (fsize), luaC_checkGC(L), (void)0)

typedef void (*Pfunc)(lua_State *L, void *ud);

// Enters the call record 'ci' (the one after the current) for a call of the Lua function at
// 'func', whose prototype is 'p', once the stack has its frame: the missing parameters are nil.
inline void luaD_enterluaframe(lua_State *L, CallInfo *ci, StkId func, int nresults, Proto *p) {
  int narg = cast_int(L->top - func) - 1;
  L->ci = ci;
  ci->nresults = cast(short, nresults);
  ci->u.l.savedpc = p->code;
  ci->top = func + 1 + p->maxstacksize;
  ci->func = func;
  ci->callstatus = 0;
  for (; narg < p->numparams; narg++) setnilvalue(s2v(L->top++));
}

void luaD_seterrorobj(lua_State *L, int errcode, StkId oldtop);
int luaD_protectedparser(lua_State *L, ZIO *z, const char *name, const char *mode);
void luaD_hook(lua_State *L, int event, int line, int fTransfer, int nTransfer);
void luaD_hookcall(lua_State *L, CallInfo *ci);
void luaD_pretailcall(lua_State *L, CallInfo *ci, StkId func, int narg1);
// 'vmcall' is set by the interpreter's call instruction: a C function called so may yield by
// returning (see 'lua_yieldk'), and then NULL is returned with its call record left current.
CallInfo *luaD_precall(lua_State *L, StkId func, int nResults, int vmcall = 0);
void luaD_call(lua_State *L, StkId func, int nResults);
void luaD_callnoyield(lua_State *L, StkId func, int nResults);
void luaD_tryfuncTM(lua_State *L, StkId func);
int luaD_pcall(lua_State *L, Pfunc func, void *u, ptrdiff_t oldtop, ptrdiff_t ef);
void luaD_poscall(lua_State *L, CallInfo *ci, int nres);
int luaD_reallocstack(lua_State *L, int newsize, int raiseerror);
int luaD_growstack(lua_State *L, int n, int raiseerror);
void luaD_shrinkstack(lua_State *L);
void luaD_inctop(lua_State *L);

[[noreturn]] void luaD_throw(lua_State *L, int errcode);
int luaD_rawrunprotected(lua_State *L, Pfunc f, void *ud);

}  // namespace tvlua

#endif
