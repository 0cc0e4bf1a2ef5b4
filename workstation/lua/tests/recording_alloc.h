// A recording allocator for tests: logs every call with the two extra arguments, keeps
// the charged total and the live blocks, and fails on demand.
#ifndef TVLUA_TESTS_RECORDING_ALLOC_H
#define TVLUA_TESTS_RECORDING_ALLOC_H

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "workstation/lua/lua.h"

namespace tvlua_test {

struct AllocCall {
  bool had_ptr;
  size_t osize;
  size_t nsize;
  int after_emergency_gc;
  size_t accounted;
  bool failed;
};

struct RecordingAlloc {
  std::vector<AllocCall> calls;
  std::map<void *, size_t> charges;  // live block -> charged bytes
  long long charged = 0;
  bool recording = true;
  // return true to make this call fail
  std::function<bool(const AllocCall &, size_t index)> fail;

  static void *fn(void *ud, void *ptr, size_t osize, size_t nsize, int after_gc, size_t acc) {
    auto *self = static_cast<RecordingAlloc *>(ud);
    AllocCall c{ptr != nullptr, osize, nsize, after_gc, acc, false};
    if (nsize == 0) {
      if (ptr) {
        self->charged -= static_cast<long long>(self->charges[ptr]);
        self->charges.erase(ptr);
      }
      free(ptr);
      if (self->recording) self->calls.push_back(c);
      return nullptr;
    }
    if (self->fail && self->fail(c, self->calls.size())) {
      c.failed = true;
      if (self->recording) self->calls.push_back(c);
      return nullptr;
    }
    void *np = realloc(ptr, nsize);
    if (np == nullptr) return nullptr;
    if (ptr) {
      self->charged -= static_cast<long long>(self->charges[ptr]);
      self->charges.erase(ptr);
    }
    self->charges[np] = acc;
    self->charged += static_cast<long long>(acc);
    if (self->recording) self->calls.push_back(c);
    return np;
  }
};

}  // namespace tvlua_test

#endif
