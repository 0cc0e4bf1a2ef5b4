// The guarded allocator and growable byte buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/tests/alloc_limit.h"

namespace {

uint32_t header_word(const void *block, int i) {
  uint32_t w;
  std::memcpy(&w, static_cast<const char *>(block) - 8 + 4 * i, 4);
  return w;
}

TEST(Allocator, BlocksCarryMagicAndSize) {
  void *a = kelm_calloc(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(header_word(a, 0), 0xB10CA11Cu);
  EXPECT_EQ(header_word(a, 1), 100u);
  kelm_free(a);

  // kelm_malloc adds 16 zeroed bytes of slack and records them.
  auto *b = static_cast<unsigned char *>(kelm_malloc(10));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(kelm_block_size(b), 26);
  for (int i = 0; i < 26; i++) EXPECT_EQ(b[i], 0) << i;
  kelm_free(b);

  auto *z = static_cast<unsigned char *>(kelm_malloc(0));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(kelm_block_size(z), 16);
  kelm_free(z);
}

TEST(Allocator, RefusesZeroNegativeAndOversizedRequests) {
  struct Case {
    const char *what;
    void *(*alloc)(int);
    int n;
  };
  const Case refused[] = {
      {"calloc 0", kelm_calloc, 0},
      {"malloc_ 0", kelm_malloc_, 0},
      {"calloc over 1 GiB", kelm_calloc, 0x40000001},
      {"malloc_ over 1 GiB", kelm_malloc_, 0x40000001},
      {"calloc negative", kelm_calloc, -1},
      {"malloc -16", kelm_malloc, -16},
      {"malloc -1", kelm_malloc, -1},
      {"malloc negative", kelm_malloc, -10},
      {"malloc n+16 over 1 GiB", kelm_malloc, 0x40000000 - 15},
      {"malloc near INT_MAX (sum must not wrap)", kelm_malloc, 0x7FFFFFFF},
      {"malloc INT_MIN", kelm_malloc, INT32_MIN},
  };
  for (const Case &c : refused) EXPECT_EQ(c.alloc(c.n), nullptr) << c.what;
  EXPECT_EQ(kelm_realloc(nullptr, -16), nullptr);
  void *slack_only = kelm_malloc(0);  // one above -1: its 16 bytes of slack alone
  EXPECT_EQ(kelm_block_size(slack_only), 16);
  kelm_free(slack_only);
}

// The allocator's limit for the tests that hold a bound at it and one past: low enough that no
// gigabyte is asked for.
constexpr int kLimit = 0x10000;

// Each request at the allocator's limit and one past: a block of the limit's size is made, one a
// byte larger refused (kelm_malloc's with its 16 bytes of slack), and a resize refused leaves the
// block as it was. The program's own limit is 1 GiB, and no test can raise it.
TEST(Allocator, RequestsAtTheLimitAndOnePast) {
  EXPECT_EQ(kelm_alloc_limit(), 0x40000000);
  {
    AllocLimit raised(KELM_MAX_ALLOC + 1);
    EXPECT_EQ(kelm_alloc_limit(), KELM_MAX_ALLOC);
  }
  AllocLimit lowered(kLimit);
  using Request = void *(*)(void *block, int n);
  const Request plain = [](void *, int n) { return kelm_malloc_(n); };
  const Request zeroed = [](void *, int n) { return kelm_calloc(n); };
  const Request slack = [](void *, int n) { return kelm_malloc(n); };
  const Request resize = [](void *block, int n) { return kelm_realloc(block, n); };
  struct Case {
    const char *what;
    Request request;
    int n;
    int size;  // the block's size, 0: refused
  } cases[] = {
      {"malloc_ at the limit", plain, kLimit, kLimit},
      {"malloc_ one past", plain, kLimit + 1, 0},
      {"calloc at the limit", zeroed, kLimit, kLimit},
      {"calloc one past", zeroed, kLimit + 1, 0},
      {"malloc with its slack at the limit", slack, kLimit - 16, kLimit},
      {"malloc with its slack one past", slack, kLimit - 15, 0},
      {"realloc at the limit", resize, kLimit, kLimit},
      {"realloc one past", resize, kLimit + 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    void *block = kelm_malloc_(8);
    ASSERT_NE(block, nullptr);
    void *q = c.request(block, c.n);
    EXPECT_EQ(kelm_block_size(q), c.size);
    if (!q) {
      EXPECT_EQ(kelm_block_size(block), 8);
    }
    if (q && c.request == resize) block = nullptr;  // the resized block took its place
    kelm_free(q);
    kelm_free(block);
  }
}

TEST(Allocator, ReallocKeepsContentsAndRecordsExactSize) {
  auto *p = static_cast<char *>(kelm_realloc(nullptr, 4));  // as kelm_malloc: 20 bytes
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kelm_block_size(p), 20);
  std::memcpy(p, "abcd", 4);
  p = static_cast<char *>(kelm_realloc(p, 1000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kelm_block_size(p), 1000);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  // An out-of-range size leaves the block as it was.
  EXPECT_EQ(kelm_realloc(p, 0x40000001), nullptr);
  EXPECT_EQ(kelm_block_size(p), 1000);
  kelm_free(p);
}

TEST(Allocator, ArraysAreSizedWithTheProductChecked) {
  auto *p = static_cast<int32_t *>(kelm_realloc_array(nullptr, 10, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kelm_block_size(p), 40 + 16);  // a new block, as kelm_malloc
  p[0] = 7;
  p = static_cast<int32_t *>(kelm_realloc_array(p, 300, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kelm_block_size(p), 1200);
  EXPECT_EQ(p[0], 7);
  // Refused, the block untouched: no elements, a product past 1 GiB, one that wraps around.
  EXPECT_EQ(kelm_realloc_array(p, 0, 4), nullptr);
  EXPECT_EQ(kelm_realloc_array(p, 0x10000001, 4), nullptr);
  EXPECT_EQ(kelm_realloc_array(p, INT64_C(1) << 62, 8), nullptr);
  EXPECT_EQ(kelm_block_size(p), 1200);
  kelm_free(p);
}

// kelm_realloc_array at each end of its count and element size, and one past: a count or size
// of 1 sizes a block, 0 refuses (and divides nothing), the largest count within the (lowered)
// limit, and a product that would wrap into a small int.
TEST(Allocator, ArraysAtTheirEndsAndOnePast) {
  AllocLimit lowered(kLimit);
  void *p = kelm_realloc_array(nullptr, 1, 4);  // a new block, as kelm_malloc
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(kelm_block_size(p), 4 + 16);
  EXPECT_EQ(kelm_realloc_array(nullptr, 0, 4), nullptr);
  struct Case {
    const char *what;
    int64_t count, elem;
    int size;  // the block's size after, 0: refused and left as it was
  } cases[] = {
      {"elements of one byte", 5, 1, 5},
      {"elements of no byte", 5, 0, 0},
      {"a product past an int that wraps to 16", 1, (INT64_C(1) << 32) + 16, 0},
      // elements just over half of the limit: one fits, two do not
      {"one past the largest count", 2, kLimit / 2 + 1, 0},
      {"the largest count", 1, kLimit / 2 + 1, kLimit / 2 + 1},
      // elements of 4 bytes: as many as fill the limit, and one more
      {"one past the largest count of 4 bytes", kLimit / 4 + 1, 4, 0},
      {"the largest count of 4 bytes", kLimit / 4, 4, kLimit},
  };
  int size = kelm_block_size(p);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    void *q = kelm_realloc_array(p, c.count, c.elem);
    EXPECT_EQ(q != nullptr, c.size != 0);
    if (q) p = q, size = c.size;
    EXPECT_EQ(kelm_block_size(p), size);
  }
  kelm_free(p);
}

TEST(Allocator, EngineObjectsAreCounted) {
  const int before = kelm_items_created;
  void *item = kelm_calloc_item(24);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(kelm_items_created, before + 1);
  EXPECT_EQ(kelm_calloc_item(0), nullptr);  // refused: not counted
  EXPECT_EQ(kelm_items_created, before + 1);
  kelm_free_item(item);
  kelm_free_item(nullptr);
  EXPECT_EQ(kelm_items_created, before);
}

TEST(Allocator, ForeignBlockIsReportedAndKept) {
  // A block whose header lacks the magic: kelm_free must leave it alone and say so.
  alignas(8) unsigned char fake[24] = {};
  uint32_t magic = 0x12345678, size = 16;
  std::memcpy(fake, &magic, 4);
  std::memcpy(fake + 4, &size, 4);
  std::memset(fake + 8, 0x5A, 16);
  testing::internal::CaptureStdout();
  kelm_free(fake + 8);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "kelm_free fail 12345678 10\n");
  for (int i = 8; i < 24; i++) EXPECT_EQ(fake[i], 0x5A);
}

TEST(AllocatorDeathTest, AForeignBlockStopsAProgramThatAskedForIt) {
  alignas(8) unsigned char fake[24] = {};
  const uint32_t magic = 0x12345678, size = 16;
  std::memcpy(fake, &magic, 4);
  std::memcpy(fake + 4, &size, 4);
  EXPECT_DEATH(
      {
        kelm_set_bad_free_fatal(true);
        kelm_free(fake + 8);
      },
      "");
  kelm_set_bad_free_fatal(false);
}

TEST(Allocator, FreeingPoisonsTheBlock) {
  const unsigned char word[4] = {0xEF, 0xBE, 0xAD, 0xDE};
  // every whole word of the block, and only whole words, at any size
  for (const int size : {1, 3, 4, 10, 12, 4099, 65538}) {
    auto *q = static_cast<unsigned char *>(kelm_calloc(size));
    ASSERT_NE(q, nullptr);
    kelm_poison_block(q);
    int wrong = 0;
    for (int i = 0; i < size; i++) wrong += q[i] != (i < size / 4 * 4 ? word[i % 4] : 0);
    EXPECT_EQ(wrong, 0) << size;
    std::free(q - 8);
  }
  auto *p = static_cast<unsigned char *>(kelm_calloc(10));
  ASSERT_NE(p, nullptr);
  kelm_poison_block(p);
  EXPECT_EQ(header_word(p, 0), 0xABBA00u);
  EXPECT_EQ(header_word(p, 1), 0xCDDC00u);
  // A poisoned (already freed) block is refused like any foreign one.
  testing::internal::CaptureStdout();
  kelm_free(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kelm_free fail abba00 cddc00\n");
  std::free(p - 8);
}

TEST(Allocator, DeferredDeallocationKeepsEveryBlock) {
  cconfig.deferred_dealloc = 1;
  auto *p = static_cast<unsigned char *>(kelm_calloc(8));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x11, 8);
  kelm_free(p);
  EXPECT_EQ(header_word(p, 0), 0xB10CA11Cu);
  for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], 0x11);
  cconfig.deferred_dealloc = 0;
  kelm_free(p);
}

TEST(Buffer, GrowsGeometricallyFromFour) {
  KelmFile *b = kelm_create_buffer(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->capacity, 4);
  std::vector<int> caps;
  int last = b->capacity;
  for (int i = 0; i < 50; i++) {
    ASSERT_NE(cbuffer_add_uint8(b, i), nullptr);
    if (b->capacity != last) caps.push_back(last = b->capacity);
  }
  EXPECT_EQ(caps, (std::vector<int>{10, 22, 46, 94}));
  EXPECT_EQ(b->size, 50);
  for (int i = 0; i < 50; i++) EXPECT_EQ(b->data[i], i);
  kelm_destroy_buffer(b);

  KelmFile *c = kelm_create_buffer(0);
  kelm_fwrite("12345", 1, 5, c);
  EXPECT_EQ(c->capacity, 10);
  kelm_destroy_buffer(c);
}

TEST(Buffer, ContentIsAlwaysNulTerminated) {
  KelmFile *b = kelm_create_buffer(4);
  kelm_fwrite("abcd", 1, 4, b);  // exactly the capacity
  EXPECT_STREQ(reinterpret_cast<char *>(b->data), "abcd");
  kelm_clear_buffer(b);
  EXPECT_EQ(b->size, 0);
  EXPECT_EQ(b->capacity, 4);
  kelm_fwrite("x", 1, 1, b);
  EXPECT_STREQ(reinterpret_cast<char *>(b->data), "x");
  kelm_destroy_buffer(b);
}

TEST(Buffer, AddHelpersReturnWhereTheBytesAre) {
  KelmFile *b = kelm_create_buffer(2);
  char *s = cbuffer_add_string(b, "hello");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(b->size, 6);
  uint8_t *d = cbuffer_add_data(b, "xyz", 3);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, b->data + 6);
  EXPECT_EQ(std::memcmp(d, "xyz", 3), 0);
  EXPECT_EQ(cbuffer_add_data(b, "", 0), b->data + 9);  // nothing added: where it would go
  EXPECT_EQ(cbuffer_add_data(b, "x", -1), nullptr);
  EXPECT_EQ(b->size, 9);
  b->position = 0;
  EXPECT_EQ(cbuffer_get_uint8(b), 'h');
  b->position = b->size;
  EXPECT_EQ(cbuffer_get_uint8(b), 0);  // bounded: nothing past the content
  EXPECT_EQ(b->position, b->size);
  kelm_destroy_buffer(b);
  kelm_destroy_buffer(nullptr);
  kelm_clear_buffer(nullptr);
}

TEST(Buffer, GrowthPastTheLimitFailsAndKeepsTheData) {
  KelmFile *b = kelm_create_buffer(16);
  kelm_fwrite("keep", 1, 4, b);
  uint8_t *before = b->data;
  EXPECT_EQ(kelm_allocate_buffer_size(b, 0x40000000), -1);
  EXPECT_EQ(b->data, before);
  EXPECT_EQ(b->capacity, 16);
  // A write that would need that much reports nothing written.
  b->position = 4;
  EXPECT_EQ(kelm_fwrite(nullptr, 0x3FFFFFFF, 1, b), 0);
  EXPECT_EQ(b->size, 4);
  EXPECT_EQ(std::memcmp(b->data, "keep", 4), 0);
  // one past the largest capacity under the program's own limit, and far past it
  EXPECT_EQ(kelm_create_buffer(0x40000000), nullptr);
  EXPECT_EQ(kelm_create_buffer(0x7FFFFFFF), nullptr);
  kelm_destroy_buffer(b);
}

// A buffer's sizes at each end and one past, at a lowered allocator limit: the smallest
// capacity, the largest (the limit less the hidden byte), a growth to it from a small buffer
// (asked for, and clipped to when asked for at half the limit; one more is refused and the
// buffer kept as it was), a text that fills it with its zero, storage grown from none, the
// zeros up to and with the hidden byte after a growth, and the last byte a read takes.
TEST(Buffer, SizesAtTheirEndsAndOnePast) {
  constexpr int kLargest = kLimit - 1;
  AllocLimit lowered(kLimit);
  struct Created {
    int asked, capacity;  // 0: refused
  } created[] = {{3, 4}, {4, 4}, {5, 5}, {kLargest, kLargest}, {kLimit, 0}};
  for (const Created &c : created) {
    SCOPED_TRACE(c.asked);
    KelmFile *b = kelm_create_buffer(c.asked);
    EXPECT_EQ(b ? b->capacity : 0, c.capacity);
    kelm_destroy_buffer(b);
  }
  struct Grown {
    int needed, capacity;  // capacity 4: refused, the small buffer kept
  } grown[] = {{kLimit / 2 - 1, kLimit - 2}, {kLimit / 2, kLargest}, {kLargest, kLargest}, {kLimit, 4}};
  for (const Grown &g : grown) {
    SCOPED_TRACE(g.needed);
    KelmFile *b = kelm_create_buffer(4);
    kelm_fwrite("keep", 1, 4, b);
    EXPECT_EQ(kelm_allocate_buffer_size(b, g.needed), g.capacity == 4 ? -1 : 0);
    EXPECT_EQ(b->capacity, g.capacity);
    EXPECT_EQ(std::memcmp(b->data, "keep", 5), 0);
    kelm_destroy_buffer(b);
  }
  struct Text {
    int length, size;  // the buffer's size after, 0: refused
  } texts[] = {{kLargest - 1, kLargest}, {kLargest, 0}};
  for (const Text &t : texts) {
    SCOPED_TRACE(t.length);
    const std::string text(t.length, 'a');
    KelmFile *b = kelm_create_buffer(4);
    EXPECT_EQ(cbuffer_add_string(b, text.c_str()) != nullptr, t.size != 0);
    EXPECT_EQ(b->size, t.size);
    kelm_destroy_buffer(b);
  }

  // storage grown from none, and zeroed past the content up to and with the hidden byte
  KelmFile *m = kelm_fopen_memory(nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kelm_fwrite("abcde", 1, 5, m), 5);
  ASSERT_EQ(m->capacity, 10);
  EXPECT_STREQ(reinterpret_cast<char *>(m->data), "abcde");
  ASSERT_EQ(kelm_allocate_buffer_size(m, 11), 0);
  ASSERT_EQ(m->capacity, 22);
  for (int i = m->size; i <= m->capacity; i++) EXPECT_EQ(m->data[i], 0) << i;

  m->position = m->size - 1;
  EXPECT_EQ(cbuffer_get_uint8(m), 'e');
  EXPECT_EQ(cbuffer_get_uint8(m), 0);
  EXPECT_EQ(m->position, m->size);
  kelm_destroy_buffer(m);
}

}  // namespace
