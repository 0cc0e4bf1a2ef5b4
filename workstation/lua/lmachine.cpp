// Stand-ins for the machine until the kernel exists: the budget globals, the CPU charge and
// a 16 MiB process memory behind the peek and poke names. Every definition here is weak, so
// the kernel's own definitions of the same names replace them at link time.
#include "workstation/lua/lmachine.h"

#include <cstdlib>
#include <cstring>

namespace tvlua {

#define TV_STANDIN __attribute__((weak))

TV_STANDIN int32_t cpu_cycles = 0;
TV_STANDIN int32_t cpu_cycles_max = 0;
TV_STANDIN int32_t cpu_superyielding = 0;

TV_STANDIN void spend_cpu(int n) {
  if (n < 0) return;
  cpu_charge(n > 0 ? n : 1);
}

// Pages are made zero-filled on first touch, as the machine's paged memory does.
static unsigned char *pages[4096];

static unsigned char *byte_at(int32_t addr) {
  uint32_t a = static_cast<uint32_t>(addr) & 0xFFFFFFu;  // only the low 24 bits count
  uint32_t p = a >> 12;
  if (pages[p] == nullptr) {
    pages[p] = static_cast<unsigned char *>(calloc(4096, 1));
    if (pages[p] == nullptr) abort();
  }
  return &pages[p][a & 0xFFFu];
}

static uint64_t read_le(int32_t addr, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) {
    int32_t ai = static_cast<int32_t>(static_cast<uint32_t>(addr) + static_cast<uint32_t>(i));
    v |= static_cast<uint64_t>(*byte_at(ai)) << (8 * i);
  }
  return v;
}

static void write_le(int32_t addr, uint64_t v, int n) {
  for (int i = 0; i < n; i++) {
    int32_t ai = static_cast<int32_t>(static_cast<uint32_t>(addr) + static_cast<uint32_t>(i));
    *byte_at(ai) = static_cast<unsigned char>(v >> (8 * i));
  }
}

TV_STANDIN int peek(int32_t addr) { return static_cast<int>(read_le(addr, 1)); }
TV_STANDIN int peek2(int32_t addr) { return static_cast<int>(read_le(addr, 2)); }
TV_STANDIN int32_t peek4(int32_t addr) {
  return static_cast<int32_t>(static_cast<uint32_t>(read_le(addr, 4)));
}
TV_STANDIN int64_t peek8(int32_t addr) { return static_cast<int64_t>(read_le(addr, 8)); }
TV_STANDIN void poke(int32_t addr, int v) { write_le(addr, static_cast<uint64_t>(v), 1); }
TV_STANDIN void poke2(int32_t addr, int v) { write_le(addr, static_cast<uint64_t>(v), 2); }
TV_STANDIN void poke4(int32_t addr, int32_t v) {
  write_le(addr, static_cast<uint64_t>(static_cast<uint32_t>(v)), 4);
}
TV_STANDIN void poke8(int32_t addr, int64_t v) { write_le(addr, static_cast<uint64_t>(v), 8); }

}  // namespace tvlua
