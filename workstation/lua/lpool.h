// Blocks for the dialect's allocators: each carries an 8-byte header in front of it holding a
// value of the caller's (the process allocator keeps the block's charge there) and the block's
// size class. Blocks of up to 512 bytes, header included, come from size classes of 16 bytes
// kept on free lists, so the many small blocks of tables, strings and closures are reused
// without a trip through the C heap; larger blocks are the C heap's, and blocks of 1 MiB and
// more have mappings of their own. Freed blocks of 1 MiB and more are kept for reuse, up to a
// limit the program sets (none kept until it does).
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
// How many bytes of freed big blocks the calling thread may keep for reuse (0, the default:
// none); what is kept beyond a new limit is given back, oldest first.
void lpool_set_cache_limit(size_t bytes);
// The bytes of freed big blocks the calling thread keeps now (host memory it holds).
size_t lpool_cached_bytes();
// Gives back every freed big block the calling thread keeps.
void lpool_release_cache();
// Gives back the kept blocks that no allocation has taken since the previous call.
void lpool_trim_cache();
// The value kept with a block.
inline uint64_t lpool_tag(const void *block) {
  return static_cast<const uint64_t *>(block)[-1] & kPoolTagMax;
}

}  // namespace tvlua
