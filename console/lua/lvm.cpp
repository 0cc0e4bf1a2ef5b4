// Interpreter of the console script language: 16.16 arithmetic, the added operators,
// string indexing by position and the per-instruction cycle budget.
#include "console/lua/lvm.h"

#include <climits>
#include <cstring>

#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lfunc.h"
#include "console/lua/lgc.h"
#include "console/lua/lobject.h"
#include "console/lua/lopcodes.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"
#include "console/lua/ltm.h"

namespace kqlua {

// Budget globals, shared by every state of the program.
int cpu_cycles_slice = 0;
int cpu_cycles_slice_max = 139810;
int cpu_superyield = 0;
int cpu_cycles_frame = 0;

// limit for table tag-method chains (to avoid loops)
#define MAXTAGLOOP 100

static inline int sat_add(int a, int b) {
  long long r = (long long)a + b;
  if (r > INT_MAX) return INT_MAX;
  if (r < INT_MIN) return INT_MIN;
  return (int)r;
}

static inline void charge(int n) { cpu_cycles_slice = sat_add(cpu_cycles_slice, n); }

const TValue* luaV_tonumber(const TValue* obj, TValue* n) {
  lua_Number num;
  if (ttisnumber(obj)) return obj;
  if (ttisstring(obj) && luaO_str2d(svalue(obj), tsvalue(obj)->len, &num)) {
    setnvalue(n, num);
    return n;
  }
  return NULL;
}

int luaV_tostring(lua_State* L, StkId obj) {
  if (!ttisnumber(obj)) return 0;
  char s[KQ_NUMBUF];
  int l = zandev_fixed_to_string(s, nvalue(obj));
  setsvalue2s(L, obj, luaS_newlstr(L, s, l));
  return 1;
}

static void callTM(lua_State* L, const TValue* f, const TValue* p1, const TValue* p2, TValue* p3,
                   int hasres) {
  ptrdiff_t result = savestack(L, p3);
  setobj2s(L, L->top++, f);     // push function
  setobj2s(L, L->top++, p1);    // 1st argument
  setobj2s(L, L->top++, p2);    // 2nd argument
  if (!hasres)                  // no result? 'p3' is third argument
    setobj2s(L, L->top++, p3);  // 3rd argument
  luaD_checkstack(L, 0);
  // metamethod may yield only when called from Lua code
  luaD_call(L, L->top - (4 - hasres), hasres, isLua(L->ci));
  if (hasres) {  // if has result, move it to its place
    p3 = restorestack(L, result);
    setobjs2s(L, p3, --L->top);
  }
}

// Indexing a string selects a character by position; the string metatable is not used.
static void stringindex(lua_State* L, const TValue* t, TValue* key, StkId val) {
  TValue tmp;
  const TValue* k = luaV_tonumber(key, &tmp);
  if (k == NULL) {
    setnilvalue(val);
    return;
  }
  TString* s = rawtsvalue(t);
  long long len = (long long)s->tsv.len;
  long long n = nvalue(k) >> 16;  // integer part (floor)
  if (n < 0) n += len + 1;
  if (n >= 1 && n <= len) {
    char c = getstr(s)[n - 1];
    ptrdiff_t vr = savestack(L, val);
    luaC_checkGC(L);
    val = restorestack(L, vr);
    setsvalue2s(L, val, luaS_newlstr(L, &c, 1));
  } else
    setnilvalue(val);
}

void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val) {
  int loop;
  for (loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {  // `t' is a table?
      Table* h = hvalue(t);
      const TValue* res = luaH_get(h, key);                    // do a primitive get
      if (!ttisnil(res) ||                                     // result is not nil?
          (tm = fasttm(L, h->metatable, TM_INDEX)) == NULL) {  // or no TM?
        setobj2s(L, val, res);
        return;
      }
      // else will try the tag method
    } else if (ttisstring(t)) {
      stringindex(L, t, key, val);
      return;
    } else if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_INDEX)))
      luaG_typeerror(L, t, "index");  // no metamethod
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val, 1);
      return;
    }
    t = tm;  // else repeat with 'tm'
  }
  luaG_runerror(L, "loop in gettable");
}

void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val) {
  int loop;
  for (loop = 0; loop < MAXTAGLOOP; loop++) {
    const TValue* tm;
    if (ttistable(t)) {  // `t' is a table?
      Table* h = hvalue(t);
      TValue* oldval = cast(TValue*, luaH_get(h, key));
      // if previous value is not nil, there must be a previous entry in the table; moreover,
      // a metamethod has no relevance
      if (!ttisnil(oldval) ||
          // previous value is nil; must check the metamethod
          ((tm = fasttm(L, h->metatable, TM_NEWINDEX)) == NULL &&
           // no metamethod; is there a previous entry in the table?
           (oldval != luaO_nilobject ||
            // no previous entry; must create one. (The next test is always true; we only
            // need the assignment.)
            (oldval = luaH_newkey(L, h, key), 1)))) {
        // no metamethod and (now) there is an entry with given key
        setobj2t(L, oldval, val);  // assign new value to that entry
        invalidateTMcache(h);
        luaC_barrierback(L, h, val);
        return;
      }
      // else will try the metamethod
    } else  // not a table; check metamethod
      if (ttisnil(tm = luaT_gettmbyobj(L, t, TM_NEWINDEX))) luaG_typeerror(L, t, "index");
    // there is a metamethod
    if (ttisfunction(tm)) {
      callTM(L, tm, t, key, val, 0);
      return;
    }
    t = tm;  // else repeat with 'tm'
  }
  luaG_runerror(L, "loop in settable");
}

static int call_binTM(lua_State* L, const TValue* p1, const TValue* p2, StkId res, TMS event) {
  const TValue* tm = luaT_gettmbyobj(L, p1, event);     // try first operand
  if (ttisnil(tm)) tm = luaT_gettmbyobj(L, p2, event);  // try second operand
  if (ttisnil(tm)) return 0;
  callTM(L, tm, p1, p2, res, 1);
  return 1;
}

static const TValue* get_equalTM(lua_State* L, Table* mt1, Table* mt2, TMS event) {
  const TValue* tm1 = fasttm(L, mt1, event);
  const TValue* tm2;
  if (tm1 == NULL) return NULL;  // no metamethod
  if (mt1 == mt2) return tm1;    // same metatables => same metamethods
  tm2 = fasttm(L, mt2, event);
  if (tm2 == NULL) return NULL;    // no metamethod
  if (luaV_rawequalobj(tm1, tm2))  // same metamethods?
    return tm1;
  return NULL;
}

static int call_orderTM(lua_State* L, const TValue* p1, const TValue* p2, TMS event) {
  if (!call_binTM(L, p1, p2, L->top, event)) return -1;  // no metamethod
  return !l_isfalse(L->top);
}

static int l_strcmp(const TString* ls, const TString* rs) {
  const char* l = getstr(ls);
  size_t ll = ls->tsv.len;
  const char* r = getstr(rs);
  size_t lr = rs->tsv.len;
  for (;;) {
    int temp = strcoll(l, r);
    if (temp != 0) return temp;
    // strings are equal up to a `\0'
    size_t len = strlen(l);  // index of first `\0' in both strings
    if (len == lr)           // r is finished?
      return (len == ll) ? 0 : 1;
    else if (len == ll)  // l is finished?
      return -1;         // l is smaller than r (because r is not finished)
    // both strings longer than `len'; go on comparing (after the `\0')
    len++;
    l += len;
    ll -= len;
    r += len;
    lr -= len;
  }
}

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r) {
  int res;
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) < nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) < 0;
  if ((res = call_orderTM(L, l, r, TM_LT)) < 0) luaG_ordererror(L, l, r);
  return res;
}

int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r) {
  int res;
  if (ttisnumber(l) && ttisnumber(r)) return nvalue(l) <= nvalue(r);
  if (ttisstring(l) && ttisstring(r)) return l_strcmp(rawtsvalue(l), rawtsvalue(r)) <= 0;
  if ((res = call_orderTM(L, l, r, TM_LE)) >= 0)  // first try `le'
    return res;
  if ((res = call_orderTM(L, r, l, TM_LT)) < 0)  // else try `lt'
    luaG_ordererror(L, l, r);
  return !res;
}

// equality of Lua values. L == NULL means raw equality (no metamethods)
int luaV_equalobj_(lua_State* L, const TValue* t1, const TValue* t2) {
  const TValue* tm;
  switch (ttype(t1)) {
    case LUA_TNIL:
      return 1;
    case LUA_TNUMBER:
      return nvalue(t1) == nvalue(t2);
    case LUA_TBOOLEAN:
      return bvalue(t1) == bvalue(t2);  // true must be 1 !!
    case LUA_TLIGHTUSERDATA:
      return pvalue(t1) == pvalue(t2);
    case LUA_TLCF:
    case LUA_TFAST:
      return fvalue(t1) == fvalue(t2);
    case LUA_TSHRSTR:
      return eqshrstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TLNGSTR:
      return luaS_eqlngstr(rawtsvalue(t1), rawtsvalue(t2));
    case LUA_TUSERDATA: {
      if (uvalue(t1) == uvalue(t2)) return 1;
      if (L == NULL) return 0;
      tm = get_equalTM(L, uvalue(t1)->metatable, uvalue(t2)->metatable, TM_EQ);
      break;  // will try TM
    }
    case LUA_TTABLE: {
      if (hvalue(t1) == hvalue(t2)) return 1;
      if (L == NULL) return 0;
      tm = get_equalTM(L, hvalue(t1)->metatable, hvalue(t2)->metatable, TM_EQ);
      break;  // will try TM
    }
    default:
      return gcvalue(t1) == gcvalue(t2);
  }
  if (tm == NULL) return 0;          // no TM?
  callTM(L, tm, t1, t2, L->top, 1);  // call TM
  return !l_isfalse(L->top);
}

void luaV_concat(lua_State* L, int total) {
  do {
    StkId top = L->top;
    int n = 2;  // number of elements handled in this pass (at least 2)
    if (!(ttisstring(top - 2) || ttisnumber(top - 2)) || !tostring(L, top - 1)) {
      if (!call_binTM(L, top - 2, top - 1, top - 2, TM_CONCAT)) luaG_concaterror(L, top - 2, top - 1);
    } else if (tsvalue(top - 1)->len == 0)  // second operand is empty?
      (void)tostring(L, top - 2);           // result is first operand
    else if (ttisstring(top - 2) && tsvalue(top - 2)->len == 0) {
      setobjs2s(L, top - 2, top - 1);  // result is second op.
    } else {
      // at least two non-empty string values; get as many as possible
      size_t tl = tsvalue(top - 1)->len;
      char* buffer;
      int i;
      // collect total length
      for (i = 1; i < total && tostring(L, top - i - 1); i++) {
        size_t l = tsvalue(top - i - 1)->len;
        if (l >= (MAX_SIZET / sizeof(char)) - tl) luaG_runerror(L, "string length overflow");
        tl += l;
      }
      buffer = luaZ_openspace(L, &G(L)->buff, tl);
      tl = 0;
      n = i;
      do {  // concat all strings
        size_t l = tsvalue(top - i)->len;
        memcpy(buffer + tl, svalue(top - i), l * sizeof(char));
        tl += l;
        charge((int)(l / 32 > INT_MAX ? INT_MAX : l / 32));  // copying is paid from the budget
      } while (--i > 0);
      setsvalue2s(L, top - n, luaS_newlstr(L, buffer, tl));
    }
    total -= n - 1;     // got 'n' strings to create 1 new
    L->top -= n - 1;    // popped 'n' strings and pushed one
  } while (total > 1);  // repeat until only 1 result left
}

void luaV_objlen(lua_State* L, StkId ra, const TValue* rb) {
  const TValue* tm;
  switch (ttypenv(rb)) {
    case LUA_TTABLE: {
      Table* h = hvalue(rb);
      tm = fasttm(L, h->metatable, TM_LEN);
      if (tm) break;                             // metamethod? break switch to call it
      setnvalue(ra, kq_from_int(luaH_getn(h)));  // else primitive len
      return;
    }
    case LUA_TSTRING: {
      setnvalue(ra, kq_from_int((long long)tsvalue(rb)->len));
      return;
    }
    default: {  // try metamethod
      tm = luaT_gettmbyobj(L, rb, TM_LEN);
      if (ttisnil(tm))  // no metamethod?
        luaG_typeerror(L, rb, "get length of");
      break;
    }
  }
  callTM(L, tm, rb, rb, ra, 1);
}

void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op) {
  TValue tempb, tempc;
  const TValue *b, *c;
  if ((b = luaV_tonumber(rb, &tempb)) != NULL && (c = luaV_tonumber(rc, &tempc)) != NULL) {
    lua_Number res = luaO_arith(op - TM_ADD + LUA_OPADD, nvalue(b), nvalue(c));
    setnvalue(ra, res);
  } else if (!call_binTM(L, rb, rc, ra, op))
    luaG_aritherror(L, rb, rc);
}

// check whether cached closure in prototype 'p' may be reused, that is, whether there is a
// cached closure with the same upvalues needed by new closure to be created.
static Closure* getcached(Proto* p, UpVal** encup, StkId base) {
  Closure* c = p->cache;
  if (c != NULL) {  // is there a cached closure?
    int nup = p->sizeupvalues;
    Upvaldesc* uv = p->upvalues;
    int i;
    for (i = 0; i < nup; i++) {  // check whether it has right upvalues
      TValue* v = uv[i].instack ? base + uv[i].idx : encup[uv[i].idx]->v;
      if (c->l.upvals[i]->v != v) return NULL;  // wrong upvalue; cannot reuse closure
    }
  }
  return c;  // return cached closure (or NULL if no cached closure)
}

// create a new Lua closure, push it in the stack, and initialize its upvalues. Note that the
// call to 'luaC_barrierproto' must come before the assignment to 'p->cache', as the
// function needs the original value of that field.
static void pushclosure(lua_State* L, Proto* p, UpVal** encup, StkId base, StkId ra) {
  int nup = p->sizeupvalues;
  Upvaldesc* uv = p->upvalues;
  int i;
  Closure* ncl = luaF_newLclosure(L, nup);
  ncl->l.p = p;
  setclLvalue(L, ra, ncl);     // anchor new closure in stack
  for (i = 0; i < nup; i++) {  // fill in its upvalues
    if (uv[i].instack)         // upvalue refers to local variable?
      ncl->l.upvals[i] = luaF_findupval(L, base + uv[i].idx);
    else  // get upvalue from enclosing function
      ncl->l.upvals[i] = encup[uv[i].idx];
  }
  luaC_barrierproto(L, p, ncl);
  p->cache = ncl;  // save it on cache for reuse
}

// finish execution of an opcode interrupted by an yield
void luaV_finishOp(lua_State* L) {
  CallInfo* ci = L->ci;
  StkId base = ci->u.l.base;
  Instruction inst = *(ci->u.l.savedpc - 1);  // interrupted instruction
  OpCode op = GET_OPCODE(inst);
  switch (op) {  // finish its execution
    case OP_LEN:
    case OP_GETTABUP:
    case OP_GETTABLE:
    case OP_SELF: {
      setobjs2s(L, base + GETARG_A(inst), --L->top);
      break;
    }
    case OP_LE:
    case OP_LT:
    case OP_EQ: {
      int res = !l_isfalse(L->top - 1);
      L->top--;
      // "<=" using "<" instead?
      if (op == OP_LE) {
        int b = GETARG_B(inst);
        const TValue* rb = ISK(b) ? ci_func(ci)->p->k + INDEXK(b) : base + b;
        if (ttisnil(luaT_gettmbyobj(L, rb, TM_LE))) res = !res;  // invert result
      }
      if (res != GETARG_A(inst))  // condition failed?
        ci->u.l.savedpc++;        // skip jump instruction
      break;
    }
    case OP_CONCAT: {
      StkId top = L->top - 1;                      // top when 'call_binTM' was called
      int b = GETARG_B(inst);                      // first element to concatenate
      int total = cast_int(top - 1 - (base + b));  // yet to concatenate
      setobj2s(L, top - 2, top);                   // put TM result in proper position
      if (total > 1) {                             // are there elements to concat?
        L->top = top - 1;                          // top is one after last element (at top-2)
        luaV_concat(L, total);                     // concat them (may yield again)
      }
      // move final result to final position
      setobj2s(L, ci->u.l.base + GETARG_A(inst), L->top - 1);
      L->top = ci->top;  // restore top
      break;
    }
    case OP_TFORCALL: {
      L->top = ci->top;  // correct top
      break;
    }
    case OP_CALL: {
      if (GETARG_C(inst) - 1 >= 0)  // nresults >= 0?
        L->top = ci->top;           // adjust results
      break;
    }
    default:
      if (isarithop(op)) setobjs2s(L, base + GETARG_A(inst), --L->top);  // as OP_LEN
      break;
  }
}

// The interpreter spends the budget: this yields the running coroutine before the
// instruction just fetched, which runs again on the next resume.
static void budgetyield(lua_State* L, CallInfo* ci) {
  L->yielded_to_escape_slice = 1;
  if (ci->callstatus & CIST_HOOKYIELD) {  // yielded here last time: one instruction of grace
    ci->callstatus &= ~CIST_HOOKYIELD;
    return;
  }
  if (L->nny > 0) {  // as lua_yieldk: a thread that cannot yield gets the error
    if (L != G(L)->mainthread)
      luaG_runerror(L, "attempt to yield across a C-call boundary");
    else
      luaG_runerror(L, "attempt to yield from outside a coroutine");
  }
  L->status = LUA_YIELD;
  ci->extra = savestack(L, ci->func);  // save current 'func'
  L->oldpc = ci->u.l.savedpc - 1;
  ci->u.l.savedpc--;  // the fetched instruction runs on the next resume
  ci->callstatus |= CIST_HOOKYIELD;
  ci->func = L->top - 1;  // protect stack below results
  luaD_throw(L, LUA_YIELD);
}

// ---- the budget in the interpreter ----
//
// The loop keeps the slice's counter in a local while it runs its own instructions, as the
// distance 'cycleft' to a stop point: the counter is 'cycstop - cycleft'. Every instruction
// is charged 2 with 'cycleft -= 2' (the cheap ones give 1 back); while the result is not
// negative, the counter before the charge was at most the stop point minus 2, which is chosen
// so that this implies the budget test fails and the add cannot saturate: the counter is at
// most max - s (s, the yield request read as unsigned), and (counter | s) <= counter + s for a
// request without the sign bit (with it, counter | s is negative while max >= 0); and it is
// at most INT_MAX - 2. The sign of the subtraction is then the whole test on the fast path;
// anything else takes the exact test in 'budgetslow'. The counter goes back to the global
// before anything that may read or charge it, raise an error or yield (every call out of the
// loop, allocation included), and is read back after it, so host functions see the exact
// count and their charges and budget changes count from the next instruction.
int luaV_exact_budget = 0;

static inline long long budgetstop() {
  if (luaV_exact_budget) return LLONG_MIN / 4;  // every instruction takes 'budgetslow'
  long long stop = (long long)cpu_cycles_slice_max - (long long)(unsigned)cpu_superyield;
  return (stop < INT_MAX - 2 ? stop : INT_MAX - 2) + 2;
}

// The exact budget test and charge of the instruction just fetched (its opcode 'op'), with
// the counter in the global.
__attribute__((noinline)) static void budgetslow(lua_State* L, CallInfo* ci, int op) {
  int slice = cpu_cycles_slice;
  if ((slice | cpu_superyield) > cpu_cycles_slice_max) {
    if (L->nny > 0 && slice <= cpu_cycles_slice_max)
      cpu_superyield = 0;  // only a request, and this call cannot yield: drop it
    else
      budgetyield(L, ci);
    slice = cpu_cycles_slice;
  }
  cpu_cycles_slice = sat_add(slice, luaP_opcost(op));
}

#define RA(i) (base + GETARG_A(i))
#define RB(i) (base + GETARG_B(i))
#define RC(i) (base + GETARG_C(i))
#define RKB(i) (ISK(GETARG_B(i)) ? k + INDEXK(GETARG_B(i)) : base + GETARG_B(i))
#define RKC(i) (ISK(GETARG_C(i)) ? k + INDEXK(GETARG_C(i)) : base + GETARG_C(i))

#define synccycles() (cpu_cycles_slice = (int)(cycstop - cycleft))
#define loadcycles() (cycstop = budgetstop(), cycleft = cycstop - cpu_cycles_slice)
#define savestate() (ci->u.l.savedpc = pc, synccycles())

#define dojump(i, e)                                \
  {                                                 \
    int a = GETARG_A(i);                            \
    if (a > 0) luaF_close(L, ci->u.l.base + a - 1); \
    pc += GETARG_sBx(i) + e;                        \
  }

// for test instructions, execute the jump instruction that follows it
#define donextjump()      \
  {                       \
    Instruction ni = *pc; \
    dojump(ni, 1);        \
  }

// Runs x, which may call out of the loop: the position and the counter are saved before it,
// the stack base and the counter read back after it.
#define Protect(x)       \
  {                      \
    savestate();         \
    { x; };              \
    base = ci->u.l.base; \
    loadcycles();        \
  }

#define checkGC(L, c)                                         \
  {                                                           \
    if (G(L)->GCdebt > 0) {                                   \
      Protect(L->top = (c); luaC_step(L); L->top = ci->top;); \
    }                                                         \
  }

#define arith_op(op, tm)                           \
  {                                                \
    TValue* rb = RKB(i);                           \
    TValue* rc = RKC(i);                           \
    if (ttisnumber(rb) && ttisnumber(rc)) {        \
      lua_Number nb = nvalue(rb), nc = nvalue(rc); \
      setnvalue(ra, op);                           \
    } else {                                       \
      Protect(luaV_arith(L, ra, rb, rc, tm));      \
    }                                              \
  }

// The peeks read the machine's memory through the runtime, which may charge.
#define peek_op(read, tm)                     \
  {                                           \
    TValue* rb = RKB(i);                      \
    TValue* rc = RKC(i);                      \
    if (ttisnumber(rb) && ttisnumber(rc)) {   \
      lua_Number nb = nvalue(rb), v;          \
      Protect(v = read(nb));                  \
      ra = RA(i);                             \
      setnvalue(ra, v);                       \
    } else {                                  \
      Protect(luaV_arith(L, ra, rb, rc, tm)); \
    }                                         \
  }

// The slot of key in table h, or nil: the array part and short strings without a call.
static inline const TValue* fastslot(Table* h, const TValue* key) {
  if (ttisnumber(key)) {
    lua_Number n = nvalue(key);
    if ((n & 0xFFFF) == 0 && (unsigned)(n >> 16) - 1u < (unsigned)h->sizearray)
      return &h->array[(n >> 16) - 1];
    return luaH_get(h, key);
  }
  if (ttisshrstring(key)) return luaH_getstr(h, rawtsvalue(key));
  return luaH_get(h, key);
}

// R := t[key]: a table whose slot holds a value, or that has no metatable, is read here;
// anything else through luaV_gettable (metamethods, strings, errors).
#define gettable_op(t, key, dst)                      \
  {                                                   \
    const TValue* t_ = (t);                           \
    TValue* key_ = (key);                             \
    if (ttistable(t_)) {                              \
      Table* h_ = hvalue(t_);                         \
      const TValue* slot_ = fastslot(h_, key_);       \
      if (!ttisnil(slot_) || h_->metatable == NULL) { \
        setobj2s(L, dst, slot_);                      \
        vmbreak;                                      \
      }                                               \
    }                                                 \
    Protect(luaV_gettable(L, t_, key_, dst));         \
  }

// t[key] := val: an existing slot of a table is written here; anything else (a new key,
// metamethods, errors) through luaV_settable.
#define settable_op(t, key, val)                         \
  {                                                      \
    const TValue* t_ = (t);                              \
    TValue* key_ = (key);                                \
    TValue* val_ = (val);                                \
    if (ttistable(t_)) {                                 \
      Table* h_ = hvalue(t_);                            \
      TValue* slot_ = cast(TValue*, fastslot(h_, key_)); \
      if (!ttisnil(slot_)) {                             \
        setobj2t(L, slot_, val_);                        \
        invalidateTMcache(h_);                           \
        luaC_barrierback(L, h_, val_);                   \
        vmbreak;                                         \
      }                                                  \
    }                                                    \
    Protect(luaV_settable(L, t_, key_, val_));           \
  }

// Fetch, budget test and charge of 2, then one indirect jump to the opcode's code.
#define vmfetch()                                  \
  {                                                \
    i = *(pc++);                                   \
    if (__builtin_expect((cycleft -= 2) < 0, 0)) { \
      cycleft += 2;                                \
      savestate();                                 \
      budgetslow(L, ci, GET_OPCODE(i));            \
      base = ci->u.l.base;                         \
      loadcycles();                                \
      cycleft -= 2 - luaP_opcost(GET_OPCODE(i));   \
    }                                              \
    ra = RA(i);                                    \
  }
#define vmdispatch() goto* disptab[GET_OPCODE(i)]
#define vmbreak   \
  {               \
    vmfetch();    \
    vmdispatch(); \
  }
#define vmcase(l) L_##l:
#define cheap() (cycleft += 1)

void luaV_execute(lua_State* L) {
  // every 6-bit opcode number; numbers past OP_EXTRAARG do nothing
  static const void* const disptab[64] = {
      &&L_OP_MOVE,     &&L_OP_LOADK,    &&L_OP_LOADKX,   &&L_OP_LOADBOOL, &&L_OP_LOADNIL,  &&L_OP_GETUPVAL,
      &&L_OP_GETTABUP, &&L_OP_GETTABLE, &&L_OP_SETTABUP, &&L_OP_SETUPVAL, &&L_OP_SETTABLE, &&L_OP_NEWTABLE,
      &&L_OP_SELF,     &&L_OP_ADD,      &&L_OP_SUB,      &&L_OP_MUL,      &&L_OP_DIV,      &&L_OP_MOD,
      &&L_OP_POW,      &&L_OP_KQBAND,   &&L_OP_KQBOR,    &&L_OP_KQBXOR,   &&L_OP_KQSHL,    &&L_OP_KQSHR,
      &&L_OP_KQLSHR,   &&L_OP_KQROTL,   &&L_OP_KQROTR,   &&L_OP_KQBNOT,   &&L_OP_IDIV,     &&L_OP_PEEK,
      &&L_OP_PEEK2,    &&L_OP_PEEK4,    &&L_OP_UNM,      &&L_OP_NOT,      &&L_OP_LEN,      &&L_OP_CONCAT,
      &&L_OP_JMP,      &&L_OP_EQ,       &&L_OP_LT,       &&L_OP_LE,       &&L_OP_TEST,     &&L_OP_TESTSET,
      &&L_OP_CALL,     &&L_OP_TAILCALL, &&L_OP_RETURN,   &&L_OP_FORLOOP,  &&L_OP_FORPREP,  &&L_OP_TFORCALL,
      &&L_OP_TFORLOOP, &&L_OP_SETLIST,  &&L_OP_CLOSURE,  &&L_OP_VARARG,   &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
      &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG, &&L_OP_EXTRAARG,
  };
  static_assert(NUM_OPCODES == OP_EXTRAARG + 1 && OP_EXTRAARG == 52, "the table follows the opcode list");
  CallInfo* ci = L->ci;
  LClosure* cl;
  TValue* k;
  StkId base;
  const Instruction* pc;
  Instruction i;
  StkId ra;
  long long cycstop, cycleft;
  loadcycles();
newframe:  // reentry point when frame changes (call/return)
  cl = clLvalue(ci->func);
  k = cl->p->k;
  base = ci->u.l.base;
  pc = ci->u.l.savedpc;
  vmbreak;

  vmcase(OP_MOVE) {
    cheap();
    setobjs2s(L, ra, RB(i));
    vmbreak;
  }
  vmcase(OP_LOADK) {
    cheap();
    TValue* rb = k + GETARG_Bx(i);
    setobj2s(L, ra, rb);
    vmbreak;
  }
  vmcase(OP_LOADKX) {
    TValue* rb = k + GETARG_Ax(*pc++);
    setobj2s(L, ra, rb);
    vmbreak;
  }
  vmcase(OP_LOADBOOL) {
    setbvalue(ra, GETARG_B(i));
    if (GETARG_C(i)) pc++;  // skip next instruction (if C)
    vmbreak;
  }
  vmcase(OP_LOADNIL) {
    int b = GETARG_B(i);
    do {
      setnilvalue(ra++);
    } while (b--);
    vmbreak;
  }
  vmcase(OP_GETUPVAL) {
    int b = GETARG_B(i);
    setobj2s(L, ra, cl->upvals[b]->v);
    vmbreak;
  }
  vmcase(OP_GETTABUP) {
    gettable_op(cl->upvals[GETARG_B(i)]->v, RKC(i), ra);
    vmbreak;
  }
  vmcase(OP_GETTABLE) {
    gettable_op(RB(i), RKC(i), ra);
    vmbreak;
  }
  vmcase(OP_SETTABUP) {
    settable_op(cl->upvals[GETARG_A(i)]->v, RKB(i), RKC(i));
    vmbreak;
  }
  vmcase(OP_SETUPVAL) {
    UpVal* uv = cl->upvals[GETARG_B(i)];
    setobj(L, uv->v, ra);
    luaC_barrier(L, uv, ra);
    vmbreak;
  }
  vmcase(OP_SETTABLE) {
    settable_op(ra, RKB(i), RKC(i));
    vmbreak;
  }
  vmcase(OP_NEWTABLE) {
    int b = GETARG_B(i);
    int c = GETARG_C(i);
    Protect(Table* t = luaH_new(L); sethvalue(L, ra, t);
            if (b != 0 || c != 0) luaH_resize(L, t, luaO_fb2int(b), luaO_fb2int(c)););
    ra = RA(i);
    checkGC(L, ra + 1);
    vmbreak;
  }
  vmcase(OP_SELF) {
    StkId rb = RB(i);
    setobjs2s(L, ra + 1, rb);
    gettable_op(rb, RKC(i), ra);
    vmbreak;
  }
  vmcase(OP_ADD) {
    cheap();
    arith_op(kq_add(nb, nc), TM_ADD);
    vmbreak;
  }
  vmcase(OP_SUB) {
    cheap();
    arith_op(kq_sub(nb, nc), TM_SUB);
    vmbreak;
  }
  vmcase(OP_MUL) {
    arith_op(kq_fmul(nb, nc), TM_MUL);
    vmbreak;
  }
  vmcase(OP_DIV) {
    arith_op(kq_fdiv(nb, nc), TM_DIV);
    vmbreak;
  }
  vmcase(OP_MOD) {
    arith_op(kq_fmod(nb, nc), TM_MOD);
    vmbreak;
  }
  vmcase(OP_POW) {
    Protect(arith_op(kq_fpow(nb, nc), TM_POW));
    vmbreak;
  }
  vmcase(OP_KQBAND) {
    cheap();
    arith_op(nb & nc, TM_BAND);
    vmbreak;
  }
  vmcase(OP_KQBOR) {
    cheap();
    arith_op(nb | nc, TM_BOR);
    vmbreak;
  }
  vmcase(OP_KQBXOR) {
    cheap();
    arith_op(nb ^ nc, TM_BXOR);
    vmbreak;
  }
  vmcase(OP_KQSHL) {
    cheap();
    arith_op(zandev_shl(nb, nc), TM_SHL);
    vmbreak;
  }
  vmcase(OP_KQSHR) {
    cheap();
    arith_op(zandev_ashr(nb, nc), TM_SHR);
    vmbreak;
  }
  vmcase(OP_KQLSHR) {
    cheap();
    arith_op(zandev_lshr(nb, nc), TM_LSHR);
    vmbreak;
  }
  vmcase(OP_KQROTL) {
    cheap();
    arith_op(zandev_rotl(nb, nc), TM_ROTL);
    vmbreak;
  }
  vmcase(OP_KQROTR) {
    cheap();
    arith_op(zandev_rotr(nb, nc), TM_ROTR);
    vmbreak;
  }
  vmcase(OP_KQBNOT) {
    cheap();
    arith_op(((void)nc, ~nb), TM_BNOT);
    vmbreak;
  }
  vmcase(OP_IDIV) {
    arith_op(kq_wrap((std::uint32_t)kq_fdiv(nb, nc) & 0xFFFF0000u), TM_IDIV);
    vmbreak;
  }
  vmcase(OP_PEEK) {
    cheap();
    peek_op(zandev_peek_1, TM_PEEK);
    vmbreak;
  }
  vmcase(OP_PEEK2) {
    cheap();
    peek_op(zandev_peek_2, TM_PEEK2);
    vmbreak;
  }
  vmcase(OP_PEEK4) {
    cheap();
    peek_op(zandev_peek_4, TM_PEEK4);
    vmbreak;
  }
  vmcase(OP_UNM) {
    cheap();
    TValue* rb = RB(i);
    if (ttisnumber(rb)) {
      lua_Number nb = nvalue(rb);
      setnvalue(ra, kq_neg(nb));
    } else {
      Protect(luaV_arith(L, ra, rb, rb, TM_UNM));
    }
    vmbreak;
  }
  vmcase(OP_NOT) {
    TValue* rb = RB(i);
    int res = l_isfalse(rb);  // next assignment may change this value
    setbvalue(ra, res);
    vmbreak;
  }
  vmcase(OP_LEN) {
    TValue* rb = RB(i);
    if (ttistable(rb) && hvalue(rb)->metatable == NULL) {
      setnvalue(ra, kq_from_int(luaH_getn(hvalue(rb))));
    } else if (ttisstring(rb)) {
      setnvalue(ra, kq_from_int((long long)tsvalue(rb)->len));
    } else {
      Protect(luaV_objlen(L, ra, rb));
    }
    vmbreak;
  }
  vmcase(OP_CONCAT) {
    int b = GETARG_B(i);
    int c = GETARG_C(i);
    StkId rb;
    L->top = base + c + 1;  // mark the end of concat operands
    Protect(luaV_concat(L, c - b + 1));
    ra = RA(i);  // 'luav_concat' may invoke TMs and move the stack
    rb = b + base;
    setobjs2s(L, ra, rb);
    checkGC(L, (ra >= rb ? ra + 1 : rb));
    L->top = ci->top;  // restore top
    vmbreak;
  }
  vmcase(OP_JMP) {
    dojump(i, 0);
    vmbreak;
  }
  vmcase(OP_EQ) {
    TValue* rb = RKB(i);
    TValue* rc = RKC(i);
    int res;
    if (ttisnumber(rb) && ttisnumber(rc))
      res = nvalue(rb) == nvalue(rc);
    else
      Protect(res = cast_int(equalobj(L, rb, rc)));
    if (res != GETARG_A(i))
      pc++;
    else
      donextjump();
    vmbreak;
  }
  vmcase(OP_LT) {
    TValue* rb = RKB(i);
    TValue* rc = RKC(i);
    int res;
    if (ttisnumber(rb) && ttisnumber(rc))
      res = nvalue(rb) < nvalue(rc);
    else
      Protect(res = luaV_lessthan(L, rb, rc));
    if (res != GETARG_A(i))
      pc++;
    else
      donextjump();
    vmbreak;
  }
  vmcase(OP_LE) {
    TValue* rb = RKB(i);
    TValue* rc = RKC(i);
    int res;
    if (ttisnumber(rb) && ttisnumber(rc))
      res = nvalue(rb) <= nvalue(rc);
    else
      Protect(res = luaV_lessequal(L, rb, rc));
    if (res != GETARG_A(i))
      pc++;
    else
      donextjump();
    vmbreak;
  }
  vmcase(OP_TEST) {
    if (GETARG_C(i) ? l_isfalse(ra) : !l_isfalse(ra))
      pc++;
    else
      donextjump();
    vmbreak;
  }
  vmcase(OP_TESTSET) {
    TValue* rb = RB(i);
    if (GETARG_C(i) ? l_isfalse(rb) : !l_isfalse(rb))
      pc++;
    else {
      setobjs2s(L, ra, rb);
      donextjump();
    }
    vmbreak;
  }
  vmcase(OP_CALL) {
    int b = GETARG_B(i);
    int nresults = GETARG_C(i) - 1;
    int isc;
    if (b != 0) L->top = ra + b;  // else previous instruction set top
    if (ttisLclosure(ra)) {
      // A Lua function that needs no vararg frame, no larger stack, no new call record and
      // no collector step enters here as luaD_precall would enter it.
      Proto* p = clLvalue(ra)->p;
      if (!p->is_vararg && L->stack_last - L->top > p->maxstacksize && ci->next != NULL &&
          G(L)->GCdebt <= 0) {
        ci->u.l.savedpc = pc;
        for (int n = cast_int(L->top - ra) - 1; n < p->numparams; n++) setnilvalue(L->top++);
        CallInfo* nci = ci->next;
        nci->nresults = cast(short, nresults);
        nci->func = ra;
        nci->u.l.base = ra + 1;
        nci->top = ra + 1 + p->maxstacksize;
        nci->u.l.savedpc = p->code;
        nci->callstatus = CIST_LUA | CIST_REENTRY;
        L->top = nci->top;
        ci = L->ci = nci;
        goto newframe;
      }
    }
    Protect(isc = luaD_precall(L, ra, nresults));
    if (isc) {                              // C function?
      if (nresults >= 0) L->top = ci->top;  // adjust results
    } else {                                // Lua function
      ci = L->ci;
      ci->callstatus |= CIST_REENTRY;
      goto newframe;  // restart luaV_execute over new Lua function
    }
    vmbreak;
  }
  vmcase(OP_TAILCALL) {
    int b = GETARG_B(i);
    int isc;
    if (b != 0) L->top = ra + b;  // else previous instruction set top
    Protect(isc = luaD_precall(L, ra, LUA_MULTRET));
    if (!isc) {
      // tail call: put called frame (n) in place of caller one (o)
      CallInfo* nci = L->ci;          // called frame
      CallInfo* oci = nci->previous;  // caller frame
      StkId nfunc = nci->func;        // called function
      StkId ofunc = oci->func;        // caller function
      // last stack slot filled by 'precall'
      StkId lim = nci->u.l.base + getproto(nfunc)->numparams;
      int aux;
      // close all upvalues from previous call
      if (cl->p->sizep > 0) luaF_close(L, oci->u.l.base);
      // move new frame into old one
      for (aux = 0; nfunc + aux < lim; aux++) setobjs2s(L, ofunc + aux, nfunc + aux);
      oci->u.l.base = ofunc + (nci->u.l.base - nfunc);  // correct base
      oci->top = L->top = ofunc + (L->top - nfunc);     // correct top
      oci->u.l.savedpc = nci->u.l.savedpc;
      oci->callstatus |= CIST_TAIL;  // function was tail called
      ci = L->ci = oci;              // remove new frame
      goto newframe;                 // restart luaV_execute over new Lua function
    }
    vmbreak;
  }
  vmcase(OP_RETURN) {
    int b = GETARG_B(i);
    if (b != 0) L->top = ra + b - 1;
    if (cl->p->sizep > 0) luaF_close(L, base);
    if (!(ci->callstatus & CIST_REENTRY)) {  // external invocation: return
      savestate();
      luaD_poscall(L, ra);
      return;
    }
    // back to the calling Lua function, as luaD_poscall does it
    StkId res = ci->func;
    int wanted = ci->nresults;
    ci = L->ci = ci->previous;
    for (b = wanted; b != 0 && ra < L->top; b--) setobjs2s(L, res++, ra++);
    while (b-- > 0) setnilvalue(res++);
    L->top = wanted != LUA_MULTRET ? ci->top : res;
    goto newframe;
  }
  vmcase(OP_FORLOOP) {
    lua_Number step = nvalue(ra + 2);
    lua_Number idx = kq_add(nvalue(ra), step);  // increment index
    lua_Number limit = nvalue(ra + 1);
    if (step > 0 ? idx <= limit : (step < 0 && idx >= limit)) {
      pc += GETARG_sBx(i);     // jump back
      setnvalue(ra, idx);      // update internal index...
      setnvalue(ra + 3, idx);  // ...and external index
      // the loop never wraps around: its last index is the last one that fits
      if ((step > 0 && idx >= 0 && (long long)step >= 0x7fffffffLL - idx) ||
          (step < 0 && idx < 0 && (long long)step < -0x80000000LL - idx))
        setnvalue(ra + 2, 0);
    }
    vmbreak;
  }
  vmcase(OP_FORPREP) {
    const TValue* init = ra;
    const TValue* plimit = ra + 1;
    const TValue* pstep = ra + 2;
    if (!ttisnumber(init) || !ttisnumber(plimit) || !ttisnumber(pstep)) {
      savestate();
      if (!tonumber(init, ra))
        luaG_runerror(L, LUA_QL("for") " initial value must be a number");
      else if (!tonumber(plimit, ra + 1))
        luaG_runerror(L, LUA_QL("for") " limit must be a number");
      else if (!tonumber(pstep, ra + 2))
        luaG_runerror(L, LUA_QL("for") " step must be a number");
    }
    setnvalue(ra, kq_sub(nvalue(ra), nvalue(pstep)));
    pc += GETARG_sBx(i);
    vmbreak;
  }
  vmcase(OP_TFORCALL) {
    StkId cb = ra + 3;  // call base
    setobjs2s(L, cb + 2, ra + 2);
    setobjs2s(L, cb + 1, ra + 1);
    setobjs2s(L, cb, ra);
    L->top = cb + 3;  // func. + 2 args (state and index)
    Protect(luaD_call(L, cb, GETARG_C(i), 1));
    L->top = ci->top;
    i = *(pc++);  // go to next instruction
    ra = RA(i);
    goto l_tforloop;
  }
  vmcase(OP_TFORLOOP) {
  l_tforloop:
    if (!ttisnil(ra + 1)) {      // continue loop?
      setobjs2s(L, ra, ra + 1);  // save control variable
      pc += GETARG_sBx(i);       // jump back
    }
    vmbreak;
  }
  vmcase(OP_SETLIST) {
    int n = GETARG_B(i);
    int c = GETARG_C(i);
    int last;
    Table* h;
    if (n == 0) n = cast_int(L->top - ra) - 1;
    if (c == 0) c = GETARG_Ax(*pc++);
    h = hvalue(ra);
    last = ((c - 1) * LFIELDS_PER_FLUSH) + n;
    Protect(
        if (last > h->sizearray) {                                 // needs more space?
          int want = last > MAXINTKEY + 1 ? MAXINTKEY + 1 : last;  // keys past 32767 wrap
          if (want > h->sizearray) luaH_resizearray(L, h, want);
        } for (; n > 0; n--) {
          TValue* val = ra + n;
          luaH_setint(L, h, last--, val);
          luaC_barrierback(L, h, val);
        });
    L->top = ci->top;  // correct top (in case of previous open call)
    vmbreak;
  }
  vmcase(OP_CLOSURE) {
    Proto* p = cl->p->p[GETARG_Bx(i)];
    Closure* ncl = getcached(p, cl->upvals, base);       // cached closure
    if (ncl == NULL) {                                   // no match?
      Protect(pushclosure(L, p, cl->upvals, base, ra));  // create a new one
    } else {
      setclLvalue(L, ra, ncl);  // push cashed closure
    }
    ra = RA(i);
    checkGC(L, ra + 1);
    vmbreak;
  }
  vmcase(OP_VARARG) {
    int b = GETARG_B(i) - 1;
    int j;
    int n = cast_int(base - ci->func) - cl->p->numparams - 1;
    if (b < 0) {  // B == 0?
      b = n;      // get all var. arguments
      Protect(luaD_checkstack(L, n));
      ra = RA(i);  // previous call may change the stack
      L->top = ra + n;
    }
    for (j = 0; j < b; j++) {
      if (j < n) {
        setobjs2s(L, ra + j, base - n + j);
      } else {
        setnilvalue(ra + j);
      }
    }
    vmbreak;
  }
  vmcase(OP_EXTRAARG) { vmbreak; }
}

}  // namespace kqlua
