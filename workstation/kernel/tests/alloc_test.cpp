// The process allocator against the plain one it replaces (each block on the C heap behind an
// 8-byte header of its charge): random runs of allocations, resizes and frees of every size
// class and of the C heap give the same cycle charges, the same heap bytes and the same block
// contents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "workstation/kernel/tests/kernel_fixture.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace {

using ProcessAlloc = KernelFixture;

// The reference: every block realloc'd on the C heap with its charge in front.
void *reference_alloc(Process *p, void *ptr, size_t nsize, size_t accounted) {
  int64_t *block = ptr != nullptr ? static_cast<int64_t *>(ptr) - 1 : nullptr;
  const int64_t old = block != nullptr ? *block : 0;
  if (nsize == 0) {
    p->heap_bytes -= old;
    free(block);
    return nullptr;
  }
  spend_cpu(static_cast<int32_t>(static_cast<uint32_t>(nsize >> 7) + 4u));
  auto *nb = static_cast<int64_t *>(realloc(block, nsize + 8));
  *nb = static_cast<int64_t>(accounted);
  p->heap_bytes += static_cast<int64_t>(accounted) - old;
  return nb + 1;
}

TEST_F(ProcessAlloc, ChargesAndContentsMatchThePlainAllocator) {
  auto fast_owner = std::make_unique<Process>(), ref_owner = std::make_unique<Process>();
  Process &fast = *fast_owner, &ref = *ref_owner;
  std::mt19937 rng(51);
  struct Block {
    void *f = nullptr, *r = nullptr;
    size_t size = 0;
  };
  std::vector<Block> blocks(300);
  const size_t sizes[] = {1, 7, 8, 9, 24, 40, 55, 56, 57, 100, 248, 503, 504, 505, 700, 4000};
  for (int step = 0; step < 20000; step++) {
    Block &b = blocks[rng() % blocks.size()];
    const size_t n = rng() % 5 == 0 ? 0 : sizes[rng() % std::size(sizes)] + rng() % 3;
    const size_t acc = n == 0 ? 0 : n + rng() % 64;
    if (b.f != nullptr) {
      ASSERT_EQ(memcmp(b.f, b.r, b.size), 0) << "step " << step;
    }
    cproc = &fast;
    cpu_cycles = 0;
    b.f = process_alloc(nullptr, b.f, b.size, n, 0, acc);
    const int32_t fast_cycles = cpu_cycles;
    cproc = &ref;
    cpu_cycles = 0;
    b.r = reference_alloc(&ref, b.r, n, acc);
    ASSERT_EQ(fast_cycles, cpu_cycles) << "step " << step;
    ASSERT_EQ(fast.heap_bytes, ref.heap_bytes) << "step " << step;
    ASSERT_EQ(b.f == nullptr, b.r == nullptr);
    if (n > b.size) memset(static_cast<char *>(b.r) + b.size, 0, n - b.size);  // the grown part
    if (n > b.size) memset(static_cast<char *>(b.f) + b.size, 0, n - b.size);
    b.size = n;
    for (size_t i = 0; i < n; i += 1 + rng() % 16) {  // new bytes in both copies
      const char v = static_cast<char>(rng());
      static_cast<char *>(b.f)[i] = v;
      static_cast<char *>(b.r)[i] = v;
    }
  }
  for (Block &b : blocks) {
    if (b.f != nullptr) {
      EXPECT_EQ(memcmp(b.f, b.r, b.size), 0);
    }
    cproc = &fast;
    process_alloc(nullptr, b.f, b.size, 0, 0, 0);
    reference_alloc(&ref, b.r, 0, 0);
  }
  EXPECT_EQ(fast.heap_bytes, 0);
  EXPECT_EQ(ref.heap_bytes, 0);
  cproc = nullptr;
}

}  // namespace
