// Debug interface and error messages of the console script language. Runtime errors carry
// no position prefix: the line goes to zandev_runtime_line instead.
#include "console/lua/ldebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/lua/lapi.h"
#include "console/lua/ldo.h"
#include "console/lua/lfunc.h"
#include "console/lua/lobject.h"
#include "console/lua/lopcodes.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"
#include "console/lua/ltm.h"
#include "console/lua/lvm.h"

#ifndef LUA_ENV
#define LUA_ENV "_ENV"
#endif

namespace kqlua {

int zandev_runtime_line = 0;

#define noLuaClosure(f) ((f) == NULL || (f)->c.tt == LUA_TCCL)

static const char* getfuncname(lua_State* L, CallInfo* ci, const char** name);

static int currentpc(CallInfo* ci) { return pcRel(ci->u.l.savedpc, ci_func(ci)->p); }

static int currentline(CallInfo* ci) { return getfuncline(ci_func(ci)->p, currentpc(ci)); }

// Hooks are stored but never called.
int lua_sethook(lua_State* L, lua_Hook func, int mask, int count) {
  if (func == NULL || mask == 0) {  // turn off hooks?
    mask = 0;
    func = NULL;
  }
  if (isLua(L->ci)) L->oldpc = L->ci->u.l.savedpc;
  L->hook = func;
  L->basehookcount = count;
  resethookcount(L);
  L->hookmask = cast_byte(mask);
  return 1;
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }
int lua_gethookmask(lua_State* L) { return L->hookmask; }
int lua_gethookcount(lua_State* L) { return L->basehookcount; }

// A frame stopped by a budget yield has its function slot moved to protect the stack
// (see luaV_execute); debug queries see the real function while they run.
// (No destructor: an error may unwind through these frames with longjmp, so the fix is
// undone explicitly before anything that can raise one.)
struct FrameFix {
  CallInfo* ci;
  StkId saved;
};

static FrameFix fixframe(lua_State* L, CallInfo* c) {
  FrameFix f = {NULL, NULL};
  if (c != NULL && c == L->ci && L->status == LUA_YIELD && isLua(c) && (c->callstatus & CIST_HOOKYIELD)) {
    f.ci = c;
    f.saved = c->func;
    c->func = restorestack(L, c->extra);
  }
  return f;
}

static void unfixframe(const FrameFix& f) {
  if (f.ci) f.ci->func = f.saved;
}

int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
  int status;
  CallInfo* ci;
  if (level < 0) return 0;  // invalid (negative) level
  lua_lock(L);
  for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
  if (level == 0 && ci != &L->base_ci) {  // level found?
    status = 1;
    ar->i_ci = ci;
  } else
    status = 0;  // no such level
  lua_unlock(L);
  return status;
}

static const char* findvararg(CallInfo* ci, int n, StkId* pos) {
  int nparams = clLvalue(ci->func)->p->numparams;
  if (n >= ci->u.l.base - ci->func - nparams) return NULL;  // no such vararg
  *pos = ci->func + nparams + n;
  return "(*vararg)";  // generic name for any vararg
}

static const char* findlocal(lua_State* L, CallInfo* ci, int n, StkId* pos) {
  const char* name = NULL;
  StkId base;
  if (isLua(ci)) {
    if (n < 0)  // access to vararg values?
      return findvararg(ci, -n, pos);
    base = ci->u.l.base;
    name = luaF_getlocalname(ci_func(ci)->p, n, currentpc(ci));
  } else
    base = ci->func + 1;
  if (name == NULL) {  // no 'standard' name?
    StkId limit = (ci == L->ci) ? L->top : ci->next->func;
    if (limit - base >= n && n > 0)  // is 'n' inside 'ci' stack?
      name = "(*temporary)";         // generic name for any valid slot
    else
      return NULL;  // no name
  }
  *pos = base + (n - 1);
  return name;
}

const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n) {
  const char* name;
  lua_lock(L);
  if (ar == NULL) {                // information about non-active function?
    if (!isLfunction(L->top - 1))  // not a Lua function?
      name = NULL;
    else  // consider live variables at function start (parameters)
      name = luaF_getlocalname(clLvalue(L->top - 1)->p, n, 0);
  } else {          // active function; get information through 'ar'
    StkId pos = 0;  // to avoid warnings
    FrameFix fix = fixframe(L, ar->i_ci);
    name = findlocal(L, ar->i_ci, n, &pos);
    unfixframe(fix);
    if (name) {
      setobj2s(L, L->top, pos);
      api_incr_top(L);
    }
  }
  lua_unlock(L);
  return name;
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n) {
  StkId pos = 0;  // to avoid warnings
  FrameFix fix = fixframe(L, ar->i_ci);
  const char* name = findlocal(L, ar->i_ci, n, &pos);
  unfixframe(fix);
  lua_lock(L);
  if (name) setobjs2s(L, pos, L->top - 1);
  L->top--;  // pop value
  lua_unlock(L);
  return name;
}

static void funcinfo(lua_Debug* ar, Closure* cl) {
  if (noLuaClosure(cl)) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->lastlinedefined = -1;
    ar->what = "C";
  } else {
    Proto* p = cl->l.p;
    ar->source = p->source ? getstr(p->source) : "=?";
    ar->linedefined = p->linedefined;
    ar->lastlinedefined = p->lastlinedefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

static void collectvalidlines(lua_State* L, Closure* f) {
  if (noLuaClosure(f)) {
    setnilvalue(L->top);
    api_incr_top(L);
  } else {
    int i;
    TValue v;
    int* lineinfo = f->l.p->lineinfo;
    Table* t = luaH_new(L);   // new table to store active lines
    sethvalue(L, L->top, t);  // push it
    api_incr_top(L);
    setbvalue(&v, 1);                           // boolean 'true' to be the value of all indices
    for (i = 0; i < f->l.p->sizelineinfo; i++)  // for all lines with code
      luaH_setint(L, t, lineinfo[i], &v);       // table[line] = true
  }
}

static int auxgetinfo(lua_State* L, const char* what, lua_Debug* ar, Closure* f, CallInfo* ci) {
  int status = 1;
  for (; *what; what++) {
    switch (*what) {
      case 'S': {
        funcinfo(ar, f);
        break;
      }
      case 'l': {
        ar->currentline = (ci && isLua(ci)) ? currentline(ci) : -1;
        break;
      }
      case 'u': {
        ar->nups = (f == NULL) ? 0 : f->c.nupvalues;
        if (noLuaClosure(f)) {
          ar->isvararg = 1;
          ar->nparams = 0;
        } else {
          ar->isvararg = f->l.p->is_vararg;
          ar->nparams = f->l.p->numparams;
        }
        break;
      }
      case 't': {
        ar->istailcall = (ci) ? ci->callstatus & CIST_TAIL : 0;
        break;
      }
      case 'n': {
        // calling function is a known Lua function?
        if (ci && !(ci->callstatus & CIST_TAIL) && isLua(ci->previous))
          ar->namewhat = getfuncname(L, ci->previous, &ar->name);
        else
          ar->namewhat = NULL;
        if (ar->namewhat == NULL) {
          ar->namewhat = "";  // not found
          ar->name = NULL;
        }
        break;
      }
      case 'L':
      case 'f':  // handled by lua_getinfo
        break;
      default:
        status = 0;  // invalid option
    }
  }
  return status;
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
  int status;
  Closure* cl;
  CallInfo* ci;
  StkId func;
  lua_lock(L);
  if (*what == '>') {
    ci = NULL;
    func = L->top - 1;
    what++;    // skip the '>'
    L->top--;  // pop function
  } else {
    ci = ar->i_ci;
    func = ci->func;
  }
  FrameFix fix = fixframe(L, ci);
  if (fix.ci) func = ci->func;
  cl = ttisclosure(func) ? clvalue(func) : NULL;
  status = auxgetinfo(L, what, ar, cl, ci);  // raises no error
  unfixframe(fix);
  if (strchr(what, 'f')) {
    setobjs2s(L, L->top, func);
    api_incr_top(L);
  }
  if (strchr(what, 'L')) collectvalidlines(L, cl);
  lua_unlock(L);
  return status;
}

// ---------------------------------------------------------------- symbolic execution

static const char* getobjname(Proto* p, int lastpc, int reg, const char** name);

// find a "name" for the RK value 'c'
static void kname(Proto* p, int pc, int c, const char** name) {
  if (ISK(c)) {  // is 'c' a constant?
    TValue* kvalue = &p->k[INDEXK(c)];
    if (ttisstring(kvalue)) {  // literal constant?
      *name = svalue(kvalue);  // it is its own name
      return;
    }
    // else no reasonable name found
  } else {                                          // 'c' is a register
    const char* what = getobjname(p, pc, c, name);  // search for 'c'
    if (what && *what == 'c') {                     // found a constant name?
      return;                                       // 'name' already filled
    }
    // else no reasonable name found
  }
  *name = "?";  // no reasonable name found
}

static int filterpc(int pc, int jmptarget) {
  if (pc < jmptarget)  // is code conditional (inside a jump)?
    return -1;         // cannot know who sets that register
  return pc;           // current position sets that register
}

// try to find last instruction before 'lastpc' that modified register 'reg'
static int findsetreg(Proto* p, int lastpc, int reg) {
  int pc;
  int setreg = -1;    // keep last instruction that changed 'reg'
  int jmptarget = 0;  // any code before this address is conditional
  for (pc = 0; pc < lastpc; pc++) {
    Instruction i = p->code[pc];
    OpCode op = GET_OPCODE(i);
    int a = GETARG_A(i);
    switch (op) {
      case OP_LOADNIL: {
        int b = GETARG_B(i);
        if (a <= reg && reg <= a + b)  // set registers from 'a' to 'a+b'
          setreg = filterpc(pc, jmptarget);
        break;
      }
      case OP_TFORCALL: {
        if (reg >= a + 2)  // affect all regs above its base
          setreg = filterpc(pc, jmptarget);
        break;
      }
      case OP_CALL:
      case OP_TAILCALL: {
        if (reg >= a)  // affect all registers above base
          setreg = filterpc(pc, jmptarget);
        break;
      }
      case OP_JMP: {
        int b = GETARG_sBx(i);
        int dest = pc + 1 + b;
        // jump is forward and do not skip `lastpc'?
        if (pc < dest && dest <= lastpc) {
          if (dest > jmptarget) jmptarget = dest;  // update 'jmptarget'
        }
        break;
      }
      case OP_TEST: {
        if (reg == a)  // jumped code can change 'a'
          setreg = filterpc(pc, jmptarget);
        break;
      }
      default:
        if (testAMode(op) && reg == a)  // any instruction that set A
          setreg = filterpc(pc, jmptarget);
        break;
    }
  }
  return setreg;
}

static const char* getobjname(Proto* p, int lastpc, int reg, const char** name) {
  int pc;
  *name = luaF_getlocalname(p, reg + 1, lastpc);
  if (*name)  // is a local?
    return "local";
  // else try symbolic execution
  pc = findsetreg(p, lastpc, reg);
  if (pc != -1) {  // could find instruction?
    Instruction i = p->code[pc];
    OpCode op = GET_OPCODE(i);
    switch (op) {
      case OP_MOVE: {
        int b = GETARG_B(i);                                     // move from 'b' to 'a'
        if (b < GETARG_A(i)) return getobjname(p, pc, b, name);  // get name for 'b'
        break;
      }
      case OP_GETTABUP:
      case OP_GETTABLE: {
        int k = GETARG_C(i);                  // key index
        int t = GETARG_B(i);                  // table index
        const char* vn = (op == OP_GETTABLE)  // name of indexed variable
                             ? luaF_getlocalname(p, t + 1, pc)
                             : (p->upvalues[t].name ? getstr(p->upvalues[t].name) : "?");
        kname(p, pc, k, name);
        return (vn && strcmp(vn, LUA_ENV) == 0) ? "global" : "field";
      }
      case OP_GETUPVAL: {
        *name = p->upvalues[GETARG_B(i)].name ? getstr(p->upvalues[GETARG_B(i)].name) : "?";
        return "upvalue";
      }
      case OP_LOADK:
      case OP_LOADKX: {
        int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
        if (ttisstring(&p->k[b])) {
          *name = svalue(&p->k[b]);
          return "constant";
        }
        break;
      }
      case OP_SELF: {
        int k = GETARG_C(i);  // key index
        kname(p, pc, k, name);
        return "method";
      }
      default:
        break;  // go through to return NULL
    }
  }
  return NULL;  // could not find reasonable name
}

static const char* getfuncname(lua_State* L, CallInfo* ci, const char** name) {
  TMS tm;
  Proto* p = ci_func(ci)->p;    // calling function
  int pc = currentpc(ci);       // calling instruction index
  Instruction i = p->code[pc];  // calling instruction
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:  // get function name
      return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: {  // for iterator
      *name = "for iterator";
      return "for iterator";
    }
    // all other instructions can call only through metamethods
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE:
      tm = TM_INDEX;
      break;
    case OP_SETTABUP:
    case OP_SETTABLE:
      tm = TM_NEWINDEX;
      break;
    case OP_EQ:
      tm = TM_EQ;
      break;
    case OP_LEN:
      tm = TM_LEN;
      break;
    case OP_LT:
      tm = TM_LT;
      break;
    case OP_LE:
      tm = TM_LE;
      break;
    case OP_CONCAT:
      tm = TM_CONCAT;
      break;
    default:
      if (!isarithop(GET_OPCODE(i))) return NULL;  // else no useful name can be found
      tm = cast(TMS, GET_OPCODE(i) - OP_ADD + TM_ADD);
      break;
  }
  *name = getstr(G(L)->tmname[tm]);
  return "metamethod";
}

// only ANSI way to check whether a pointer points to an array
static int isinstack(CallInfo* ci, const TValue* o) {
  StkId p;
  for (p = ci->u.l.base; p < ci->top; p++)
    if (o == p) return 1;
  return 0;
}

static const char* getupvalname(CallInfo* ci, const TValue* o, const char** name) {
  LClosure* c = ci_func(ci);
  int i;
  for (i = 0; i < c->nupvalues; i++) {
    if (c->upvals[i]->v == o) {
      *name = c->p->upvalues[i].name ? getstr(c->p->upvalues[i].name) : "?";
      return "upvalue";
    }
  }
  return NULL;
}

void luaG_typeerror(lua_State* L, const TValue* o, const char* op) {
  CallInfo* ci = L->ci;
  const char* name = NULL;
  const char* t = objtypename(o);
  const char* kind = NULL;
  if (isLua(ci)) {
    kind = getupvalname(ci, o, &name);  // check whether 'o' is an upvalue
    if (!kind && isinstack(ci, o))      // no? try a register
      kind = getobjname(ci_func(ci)->p, currentpc(ci), cast_int(o - ci->u.l.base), &name);
  }
  if (kind) {
    if (strcmp(op, "index") == 0 && ttisstring(o))
      luaG_runerror(L, "attempt to modify %s " LUA_QS " (strings are immutable)", kind, name);
    luaG_runerror(L, "attempt to %s %s " LUA_QS " (a %s value)", op, kind, name, t);
  }
  luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
  if (ttisstring(p1) || ttisnumber(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2) {
  TValue temp;
  if (luaV_tonumber(p1, &temp) == NULL) p2 = p1;  // first operand is wrong? now second is wrong too
  luaG_typeerror(L, p2, "perform arithmetic on");
}

void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2) {
  const char* t1 = objtypename(p1);
  const char* t2 = objtypename(p2);
  if (t1 == t2)
    luaG_runerror(L, "attempt to compare two %s values", t1);
  else
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

void luaG_errormsg(lua_State* L) {
  if (L->errfunc != 0) {  // is there an error handling function?
    StkId errfunc = restorestack(L, L->errfunc);
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
    setobjs2s(L, L->top, L->top - 1);   // move argument
    setobjs2s(L, L->top - 1, errfunc);  // push function
    L->top++;
    luaD_checkstack(L, 0);
    luaD_call(L, L->top - 2, 1, 0);  // call it
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
  CallInfo* ci = L->ci;
  va_list argp;
  va_start(argp, fmt);
  luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  if (isLua(ci)) zandev_runtime_line = currentline(ci);  // no position prefix in the message
  luaG_errormsg(L);
}

lua_Number get_zandev_line(int line) { return kq_from_int(find_tab_line(line, NULL)); }

lua_Number get_zandev_tab(int line) {
  int tab = 0;
  find_tab_line(line, &tab);
  return kq_from_int(tab);
}

void print_table_state(Table* t) {
  for (int i = 0; i < t->sizearray; i++) {
    const TValue* v;
    if (i == 0) {  // key 0 always lives in the hash part
      TValue k;
      setnvalue(&k, 0);
      v = luaH_get(t, &k);
    } else
      v = luaH_getint(t, i);
    printf("  table el %d: %s\n", i, ttisnil(v) ? "-" : "!nill");
  }
}

}  // namespace kqlua
