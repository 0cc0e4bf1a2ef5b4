// Reader of precompiled chunks.
//
// A chunk is outside input: nothing read from it is trusted. Counts are checked before
// use, vectors grow only as their elements actually arrive (so a huge count in a short
// chunk ends in "truncated", not in a huge allocation), nesting is bounded, and the
// instructions are checked against the function's registers, constants, upvalues and
// code before the function can run.
#include <algorithm>
#include <cstring>

#include "console/lua/ldo.h"
#include "console/lua/lfunc.h"
#include "console/lua/lmem.h"
#include "console/lua/lobject.h"
#include "console/lua/lopcodes.h"
#include "console/lua/lstring.h"
#include "console/lua/lundump.h"

namespace kqlua {

namespace {

constexpr int kMaxStack = 250;   // registers of one function
constexpr int kFirstBatch = 64;  // elements allocated before any has arrived

struct LoadState {
  lua_State* L;
  ZIO* Z;
  Mbuffer* b;
  const char* name;
  int depth;
};

[[noreturn]] void error(LoadState* S, const char* why) {
  luaO_pushfstring(S->L, "%s: %s precompiled chunk", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

void LoadBlock(LoadState* S, void* b, size_t size) {
  if (size > 0 && luaZ_read(S->Z, b, size) != 0) error(S, "truncated");
}

int LoadChar(LoadState* S) {
  unsigned char x;
  LoadBlock(S, &x, 1);
  return x;
}

int LoadInt(LoadState* S) {
  int x;
  LoadBlock(S, &x, sizeof x);
  if (x < 0) error(S, "corrupted");
  return x;
}

// A count of elements that the caller will read one by one.
int LoadCount(LoadState* S, int limit) {
  int n = LoadInt(S);
  if (n > limit) error(S, "corrupted");
  return n;
}

TString* LoadStringKol(LoadState* S) {
  size_t size;
  LoadBlock(S, &size, sizeof size);
  if (size == 0) return nullptr;
  if (size > MAX_SIZET / 2) error(S, "corrupted");
  // Read in growing pieces so the buffer never outgrows the bytes that arrived.
  size_t got = 0;
  char* s = nullptr;
  while (got < size) {
    size_t want = std::min(size - got, std::max<size_t>(got, 4096));
    s = luaZ_openspace(S->L, S->b, got + want);
    LoadBlock(S, s + got, want);
    got += want;
  }
  if (s[size - 1] != '\0') error(S, "corrupted");
  return luaS_newlstr(S->L, s, size - 1);
}

// Grows vector v (whose allocated size is `size`) so that element i fits, never beyond n
// elements; new elements are initialised with init so the function stays consistent for
// the collector if loading fails later.
template <class T, class Init>
void reserve(LoadState* S, T*& v, int& size, int i, int n, Init init) {
  if (i < size) return;
  int newsize = std::min(n, std::max(kFirstBatch, size * 2));
  luaM_reallocvector(S->L, v, size, newsize, T);
  for (int k = size; k < newsize; k++) init(v[k]);
  size = newsize;
}

void LoadFunction(LoadState* S, Proto* f);

void LoadCode(LoadState* S, Proto* f) {
  int n = LoadCount(S, MAX_INT);
  for (int i = 0; i < n; i++) {
    reserve(S, f->code, f->sizecode, i, n, [](Instruction& x) { x = 0; });
    LoadBlock(S, &f->code[i], sizeof(Instruction));
  }
}

void LoadConstants(LoadState* S, Proto* f) {
  int n = LoadCount(S, MAXARG_Ax);
  for (int i = 0; i < n; i++) {
    reserve(S, f->k, f->sizek, i, n, [](TValue& o) { setnilvalue(&o); });
    TValue* o = &f->k[i];
    switch (LoadChar(S)) {
      case LUA_TNIL:
        setnilvalue(o);
        break;
      case LUA_TBOOLEAN:
        setbvalue(o, LoadChar(S) != 0);
        break;
      case LUA_TNUMBER: {
        lua_Number x;
        LoadBlock(S, &x, sizeof x);
        setnvalue(o, x);
        break;
      }
      case LUA_TSTRING: {
        TString* ts = LoadStringKol(S);
        if (ts == nullptr) error(S, "corrupted");
        setsvalue2n(S->L, o, ts);
        break;
      }
      default:
        error(S, "corrupted");
    }
  }
  n = LoadCount(S, MAXARG_Bx);
  if (n > 0 && ++S->depth > LUAI_MAXCCALLS) error(S, "corrupted");
  for (int i = 0; i < n; i++) {
    reserve(S, f->p, f->sizep, i, n, [](Proto*& p) { p = nullptr; });
    f->p[i] = luaF_newproto(S->L);
    LoadFunction(S, f->p[i]);
  }
  if (n > 0) S->depth--;
}

void LoadUpvalues(LoadState* S, Proto* f) {
  int n = LoadCount(S, MAXUPVAL);
  for (int i = 0; i < n; i++) {
    reserve(S, f->upvalues, f->sizeupvalues, i, n, [](Upvaldesc& u) {
      u.name = nullptr;
      u.instack = 0;
      u.idx = 0;
    });
    f->upvalues[i].instack = cast_byte(LoadChar(S));
    f->upvalues[i].idx = cast_byte(LoadChar(S));
  }
}

void LoadDebug(LoadState* S, Proto* f) {
  f->source = LoadStringKol(S);
  if (f->source == nullptr) f->source = luaS_new(S->L, "=?");
  int n = LoadCount(S, MAX_INT);
  // Line information is indexed by instruction: all of it or none.
  if (n != 0 && n != f->sizecode) error(S, "corrupted");
  for (int i = 0; i < n; i++) {
    reserve(S, f->lineinfo, f->sizelineinfo, i, n, [](int& x) { x = 0; });
    LoadBlock(S, &f->lineinfo[i], sizeof(int));
  }
  n = LoadCount(S, MAX_INT);
  for (int i = 0; i < n; i++) {
    reserve(S, f->locvars, f->sizelocvars, i, n, [](LocVar& v) {
      v.varname = nullptr;
      v.startpc = v.endpc = 0;
    });
    f->locvars[i].varname = LoadStringKol(S);
    // Every reader of a local's name takes it as a string: a chunk naming none is damaged.
    if (f->locvars[i].varname == nullptr) error(S, "corrupted");
    f->locvars[i].startpc = LoadInt(S);
    f->locvars[i].endpc = LoadInt(S);
  }
  // More names than upvalues would write past the upvalue vector.
  n = LoadCount(S, f->sizeupvalues);
  for (int i = 0; i < n; i++) f->upvalues[i].name = LoadStringKol(S);
}

// Structural check of the instructions: every register, constant, upvalue, nested
// function and jump target they name exists.
void VerifyCode(LoadState* S, const Proto* f) {
  const int nreg = f->maxstacksize;
  const int ncode = f->sizecode;
  auto reg = [&](int r) {
    if (r < 0 || r >= nreg) error(S, "corrupted");
  };
  auto rk = [&](int x) {
    if (ISK(x)) {
      if (INDEXK(x) >= f->sizek) error(S, "corrupted");
    } else {
      reg(x);
    }
  };
  auto target = [&](int pc, int sbx) {
    int t = pc + 1 + sbx;
    if (t < 0 || t >= ncode || GET_OPCODE(f->code[t]) == OP_EXTRAARG) error(S, "corrupted");
  };
  // A table size in the floating-point-byte form of NEWTABLE, bounded like real sizes.
  auto tablesize = [&](int x) {
    int e = (x >> 3) & 0x1f;
    if (e > 0 && (static_cast<long long>((x & 7) + 8) << (e - 1)) > (1LL << 26)) error(S, "corrupted");
  };
  auto upval = [&](int u) {
    if (u >= f->sizeupvalues) error(S, "corrupted");
  };
  auto next_is = [&](int pc, OpCode op) {
    if (pc + 1 >= ncode || GET_OPCODE(f->code[pc + 1]) != op) error(S, "corrupted");
  };
  if (ncode == 0 || GET_OPCODE(f->code[ncode - 1]) != OP_RETURN) error(S, "corrupted");
  if (nreg > kMaxStack || f->numparams > nreg) error(S, "corrupted");
  for (int pc = 0; pc < ncode; pc++) {
    Instruction i = f->code[pc];
    int op = GET_OPCODE(i);
    if (op >= NUM_OPCODES) error(S, "corrupted");
    int a = GETARG_A(i), b = GETARG_B(i), c = GETARG_C(i);
    if (testTMode(op)) next_is(pc, OP_JMP);
    switch (op) {
      case OP_LOADK:
        reg(a);
        if (GETARG_Bx(i) >= f->sizek) error(S, "corrupted");
        break;
      case OP_LOADKX:
        reg(a);
        next_is(pc, OP_EXTRAARG);
        if (GETARG_Ax(f->code[pc + 1]) >= f->sizek) error(S, "corrupted");
        pc++;
        break;
      case OP_LOADBOOL:
        reg(a);
        if (c) target(pc, 1);
        break;
      case OP_LOADNIL:
        reg(a + b);
        break;
      case OP_GETUPVAL:
        reg(a);
        upval(b);
        break;
      case OP_SETUPVAL:
        reg(a);
        upval(b);
        break;
      case OP_GETTABUP:
        reg(a);
        upval(b);
        rk(c);
        break;
      case OP_SETTABUP:
        upval(a);
        rk(b);
        rk(c);
        break;
      case OP_SELF:
        reg(a + 1);
        reg(b);
        rk(c);
        break;
      case OP_NEWTABLE:
        reg(a);
        tablesize(b);
        tablesize(c);
        break;
      case OP_JMP:
        if (a > 0) reg(a - 1);
        target(pc, GETARG_sBx(i));
        break;
      case OP_TEST:
        reg(a);
        break;
      case OP_TESTSET:
        reg(a);
        reg(b);
        break;
      case OP_EQ:
      case OP_LT:
      case OP_LE:
        rk(b);
        rk(c);
        break;
      case OP_CALL:
      case OP_TAILCALL:
        reg(a);
        if (b > 0) reg(a + b - 1);
        if (op == OP_CALL && c > 1) reg(a + c - 2);
        break;
      case OP_RETURN:
      case OP_VARARG:
        if (op == OP_VARARG || b != 1) reg(a);
        if (b > 1) reg(a + b - 2);
        break;
      case OP_FORLOOP:
      case OP_FORPREP:
        reg(a + 3);
        target(pc, GETARG_sBx(i));
        break;
      case OP_TFORCALL:
        reg(a + 2 + c);
        break;
      case OP_TFORLOOP:
        reg(a + 1);
        target(pc, GETARG_sBx(i));
        break;
      case OP_SETLIST:
        reg(a + b);
        if (c == 0) {
          next_is(pc, OP_EXTRAARG);
          pc++;
        }
        break;
      case OP_CLOSURE: {
        reg(a);
        int bx = GETARG_Bx(i);
        if (bx >= f->sizep) error(S, "corrupted");
        break;
      }
      case OP_CONCAT:
        reg(a);
        if (b >= c) error(S, "corrupted");
        reg(c);
        break;
      case OP_EXTRAARG:
        error(S, "corrupted");  // only after LOADKX or SETLIST
      default:
        // moves and the operators: A is set, B and C follow their modes
        reg(a);
        if (getBMode(op) == OpArgK)
          rk(b);
        else if (getBMode(op) == OpArgR)
          reg(b);
        if (getCMode(op) == OpArgK)
          rk(c);
        else if (getCMode(op) == OpArgR)
          reg(c);
        // the unary value operators read RK(C) at run time
        if (op == OP_KQBNOT || op == OP_PEEK || op == OP_PEEK2 || op == OP_PEEK4) rk(c);
        break;
    }
  }
  // Upvalues of nested functions name registers or upvalues of this one.
  for (int n = 0; n < f->sizep; n++) {
    const Proto* p = f->p[n];
    for (int u = 0; u < p->sizeupvalues; u++) {
      const Upvaldesc& d = p->upvalues[u];
      if (d.instack ? d.idx >= nreg : d.idx >= f->sizeupvalues) error(S, "corrupted");
    }
    VerifyCode(S, p);
  }
}

void LoadFunction(LoadState* S, Proto* f) {
  f->linedefined = LoadInt(S);
  f->lastlinedefined = LoadInt(S);
  f->numparams = cast_byte(LoadChar(S));
  f->is_vararg = cast_byte(LoadChar(S) != 0);
  f->maxstacksize = cast_byte(LoadChar(S));
  LoadCode(S, f);
  LoadConstants(S, f);
  LoadUpvalues(S, f);
  LoadDebug(S, f);
}

// Header bytes that identify the format: signature; version and format; the rest.
constexpr size_t N1 = 4;
constexpr size_t N2 = N1 + 2;
constexpr size_t N3 = N2 + 6;

void LoadHeader(LoadState* S) {
  lu_byte h[LUAC_HEADERSIZE];
  lu_byte s[LUAC_HEADERSIZE];
  luaU_header(h);
  std::memcpy(s, h, 1);  // first char already read
  LoadBlock(S, s + 1, LUAC_HEADERSIZE - 1);
  if (std::memcmp(h, s, LUAC_HEADERSIZE) == 0) return;
  if (std::memcmp(h, s, N1) != 0) error(S, "not a");
  if (std::memcmp(h, s, N2) != 0) error(S, "version mismatch in");
  if (std::memcmp(h, s, N3) != 0) error(S, "incompatible");
  error(S, "corrupted");
}

}  // namespace

Closure* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff, const char* name) {
  LoadState S;
  if (*name == '@' || *name == '=')
    S.name = name + 1;
  else if (*name == LUA_SIGNATURE[0])
    S.name = "binary string";
  else
    S.name = name;
  S.L = L;
  S.Z = Z;
  S.b = buff;
  S.depth = 0;
  LoadHeader(&S);
  Closure* cl = luaF_newLclosure(L, 1);
  setclLvalue(L, L->top, cl);
  incr_top(L);
  cl->l.p = luaF_newproto(L);
  LoadFunction(&S, cl->l.p);
  Proto* p = cl->l.p;
  VerifyCode(&S, p);
  if (p->sizeupvalues != 1) {
    cl = luaF_newLclosure(L, p->sizeupvalues);
    cl->l.p = p;
    setclLvalue(L, L->top - 1, cl);
  }
  return cl;
}

}  // namespace kqlua
