// A Lua state whose heap is capped, for tests and fuzz targets: a block that would take the
// state past the cap gets an allocation failure, as in a process at its memory limit, instead
// of exhausting the test or the fuzzer.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "workstation/lua/lua.h"

struct CappedHeap {
  size_t used = 0;
  size_t cap;

  explicit CappedHeap(size_t limit) : cap(limit) {}

  static void *alloc(void *ud, void *ptr, size_t osize, size_t nsize, int, size_t) {
    CappedHeap *h = static_cast<CappedHeap *>(ud);
    size_t old = ptr ? osize : 0;
    if (nsize == 0) {
      h->used -= old;
      free(ptr);
      return nullptr;
    }
    if (nsize > old && h->used + (nsize - old) > h->cap) return nullptr;
    void *p = realloc(ptr, nsize);
    if (p != nullptr) h->used = h->used - old + nsize;
    return p;
  }

  tvlua::lua_State *new_state() { return tvlua::lua_newstate(alloc, this); }
};
