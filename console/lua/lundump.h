// Precompiled chunks: the reader and the writer.
#pragma once

#include "console/lua/lobject.h"
#include "console/lua/lzio.h"

namespace kqlua {

// The 18 header bytes: signature, version 5.2, format 0, little-endian, sizes of int (4),
// size_t (8), instruction (4) and number (4), integral numbers, then the tail.
#define LUAC_TAIL "\x19\x93\r\n\x1a\n"
#define LUAC_HEADERSIZE 18

// Loads a precompiled chunk and leaves its closure on the stack. Every count and size is
// checked before use; a malformed chunk raises a syntax error naming it.
Closure* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff, const char* name);

// Writes the header and the function through the writer; returns the first non-zero
// writer status.
int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip);

void luaU_header(lu_byte* h);

}  // namespace kqlua
