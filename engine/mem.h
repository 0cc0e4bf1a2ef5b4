// The engine's guarded allocator and its growable byte buffers.
//
// Every block starts with an 8-byte header (magic 0xB10CA11C, then the usable size), so
// kelm_free can recognise and refuse memory it did not hand out. Freed memory is filled
// with 0xDEADBEEF so that a use after free shows up. No request may exceed the allocator's
// limit, 1 GiB (see kelm_alloc_limit).
//
// A growable byte buffer is a memory KelmFile (engine/disk.h) that owns its storage and
// doubles it on demand; its bytes are always followed by a zero byte, so its text is
// NUL-terminated.
#pragma once
#include <cstddef>
#include <cstdint>

struct KelmFile;

constexpr uint32_t KELM_BLOCK_MAGIC = 0xB10CA11Cu;
constexpr uint32_t KELM_BLOCK_FREED_MAGIC = 0xABBA00u;
constexpr uint32_t KELM_BLOCK_FREED_SIZE = 0xCDDC00u;
constexpr int64_t KELM_MAX_ALLOC = 0x40000000;  // 1 GiB

// The largest block the allocator hands out: KELM_MAX_ALLOC, unless lowered. The buffers'
// largest capacity and the item container's limits (engine/vok.cpp) follow it. A program never
// lowers it; a test does, as it sets a clock, to hold a bound at the limit and one past it
// without filling a gigabyte, and puts it back (kelm_set_alloc_limit(KELM_MAX_ALLOC)) before
// it ends. A limit above KELM_MAX_ALLOC is taken as KELM_MAX_ALLOC.
int64_t kelm_alloc_limit();
void kelm_set_alloc_limit(int64_t bytes);

// Exactly n bytes, contents undefined; null for n of 0 or above the limit (1 GiB).
void *kelm_malloc_(int n);
// Exactly n bytes, zeroed; null for n of 0 or above the limit.
void *kelm_calloc(int n);
// n + 16 zeroed bytes (16 bytes of slack); null when n + 16 is 0 or above the limit.
void *kelm_malloc(int n);
// Null block: as kelm_malloc(n). Otherwise resized to exactly n bytes (contents kept up to
// the smaller size, new bytes undefined). Null, with the block untouched, when n is out of
// range or the block is not one of ours.
void *kelm_realloc(void *block, int n);
// kelm_realloc of count elements of elem bytes each. Null, with the block untouched, for a
// count of 0 or less or a size past the limit.
void *kelm_realloc_array(void *block, int64_t count, int64_t elem);
// An engine object (container, bitmap, palette, model ...): kelm_calloc(n), counted in
// kelm_items_created; kelm_free_item frees one and counts it down (null is ignored).
void *kelm_calloc_item(int n);
void kelm_free_item(void *item);
// Null is ignored; a block without the magic is reported ("kelm_free fail") and kept, or, for
// a program that cannot survive a corrupted heap (kelm_set_bad_free_fatal(true)), reported and
// the program stopped abnormally.
void kelm_free(void *block);
void kelm_set_bad_free_fatal(bool fatal);

// What kelm_free does to a block before it returns it to the system: the memory filled with
// 0xDEADBEEF (size / 4 whole words), the header overwritten with 0xABBA00 and 0xCDDC00.
void kelm_poison_block(void *block);

// Usable size recorded in a block's header (for tests and diagnostics).
int kelm_block_size(const void *block);

// Growable memory streams.
KelmFile *kelm_create_buffer(int capacity);
// Makes room for `needed` bytes (capacity becomes 2 x needed, at most the largest: the
// allocator's limit less the hidden zero byte). 0 on success, -1 when `needed` is past the
// largest; the old storage is then kept.
int kelm_allocate_buffer_size(KelmFile *f, int needed);
void kelm_destroy_buffer(KelmFile *f);
void kelm_clear_buffer(KelmFile *f);
// Append helpers: each returns where the bytes now are inside the buffer, or null when the
// buffer could not grow.
uint8_t *cbuffer_add_data(KelmFile *f, const void *src, int n);
uint8_t *cbuffer_add_uint8(KelmFile *f, int byte);
char *cbuffer_add_string(KelmFile *f, const char *text);
// The byte at the position (advancing it); 0 at or past the end.
int cbuffer_get_uint8(KelmFile *f);
