// Process RAM: pages and their counters, every access width at page edges and at the top of
// the space, fills and copies (overlapping, across pages and across the top), copies between
// processes, and the charges of the Lua globals.
#include "workstation/kernel/mem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "workstation/kernel/crc.h"
#include "workstation/kernel/tests/process_fixture.h"

namespace {

using Mem = ProcessFixture;

int own_pages(const Process *p) {
  int n = 0;
  for (uint8_t *o : p->own_page) n += o != nullptr;
  return n;
}

TEST_F(Mem, PagesAreMadeOnFirstTouchAndCounted) {
  EXPECT_EQ(proc->page_bytes, 16 * 4096);
  EXPECT_EQ(own_pages(proc), 16);
  for (int pg = 0; pg < 16; pg++) EXPECT_EQ(proc->page_flags[pg], pg >= 8 && pg < 12 ? 2 : 0) << pg;
  EXPECT_EQ(proc->page[16], nullptr);

  EXPECT_EQ(peek(0x500000), 0);  // reading makes the page too
  EXPECT_EQ(proc->page_bytes, 17 * 4096);
  EXPECT_EQ(proc->page_flags[0x500], 0);
  EXPECT_EQ(peek4(0x500FFE), 0);  // straddles into page 0x501
  EXPECT_EQ(proc->page_bytes, 18 * 4096);
  EXPECT_EQ(peek8(0x500000), 0);
  EXPECT_EQ(proc->page_bytes, 18 * 4096);

  poke(0x600000, 7);
  EXPECT_EQ(proc->page_bytes, 19 * 4096);
  EXPECT_EQ(proc->page_flags[0x600], 255);
  EXPECT_EQ(peek(0x600000), 7);

  ram_free(proc);
  EXPECT_EQ(proc->page_bytes, 0);
  EXPECT_EQ(own_pages(proc), 0);
  EXPECT_EQ(peek(0x600000), 0);  // a fresh page again
}

TEST_F(Mem, EveryWidthAtPageEdgesAndTheTopOfMemory) {
  const uint64_t value = 0x8877665544332211ull;
  const uint32_t bases[] = {0x0FF8, 0x3FFC, 0xABFFE, 0xFFFFF8};
  for (int width : {1, 2, 4, 8}) {
    for (uint32_t base : bases) {
      for (uint32_t k = 0; k < 8; k++) {
        uint32_t addr = base + k;  // may pass 0xFFFFFF: the later bytes wrap to 0
        for (uint32_t i = 0; i < 24; i++) poke(static_cast<int32_t>(base - 4 + i), 0xEE);
        for (int pg : {0, 1, 2, 3, 4, 0xAB, 0xAC, 0xFFF}) proc->page_flags[pg] = 0;
        switch (width) {
          case 1:
            poke(addr, static_cast<int>(value));
            EXPECT_EQ(peek(addr), 0x11);
            break;
          case 2:
            poke2(addr, static_cast<int>(value));
            EXPECT_EQ(peek2(addr), 0x2211);
            break;
          case 4:
            poke4(addr, static_cast<int32_t>(value));
            EXPECT_EQ(peek4(addr), 0x44332211);
            break;
          default:
            poke8(addr, static_cast<int64_t>(value));
            EXPECT_EQ(static_cast<uint64_t>(peek8(addr)), value);
            break;
        }
        for (int i = -1; i <= width; i++) {  // the bytes, and their untouched neighbours
          uint32_t a = (addr + i) & 0xFFFFFF;
          int expect = i < 0 || i == width ? 0xEE : static_cast<int>((value >> (8 * i)) & 0xFF);
          EXPECT_EQ(peek(static_cast<int32_t>(a)), expect)
              << std::hex << "width " << width << " at " << addr << "+" << i;
          if (i >= 0 && i < width) {
            EXPECT_EQ(proc->page_flags[a >> 12], 255);
          }
        }
      }
    }
  }
  // peek4 at the top reads 0xFFFFFE, 0xFFFFFF, 0 and 1
  poke(0xFFFFFE, 1);
  poke(0xFFFFFF, 2);
  poke(0, 3);
  poke(1, 4);
  EXPECT_EQ(peek4(0xFFFFFE), 0x04030201);
  EXPECT_EQ(peek2(0xFFFFFF), 0x0302);
}

TEST_F(Mem, SignsAndAddressFolding) {
  poke4(0x7000, -1);
  EXPECT_EQ(peek2(0x7000), 0xFFFF);  // unsigned
  EXPECT_EQ(peek4(0x7000), -1);      // signed
  EXPECT_EQ(peek8(0x6FFC), static_cast<int64_t>(0xFFFFFFFF00000000ull));
  poke(0x123456, 9);
  EXPECT_EQ(peek(0x123456 + (1 << 24)), 9);
  EXPECT_EQ(peek(0x123456 | INT32_MIN), 9);
  poke(-1, 5);
  EXPECT_EQ(peek(0xFFFFFF), 5);
  EXPECT_EQ(peek_proc(proc, 0xFFFFFF), 5);
  EXPECT_EQ(peek4_proc(proc, 0x7000), -1);
  EXPECT_EQ(peek2_proc(proc, 0x7000), 0xFFFF);
  poke_proc(proc, 0x7001, 0x1234);
  EXPECT_EQ(peek(0x7001), 0x34);

  // no process: nothing to read or write
  EXPECT_EQ(peek_proc(nullptr, 0x7000), 0);
  poke_proc(nullptr, 0x7000, 1);
  cproc = nullptr;
  EXPECT_EQ(peek(0x7000), 0);
  EXPECT_EQ(peek8(0x7000), 0);
  poke8(0x7000, 0);
  EXPECT_EQ(tvq_memset(0x7000, 0, 100), 0);
  EXPECT_EQ(tvq_memcpy(0x7000, 0x8000, 100), 0);
  cproc = proc;
  EXPECT_EQ(peek(0x7001), 0x34);
}

// Reads count bytes from addr on, through the addressing rule.
std::string ram(uint32_t addr, int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += static_cast<char>(peek(static_cast<int32_t>(addr + i)));
  return s;
}

void fill_pattern(uint32_t addr, int count, int seed) {
  for (int i = 0; i < count; i++) poke(static_cast<int32_t>(addr + i), (i * 7 + seed) & 0xFF);
}

TEST_F(Mem, MemsetInPiecesWithItsCost) {
  struct {
    uint32_t addr;
    int count, cost;
  } cases[] = {
      {0x20000, 8192, 2 * (32 + 1)},  // two whole pages
      {0x21F80, 256, 2 * (1 + 1)},    // two pieces of 128
      {0x22000, 127, 1},
      {0x21F80, 127, 1},  // ending one byte before its page's end
      {0x22000, 1, 1},    // the least that sets anything
      {0xFFFFF0, 32, 2},  // 16 at the top, 16 at address 0
      {0x22000, 0, 0},
      {0x22000, -5, 0},
  };
  for (const auto &c : cases) {
    for (int pg = 0; pg < kRamPages; pg++) proc->page_flags[pg] = 0;
    EXPECT_EQ(tvq_memset(static_cast<int32_t>(c.addr), 0x1AB, c.count), c.cost) << std::hex << c.addr;
    if (c.count > 0) {
      EXPECT_EQ(ram(c.addr, c.count), std::string(c.count, '\xAB'));
      EXPECT_EQ(ram((c.addr + c.count) & 0xFFFFFF, 1), std::string(1, '\0')) << "the byte after the end";
      EXPECT_EQ(proc->page_flags[(c.addr & 0xFFFFFF) >> 12], 255);
      EXPECT_EQ(proc->page_flags[((c.addr + c.count - 1) & 0xFFFFFF) >> 12], 255);
      tvq_memset(static_cast<int32_t>(c.addr), 0, c.count);
    }
  }
  EXPECT_EQ(peek(0x1FFFF), 0);  // nothing outside
  EXPECT_EQ(peek(0x22000), 0);
}

TEST_F(Mem, MemcpyOverlapsAcrossPagesAndTheTop) {
  struct {
    uint32_t dest, src;
    int count, cost;
  } cases[] = {
      {0x2FF1, 0x2FF0, 800, 100},          // one place up, across a page edge: from the end down
      {0x2FF0, 0x2FF1, 800, 100},          // one place down: from the start up
      {0x5000 + 3000, 0x5000, 5000, 625},  // far apart, still overlapping
      {0x8, 0xFFFFF0, 32, 4},              // the source wraps onto the destination
      {0xFFFFF0, 0x8, 32, 4},
      {0x40080, 0x1F00, 0x300, 3 + 5},   // apart: pieces 256 (src page end) and 512
      {0x40080, 0x1F00, 1, 1},           // the least that copies anything
      {0x2FF0 + 799, 0x2FF0, 800, 100},  // the destination starts on the source's last byte
      {0x2FF0 + 800, 0x2FF0, 800, 8},    // and one past it: apart, in pieces 16 and 784
      {0x2FF0, 0x2FF0 + 799, 800, 100},  // the source starts on the destination's last byte
      {0x2FF0, 0x2FF0 + 800, 800, 8},    // and one past it: pieces 16 and 784
      {0x40FFF, 0x1F00, 1, 1},           // the destination's page ends after the first byte
      {0x40FFF, 0x1F00, 2, 2},           // and one before the copy's end: pieces 1 and 1
      {0x40080, 0x1FFF, 1, 1},           // the same for the source's page
      {0x40080, 0x1FFF, 2, 2},
      {0x2FF0, 0x2FF0, 800, 0},     // onto itself
      {0x1002FF0, 0x2FF0, 800, 0},  // onto itself, beyond 24 bits
  };
  for (const auto &c : cases) {
    fill_pattern(c.src - 64, c.count + 128, 3);
    // expected: the source's bytes as they were, everywhere the destination goes
    std::string before_src = ram(c.src, c.count);
    std::string around_before = ram(c.dest - 16, 16) + ram(c.dest + c.count, 16);
    for (int pg = 0; pg < kRamPages; pg++) proc->page_flags[pg] = 0;
    EXPECT_EQ(tvq_memcpy(static_cast<int32_t>(c.dest), static_cast<int32_t>(c.src), c.count), c.cost)
        << std::hex << c.dest << " <- " << c.src;
    EXPECT_EQ(ram(c.dest, c.count), before_src) << std::hex << c.dest << " <- " << c.src;
    if (c.cost > 0) {  // the destination's pages are marked written
      EXPECT_EQ(proc->page_flags[(c.dest & 0xFFFFFF) >> 12], 255) << std::hex << c.dest;
      EXPECT_EQ(proc->page_flags[((c.dest + c.count - 1) & 0xFFFFFF) >> 12], 255) << std::hex << c.dest;
    }
    // bytes just outside the destination are unchanged unless they belong to it
    if (((c.dest - c.src) & 0xFFFFFF) >= static_cast<uint32_t>(c.count) + 16 &&
        ((c.src - c.dest) & 0xFFFFFF) >= static_cast<uint32_t>(c.count) + 16) {
      EXPECT_EQ(ram(c.dest - 16, 16) + ram(c.dest + c.count, 16), around_before);
    }
  }
  EXPECT_EQ(tvq_memcpy(0x100, 0x200, 0), 0);
  EXPECT_EQ(tvq_memcpy(0x100, 0x200, -1), 0);
}

TEST_F(Mem, MemcpyOverlappingAtBothEndsOfTheSpace) {
  // 12 MiB copies, where each end of the destination may lie inside the source (its end by
  // wrapping past the top of the space onto the source's start): at the bound and one past
  const int mib = 1 << 20;
  struct {
    int dest, src;
  } cases[] = {
      {8 * mib, 0},       // the destination's end wraps onto the source's start, its start lies
                          // inside the source's end
      {12 * mib - 1, 0},  // its start on the source's last byte
      {12 * mib, 0},      // and one past it: only its end overlaps
      {0, 12 * mib - 1},  // the source's start on the destination's last byte
      {0, 12 * mib},      // and one past it
  };
  const int probes[] = {0, 5, 4 * mib - 1, 4 * mib, 8 * mib + 5, 12 * mib - 1};
  for (const auto &c : cases) {
    tvq_memset(0, 0, 16 * mib);
    for (int k = 0; k < 6; k++) poke((c.src + probes[k]) & 0xFFFFFF, 0x10 + k);
    EXPECT_EQ(tvq_memcpy(c.dest, c.src, 12 * mib), 12 * mib / 8);
    for (int k = 0; k < 6; k++)
      EXPECT_EQ(peek((c.dest + probes[k]) & 0xFFFFFF), 0x10 + k)
          << std::hex << c.dest << " <- " << c.src << " +" << probes[k];
  }
  EXPECT_EQ(proc->page_bytes, 4096 * 4096);  // every page touched once, counted once
}

TEST_F(Mem, CopyingPagesBetweenProcesses) {
  Process *other = static_cast<Process *>(calloc(1, sizeof(Process)));
  ram_init(other);
  poke(0xF78010, 0x5A);
  poke(0xF7A000, 0x6B);
  int64_t before = other->page_bytes;
  tvq_pmemcpy_pages(proc, other, 0xF78000, 0x1000000);
  EXPECT_EQ(other->page_bytes, before + 2 * 4096);  // the two touched pages only
  EXPECT_EQ(peek_proc(other, 0xF78010), 0x5A);
  EXPECT_EQ(peek_proc(other, 0xF7A000), 0x6B);
  EXPECT_EQ(other->page[0xF79], nullptr);
  EXPECT_EQ(other->page_flags[0xF78], 0);  // flags untouched
  EXPECT_EQ(other->page_len[0xF78], 4096);
  EXPECT_EQ(peek_proc(other, 0xF79000), 0);            // the untouched page between reads as a fresh one
  tvq_pmemcpy_pages(proc, other, 0xF78000, 0xF78000);  // an empty range
  tvq_pmemcpy_pages(nullptr, other, 0, 0x1000000);
  EXPECT_EQ(other->page_bytes, before + 3 * 4096);
  ram_free(other);
  free(other);
}

TEST_F(Mem, CopyingPagesBetweenProcessesAtTheRangesEnds) {
  // whole pages from the start's page up to the end's, the range held inside the space
  struct {
    int32_t start, end;
    int first, last;  // the pages copied: first .. last - 1
  } cases[] = {
      {0x3000, 0x5000, 3, 5},  // the end's page is not copied
      {-1, 0x2000, 0, 2},      // a start below the space starts at page 0
      {-0x1000, 0x2000, 0, 2},
      {0xFFE000, 0x1000000, 0xFFE, 0x1000},  // up to the top
      {0xFFE000, 0x1001000, 0xFFE, 0x1000},  // an end past the top stops there
      {0x5000, 0x3000, 0, 0},                // nothing
  };
  const int marked[] = {0, 1, 2, 3, 4, 5, 0xFFE, 0xFFF};
  for (int pg : marked) poke(pg * 4096 + 0x123, pg % 251 + 1);
  for (const auto &c : cases) {
    Process *other = static_cast<Process *>(calloc(1, sizeof(Process)));
    ram_init(other);
    tvq_pmemcpy_pages(proc, other, c.start, c.end);
    for (int pg : marked) {
      int expect = pg >= c.first && pg < c.last ? pg % 251 + 1 : 0;
      EXPECT_EQ(peek_proc(other, pg * 4096 + 0x123), expect)
          << std::hex << c.start << ".." << c.end << " page " << pg;
    }
    ram_free(other);
    free(other);
  }
}

// A u8 array of n bytes as the typed arrays lay it out (a header, then the elements), in a
// block that ends right after them, as the global `name`.
uint8_t *u8_array(tvlua::lua_State *L, const char *name, int n) {
  auto *r = static_cast<userdata *>(tvlua::lua_newuserdatauv(L, sizeof(userdata) + n, 0));
  *r = userdata{UTYPE_U8, 1, n, 1, {}};
  memset(userdata_elements(r), 0, static_cast<size_t>(n));
  tvlua::lua_setglobal(L, name);
  return userdata_elements(r);
}

TEST_F(Mem, AWindowOnItsBlocksLastByteKeepsItsArrayAlive) {
  // arrays whose block ends right after their elements, with a window on their last 4-byte
  // step: on the block's last byte (5 bytes) and on the one before it (6)
  for (int n : {5, 6}) {
    uint8_t *e = u8_array(L, "arr", n);
    e[4] = 0x55;
    ASSERT_EQ(run("local n = _map_ram(arr, 0x30000, 4) arr = nil collectgarbage() collectgarbage() return n"),
              std::to_string(n - 4));
    EXPECT_EQ(peek(0x30000), 0x55) << n;  // still the array's byte
  }
}

// A value written whole into a window ends at the window's last byte at most: ending one before
// it, at it, or one past it (the last byte then going to the page behind the window), every
// byte lands where it reads back from and the array's block is never written past.
TEST_F(Mem, AValueFillsAWindowAtItsEndsAndOnePast) {
  const uint64_t value = 0x8877665544332211ull;
  int slot = 0;
  for (int width : {2, 4, 8}) {
    for (int past : {-1, 0, 1}) {
      const int n = 100;
      uint8_t *e = u8_array(L, "arr", n);
      const int32_t base = 0x300000 + 0x1000 * slot++;
      ASSERT_EQ(run("return _map_ram(arr, " + std::to_string(base) + ")"), std::to_string(n));
      const int at = n - width + past;  // the value's first byte in the array
      switch (width) {
        case 2:
          poke2(base + at, static_cast<int>(value));
          break;
        case 4:
          poke4(base + at, static_cast<int32_t>(value));
          break;
        default:
          poke8(base + at, static_cast<int64_t>(value));
          break;
      }
      for (int i = at - 1; i <= at + width; i++) {
        const int expect = i < at || i == at + width ? 0 : static_cast<int>((value >> (8 * (i - at))) & 0xFF);
        EXPECT_EQ(peek(base + i), expect) << "width " << width << " past " << past << " byte " << i;
        if (i < n) {
          EXPECT_EQ(e[i], expect) << "width " << width << " past " << past << " array byte " << i;
        }
      }
    }
  }
}

// Copying pages between processes reads a source window up to its length and writes a
// destination window up to its own: windows one byte short of a page, a whole page, and one byte
// past it (a whole page, then one byte on the next), on either side, copy every byte to where
// it reads back from and write no array past its block.
TEST_F(Mem, CopyingPagesFillsWindowsAtTheirEndsAndOnePast) {
  for (int from : {4095, 4096, 4097}) {
    for (int to : {4095, 4096, 4097}) {
      uint8_t *a = u8_array(L, "a", from);
      for (int i = 0; i < from; i++) a[i] = static_cast<uint8_t>(i % 251 + 1);
      ASSERT_EQ(run("return _map_ram(a, 0x300000)"), std::to_string(from));
      for (int i = from; i < 8192; i++) poke(0x300000 + i, 0xEE);  // the own pages behind it
      Process *other = static_cast<Process *>(calloc(1, sizeof(Process)));
      ram_init(other);
      cproc = other;
      uint8_t *c = u8_array(L, "c", to);
      ASSERT_EQ(run("return _map_ram(c, 0x300000)"), std::to_string(to));
      cproc = proc;
      tvq_pmemcpy_pages(proc, other, 0x300000, 0x302000);
      for (int i : {0, 4094, 4095, 4096, 4097, 8191}) {
        const int expect = i < from ? i % 251 + 1 : 0xEE;
        EXPECT_EQ(peek_proc(other, 0x300000 + i), expect) << from << " -> " << to << " byte " << i;
        if (i < to) {
          EXPECT_EQ(c[i], expect) << from << " -> " << to << " array byte " << i;
        }
      }
      ram_free(other);
      free(other);
    }
  }
}

TEST_F(Mem, CopyingPagesBetweenProcessesThroughWindows) {
  // the source's windows end inside their pages, with the own page's bytes behind them; the
  // pages after them were never touched
  uint8_t *a = u8_array(L, "a", 100), *b = u8_array(L, "b", 4095), *c = u8_array(L, "c", 50);
  a[0] = 1;
  a[99] = 2;
  b[4094] = 5;
  ASSERT_EQ(run("return _map_ram(a, 0x300000), _map_ram(b, 0x302000)"), "100\t4095");
  poke(0x300064, 3);
  poke(0x300FFF, 4);
  poke(0x302FFF, 6);
  Process *other = static_cast<Process *>(calloc(1, sizeof(Process)));
  ram_init(other);
  cproc = other;  // the destination has a shorter window where the first lies
  ASSERT_EQ(run("return _map_ram(c, 0x300000)"), "50");
  cproc = proc;
  tvq_pmemcpy_pages(proc, other, 0x300000, 0x304000);
  const struct {
    int32_t addr;
    int value;
  } bytes[] = {
      {0x300000, 1}, {0x300063, 2}, {0x300064, 3}, {0x300FFF, 4},
      {0x301000, 0}, {0x302FFE, 5}, {0x302FFF, 6}, {0x303000, 0},
  };
  for (const auto &b : bytes) EXPECT_EQ(peek_proc(other, b.addr), b.value) << std::hex << b.addr;
  EXPECT_EQ(c[0], 1);  // the window took its part
  EXPECT_EQ(c[49], 0);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[99], 2);
  ram_free(other);
  free(other);
}

TEST_F(Mem, PeekOperatorsReadTheCurrentProcess) {
  poke4(0x5000, -2);
  EXPECT_EQ(run("return @0x5000, %0x5000, $0x5000, *0x5000 == peek8(0x5000)"), "254\t-2\t-2\ttrue");
  tvlua::tv_set_machine_services(nullptr);  // the interpreter's stand-in: no memory
  EXPECT_EQ(run("return @0x5000, $0x5000"), "0\t0");
}

TEST_F(Mem, ChargesAndCountsOfTheLuaGlobals) {
  struct {
    const char *global, *args;
    int32_t cycles;
  } cases[] = {
      {"peek", "0", 1},
      {"peek", "0, 10", 9},
      {"peek2", "0", 0},
      {"peek2", "0, 2", 1},
      {"peek2", "0, 10", 9},
      {"peek4", "0, 3", 2},
      {"peek8", "0", 0},
      {"peek", "0, 0", 0},
      {"poke", "5", 0},
      {"poke", "5, 1", 0},
      {"poke", "5, 1, 2, 3", 2},
      {"poke8", "5, 1, 2", 1},
      {"memcpy", "0x100, 0x100, 800", 0},
      {"memcpy", "0x101, 0x100, 800", 100},
      {"memset", "0x20000, 1, 8192", 66},
      {"memset", "0x20000, 1, 1", 1},
      {"memset", "0x20000, 0, 16777216", 4096 * 33},  // the largest count
      {"memset", "0x20000, 0, 16777217", 4096 * 33},  // and one past it, held there
      {"memcpy", "0x200, 0x100, 1", 1},
      {"memset", "0x20000, 1, 0", 0},
      {"memset", "0x20000, 1, -5", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(charge(c.global, c.args), c.cycles) << c.global << "(" << c.args << ")";

  EXPECT_EQ(run("return select('#', peek(0, 65536)), select('#', peek(0, 65537)), select('#', peek(0, 0))"),
            "65536\t0\t0");
  EXPECT_EQ(run("return select('#', peek4(0, 65536)), select('#', peek8(0, -1))"), "65536\t0");
  // a poke with more than 65,537 arguments writes nothing
  EXPECT_EQ(run("local t = {} for i = 1, 65537 do t[i] = 9 end poke(0x9000, table.unpack(t)) "
                "local a = peek(0x9000) poke(0x9100, table.unpack(t, 1, 65536)) return a, peek(0x9100)"),
            "0\t9");
  // memset and memcpy counts stop at 16 MiB
  EXPECT_EQ(run("memset(0, 7, 1e300) return peek(0), peek(0xFFFFFF)"), "7\t7");
}

TEST(Crc, ZlibsCheckValue) {
  EXPECT_EQ(crc32b("123456789", 9), 0xCBF43926u);
  uint8_t zero = 0;
  EXPECT_EQ(crc32b(&zero, 1), 0xD202EF8Du);
  EXPECT_EQ(crc32b("x", 0), 0u);
  EXPECT_EQ(crc32b("x", -3), 0u);
}

}  // namespace
