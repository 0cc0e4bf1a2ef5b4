// The block pool behind the dialect's allocators: a block keeps its bytes and its value through
// every change of size, from the small classes through the C heap to blocks mapped on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/sanitizer.h"
#include "workstation/lua/lpool.h"

#if KELM_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace tvlua;

namespace {

unsigned char pattern(size_t i, size_t seed) { return static_cast<unsigned char>(i * 31 + seed * 7 + 1); }

TEST(Pool, ABlockKeepsItsBytesAndValueThroughEverySize) {
  const size_t sizes[] = {1,
                          7,
                          24,
                          504,
                          505,
                          4000,
                          300000,
                          1u << 20,
                          (1u << 20) + 1,
                          3u << 20,
                          (5u << 20) + 123,
                          1u << 20,
                          600000,
                          100,
                          8,
                          (2u << 20) + 5,
                          16};
  void *b = nullptr;
  size_t have = 0, seed = 0;
  for (size_t size : sizes) {
    void *nb = lpool_realloc(b, size, size);
    ASSERT_NE(nb, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nb) % 8, 0u) << size;
    auto *p = static_cast<unsigned char *>(nb);
    size_t kept = have < size ? have : size;
    size_t bad = 0;
    for (size_t i = 0; i < kept; i++) bad += p[i] != pattern(i, seed);
    EXPECT_EQ(bad, 0u) << "from " << have << " to " << size;
    EXPECT_EQ(lpool_tag(nb), size);
    seed++;
    for (size_t i = 0; i < size; i++) p[i] = pattern(i, seed);
    b = nb;
    have = size;
  }
  // a refused resize leaves the block as it was
  EXPECT_EQ(lpool_realloc(b, 64, kPoolTagMax + 1), nullptr);
  EXPECT_EQ(lpool_tag(b), have);
  EXPECT_EQ(static_cast<unsigned char *>(b)[have - 1], pattern(have - 1, seed));
  lpool_free(b);
  lpool_free(nullptr);
}

TEST(Pool, LargeBlocksComeAndGoIndependently) {
  void *a = lpool_realloc(nullptr, 3u << 20, 1);
  void *b = lpool_realloc(nullptr, 2u << 20, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  memset(a, 0xaa, 3u << 20);
  memset(b, 0xbb, 2u << 20);
  a = lpool_realloc(a, 9u << 20, 3);  // grows where b may lie in the way
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(a)[(3u << 20) - 1], 0xaa);
  EXPECT_EQ(static_cast<unsigned char *>(b)[(2u << 20) - 1], 0xbb);
  EXPECT_EQ(lpool_tag(a), 3u);
  EXPECT_EQ(lpool_tag(b), 2u);
  lpool_free(b);
  lpool_free(a);
}

#if KELM_ASAN
bool poisoned(const void *p) { return __asan_address_is_poisoned(p) != 0; }
#else
bool poisoned(const void *) { return true; }  // nothing to tell without the sanitizer
#endif

// A small block is usable up to the size asked for and not a byte further, through each change
// of size within its class and across classes (a byte one past is where an overrun of a short
// string or table part lands), and its bytes are kept up to the smaller size.
TEST(Pool, ASmallBlockEndsWhereItsSizeEnds) {
  if (!KELM_ASAN) GTEST_SKIP() << "only the address sanitizer marks the bytes";
  const size_t sizes[] = {1, 5, 8, 9, 24, 23, 40, 100, 7, 16, 500, 503, 2};
  void *b = nullptr;
  size_t have = 0;
  for (size_t size : sizes) {
    void *nb = lpool_realloc(b, size, 7);
    ASSERT_NE(nb, nullptr) << size;
    auto *p = static_cast<unsigned char *>(nb);
    for (size_t i = 0; i < (have < size ? have : size); i++)
      ASSERT_EQ(p[i], pattern(i, have)) << have << " to " << size;
    EXPECT_FALSE(poisoned(p + size - 1)) << size;
    EXPECT_TRUE(poisoned(p + size)) << size;
    for (size_t i = 0; i < size; i++) p[i] = pattern(i, size);
    b = nb;
    have = size;
  }
  lpool_free(b);
}

// Freed big blocks are kept for the next ones up to the limit, oldest given back first,
// poisoned while kept, and given back when no allocation took them between two trims.
TEST(Pool, FreedBigBlocksAreKeptWithinTheLimit) {
  constexpr size_t kMiB = size_t{1} << 20;
  lpool_set_cache_limit(8 * kMiB);
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  void *a = lpool_realloc(nullptr, 3 * kMiB, 1);
  ASSERT_NE(a, nullptr);
  memset(a, 0xaa, 3 * kMiB);
  lpool_free(a);
  const size_t kept = lpool_cached_bytes();
  EXPECT_GE(kept, 3 * kMiB);
  EXPECT_LT(kept, 3 * kMiB + 8192);
  EXPECT_TRUE(poisoned(a));
  // a smaller block takes it (resized); a block grown from it keeps its bytes
  void *b = lpool_realloc(nullptr, 2 * kMiB, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  memset(b, 0xbb, 2 * kMiB);
  b = lpool_realloc(b, 5 * kMiB, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(b)[2 * kMiB - 1], 0xbb);
  EXPECT_EQ(lpool_tag(b), 3u);
  // more than the limit freed: the oldest go back to the host
  void *blocks[4];
  for (void *&p : blocks) {
    p = lpool_realloc(nullptr, 3 * kMiB, 4);
    ASSERT_NE(p, nullptr);
  }
  for (void *p : blocks) lpool_free(p);
  EXPECT_GE(lpool_cached_bytes(), 6 * kMiB);  // two of them
  EXPECT_LE(lpool_cached_bytes(), 8 * kMiB);
  lpool_free(b);  // 5 MiB: both older ones make room for it
  EXPECT_GE(lpool_cached_bytes(), 5 * kMiB);
  EXPECT_LT(lpool_cached_bytes(), 6 * kMiB);
  EXPECT_TRUE(poisoned(b));
  // a block bigger than the limit is made from the longest kept, and is never kept itself
  void *huge = lpool_realloc(nullptr, 9 * kMiB, 5);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  lpool_free(huge);
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  // idle blocks go at the second trim; a lower limit gives back what is over it
  void *c = lpool_realloc(nullptr, kMiB, 6);
  lpool_free(c);
  lpool_trim_cache();
  EXPECT_GT(lpool_cached_bytes(), 0u);
  lpool_trim_cache();
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  c = lpool_realloc(nullptr, 2 * kMiB, 7);
  lpool_free(c);
  EXPECT_GT(lpool_cached_bytes(), 0u);
  lpool_set_cache_limit(kMiB);
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  lpool_set_cache_limit(0);
}

}  // namespace
