// The Lua allocator of the console's state: counts the program's heap in `lua_memory` by
// each object kind's own charge and enforces the heap limit (soft: a forced yield so the
// frame slice can collect) and a hard ceiling (the allocation fails).
#pragma once

#include <cstddef>

constexpr int ZANDEV_HEAP_LIMIT = 0x200000;
constexpr int ZANDEV_HEAP_LIMIT_LIBRARY = 0x204000;
constexpr int ZANDEV_HEAP_CEILING = 0x4000000;

void *zandev_lua_alloc(void *ud, void *block, size_t osize, size_t nsize);
// The limit that applies now (library carts get a little more).
int zandev_heap_limit();
