// Buffered streams for the loader, and the growable character buffer of the lexer.
#ifndef TVLUA_LZIO_H
#define TVLUA_LZIO_H

#include "workstation/lua/lua.h"
#include "workstation/lua/lmem.h"

namespace tvlua {

#define EOZ (-1)  // end of stream

struct Zio;
typedef Zio ZIO;

#define zgetc(z) (((z)->n--) > 0 ? cast_uchar(*(z)->p++) : luaZ_fill(z))

struct Mbuffer {
  char *buffer;
  size_t n;
  size_t buffsize;
};

#define luaZ_initbuffer(L, buff) ((buff)->buffer = NULL, (buff)->n = 0, (buff)->buffsize = 0)
#define luaZ_buffer(buff) ((buff)->buffer)
#define luaZ_sizebuffer(buff) ((buff)->buffsize)
#define luaZ_bufflen(buff) ((buff)->n)
#define luaZ_buffremove(buff, i) ((buff)->n -= (i))
#define luaZ_resetbuffer(buff) ((buff)->n = 0)

// the character buffer is charged its size in bytes
#define luaZ_resizebuffer(L, buff, size) \
  ((buff)->buffer = luaM_reallocvchar(L, (buff)->buffer, (buff)->buffsize, size), (buff)->buffsize = size)
#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

void luaZ_init(lua_State *L, ZIO *z, lua_Reader reader, void *data);
size_t luaZ_read(ZIO *z, void *b, size_t n);  // read next n bytes; returns bytes missing
int luaZ_fill(ZIO *z);

struct Zio {
  size_t n;           // bytes still unread
  const char *p;      // current position in buffer
  lua_Reader reader;  // reader function
  void *data;         // additional data
  lua_State *L;       // Lua state (for reader)
};

}  // namespace tvlua

#endif
