// Services of the console runtime that the script language calls. The library carries
// stand-ins (a 64 KB memory behind the peeks, identity line mapping, a counting allocator);
// the console runtime installs its own through kq_set_runtime_services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/lua/lua.h"

namespace kqlua {

struct RuntimeServices {
  lua_Number (*peek1)(lua_Number addr);
  lua_Number (*peek2)(lua_Number addr);
  lua_Number (*peek4)(lua_Number addr);
  int (*find_tab_line)(int line, int* tab);
  void (*assert_message)(const char* text);
  void (*spend_cpu_hook)(int cycles);  // extra per-charge hook (runtime's since-flip counter)
};

// Replaces the services (nullptr restores the stand-ins).
void kq_set_runtime_services(const RuntimeServices* s);

// Charges host work: negative nothing, 0 one unit, each unit 2 cycles.
void spend_cpu(int units);
lua_Number zandev_peek_1(lua_Number addr);
lua_Number zandev_peek_2(lua_Number addr);
lua_Number zandev_peek_4(lua_Number addr);
int find_tab_line(int line, int* tab);
void zandev_assert_message(const char* text);

// Counting allocator with a heap limit (stand-in of the console runtime's allocator).
struct KqAllocStats {
  std::size_t limit = 0x200000;     // heap limit: past it a superyield is requested
  std::size_t ceiling = 64u << 20;  // hard ceiling: past it allocation fails
  std::size_t total = 0;            // accounted bytes in use
  std::size_t peak = 0;
  long allocs = 0;             // successful allocations of a new block
  long frees = 0;              // frees of a block
  long fail_after = -1;        // >= 0: fail once, after this many more allocations
  bool out_of_memory = false;  // set when the heap limit was passed
  long by_type[16] = {};       // allocations by type code
};
void* zandev_lua_alloc(void* ud, void* block, std::size_t osize, std::size_t nsize);

}  // namespace kqlua
