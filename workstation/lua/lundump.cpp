// Header check of binary chunks (see lundump.h).
#include "workstation/lua/lundump.h"

#include <cstring>

#include "workstation/lua/ldo.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

namespace {

// Checks the header of a binary chunk on reading and writes whole chunks on dumping. The reader
// raises a syntax error at the first field that differs, and refuses the chunk even when all of
// them match. The writer sends the header, an upvalue count and the tree of functions through
// dumpBlock, with one DumpState carrying the first failure along. checkHeader and dumpHeader must
// agree on the order and size of the fields, so a change to one belongs in the other.
struct LoadState {
  lua_State *L;
  ZIO *Z;
  const char *name;
};

// Pushes the message, then unwinds to the enclosing protected call, so callers need no return
// after it.
[[noreturn]] void error(LoadState *S, const char *why) {
  luaO_pushfstring(S->L, "%s: bad binary format (%s)", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

// luaZ_read answers with the number of bytes it could not deliver, so anything but 0 means the
// input ended early.
void loadBlock(LoadState *S, void *b, size_t size) {
  if (luaZ_read(S->Z, b, size) != 0) error(S, "truncated chunk");
}

lu_byte loadByte(LoadState *S) {
  int b = zgetc(S->Z);
  // Compared while still an int: after narrowing, the end marker would look like an ordinary byte.
  if (b == EOZ) error(S, "truncated chunk");
  return cast_byte(b);
}

// The length comes from strlen, so the literal must contain no zero byte and must fit in buff.
void checkliteral(LoadState *S, const char *s, const char *msg) {
  char buff[sizeof(LUA_SIGNATURE) + sizeof(LUAC_DATA)];  // larger than both
  size_t len = strlen(s);
  loadBlock(S, buff, len);
  if (memcmp(s, buff, len) != 0) error(S, msg);
}

void fchecksize(LoadState *S, size_t size, const char *tname) {
  if (loadByte(S) != size) error(S, luaO_pushfstring(S->L, "%s size mismatch", tname));
}

// #t puts the type's own name in the message, as in "lua_Integer size mismatch".
#define checksize(S, t) fchecksize(S, sizeof(t), #t)

void checkHeader(LoadState *S) {
  // skip 1st char (already read and checked)
  checkliteral(S, &LUA_SIGNATURE[1], "not a binary chunk");
  if (loadByte(S) != LUAC_VERSION) error(S, "version mismatch");
  if (loadByte(S) != LUAC_FORMAT) error(S, "format mismatch");
  checkliteral(S, LUAC_DATA, "corrupted chunk");
  checksize(S, Instruction);
  checksize(S, lua_Integer);
  checksize(S, lua_Number);
  lua_Integer i;
  loadBlock(S, &i, sizeof(i));
  // The bytes were copied in host order, so a chunk from a machine with the other byte order
  // yields a different number and stops here.
  if (i != LUAC_INT) error(S, "integer format mismatch");
  lua_Number n;
  loadBlock(S, &n, sizeof(n));
  // 370.5 has an exact binary form, so comparing floats with != is reliable here.
  if (n != LUAC_NUM) error(S, "float format mismatch");
}

}  // namespace

LClosure *luaU_undump(lua_State *L, ZIO *Z, const char *name) {
  LoadState S;
  // Strips the marker from a chunk name: "@a.lua" is reported as "a.lua". A name that begins with
  // the signature's first byte is itself binary, so a fixed text replaces it in the message.
  if (*name == '@' || *name == '=')
    S.name = name + 1;
  else if (*name == LUA_SIGNATURE[0])
    S.name = "binary string";
  else
    S.name = name;
  S.L = L;
  S.Z = Z;
  checkHeader(&S);
  // Read so that a chunk ending right after its header is reported as truncated, not corrupted.
  loadByte(&S);  // number of upvalues of the main function
  // The function body is never read, so no binary chunk ever runs: a valid header is refused.
  error(&S, "corrupted chunk");
}

namespace {

// The writer side of the format: nothing in the machine dumps a chunk, but the C interface's
// dump entry keeps its contract for tools and tests that hold a state of their own.
struct DumpState {
  lua_State *L;
  lua_Writer writer;
  void *data;
  int strip;
  // Stays 0 until the writer fails, then keeps that first answer.
  int status;
};

// Skips empty blocks, so a null array with a count of 0 never reaches the writer.
void dumpBlock(DumpState *D, const void *b, size_t size) {
  if (D->status == 0 && size > 0) {
    // The writer is the caller's code and may itself use L, so the lock is released around it.
    lua_unlock(D->L);
    D->status = (*D->writer)(D->L, b, size, D->data);
    lua_lock(D->L);
  }
}

void dumpByte(DumpState *D, int y) {
  lu_byte x = cast_byte(y);
  dumpBlock(D, &x, 1);
}

// Unsigned, most significant 7-bit group first; the last byte carries bit 7.
void dumpSize(DumpState *D, size_t x) {
  // Room for every 7-bit group: 64 / 7 + 1 is 10 bytes for a 64-bit size_t.
  constexpr int kBytes = (sizeof(size_t) * 8) / 7 + 1;
  lu_byte buff[kBytes];
  int n = 0;
  // Fills the buffer from its end, lowest group first. 300 leaves 0x2c and then 0x02, and goes out
  // as 02 ac once the last byte is marked. The body runs at least once, so 0 is written as the
  // single byte 80.
  do {
    buff[kBytes - (++n)] = cast_byte(x & 0x7f);
    x >>= 7;
  } while (x != 0);
  buff[kBytes - 1] |= 0x80;
  dumpBlock(D, buff + kBytes - n, n);
}

// Expects a non-negative value; a negative one would widen to a huge size.
void dumpInt(DumpState *D, int x) { dumpSize(D, cast_sizet(x)); }

void dumpInteger(DumpState *D, lua_Integer x) { dumpBlock(D, &x, sizeof(x)); }

void dumpNumber(DumpState *D, lua_Number x) { dumpBlock(D, &x, sizeof(x)); }

// Stores the length plus one, which keeps a null string (0) apart from an empty one (1). "abc" is
// the byte 84 followed by its three characters.
void dumpString(DumpState *D, const TString *s) {
  if (s == nullptr) {
    dumpSize(D, 0);
    return;
  }
  size_t size = tsslen(s);
  dumpSize(D, size + 1);
  dumpBlock(D, getstr(s), size);
}

void dumpFunction(DumpState *D, const Proto *f, TString *psource);

// The tag goes before each value because it tells a reader which form follows, if one does.
void dumpConstants(DumpState *D, const Proto *f) {
  dumpInt(D, f->sizek);
  for (int i = 0; i < f->sizek; i++) {
    const TValue *o = &f->k[i];
    int tt = ttypetag(o);
    dumpByte(D, tt);
    switch (tt) {
      case LUA_VNUMFLT:
        dumpNumber(D, fltvalue(o));
        break;
      case LUA_VNUMINT:
        dumpInteger(D, ivalue(o));
        break;
      case LUA_VSHRSTR:
      case LUA_VLNGSTR:
        dumpString(D, tsvalue(o));
        break;
      default:
        break;  // nil, false and true are their tag alone
    }
  }
}

// Stripping writes a count of 0 for each list instead of leaving it out, so the layout stays the
// same.
void dumpDebug(DumpState *D, const Proto *f) {
  int n = D->strip ? 0 : f->sizelineinfo;
  dumpInt(D, n);
  dumpBlock(D, f->lineinfo, cast_sizet(n));
  n = D->strip ? 0 : f->sizeabslineinfo;
  dumpInt(D, n);
  for (int i = 0; i < n; i++) {
    dumpInt(D, f->abslineinfo[i].pc);
    dumpInt(D, f->abslineinfo[i].line);
  }
  n = D->strip ? 0 : f->sizelocvars;
  dumpInt(D, n);
  for (int i = 0; i < n; i++) {
    dumpString(D, f->locvars[i].varname);
    dumpInt(D, f->locvars[i].startpc);
    dumpInt(D, f->locvars[i].endpc);
  }
  n = D->strip ? 0 : f->sizeupvalues;
  dumpInt(D, n);
  // Names alone: the upvalue descriptions are written by dumpFunction and survive stripping.
  for (int i = 0; i < n; i++) dumpString(D, f->upvalues[i].name);
}

void dumpFunction(DumpState *D, const Proto *f, TString *psource) {
  // A nested function written from the same source leaves it out.
  dumpString(D, D->strip || f->source == psource ? nullptr : f->source);
  dumpInt(D, f->linedefined);
  dumpInt(D, f->lastlinedefined);
  dumpByte(D, f->numparams);
  dumpByte(D, f->is_vararg);
  dumpByte(D, f->maxstacksize);
  dumpInt(D, f->sizecode);
  // Instructions are copied raw, which is why the header records their size.
  dumpBlock(D, f->code, cast_sizet(f->sizecode) * sizeof(Instruction));
  dumpConstants(D, f);
  dumpInt(D, f->sizeupvalues);
  for (int i = 0; i < f->sizeupvalues; i++) {
    dumpByte(D, f->upvalues[i].instack);
    dumpByte(D, f->upvalues[i].idx);
    dumpByte(D, f->upvalues[i].kind);
  }
  dumpInt(D, f->sizep);
  // Each child is compared with its direct parent's source, by pointer. The main function gets a
  // null parent, so it writes its source unless stripping.
  for (int i = 0; i < f->sizep; i++) dumpFunction(D, f->p[i], f->source);
  dumpDebug(D, f);
}

void dumpHeader(DumpState *D) {
  // Leaves out the literal's terminating zero.
  dumpBlock(D, LUA_SIGNATURE, sizeof(LUA_SIGNATURE) - 1);
  dumpByte(D, LUAC_VERSION);
  dumpByte(D, LUAC_FORMAT);
  dumpBlock(D, LUAC_DATA, sizeof(LUAC_DATA) - 1);
  dumpByte(D, sizeof(Instruction));
  dumpByte(D, sizeof(lua_Integer));
  dumpByte(D, sizeof(lua_Number));
  dumpInteger(D, LUAC_INT);
  dumpNumber(D, LUAC_NUM);
}

}  // namespace

int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip) {
  DumpState D{L, w, data, strip, 0};
  dumpHeader(&D);
  // The single byte luaU_undump consumes after the header.
  dumpByte(&D, f->sizeupvalues);
  dumpFunction(&D, f, nullptr);
  // After a writer failure the tree is still walked to its end, but dumpBlock sends nothing more.
  return D.status;
}

}  // namespace tvlua
