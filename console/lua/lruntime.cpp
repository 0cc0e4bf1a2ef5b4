// Stand-ins for the console runtime's services: the console runtime replaces them through
// kq_set_runtime_services; tests and the kqlua driver use them as they are.
#include "console/lua/lruntime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/services.h"

namespace kqlua {

static std::uint8_t standin_memory[0x10000];
static char assert_message[256];

static lua_Number standin_peek1(lua_Number addr) {
  // The shift drops the 16 fraction bits and the mask wraps the rest into 64 KB, so raw 0x12345678
  // reads byte 0x1234.
  std::uint32_t a = (std::uint32_t)(addr >> 16) & 0xFFFFu;
  return kq_from_int(standin_memory[a]);
}

static lua_Number standin_peek2(lua_Number addr) {
  std::uint32_t a = (std::uint32_t)(addr >> 16) & 0xFFFFu;
  // Low byte first; at address 0xFFFF the high byte comes from address 0.
  std::uint32_t v = standin_memory[a] | (standin_memory[(a + 1) & 0xFFFFu] << 8);
  return kq_from_int(v);
}

static lua_Number standin_peek4(lua_Number addr) {
  std::uint32_t a = (std::uint32_t)(addr >> 16) & 0xFFFFu;
  std::uint32_t v = 0;
  // Goes from the highest address down, so bytes 1, 2, 3, 4 give 0x04030201, which is used as raw
  // bits, not as an integer.
  for (int i = 3; i >= 0; i--) v = (v << 8) | standin_memory[(a + i) & 0xFFFFu];
  return kq_wrap(v);
}

static int standin_find_tab_line(int line, int* tab) {
  if (tab) *tab = 0;
  return line;
}

static void standin_assert_message(const char* text) {
  snprintf(assert_message, sizeof(assert_message), "%.254s", text ? text : "");
}

constexpr RuntimeServices standin_services = {standin_peek1,         standin_peek2,          standin_peek4,
                                              standin_find_tab_line, standin_assert_message, nullptr};
constinit static ServiceTable<RuntimeServices> services(standin_services);

void kq_set_runtime_services(const RuntimeServices* s) { services.install(s); }

void spend_cpu(int units) {
  if (units < 0) return;
  if (units == 0) units = 1;
  // Doubling more than 0x3FFFFFFF would overflow an int, so the charge saturates.
  int cycles = units > 0x3FFFFFFF ? 0x7FFFFFFF : units * 2;
  if (services().spend_cpu_hook) services().spend_cpu_hook(cycles);
  lua_add_cpu_cycles(cycles);
}

lua_Number zandev_peek_1(lua_Number addr) { return services().peek1(addr); }
lua_Number zandev_peek_2(lua_Number addr) { return services().peek2(addr); }
lua_Number zandev_peek_4(lua_Number addr) { return services().peek4(addr); }
int find_tab_line(int line, int* tab) { return services().find_tab_line(line, tab); }
void zandev_assert_message(const char* text) { services().assert_message(text); }

// Blocks carry a header holding their size, so frees and resizes account exactly.
struct alignas(16) BlockHeader {
  std::size_t size;
};

void* zandev_lua_alloc(void* ud, void* block, std::size_t osize, std::size_t nsize) {
  KqAllocStats* st = static_cast<KqAllocStats*>(ud);
  // The old size is read from the header, because for a new block osize carries a type code
  // instead.
  BlockHeader* h = block ? static_cast<BlockHeader*>(block) - 1 : nullptr;
  std::size_t old = h ? h->size : 0;
  if (nsize == 0) {
    if (h) {
      st->total -= old;
      st->frees++;
      free(h);
    }
    return nullptr;
  }
  if (st->fail_after >= 0) {  // one failure, after that many successful allocations
    // With fail_after at 2, two requests pass, resizes included; the third fails and leaves -1,
    // which turns the countdown off.
    if (st->fail_after-- == 0) return nullptr;
  }
  // Tested before realloc, so a refusal leaves the old block and the totals as they were.
  if (st->total - old + nsize > st->ceiling) {
    fprintf(stderr, "host allocation error\n");
    fprintf(stderr, "%zu MB used, %zu KB requested\n", st->total >> 20, nsize >> 10);
    return nullptr;
  }
  // With a null h this allocates a new block; on failure the old block stays valid and accounted.
  BlockHeader* nh = static_cast<BlockHeader*>(realloc(h, sizeof(BlockHeader) + nsize));
  if (nh == nullptr) return nullptr;
  if (!h) {
    st->allocs++;
    st->by_type[osize & 15]++;
  }
  nh->size = nsize;
  st->total = st->total - old + nsize;
  if (st->total > st->peak) st->peak = st->total;
  // Unlike at the ceiling, the block is still handed out.
  if (st->total > st->limit) {  // past the heap limit: yield before the next instruction
    st->out_of_memory = true;
    lua_cpu_superyield();
  }
  (void)osize;
  return nh + 1;
}

}  // namespace kqlua
