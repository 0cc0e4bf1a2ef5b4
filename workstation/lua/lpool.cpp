// The size-class pool behind the dialect's allocators (see lpool.h). Each thread keeps its own
// free lists and carves new blocks from 2 MiB chunks of its own; chunks stay for the life of
// the program (they are linked into one list), and the memory of freed small blocks is kept
// for the next ones rather than given back.
//
// Touching fresh memory page by page is much of what a growing script pays for (a page fault
// per 4 KiB), so the chunks ask the host for huge pages where it grants them on request, and
// so do blocks of 1 MiB and more, which get a mapping of their own that grows in place or
// moves without a copy; elsewhere the advice changes nothing. Such a block's pages are asked
// for in one call rather than faulted in one by one, and a freed one is kept, within the
// limit the program sets, for the next big block to reuse pages already given. A host that
// compacts memory on demand to make huge pages may stop that call for a long while, in a wait
// that is no CPU time of the thread: the machine's allocator measures the wall time of a big
// block as well, and charges what it took.
#include "workstation/lua/lpool.h"

#include "engine/sanitizer.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if KELM_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tvlua {
namespace {

constexpr size_t kGrain = 16;
constexpr int kClasses = 32;                     // class k holds blocks of k * 16 bytes, header included
constexpr size_t kChunkBytes = size_t{2} << 20;  // one huge page, aligned to its size
constexpr int kClassShift = 56;
constexpr int kMapped = 0xff;  // the class of a big block, with storage of its own
constexpr size_t kMapFrom = size_t{1} << 20;
constexpr size_t kPage = 4096;

struct FreeBlock {
  FreeBlock *next;
};

struct Chunk {
  Chunk *next;
  uint64_t pad;  // keeps the carved blocks 16-byte aligned
};

struct Pool {
  FreeBlock *free_list[kClasses + 1] = {};
  char *carve_at = nullptr, *carve_end = nullptr;
};

thread_local Pool pool;
Chunk *chunks = nullptr;  // every chunk of every thread, never freed

// The class of a block of `bytes` (header included), or 0 for the C heap.
int class_of(size_t bytes) {
  return bytes <= kGrain * kClasses ? static_cast<int>((bytes + kGrain - 1) / kGrain) : 0;
}

// A chunk of kChunkBytes aligned to its size (so that it can be one huge page), or null.
// Under the address sanitizer chunks come from the C heap, whose blocks its leak checker scans
// for the pointers they hold (the large blocks that live objects point to).
void *new_chunk() {
#if KELM_ASAN
  return malloc(kChunkBytes);
#else
  void *m = mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(m);
  const uintptr_t start = (at + kChunkBytes - 1) & ~uintptr_t{kChunkBytes - 1};
  if (start > at) munmap(m, start - at);
  if (start + kChunkBytes < at + 2 * kChunkBytes)
    munmap(reinterpret_cast<void *>(start + kChunkBytes), at + 2 * kChunkBytes - start - kChunkBytes);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void *>(start), kChunkBytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void *>(start);
#endif
}

// A big block (1 MiB and more) has storage of its own: a mapping, or under the address
// sanitizer a block of the C heap (see 'new_chunk'). The storage's first word holds its
// length; the block's header follows.
size_t big_bytes(size_t size) { return (size + 16 + kPage - 1) & ~(kPage - 1); }

#if !KELM_ASAN
// Asks the host for the pages of [at, at + len) now, in one call, rather than a fault per page
// when they are first written (a new block is written whole straight away).
void populate(void *at, size_t len) {
#if defined(MADV_POPULATE_WRITE)
  madvise(at, len, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)len;
#endif
}
#endif

uint64_t *new_big_storage(size_t len) {
#if KELM_ASAN
  auto *w = static_cast<uint64_t *>(malloc(len));
  if (w == nullptr) return nullptr;
#else
  void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  madvise(m, len, MADV_HUGEPAGE);
#endif
  populate(m, len);
  auto *w = static_cast<uint64_t *>(m);
#endif
  w[0] = len;
  return w;
}

// Storage `w` resized to `len` bytes (moved if need be), or null when the host refuses, and
// then `w` is left as it was. A mapping grows or moves without a copy.
uint64_t *resize_big_storage(uint64_t *w, size_t len) {
  const size_t old = w[0];
  if (len == old) return w;
#if KELM_ASAN
  auto *nw = static_cast<uint64_t *>(realloc(w, len));
  if (nw == nullptr) return nullptr;
#else
  void *m = mremap(w, old, len, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) return nullptr;
  if (len > old) populate(static_cast<char *>(m) + old, len - old);
  auto *nw = static_cast<uint64_t *>(m);
#endif
  nw[0] = len;
  return nw;
}

void release_big_storage(uint64_t *w) {
#if KELM_ASAN
  free(w);
#else
  munmap(w, w[0]);
#endif
}

// Freed big blocks kept for the next ones, so that a loop making big strings writes pages it
// has already been given instead of asking the host for fresh ones each time (a fault per
// page, many times what the block is charged). Oldest first, bounded by cache_limit and by
// the slots; poisoned while kept (a slot holds the length, so a kept block is never read).
constexpr int kCacheSlots = 64;
struct BigCache {
  struct Slot {
    uint64_t *w;
    size_t len;
    uint32_t age;  // the trim count when it was kept
  };
  Slot slot[kCacheSlots];
  int n = 0;
  size_t bytes = 0;
  uint32_t trims = 0;
  uint64_t *take_at(int i) {
    const Slot s = slot[i];
    std::copy(slot + i + 1, slot + n, slot + i);
    n--;
    bytes -= s.len;
    POOL_UNPOISON(s.w, s.len);
    return s.w;
  }
  template <class Pred>
  void release_where(Pred pred) {
    for (int i = 0; i < n;)
      if (pred(slot[i]))
        release_big_storage(take_at(i));
      else
        i++;
  }
  ~BigCache() {
    release_where([](const Slot &) { return true; });
  }
};
thread_local BigCache cache;
std::atomic<size_t> cache_limit{0};

// Storage of `len` bytes, from the cache when it holds any (the shortest that is long enough,
// else the longest, resized), else fresh; null when the host refuses.
uint64_t *take_big_storage(size_t len) {
  BigCache &c = cache;
  int best = -1;
  for (int i = 0; i < c.n; i++) {
    const size_t have = c.slot[i].len, held = best >= 0 ? c.slot[best].len : 0;
    if (best < 0 || (held < len ? have > held : have >= len && have < held)) best = i;
  }
  if (best >= 0) {
    uint64_t *w = c.take_at(best);
    if (uint64_t *nw = resize_big_storage(w, len)) return nw;
    release_big_storage(w);
  }
  return new_big_storage(len);
}

// Keeps freed storage `w` in the cache, making room by giving back the oldest, or gives it
// back when it cannot be kept.
void keep_big_storage(uint64_t *w) {
  BigCache &c = cache;
  const size_t len = w[0], limit = cache_limit.load(std::memory_order_relaxed);
  if (len > limit) {
    release_big_storage(w);
    return;
  }
  while (c.n == kCacheSlots || c.bytes + len > limit) release_big_storage(c.take_at(0));
  c.slot[c.n++] = {w, len, c.trims};
  c.bytes += len;
  POOL_POISON(w, len);
}

// The header of a new big block of `size` bytes, or null.
uint64_t *big_block(size_t size) {
  uint64_t *w = take_big_storage(big_bytes(size));
  return w != nullptr ? w + 1 : nullptr;
}

// The header of big block `h` resized to `size` bytes (moved if need be), or null when the
// host refuses, and then `h` is left as it was.
uint64_t *resize_big_block(uint64_t *h, size_t size) {
  uint64_t *w = resize_big_storage(h - 1, big_bytes(size));
  return w != nullptr ? w + 1 : nullptr;
}

// A free block of class k (its header included), or null when no memory is left.
uint64_t *take(int k) {
  Pool &p = pool;
  const size_t bytes = kGrain * static_cast<size_t>(k);
  if (FreeBlock *f = p.free_list[k]) {
    POOL_UNPOISON(f, bytes);
    p.free_list[k] = f->next;
    return reinterpret_cast<uint64_t *>(f);
  }
  if (static_cast<size_t>(p.carve_end - p.carve_at) < bytes) {
    auto *c = static_cast<Chunk *>(new_chunk());
    if (c == nullptr) return nullptr;
    // what is left of the old chunk is too small for this class and stays unused
    c->next = __atomic_load_n(&chunks, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&chunks, &c->next, c, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    }
    p.carve_at = reinterpret_cast<char *>(c + 1);
    p.carve_end = reinterpret_cast<char *>(c) + kChunkBytes;
    POOL_POISON(p.carve_at, p.carve_end - p.carve_at);
  }
  auto *b = reinterpret_cast<uint64_t *>(p.carve_at);
  p.carve_at += bytes;
  POOL_UNPOISON(b, bytes);
  return b;
}

// Block `h` of class k made usable for its header and `size` bytes, no more: under the
// address sanitizer the rest of its class stays poisoned, so that a read or write one byte
// past what was asked for is seen, as it is for blocks of the C heap.
void fit(uint64_t *h, int k, size_t size) {
  POOL_UNPOISON(h, 8 + size);
  POOL_POISON(reinterpret_cast<char *>(h) + 8 + size, kGrain * static_cast<size_t>(k) - 8 - size);
}

// The bytes of class block `h` that hold data (at most its class's): under the sanitizer
// those it was last fitted to, for a copy never reads the poisoned rest.
size_t held_bytes(uint64_t *h, int k) {
  const size_t most = kGrain * static_cast<size_t>(k) - 8;
#if KELM_ASAN
  char *data = reinterpret_cast<char *>(h + 1);
  if (void *poisoned = __asan_region_is_poisoned(data, most)) return static_cast<char *>(poisoned) - data;
#else
  (void)h;
#endif
  return most;
}

void give_back(uint64_t *h, int k) {
  auto *f = reinterpret_cast<FreeBlock *>(h);
  f->next = pool.free_list[k];
  pool.free_list[k] = f;
  POOL_POISON(h, kGrain * static_cast<size_t>(k));
}

}  // namespace

void *lpool_realloc(void *block, size_t size, uint64_t tag) {
  if (tag > kPoolTagMax || size > SIZE_MAX / 2) return nullptr;
  uint64_t *h = block != nullptr ? static_cast<uint64_t *>(block) - 1 : nullptr;
  const int old_k = h != nullptr ? static_cast<int>(*h >> kClassShift) : 0;
  const int k = class_of(size + 8);
  const bool map = size >= kMapFrom;
  uint64_t *nh;
  if (h != nullptr && old_k == kMapped) {
    // a big block keeps its own storage, whatever its new size
    nh = resize_big_block(h, size);
    if (nh == nullptr) return nullptr;
    *nh = tag | (uint64_t(kMapped) << kClassShift);
    return nh + 1;
  }
  if (h != nullptr && old_k == 0) {
    if (!map) {  // a block of the C heap stays there until it is large
      nh = static_cast<uint64_t *>(realloc(h, size + 8));
      if (nh == nullptr) return nullptr;
      *nh = tag;
      return nh + 1;
    }
    nh = big_block(size);
    if (nh == nullptr) return nullptr;
    memcpy(nh + 1, block, std::min(size, malloc_usable_size(h) - 8));
    free(h);
    *nh = tag | (uint64_t(kMapped) << kClassShift);
    return nh + 1;
  }
  if (h != nullptr && old_k == k) {
    fit(h, k, size);
    *h = tag | (uint64_t(k) << kClassShift);
    return block;
  }
  nh = k != 0 ? take(k) : map ? big_block(size) : static_cast<uint64_t *>(malloc(size + 8));
  if (nh == nullptr) return nullptr;
  if (k != 0) fit(nh, k, size);
  if (h != nullptr) {
    memcpy(nh + 1, block, std::min(size, held_bytes(h, old_k)));
    give_back(h, old_k);
  }
  *nh = tag | (uint64_t(k != 0 ? k : map ? kMapped : 0) << kClassShift);
  return nh + 1;
}

void lpool_free(void *block) {
  if (block == nullptr) return;
  uint64_t *h = static_cast<uint64_t *>(block) - 1;
  const int k = static_cast<int>(*h >> kClassShift);
  if (k == 0)
    free(h);
  else if (k == kMapped)
    keep_big_storage(h - 1);
  else
    give_back(h, k);
}

void lpool_set_cache_limit(size_t bytes) {
  cache_limit.store(bytes, std::memory_order_relaxed);
  while (cache.bytes > bytes) release_big_storage(cache.take_at(0));
}

size_t lpool_cached_bytes() { return cache.bytes; }

void lpool_release_cache() {
  cache.release_where([](const BigCache::Slot &) { return true; });
}

void lpool_trim_cache() {
  const uint32_t now = cache.trims++;
  cache.release_where([now](const BigCache::Slot &s) { return s.age != now; });
}

}  // namespace tvlua
