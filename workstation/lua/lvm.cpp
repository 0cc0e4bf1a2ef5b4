// The bytecode interpreter, with the per-instruction cycle charge and the budget yield.
#include "workstation/lua/lvm.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lfunc.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lopcodes.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltable.h"
#include "workstation/lua/ltm.h"

namespace tvlua {

#define MAXTAGLOOP 2000  // steps of an '__index'/'__newindex' chain

#define NBM (53)  // mantissa bits of a double
#define MAXINTFITSF ((lua_Unsigned)1 << NBM)
#define l_intfitsf(i) ((MAXINTFITSF + l_castS2U(i)) <= (2 * MAXINTFITSF))

static int l_strton(const TValue *obj, TValue *result) {
  if (!cvt2num(obj)) return 0;
  return (luaO_str2num(svalue(obj), result) == vslen(obj) + 1);
}

int luaV_tonumber_(lua_State *L, const TValue *obj, lua_Number *n) {
  TValue v;
  UNUSED(L);
  if (ttisinteger(obj)) {
    *n = cast_num(ivalue(obj));
    return 1;
  } else if (l_strton(obj, &v)) {
    *n = nvalue(&v);
    return 1;
  }
  return 0;
}

int luaV_flttointeger(lua_Number n, lua_Integer *p, F2Imod mode) {
  lua_Number f = l_floor(n);
  if (n != f) {  // not an integral value?
    if (mode == F2Ieq)
      return 0;
    else if (mode == F2Iceil)
      f += 1;
  }
  return lua_numbertointeger(f, p);
}

// no string coercion
int luaV_tointegerns(const TValue *obj, lua_Integer *p, F2Imod mode) {
  if (ttisfloat(obj)) return luaV_flttointeger(fltvalue(obj), p, mode);
  if (ttisinteger(obj)) {
    *p = ivalue(obj);
    return 1;
  }
  return 0;
}

int luaV_tointeger(const TValue *obj, lua_Integer *p, F2Imod mode) {
  TValue v;
  if (l_strton(obj, &v)) obj = &v;  // numerical string: use its number
  return luaV_tointegerns(obj, p, mode);
}

// ---- for loops ----

static int forlimit(lua_State *L, lua_Integer init, const TValue *lim, lua_Integer *p, lua_Integer step) {
  if (!luaV_tointeger(lim, p, (step < 0 ? F2Iceil : F2Ifloor))) {
    lua_Number flim;
    if (!tonumber(lim, &flim)) luaG_forerror(L, lim, "limit");
    // a float out of integer bounds
    if (luai_numlt(0, flim)) {
      if (step < 0) return 1;
      *p = LUA_MAXINTEGER;
    } else {
      if (step > 0) return 1;
      *p = LUA_MININTEGER;
    }
  }
  return (step > 0 ? init > *p : init < *p);  // not to run?
}

// Prepare a numeric loop; returns true to skip it. An integer loop keeps an iteration
// count in place of the limit.
static int forprep(lua_State *L, StkId ra) {
  TValue *pinit = s2v(ra);
  TValue *plimit = s2v(ra + 1);
  TValue *pstep = s2v(ra + 2);
  if (ttisinteger(pinit) && ttisinteger(pstep)) {
    lua_Integer init = ivalue(pinit);
    lua_Integer step = ivalue(pstep);
    lua_Integer limit;
    if (step == 0) luaG_runerror(L, "'for' step is zero");
    setivalue(s2v(ra + 3), init);  // control variable
    if (forlimit(L, init, plimit, &limit, step)) return 1;
    lua_Unsigned count;
    if (step > 0) {
      count = l_castS2U(limit) - l_castS2U(init);
      if (step != 1) count /= l_castS2U(step);
    } else {
      count = l_castS2U(init) - l_castS2U(limit);
      count /= l_castS2U(-(step + 1)) + 1u;  // 'step+1' avoids negating mininteger
    }
    setivalue(plimit, l_castU2S(count));
  } else {
    lua_Number init, flimit, step;
    if (l_unlikely(!tonumber(plimit, &flimit))) luaG_forerror(L, plimit, "limit");
    if (l_unlikely(!tonumber(pstep, &step))) luaG_forerror(L, pstep, "step");
    if (l_unlikely(!tonumber(pinit, &init))) luaG_forerror(L, pinit, "initial value");
    if (step == 0) luaG_runerror(L, "'for' step is zero");
    if (luai_numlt(0, step) ? luai_numlt(flimit, init) : luai_numlt(init, flimit)) return 1;
    setfltvalue(plimit, flimit);
    setfltvalue(pstep, step);
    setfltvalue(s2v(ra), init);
    setfltvalue(s2v(ra + 3), init);
  }
  return 0;
}

static int floatforloop(StkId ra) {
  lua_Number step = fltvalue(s2v(ra + 2));
  lua_Number limit = fltvalue(s2v(ra + 1));
  lua_Number idx = fltvalue(s2v(ra));
  idx = luai_numadd(L, idx, step);
  if (luai_numlt(0, step) ? luai_numle(idx, limit) : luai_numle(limit, idx)) {
    chgfltvalue(s2v(ra), idx);
    setfltvalue(s2v(ra + 3), idx);
    return 1;
  }
  return 0;
}

// ---- table access ----

void luaV_finishget(lua_State *L, const TValue *t, TValue *key, StkId val, const TValue *slot) {
  int loop;
  const TValue *tm;
  for (loop = 0; loop < MAXTAGLOOP; loop++) {
    if (slot == NULL) {  // 't' is not a table
      tm = luaT_gettmbyobj(L, t, TM_INDEX);
      if (l_unlikely(notm(tm))) luaG_typeerror(L, t, "index");
    } else {
      tm = fasttm(L, hvalue(t)->metatable, TM_INDEX);
      if (tm == NULL) {
        setnilvalue(s2v(val));
        return;
      }
    }
    if (ttisfunction(tm)) {
      luaT_callTMres(L, tm, t, key, val);
      return;
    }
    t = tm;  // else try to access 'tm[key]'
    if (luaV_fastget(L, t, key, slot, luaH_get)) {
      setobj2s(L, val, slot);
      return;
    }
  }
  luaG_runerror(L, "'__index' chain too long; possible loop");
}

void luaV_finishset(lua_State *L, const TValue *t, TValue *key, TValue *val, const TValue *slot) {
  int loop;
  for (loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue *tm;
    if (slot != NULL) {  // 't' is a table
      Table *h = hvalue(t);
      tm = fasttm(L, h->metatable, TM_NEWINDEX);
      if (tm == NULL) {
        if (isabstkey(slot)) slot = luaH_newkey(L, h, key);
        setobj2t(L, cast(TValue *, slot), val);
        invalidateTMcache(h);
        luaC_barrierback(L, obj2gco(h), val);
        return;
      }
    } else {
      tm = luaT_gettmbyobj(L, t, TM_NEWINDEX);
      if (l_unlikely(notm(tm))) luaG_typeerror(L, t, "index");
    }
    if (ttisfunction(tm)) {
      luaT_callTM(L, tm, t, key, val);
      return;
    }
    t = tm;
    if (luaV_fastget(L, t, key, slot, luaH_get)) {
      luaV_finishfastset(L, t, slot, val);
      return;
    }
  }
  luaG_runerror(L, "'__newindex' chain too long; possible loop");
}

// ---- comparison ----

// strings compared with the C library's collation, piece by piece across embedded zeros
static int l_strcmp(const TString *ls, const TString *rs) {
  const char *l = getstr(ls);
  size_t ll = tsslen(ls);
  const char *r = getstr(rs);
  size_t lr = tsslen(rs);
  for (;;) {
    int temp = strcoll(l, r);
    if (temp != 0) return temp;
    size_t len = strlen(l);
    if (len == lr)
      return (len == ll) ? 0 : 1;
    else if (len == ll)
      return -1;
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

static inline int LTintfloat(lua_Integer i, lua_Number f) {
  if (l_intfitsf(i)) return luai_numlt(cast_num(i), f);
  lua_Integer fi;
  if (luaV_flttointeger(f, &fi, F2Iceil)) return i < fi;
  return f > 0;
}

static inline int LEintfloat(lua_Integer i, lua_Number f) {
  if (l_intfitsf(i)) return luai_numle(cast_num(i), f);
  lua_Integer fi;
  if (luaV_flttointeger(f, &fi, F2Ifloor)) return i <= fi;
  return f > 0;
}

static inline int LTfloatint(lua_Number f, lua_Integer i) {
  if (l_intfitsf(i)) return luai_numlt(f, cast_num(i));
  lua_Integer fi;
  if (luaV_flttointeger(f, &fi, F2Ifloor)) return fi < i;
  return f < 0;
}

static inline int LEfloatint(lua_Number f, lua_Integer i) {
  if (l_intfitsf(i)) return luai_numle(f, cast_num(i));
  lua_Integer fi;
  if (luaV_flttointeger(f, &fi, F2Iceil)) return fi <= i;
  return f < 0;
}

static inline int LTnum(const TValue *l, const TValue *r) {
  if (ttisinteger(l)) {
    lua_Integer li = ivalue(l);
    if (ttisinteger(r)) return li < ivalue(r);
    return LTintfloat(li, fltvalue(r));
  }
  lua_Number lf = fltvalue(l);
  if (ttisfloat(r)) return luai_numlt(lf, fltvalue(r));
  return LTfloatint(lf, ivalue(r));
}

static inline int LEnum(const TValue *l, const TValue *r) {
  if (ttisinteger(l)) {
    lua_Integer li = ivalue(l);
    if (ttisinteger(r)) return li <= ivalue(r);
    return LEintfloat(li, fltvalue(r));
  }
  lua_Number lf = fltvalue(l);
  if (ttisfloat(r)) return luai_numle(lf, fltvalue(r));
  return LEfloatint(lf, ivalue(r));
}

static int lessthanothers(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(tsvalue(l), tsvalue(r)) < 0;
  return luaT_callorderTM(L, l, r, TM_LT);
}

int luaV_lessthan(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisnumber(l) && ttisnumber(r)) return LTnum(l, r);
  return lessthanothers(L, l, r);
}

static int lessequalothers(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(tsvalue(l), tsvalue(r)) <= 0;
  return luaT_callorderTM(L, l, r, TM_LE);
}

int luaV_lessequal(lua_State *L, const TValue *l, const TValue *r) {
  if (ttisnumber(l) && ttisnumber(r)) return LEnum(l, r);
  return lessequalothers(L, l, r);
}

// Equality; L == NULL means raw equality (no metamethods).
int luaV_equalobj(lua_State *L, const TValue *t1, const TValue *t2) {
  const TValue *tm;
  if (ttypetag(t1) != ttypetag(t2)) {  // not the same variant?
    if (ttype(t1) != ttype(t2) || ttype(t1) != LUA_TNUMBER) return 0;
    lua_Integer i1, i2;  // compare two numbers with different variants
    return (luaV_tointegerns(t1, &i1, F2Ieq) && luaV_tointegerns(t2, &i2, F2Ieq) && i1 == i2);
  }
  switch (ttypetag(t1)) {
    case LUA_VNIL:
    case LUA_VFALSE:
    case LUA_VTRUE:
      return 1;
    case LUA_VNUMINT:
      return (ivalue(t1) == ivalue(t2));
    case LUA_VNUMFLT:
      return luai_numeq(fltvalue(t1), fltvalue(t2));
    case LUA_VLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    case LUA_VLCF:
      return fvalue(t1) == fvalue(t2);
    case LUA_VSHRSTR:
      return eqshrstr(tsvalue(t1), tsvalue(t2));
    case LUA_VLNGSTR:
      return luaS_eqlngstr(tsvalue(t1), tsvalue(t2));
    case LUA_VUSERDATA: {
      if (uvalue(t1) == uvalue(t2)) return 1;
      if (L == NULL) return 0;
      tm = fasttm(L, uvalue(t1)->metatable, TM_EQ);
      if (tm == NULL) tm = fasttm(L, uvalue(t2)->metatable, TM_EQ);
      break;
    }
    case LUA_VTABLE: {
      if (hvalue(t1) == hvalue(t2)) return 1;
      if (L == NULL) return 0;
      tm = fasttm(L, hvalue(t1)->metatable, TM_EQ);
      if (tm == NULL) tm = fasttm(L, hvalue(t2)->metatable, TM_EQ);
      break;
    }
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == NULL) return 0;
  luaT_callTMres(L, tm, t1, t2, L->top);
  return !l_isfalse(s2v(L->top));
}

// ---- concatenation, length, arithmetic ----

#define tostring(L, o) (ttisstring(o) || (cvt2str(o) && (luaO_tostring(L, o), 1)))
#define isemptystr(o) (ttisshrstring(o) && tsvalue(o)->shrlen == 0)

static void copy2buff(StkId top, int n, char *buff) {
  size_t tl = 0;
  do {
    size_t l = vslen(s2v(top - n));
    memcpy(buff + tl, svalue(s2v(top - n)), l * sizeof(char));
    tl += l;
  } while (--n > 0);
}

// Concatenate 'total' values at the top of the stack, from right to left.
void luaV_concat(lua_State *L, int total) {
  if (total == 1) return;
  do {
    StkId top = L->top;
    int n = 2;
    if (!(ttisstring(s2v(top - 2)) || cvt2str(s2v(top - 2))) || !tostring(L, s2v(top - 1))) {
      luaT_tryconcatTM(L);
    } else if (isemptystr(s2v(top - 1))) {
      cast_void(tostring(L, s2v(top - 2)));
    } else if (isemptystr(s2v(top - 2))) {
      setobjs2s(L, top - 2, top - 1);
    } else {
      size_t tl = vslen(s2v(top - 1));
      TString *ts;
      for (n = 1; n < total && tostring(L, s2v(top - n - 1)); n++) {
        size_t l = vslen(s2v(top - n - 1));
        if (l_unlikely(l >= (MAX_SIZE / sizeof(char)) - tl)) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      if (tl <= LUAI_MAXSHORTLEN) {  // short string: build it in a local buffer
        char buff[LUAI_MAXSHORTLEN];
        copy2buff(top, n, buff);
        ts = luaS_newlstr(L, buff, tl);
      } else {  // long string: build it in place
        ts = luaS_createlngstrobj(L, tl);
        copy2buff(top, n, getstr(ts));
      }
      setsvalue2s(L, top - n, ts);
    }
    total -= n - 1;
    L->top -= n - 1;
  } while (total > 1);
}

void luaV_objlen(lua_State *L, StkId ra, const TValue *rb) {
  const TValue *tm;
  switch (ttypetag(rb)) {
    case LUA_VTABLE: {
      Table *h = hvalue(rb);
      tm = fasttm(L, h->metatable, TM_LEN);
      if (tm) break;
      setivalue(s2v(ra), luaH_getn(h));
      return;
    }
    case LUA_VSHRSTR:
      setivalue(s2v(ra), tsvalue(rb)->shrlen);
      return;
    case LUA_VLNGSTR:
      setivalue(s2v(ra), tsvalue(rb)->u.lnglen);
      return;
    default: {
      tm = luaT_gettmbyobj(L, rb, TM_LEN);
      if (l_unlikely(notm(tm))) luaG_typeerror(L, rb, "get length of");
      break;
    }
  }
  luaT_callTMres(L, tm, rb, rb, ra);
}

// Floor division; a zero divisor gives maxinteger (or -maxinteger for a negative dividend).
lua_Integer luaV_idiv(lua_State *L, lua_Integer m, lua_Integer n) {
  UNUSED(L);
  if (l_unlikely(l_castS2U(n) + 1u <= 1u)) {  // special cases: -1 or 0
    if (n == 0) return (m >= 0) ? LUA_MAXINTEGER : -LUA_MAXINTEGER;
    return intop(-, 0, m);  // n == -1; avoid overflow with mininteger // -1
  }
  lua_Integer q = m / n;
  if ((m ^ n) < 0 && m % n != 0) q -= 1;  // different signs and not exact: floor
  return q;
}

// Modulo; a zero divisor gives 0.
lua_Integer luaV_mod(lua_State *L, lua_Integer m, lua_Integer n) {
  UNUSED(L);
  if (l_unlikely(l_castS2U(n) + 1u <= 1u)) return 0;  // -1 or 0
  lua_Integer r = m % n;
  if (r != 0 && (r ^ n) < 0) r += n;  // result has the sign of the divisor
  return r;
}

lua_Number luaV_modf(lua_State *L, lua_Number m, lua_Number n) {
  lua_Number r;
  luai_nummod(L, m, n, r);
  return r;
}

#define NBITS cast_int(sizeof(lua_Integer) * CHAR_BIT)

lua_Integer luaV_shiftl(lua_Integer x, lua_Integer y) {
  if (y < 0) {
    if (y <= -NBITS) return 0;
    return intop(>>, x, -y);
  }
  if (y >= NBITS) return 0;
  return intop(<<, x, y);
}

static void pushclosure(lua_State *L, Proto *p, UpVal **encup, StkId base, StkId ra) {
  int nup = p->sizeupvalues;
  Upvaldesc *uv = p->upvalues;
  int i;
  LClosure *ncl = luaF_newLclosure(L, nup);
  ncl->p = p;
  setclLvalue2s(L, ra, ncl);  // anchor new closure in stack
  for (i = 0; i < nup; i++) {
    if (uv[i].instack)
      ncl->upvals[i] = luaF_findupval(L, base + uv[i].idx);
    else
      ncl->upvals[i] = encup[uv[i].idx];
    luaC_objbarrier(L, ncl, ncl->upvals[i]);
  }
}

// Finish an instruction interrupted by a yield inside a metamethod or call.
void luaV_finishOp(lua_State *L) {
  CallInfo *ci = L->ci;
  StkId base = ci->func + 1;
  Instruction inst = *(ci->u.l.savedpc - 1);  // interrupted instruction
  OpCode op = GET_OPCODE(inst);
  switch (op) {
    case OP_MMBIN:
    case OP_MMBINI:
    case OP_MMBINK: {
      setobjs2s(L, base + GETARG_A(*(ci->u.l.savedpc - 2)), --L->top);
      break;
    }
    case OP_UNM:
    case OP_BNOT:
    case OP_LEN:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_GETI:
    case OP_GETFIELD:
    case OP_SELF: {
      setobjs2s(L, base + GETARG_A(inst), --L->top);
      break;
    }
    case OP_LT:
    case OP_LE:
    case OP_LTI:
    case OP_LEI:
    case OP_GTI:
    case OP_GEI:
    case OP_EQ: {  // OP_EQI and OP_EQK cannot yield
      int res = !l_isfalse(s2v(L->top - 1));
      L->top--;
      if (ci->callstatus & CIST_LEQ) {  // "<=" using "<" instead?
        ci->callstatus ^= CIST_LEQ;
        res = !res;
      }
      if (res != GETARG_k(inst)) ci->u.l.savedpc++;  // condition failed: skip jump
      break;
    }
    case OP_CONCAT: {
      StkId top = L->top - 1;  // top when 'luaT_tryconcatTM' was called
      int a = GETARG_A(inst);
      int total = cast_int(top - 1 - (base + a));  // yet to concatenate
      setobjs2s(L, top - 2, top);                  // put TM result in proper position
      L->top = top - 1;
      luaV_concat(L, total);  // may yield again
      break;
    }
    default:
      break;  // OP_TFORCALL, OP_CALL, OP_TAILCALL, OP_SET*: nothing to do
  }
}

// ---- the budget ----

#if !defined(TVLUA_BENCH_NO_BUDGET_TEST)  // a benchmark build without the budget test
// The budget of the slice is spent and the thread can yield. A frame resumed from a budget
// (or hook) yield runs one instruction first; otherwise the thread is suspended before
// the instruction at 'pc', as a yield of no values.
static void budgetyield(lua_State *L, CallInfo *ci, const Instruction *pc) {
  L->yielded_to_escape_slice = 1;
  if (ci->callstatus & CIST_HOOKYIELD) {
    ci->callstatus &= ~CIST_HOOKYIELD;
    return;
  }
  if (!isIT(*pc)) L->top = ci->top;  // keep every register visible to the collector
  ci->u.l.savedpc = pc;
  lua_yieldk(L, 0, 0, NULL);
  ci->callstatus |= CIST_HOOKYIELD;
  luaD_throw(L, LUA_YIELD);
}

// A thread that cannot yield has run past the slice's hard limit: the instruction at 'pc'
// is not executed; an error is raised in its place (and again at every instruction that
// follows while the counter stays past the limit, so only unwinding gets the thread back to
// code that can yield, where the budget suspends it).
l_noret static hardlimit(lua_State *L, CallInfo *ci, const Instruction *pc) {
  if (!isIT(*pc)) L->top = ci->top;  // the message must not land on a live register
  ci->u.l.savedpc = pc;
  luaG_runerror(L, "cpu limit exceeded");
}

// The budget test and the charge of 2 on the global counter, exactly as at every
// instruction; runs when the local counter reaches its stop point.
__attribute__((noinline)) static void budgetslow(lua_State *L, CallInfo *ci, const Instruction *pc) {
  if ((cpu_cycles | cpu_superyielding) > cpu_cycles_max) {
    if (yieldable(L)) {
      budgetyield(L, ci, pc);
    } else if (cpu_cycles > cpu_cycles_max) {  // not only a forced yield: an overrun
      cpu_overrun |= CPU_OVERRAN;
      if (cpu_cycles > cpu_cycles_hard_max && cpu_hard_limit_stops()) hardlimit(L, ci, pc);
    }
  }
  if (l_unlikely(__builtin_add_overflow(cpu_cycles, 2, &cpu_cycles))) cpu_cycles = INT32_MAX;
}
#endif

// The interpreter keeps the slice's counter in a local while it runs its own instructions,
// as the distance 'left' to a stop point: the counter is 'stop - left'. Charging 2 is
// 'left -= 2', and while the result is not negative the counter (before the charge) was
// at most the stop point minus 2. The stop point is chosen so that this implies the budget
// test fails and the add cannot saturate: the counter is at most max - s (s, the forced
// yield word read as unsigned), and x | s <= x + s, so (counter | s) <= max (a word with
// the sign bit set lets a counter pass only when max >= 0, and counter | s is negative);
// and it is at most INT32_MAX - 2. The sign of the subtraction is then the whole fast
// test; anything else takes the exact test in 'budgetslow'. 64 bits, so that nothing here
// overflows.
static inline int64_t budgetstop() {
  int64_t stop = int64_t(cpu_cycles_max) - int64_t(uint32_t(cpu_superyielding));
  return (stop < INT32_MAX - 2 ? stop : INT32_MAX - 2) + 2;
}

// Operand of a peek: an integer, or a float with an exact integer value.
static inline int peekaddr(const TValue *o, lua_Integer *a) {
  if (ttisinteger(o)) {
    *a = ivalue(o);
    return 1;
  }
  return ttisfloat(o) && luaV_flttointeger(fltvalue(o), a, F2Ieq);
}

#define peekaddr32(a) (cast(int32_t, cast(uint32_t, l_castS2U(a))))

// ---- the interpreter ----

#define l_addi(L, a, b) intop(+, a, b)
#define l_subi(L, a, b) intop(-, a, b)
#define l_muli(L, a, b) intop(*, a, b)
#define l_band(a, b) intop(&, a, b)
#define l_bor(a, b) intop(|, a, b)
#define l_bxor(a, b) intop(^, a, b)
#define l_lti(a, b) (a < b)
#define l_lei(a, b) (a <= b)
#define l_gti(a, b) (a > b)
#define l_gei(a, b) (a >= b)

#define luai_numdivz(L, a, b) tv_fltdiv(a, b)
#define luai_numidivz(L, a, b) l_floor(tv_fltdiv(a, b))

#define op_arithI(L, iop, fop)                \
  {                                           \
    TValue *v1 = vRB(i);                      \
    int imm = GETARG_sC(i);                   \
    if (ttisinteger(v1)) {                    \
      lua_Integer iv1 = ivalue(v1);           \
      pc++;                                   \
      setivalue(s2v(ra), iop(L, iv1, imm));   \
    } else if (ttisfloat(v1)) {               \
      lua_Number nb = fltvalue(v1);           \
      lua_Number fimm = cast_num(imm);        \
      pc++;                                   \
      setfltvalue(s2v(ra), fop(L, nb, fimm)); \
    }                                         \
  }

#define op_arithf_aux(L, v1, v2, fop)               \
  {                                                 \
    lua_Number n1;                                  \
    lua_Number n2;                                  \
    if (tonumberns(v1, n1) && tonumberns(v2, n2)) { \
      pc++;                                         \
      setfltvalue(s2v(ra), fop(L, n1, n2));         \
    }                                               \
  }

#define op_arithf(L, fop)          \
  {                                \
    TValue *v1 = vRB(i);           \
    TValue *v2 = vRC(i);           \
    op_arithf_aux(L, v1, v2, fop); \
  }
#define op_arithfK(L, fop)         \
  {                                \
    TValue *v1 = vRB(i);           \
    TValue *v2 = KC(i);            \
    op_arithf_aux(L, v1, v2, fop); \
  }

#define op_arith_aux(L, v1, v2, iop, fop)     \
  {                                           \
    if (ttisinteger(v1) && ttisinteger(v2)) { \
      lua_Integer i1 = ivalue(v1);            \
      lua_Integer i2 = ivalue(v2);            \
      pc++;                                   \
      setivalue(s2v(ra), iop(L, i1, i2));     \
    } else                                    \
      op_arithf_aux(L, v1, v2, fop);          \
  }

#define op_arith(L, iop, fop)          \
  {                                    \
    TValue *v1 = vRB(i);               \
    TValue *v2 = vRC(i);               \
    op_arith_aux(L, v1, v2, iop, fop); \
  }
#define op_arithK(L, iop, fop)         \
  {                                    \
    TValue *v1 = vRB(i);               \
    TValue *v2 = KC(i);                \
    op_arith_aux(L, v1, v2, iop, fop); \
  }

#define op_bitwiseK(L, op)            \
  {                                   \
    TValue *v1 = vRB(i);              \
    TValue *v2 = KC(i);               \
    lua_Integer i1;                   \
    lua_Integer i2 = ivalue(v2);      \
    if (tointegerns(v1, &i1)) {       \
      pc++;                           \
      setivalue(s2v(ra), op(i1, i2)); \
    }                                 \
  }

#define op_bitwise(L, op)                               \
  {                                                     \
    TValue *v1 = vRB(i);                                \
    TValue *v2 = vRC(i);                                \
    lua_Integer i1;                                     \
    lua_Integer i2;                                     \
    if (tointegerns(v1, &i1) && tointegerns(v2, &i2)) { \
      pc++;                                             \
      setivalue(s2v(ra), op(i1, i2));                   \
    }                                                   \
  }

#define op_order(L, opi, opn, other)                  \
  {                                                   \
    int cond;                                         \
    TValue *rb = vRB(i);                              \
    if (ttisinteger(s2v(ra)) && ttisinteger(rb)) {    \
      lua_Integer ia = ivalue(s2v(ra));               \
      lua_Integer ib = ivalue(rb);                    \
      cond = opi(ia, ib);                             \
    } else if (ttisnumber(s2v(ra)) && ttisnumber(rb)) \
      cond = opn(s2v(ra), rb);                        \
    else                                              \
      Protect(cond = other(L, s2v(ra), rb));          \
    docondjump();                                     \
  }

#define op_orderI(L, opi, opf, inv, tm)                                \
  {                                                                    \
    int cond;                                                          \
    int im = GETARG_sB(i);                                             \
    if (ttisinteger(s2v(ra)))                                          \
      cond = opi(ivalue(s2v(ra)), im);                                 \
    else if (ttisfloat(s2v(ra))) {                                     \
      lua_Number fa = fltvalue(s2v(ra));                               \
      lua_Number fim = cast_num(im);                                   \
      cond = opf(fa, fim);                                             \
    } else {                                                           \
      int isf = GETARG_C(i);                                           \
      Protect(cond = luaT_callorderiTM(L, s2v(ra), im, inv, isf, tm)); \
    }                                                                  \
    docondjump();                                                      \
  }

#define RA(i) (base + GETARG_A(i))
#define RB(i) (base + GETARG_B(i))
#define vRB(i) s2v(RB(i))
#define KB(i) (k + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
#define vRC(i) s2v(RC(i))
#define KC(i) (k + GETARG_C(i))
#define RKC(i) ((TESTARG_k(i)) ? k + GETARG_C(i) : s2v(base + GETARG_C(i)))

#define updatetrap(ci) (trap = ci->u.l.trap)
// After a jump: a hook set meanwhile (from a signal, say) is seen here, so that a loop can be
// broken; 'trap' set means the counter must be moved to its slow side (see 'loadcycles').
#define checktrap(ci)       \
  {                         \
    trap = ci->u.l.trap;    \
    if (l_unlikely(trap)) { \
      synccycles();         \
      loadcycles();         \
    }                       \
  }
#define updatebase(ci) (base = ci->func + 1)
#define updatestack(ci)     \
  {                         \
    if (l_unlikely(trap)) { \
      updatebase(ci);       \
      ra = RA(i);           \
    }                       \
  }
#define dojump(ci, i, e)    \
  {                         \
    pc += GETARG_sJ(i) + e; \
    checktrap(ci);          \
  }
#define donextjump(ci)    \
  {                       \
    Instruction ni = *pc; \
    dojump(ci, ni, 1);    \
  }
#define docondjump()       \
  if (cond != GETARG_k(i)) \
    pc++;                  \
  else                     \
    donextjump(ci);

// 'cycstop - cycleft' is the slice's cycle counter while the interpreter runs (see
// 'budgetstop'); 'cpu_cycles' is brought up to date before anything that may read or
// charge it, raise an error or yield (every call out of the interpreter, allocation
// included), and read back after it.
//
// While 'trap' is set (hooks, or a stack that moved) the stop point is put far below, so
// that the one test before each instruction fails and its slow side runs the hooks too;
// a stop point left low after 'trap' is cleared costs one slow test, which puts it back.
#define TRAPBIAS (int64_t{1} << 40)
#define synccycles() (cpu_cycles = int32_t(cycstop - cycleft))
#define loadcycles() (cycstop = budgetstop() - (trap ? TRAPBIAS : 0), cycleft = cycstop - cpu_cycles)
// The stop point is only needed when the counter goes to or from the global, so it lives
// in memory rather than taking a register from the loop. One variable serves every
// activation of the interpreter: each one computes it afresh after anything it calls.
static int64_t cycstop;

#define savepc(L) (ci->u.l.savedpc = pc, synccycles())
#define savestate(L, ci) (savepc(L), L->top = ci->top)
#define Protect(exp) (savestate(L, ci), (exp), updatetrap(ci), loadcycles())
#define ProtectNT(exp) (savepc(L), (exp), updatetrap(ci), loadcycles())
#define halfProtect(exp) (savestate(L, ci), (exp), loadcycles())

#define checkGC(L, c)                                                          \
  {                                                                            \
    luaC_condGC(L, (savepc(L), L->top = (c)), (updatetrap(ci), loadcycles())); \
    luai_threadyield(L);                                                       \
  }

#define cheap() (cycleft += 1)

// Before each instruction: the budget test and the charge of 2 cycles, then the hooks.
// The common case is one subtract and one branch on a register. A cheap instruction (1
// cycle) gives its cycle back in the same subtraction, made by the fetch of the next one
// ('vmbreakcheap': 1 instead of +1 and -2). A benchmark build may compile the test out
// (TVLUA_BENCH_NO_BUDGET_TEST) to measure what it costs; the charge stays.
#if defined(TVLUA_BENCH_NO_BUDGET_TEST)
#define vmfetchc(n)                 \
  {                                 \
    cycleft -= (n);                 \
    if (l_unlikely(trap)) {         \
      synccycles();                 \
      trap = luaG_traceexec(L, pc); \
      updatebase(ci);               \
      loadcycles();                 \
    }                               \
    i = *(pc++);                    \
    ra = RA(i);                     \
  }
#else
#define vmfetchc(n)                         \
  {                                         \
    if (l_unlikely((cycleft -= (n)) < 0)) { \
      cycleft += 2;                         \
      synccycles();                         \
      budgetslow(L, ci, pc);                \
      updatebase(ci);                       \
      if (trap) {                           \
        trap = luaG_traceexec(L, pc);       \
        updatebase(ci);                     \
      }                                     \
      loadcycles();                         \
    }                                       \
    i = *(pc++);                            \
    ra = RA(i);                             \
  }
#endif

// Dispatch through a table of label addresses: one indirect jump per instruction.
#define vmdispatch(x) goto *disptab[x];
#define vmcase(l) L_##l:
#define vmdefault
#define vmbreak                \
  {                            \
    vmfetchc(2);               \
    vmdispatch(GET_OPCODE(i)); \
  }
// The end of a cheap instruction that calls nothing out (the cycle it gives back is not
// seen by anything before the next fetch).
#define vmbreakcheap           \
  {                            \
    vmfetchc(1);               \
    vmdispatch(GET_OPCODE(i)); \
  }

// The slot of a short-string key: the key's main position is looked at here, and the chain
// beyond it by the table's own search.
static inline const TValue *getshortstr(Table *t, TString *key) {
  Node *n = gnode(t, lmod(key->hash, sizenode(t)));
  if (keyisshrstr(n) && keystrval(n) == key) return gval(n);
  return luaH_getshortstr(t, key);
}

// Reading and writing a field named by a short-string constant, in the table 'tab' (a register
// or an upvalue).
#define op_getfield(L, tab)                           \
  {                                                   \
    const TValue *slot;                               \
    TValue *t = tab;                                  \
    TValue *rc = KC(i);                               \
    TString *key = tsvalue(rc);                       \
    if (luaV_fastget(L, t, key, slot, getshortstr)) { \
      setobj2s(L, ra, slot);                          \
    } else {                                          \
      Protect(luaV_finishget(L, t, rc, ra, slot));    \
    }                                                 \
  }
#define op_setfield(L, tab)                           \
  {                                                   \
    const TValue *slot;                               \
    TValue *t = tab;                                  \
    TValue *rb = KB(i);                               \
    TValue *rc = RKC(i);                              \
    TString *key = tsvalue(rb);                       \
    if (luaV_fastget(L, t, key, slot, getshortstr)) { \
      luaV_finishfastset(L, t, slot, rc);             \
    } else {                                          \
      Protect(luaV_finishset(L, t, rb, rc, slot));    \
    }                                                 \
  }

// The peek operators: a valid address in rb, then the value that 'read' takes from 'a'.
#define op_peek(L, read)                                     \
  {                                                          \
    TValue *rb = vRB(i);                                     \
    lua_Integer a;                                           \
    if (l_unlikely(!peekaddr(rb, &a))) {                     \
      savestate(L, ci);                                      \
      luaG_typeerror(L, rb, "perform arithmetic on");        \
    }                                                        \
    synccycles(); /* the machine's reader is outside code */ \
    lua_Integer v = read;                                    \
    loadcycles();                                            \
    setivalue(s2v(ra), v);                                   \
  }

// The arithmetic and bitwise opcodes come twice, with a register or a constant as the second
// operand (suffix K), with the same bodies; addition, subtraction and the bitwise ones are cheap.
#define vmarithcase(op, brk, form, ...) \
  vmcase(op) {                          \
    form(L, __VA_ARGS__);               \
    brk;                                \
  }
// clang-format off
#define vmarithcases(K, arith, arithf, bitwise)                     \
  vmarithcase(OP_ADD##K, vmbreakcheap, arith, l_addi, luai_numadd)  \
  vmarithcase(OP_SUB##K, vmbreakcheap, arith, l_subi, luai_numsub)  \
  vmarithcase(OP_MUL##K, vmbreak, arith, l_muli, luai_nummul)       \
  vmarithcase(OP_MOD##K, vmbreak, arith, luaV_mod, luaV_modf)       \
  vmarithcase(OP_POW##K, vmbreak, arithf, luai_numpow)              \
  vmarithcase(OP_DIV##K, vmbreak, arithf, luai_numdivz)             \
  vmarithcase(OP_IDIV##K, vmbreak, arith, luaV_idiv, luai_numidivz) \
  vmarithcase(OP_BAND##K, vmbreakcheap, bitwise, l_band)            \
  vmarithcase(OP_BOR##K, vmbreakcheap, bitwise, l_bor)              \
  vmarithcase(OP_BXOR##K, vmbreakcheap, bitwise, l_bxor)
// clang-format on

void luaV_execute(lua_State *L, CallInfo *ci) {
  // every 7-bit opcode number; numbers above OP_EXTRAARG do nothing
  static const void *const disptab[128] = {
      &&L_OP_MOVE,       &&L_OP_LOADI,      &&L_OP_LOADF,    &&L_OP_LOADK,    &&L_OP_LOADKX,
      &&L_OP_LOADFALSE,  &&L_OP_LFALSESKIP, &&L_OP_LOADTRUE, &&L_OP_LOADNIL,  &&L_OP_GETUPVAL,
      &&L_OP_SETUPVAL,   &&L_OP_GETTABUP,   &&L_OP_GETTABLE, &&L_OP_GETI,     &&L_OP_GETFIELD,
      &&L_OP_SETTABUP,   &&L_OP_SETTABLE,   &&L_OP_SETI,     &&L_OP_SETFIELD, &&L_OP_NEWTABLE,
      &&L_OP_SELF,       &&L_OP_ADDI,       &&L_OP_ADDK,     &&L_OP_SUBK,     &&L_OP_MULK,
      &&L_OP_MODK,       &&L_OP_POWK,       &&L_OP_DIVK,     &&L_OP_IDIVK,    &&L_OP_BANDK,
      &&L_OP_BORK,       &&L_OP_BXORK,      &&L_OP_SHRI,     &&L_OP_SHLI,     &&L_OP_ADD,
      &&L_OP_SUB,        &&L_OP_MUL,        &&L_OP_MOD,      &&L_OP_POW,      &&L_OP_DIV,
      &&L_OP_IDIV,       &&L_OP_BAND,       &&L_OP_BOR,      &&L_OP_BXOR,     &&L_OP_SHL,
      &&L_OP_SHR,        &&L_OP_MMBIN,      &&L_OP_MMBINI,   &&L_OP_MMBINK,   &&L_OP_UNM,
      &&L_OP_BNOT,       &&L_OP_NOT,        &&L_OP_PEEK,     &&L_OP_PEEK2,    &&L_OP_PEEK4,
      &&L_OP_PEEK8,      &&L_OP_LEN,        &&L_OP_CONCAT,   &&L_OP_CLOSE,    &&L_OP_TBC,
      &&L_OP_JMP,        &&L_OP_EQ,         &&L_OP_LT,       &&L_OP_LE,       &&L_OP_EQK,
      &&L_OP_EQI,        &&L_OP_LTI,        &&L_OP_LEI,      &&L_OP_GTI,      &&L_OP_GEI,
      &&L_OP_TEST,       &&L_OP_TESTSET,    &&L_OP_CALL,     &&L_OP_TAILCALL, &&L_OP_RETURN,
      &&L_OP_RETURN0,    &&L_OP_RETURN1,    &&L_OP_FORLOOP,  &&L_OP_FORPREP,  &&L_OP_TFORPREP,
      &&L_OP_TFORCALL,   &&L_OP_TFORLOOP,   &&L_OP_SETLIST,  &&L_OP_CLOSURE,  &&L_OP_VARARG,
      &&L_OP_VARARGPREP, &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,   &&L_OP_EXTRAARG,
  };
  LClosure *cl;
  TValue *k;
  StkId base;
  const Instruction *pc;
  int trap;
  int64_t cycleft;  // the slice's cycle counter is 'cycstop - cycleft' (see 'budgetstop')
startfunc:
  trap = L->hookmask;
  loadcycles();  // the call that brought us here may have charged
returning:       // trap already set; 'cycleft' is current
  cl = clLvalue(s2v(ci->func));
  k = cl->p->k;
  pc = ci->u.l.savedpc;
  if (l_unlikely(trap)) {
    if (pc == cl->p->code) {  // first instruction (not resuming)?
      if (cl->p->is_vararg)
        trap = 0;  // hooks will start after VARARGPREP (the low stop point corrects itself)
      else {
        luaD_hookcall(L, ci);
        loadcycles();
      }
    }
    ci->u.l.trap = 1;  // assume trap is on, for now
  }
  base = ci->func + 1;
  for (;;) {
    Instruction i;
    StkId ra;
    vmfetchc(2);
    vmdispatch(GET_OPCODE(i)) {
      vmcase(OP_MOVE) {
        setobjs2s(L, ra, RB(i));
        vmbreakcheap;
      }
      vmcase(OP_LOADI) {
        lua_Integer b = GETARG_sBx(i);
        setivalue(s2v(ra), b);
        vmbreakcheap;
      }
      vmcase(OP_LOADF) {
        int b = GETARG_sBx(i);
        setfltvalue(s2v(ra), cast_num(b));
        vmbreak;
      }
      vmcase(OP_LOADK) {
        TValue *rb = k + GETARG_Bx(i);
        setobj2s(L, ra, rb);
        vmbreakcheap;
      }
      vmcase(OP_LOADKX) {
        TValue *rb;
        rb = k + GETARG_Ax(*pc);
        pc++;
        setobj2s(L, ra, rb);
        vmbreakcheap;
      }
      vmcase(OP_LOADFALSE) {
        setbfvalue(s2v(ra));
        vmbreakcheap;
      }
      vmcase(OP_LFALSESKIP) {
        setbfvalue(s2v(ra));
        pc++;  // skip next instruction
        vmbreak;
      }
      vmcase(OP_LOADTRUE) {
        setbtvalue(s2v(ra));
        vmbreakcheap;
      }
      vmcase(OP_LOADNIL) {
        int b = GETARG_B(i);
        do {
          setnilvalue(s2v(ra++));
        } while (b--);
        vmbreakcheap;
      }
      vmcase(OP_GETUPVAL) {
        int b = GETARG_B(i);
        setobj2s(L, ra, cl->upvals[b]->v);
        vmbreak;
      }
      vmcase(OP_SETUPVAL) {
        UpVal *uv = cl->upvals[GETARG_B(i)];
        setobj(L, uv->v, s2v(ra));
        luaC_barrier(L, uv, s2v(ra));
        vmbreak;
      }
      vmcase(OP_GETTABUP) {
        op_getfield(L, cl->upvals[GETARG_B(i)]->v);
        vmbreak;
      }
      vmcase(OP_GETTABLE) {
        const TValue *slot;
        TValue *rb = vRB(i);
        TValue *rc = vRC(i);
        lua_Unsigned n;
        if (ttisinteger(rc) ? (cast_void(n = ivalue(rc)), luaV_fastgeti(L, rb, n, slot))
                            : luaV_fastget(L, rb, rc, slot, luaH_get)) {
          setobj2s(L, ra, slot);
        } else {
          Protect(luaV_finishget(L, rb, rc, ra, slot));
        }
        vmbreak;
      }
      vmcase(OP_GETI) {
        const TValue *slot;
        TValue *rb = vRB(i);
        int c = GETARG_C(i);
        if (luaV_fastgeti(L, rb, c, slot)) {
          setobj2s(L, ra, slot);
        } else {
          TValue key;
          setivalue(&key, c);
          Protect(luaV_finishget(L, rb, &key, ra, slot));
        }
        vmbreak;
      }
      vmcase(OP_GETFIELD) {
        op_getfield(L, vRB(i));
        vmbreak;
      }
      vmcase(OP_SETTABUP) {
        op_setfield(L, cl->upvals[GETARG_A(i)]->v);
        vmbreak;
      }
      vmcase(OP_SETTABLE) {
        const TValue *slot;
        TValue *rb = vRB(i);
        TValue *rc = RKC(i);
        lua_Unsigned n;
        if (ttisinteger(rb) ? (cast_void(n = ivalue(rb)), luaV_fastgeti(L, s2v(ra), n, slot))
                            : luaV_fastget(L, s2v(ra), rb, slot, luaH_get)) {
          luaV_finishfastset(L, s2v(ra), slot, rc);
        } else {
          Protect(luaV_finishset(L, s2v(ra), rb, rc, slot));
        }
        vmbreak;
      }
      vmcase(OP_SETI) {
        const TValue *slot;
        int c = GETARG_B(i);
        TValue *rc = RKC(i);
        if (luaV_fastgeti(L, s2v(ra), c, slot)) {
          luaV_finishfastset(L, s2v(ra), slot, rc);
        } else {
          TValue key;
          setivalue(&key, c);
          Protect(luaV_finishset(L, s2v(ra), &key, rc, slot));
        }
        vmbreak;
      }
      vmcase(OP_SETFIELD) {
        op_setfield(L, s2v(ra));
        vmbreak;
      }
      vmcase(OP_NEWTABLE) {
        int b = GETARG_B(i);  // log2(hash size) + 1
        int c = GETARG_C(i);  // array size
        Table *t;
        if (b > 0) b = 1 << (b - 1);
        if (TESTARG_k(i)) c += GETARG_Ax(*pc) * (MAXARG_C + 1);
        pc++;             // skip extra argument
        L->top = ra + 1;  // correct top in case of emergency GC
        synccycles();     // the allocations charge the slice
        t = luaH_new(L);
        sethvalue2s(L, ra, t);
        if (b != 0 || c != 0) luaH_resize(L, t, c, b);
        loadcycles();
        checkGC(L, ra + 1);
        vmbreak;
      }
      vmcase(OP_SELF) {
        const TValue *slot;
        TValue *rb = vRB(i);
        TValue *rc = RKC(i);
        TString *key = tsvalue(rc);
        setobj2s(L, ra + 1, rb);
        if (luaV_fastget(L, rb, key, slot, luaH_getstr)) {
          setobj2s(L, ra, slot);
        } else {
          Protect(luaV_finishget(L, rb, rc, ra, slot));
        }
        vmbreak;
      }
      vmcase(OP_ADDI) {
        op_arithI(L, l_addi, luai_numadd);
        vmbreakcheap;
      }
      vmarithcases(K, op_arithK, op_arithfK, op_bitwiseK);
      vmcase(OP_SHRI) {
        TValue *rb = vRB(i);
        int ic = GETARG_sC(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
          pc++;
          setivalue(s2v(ra), luaV_shiftl(ib, -ic));
        }
        vmbreakcheap;
      }
      vmcase(OP_SHLI) {
        TValue *rb = vRB(i);
        int ic = GETARG_sC(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
          pc++;
          setivalue(s2v(ra), luaV_shiftl(ic, ib));
        }
        vmbreakcheap;
      }
      vmarithcases(, op_arith, op_arithf, op_bitwise);
      vmcase(OP_SHR) {
        TValue *v1 = vRB(i);
        TValue *v2 = vRC(i);
        lua_Integer i1, i2;
        if (tointegerns(v1, &i1) && tointegerns(v2, &i2)) {
          pc++;
          setivalue(s2v(ra), luaV_shiftl(i1, intop(-, 0, i2)));
        }
        vmbreakcheap;
      }
      vmcase(OP_SHL) {
        op_bitwise(L, luaV_shiftl);
        vmbreakcheap;
      }
      vmcase(OP_MMBIN) {
        Instruction pi = *(pc - 2);  // original arith. expression
        TValue *rb = vRB(i);
        TMS tm = (TMS)GETARG_C(i);
        StkId result = RA(pi);
        Protect(luaT_trybinTM(L, s2v(ra), rb, result, tm));
        vmbreak;
      }
      vmcase(OP_MMBINI) {
        Instruction pi = *(pc - 2);
        int imm = GETARG_sB(i);
        TMS tm = (TMS)GETARG_C(i);
        int flip = GETARG_k(i);
        StkId result = RA(pi);
        Protect(luaT_trybiniTM(L, s2v(ra), imm, flip, result, tm));
        vmbreak;
      }
      vmcase(OP_MMBINK) {
        Instruction pi = *(pc - 2);
        TValue *imm = KB(i);
        TMS tm = (TMS)GETARG_C(i);
        int flip = GETARG_k(i);
        StkId result = RA(pi);
        Protect(luaT_trybinassocTM(L, s2v(ra), imm, flip, result, tm));
        vmbreak;
      }
      vmcase(OP_UNM) {
        cheap();
        TValue *rb = vRB(i);
        lua_Number nb;
        if (ttisinteger(rb)) {
          lua_Integer ib = ivalue(rb);
          setivalue(s2v(ra), intop(-, 0, ib));
        } else if (tonumberns(rb, nb)) {
          setfltvalue(s2v(ra), luai_numunm(L, nb));
        } else {
          Protect(luaT_trybinTM(L, rb, rb, ra, TM_UNM));
        }
        vmbreak;
      }
      vmcase(OP_BNOT) {
        TValue *rb = vRB(i);
        lua_Integer ib;
        if (tointegerns(rb, &ib)) {
          setivalue(s2v(ra), intop(^, ~l_castS2U(0), ib));
        } else {
          Protect(luaT_trybinTM(L, rb, rb, ra, TM_BNOT));
        }
        vmbreak;
      }
      vmcase(OP_NOT) {
        TValue *rb = vRB(i);
        if (l_isfalse(rb))
          setbtvalue(s2v(ra));
        else
          setbfvalue(s2v(ra));
        vmbreak;
      }
      vmcase(OP_PEEK) {
        op_peek(L, peek(peekaddr32(a)));
        vmbreak;
      }
      vmcase(OP_PEEK2) {
        op_peek(L, cast(int16_t, cast(uint16_t, peek2(peekaddr32(a)))));
        vmbreak;
      }
      vmcase(OP_PEEK4) {
        op_peek(L, cast(int32_t, peek4(peekaddr32(a))));
        vmbreak;
      }
      vmcase(OP_PEEK8) {
        op_peek(L, cast(lua_Integer, peek8(peekaddr32(a))));
        vmbreak;
      }
      vmcase(OP_LEN) {
        Protect(luaV_objlen(L, ra, vRB(i)));
        vmbreak;
      }
      vmcase(OP_CONCAT) {
        int n = GETARG_B(i);  // number of elements to concatenate
        L->top = ra + n;      // mark the end of concat operands
        ProtectNT(luaV_concat(L, n));
        checkGC(L, L->top);  // 'luaV_concat' ensures correct top
        vmbreak;
      }
      vmcase(OP_CLOSE) {
        Protect(luaF_close(L, ra, LUA_OK));
        vmbreak;
      }
      vmcase(OP_TBC) {
        halfProtect(luaF_newtbcupval(L, ra));
        vmbreak;
      }
      vmcase(OP_JMP) {
        dojump(ci, i, 0);
        vmbreak;
      }
      vmcase(OP_EQ) {
        int cond;
        TValue *rb = vRB(i);
        Protect(cond = luaV_equalobj(L, s2v(ra), rb));
        docondjump();
        vmbreak;
      }
      vmcase(OP_LT) {
        op_order(L, l_lti, LTnum, lessthanothers);
        vmbreak;
      }
      vmcase(OP_LE) {
        op_order(L, l_lei, LEnum, lessequalothers);
        vmbreak;
      }
      vmcase(OP_EQK) {
        TValue *rb = KB(i);
        int cond = luaV_rawequalobj(s2v(ra), rb);
        docondjump();
        vmbreak;
      }
      vmcase(OP_EQI) {
        int cond;
        int im = GETARG_sB(i);
        if (ttisinteger(s2v(ra)))
          cond = (ivalue(s2v(ra)) == im);
        else if (ttisfloat(s2v(ra)))
          cond = luai_numeq(fltvalue(s2v(ra)), cast_num(im));
        else
          cond = 0;
        docondjump();
        vmbreak;
      }
      vmcase(OP_LTI) {
        op_orderI(L, l_lti, luai_numlt, 0, TM_LT);
        vmbreak;
      }
      vmcase(OP_LEI) {
        op_orderI(L, l_lei, luai_numle, 0, TM_LE);
        vmbreak;
      }
      vmcase(OP_GTI) {
        op_orderI(L, l_gti, luai_numgt, 1, TM_LT);
        vmbreak;
      }
      vmcase(OP_GEI) {
        op_orderI(L, l_gei, luai_numge, 1, TM_LE);
        vmbreak;
      }
      vmcase(OP_TEST) {
        int cond = !l_isfalse(s2v(ra));
        docondjump();
        vmbreak;
      }
      vmcase(OP_TESTSET) {
        TValue *rb = vRB(i);
        if (l_isfalse(rb) == GETARG_k(i)) {
          pc++;
        } else {
          setobj2s(L, ra, rb);
          donextjump(ci);
        }
        vmbreak;
      }
      vmcase(OP_CALL) {
        CallInfo *newci;
        int b = GETARG_B(i);
        int nresults = GETARG_C(i) - 1;
        if (b != 0) L->top = ra + b;  // else previous instruction set top
        if (ttisLclosure(s2v(ra))) {
          // A Lua function with room on the stack and a call record to reuse: the call of
          // 'luaD_precall' made here, with nothing that allocates, collects or charges, so
          // the counter stays in 'cycleft'.
          Proto *p = clLvalue(s2v(ra))->p;
          if (l_likely(L->stack_last - L->top > p->maxstacksize && ci->next != NULL)) {
            ci->u.l.savedpc = pc;
            newci = ci->next;
            luaD_enterluaframe(L, newci, ra, nresults, p);
            ci = newci;
            trap = L->hookmask;
            if (l_unlikely(trap)) {
              synccycles();
              loadcycles();
            }
            goto returning;
          }
        }
        savepc(L);
        if ((newci = luaD_precall(L, ra, nresults, 1)) == NULL) {
          if (l_unlikely(L->ci != ci)) return;  // the C function yielded by returning
          updatetrap(ci);                       // C call; nothing else to be done
          loadcycles();
        } else {  // Lua call: run function in this same C frame
          ci = newci;
          goto startfunc;
        }
        vmbreak;
      }
      vmcase(OP_TAILCALL) {
        int b = GETARG_B(i);  // number of arguments + 1 (function)
        int nparams1 = GETARG_C(i);
        // delta is virtual 'func' - real 'func' (vararg functions)
        int delta = (nparams1) ? ci->u.l.nextraargs + nparams1 : 0;
        if (b != 0)
          L->top = ra + b;
        else
          b = cast_int(L->top - ra);
        savepc(ci);
        if (TESTARG_k(i)) {
          luaF_close(L, base, NOCLOSINGMETH);  // close upvalues from current call
        }
        while (!ttisfunction(s2v(ra))) {  // not a function?
          checkstackGCp(L, 1, ra);
          luaD_tryfuncTM(L, ra);
          b++;  // there is now one extra argument
        }
        if (!ttisLclosure(s2v(ra))) {        // C function?
          luaD_precall(L, ra, LUA_MULTRET);  // call it
          updatetrap(ci);
          updatestack(ci);  // stack may have been relocated
          ci->func -= delta;
          luaD_poscall(L, ci, cast_int(L->top - ra));
          loadcycles();
          goto ret;
        }
        ci->func -= delta;
        luaD_pretailcall(L, ci, ra, b);
        goto startfunc;
      }
      vmcase(OP_RETURN) {
        int n = GETARG_B(i) - 1;  // number of results
        int nparams1 = GETARG_C(i);
        if (n < 0) n = cast_int(L->top - ra);  // get what is available
        savepc(ci);
        if (TESTARG_k(i)) {  // may there be open upvalues?
          if (L->top < ci->top) L->top = ci->top;
          luaF_close(L, base, LUA_OK);
          updatetrap(ci);
          updatestack(ci);
        }
        if (nparams1) ci->func -= ci->u.l.nextraargs + nparams1;  // vararg function
        L->top = ra + n;                                          // set call for 'luaD_poscall'
        luaD_poscall(L, ci, n);
        loadcycles();
        goto ret;
      }
      vmcase(OP_RETURN0) {
        if (l_unlikely(L->hookmask)) {
          L->top = ra;  // the result count: must not be reset to the frame's top
          savepc(ci);
          luaD_poscall(L, ci, 0);
          trap = 1;
          loadcycles();
        } else {
          int nres = ci->nresults;
          L->ci = ci->previous;  // back to caller
          L->top = base - 1;
          while (nres-- > 0) setnilvalue(s2v(L->top++));
        }
        goto ret;
      }
      vmcase(OP_RETURN1) {
        if (l_unlikely(L->hookmask)) {
          L->top = ra + 1;  // the result count: must not be reset to the frame's top
          savepc(ci);
          luaD_poscall(L, ci, 1);
          trap = 1;
          loadcycles();
        } else {
          int nres = ci->nresults;
          L->ci = ci->previous;
          if (nres == 0) {
            L->top = base - 1;
          } else {
            setobjs2s(L, base - 1, ra);
            L->top = base;
            while (--nres > 0) setnilvalue(s2v(L->top++));
          }
        }
        goto ret;
      }
      vmcase(OP_FORLOOP) {
        if (l_likely(ttisinteger(s2v(ra + 2)))) {  // integer loop?
          lua_Unsigned count = l_castS2U(ivalue(s2v(ra + 1)));
          if (count > 0) {  // still more iterations?
            lua_Integer step = ivalue(s2v(ra + 2));
            lua_Integer idx = ivalue(s2v(ra));
            chgivalue(s2v(ra + 1), count - 1);
            idx = intop(+, idx, step);
            chgivalue(s2v(ra), idx);
            setivalue(s2v(ra + 3), idx);
            pc -= GETARG_Bx(i);  // jump back
          }
        } else if (floatforloop(ra)) {
          pc -= GETARG_Bx(i);
        }
        checktrap(ci);  // allows a signal to break the loop
        vmbreak;
      }
      vmcase(OP_FORPREP) {
        savestate(L, ci);                            // in case of errors
        if (forprep(L, ra)) pc += GETARG_Bx(i) + 1;  // skip the loop
        vmbreak;
      }
      vmcase(OP_TFORPREP) {
        // create to-be-closed upvalue (if needed); go straight into the call, which is not
        // fetched (nor charged) on its own here
        halfProtect(luaF_newtbcupval(L, ra + 3));
        pc += GETARG_Bx(i);
        i = *(pc++);
        goto l_tforcall;
      }
      vmcase(OP_TFORCALL) {
      l_tforcall:
        // R[A] iterator, R[A+1] state, R[A+2] control, R[A+3] closing value; the call
        // uses the stack from R[A+4] on
        memcpy(ra + 4, ra, 3 * sizeof(*ra));
        L->top = ra + 4 + 3;
        ProtectNT(luaD_call(L, ra + 4, GETARG_C(i)));  // do the call
        updatestack(ci);                               // stack may have changed
        i = *(pc++);                                   // the loop test follows directly
        goto l_tforloop;
      }
      vmcase(OP_TFORLOOP) {
      l_tforloop:
        if (!ttisnil(s2v(ra + 4))) {     // continue loop?
          setobjs2s(L, ra + 2, ra + 4);  // save control variable
          pc -= GETARG_Bx(i);
        }
        vmbreak;
      }
      vmcase(OP_SETLIST) {
        int n = GETARG_B(i);
        unsigned int last = GETARG_C(i);
        Table *h = hvalue(s2v(ra));
        if (n == 0)
          n = cast_int(L->top - ra) - 1;  // get up to the top
        else
          L->top = ci->top;  // correct top in case of emergency GC
        last += n;
        if (TESTARG_k(i)) {
          last += GETARG_Ax(*pc) * (MAXARG_C + 1);
          pc++;
        }
        if (last > luaH_realasize(h)) {  // preallocate (the allocation charges the slice)
          synccycles();
          luaH_resizearray(L, h, last);
          loadcycles();
        }
        for (; n > 0; n--) {
          TValue *val = s2v(ra + n);
          setobj2t(L, &h->array[last - 1], val);
          last--;
          luaC_barrierback(L, obj2gco(h), val);
        }
        vmbreak;
      }
      vmcase(OP_CLOSURE) {
        Proto *p = cl->p->p[GETARG_Bx(i)];
        halfProtect(pushclosure(L, p, cl->upvals, base, ra));
        checkGC(L, ra + 1);
        vmbreak;
      }
      vmcase(OP_VARARG) {
        int n = GETARG_C(i) - 1;  // required results
        Protect(luaT_getvarargs(L, ci, ra, n));
        vmbreak;
      }
      vmcase(OP_VARARGPREP) {
        ProtectNT(luaT_adjustvarargs(L, GETARG_A(i), ci, cl->p));
        if (l_unlikely(trap)) {  // previous "Protect" updated trap
          synccycles();
          luaD_hookcall(L, ci);
          loadcycles();
          L->oldpc = 1;  // next opcode will be seen as a "new" line
        }
        updatebase(ci);  // function has new base after adjustment
        vmbreak;
      }
      vmcase(OP_EXTRAARG) vmdefault {  // never executed in valid code: nothing to do
        vmbreak;
      }
    }
    continue;
  ret:                                  // return from a Lua function ('cycleft' is current)
    if (ci->callstatus & CIST_FRESH) {  // end this frame
      synccycles();
      return;
    }
    ci = ci->previous;
    trap = L->hookmask | ci->u.l.trap;
    if (l_unlikely(trap)) {  // to the slow side
      synccycles();
      loadcycles();
    }
    goto returning;  // continue running caller in this frame
  }
}

}  // namespace tvlua
