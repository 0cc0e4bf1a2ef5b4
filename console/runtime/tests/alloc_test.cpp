// The Lua allocator: charges by object kind, the heap limit's forced yield, the hard
// ceiling, and alignment of the blocks.
#include <cstdint>
#include <string>

#include "console/lua/lua.h"
#include "console/runtime/alloc.h"
#include "console/runtime/tests/runtime_fixture.h"

using rt_test::console_output;
using rt_test::Machine;

namespace {

class Alloc : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    pstate.lua_memory = 0;
    pstate.token_overhead = 0;
    pstate.slice_again = 0;
    kqlua::cpu_superyield = 0;
  }
  void *make(size_t kind, size_t n) { return zandev_lua_alloc(nullptr, nullptr, kind, n); }
  void drop(void *p, size_t n) { zandev_lua_alloc(nullptr, p, n, 0); }
};

}  // namespace

TEST_F(Alloc, ChargesByKind) {
  struct {
    size_t kind, size;
    int charge;
  } cases[] = {
      {0, 64, 32},  {4, 100, 92}, {5, 64, 32}, {6, 40, 20}, {7, 200, 32}, {8, 1000, 32},
      {9, 120, 32}, {10, 24, 32}, {2, 50, 0},  {20, 50, 0}, {15, 50, 32}, {19, 50, 32},
  };
  for (const auto &c : cases) {
    int before = pstate.lua_memory;
    void *p = make(c.kind, c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pstate.lua_memory - before, c.charge) << c.kind;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << c.kind;
    drop(p, c.size);
    EXPECT_EQ(pstate.lua_memory, before) << c.kind;
  }
}

TEST_F(Alloc, ResizedBlocksKeepTheirKindOfCharge) {
  void *array = make(0, 16);  // half charged
  EXPECT_EQ(pstate.lua_memory, 8);
  array = zandev_lua_alloc(nullptr, array, 16, 32);
  EXPECT_EQ(pstate.lua_memory, 16);
  pstate.compiling = 1;
  void *code = make(0, 1);  // made while compiling: never charged
  pstate.compiling = 0;
  code = zandev_lua_alloc(nullptr, code, 1, 4000);
  EXPECT_EQ(pstate.lua_memory, 16);
  void *tiny = make(0, 1);  // half of 1 is 0, but the block stays half charged
  tiny = zandev_lua_alloc(nullptr, tiny, 1, 100);
  EXPECT_EQ(pstate.lua_memory, 16 + 50);
  void *str = make(4, 20);
  str = zandev_lua_alloc(nullptr, str, 20, 40);  // full charge follows the size
  EXPECT_EQ(pstate.lua_memory, 16 + 50 + 40);
  drop(array, 32);
  drop(code, 4000);
  drop(tiny, 100);
  drop(str, 40);
  EXPECT_EQ(pstate.lua_memory, 0);
  EXPECT_EQ(zandev_lua_alloc(nullptr, nullptr, 0, 0), nullptr);  // freeing nothing
}

TEST_F(Alloc, HeapLimitForcesAYieldButStillAllocates) {
  pstate.lua_memory = 0x200000 - 100;
  pstate.token_overhead = 100;  // exactly at the limit: allowed
  void *a = make(0, 10);
  EXPECT_EQ(pstate.slice_again, 0);
  EXPECT_EQ(kqlua::cpu_superyield, 0);
  void *b = make(0, 10);  // one byte over now
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(pstate.slice_again, 1);
  EXPECT_NE(kqlua::cpu_superyield, 0);
  drop(a, 10);
  drop(b, 10);
  // A library cart gets a little more.
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "abc");
  pstate.running_cart = RUNNING_CART;
  EXPECT_EQ(zandev_heap_limit(), 0x204000);
  pstate.running_cart_lid[0] = 0;
  EXPECT_EQ(zandev_heap_limit(), 0x200000);
}

// One byte over the heap limit forces the yield; at the ceiling an allocation is still made,
// one byte over it fails; a single block of the ceiling's size is made and one byte more is not.
TEST_F(Alloc, LimitAndCeilingAtTheirEndsAndOnePast) {
  pstate.lua_memory = 0x200000 + 1;
  void *a = make(0, 10);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(pstate.slice_again, 1);
  drop(a, 10);
  pstate.lua_memory = ZANDEV_HEAP_CEILING;
  void *b = nullptr;
  EXPECT_EQ(console_output([&] { b = make(0, 16); }), "");
  EXPECT_NE(b, nullptr);
  drop(b, 16);
  pstate.lua_memory = 0;
  void *whole = make(2, (size_t)ZANDEV_HEAP_CEILING);
  EXPECT_NE(whole, nullptr);
  drop(whole, (size_t)ZANDEV_HEAP_CEILING);
  EXPECT_EQ(make(2, (size_t)ZANDEV_HEAP_CEILING + 1), nullptr);
  // Over the heap limit the same: the ceiling's size is made, one byte more is told and refused.
  pstate.lua_memory = 0x200000 + 1;
  EXPECT_EQ(console_output([&] { whole = make(2, (size_t)ZANDEV_HEAP_CEILING); }), "");
  EXPECT_NE(whole, nullptr);
  drop(whole, (size_t)ZANDEV_HEAP_CEILING);
  void *past = nullptr;
  const std::string said = console_output([&] { past = make(2, (size_t)ZANDEV_HEAP_CEILING + 1); });
  EXPECT_EQ(past, nullptr);
  EXPECT_EQ(said.rfind("host allocation error\n", 0), 0u) << said;
  pstate.lua_memory = 0;
}

TEST_F(Alloc, AboveTheCeilingTheAllocationFails) {
  pstate.lua_memory = 0x4000001;
  void *p = nullptr;
  std::string out = console_output([&] { p = make(0, 4096); });
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(out, "host allocation error\n64mb + 4k\n\n");
  EXPECT_EQ(pstate.skip_traceback, 1);
  pstate.lua_memory = 0;
}

TEST_F(Alloc, CartsAreChargedTheirTokensBeforeAllocating) {
  std::string code;
  for (int i = 0; i < 250; i++) code += "a=b ";  // 750 tokens
  code += "x = stat(0)";                         // and 5 more: the closing bracket is free
  run(code);
  EXPECT_EQ(pstate.token_overhead, 755 * 12);
  frames(1);
  EXPECT_GE(number("x"), 755 * 12 / 1024.0);
  prompt("y = 1");
  EXPECT_EQ(pstate.token_overhead, 0);
}
