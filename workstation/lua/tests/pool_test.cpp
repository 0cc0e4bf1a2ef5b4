// The block pool behind the dialect's allocators: a block keeps its bytes and its value through
// every change of size, from the small classes through the C heap to blocks mapped on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "workstation/lua/lpool.h"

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

}  // namespace
