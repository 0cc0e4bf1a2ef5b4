// Prototypes, closures, upvalues and to-be-closed variables.
#include "workstation/lua/lfunc.h"

#include <cstring>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltm.h"

namespace tvlua {

CClosure *luaF_newCclosure(lua_State *L, int nupvals) {
  GCObject *o = luaC_newobj(L, LUA_VCCL, sizeCclosure(nupvals), CHARGE_CCLOSURE(nupvals));
  CClosure *c = gco2ccl(o);
  c->nupvalues = cast_byte(nupvals);
  return c;
}

LClosure *luaF_newLclosure(lua_State *L, int nupvals) {
  GCObject *o = luaC_newobj(L, LUA_VLCL, sizeLclosure(nupvals), CHARGE_LCLOSURE(nupvals));
  LClosure *c = gco2lcl(o);
  c->p = NULL;
  c->nupvalues = cast_byte(nupvals);
  while (nupvals--) c->upvals[nupvals] = NULL;
  return c;
}

// fill a closure with new closed upvalues
void luaF_initupvals(lua_State *L, LClosure *cl) {
  int i;
  for (i = 0; i < cl->nupvalues; i++) {
    GCObject *o = luaC_newobj(L, LUA_VUPVAL, sizeof(UpVal), CHARGE_UPVAL);
    UpVal *uv = gco2upv(o);
    uv->tbc = 0;
    uv->v = &uv->u.value;  // make it closed
    setnilvalue(uv->v);
    cl->upvals[i] = uv;
    luaC_objbarrier(L, cl, uv);
  }
}

// new open upvalue at 'level', linked in the list at 'prev'
static UpVal *newupval(lua_State *L, int tbc, StkId level, UpVal **prev) {
  GCObject *o = luaC_newobj(L, LUA_VUPVAL, sizeof(UpVal), CHARGE_UPVAL);
  UpVal *uv = gco2upv(o);
  UpVal *next = *prev;
  uv->v = s2v(level);
  uv->tbc = tbc;
  uv->u.open.next = next;
  uv->u.open.previous = prev;
  if (next) next->u.open.previous = &uv->u.open.next;
  *prev = uv;
  if (!isintwups(L)) {  // thread not in list of threads with upvalues?
    L->twups = G(L)->twups;
    G(L)->twups = L;
  }
  return uv;
}

UpVal *luaF_findupval(lua_State *L, StkId level) {
  UpVal **pp = &L->openupval;
  UpVal *p;
  while ((p = *pp) != NULL && uplevel(p) >= level) {
    if (uplevel(p) == level) return p;
    pp = &p->u.open.next;
  }
  return newupval(L, 0, level, pp);
}

// push the closing method, the object and the error object; 0 when there is no method
static int prepclosingmethod(lua_State *L, TValue *obj, TValue *err) {
  StkId top = L->top;
  const TValue *tm = luaT_gettmbyobj(L, obj, TM_CLOSE);
  if (ttisnil(tm)) return 0;
  setobj2s(L, top, tm);
  setobj2s(L, top + 1, obj);
  setobj2s(L, top + 2, err);
  L->top = top + 3;
  return 1;
}

static void callclose(lua_State *L, void *ud) {
  UNUSED(ud);
  luaD_callnoyield(L, L->top - 3, 0);
}

[[noreturn]] static void varerror(lua_State *L, StkId level, const char *msg) {
  int idx = cast_int(level - L->ci->func);
  const char *vname = luaG_findlocal(L, L->ci, idx, NULL);
  if (vname == NULL) vname = "?";
  luaG_runerror(L, msg, vname);
}

// Run the closing method of the variable at 'level'. With status LUA_OK the call is
// unprotected; otherwise it runs protected and an error in it is discarded, unless the
// status is CLOSEPROTECT, when the first such error becomes the status.
static int callclosemth(lua_State *L, StkId level, int status) {
  TValue *uv = s2v(level);
  if (l_likely(status == LUA_OK)) {
    if (prepclosingmethod(L, uv, &G(L)->nilvalue))
      callclose(L, NULL);
    else if (!l_isfalse(uv))
      varerror(L, level, "attempt to close non-closable variable '%s'");
  } else {
    ptrdiff_t oldtop;
    level++;  // space for error message
    oldtop = savestack(L, level + 1);
    luaD_seterrorobj(L, status, level);
    if (prepclosingmethod(L, uv, s2v(level))) {
      int newstatus = luaD_pcall(L, callclose, NULL, oldtop, 0);
      if (newstatus != LUA_OK && status == CLOSEPROTECT) {
        status = newstatus;  // first error becomes the status
      } else {
        if (newstatus != LUA_OK) luaE_warnerror(L, "__close metamethod");
        L->top = restorestack(L, oldtop);  // leave original error (or nil) on top
      }
    }
  }
  return status;
}

static void trynewtbcupval(lua_State *L, void *ud) { newupval(L, 1, cast(StkId, ud), &L->openupval); }

// A to-be-closed variable is an open upvalue marked 'tbc'. nil and false need no closing.
void luaF_newtbcupval(lua_State *L, StkId level) {
  TValue *obj = s2v(level);
  if (!l_isfalse(obj)) {
    int status;
    const TValue *tm = luaT_gettmbyobj(L, obj, TM_CLOSE);
    if (ttisnil(tm)) varerror(L, level, "variable '%s' got a non-closable value");
    status = luaD_rawrunprotected(L, trynewtbcupval, level);
    if (l_unlikely(status != LUA_OK)) {  // memory error creating the upvalue: close now
      luaD_seterrorobj(L, LUA_ERRMEM, level + 1);
      prepclosingmethod(L, s2v(level), s2v(level + 1));
      callclose(L, NULL);
      luaD_throw(L, LUA_ERRMEM);
    }
  }
}

void luaF_unlinkupval(UpVal *uv) {
  *uv->u.open.previous = uv->u.open.next;
  if (uv->u.open.next) uv->u.open.next->u.open.previous = uv->u.open.previous;
}

// Close the upvalues from the top down to 'level', running the closing method of each
// to-be-closed variable first. The variable stays open while its method runs: when the
// method raises on a normal exit, the unwinding closes the variable again, so the method
// runs a second time, protected, with that error as its argument.
int luaF_close(lua_State *L, StkId level, int status) {
  UpVal *uv;
  while ((uv = L->openupval) != NULL && uplevel(uv) >= level) {
    TValue *slot = &uv->u.value;  // new position for value
    if (uv->tbc && status != NOCLOSINGMETH) {
      ptrdiff_t levelrel = savestack(L, level);
      status = callclosemth(L, uplevel(uv), status);  // may change the stack
      level = restorestack(L, levelrel);
    }
    luaF_unlinkupval(uv);
    setobj(L, slot, uv->v);  // move value to upvalue slot
    uv->v = slot;
    if (!iswhite(uv)) {  // neither white nor dead?
      nw2black(uv);      // closed upvalues cannot be gray
      luaC_barrier(L, uv, slot);
    }
  }
  return status;
}

Proto *luaF_newproto(lua_State *L) {
  GCObject *o = luaC_newobj(L, LUA_VPROTO, sizeof(Proto), CHARGE_PROTO);
  Proto *f = gco2p(o);
  luaC_clearbody(f);
  return f;
}

void luaF_freeproto(lua_State *L, Proto *f) {
  luaM_freearray(L, f->code, f->sizecode);
  luaM_freearray(L, f->p, f->sizep);
  luaM_freearray(L, f->k, f->sizek);
  luaM_freearray(L, f->lineinfo, f->sizelineinfo);
  luaM_freearray(L, f->abslineinfo, f->sizeabslineinfo);
  luaM_freearray(L, f->locvars, f->sizelocvars);
  luaM_freearray(L, f->upvalues, f->sizeupvalues);
  luaM_free(L, f);
}

// name of local variable number 'local_number' active at 'pc', or NULL
const char *luaF_getlocalname(const Proto *f, int local_number, int pc) {
  int i;
  for (i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {  // is variable active?
      local_number--;
      if (local_number == 0) return getstr(f->locvars[i].varname);
    }
  }
  return NULL;
}

}  // namespace tvlua
