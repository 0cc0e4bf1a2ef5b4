// Guarded allocator and growable byte buffers.
#include "engine/mem.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/kelm.h"

namespace {

struct BlockHeader {
  uint32_t magic;
  int32_t size;
};
static_assert(sizeof(BlockHeader) == 8);

// Read at each request (relaxed: a test lowers it while no other thread allocates).
constinit std::atomic<int64_t> alloc_limit{KELM_MAX_ALLOC};

// A buffer's storage carries one hidden byte past its capacity, so the byte after the
// content is always there to hold the terminating zero.
int64_t max_buffer_capacity() { return kelm_alloc_limit() - 1; }

bool size_ok(int64_t n) { return n > 0 && n <= kelm_alloc_limit(); }

BlockHeader *header_of(const void *block) {
  return reinterpret_cast<BlockHeader *>(const_cast<char *>(static_cast<const char *>(block)) -
                                         sizeof(BlockHeader));
}

void *finish_block(void *raw, int32_t n) {
  if (!raw) return nullptr;
  auto *h = static_cast<BlockHeader *>(raw);
  h->magic = KELM_BLOCK_MAGIC;
  h->size = n;
  return h + 1;
}

}  // namespace

int64_t kelm_alloc_limit() { return alloc_limit.load(std::memory_order_relaxed); }

void kelm_set_alloc_limit(int64_t bytes) {
  alloc_limit.store(std::min(bytes, KELM_MAX_ALLOC), std::memory_order_relaxed);
}

void *kelm_malloc_(int n) {
  if (!size_ok(n)) return nullptr;
  return finish_block(std::malloc(sizeof(BlockHeader) + static_cast<size_t>(n)), n);
}

void *kelm_calloc(int n) {
  if (!size_ok(n)) return nullptr;
  return finish_block(std::calloc(1, sizeof(BlockHeader) + static_cast<size_t>(n)), n);
}

void *kelm_malloc(int n) {
  // The sum is taken in 64 bits so that sizes near INT32_MAX cannot wrap into a small block;
  // negative requests are refused outright.
  if (n < 0) return nullptr;
  int64_t total = static_cast<int64_t>(n) + 16;
  if (!size_ok(total)) return nullptr;
  return kelm_calloc(static_cast<int>(total));
}

void *kelm_realloc(void *block, int n) {
  if (!block) return kelm_malloc(n);
  if (!size_ok(n)) return nullptr;
  BlockHeader *h = header_of(block);
  if (h->magic != KELM_BLOCK_MAGIC) return nullptr;
  void *raw = std::realloc(h, sizeof(BlockHeader) + static_cast<size_t>(n));
  if (!raw) return nullptr;
  return finish_block(raw, n);
}

void *kelm_calloc_item(int n) {
  void *item = kelm_calloc(n);
  if (item) kelm_items_created++;
  return item;
}

void kelm_free_item(void *item) {
  if (!item) return;
  kelm_free(item);
  kelm_items_created--;
}

void *kelm_realloc_array(void *block, int64_t count, int64_t elem) {
  if (count <= 0 || elem <= 0 || count > kelm_alloc_limit() / elem) return nullptr;
  return kelm_realloc(block, static_cast<int>(count * elem));
}

namespace {
bool bad_free_fatal = false;
}  // namespace

void kelm_set_bad_free_fatal(bool fatal) { bad_free_fatal = fatal; }

void kelm_free(void *block) {
  if (cconfig.deferred_dealloc || !block) return;
  BlockHeader *h = header_of(block);
  if (h->magic != KELM_BLOCK_MAGIC) {
    char line[64];
    std::snprintf(line, sizeof line, "kelm_free fail %x %x\n", h->magic, static_cast<uint32_t>(h->size));
    std::fputs(line, stdout);
    std::fflush(stdout);
    kelm_debug(line);
    if (bad_free_fatal) std::abort();
    return;
  }
  kelm_poison_block(block);
  std::free(h);
}

void kelm_poison_block(void *block) {
  BlockHeader *h = header_of(block);
  const uint32_t fill = 0xDEADBEEFu;
  auto *p = static_cast<unsigned char *>(block);
  // One word, then the filled part copied onto what follows it: a few copies, however large
  // the block, instead of a store for every word.
  const size_t bytes = h->size > 0 ? static_cast<size_t>(h->size) / 4 * 4 : 0;
  if (bytes > 0) std::memcpy(p, &fill, 4);
  for (size_t done = 4; done < bytes; done *= 2) std::memcpy(p + done, p, std::min(done, bytes - done));
  h->magic = KELM_BLOCK_FREED_MAGIC;
  h->size = static_cast<int32_t>(KELM_BLOCK_FREED_SIZE);
}

int kelm_block_size(const void *block) { return block ? header_of(block)->size : 0; }

// ---------------------------------------------------------------------------------------
// Growable memory streams

KelmFile *kelm_create_buffer(int capacity) {
  int64_t cap = capacity < 4 ? 4 : capacity;
  if (cap > max_buffer_capacity()) return nullptr;
  auto *f = static_cast<KelmFile *>(kelm_calloc(sizeof(KelmFile)));
  if (!f) return nullptr;
  f->kind = KELM_FILE_MEMORY;
  f->data = static_cast<uint8_t *>(kelm_calloc(static_cast<int>(cap + 1)));
  if (!f->data) {
    kelm_free(f);
    return nullptr;
  }
  f->capacity = static_cast<int32_t>(cap);
  return f;
}

int kelm_allocate_buffer_size(KelmFile *f, int needed) {
  if (!f) return -1;
  if (f->capacity >= needed) return 0;
  if (f->capacity == 0 && f->data) return -1;  // wrapped memory belongs to someone else
  if (needed > max_buffer_capacity()) return -1;
  int64_t cap = 2 * static_cast<int64_t>(needed);
  if (cap > max_buffer_capacity()) cap = max_buffer_capacity();
  auto *data = static_cast<uint8_t *>(f->data ? kelm_realloc(f->data, static_cast<int>(cap + 1))
                                              : kelm_calloc(static_cast<int>(cap + 1)));
  if (!data) return -1;
  std::memset(data + f->capacity, 0, static_cast<size_t>(cap + 1 - f->capacity));
  f->data = data;
  f->capacity = static_cast<int32_t>(cap);
  return 0;
}

void kelm_destroy_buffer(KelmFile *f) { kelm_fclose(f); }

void kelm_clear_buffer(KelmFile *f) {
  if (!f) return;
  f->size = 0;
  f->position = 0;
  if (f->data && f->capacity) f->data[0] = 0;
}

uint8_t *cbuffer_add_data(KelmFile *f, const void *src, int n) {
  if (!f || f->kind != KELM_FILE_MEMORY || n < 0) return nullptr;
  if (kelm_fwrite(src, n, 1, f) != n) return nullptr;
  return f->data + f->position - n;
}

uint8_t *cbuffer_add_uint8(KelmFile *f, int byte) {
  if (!f || f->kind != KELM_FILE_MEMORY) return nullptr;
  uint8_t b = static_cast<uint8_t>(byte);
  return cbuffer_add_data(f, &b, 1);
}

char *cbuffer_add_string(KelmFile *f, const char *text) {
  if (!text) text = "";
  size_t len = std::strlen(text) + 1;
  if (len > static_cast<size_t>(max_buffer_capacity())) return nullptr;
  return reinterpret_cast<char *>(cbuffer_add_data(f, text, static_cast<int>(len)));
}

// Stops at the size and returns 0: a reader that runs one byte too far gets 0, never memory
// past the content.
int cbuffer_get_uint8(KelmFile *f) {
  if (!f || f->kind != KELM_FILE_MEMORY || !f->data || f->position >= f->size) return 0;
  return f->data[f->position++];
}
