#include "engine/lz4_size.h"

int64_t kelm_lz4_decoded_size(const uint8_t *src, int64_t c, int64_t limit) {
  int64_t i = 0, out = 0;
  bool over = false;
  // A 4-bit length of 15 goes on in the following bytes, each adding up to 255.
  auto length = [&](int64_t base, int64_t *len) {
    *len = base;
    if (base != 15) return true;
    for (;;) {
      if (i >= c) return false;
      uint8_t b = src[i++];
      *len += b;
      if (*len > limit) return !(over = true);
      if (b != 255) return true;
    }
  };
  while (i < c) {
    uint8_t token = src[i++];
    int64_t literals, match;
    if (!length(token >> 4, &literals) || literals > c - i) return over ? limit + 1 : -1;
    i += literals;
    out += literals;
    if (out > limit) return limit + 1;
    if (i == c) return out;  // the last sequence holds literals only
    if (c - i < 2) return -1;
    int64_t offset = src[i] | src[i + 1] << 8;
    i += 2;
    if (offset == 0 || offset > out) return -1;
    if (!length(token & 15, &match)) return over ? limit + 1 : -1;
    out += match + 4;
    if (out > limit) return limit + 1;
  }
  return -1;  // a block never ends with a match
}
