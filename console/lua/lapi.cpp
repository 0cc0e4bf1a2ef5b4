// Host interface of the console script language.
#include "console/lua/lapi.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lfunc.h"
#include "console/lua/lgc.h"
#include "console/lua/lmem.h"
#include "console/lua/lobject.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"
#include "console/lua/ltm.h"
#include "console/lua/lua.h"
#include "console/lua/lvm.h"
#include "console/lua/lzio.h"

namespace kqlua {

// Gives host code its access to the interpreter through the value stack. A caller names a value by
// index, index2addr turns that into an address, and results are pushed at L->top or replace
// operands there. Numbers are fixed point with 16 fraction bits, so the integer functions scale on
// the way in and out. Two duties recur: new objects are reachable from the stack before anything
// else may collect, and stores into heap objects are followed by a collector barrier. The end of
// the file keeps the cycle counters that bound how long a script runs.
int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip);

const lua_Number lua_ident_version = LUA_VERSION_NUM;

// value at a non-valid index
#define NONVALIDVALUE cast(TValue*, luaO_nilobject)

// corresponding test
#define isvalid(o) ((o) != luaO_nilobject)

// test for pseudo index
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)

// Positive indices count up from the running function's slot, negative ones down from the top, and
// pseudo indices name the registry or upvalues. Addresses into the stack go stale when it is
// reallocated, so they must be looked up again after a call that may grow it.
static TValue* index2addr(lua_State* L, int idx) {
  CallInfo* ci = L->ci;
  if (idx > 0) {
    TValue* o = ci->func + idx;
    // A positive index past the top yields the shared nil object, which isvalid tells apart from a
    // real nil. Negative indices get no such check.
    if (o >= L->top) return NONVALIDVALUE;
    return o;
  } else if (!ispseudo(idx)) {  // negative index
    return L->top + idx;
  } else if (idx == LUA_REGISTRYINDEX)
    return &G(L)->l_registry;
  else {  // upvalues
    // Upvalue pseudo indices lie below the registry index, so the one at LUA_REGISTRYINDEX - 2
    // becomes upvalue 2.
    idx = LUA_REGISTRYINDEX - idx;
    if (ttislcf(ci->func) || ttisfast(ci->func) || !ttisCclosure(ci->func))
      return NONVALIDVALUE;  // light C functions have no upvalues
    CClosure* func = clCvalue(ci->func);
    return (idx <= func->nupvalues) ? &func->upvalue[idx - 1] : NONVALIDVALUE;
  }
}

// to be called by 'lua_checkstack' in protected mode, to grow stack capturing memory errors
static void growstack(lua_State* L, void* ud) {
  int size = *(int*)ud;
  luaD_growstack(L, size);
}

// Reports failure by returning 0 instead of raising an error, so the caller must look at the
// result before pushing.
int lua_checkstack(lua_State* L, int size) {
  int res;
  CallInfo* ci = L->ci;
  lua_lock(L);
  if (L->stack_last - L->top > size)  // stack large enough?
    res = 1;
  else {  // need to grow stack
    int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
    // Written as a subtraction on the limit so that adding a huge size to inuse cannot overflow.
    if (inuse > LUAI_MAXSTACK - size)  // can grow without overflow?
      res = 0;                         // no
    else                               // try to grow stack
      res = (luaD_rawrunprotected(L, &growstack, &size) == LUA_OK);
  }
  // L->top is read again here because growing may have moved the stack. The frame limit has to
  // cover the reserved slots too, not just the stack itself.
  if (res && ci->top < L->top + size) ci->top = L->top + size;  // adjust frame top
  lua_unlock(L);
  return res;
}

// Both threads must belong to the same global state, since values are copied as they are. The
// receiver needs n free slots; none are reserved here.
void lua_xmove(lua_State* from, lua_State* to, int n) {
  int i;
  if (from == to) return;
  lua_lock(to);
  // The values are popped first and then read from just above the new top, in order, so the last
  // one is again on top in the receiver.
  from->top -= n;
  for (i = 0; i < n; i++) {
    setobj2s(to, to->top++, from->top + i);
  }
  lua_unlock(to);
}

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
  lua_CFunction old;
  lua_lock(L);
  old = G(L)->panic;
  G(L)->panic = panicf;
  lua_unlock(L);
  return old;
}

const lua_Number* lua_version(lua_State* L) {
  if (L == NULL)
    return &lua_ident_version;
  else
    return G(L)->version;
}

// ---------------------------------------------------------------- basic stack manipulation

int lua_absindex(lua_State* L, int idx) {
  // With three values on the stack, -1 becomes 4 - 1 = 3, because the distance from the function
  // slot to the top is one more than the count. Pseudo indices stay as they are.
  return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func + idx);
}

int lua_gettop(lua_State* L) { return cast_int(L->top - (L->ci->func + 1)); }

void lua_settop(lua_State* L, int idx) {
  StkId func = L->ci->func;
  lua_lock(L);
  // Growing fills the new slots with nil, so leftovers from earlier pops do not reappear as
  // values.
  if (idx >= 0) {
    while (L->top < (func + 1) + idx) setnilvalue(L->top++);
    L->top = (func + 1) + idx;
  } else {
    // An index of -1 changes nothing and -2 pops one value.
    L->top += idx + 1;  // `subtract' index (index is negative)
  }
  lua_unlock(L);
}

void lua_remove(lua_State* L, int idx) {
  StkId p;
  lua_lock(L);
  // The index must name a real stack slot: the values above it move down by one, which makes no
  // sense for a pseudo index.
  p = index2addr(L, idx);
  while (++p < L->top) setobjs2s(L, p - 1, p);
  L->top--;
  lua_unlock(L);
}

void lua_insert(lua_State* L, int idx) {
  StkId p;
  StkId q;
  lua_lock(L);
  p = index2addr(L, idx);
  for (q = L->top; q > p; q--)  // use L->top as a temporary
    setobjs2s(L, q, q - 1);
  // The first pass of the loop copied the old top value into the slot at L->top, so it is still
  // there after the shift. The stack height does not change.
  setobjs2s(L, p, L->top);
  lua_unlock(L);
}

static void moveto(lua_State* L, TValue* fr, int idx) {
  TValue* to = index2addr(L, idx);
  setobj(L, to, fr);
  // An upvalue lives inside a closure that the collector may already have finished with, so the
  // store must be reported. Stack slots need no barrier.
  if (idx < LUA_REGISTRYINDEX)  // function upvalue?
    luaC_barrier(L, clCvalue(L->ci->func), fr);
  // LUA_REGISTRYINDEX does not need gc barrier (collector revisits it before finishing
  // collection)
}

void lua_replace(lua_State* L, int idx) {
  lua_lock(L);
  // The value is read before the pop. If idx names the top slot itself, the effect is a plain pop.
  moveto(L, L->top - 1, idx);
  L->top--;
  lua_unlock(L);
}

void lua_copy(lua_State* L, int fromidx, int toidx) {
  TValue* fr;
  lua_lock(L);
  fr = index2addr(L, fromidx);
  moveto(L, fr, toidx);
  lua_unlock(L);
}

void lua_pushvalue(lua_State* L, int idx) {
  lua_lock(L);
  setobj2s(L, L->top, index2addr(L, idx));
  api_incr_top(L);
  lua_unlock(L);
}

// ---------------------------------------------------------------- access functions

int lua_type(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  // ttypenv drops the variant, so light, fast and closure C functions report the same type as Lua
  // functions. An index with no value gives LUA_TNONE, not nil.
  return (isvalid(o) ? ttypenv(o) : LUA_TNONE);
}

const char* lua_typename(lua_State* L, int t) {
  UNUSED(L);
  return ttypename(t);
}

int lua_iscfunction(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return (ttislcf(o) || ttisfast(o) || (ttisCclosure(o)));
}

int lua_isnumber(lua_State* L, int idx) {
  TValue n;
  const TValue* o = index2addr(L, idx);
  // A numeric string counts as a number; its conversion goes into the local n and leaves the stack
  // slot alone.
  return tonumber(o, &n);
}

int lua_isstring(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  // Numbers count as strings because lua_tolstring can convert them.
  return (t == LUA_TSTRING || t == LUA_TNUMBER);
}

int lua_isuserdata(lua_State* L, int idx) {
  const TValue* o = index2addr(L, idx);
  return (ttisuserdata(o) || ttislightuserdata(o));
}

int lua_rawequal(lua_State* L, int index1, int index2) {
  StkId o1 = index2addr(L, index1);
  StkId o2 = index2addr(L, index2);
  // A missing value equals nothing, not even another missing value. No metamethod is consulted.
  return (isvalid(o1) && isvalid(o2)) ? luaV_rawequalobj(o1, o2) : 0;
}

void lua_arith(lua_State* L, int op) {
  StkId o1;  // 1st operand
  StkId o2;  // 2nd operand
  lua_lock(L);
  if (op != LUA_OPUNM)  // all other operations expect two operands
    api_checknelems(L, 2);
  else {  // for unary minus, add fake 2nd operand
    api_checknelems(L, 1);
    // Unary minus repeats its operand so that the code below can treat every operation as binary
    // and pop one value in the end.
    setobjs2s(L, L->top, L->top - 1);
    L->top++;
  }
  o1 = L->top - 2;
  o2 = L->top - 1;
  // Two numbers are computed directly. Anything else goes to luaV_arith, with the operator turned
  // into an event by its distance from LUA_OPADD, so the LUA_OP and TM_ lists must keep the same
  // order.
  if (ttisnumber(o1) && ttisnumber(o2)) {
    setnvalue(o1, luaO_arith(op, nvalue(o1), nvalue(o2)));
  } else
    luaV_arith(L, o1, o1, o2, cast(TMS, op - LUA_OPADD + TM_ADD));
  // The result replaced the first operand, so dropping the second leaves it on top.
  L->top--;
  lua_unlock(L);
}

int lua_compare(lua_State* L, int index1, int index2, int op) {
  StkId o1, o2;
  int i = 0;
  lua_lock(L);  // may call tag method
  o1 = index2addr(L, index1);
  o2 = index2addr(L, index2);
  // A missing operand or an unknown op compares as 0. The cases below may run metamethods and
  // therefore script code.
  if (isvalid(o1) && isvalid(o2)) {
    switch (op) {
      case LUA_OPEQ:
        i = equalobj(L, o1, o2);
        break;
      case LUA_OPLT:
        i = luaV_lessthan(L, o1, o2);
        break;
      case LUA_OPLE:
        i = luaV_lessequal(L, o1, o2);
        break;
      default:
        break;
    }
  }
  lua_unlock(L);
  return i;
}

namespace {

// The number at idx, a numeric string converted; 0 when there is none. *isnum tells which.
inline lua_Number number_at(lua_State* L, int idx, int* isnum) {
  TValue n;
  const TValue* o = index2addr(L, idx);
  // tonumber points o at n when it had to convert a string, which is why the result is read
  // through o and not from the slot.
  int ok = tonumber(o, &n);
  if (isnum) *isnum = ok;
  return ok ? nvalue(o) : 0;
}

}  // namespace

lua_Number lua_tonumberx(lua_State* L, int idx, int* isnum) { return number_at(L, idx, isnum); }

lua_Integer lua_tointegerx(lua_State* L, int idx, int* isnum) {
  // The shift drops the fraction: 2.5 is held as 0x28000 and gives 2. Negative values round down,
  // so -1.5 gives -2.
  return (lua_Integer)(number_at(L, idx, isnum) >> 16);
}

lua_Unsigned lua_tounsignedx(lua_State* L, int idx, int* isnum) {
  return (lua_Unsigned)(number_at(L, idx, isnum) >> 16);
}

// Works on a value directly, with no state or index. A failed conversion cannot be told from a
// real 0.
lua_Number lua_tonumber_from_tvalue(const TValue* o) {
  TValue n;
  if (tonumber(o, &n)) return nvalue(o);
  return 0;
}

int lua_toboolean(lua_State* L, int idx) {
  const TValue* o = index2addr(L, idx);
  // A missing value reads as nil and so as false. The number 0 and the empty string are true.
  return !l_isfalse(o);
}

// Converts in place: a number in the slot becomes a string there. Do not use it on a key during
// lua_next, which would then look for a different key. The returned pointer holds while the string
// stays reachable.
const char* lua_tolstring(lua_State* L, int idx, size_t* len) {
  StkId o = index2addr(L, idx);
  if (!ttisstring(o)) {
    lua_lock(L);                 // `luaV_tostring' may create a new string
    if (!luaV_tostring(L, o)) {  // conversion failed?
      if (len != NULL) *len = 0;
      lua_unlock(L);
      return NULL;
    }
    // The new string already sits in its stack slot, so a collection at this point cannot free it.
    luaC_checkGC(L);
    o = index2addr(L, idx);  // previous call may reallocate the stack
    lua_unlock(L);
  }
  if (len != NULL) *len = tsvalue(o)->len;
  return svalue(o);
}

// Gives bytes for strings and userdata and a border for tables, without calling a length
// metamethod. Other types give 0.
size_t lua_rawlen(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TSTRING:
      return tsvalue(o)->len;
    case LUA_TUSERDATA:
      return uvalue(o)->len;
    case LUA_TTABLE:
      return luaH_getn(hvalue(o));
    default:
      return 0;
  }
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  if (ttislcf(o) || ttisfast(o)) return fvalue(o);
  if (ttisCclosure(o)) return clCvalue(o)->f;
  return NULL;  // not a C function
}

void* lua_touserdata(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttypenv(o)) {
    case LUA_TUSERDATA:
      // The block handed to the host starts right after the header, the same address
      // lua_newuserdata returned.
      return (rawuvalue(o) + 1);
    case LUA_TLIGHTUSERDATA:
      return pvalue(o);
    default:
      return NULL;
  }
}

lua_State* lua_tothread(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  return (!ttisthread(o)) ? NULL : thvalue(o);
}

// Meant for identity and printing; the address cannot be turned back into a value.
const void* lua_topointer(lua_State* L, int idx) {
  StkId o = index2addr(L, idx);
  switch (ttype(o)) {
    case LUA_TTABLE:
      return hvalue(o);
    case LUA_TLCL:
      return clLvalue(o);
    case LUA_TCCL:
      return clCvalue(o);
    case LUA_TLCF:
    case LUA_TFAST:
      // Goes through an integer because a function pointer does not convert directly to an object
      // pointer.
      return cast(void*, cast(size_t, fvalue(o)));
    case LUA_TTHREAD:
      return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
      return lua_touserdata(L, idx);
    default:
      return NULL;
  }
}

// ---------------------------------------------------------------- push functions

void lua_pushnil(lua_State* L) {
  lua_lock(L);
  setnilvalue(L->top);
  api_incr_top(L);
  lua_unlock(L);
}

// Takes the raw fixed point value: to push 1, pass 0x10000 or use lua_pushinteger.
void lua_pushnumber(lua_State* L, lua_Number n) {
  lua_lock(L);
  setnvalue(L->top, n);
  api_incr_top(L);
  lua_unlock(L);
}

void lua_pushinteger(lua_State* L, lua_Integer n) {
  lua_lock(L);
  setnvalue(L->top, kq_from_int(n));
  api_incr_top(L);
  lua_unlock(L);
}

void lua_pushunsigned(lua_State* L, lua_Unsigned u) {
  lua_lock(L);
  // Widened first, so a large unsigned value reaches kq_from_int as positive.
  setnvalue(L->top, kq_from_int((long long)u));
  api_incr_top(L);
  lua_unlock(L);
}

const char* lua_pushlstring(lua_State* L, const char* s, size_t len) {
  TString* ts;
  lua_lock(L);
  // The check comes before the string is made: nothing refers to the new string until it is on the
  // stack, and a collection in between would free it.
  luaC_checkGC(L);
  ts = luaS_newlstr(L, s, len);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  lua_unlock(L);
  return getstr(ts);
}

const char* lua_pushstring(lua_State* L, const char* s) {
  // A null pointer becomes nil and returns null, so callers need no test of their own.
  if (s == NULL) {
    lua_pushnil(L);
    return NULL;
  }
  TString* ts;
  lua_lock(L);
  luaC_checkGC(L);
  ts = luaS_new(L, s);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  lua_unlock(L);
  return getstr(ts);
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  const char* ret;
  lua_lock(L);
  luaC_checkGC(L);
  // luaO_pushvfstring leaves the finished string on the stack itself, hence no api_incr_top here.
  ret = luaO_pushvfstring(L, fmt, argp);
  lua_unlock(L);
  return ret;
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
  const char* ret;
  va_list argp;
  lua_lock(L);
  luaC_checkGC(L);
  va_start(argp, fmt);
  ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_unlock(L);
  return ret;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
  lua_lock(L);
  // LUA_FASTCALL_NUP is a marker in place of a count and makes a fast function. Like the plain n
  // == 0 form, it stores just the pointer and allocates nothing.
  if (n == LUA_FASTCALL_NUP) {
    setfastvalue(L->top, fn);
  } else if (n == 0) {
    setfvalue(L->top, fn);
  } else {
    Closure* cl;
    api_checknelems(L, n);
    // Collect now, while the upvalues are still on the stack and the closure does not yet exist.
    luaC_checkGC(L);
    cl = luaF_newCclosure(L, n);
    cl->c.f = fn;
    // The values are popped first and then copied from the freed slots, last to first. With n = 2
    // the slot at L->top + 1 becomes upvalue 1 of the array, and the closure then takes the slot
    // of the first value.
    L->top -= n;
    while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
    setclCvalue(L, L->top, cl);
  }
  api_incr_top(L);
  lua_unlock(L);
}

void lua_pushboolean(lua_State* L, int b) {
  lua_lock(L);
  setbvalue(L->top, (b != 0));  // ensure that true is 1
  api_incr_top(L);
  lua_unlock(L);
}

void lua_pushlightuserdata(lua_State* L, void* p) {
  lua_lock(L);
  setpvalue(L->top, p);
  api_incr_top(L);
  lua_unlock(L);
}

// Returns 1 when L is the main thread, so a caller can tell it from a coroutine.
int lua_pushthread(lua_State* L) {
  lua_lock(L);
  setthvalue(L, L->top, L);
  api_incr_top(L);
  lua_unlock(L);
  return (G(L)->mainthread == L);
}

// ---------------------------------------------------------------- get functions

// The global table, from the registry.
static const TValue* globaltable(lua_State* L) {
  return luaH_getint(hvalue(&G(L)->l_registry), LUA_RIDX_GLOBALS);
}

// Pushes t[k] for a string key.
static void getstrfield(lua_State* L, const TValue* t, const char* k) {
  setsvalue2s(L, L->top, luaS_new(L, k));
  api_incr_top(L);
  // The result goes into the key's own slot, so the net effect is one push. Until then the slot
  // keeps the key alive while a metamethod runs.
  luaV_gettable(L, t, L->top - 1, L->top - 1);
}

// Pops a value into t[k] for a string key.
static void setstrfield(lua_State* L, const TValue* t, const char* k) {
  api_checknelems(L, 1);
  setsvalue2s(L, L->top++, luaS_new(L, k));
  // The key was pushed above the value, the reverse of the order lua_settable expects from its
  // caller. Both stay on the stack until the store is done.
  luaV_settable(L, t, L->top - 1, L->top - 2);
  L->top -= 2;  // pop value and key
}

void lua_getglobal(lua_State* L, const char* var) {
  lua_lock(L);
  getstrfield(L, globaltable(L), var);
  lua_unlock(L);
}

void lua_gettable(lua_State* L, int idx) {
  StkId t;
  lua_lock(L);
  t = index2addr(L, idx);
  // The key on top is replaced by the result, so the height stays the same.
  luaV_gettable(L, t, L->top - 1, L->top - 1);
  lua_unlock(L);
}

void lua_getfield(lua_State* L, int idx, const char* k) {
  lua_lock(L);
  // The index is resolved before the key is pushed, so a negative idx counts from the caller's own
  // top.
  getstrfield(L, index2addr(L, idx), k);
  lua_unlock(L);
}

void lua_rawget(lua_State* L, int idx) {
  StkId t;
  lua_lock(L);
  t = index2addr(L, idx);
  // No metamethods, and no check that the value is a table: the caller has to be sure of it.
  setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
  lua_unlock(L);
}

void lua_rawgeti(lua_State* L, int idx, int n) {
  StkId t;
  lua_lock(L);
  t = index2addr(L, idx);
  setobj2s(L, L->top, luaH_getint(hvalue(t), n));
  api_incr_top(L);
  lua_unlock(L);
}

void lua_rawgetp(lua_State* L, int idx, const void* p) {
  StkId t;
  TValue k;
  lua_lock(L);
  t = index2addr(L, idx);
  // The address itself is the key, as light userdata, so a static variable in host code makes a
  // key that no string can clash with.
  setpvalue(&k, cast(void*, p));
  setobj2s(L, L->top, luaH_get(hvalue(t), &k));
  api_incr_top(L);
  lua_unlock(L);
}

void lua_createtable(lua_State* L, int narray, int nrec) {
  Table* t;
  lua_lock(L);
  luaC_checkGC(L);
  t = luaH_new(L);
  // Pushed before luaH_resize, which allocates, so the table is already reachable then.
  sethvalue(L, L->top, t);
  api_incr_top(L);
  if (narray > 0 || nrec > 0) luaH_resize(L, t, narray, nrec);
  lua_unlock(L);
}

int lua_getmetatable(lua_State* L, int objindex) {
  int res;
  lua_lock(L);
  Table* mt = luaT_getmetatable(L, index2addr(L, objindex));
  // Nothing is pushed when there is no metatable; the caller must check the result before popping.
  if (mt == NULL)
    res = 0;
  else {
    sethvalue(L, L->top, mt);
    api_incr_top(L);
    res = 1;
  }
  lua_unlock(L);
  return res;
}

void lua_getuservalue(lua_State* L, int idx) {
  StkId o;
  lua_lock(L);
  o = index2addr(L, idx);
  // One value is pushed either way, nil standing for no associated table.
  if (uvalue(o)->env) {
    sethvalue(L, L->top, uvalue(o)->env);
  } else
    setnilvalue(L->top);
  api_incr_top(L);
  lua_unlock(L);
}

// ---------------------------------------------------------------- set functions

void lua_setglobal(lua_State* L, const char* var) {
  lua_lock(L);
  setstrfield(L, globaltable(L), var);
  lua_unlock(L);
}

void lua_settable(lua_State* L, int idx) {
  StkId t;
  lua_lock(L);
  api_checknelems(L, 2);
  t = index2addr(L, idx);
  // The key lies below the value here, and both remain on the stack in case a metamethod runs.
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;  // pop index and value
  lua_unlock(L);
}

void lua_setfield(lua_State* L, int idx, const char* k) {
  lua_lock(L);
  setstrfield(L, index2addr(L, idx), k);
  lua_unlock(L);
}

void lua_rawset(lua_State* L, int idx) {
  StkId t;
  lua_lock(L);
  api_checknelems(L, 2);
  t = index2addr(L, idx);
  setobj2t(L, luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
  // A table remembers which metamethods it lacks. A raw store of a key such as __index would go
  // unnoticed without clearing that memory.
  invalidateTMcache(hvalue(t));
  // Must come before the pop, since it looks at the stored value in its stack slot.
  luaC_barrierback(L, hvalue(t), L->top - 1);
  L->top -= 2;
  lua_unlock(L);
}

void lua_rawseti(lua_State* L, int idx, int n) {
  StkId t;
  lua_lock(L);
  api_checknelems(L, 1);
  t = index2addr(L, idx);
  // An integer key cannot name a metamethod, so the cache needs no clearing as in lua_rawset.
  luaH_setint(L, hvalue(t), n, L->top - 1);
  luaC_barrierback(L, hvalue(t), L->top - 1);
  L->top--;
  lua_unlock(L);
}

void lua_rawsetp(lua_State* L, int idx, const void* p) {
  StkId t;
  TValue k;
  lua_lock(L);
  api_checknelems(L, 1);
  t = index2addr(L, idx);
  setpvalue(&k, cast(void*, p));
  setobj2t(L, luaH_set(L, hvalue(t), &k), L->top - 1);
  luaC_barrierback(L, hvalue(t), L->top - 1);
  L->top--;
  lua_unlock(L);
}

int lua_setmetatable(lua_State* L, int objindex) {
  TValue* obj;
  Table* mt;
  lua_lock(L);
  api_checknelems(L, 1);
  obj = index2addr(L, objindex);
  // A nil on top removes the metatable. Anything else is taken as a table without a check.
  if (ttisnil(L->top - 1))
    mt = NULL;
  else
    mt = hvalue(L->top - 1);
  switch (ttypenv(obj)) {
    case LUA_TTABLE: {
      hvalue(obj)->metatable = mt;
      if (mt) {
        // Tables use the backward barrier, which queues the table to be visited again; userdata
        // below use the forward one, which marks the metatable.
        luaC_objbarrierback(L, gcvalue(obj), mt);
        // The finalizer is looked up now, so __gc must be in the metatable before it is set here.
        // Adding it later does not register the object.
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    }
    case LUA_TUSERDATA: {
      uvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrier(L, rawuvalue(obj), mt);
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    }
    default: {
      // Other types have no metatable per value: this one then serves all values of that type in
      // the state, for example all strings.
      G(L)->mt[ttypenv(obj)] = mt;
      break;
    }
  }
  L->top--;
  lua_unlock(L);
  return 1;
}

void lua_setuservalue(lua_State* L, int idx) {
  StkId o;
  lua_lock(L);
  api_checknelems(L, 1);
  o = index2addr(L, idx);
  if (ttisnil(L->top - 1))
    uvalue(o)->env = NULL;
  else {
    uvalue(o)->env = hvalue(L->top - 1);
    // The userdata may already be marked, so the newly linked table has to be reported to the
    // collector.
    luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
  }
  L->top--;
  lua_unlock(L);
}

// ---------------------------------------------------------------- `load' and `call'

#define checkresults(L, na, nr) ((void)0)

int lua_getctx(lua_State* L, int* ctx) {
  // Outside a continuation the answer is LUA_OK and *ctx is left untouched.
  if (L->ci->callstatus & CIST_YIELDED) {
    if (ctx) *ctx = L->ci->u.c.ctx;
    return L->ci->u.c.status;
  }
  return LUA_OK;
}

void lua_callk(lua_State* L, int nargs, int nresults, int ctx, lua_CFunction k) {
  StkId func;
  lua_lock(L);
  // The function lies below its arguments: with two arguments it is three slots under the top.
  func = L->top - (nargs + 1);
  // nny counts the calls in progress that may not be yielded across. While it is above zero the
  // continuation is ignored and the call runs as an ordinary one.
  if (k != NULL && L->nny == 0) {     // need to prepare continuation?
    L->ci->u.c.k = k;                 // save continuation
    L->ci->u.c.ctx = ctx;             // save context
    luaD_call(L, func, nresults, 1);  // do the call
  } else                              // no continuation or no yieldable
    luaD_call(L, func, nresults, 0);  // just do the call
  // With an open result count the frame limit may have to rise to take in everything the call
  // returned.
  adjustresults(L, nresults);
  lua_unlock(L);
}

// Execute a protected call.
struct CallS {  // data to `f_call'
  StkId func;
  int nresults;
};

static void f_call(lua_State* L, void* ud) {
  struct CallS* c = cast(struct CallS*, ud);
  // The last argument forbids yielding, because a C++ frame of the protected call is waiting for
  // this one to return.
  luaD_call(L, c->func, c->nresults, 0);
}

int lua_pcallk(lua_State* L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k) {
  struct CallS c;
  int status;
  ptrdiff_t func;
  lua_lock(L);
  if (errfunc == 0)
    func = 0;
  else {
    StkId o = index2addr(L, errfunc);
    // Kept as an offset and not as an address, since the stack may move during the call. Zero
    // means no handler.
    func = savestack(L, o);
  }
  c.func = L->top - (nargs + 1);  // function to be called
  if (k == NULL || L->nny > 0) {  // no continuation or no yieldable?
    c.nresults = nresults;        // do a 'conventional' protected call
    // The offset of the function is also the level the stack is cut back to on an error, where the
    // message then takes the function's place.
    status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
  } else {  // prepare continuation (call is already protected by 'resume')
    CallInfo* ci = L->ci;
    ci->u.c.k = k;      // save continuation
    ci->u.c.ctx = ctx;  // save context
    // save information for error recovery
    ci->extra = savestack(L, c.func);
    // The previous hook setting and handler are saved before L->errfunc is replaced, so that they
    // can be restored when the call ends.
    ci->u.c.old_allowhook = L->allowhook;
    ci->u.c.old_errfunc = L->errfunc;
    L->errfunc = func;
    // mark that function may do error recovery
    ci->callstatus |= CIST_YPCALL;
    // If the callee yields, control does not come back to the lines below; the run is finished
    // later from the saved continuation and context.
    luaD_call(L, c.func, nresults, 1);  // do the call
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
    status = LUA_OK;  // if it is here, there were no errors
  }
  adjustresults(L, nresults);
  lua_unlock(L);
  return status;
}

int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname, const char* mode) {
  ZIO z;
  int status;
  lua_lock(L);
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data);
  // On failure the error message is left on the stack where the function would have been. The mode
  // string says whether text, binary or both are accepted.
  status = luaD_protectedparser(L, &z, chunkname, mode);
  if (status == LUA_OK) {                // no errors?
    LClosure* f = clLvalue(L->top - 1);  // get newly created function
    // A chunk compiled from text has exactly one upvalue, its environment. A dumped function with
    // another count keeps its upvalues as loaded.
    if (f->nupvalues == 1) {             // does it have one upvalue?
      // get global table from registry
      Table* reg = hvalue(&G(L)->l_registry);
      const TValue* gt = luaH_getint(reg, LUA_RIDX_GLOBALS);
      // set global table as 1st upvalue of 'f' (may be LUA_ENV)
      setobj(L, f->upvals[0]->v, gt);
      // The value is held by the upvalue object and not by the closure, so the barrier names the
      // upvalue.
      luaC_barrier(L, f->upvals[0], gt);
    }
  }
  lua_unlock(L);
  return status;
}

int lua_dump(lua_State* L, lua_Writer writer, void* data) {
  int status;
  TValue* o;
  lua_lock(L);
  api_checknelems(L, 1);
  o = L->top - 1;
  // Only Lua functions have a prototype to write; others give 1. The function stays on the stack,
  // and debug information is kept because strip is 0.
  if (isLfunction(o))
    status = luaU_dump(L, getproto(o), writer, data, 0);
  else
    status = 1;
  lua_unlock(L);
  return status;
}

int lua_status(lua_State* L) { return L->status; }

// ---------------------------------------------------------------- garbage collection

int lua_gc(lua_State* L, int what, int data) {
  int res = 0;
  global_State* g;
  lua_lock(L);
  g = G(L);
  switch (what) {
    case LUA_GCSTOP: {
      g->gcrunning = 0;
      break;
    }
    case LUA_GCRESTART: {
      // Clears the debt built up while stopped, so that the collector starts from an even balance.
      luaE_setdebt(g, 0);
      g->gcrunning = 1;
      break;
    }
    case LUA_GCCOLLECT: {
      luaC_fullgc(L, 0);
      break;
    }
    case LUA_GCCOUNT: {
      // GC values are expressed in Kbytes: #bytes/2^10
      res = cast_int(gettotalbytes(g) >> 10);
      break;
    }
    case LUA_GCCOUNTB: {
      // The remainder to go with LUA_GCCOUNT: 5000 bytes are reported as 4 there and 904 here.
      res = cast_int(gettotalbytes(g) & 0x3ff);
      break;
    }
    case LUA_GCSTEP: {
      if (g->gckind == KGC_GEN) {    // generational mode?
        res = (g->GCestimate == 0);  // true if it will do major collection
        luaC_forcestep(L);           // do a single step
      } else {
        // A data of 0 asks for one basic step. The unsigned subtraction wraps in that case, and
        // the cast to l_mem below turns it back into a negative debt.
        lu_mem debt = cast(lu_mem, data) * 1024 - GCSTEPSIZE;
        if (g->gcrunning) debt += g->GCdebt;  // include current debt
        luaE_setdebt(g, (l_mem)debt);
        luaC_forcestep(L);
        if (g->gcstate == GCSpause)  // end of cycle?
          res = 1;                   // signal it
      }
      break;
    }
    case LUA_GCSETPAUSE: {
      // The three tuning options hand back the old value, so a caller can restore it later.
      res = g->gcpause;
      g->gcpause = data;
      break;
    }
    case LUA_GCSETMAJORINC: {
      res = g->gcmajorinc;
      g->gcmajorinc = data;
      break;
    }
    case LUA_GCSETSTEPMUL: {
      res = g->gcstepmul;
      g->gcstepmul = data;
      break;
    }
    case LUA_GCISRUNNING: {
      res = g->gcrunning;
      break;
    }
    case LUA_GCGEN: {  // change collector to generational mode
      luaC_changemode(L, KGC_GEN);
      break;
    }
    case LUA_GCINC: {  // change collector to incremental mode
      luaC_changemode(L, KGC_NORMAL);
      break;
    }
    default:
      res = -1;  // invalid option
  }
  lua_unlock(L);
  return res;
}

// ---------------------------------------------------------------- miscellaneous

int lua_error(lua_State* L) {
  lua_lock(L);
  api_checknelems(L, 1);
  luaG_errormsg(L);
  return 0;  // to avoid warnings
}

int lua_next(lua_State* L, int idx) {
  StkId t;
  int more;
  lua_lock(L);
  t = index2addr(L, idx);
  // The key on top is replaced by the next one and its value is written above it. Start with nil;
  // at the end the key is popped, leaving the stack one lower than before the call.
  more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) {
    api_incr_top(L);
  } else          // no more elements
    L->top -= 1;  // remove key
  lua_unlock(L);
  return more;
}

void lua_concat(lua_State* L, int n) {
  lua_lock(L);
  api_checknelems(L, n);
  // The n values are replaced by one string. A single value is left exactly as it is, not
  // converted.
  if (n >= 2) {
    luaC_checkGC(L);
    luaV_concat(L, n);
  } else if (n == 0) {  // push empty string
    setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
    api_incr_top(L);
  }
  // else n == 1; nothing to do
  lua_unlock(L);
}

void lua_len(lua_State* L, int idx) {
  StkId t;
  lua_lock(L);
  t = index2addr(L, idx);
  // Honours a length metamethod, unlike lua_rawlen, so the result need not be a number.
  luaV_objlen(L, L->top, t);
  api_incr_top(L);
  lua_unlock(L);
}

lua_Alloc lua_getallocf(lua_State* L, void** ud) {
  lua_Alloc f;
  lua_lock(L);
  if (ud) *ud = G(L)->ud;
  f = G(L)->frealloc;
  lua_unlock(L);
  return f;
}

// Blocks already handed out stay in use, so the new function must be able to resize and free
// memory obtained from the old one.
void lua_setallocf(lua_State* L, lua_Alloc f, void* ud) {
  lua_lock(L);
  G(L)->ud = ud;
  G(L)->frealloc = f;
  lua_unlock(L);
}

void* lua_newuserdata(lua_State* L, size_t size) {
  Udata* u;
  lua_lock(L);
  luaC_checkGC(L);
  u = luaS_newudata(L, size, NULL);
  setuvalue(L, L->top, u);
  api_incr_top(L);
  lua_unlock(L);
  // One header past the start of the object, so the collector's own fields lie just before the
  // returned block.
  return u + 1;
}

// Finds upvalue n, counted from 1, and returns its name, or null when it does not exist. C
// closures have unnamed upvalues and give an empty string, so test for null and not for emptiness.
static const char* aux_upvalue(StkId fi, int n, TValue** val, GCObject** owner) {
  switch (ttype(fi)) {
    case LUA_TCCL: {  // C closure
      CClosure* f = clCvalue(fi);
      if (!(1 <= n && n <= f->nupvalues)) return NULL;
      *val = &f->upvalue[n - 1];
      if (owner) *owner = obj2gco(f);
      return "";
    }
    case LUA_TLCL: {  // Lua closure
      LClosure* f = clLvalue(fi);
      TString* name;
      Proto* p = f->p;
      if (!(1 <= n && n <= p->sizeupvalues)) return NULL;
      *val = f->upvals[n - 1]->v;
      // For a Lua closure the owner is the shared upvalue object, for a C closure the closure
      // itself. lua_setupvalue needs the right one for its barrier.
      if (owner) *owner = obj2gco(f->upvals[n - 1]);
      name = p->upvalues[n - 1].name;
      return (name == NULL) ? "" : getstr(name);
    }
    default:
      return NULL;  // not a closure
  }
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n) {
  const char* name;
  TValue* val = NULL;  // to avoid warnings
  lua_lock(L);
  name = aux_upvalue(index2addr(L, funcindex), n, &val, NULL);
  // Nothing is pushed for a missing upvalue.
  if (name) {
    setobj2s(L, L->top, val);
    api_incr_top(L);
  }
  lua_unlock(L);
  return name;
}

const char* lua_setupvalue(lua_State* L, int funcindex, int n) {
  const char* name;
  TValue* val = NULL;      // to avoid warnings
  GCObject* owner = NULL;  // to avoid warnings
  StkId fi;
  lua_lock(L);
  fi = index2addr(L, funcindex);
  api_checknelems(L, 1);
  name = aux_upvalue(fi, n, &val, &owner);
  // The new value is popped only on success; after a null result it is still on the stack and the
  // caller's to remove.
  if (name) {
    L->top--;
    setobj(L, val, L->top);
    luaC_barrier(L, owner, L->top);
  }
  lua_unlock(L);
  return name;
}

// Neither the type of the function nor the range of n is checked, so callers must pass a Lua
// closure and an upvalue number from 1 up to its count.
static UpVal** getupvalref(lua_State* L, int fidx, int n, LClosure** pf) {
  LClosure* f;
  StkId fi = index2addr(L, fidx);
  f = clLvalue(fi);
  if (pf) *pf = f;
  return &f->upvals[n - 1];  // get its upvalue pointer
}

void* lua_upvalueid(lua_State* L, int fidx, int n) {
  StkId fi = index2addr(L, fidx);
  switch (ttype(fi)) {
    case LUA_TLCL: {  // lua closure
      // Two closures sharing a variable give the same address here. C closures keep private slots,
      // so theirs always differ.
      return *getupvalref(L, fidx, n, NULL);
    }
    case LUA_TCCL: {  // C closure
      CClosure* f = clCvalue(fi);
      return &f->upvalue[n - 1];
    }
    default: {
      return NULL;
    }
  }
}

void lua_upvaluejoin(lua_State* L, int fidx1, int n1, int fidx2, int n2) {
  LClosure* f1;
  UpVal** up1 = getupvalref(L, fidx1, n1, &f1);
  UpVal** up2 = getupvalref(L, fidx2, n2, NULL);
  *up1 = *up2;
  // From here on both closures share one variable, and f1 may already be marked while the joined
  // upvalue is not.
  luaC_objbarrier(L, f1, *up2);
}

// ---------------------------------------------------------------- budget and run control

static inline int sat_add(int a, int b) {
  // Added in a wider type and clamped, because a wrapped counter would turn negative and look like
  // unused budget.
  long long r = (long long)a + b;
  if (r > INT_MAX) return INT_MAX;
  if (r < INT_MIN) return INT_MIN;
  return (int)r;
}

// Call before each resume; a request left over from lua_cpu_superyield would otherwise still be
// standing.
void lua_cpu_prepare_for_resume() { cpu_superyield = 0; }

void lua_cpu_prepare_for_slice() {
  // Moves the finished slice into the frame total: 1000 and 300 become 1300 and 0. The sum from
  // lua_get_cpu_cycles stays the same, while the slice gets its full allowance again.
  cpu_cycles_frame = sat_add(cpu_cycles_frame, cpu_cycles_slice);
  cpu_cycles_slice = 0;
}

int lua_get_cpu_cycles() { return sat_add(cpu_cycles_slice, cpu_cycles_frame); }

// Charged to the current slice, so work done by the host counts against the limit like executed
// instructions.
void lua_add_cpu_cycles(int n) { cpu_cycles_slice = sat_add(cpu_cycles_slice, n); }

// Passing INT_MAX in effect lifts the limit, as no saturated counter can go beyond it.
void lua_set_cpu_cycles_slice_max(int n) { cpu_cycles_slice_max = n; }

// Clears both counters but leaves the slice limit as it was set.
void lua_reset_cpu_cycles() {
  cpu_cycles_frame = 0;
  cpu_cycles_slice = 0;
}

void lua_cpu_superyield() { cpu_superyield = 0x40000000; }

// Lets new code run in a thread that stopped with an error or a yield. The open upvalues
// of the stopped run are closed first: closures that outlive it keep their values instead
// of aliasing stack slots that the next chunk overwrites.
void lua_reset_call_state_zandev(lua_State* L) {
  lua_lock(L);
  // Must run while the old stack contents are intact, so it comes before the state is made ready
  // for new code.
  if (L->stack != NULL) luaF_close(L, L->stack);
  L->status = LUA_OK;
  // Drops all nested calls at once. L->top is not touched, so values left on the stack are still
  // there for the caller to clear.
  L->ci = &L->base_ci;
  lua_unlock(L);
}

// Points straight into the thread, so the pointer must not be kept once L is gone.
int* lua_fast_call_nargs(lua_State* L) { return &L->fast_call_nargs; }
int* lua_yielded_to_escape_slice(lua_State* L) { return &L->yielded_to_escape_slice; }

}  // namespace kqlua
