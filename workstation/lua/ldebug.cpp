// Debug interface: line information, names of variables and functions, hooks, errors.
#include "workstation/lua/ldebug.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "workstation/lua/lapi.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lfunc.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lopcodes.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltable.h"
#include "workstation/lua/ltm.h"
#include "workstation/lua/lvm.h"

// Translates the interpreter's raw state into lines, names and messages. A frame's saved pc is the
// starting point: with the line tables it gives a source line, and by scanning the bytecode before
// it, the code infers which variable or key filled a register. The query functions put those
// answers in lua_Debug or on the stack, while the error functions put them in a message that goes
// through luaG_runerror to luaG_errormsg and ends in a jump out. Hooks share the same pc
// arithmetic, so savedpc must be up to date in a Lua frame before its line or names are asked for.
#define LUA_ENV "_ENV"

namespace tvlua {

// NULL stands for a function that is no closure object, as lua_getinfo passes it, so it is grouped
// with C closures and f->l is not touched.
#define noLuaClosure(f) ((f) == NULL || (f)->c.tt == LUA_VCCL)

static const char *funcnamefromcode(lua_State *L, CallInfo *ci, const char **name);

// savedpc points one past the instruction being run, and pcRel takes that one off: savedpc == code
// + 5 gives 4. Valid for Lua frames only.
static int currentpc(CallInfo *ci) { return pcRel(ci->u.l.savedpc, ci_func(ci)->p); }

// Base line of 'pc': the nearest absolute line entry at or before it (bisection).
static int getbaseline(const Proto *f, int pc, int *basepc) {
  // With no absolute entry at or before pc, counting starts at the function's first line. The base
  // of -1 makes the caller's walk include lineinfo[0].
  if (f->sizeabslineinfo == 0 || pc < f->abslineinfo[0].pc) {
    *basepc = -1;  // start from the beginning
    return f->linedefined;
  }
  unsigned int i;
  if (pc >= f->abslineinfo[f->sizeabslineinfo - 1].pc) {
    i = f->sizeabslineinfo - 1;
  } else {
    unsigned int j = f->sizeabslineinfo - 1;
    i = 0;
    // Keeps abslineinfo[i].pc <= pc < abslineinfo[j].pc. For entries at 10, 20 and 30 and pc 25, m
    // is 1, i becomes 1 and the loop ends with base 20. A single entry is taken by the branch
    // above, so j - 1 cannot wrap.
    while (i < j - 1) {
      unsigned int m = (j + i) / 2;
      if (pc >= f->abslineinfo[m].pc)
        i = m;
      else
        j = m;
    }
  }
  *basepc = f->abslineinfo[i].pc;
  return f->abslineinfo[i].line;
}

int luaG_getfuncline(const Proto *f, int pc) {
  if (f->lineinfo == NULL) return -1;  // no debug information
  int basepc;
  // Adds the deltas after the base up to and including pc. With linedefined 10, deltas 1, 0, 2 and
  // pc 2, the base is -1 and the result is 10 + 1 + 0 + 2 = 13.
  int baseline = getbaseline(f, pc, &basepc);
  while (basepc++ < pc) baseline += f->lineinfo[basepc];  // walk until given instruction
  return baseline;
}

static int getcurrentline(CallInfo *ci) { return luaG_getfuncline(ci_func(ci)->p, currentpc(ci)); }

// Marks the callers as well as the running frame, so that a function already in progress notices
// the new hook once control returns to it.
static void settraps(CallInfo *ci) {
  for (; ci != NULL; ci = ci->previous)
    if (isLua(ci)) ci->u.l.trap = 1;
}

void lua_sethook(lua_State *L, lua_Hook func, int mask, int count) {
  // A missing function or an empty mask each mean "off"; both are cleared so that the two fields
  // agree.
  if (func == NULL || mask == 0) {  // turn off hooks?
    mask = 0;
    func = NULL;
  }
  L->hook = func;
  L->basehookcount = count;
  resethookcount(L);
  L->hookmask = cast_byte(mask);
  // Nothing clears the traps when hooks go off: luaG_traceexec drops a frame's trap itself when it
  // finds no line or count hook.
  if (mask) settraps(L->ci);  // to trace inside 'luaV_execute'
}

lua_Hook lua_gethook(lua_State *L) { return L->hook; }
int lua_gethookmask(lua_State *L) { return L->hookmask; }
int lua_gethookcount(lua_State *L) { return L->basehookcount; }

int lua_getstack(lua_State *L, int level, lua_Debug *ar) {
  int status;
  CallInfo *ci;
  if (level < 0) return 0;
  lua_lock(L);
  // Level 0 is the running function, and base_ci is not a level. With two frames above base_ci,
  // level 2 stops on base_ci with level at 0, which the test below still rejects.
  for (ci = L->ci; level > 0 && ci != &L->base_ci; ci = ci->previous) level--;
  if (level == 0 && ci != &L->base_ci) {  // level found?
    status = 1;
    ar->i_ci = ci;
  } else {
    status = 0;
  }
  lua_unlock(L);
  return status;
}

static const char *upvalname(const Proto *p, int uv) {
  TString *s = check_exp(uv < p->sizeupvalues, p->upvalues[uv].name);
  if (s == NULL) return "?";
  return getstr(s);
}

static const char *findvararg(CallInfo *ci, int n, StkId *pos) {
  if (clLvalue(s2v(ci->func))->p->is_vararg) {
    // The extra arguments lie just below ci->func. With nextra 3, n = -1 gives func - 3, the first
    // one, n = -3 gives func - 1, the last, and n = -4 is refused.
    int nextra = ci->u.l.nextraargs;
    if (n >= -nextra) {  // 'n' is negative
      *pos = ci->func - nextra - (n + 1);
      return "(vararg)";
    }
  }
  return NULL;
}

const char *luaG_findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos) {
  StkId base = ci->func + 1;
  const char *name = NULL;
  if (isLua(ci)) {
    // pos must not be NULL for a negative n, since findvararg stores through it without a test.
    if (n < 0) return findvararg(ci, n, pos);  // access to vararg values?
    name = luaF_getlocalname(ci_func(ci)->p, n, currentpc(ci));
  }
  if (name == NULL) {  // no 'standard' name?
    // A frame's live slots end at the stack top if it is running, otherwise at the function slot
    // of the frame it called. An unnamed slot counts as a temporary if n is from 1 to limit -
    // base.
    StkId limit = (ci == L->ci) ? L->top : ci->next->func;
    if (limit - base >= n && n > 0)
      name = isLua(ci) ? "(temporary)" : "(C temporary)";
    else
      return NULL;
  }
  if (pos) *pos = base + (n - 1);
  return name;
}

const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n) {
  const char *name;
  lua_lock(L);
  if (ar == NULL) {  // information about non-active function?
    // The function is read from the stack top and stays there. Asking at pc 0 finds the names live
    // on entry, that is, the parameters.
    if (!isLfunction(s2v(L->top - 1)))
      name = NULL;
    else
      name = luaF_getlocalname(clLvalue(s2v(L->top - 1))->p, n, 0);
  } else {
    StkId pos = NULL;
    name = luaG_findlocal(L, ar->i_ci, n, &pos);
    if (name) {
      setobjs2s(L, L->top, pos);
      api_incr_top(L);
    }
  }
  lua_unlock(L);
  return name;
}

const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n) {
  StkId pos = NULL;
  const char *name;
  lua_lock(L);
  name = luaG_findlocal(L, ar->i_ci, n, &pos);
  // The new value is popped only when the local was found; on a NULL result it is still on the
  // stack for the caller to remove.
  if (name) {
    setobjs2s(L, pos, L->top - 1);
    L->top--;  // pop value
  }
  lua_unlock(L);
  return name;
}

static void funcinfo(lua_Debug *ar, Closure *cl) {
  if (noLuaClosure(cl)) {
    ar->source = "=[C]";
    ar->srclen = LL("=[C]");
    ar->linedefined = -1;
    ar->lastlinedefined = -1;
    ar->what = "C";
  } else {
    const Proto *p = cl->l.p;
    if (p->source) {
      ar->source = getstr(p->source);
      ar->srclen = tsslen(p->source);
    } else {
      ar->source = "=?";
      ar->srclen = LL("=?");
    }
    ar->linedefined = p->linedefined;
    ar->lastlinedefined = p->lastlinedefined;
    // A main chunk is recognised by linedefined being 0.
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, ar->srclen);
}

static int nextline(const Proto *p, int currentline, int pc) {
  // Small steps are added to the running line, which spares a fresh search for each instruction.
  // The ABSLINEINFO mark is no delta, so there the line is looked up in full.
  if (p->lineinfo[pc] != ABSLINEINFO) return currentline + p->lineinfo[pc];
  return luaG_getfuncline(p, pc);
}

static void collectvalidlines(lua_State *L, Closure *f) {
  // Both branches push exactly one value, nil here or a table below, so the caller's stack layout
  // does not depend on the kind of function.
  if (noLuaClosure(f)) {
    setnilvalue(s2v(L->top));
    api_incr_top(L);
  } else {
    int i;
    TValue v;
    const Proto *p = f->l.p;
    int currentline = p->linedefined;
    Table *t = luaH_new(L);
    sethvalue2s(L, L->top, t);
    // The table goes on the stack before it is filled, because luaH_setint may allocate and the
    // collector must be able to reach it.
    api_incr_top(L);
    setbtvalue(&v);
    for (i = 0; i < p->sizelineinfo; i++) {
      currentline = nextline(p, currentline, i);
      luaH_setint(L, t, currentline, &v);
    }
  }
}

static const char *funcnamefromcall(lua_State *L, CallInfo *ci, const char **name) {
  // ci is the calling frame here. luaD_hook sets CIST_HOOKED on the frame it interrupts, so a hook
  // is named before the frame's current instruction is consulted, which did not call it.
  if (ci->callstatus & CIST_HOOKED) {
    *name = "?";
    return "hook";
  } else if (ci->callstatus & CIST_FIN) {
    *name = "__gc";
    return "metamethod";
  } else if (isLua(ci)) {
    return funcnamefromcode(L, ci, name);
  }
  return NULL;
}

static const char *getfuncname(lua_State *L, CallInfo *ci, const char **name) {
  // A tail call reuses its caller's frame, so ci->previous is not the function that made the call
  // and its instruction would give a wrong name.
  if (ci != NULL && !(ci->callstatus & CIST_TAIL)) return funcnamefromcall(L, ci->previous, name);
  return NULL;
}

static int auxgetinfo(lua_State *L, const char *what, lua_Debug *ar, Closure *f, CallInfo *ci) {
  int status = 1;
  // An unknown letter makes the result 0 but does not stop the loop; the remaining options are
  // still filled in.
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        funcinfo(ar, f);
        break;
      case 'l':
        ar->currentline = (ci && isLua(ci)) ? getcurrentline(ci) : -1;
        break;
      case 'u':
        ar->nups = (f == NULL) ? 0 : f->c.nupvalues;
        if (noLuaClosure(f)) {
          ar->isvararg = 1;
          ar->nparams = 0;
        } else {
          ar->isvararg = f->l.p->is_vararg;
          ar->nparams = f->l.p->numparams;
        }
        break;
      case 't':
        ar->istailcall = (ci) ? ci->callstatus & CIST_TAIL : 0;
        break;
      case 'n':
        ar->namewhat = getfuncname(L, ci, &ar->name);
        if (ar->namewhat == NULL) {
          ar->namewhat = "";
          ar->name = NULL;
        }
        break;
      case 'r':
        // The transfer fields mean something only while luaD_hook has CIST_TRAN set on this frame;
        // otherwise both are reported as 0.
        if (ci == NULL || !(ci->callstatus & CIST_TRAN)) {
          ar->ftransfer = ar->ntransfer = 0;
        } else {
          ar->ftransfer = ci->u2.transferinfo.ftransfer;
          ar->ntransfer = ci->u2.transferinfo.ntransfer;
        }
        break;
      case 'L':
      case 'f':
        break;  // handled by lua_getinfo
      default:
        status = 0;  // invalid option
    }
  }
  return status;
}

int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar) {
  int status;
  Closure *cl;
  CallInfo *ci;
  TValue *func;
  lua_lock(L);
  if (*what == '>') {
    ci = NULL;
    func = s2v(L->top - 1);
    what++;
    // func still points at the popped slot, so that slot must not be overwritten until option 'f'
    // pushes the function again.
    L->top--;  // pop function
  } else {
    ci = ar->i_ci;
    func = s2v(ci->func);
  }
  cl = ttisclosure(func) ? clvalue(func) : NULL;
  status = auxgetinfo(L, what, ar, cl, ci);
  // Pushing order matters to callers: with both 'f' and 'L' the function ends up below the table
  // of lines.
  if (strchr(what, 'f')) {
    setobj2s(L, L->top, func);
    api_incr_top(L);
  }
  if (strchr(what, 'L')) collectvalidlines(L, cl);
  lua_unlock(L);
  return status;
}

// ---- symbolic execution ----

static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name);

static void kname(const Proto *p, int c, const char **name) {
  TValue *kvalue = &p->k[c];
  *name = (ttisstring(kvalue)) ? svalue(kvalue) : "?";
}

static void rname(const Proto *p, int pc, int c, const char **name) {
  // Of the kinds getobjname can return, only "constant" starts with 'c'. A key held in a variable
  // gives "?", as the variable's name is not the key's.
  const char *what = getobjname(p, pc, c, name);
  if (!(what && *what == 'c')) *name = "?";  // not a constant
}

static void rkname(const Proto *p, int pc, Instruction i, const char **name) {
  int c = GETARG_C(i);
  if (GETARG_k(i))
    kname(p, c, name);
  else
    rname(p, pc, c, name);
}

static int filterpc(int pc, int jmptarget) {
  if (pc < jmptarget) return -1;  // a jump may skip it: cannot know who sets the register
  return pc;
}

// last instruction before 'lastpc' that changed 'reg'
static int findsetreg(const Proto *p, int lastpc, int reg) {
  int pc;
  // Instructions are scanned forwards from 0, keeping the latest one that wrote reg; -1 means none
  // or not known for sure.
  int setreg = -1;
  int jmptarget = 0;
  // An instruction in metamethod mode follows the operation that failed to finish, so that
  // operation has not written its target register.
  if (testMMMode(GET_OPCODE(p->code[lastpc]))) lastpc--;  // previous one was not executed
  for (pc = 0; pc < lastpc; pc++) {
    Instruction i = p->code[pc];
    OpCode op = GET_OPCODE(i);
    int a = GETARG_A(i);
    int change;
    switch (op) {
      case OP_LOADNIL: {
        int b = GETARG_B(i);
        // Covers a run of registers: A = 2 and B = 3 set 2 to 5.
        change = (a <= reg && reg <= a + b);
        break;
      }
      case OP_TFORCALL:
        change = (reg >= a + 2);
        break;
      case OP_CALL:
      case OP_TAILCALL:
        // A call may overwrite its own register and everything above it.
        change = (reg >= a);
        break;
      case OP_JMP: {
        int b = GETARG_sJ(i);
        int dest = pc + 1 + b;
        // Remembers the farthest forward jump that lands no later than lastpc. A jump at pc 4 with
        // offset 3 goes to 8, so writes at 5 to 7 may have been skipped.
        if (dest <= lastpc && dest > jmptarget) jmptarget = dest;
        change = 0;
        break;
      }
      default:
        change = (testAMode(op) && reg == a);
        break;
    }
    // A conditional write also discards an earlier sure one: reg set at 2 and again at 6, inside a
    // jump to 8, gives -1, because either may be the source.
    if (change) setreg = filterpc(pc, jmptarget);
  }
  return setreg;
}

static const char *gxf(const Proto *p, int pc, Instruction i, int isup) {
  int t = GETARG_B(i);
  const char *name;
  if (isup)
    name = upvalname(p, t);
  else
    getobjname(p, pc, t, &name);
  // A global access is an index into a variable named _ENV, whether that is an upvalue or a
  // register; indexing anything else is a field.
  return (name && strcmp(name, LUA_ENV) == 0) ? "global" : "field";
}

static const char *getobjname(const Proto *p, int lastpc, int reg, const char **name) {
  int pc;
  *name = luaF_getlocalname(p, reg + 1, lastpc);
  // An active local's name wins; otherwise the name is derived from the instruction that loaded
  // the register.
  if (*name) return "local";
  pc = findsetreg(p, lastpc, reg);
  if (pc != -1) {
    Instruction i = p->code[pc];
    OpCode op = GET_OPCODE(i);
    switch (op) {
      case OP_MOVE: {
        int b = GETARG_B(i);
        // Follows the copy back to its source. findsetreg returns a pc below the one it was given,
        // so the recursion ends.
        if (b < GETARG_A(i)) return getobjname(p, pc, b, name);
        break;
      }
      case OP_GETTABUP: {
        int k = GETARG_C(i);
        kname(p, k, name);
        return gxf(p, pc, i, 1);
      }
      case OP_GETTABLE: {
        int k = GETARG_C(i);
        rname(p, pc, k, name);
        return gxf(p, pc, i, 0);
      }
      case OP_GETI: {
        *name = "integer index";
        return "field";
      }
      case OP_GETFIELD: {
        int k = GETARG_C(i);
        kname(p, k, name);
        return gxf(p, pc, i, 0);
      }
      case OP_GETUPVAL: {
        *name = upvalname(p, GETARG_B(i));
        return "upvalue";
      }
      case OP_LOADK:
      case OP_LOADKX: {
        // OP_LOADKX keeps its constant index in the instruction after it.
        int b = (op == OP_LOADK) ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
        if (ttisstring(&p->k[b])) {
          *name = svalue(&p->k[b]);
          return "constant";
        }
        break;
      }
      case OP_SELF: {
        rkname(p, pc, i, name);
        return "method";
      }
      default:
        break;
    }
  }
  return NULL;
}

// Name of the function called by the instruction at the current pc of 'ci'.
static const char *funcnamefromcode(lua_State *L, CallInfo *ci, const char **name) {
  TMS tm = (TMS)0;
  const Proto *p = ci_func(ci)->p;
  int pc = currentpc(ci);
  Instruction i = p->code[pc];
  switch (GET_OPCODE(i)) {
    case OP_CALL:
    case OP_TAILCALL:
      // The called function sits in register A, so its name is whatever describes that register.
      return getobjname(p, pc, GETARG_A(i), name);
    case OP_TFORCALL: {
      *name = "for iterator";
      return "for iterator";
    }
    case OP_SELF:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_GETI:
    case OP_GETFIELD:
      tm = TM_INDEX;
      break;
    case OP_SETTABUP:
    case OP_SETTABLE:
    case OP_SETI:
    case OP_SETFIELD:
      tm = TM_NEWINDEX;
      break;
    case OP_MMBIN:
    case OP_MMBINI:
    case OP_MMBINK:
      // These instructions carry the metamethod event itself in argument C.
      tm = cast(TMS, GETARG_C(i));
      break;
    case OP_UNM:
      tm = TM_UNM;
      break;
    case OP_BNOT:
      tm = TM_BNOT;
      break;
    case OP_LEN:
      tm = TM_LEN;
      break;
    case OP_CONCAT:
      tm = TM_CONCAT;
      break;
    case OP_EQ:
      tm = TM_EQ;
      break;
    case OP_LT:
    case OP_LTI:
    case OP_GTI:
    case OP_LE:
    case OP_LEI:
    case OP_GEI:
      *name = "order";  // every order comparison goes by one name, '__lt' or '__le' alike
      return "metamethod";
    // Leaving a block or function can run closing methods, so a call made from here is a __close.
    case OP_CLOSE:
    case OP_RETURN:
      tm = TM_CLOSE;
      break;
    default:
      return NULL;
  }
  *name = getstr(G(L)->tmname[tm]) + 2;  // skip the '__'
  return "metamethod";
}

// ---- errors ----

static int isinstack(CallInfo *ci, const TValue *o) {
  StkId pos;
  // Compares addresses slot by slot, since o may point outside the stack, where pointer
  // subtraction would mean nothing. A copy of the value does not match.
  for (pos = ci->func + 1; pos < ci->top; pos++) {
    if (o == s2v(pos)) return 1;
  }
  return 0;
}

static const char *getupvalname(CallInfo *ci, const TValue *o, const char **name) {
  LClosure *c = ci_func(ci);
  int i;
  for (i = 0; i < c->nupvalues; i++) {
    UpVal *uv = c->upvals[i];
    // Identity again, not equality: o must be the very cell that the upvalue refers to.
    if (uv->v == o) {
      *name = upvalname(c->p, i);
      return "upvalue";
    }
  }
  return NULL;
}

// " (kind 'name')" for a value of the running Lua function, or ""
static const char *varinfo(lua_State *L, const TValue *o) {
  const char *name = NULL;
  CallInfo *ci = L->ci;
  const char *kind = NULL;
  // Names come from bytecode, so an error raised in a C function gets no variable description. The
  // register number used below is o's distance from the first slot after func.
  if (isLua(ci)) {
    kind = getupvalname(ci, o, &name);
    if (!kind && isinstack(ci, o))
      kind = getobjname(ci_func(ci)->p, currentpc(ci), cast_int(cast(StkId, o) - (ci->func + 1)), &name);
  }
  return (kind) ? luaO_pushfstring(L, " (%s '%s')", kind, name) : "";
}

// Yields texts such as "attempt to index a nil value (field 'x')", with extra holding the
// parenthesised part or an empty string.
[[noreturn]] static void typeerror(lua_State *L, const TValue *o, const char *op, const char *extra) {
  const char *t = luaT_objtypename(L, o);
  luaG_runerror(L, "attempt to %s a %s value%s", op, t, extra);
}

l_noret luaG_typeerror(lua_State *L, const TValue *o, const char *op) { typeerror(L, o, op, varinfo(L, o)); }

l_noret luaG_forerror(lua_State *L, const TValue *o, const char *what) {
  luaG_runerror(L, "bad 'for' %s (number expected, got %s)", what, luaT_objtypename(L, o));
}

l_noret luaG_concaterror(lua_State *L, const TValue *p1, const TValue *p2) {
  // Blames the operand that cannot be concatenated: in "a" .. {} the first is fine, so the table
  // is reported.
  if (ttisstring(p1) || cvt2str(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

l_noret luaG_opinterror(lua_State *L, const TValue *p1, const TValue *p2, const char *msg) {
  // Blames the first operand if it is not a number, else the second: {} + 1 and 1 + {} both report
  // the table.
  if (!ttisnumber(p1)) p2 = p1;  // first operand is wrong?
  luaG_typeerror(L, p2, msg);
}

l_noret luaG_tointerror(lua_State *L, const TValue *p1, const TValue *p2) {
  lua_Integer temp;
  // The second operand is reported only if the first converts: 3 | 2.5 names the 2.5.
  if (!luaV_tointegerns(p1, &temp, LUA_FLOORN2I)) p2 = p1;
  luaG_runerror(L, "number%s has no integer representation", varinfo(L, p2));
}

l_noret luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2) {
  const char *t1 = luaT_objtypename(L, p1);
  const char *t2 = luaT_objtypename(L, p2);
  if (strcmp(t1, t2) == 0)
    luaG_runerror(L, "attempt to compare two %s values", t1);
  else
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

// add "chunkid:line:" to a message; the chunk id of a string chunk is empty
const char *luaG_addinfo(lua_State *L, const char *msg, TString *src, int line) {
  char buff[LUA_IDSIZE];
  if (src) {
    luaO_chunkid(buff, getstr(src), tsslen(src));
  } else {
    // Without a source the prefix is "?" in place of a chunk name.
    buff[0] = '?';
    buff[1] = '\0';
  }
  return luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
}

l_noret luaG_errormsg(lua_State *L) {
  if (L->errfunc != 0) {  // is there an error handling function?
    // errfunc is kept as an offset, so it stays valid when the stack is reallocated, and is turned
    // into a pointer just before use.
    StkId errfunc = restorestack(L, L->errfunc);
    setobjs2s(L, L->top, L->top - 1);   // move argument
    setobjs2s(L, L->top - 1, errfunc);  // push function
    // The top has gone from [msg] to [handler, msg]. The call leaves one result in their place,
    // and that becomes the error value luaD_seterrorobj copies from the top.
    L->top++;
    luaD_callnoyield(L, L->top - 2, 1);
  }
  luaD_throw(L, LUA_ERRRUN);
}

l_noret luaG_runerror(lua_State *L, const char *fmt, ...) {
  CallInfo *ci = L->ci;
  const char *msg;
  va_list argp;
  luaC_checkGC(L);
  va_start(argp, fmt);
  msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  // The version with a position is pushed above the plain one, and the throw uses the topmost
  // value. Errors from C functions get no position here.
  if (isLua(ci)) luaG_addinfo(L, msg, ci_func(ci)->p->source, getcurrentline(ci));
  luaG_errormsg(L);
}

// ---- hooks ----

static int changedline(const Proto *p, int oldpc, int newpc) {
  if (p->lineinfo == NULL) return 0;
  while (oldpc++ < newpc) {
    // Up to the first nonzero entry the line is unchanged, so oldpc - 1 still has the starting
    // line. The full lines are compared because later deltas may cancel out: +1 then -1 is no
    // change.
    if (p->lineinfo[oldpc] != 0) return (luaG_getfuncline(p, oldpc - 1) != luaG_getfuncline(p, newpc));
  }
  return 0;
}

// Hook processing before an instruction; a hook that yields marks the frame so that it
// is not called again for the same instruction after the resume.
int luaG_traceexec(lua_State *L, const Instruction *pc) {
  CallInfo *ci = L->ci;
  lu_byte mask = cast_byte(L->hookmask);
  const Proto *p = ci_func(ci)->p;
  int counthook;
  if (!(mask & (LUA_MASKLINE | LUA_MASKCOUNT))) {  // no hooks?
    // Clearing the trap lets the interpreter stop calling this function for the frame; returning 1
    // elsewhere keeps it on.
    ci->u.l.trap = 0;
    return 0;
  }
  pc++;  // reference is always next instruction
  ci->u.l.savedpc = pc;
  counthook = (--L->hookcount == 0 && (mask & LUA_MASKCOUNT));
  if (counthook)
    resethookcount(L);
  else if (!(mask & LUA_MASKLINE))
    return 1;                             // no line hook and count != 0
  if (ci->callstatus & CIST_HOOKYIELD) {  // called hook last time?
    ci->callstatus &= ~CIST_HOOKYIELD;
    return 1;  // do not call hook again (VM yielded, so it did not move)
  }
  // Raises the top over all the frame's registers so a hook cannot overwrite them, unless the
  // instruction takes its operand count from the current top.
  if (!isIT(*(ci->u.l.savedpc - 1))) L->top = ci->top;  // prepare top
  if (counthook) luaD_hook(L, LUA_HOOKCOUNT, -1, 0, 0);
  if (mask & LUA_MASKLINE) {
    int npci = pcRel(pc, p);
    int oldpc = (L->oldpc < p->sizecode) ? L->oldpc : 0;  // 'oldpc' may be from another function
    // Fires on entering a function, on a jump back or to itself, and on a new line. As pc is
    // already incremented, the middle test means npci <= oldpc: at oldpc 7, npci 7 passes and 8
    // does not.
    if (npci == 0 || pc <= p->code + oldpc + 1 || changedline(p, oldpc, npci)) {
      int newline = luaG_getfuncline(p, npci);
      luaD_hook(L, LUA_HOOKLINE, newline, 0, 0);
    }
    L->oldpc = npci;
  }
  // For a Lua frame lua_yieldk just sets the status and returns through the hook, so the actual
  // jump is made here.
  if (L->status == LUA_YIELD) {       // did hook yield?
    // When the instruction is repeated after the resume, the counter drops from 1 to 0 again and
    // is reloaded, and the CIST_HOOKYIELD test then returns before a second hook call.
    if (counthook) L->hookcount = 1;  // undo decrement to zero
    ci->u.l.savedpc--;                // undo increment (resume will increment it again)
    ci->callstatus |= CIST_HOOKYIELD;
    luaD_throw(L, LUA_YIELD);
  }
  return 1;
}

}  // namespace tvlua
