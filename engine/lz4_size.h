// LZ4 blocks (the raw block form, no frame) read from outside: what a block decodes to, found
// before any room is taken for it.
#pragma once

#include <cstdint>

// The number of bytes the LZ4 block of c bytes decodes to, found by walking its sequences
// without writing anything (each byte of the block is looked at once): -1 when the block is
// malformed (a sequence runs past it, a copy reaches before the start, it ends in a copy),
// limit + 1 as soon as it would decode to more than `limit` bytes.
int64_t kelm_lz4_decoded_size(const uint8_t *src, int64_t c, int64_t limit);
