// Helpers shared by the encoders and decoders of the binary formats: output staged in 4 KiB
// pieces, so an encoder makes a few Buffer writes instead of one per byte, and the
// little-endian 32-bit field of the block headers.
//
// A stage is plain data (it may live in a frame that a Lua error unwinds): flush it by hand.
#pragma once

#include <cstdint>
#include <cstring>

#include "workstation/kernel/buffer.h"

namespace tvfs {

struct ByteStage {
  explicit ByteStage(Buffer *b) : out(b) {}

  // Room for k bytes (k at most the stage's size), taken: the caller fills them.
  uint8_t *take(int k) {
    if (n + k > static_cast<int>(sizeof bytes)) flush();
    uint8_t *p = bytes + n;
    n += k;
    return p;
  }
  void put(int v) { *take(1) = static_cast<uint8_t>(v); }
  void put(const void *s, int k) { memcpy(take(k), s, static_cast<size_t>(k)); }
  // Writes what is staged (at the Buffer's cursor).
  void flush() {
    bwrite(bytes, 1, n, out);
    n = 0;
  }

  Buffer *out;
  int n = 0;
  uint8_t bytes[4096];
};

inline uint32_t read_u32le(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace tvfs
