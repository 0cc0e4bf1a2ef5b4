// A chunk reader for lua_load over text in memory, handed over in one piece.
#pragma once

#include <cstddef>

#include "console/lua/lua.h"

namespace kqlua {

struct StringSource {
  const char* data;
  size_t size;
};

inline const char* read_string(lua_State*, void* ud, size_t* size) {
  auto* s = static_cast<StringSource*>(ud);
  if (s->size == 0) return nullptr;
  *size = s->size;
  s->size = 0;
  return s->data;
}

}  // namespace kqlua
