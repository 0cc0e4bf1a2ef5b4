// Writer of precompiled chunks.
#include <cstddef>
#include <cstring>

#include "console/lua/lobject.h"
#include "console/lua/lstate.h"
#include "console/lua/lundump.h"

namespace kqlua {

namespace {

// Serializes a prototype tree as a byte stream handed piece by piece to the caller's writer.
// luaU_dump sends the header first, then DumpFunction writes one prototype and reaches the nested
// ones through DumpConstants, which calls it back. The shared DumpState carries the writer's
// status: after the first nonzero result the walk goes on, but DumpBlock sends nothing more.
// Numbers go out in their in-memory layout, which is why the header records sizes and byte order.
struct DumpState {
  lua_State* L;
  lua_Writer writer;
  void* data;
  int strip;
  int status;
};

void DumpBlock(const void* b, size_t size, DumpState* D) {
  if (D->status == 0 && size > 0) D->status = (*D->writer)(D->L, b, size, D->data);
}

void DumpChar(int y, DumpState* D) {
  char x = static_cast<char>(y);
  DumpBlock(&x, 1, D);
}

void DumpInt(int x, DumpState* D) { DumpBlock(&x, sizeof x, D); }

void DumpSize(size_t x, DumpState* D) { DumpBlock(&x, sizeof x, D); }

// A null string is a lone size 0, while an empty one is size 1 plus its '\0', so a reader can tell
// them apart.
void DumpString(const TString* s, DumpState* D) {
  if (s == nullptr) {
    DumpSize(0, D);
  } else {
    size_t size = s->tsv.len + 1;  // include the trailing '\0'
    DumpSize(size, D);
    DumpBlock(getstr(s), size, D);
  }
}

void DumpFunction(const Proto* f, DumpState* D);

void DumpConstants(const Proto* f, DumpState* D) {
  DumpInt(f->sizek, D);
  for (int i = 0; i < f->sizek; i++) {
    const TValue* o = &f->k[i];
    DumpChar(ttypenv(o), D);
    switch (ttypenv(o)) {
      case LUA_TNIL:
        break;
      case LUA_TBOOLEAN:
        DumpChar(bvalue(o), D);
        break;
      case LUA_TNUMBER: {
        lua_Number n = nvalue(o);
        DumpBlock(&n, sizeof n, D);
        break;
      }
      case LUA_TSTRING:
        DumpString(rawtsvalue(o), D);
        break;
      default:
        break;
    }
  }
  DumpInt(f->sizep, D);
  for (int i = 0; i < f->sizep; i++) DumpFunction(f->p[i], D);
}

void DumpUpvalues(const Proto* f, DumpState* D) {
  DumpInt(f->sizeupvalues, D);
  for (int i = 0; i < f->sizeupvalues; i++) {
    DumpChar(f->upvalues[i].instack, D);
    DumpChar(f->upvalues[i].idx, D);
  }
}

// Stripping still writes each count, as 0, so the field order is the same with or without debug
// data.
void DumpDebug(const Proto* f, DumpState* D) {
  DumpString(D->strip ? nullptr : f->source, D);
  int n = D->strip ? 0 : f->sizelineinfo;
  DumpInt(n, D);
  // With n = 0 the size is 0 and DumpBlock skips the writer.
  DumpBlock(f->lineinfo, sizeof(int) * static_cast<size_t>(n), D);
  n = D->strip ? 0 : f->sizelocvars;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) {
    DumpString(f->locvars[i].varname, D);
    DumpInt(f->locvars[i].startpc, D);
    DumpInt(f->locvars[i].endpc, D);
  }
  n = D->strip ? 0 : f->sizeupvalues;
  DumpInt(n, D);
  for (int i = 0; i < n; i++) DumpString(f->upvalues[i].name, D);
}

void DumpFunction(const Proto* f, DumpState* D) {
  DumpInt(f->linedefined, D);
  DumpInt(f->lastlinedefined, D);
  DumpChar(f->numparams, D);
  DumpChar(f->is_vararg, D);
  DumpChar(f->maxstacksize, D);
  DumpInt(f->sizecode, D);
  DumpBlock(f->code, sizeof(Instruction) * static_cast<size_t>(f->sizecode), D);
  DumpConstants(f, D);
  DumpUpvalues(f, D);
  DumpDebug(f, D);
}

}  // namespace

void luaU_header(lu_byte* h) {
  // The lowest-addressed byte of this int is 1 on a little-endian machine and 0 on a big-endian
  // one.
  int x = 1;
  std::memcpy(h, LUA_SIGNATURE, 4);
  h += 4;
  *h++ = 0x52;                                                // version 5.2
  *h++ = 0;                                                   // official format
  *h++ = static_cast<lu_byte>(*reinterpret_cast<char*>(&x));  // endianness
  *h++ = sizeof(int);
  *h++ = sizeof(size_t);
  *h++ = sizeof(Instruction);
  *h++ = sizeof(lua_Number);
  *h++ = 1;  // numbers are integral (16.16 fixed point)
  // The - 1 leaves out the literal's terminating zero.
  std::memcpy(h, LUAC_TAIL, sizeof(LUAC_TAIL) - 1);
}

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip) {
  DumpState D;
  D.L = L;
  D.writer = w;
  D.data = data;
  D.strip = strip;
  D.status = 0;
  lu_byte h[LUAC_HEADERSIZE];
  luaU_header(h);
  DumpBlock(h, LUAC_HEADERSIZE, &D);
  DumpFunction(f, &D);
  // 0 on success, otherwise the first nonzero value the writer returned.
  return D.status;
}

}  // namespace kqlua
