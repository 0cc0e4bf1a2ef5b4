// Every block carries a header holding its charge. The engine allocator hands out blocks
// aligned for pointers and 64-bit values; the 16-byte header keeps that alignment for the
// blocks handed to the interpreter.
#include "console/runtime/alloc.h"

#include <cstdint>
#include <cstdio>

#include "console/lua/lua.h"
#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "engine/kelm.h"
#include "engine/mem.h"

namespace {

// kind: 0 uncharged, 1 half the size, 2 the full size, 3 a fixed charge. Keeping the kind
// beside the charge lets a resized block keep its rule even when its charge happens to be 0.
struct alignas(8) BlockHeader {
  int32_t charge;
  int32_t kind;
  int64_t reserved;
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps 8-byte alignment");

enum { KIND_FREE = 0, KIND_HALF = 1, KIND_FULL = 2, KIND_FIXED = 3 };

int32_t charge_for(int kind, size_t nsize) {
  switch (kind) {
    case KIND_HALF:
      return (int32_t)(nsize / 2);
    case KIND_FULL:
      return (int32_t)nsize;
    default:
      return 0;
  }
}

// The charge of a new object by its Lua type tag.
void new_block_charge(size_t tag, size_t nsize, int *kind, int32_t *charge) {
  if (tag == 0) {
    *kind = pstate.compiling ? KIND_FREE : KIND_HALF;
    *charge = charge_for(*kind, nsize);
  } else if (tag == 4) {  // string: its size without the string header's share
    *kind = KIND_FULL;
    *charge = (int32_t)nsize - 8;
  } else if (tag == 2 || tag >= 20) {
    *kind = KIND_FREE;
    *charge = 0;
  } else if (tag < 7) {
    *kind = KIND_HALF;
    *charge = (int32_t)(nsize / 2);
  } else {
    *kind = KIND_FIXED;
    *charge = 32;
  }
}

}  // namespace

int zandev_heap_limit() {
  return zandev_library_cart_running() ? ZANDEV_HEAP_LIMIT_LIBRARY : ZANDEV_HEAP_LIMIT;
}

void *zandev_lua_alloc(void *, void *block, size_t osize, size_t nsize) {
  BlockHeader *h = block ? static_cast<BlockHeader *>(block) - 1 : nullptr;
  if (nsize == 0) {
    if (h) {
      pstate.lua_memory -= h->charge;
      kelm_free(h);
    }
    return nullptr;
  }
  int64_t used = (int64_t)pstate.lua_memory + pstate.token_overhead;
  if (used > zandev_heap_limit()) {
    pstate.slice_again = 1;
    kqlua::lua_cpu_superyield();
    used = (int64_t)pstate.lua_memory + pstate.token_overhead;
    if (used > ZANDEV_HEAP_CEILING || nsize > (size_t)ZANDEV_HEAP_CEILING) {
      zan_print("host allocation error");
      zan_print_2("%dmb + %dk\n", pstate.lua_memory / 1048576, (int)(nsize / 1024));
      pstate.skip_traceback = 1;
      return nullptr;
    }
  }
  // A single block larger than the whole ceiling is refused at once: a cart must not make the
  // host allocate without bound.
  if (nsize > (size_t)ZANDEV_HEAP_CEILING) return nullptr;
  size_t total = sizeof(BlockHeader) + nsize;
  if (h) {
    int32_t old_charge = h->charge;
    int kind = h->kind;
    BlockHeader *nh = static_cast<BlockHeader *>(kelm_realloc(h, (int)total));
    if (!nh) return nullptr;  // the old block stays valid and charged
    pstate.lua_memory -= old_charge;
    nh->charge = kind == KIND_FIXED ? old_charge : charge_for(kind, nsize);
    pstate.lua_memory += nh->charge;
    return nh + 1;
  }
  BlockHeader *nh = static_cast<BlockHeader *>(kelm_malloc_((int)total));
  if (!nh) return nullptr;
  new_block_charge(osize, nsize, &nh->kind, &nh->charge);
  pstate.lua_memory += nh->charge;
  return nh + 1;
}
