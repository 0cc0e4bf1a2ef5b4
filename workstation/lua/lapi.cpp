// The C interface.
#include "workstation/lua/lapi.h"

#include <cstdarg>
#include <cstring>

#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lfunc.h"
#include "workstation/lua/lgc.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/ltable.h"
#include "workstation/lua/ltm.h"
#include "workstation/lua/lundump.h"
#include "workstation/lua/lvm.h"

namespace tvlua {

// Lets C code work on a Lua state through the stack of the running function: indices are turned
// into value pointers, operands are read from the top, and results are pushed there. Table access
// tries a direct lookup first and falls back to the VM's metamethod path. Two rules run through
// the code: a new object goes onto the stack before the collector may run, and storing a value
// into an older heap object is followed by a collector barrier. Calls, loading and collector
// control hand over to the modules that do the work.
const char lua_ident[] = "$LuaVersion: " LUA_COPYRIGHT
                         " $"
                         "$LuaAuthors: " LUA_AUTHORS " $";

// test for a valid index (one that is not the 'nilvalue')
#define isvalid(L, o) (!ttisnil(o) || o != &G(L)->nilvalue)
// The registry index itself names the registry and smaller numbers name upvalues, which is why the
// next test is strict.
#define ispseudo(i) ((i) <= LUA_REGISTRYINDEX)
#define isupvalue(i) ((i) < LUA_REGISTRYINDEX)

// Turns an index into a pointer to its value. A positive index past the top and an upvalue that
// does not exist give the address of the shared nilvalue, which isvalid tells apart from a real
// nil stored in a slot. Negative indices are not checked. A pointer into the stack goes stale when
// the stack is reallocated.
static TValue *index2value(lua_State *L, int idx) {
  CallInfo *ci = L->ci;
  if (idx > 0) {
    StkId o = ci->func + idx;
    if (o >= L->top) return &G(L)->nilvalue;
    return s2v(o);
  } else if (!ispseudo(idx)) {  // negative index
    return s2v(L->top + idx);
  } else if (idx == LUA_REGISTRYINDEX) {
    return &G(L)->l_registry;
  } else {  // upvalues
    // Recovers the upvalue number counted from 1: LUA_REGISTRYINDEX - 2 becomes 2, stored at
    // upvalue[1].
    idx = LUA_REGISTRYINDEX - idx;
    if (ttisCclosure(s2v(ci->func))) {
      CClosure *func = clCvalue(s2v(ci->func));
      return (idx <= func->nupvalues) ? &func->upvalue[idx - 1] : &G(L)->nilvalue;
    }
    return &G(L)->nilvalue;  // light C functions and Lua functions have no upvalues
  }
}

// For callers that need the stack slot itself. It handles no pseudo-indices and does not compare
// with the top, so the index must name a real slot.
static StkId index2stack(lua_State *L, int idx) {
  CallInfo *ci = L->ci;
  if (idx > 0) return ci->func + idx;
  return L->top + idx;
}

// The stack must grow: answers 0 when it would pass its limit. Kept out of line so that the
// common case stays short.
__attribute__((noinline)) static int growforcheck(lua_State *L, int n) {
  // The reserve of EXTRA_STACK slots counts as used. Subtracting n from the limit, instead of
  // adding it to inuse, keeps a huge n from overflowing the int.
  int inuse = cast_int(L->top - L->stack) + EXTRA_STACK;
  if (inuse > LUAI_MAXSTACK - n) return 0;  // would overflow
  // The last argument 0 asks for a failure result instead of a raised error, so lua_checkstack can
  // answer 0.
  return luaD_growstack(L, n, 0);
}

int lua_checkstack(lua_State *L, int n) {
  int res;
  CallInfo *ci;
  lua_lock(L);
  ci = L->ci;
  res = L->stack_last - L->top > n ? 1 : growforcheck(L, n);  // stack large enough?
  // Room in the stack is not enough: the frame's own limit must also cover the n slots the caller
  // is about to fill.
  if (res && ci->top < L->top + n) ci->top = L->top + n;      // adjust frame top
  lua_unlock(L);
  return res;
}

void lua_xmove(lua_State *from, lua_State *to, int n) {
  int i;
  if (from == to) return;
  lua_lock(to);
  // The values are popped first but remain in memory above the lowered top, from where the loop
  // copies them in their original order.
  from->top -= n;
  for (i = 0; i < n; i++) {
    setobjs2s(to, to->top, from->top + i);
    to->top++;
  }
  lua_unlock(to);
}

lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf) {
  lua_CFunction old;
  lua_lock(L);
  old = G(L)->panic;
  G(L)->panic = panicf;
  lua_unlock(L);
  return old;
}

lua_Number lua_version(lua_State *L) {
  UNUSED(L);
  return LUA_VERSION_NUM;
}

// ---- basic stack manipulation ----

int lua_absindex(lua_State *L, int idx) {
  // With three arguments, top - func is 4, so -1 becomes 3. Positive and pseudo-indices do not
  // depend on the top and pass through.
  return (idx > 0 || ispseudo(idx)) ? idx : cast_int(L->top - L->ci->func) + idx;
}

int lua_gettop(lua_State *L) { return cast_int(L->top - (L->ci->func + 1)); }

void lua_settop(lua_State *L, int idx) {
  CallInfo *ci;
  StkId func;
  ptrdiff_t diff;
  lua_lock(L);
  ci = L->ci;
  func = ci->func;
  if (idx >= 0) {
    // With two values on the stack, lua_settop(L, 5) gives 3: the loop pushes three nils and
    // counts diff down to 0, so the final addition changes nothing.
    diff = ((func + 1) + idx) - L->top;
    for (; diff > 0; diff--) setnilvalue(s2v(L->top++));  // clear new slots
  } else {
    diff = idx + 1;  // will "subtract" index (as it is negative)
  }
  // Slots marked by lua_toclose must be closed before the top drops below them. As diff is a
  // distance and not a pointer, it stays right if a closing method makes the stack move.
  if (diff < 0 && hastocloseCfunc(ci->nresults)) luaF_close(L, L->top + diff, LUA_OK);
  L->top += diff;
  lua_unlock(L);
}

static void reverse(lua_State *L, StkId from, StkId to) {
  for (; from < to; from++, to--) {
    TValue temp;
    setobj(L, &temp, s2v(from));
    setobjs2s(L, from, to);
    setobj2s(L, to, &temp);
  }
}

// Rotates by three reversals. For A B C D from index 1 with n = 1, m is the slot of C: reversing
// up to m gives C B A D, the single D stays, and reversing the whole gives D A B C. With n = -1, m
// is the slot of A and the result is B C D A.
void lua_rotate(lua_State *L, int idx, int n) {
  StkId p, t, m;
  lua_lock(L);
  t = L->top - 1;
  p = index2stack(L, idx);
  m = (n >= 0 ? t - n : p - n - 1);
  reverse(L, p, m);
  reverse(L, m + 1, t);
  reverse(L, p, t);
  lua_unlock(L);
}

void lua_copy(lua_State *L, int fromidx, int toidx) {
  TValue *fr, *to;
  lua_lock(L);
  fr = index2value(L, fromidx);
  to = index2value(L, toidx);
  setobj(L, to, fr);
  // An upvalue lives in a C closure that the collector may already have finished marking, so the
  // new reference must be reported. Stack slots need no barrier, because the collector looks at
  // the stack again before it ends the cycle.
  if (isupvalue(toidx)) luaC_barrier(L, clCvalue(s2v(L->ci->func)), fr);
  lua_unlock(L);
}

void lua_pushvalue(lua_State *L, int idx) {
  lua_lock(L);
  setobj2s(L, L->top, index2value(L, idx));
  api_incr_top(L);
  lua_unlock(L);
}

// ---- access functions ----

int lua_type(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  // A nil held in a real slot gives LUA_TNIL; LUA_TNONE is for an index with nothing behind it.
  return (isvalid(L, o) ? ttype(o) : LUA_TNONE);
}

const char *lua_typename(lua_State *L, int t) {
  UNUSED(L);
  return ttypename(t);
}

int lua_iscfunction(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  return (ttislcf(o) || (ttisCclosure(o)));
}

int lua_isinteger(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  return ttisinteger(o);
}

int lua_isnumber(lua_State *L, int idx) {
  lua_Number n;
  const TValue *o = index2value(L, idx);
  // A string that reads as a number passes too, so \"10\" answers 1; use lua_type to tell the two
  // apart.
  return tonumber(o, &n);
}

int lua_isstring(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  // Numbers count as strings here because lua_tolstring can convert them.
  return (ttisstring(o) || cvt2str(o));
}

int lua_isuserdata(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  return (ttisfulluserdata(o) || ttislightuserdata(o));
}

int lua_rawequal(lua_State *L, int index1, int index2) {
  const TValue *o1 = index2value(L, index1);
  const TValue *o2 = index2value(L, index2);
  // Two missing values are not equal to one another: an invalid index on either side gives 0.
  return (isvalid(L, o1) && isvalid(L, o2)) ? luaV_rawequalobj(o1, o2) : 0;
}

void lua_arith(lua_State *L, int op) {
  lua_lock(L);
  if (op != LUA_OPUNM && op != LUA_OPBNOT) {
    api_checknelems(L, 2);
  } else {  // for unary operations, add fake 2nd operand
    // The copy gives luaO_arith its second operand. The result goes into the lower slot, so
    // dropping one slot afterwards is right for both kinds: unary minus on 5 sees 5 5, writes -5
    // below and pops the copy.
    setobjs2s(L, L->top, L->top - 1);
    api_incr_top(L);
  }
  luaO_arith(L, op, s2v(L->top - 2), s2v(L->top - 1), L->top - 2);
  L->top--;
  lua_unlock(L);
}

// The comparisons may call metamethods, so this can run Lua code and raise errors. A missing
// operand or an unknown op gives 0, which looks the same as a false comparison.
int lua_compare(lua_State *L, int index1, int index2, int op) {
  const TValue *o1;
  const TValue *o2;
  int i = 0;
  lua_lock(L);
  o1 = index2value(L, index1);
  o2 = index2value(L, index2);
  if (isvalid(L, o1) && isvalid(L, o2)) {
    switch (op) {
      case LUA_OPEQ:
        i = luaV_equalobj(L, o1, o2);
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

size_t lua_stringtonumber(lua_State *L, const char *s) {
  // Converts straight into the free slot at the top, which becomes part of the stack when the
  // conversion succeeds. The size returned includes the ending zero: \"10\" gives 3, and 0 means
  // failure.
  size_t sz = luaO_str2num(s, s2v(L->top));
  if (sz != 0) api_incr_top(L);
  return sz;
}

lua_Number lua_tonumberx(lua_State *L, int idx, int *pisnum) {
  lua_Number n = 0;
  const TValue *o = index2value(L, idx);
  // On failure the result stays 0, so pisnum is the way to tell a failed conversion from a real
  // zero.
  int isnum = tonumber(o, &n);
  if (pisnum) *pisnum = isnum;
  return n;
}

lua_Integer lua_tointegerx(lua_State *L, int idx, int *pisnum) {
  lua_Integer res = 0;
  const TValue *o = index2value(L, idx);
  int isnum = tointeger(o, &res);
  if (pisnum) *pisnum = isnum;
  return res;
}

int lua_toboolean(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  // Only nil and false are false: 0 and the empty string give 1. A missing index reads as nil and
  // so gives 0.
  return !l_isfalse(o);
}

const char *lua_tolstring(lua_State *L, int idx, size_t *len) {
  TValue *o;
  lua_lock(L);
  o = index2value(L, idx);
  if (!ttisstring(o)) {
    if (!cvt2str(o)) {  // not convertible?
      if (len != NULL) *len = 0;
      lua_unlock(L);
      return NULL;
    }
    // Replaces the number in its own slot with the new string, so the value at idx changes type
    // for later readers.
    luaO_tostring(L, o);
    luaC_checkGC(L);
    o = index2value(L, idx);  // previous call may reallocate the stack
  }
  if (len != NULL) *len = vslen(o);
  lua_unlock(L);
  // The pointer leads into the string object and lasts as long as that string stays reachable, so
  // popping the value may end its life.
  return svalue(o);
}

// Length without metamethods: bytes for strings and full userdata, a border for tables, and 0 for
// the rest.
lua_Unsigned lua_rawlen(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  switch (ttypetag(o)) {
    case LUA_VSHRSTR:
      return tsvalue(o)->shrlen;
    case LUA_VLNGSTR:
      return tsvalue(o)->u.lnglen;
    case LUA_VUSERDATA:
      return uvalue(o)->len;
    case LUA_VTABLE:
      return luaH_getn(hvalue(o));
    default:
      return 0;
  }
}

lua_CFunction lua_tocfunction(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  if (ttislcf(o))
    return fvalue(o);
  else if (ttisCclosure(o))
    return clCvalue(o)->f;
  return NULL;
}

static void *touserdata(const TValue *o) {
  switch (ttype(o)) {
    case LUA_TUSERDATA:
      // For a full userdata the address is that of the caller's block, behind the object's header;
      // a light one is itself the pointer.
      return getudatamem(uvalue(o));
    case LUA_TLIGHTUSERDATA:
      return pvalue(o);
    default:
      return NULL;
  }
}

void *lua_touserdata(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  return touserdata(o);
}

lua_State *lua_tothread(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  return (!ttisthread(o)) ? NULL : thvalue(o);
}

const void *lua_topointer(lua_State *L, int idx) {
  const TValue *o = index2value(L, idx);
  switch (ttypetag(o)) {
    case LUA_VLCF:
      // A function pointer is taken through an integer, since a direct conversion to an object
      // pointer is not guaranteed to exist.
      return cast_voidp(cast_sizet(fvalue(o)));
    case LUA_VUSERDATA:
    case LUA_VLIGHTUSERDATA:
      return touserdata(o);
    default: {
      // Other collected objects are identified by their address. Numbers, booleans and nil have no
      // identity to report and give NULL.
      if (iscollectable(o)) return gcvalue(o);
      return NULL;
    }
  }
}

// ---- push functions ----

void lua_pushnil(lua_State *L) {
  lua_lock(L);
  setnilvalue(s2v(L->top));
  api_incr_top(L);
  lua_unlock(L);
}

void lua_pushnumber(lua_State *L, lua_Number n) {
  lua_lock(L);
  setfltvalue(s2v(L->top), n);
  api_incr_top(L);
  lua_unlock(L);
}

void lua_pushinteger(lua_State *L, lua_Integer n) {
  lua_lock(L);
  setivalue(s2v(L->top), n);
  api_incr_top(L);
  lua_unlock(L);
}

const char *lua_pushlstring(lua_State *L, const char *s, size_t len) {
  TString *ts;
  lua_lock(L);
  // With length 0 the pointer s is not read, so it may be NULL.
  ts = (len == 0) ? luaS_new(L, "") : luaS_newlstr(L, s, len);
  setsvalue2s(L, L->top, ts);
  api_incr_top(L);
  // This comes after the push because a collection step may run here, and a string not yet on the
  // stack could be freed.
  luaC_checkGC(L);
  lua_unlock(L);
  return getstr(ts);
}

const char *lua_pushstring(lua_State *L, const char *s) {
  lua_lock(L);
  // NULL becomes nil on the stack and is returned as NULL, so a slot is pushed in both cases.
  if (s == NULL) {
    setnilvalue(s2v(L->top));
  } else {
    TString *ts;
    ts = luaS_new(L, s);
    setsvalue2s(L, L->top, ts);
    // From here s is Lua's own copy, so the caller may free or reuse its buffer.
    s = getstr(ts);
  }
  api_incr_top(L);
  luaC_checkGC(L);
  lua_unlock(L);
  return s;
}

const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  const char *ret;
  lua_lock(L);
  ret = luaO_pushvfstring(L, fmt, argp);
  luaC_checkGC(L);
  lua_unlock(L);
  return ret;
}

const char *lua_pushfstring(lua_State *L, const char *fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char *ret = lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

// A C function with no upvalues is a plain value: no object is made.
void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n) {
  lua_lock(L);
  if (n == 0) {
    setfvalue(s2v(L->top), fn);
    api_incr_top(L);
  } else {
    CClosure *cl;
    // The upvalues are still on the stack while the closure is allocated, so a collection in
    // between cannot free them; they are popped afterwards. Filling the closure needs no barrier
    // because it is new and not yet marked.
    cl = luaF_newCclosure(L, n);
    cl->f = fn;
    L->top -= n;
    while (n--) setobj2n(L, &cl->upvalue[n], s2v(L->top + n));
    setclCvalue(L, s2v(L->top), cl);
    api_incr_top(L);
    luaC_checkGC(L);
  }
  lua_unlock(L);
}

void lua_pushboolean(lua_State *L, int b) {
  lua_lock(L);
  if (b)
    setbtvalue(s2v(L->top));
  else
    setbfvalue(s2v(L->top));
  api_incr_top(L);
  lua_unlock(L);
}

void lua_pushlightuserdata(lua_State *L, void *p) {
  lua_lock(L);
  setpvalue(s2v(L->top), p);
  api_incr_top(L);
  lua_unlock(L);
}

int lua_pushthread(lua_State *L) {
  lua_lock(L);
  setthvalue(L, s2v(L->top), L);
  api_incr_top(L);
  lua_unlock(L);
  // Answers 1 when L is the main thread and 0 for a coroutine.
  return (G(L)->mainthread == L);
}

// ---- get functions ----

static int auxgetstr(lua_State *L, const TValue *t, const char *k) {
  const TValue *slot;
  TString *str = luaS_new(L, k);
  // The fast path works when t is a table with a non-empty entry for the key. Otherwise slot tells
  // luaV_finishget what was found, and it follows __index or raises an error.
  if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
    setobj2s(L, L->top, slot);
    api_incr_top(L);
  } else {
    // The key waits on the stack so that it stays reachable while a metamethod runs; the result
    // then overwrites it.
    setsvalue2s(L, L->top, str);
    api_incr_top(L);
    luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
  }
  // Releases the lock taken by lua_getglobal or lua_getfield, so neither unlocks again.
  lua_unlock(L);
  return ttype(s2v(L->top - 1));
}

// Copies the globals table out of the registry into the caller's value. It is looked up at every
// use, so replacing the registry entry takes effect for later calls.
static void getGlobalTable(lua_State *L, TValue *gt) {
  Table *registry = hvalue(&G(L)->l_registry);
  const TValue *t = luaH_getint(registry, LUA_RIDX_GLOBALS);
  setobj(L, gt, t);
}

int lua_getglobal(lua_State *L, const char *name) {
  TValue gt;
  lua_lock(L);
  getGlobalTable(L, &gt);
  return auxgetstr(L, &gt, name);
}

int lua_gettable(lua_State *L, int idx) {
  const TValue *slot;
  TValue *t;
  lua_lock(L);
  t = index2value(L, idx);
  // The result replaces the key in its slot, so the stack height does not change.
  if (luaV_fastget(L, t, s2v(L->top - 1), slot, luaH_get)) {
    setobj2s(L, L->top - 1, slot);
  } else {
    luaV_finishget(L, t, s2v(L->top - 1), L->top - 1, slot);
  }
  lua_unlock(L);
  return ttype(s2v(L->top - 1));
}

int lua_getfield(lua_State *L, int idx, const char *k) {
  lua_lock(L);
  return auxgetstr(L, index2value(L, idx), k);
}

int lua_geti(lua_State *L, int idx, lua_Integer n) {
  TValue *t;
  const TValue *slot;
  lua_lock(L);
  t = index2value(L, idx);
  if (luaV_fastgeti(L, t, n, slot)) {
    setobj2s(L, L->top, slot);
  } else {
    // The fast path looks up the bare integer; a key value is built when the general path needs
    // one.
    TValue aux;
    setivalue(&aux, n);
    luaV_finishget(L, t, &aux, L->top, slot);
  }
  api_incr_top(L);
  lua_unlock(L);
  return ttype(s2v(L->top - 1));
}

// Shared end of the raw getters: pushes what the lookup found and releases the lock they took. An
// empty table entry is an internal marker, so it is turned into an ordinary nil.
static int finishrawget(lua_State *L, const TValue *val) {
  if (isempty(val))
    setnilvalue(s2v(L->top));  // avoid copying empty items to the stack
  else
    setobj2s(L, L->top, val);
  api_incr_top(L);
  lua_unlock(L);
  return ttype(s2v(L->top - 1));
}

// Does not check the type: the caller must already know that idx holds a table.
static Table *gettable(lua_State *L, int idx) {
  TValue *t = index2value(L, idx);
  return hvalue(t);
}

int lua_rawget(lua_State *L, int idx) {
  Table *t;
  const TValue *val;
  lua_lock(L);
  t = gettable(L, idx);
  // The lookup must precede the pop, as the key is read from the top slot; the result is then
  // pushed into that slot.
  val = luaH_get(t, s2v(L->top - 1));
  L->top--;  // remove key
  return finishrawget(L, val);
}

int lua_rawgeti(lua_State *L, int idx, lua_Integer n) {
  Table *t;
  lua_lock(L);
  t = gettable(L, idx);
  return finishrawget(L, luaH_getint(t, n));
}

int lua_rawgetp(lua_State *L, int idx, const void *p) {
  Table *t;
  TValue k;
  lua_lock(L);
  t = gettable(L, idx);
  // The address serves as a light userdata key, so the address of a static variable makes a key
  // that other modules do not hit by chance.
  setpvalue(&k, cast_voidp(p));
  return finishrawget(L, luaH_get(t, &k));
}

void lua_createtable(lua_State *L, int narray, int nrec) {
  Table *t;
  lua_lock(L);
  t = luaH_new(L);
  // The table goes onto the stack before it is resized, because the resize allocates memory and a
  // collection could otherwise free it.
  sethvalue2s(L, L->top, t);
  api_incr_top(L);
  if (narray > 0 || nrec > 0) luaH_resize(L, t, narray, nrec);
  luaC_checkGC(L);
  lua_unlock(L);
}

int lua_getmetatable(lua_State *L, int objindex) {
  int res = 0;
  lua_lock(L);
  // Without a metatable nothing is pushed, so the caller may pop just when the answer is 1.
  Table *mt = luaT_getmetatable(L, index2value(L, objindex));
  if (mt != NULL) {
    sethvalue2s(L, L->top, mt);
    api_incr_top(L);
    res = 1;
  }
  lua_unlock(L);
  return res;
}

int lua_getiuservalue(lua_State *L, int idx, int n) {
  TValue *o;
  int t;
  lua_lock(L);
  o = index2value(L, idx);
  // An n out of range still pushes a nil, which keeps the stack height predictable; the returned
  // LUA_TNONE tells it from a stored nil.
  if (n <= 0 || n > uvalue(o)->nuvalue) {
    setnilvalue(s2v(L->top));
    t = LUA_TNONE;
  } else {
    setobj2s(L, L->top, &uvalue(o)->uv[n - 1].uv);
    t = ttype(s2v(L->top));
  }
  api_incr_top(L);
  lua_unlock(L);
  return t;
}

// ---- set functions ----

static void auxsetstr(lua_State *L, const TValue *t, const char *k) {
  const TValue *slot;
  TString *str = luaS_new(L, k);
  // A direct store is possible when the key already has a non-empty value, as __newindex then has
  // no say. An absent key goes to luaV_finishset, which may call a metamethod.
  if (luaV_fastget(L, t, str, slot, luaH_getstr)) {
    luaV_finishfastset(L, t, slot, s2v(L->top - 1));
    L->top--;  // pop value
  } else {
    setsvalue2s(L, L->top, str);  // push 'str' (to make it a TValue)
    api_incr_top(L);
    // With the key pushed on top, the value to store has moved down to top - 2.
    luaV_finishset(L, t, s2v(L->top - 1), s2v(L->top - 2), slot);
    L->top -= 2;  // pop value and key
  }
  lua_unlock(L);
}

void lua_setglobal(lua_State *L, const char *name) {
  TValue gt;
  lua_lock(L);
  getGlobalTable(L, &gt);
  auxsetstr(L, &gt, name);
}

void lua_settable(lua_State *L, int idx) {
  TValue *t;
  const TValue *slot;
  lua_lock(L);
  t = index2value(L, idx);
  // The key lies below the value, and both are popped on either path.
  if (luaV_fastget(L, t, s2v(L->top - 2), slot, luaH_get)) {
    luaV_finishfastset(L, t, slot, s2v(L->top - 1));
  } else {
    luaV_finishset(L, t, s2v(L->top - 2), s2v(L->top - 1), slot);
  }
  L->top -= 2;  // pop index and value
  lua_unlock(L);
}

void lua_setfield(lua_State *L, int idx, const char *k) {
  lua_lock(L);
  auxsetstr(L, index2value(L, idx), k);
}

void lua_seti(lua_State *L, int idx, lua_Integer n) {
  TValue *t;
  const TValue *slot;
  lua_lock(L);
  t = index2value(L, idx);
  if (luaV_fastgeti(L, t, n, slot)) {
    luaV_finishfastset(L, t, slot, s2v(L->top - 1));
  } else {
    TValue aux;
    setivalue(&aux, n);
    luaV_finishset(L, t, &aux, s2v(L->top - 1), slot);
  }
  L->top--;  // pop value
  lua_unlock(L);
}

// Shared by the raw setters that have a key value. The value to store is on top, and n says how
// many slots to pop: 2 when the key is on the stack too, 1 when it is not.
static void aux_rawset(lua_State *L, int idx, TValue *key, int n) {
  Table *t;
  TValue *slot;
  lua_lock(L);
  t = gettable(L, idx);
  slot = luaH_set(L, t, key);
  setobj2t(L, slot, s2v(L->top - 1));
  // A table used as a metatable remembers which metamethods it lacks. Without this reset, a newly
  // stored __index could go unnoticed.
  invalidateTMcache(t);
  // If the table is already marked, it is queued for another look, or the new value could be
  // collected while in use.
  luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
  L->top -= n;
  lua_unlock(L);
}

void lua_rawset(lua_State *L, int idx) { aux_rawset(L, idx, s2v(L->top - 2), 2); }

void lua_rawsetp(lua_State *L, int idx, const void *p) {
  TValue k;
  setpvalue(&k, cast_voidp(p));
  aux_rawset(L, idx, &k, 1);
}

void lua_rawseti(lua_State *L, int idx, lua_Integer n) {
  Table *t;
  lua_lock(L);
  t = gettable(L, idx);
  // No metamethod cache needs clearing here, as an integer key cannot name a metamethod.
  luaH_setint(L, t, n, s2v(L->top - 1));
  luaC_barrierback(L, obj2gco(t), s2v(L->top - 1));
  L->top--;
  lua_unlock(L);
}

int lua_setmetatable(lua_State *L, int objindex) {
  TValue *obj;
  Table *mt;
  lua_lock(L);
  obj = index2value(L, objindex);
  // A nil on top removes the metatable; otherwise the value must be a table, which is not checked
  // here.
  if (ttisnil(s2v(L->top - 1)))
    mt = NULL;
  else
    mt = hvalue(s2v(L->top - 1));
  switch (ttype(obj)) {
    case LUA_TTABLE: {
      hvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrier(L, gcvalue(obj), mt);
        // The __gc field is looked for at this moment, so it must be in the metatable before the
        // metatable is set; adding it later does not register a finalizer.
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    }
    case LUA_TUSERDATA: {
      uvalue(obj)->metatable = mt;
      if (mt) {
        luaC_objbarrier(L, uvalue(obj), mt);
        luaC_checkfinalizer(L, gcvalue(obj), mt);
      }
      break;
    }
    default: {
      // Other types have no metatable per value: this changes the one shared by the whole type,
      // for example for strings everywhere in the state.
      G(L)->mt[ttype(obj)] = mt;
      break;
    }
  }
  L->top--;
  lua_unlock(L);
  return 1;
}

int lua_setiuservalue(lua_State *L, int idx, int n) {
  TValue *o;
  int res;
  lua_lock(L);
  o = index2value(L, idx);
  // One unsigned comparison covers both ends: n = 0 wraps to the largest unsigned number and
  // fails, while n = 1 becomes 0 and passes if there is at least one user value.
  if (!(cast_uint(n) - 1u < cast_uint(uvalue(o)->nuvalue))) {
    res = 0;  // 'n' not in [1, uvalue(o)->nuvalue]
  } else {
    setobj(L, &uvalue(o)->uv[n - 1].uv, s2v(L->top - 1));
    luaC_barrierback(L, gcvalue(o), s2v(L->top - 1));
    res = 1;
  }
  // The value is popped even when n was refused.
  L->top--;
  lua_unlock(L);
  return res;
}

// ---- load and call ----

#define checkresults(L, na, nr) ((void)0)

void lua_callk(lua_State *L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k) {
  StkId func;
  lua_lock(L);
  func = L->top - (nargs + 1);
  // A yield discards the C stack, so the lines after luaD_call are not reached again; on
  // resumption the interpreter goes on in k with ctx. Without a continuation, or where yielding is
  // not allowed, the call forbids yields.
  if (k != NULL && yieldable(L)) {  // need to prepare continuation?
    L->ci->u.c.k = k;
    L->ci->u.c.ctx = ctx;
    luaD_call(L, func, nresults);
  } else {  // no continuation or no yieldable
    luaD_callnoyield(L, func, nresults);
  }
  // With LUA_MULTRET the number of results is open, so the frame's limit is raised to include
  // them.
  adjustresults(L, nresults);
  lua_unlock(L);
}

// luaD_pcall hands its callee a single pointer, so the function slot and the result count travel
// together.
struct CallS {  // data to 'f_call'
  StkId func;
  int nresults;
};

static void f_call(lua_State *L, void *ud) {
  struct CallS *c = cast(struct CallS *, ud);
  luaD_callnoyield(L, c->func, c->nresults);
}

int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k) {
  struct CallS c;
  int status;
  ptrdiff_t func;
  lua_lock(L);
  // The handler is kept as an offset from the stack's base because the stack may be reallocated
  // during the call; 0 means that there is no handler.
  if (errfunc == 0) {
    func = 0;
  } else {
    StkId o = index2stack(L, errfunc);
    func = savestack(L, o);
  }
  c.func = L->top - (nargs + 1);     // function to be called
  // This path makes its own recovery point, so an error comes back here as a status and the stack
  // is cut back to the function's slot.
  if (k == NULL || !yieldable(L)) {  // no continuation or no yieldable?
    c.nresults = nresults;
    status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
  } else {  // prepare continuation (call is already protected by 'resume')
    CallInfo *ci = L->ci;
    ci->u.c.k = k;
    ci->u.c.ctx = ctx;
    // Recovery may happen after this C frame is gone, so the function's position, the handler and
    // the hook setting are stored in the CallInfo for the resume code to find.
    ci->u2.funcidx = cast_int(savestack(L, c.func));
    ci->u.c.old_errfunc = L->errfunc;
    L->errfunc = func;
    setoah(ci->callstatus, L->allowhook);
    // While set, the flag marks this frame as the place where an error in the coroutine stops. It
    // is cleared straight after the call, so later errors do not land here.
    ci->callstatus |= CIST_YPCALL;
    luaD_call(L, c.func, nresults);  // do the call
    ci->callstatus &= ~CIST_YPCALL;
    L->errfunc = ci->u.c.old_errfunc;
    // Control gets here when the call neither failed nor yielded; in the other cases the
    // continuation receives the status.
    status = LUA_OK;
  }
  adjustresults(L, nresults);
  lua_unlock(L);
  return status;
}

int lua_load(lua_State *L, lua_Reader reader, void *data, const char *chunkname, const char *mode) {
  ZIO z;
  int status;
  lua_lock(L);
  if (!chunkname) chunkname = "?";
  luaZ_init(L, &z, reader, data);
  status = luaD_protectedparser(L, &z, chunkname, mode);
  if (status == LUA_OK) {                     // no errors?
    // On success the new function is on top; on failure an error message is there and is left for
    // the caller.
    LClosure *f = clLvalue(s2v(L->top - 1));  // get newly created function
    if (f->nupvalues >= 1) {                  // does it have an upvalue?
      // get global table from registry; set it as 1st upvalue (_ENV)
      TValue gt;
      getGlobalTable(L, &gt);
      setobj(L, f->upvals[0]->v, &gt);
      // The upvalue is an object of its own, so it is the upvalue and not the closure that is
      // reported to the collector.
      luaC_barrier(L, f->upvals[0], &gt);
    }
  }
  lua_unlock(L);
  return status;
}

int lua_dump(lua_State *L, lua_Writer writer, void *data, int strip) {
  lua_lock(L);
  api_checknelems(L, 1);
  const TValue *o = s2v(L->top - 1);
  // Functions written in C have no bytecode, so they give 1. The function stays on the stack.
  int status = isLfunction(o) ? luaU_dump(L, getproto(o), writer, data, strip) : 1;
  lua_unlock(L);
  return status;
}

int lua_status(lua_State *L) { return L->status; }

// ---- garbage collection ----

int lua_gc(lua_State *L, int what, ...) {
  va_list argp;
  int res = 0;
  global_State *g = G(L);
  lua_lock(L);
  va_start(argp, what);
  switch (what) {
    case LUA_GCSTOP: {
      g->gcrunning = 0;
      break;
    }
    case LUA_GCRESTART: {
      // Clearing the debt starts the account afresh, so what was allocated while stopped does not
      // set off a collection at once.
      luaE_setdebt(g, 0);
      g->gcrunning = 1;
      break;
    }
    case LUA_GCCOLLECT: {
      luaC_fullgc(L, 0);
      break;
    }
    case LUA_GCCOUNT: {  // GC values are expressed in Kbytes: #bytes/2^10
      // Together with LUA_GCCOUNTB this gives the exact size: 5000 bytes are reported as 4 here
      // and 904 there.
      res = cast_int(gettotalbytes(g) >> 10);
      break;
    }
    case LUA_GCCOUNTB: {
      res = cast_int(gettotalbytes(g) & 0x3ff);
      break;
    }
    case LUA_GCSTEP: {
      int data = va_arg(argp, int);
      l_mem debt = 1;  // =1 to signal that it did an actual step
      // A step asked for by hand must work even while the collector is stopped, so it is switched
      // on for the step and then put back as it was.
      lu_byte oldrunning = g->gcrunning;
      g->gcrunning = 1;  // allow GC to run
      if (data == 0) {
        luaE_setdebt(g, 0);  // do a basic step
        luaC_step(L);
      } else {  // add 'data' to total debt
        // Data counts in Kbytes, so 8 adds 8192 bytes of debt. If the sum is still not positive no
        // step is due, and the test below then does not report a finished cycle.
        debt = cast(l_mem, data) * 1024 + g->GCdebt;
        luaE_setdebt(g, debt);
        luaC_checkGC(L);
      }
      g->gcrunning = oldrunning;                        // restore previous state
      if (debt > 0 && g->gcstate == GCSpause) res = 1;  // end of cycle
      break;
    }
    case LUA_GCSETPAUSE: {
      int data = va_arg(argp, int);
      res = getgcparam(g->gcpause);
      setgcparam(g->gcpause, data);
      break;
    }
    case LUA_GCSETSTEPMUL: {
      int data = va_arg(argp, int);
      res = getgcparam(g->gcstepmul);
      setgcparam(g->gcstepmul, data);
      break;
    }
    case LUA_GCISRUNNING: {
      res = g->gcrunning;
      break;
    }
    case LUA_GCGEN: {
      int minormul = va_arg(argp, int);
      int majormul = va_arg(argp, int);
      // A nonzero lastatomic means that generational mode is in the middle of a full incremental
      // collection, so the mode is still reported as generational. Arguments of 0 leave their
      // settings unchanged.
      res = (g->gckind == KGC_GEN || g->lastatomic != 0) ? LUA_GCGEN : LUA_GCINC;
      if (minormul != 0) g->genminormul = cast_byte(minormul);
      if (majormul != 0) setgcparam(g->genmajormul, majormul);
      luaC_changemode(L, KGC_GEN);
      break;
    }
    case LUA_GCINC: {
      int pause = va_arg(argp, int);
      int stepmul = va_arg(argp, int);
      int stepsize = va_arg(argp, int);
      res = (g->gckind == KGC_GEN || g->lastatomic != 0) ? LUA_GCGEN : LUA_GCINC;
      if (pause != 0) setgcparam(g->gcpause, pause);
      if (stepmul != 0) setgcparam(g->gcstepmul, stepmul);
      if (stepsize != 0) g->gcstepsize = cast_byte(stepsize);
      luaC_changemode(L, KGC_INC);
      break;
    }
    default:
      res = -1;  // invalid option
  }
  va_end(argp);
  lua_unlock(L);
  return res;
}

// ---- miscellaneous ----

int lua_error(lua_State *L) {
  lua_lock(L);
  api_checknelems(L, 1);
  // Raises the value on top as the error and does not return, which is why no return statement
  // follows.
  luaG_errormsg(L);
}

int lua_next(lua_State *L, int idx) {
  Table *t;
  int more;
  lua_lock(L);
  t = gettable(L, idx);
  // The key on top is overwritten with the next one and its value is written above it, so the
  // stack grows by one; at the end the key is removed. A nil key starts the walk, so the caller
  // pops the value and leaves the key for the next round.
  more = luaH_next(L, t, L->top - 1);
  if (more) {
    api_incr_top(L);
  } else {        // no more elements
    L->top -= 1;  // remove key
  }
  lua_unlock(L);
  return more;
}

void lua_toclose(lua_State *L, int idx) {
  int nresults;
  StkId o;
  lua_lock(L);
  o = index2stack(L, idx);
  nresults = L->ci->nresults;
  luaF_newtbcupval(L, o);  // create new to-be-closed upvalue
  // Marks the frame by recoding its result count, which lua_settop and the function's return test
  // to know that slots need closing. The check keeps a second call from recoding it.
  if (!hastocloseCfunc(nresults)) L->ci->nresults = cast(short, codeNresults(nresults));
  lua_unlock(L);
}

void lua_concat(lua_State *L, int n) {
  lua_lock(L);
  if (n > 0) {
    luaV_concat(L, n);
  } else {  // nothing to concatenate
    // Concatenating no values still pushes a result, the empty string.
    setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
    api_incr_top(L);
  }
  luaC_checkGC(L);
  lua_unlock(L);
}

void lua_len(lua_State *L, int idx) {
  TValue *t;
  lua_lock(L);
  t = index2value(L, idx);
  // Respects __len, so the pushed result need not be a number; lua_rawlen avoids that.
  luaV_objlen(L, L->top, t);
  api_incr_top(L);
  lua_unlock(L);
}

lua_Alloc lua_getallocf(lua_State *L, void **ud) {
  lua_Alloc f;
  lua_lock(L);
  if (ud) *ud = G(L)->ud;
  f = G(L)->frealloc;
  lua_unlock(L);
  return f;
}

void lua_setallocf(lua_State *L, lua_Alloc f, void *ud) {
  lua_lock(L);
  // Function and data belong together. Blocks that already exist will be resized and freed through
  // the new function, so it must be able to handle them.
  G(L)->ud = ud;
  G(L)->frealloc = f;
  lua_unlock(L);
}

void lua_setwarnf(lua_State *L, lua_WarnFunction f, void *ud) {
  lua_lock(L);
  G(L)->ud_warn = ud;
  G(L)->warnf = f;
  lua_unlock(L);
}

void lua_warning(lua_State *L, const char *msg, int tocont) {
  lua_lock(L);
  luaE_warning(L, msg, tocont);
  lua_unlock(L);
}

void *lua_newuserdatauv(lua_State *L, size_t size, int nuvalue) {
  Udata *u;
  lua_lock(L);
  // The block's contents are not initialised, so the caller must fill them in before Lua code can
  // reach it.
  u = luaS_newudata(L, size, nuvalue);
  setuvalue(L, s2v(L->top), u);
  api_incr_top(L);
  luaC_checkGC(L);
  lua_unlock(L);
  return getudatamem(u);
}

// Finds the value and, on request, the object that holds it, which the barrier needs: a C closure
// stores its values itself, while a Lua closure points to separate upvalue objects that may be
// shared. NULL means no such upvalue; C upvalues exist but have the empty name.
static const char *aux_upvalue(TValue *fi, int n, TValue **val, GCObject **owner) {
  switch (ttypetag(fi)) {
    case LUA_VCCL: {  // C closure
      CClosure *f = clCvalue(fi);
      if (!(cast_uint(n) - 1u < cast_uint(f->nupvalues))) return NULL;
      *val = &f->upvalue[n - 1];
      if (owner) *owner = obj2gco(f);
      return "";
    }
    case LUA_VLCL: {  // Lua closure
      LClosure *f = clLvalue(fi);
      TString *name;
      Proto *p = f->p;
      if (!(cast_uint(n) - 1u < cast_uint(p->sizeupvalues))) return NULL;
      *val = f->upvals[n - 1]->v;
      if (owner) *owner = obj2gco(f->upvals[n - 1]);
      name = p->upvalues[n - 1].name;
      // A chunk stripped of debug information has no upvalue names, so a fixed text shows that the
      // upvalue still exists.
      return (name == NULL) ? "(no name)" : getstr(name);
    }
    default:
      return NULL;  // not a closure
  }
}

const char *lua_getupvalue(lua_State *L, int funcindex, int n) {
  const char *name;
  TValue *val = NULL;
  lua_lock(L);
  name = aux_upvalue(index2value(L, funcindex), n, &val, NULL);
  // When there is no such upvalue, nothing is pushed.
  if (name) {
    setobj2s(L, L->top, val);
    api_incr_top(L);
  }
  lua_unlock(L);
  return name;
}

const char *lua_setupvalue(lua_State *L, int funcindex, int n) {
  const char *name;
  TValue *val = NULL;
  GCObject *owner = NULL;
  TValue *fi;
  lua_lock(L);
  fi = index2value(L, funcindex);
  name = aux_upvalue(fi, n, &val, &owner);
  if (name) {
    // The new value is popped on success alone; after a NULL result it is still on the stack.
    L->top--;
    setobj(L, val, s2v(L->top));
    luaC_barrier(L, owner, val);
  }
  lua_unlock(L);
  return name;
}

// Gives the place where the closure keeps its upvalue pointer, so that lua_upvaluejoin can
// redirect it. For an n out of range it gives a place holding NULL, which lua_upvalueid returns as
// its answer.
static UpVal **getupvalref(lua_State *L, int fidx, int n, LClosure **pf) {
  static const UpVal *const nullup = NULL;
  LClosure *f;
  TValue *fi = index2value(L, fidx);
  f = clLvalue(fi);
  if (pf) *pf = f;
  if (1 <= n && n <= f->p->sizeupvalues) return &f->upvals[n - 1];
  return (UpVal **)&nullup;
}

void *lua_upvalueid(lua_State *L, int fidx, int n) {
  TValue *fi = index2value(L, fidx);
  switch (ttypetag(fi)) {
    case LUA_VLCL:
      // The address of the upvalue object is the identity: two closures that share a variable give
      // the same result.
      return *getupvalref(L, fidx, n, NULL);
    case LUA_VCCL: {
      CClosure *f = clCvalue(fi);
      // C closures do not share upvalues, so the address of the slot is enough.
      if (1 <= n && n <= f->nupvalues) return &f->upvalue[n - 1];
      return NULL;
    }
    case LUA_VLCF:
      return NULL;  // light C functions have no upvalues
    default:
      return NULL;
  }
}

void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2) {
  LClosure *f1;
  UpVal **up1 = getupvalref(L, fidx1, n1, &f1);
  UpVal **up2 = getupvalref(L, fidx2, n2, NULL);
  *up1 = *up2;
  // After the join both closures use one variable, and an assignment through one is seen by the
  // other. The first closure may already be marked, so its new reference is reported.
  luaC_objbarrier(L, f1, *up1);
}

}  // namespace tvlua
