// Blocks for the dialect's allocators: each carries an 8-byte header in front of it holding a
// value of the caller's (the process allocator keeps the block's charge there) and the block's
// size class. Blocks of up to 512 bytes, header included, come from size classes of 16 bytes
// kept on free lists, so the many small blocks of tables, strings and closures are reused
// without a trip through the C heap; larger blocks are the C heap's, and blocks of 1 MiB and
// more have mappings of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvlua {

// The largest value a block can keep (the header's low 56 bits).
constexpr uint64_t kPoolTagMax = (uint64_t{1} << 56) - 1;

// A block of `size` bytes for `block` (null for a new one, else a result of this function)
// holding `block`'s bytes up to the smaller size and `tag`; null when it cannot be had (or tag
// is above kPoolTagMax), and then `block` is left as it was.
void *lpool_realloc(void *block, size_t size, uint64_t tag);
// Gives a block back (null does nothing).
void lpool_free(void *block);
// The value kept with a block.
inline uint64_t lpool_tag(const void *block) {
  return static_cast<const uint64_t *>(block)[-1] & kPoolTagMax;
}

}  // namespace tvlua
