// Binary chunks: only their header is checked on reading. No instruction or constant of a binary
// chunk is ever read, so no binary chunk can run, whatever a caller passes to lua_load.
#ifndef TVLUA_LUNDUMP_H
#define TVLUA_LUNDUMP_H

#include "workstation/lua/llimits.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lzio.h"

namespace tvlua {

// data to catch conversion errors
#define LUAC_DATA "\x19\x93\r\n\x1a\n"

#define LUAC_INT 0x5678
#define LUAC_NUM cast_num(370.5)

#define LUAC_VERSION 0x54
#define LUAC_FORMAT 0  // this is the official format

// Checks the header of a binary chunk whose first byte (the escape character) was already
// read, and raises a syntax error (status 3) "%s: bad binary format (%s)". It never returns.
[[noreturn]] LClosure *luaU_undump(lua_State *L, ZIO *Z, const char *name);

// Writes the chunk of f through w (header, main upvalue count, the function tree; debug
// information left out when strip is set). Returns the writer's first non-zero answer, else 0.
int luaU_dump(lua_State *L, const Proto *f, lua_Writer w, void *data, int strip);

}  // namespace tvlua

#endif
