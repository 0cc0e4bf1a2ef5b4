// Buffered streams of the console script language.
#pragma once

#include "console/lua/lmem.h"
#include "console/lua/lua.h"

namespace kqlua {

#define EOZ (-1)  // end of stream

struct Zio;
typedef struct Zio ZIO;

#define zgetc(z) (((z)->n--) > 0 ? cast_uchar(*(z)->p++) : luaZ_fill(z))

struct Mbuffer {
  char* buffer;
  size_t n;
  size_t buffsize;
};

#define luaZ_initbuffer(L, buff) ((buff)->buffer = NULL, (buff)->buffsize = 0)

#define luaZ_buffer(buff) ((buff)->buffer)
#define luaZ_sizebuffer(buff) ((buff)->buffsize)
#define luaZ_bufflen(buff) ((buff)->n)

#define luaZ_resetbuffer(buff) ((buff)->n = 0)

#define luaZ_resizebuffer(L, buff, size) \
  (luaM_reallocvector(L, (buff)->buffer, (buff)->buffsize, size, char), (buff)->buffsize = size)

#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n);
void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data);
size_t luaZ_read(ZIO* z, void* b, size_t n);  // read next n bytes
int luaZ_fill(ZIO* z);

struct Zio {
  size_t n;       // bytes still unread
  const char* p;  // current position in buffer
  lua_Reader reader;
  void* data;    // additional data
  lua_State* L;  // Lua state (for reader)
};

}  // namespace kqlua
