// Lowers the allocator's limit while in scope, so that a test holds a bound that follows it at
// the limit and one past without filling a gigabyte; puts back the limit it found after.
#pragma once
#include <cstdint>

#include "engine/mem.h"

struct AllocLimit {
  const int64_t before = kelm_alloc_limit();
  explicit AllocLimit(int64_t bytes) { kelm_set_alloc_limit(bytes); }
  ~AllocLimit() { kelm_set_alloc_limit(before); }
  AllocLimit(const AllocLimit &) = delete;
  AllocLimit &operator=(const AllocLimit &) = delete;
};
