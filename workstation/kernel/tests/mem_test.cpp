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
      {0x40080, 0x1F00, 0x300, 3 + 5},  // apart: pieces 256 (src page end) and 512
      {0x40080, 0x1F00, 1, 1},          // the least that copies anything
      {0x2FF0, 0x2FF0, 800, 0},         // onto itself
      {0x1002FF0, 0x2FF0, 800, 0},      // onto itself, beyond 24 bits
  };
  for (const auto &c : cases) {
    fill_pattern(c.src - 64, c.count + 128, 3);
    // expected: the source's bytes as they were, everywhere the destination goes
    std::string before_src = ram(c.src, c.count);
    std::string around_before = ram(c.dest - 16, 16) + ram(c.dest + c.count, 16);
    EXPECT_EQ(tvq_memcpy(static_cast<int32_t>(c.dest), static_cast<int32_t>(c.src), c.count), c.cost)
        << std::hex << c.dest << " <- " << c.src;
    EXPECT_EQ(ram(c.dest, c.count), before_src) << std::hex << c.dest << " <- " << c.src;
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
  // 12 MiB from 0 to 8 MiB: the destination's end wraps onto the source's start, and its
  // start lies inside the source's end
  const int mib = 1 << 20;
  const int probes[] = {0, 5, 4 * mib - 1, 4 * mib, 8 * mib + 5, 12 * mib - 1};
  for (int i : probes) poke(i, (i * 13 + 1) & 0xFF);
  EXPECT_EQ(tvq_memcpy(8 * mib, 0, 12 * mib), 12 * mib / 8);
  for (int i : probes) EXPECT_EQ(peek((8 * mib + i) & 0xFFFFFF), (i * 13 + 1) & 0xFF) << i;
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
  tvq_pmemcpy_pages(proc, other, 0xF78000, 0xF78000);  // an empty range
  tvq_pmemcpy_pages(nullptr, other, 0, 0x1000000);
  EXPECT_EQ(other->page_bytes, before + 2 * 4096);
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
