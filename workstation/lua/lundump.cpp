// Header check of binary chunks (see lundump.h).
#include "workstation/lua/lundump.h"

#include <cstring>

#include "workstation/lua/ldo.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

namespace {

struct LoadState {
  lua_State *L;
  ZIO *Z;
  const char *name;
};

[[noreturn]] void error(LoadState *S, const char *why) {
  luaO_pushfstring(S->L, "%s: bad binary format (%s)", S->name, why);
  luaD_throw(S->L, LUA_ERRSYNTAX);
}

void loadBlock(LoadState *S, void *b, size_t size) {
  if (luaZ_read(S->Z, b, size) != 0) error(S, "truncated chunk");
}

lu_byte loadByte(LoadState *S) {
  int b = zgetc(S->Z);
  if (b == EOZ) error(S, "truncated chunk");
  return cast_byte(b);
}

void checkliteral(LoadState *S, const char *s, const char *msg) {
  char buff[sizeof(LUA_SIGNATURE) + sizeof(LUAC_DATA)];  // larger than both
  size_t len = strlen(s);
  loadBlock(S, buff, len);
  if (memcmp(s, buff, len) != 0) error(S, msg);
}

void fchecksize(LoadState *S, size_t size, const char *tname) {
  if (loadByte(S) != size) error(S, luaO_pushfstring(S->L, "%s size mismatch", tname));
}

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
  if (i != LUAC_INT) error(S, "integer format mismatch");
  lua_Number n;
  loadBlock(S, &n, sizeof(n));
  if (n != LUAC_NUM) error(S, "float format mismatch");
}

}  // namespace

LClosure *luaU_undump(lua_State *L, ZIO *Z, const char *name) {
  LoadState S;
  if (*name == '@' || *name == '=')
    S.name = name + 1;
  else if (*name == LUA_SIGNATURE[0])
    S.name = "binary string";
  else
    S.name = name;
  S.L = L;
  S.Z = Z;
  checkHeader(&S);
  loadByte(&S);  // number of upvalues of the main function
  // The function body is never read, so no binary chunk ever runs: a valid header is refused.
  error(&S, "corrupted chunk");
}

int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip) {
  UNUSED(L);
  UNUSED(f);
  UNUSED(w);
  UNUSED(data);
  UNUSED(strip);
  return 1;
}

}  // namespace tvlua
