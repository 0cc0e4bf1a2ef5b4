// vqu blocks: the writer's exact bytes for each encoding and run length, the recency table of
// indexed runs, the reader's legacy header and odd encodings, random round trips, and blocks that
// are cut short or claim more than they hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "workstation/fs/tests/vok_fixture.h"
#include "workstation/fs/vqu.h"

namespace {

using namespace tvfs;

std::string bytes(std::initializer_list<int> v) {
  std::string s("vqu\0", 4);
  for (int b : v) s += static_cast<char>(b);
  return s;
}

class Vqu : public VokFixture {
 protected:
  // The block of the array `expr` makes.
  std::string write(const std::string &expr, int bits, int encoding) {
    EXPECT_EQ(run("a = " + expr), "");
    tvlua::lua_getglobal(L, "a");
    userdata *r = to_userdata_record(L, -1);
    EXPECT_NE(r, nullptr);
    Buffer *b = create_buffer_2(16, 0);
    int n = write_binary_vqu(r, b, bits, encoding);
    EXPECT_EQ(n, b->length);
    std::string out(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
    destroy_buffer(b);
    tvlua::lua_pop(L, 1);
    return out;
  }
  // dump() of the block's array and the bytes it consumed, or "refused" (stack checked).
  std::string read(const std::string &block) {
    int base = tvlua::lua_gettop(L);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(block.data());
    const uint8_t *end = get_binary_vqu(L, p, p + block.size());
    if (end == nullptr) {
      EXPECT_EQ(tvlua::lua_gettop(L), base);
      return "refused";
    }
    EXPECT_EQ(tvlua::lua_gettop(L), base + 1);
    std::string out = dump_top(1) + " +" + std::to_string(end - p);
    tvlua::lua_settop(L, base);
    return out;
  }
};

TEST_F(Vqu, WriterBytes) {
  struct {
    std::string expr;
    int bits, encoding;
    std::string want;
  } cases[] = {
      {R"(userdata("u8",3,"070707"))", 4, VQU_INDEXED_RUNS, bytes({0x03, 0x20, 0x03, 0x04, 0x27})},
      {R"(userdata("u8",3,"070707"))", 4, VQU_RAW, bytes({0x03, 0x10, 0x03, 7, 7, 7})},
      {R"(userdata("i16",2,"ffffffff"))", 0, VQU_RUNS, bytes({0x0C, 0x80, 0x02, 0x00, 0x01, 0xFF, 0xFF})},
      {R"(userdata("u8",2,2,"01010102"))", 0, VQU_RUNS | 0x0F, bytes({0x43, 0x80, 2, 2, 0, 2, 1, 0, 2})},
      // 16 equal values: run field 15 and one extension byte 0
      {R"(userdata("u8",16,"03030303030303030303030303030303"))", 4, VQU_INDEXED_RUNS,
       bytes({0x03, 0x20, 16, 0x04, 0xF3, 0x00})},
      // a remembered value used again moves to the front; new values replace the least recent,
      // the second of two in a row overwriting the first
      {R"(userdata("u8",5,"0e64650e0d"))", 4, VQU_INDEXED_RUNS,
       bytes({0x03, 0x20, 5, 0x04, 0x0E, 0x0F, 100, 0x0F, 101, 0x0E, 0x0F, 13})},
      // one index bit: two remembered values would need more; runs of up to 127 in a code
      {R"(userdata("u8",3,"000001"))", 1, VQU_INDEXED_RUNS, bytes({0x03, 0x20, 3, 0x01, 0x02, 0x01, 0x01})},
      {R"(userdata("i32",2))", 0, VQU_RUNS, bytes({0x0D, 0x80, 2})},
      {R"(userdata("u8",2))", 0, 0x40, bytes({0x03, 0x40, 2})},
      // a side of 255 takes one byte, one of 256 the wide sizes
      {R"(userdata("u8",255))", 0, 0x40, bytes({0x03, 0x40, 255})},
      {R"(userdata("u8",256))", 0, 0x40, bytes({0x03, 0x48, 0, 1, 0, 0})},
      {R"(userdata("u8",1,255))", 0, 0x40, bytes({0x43, 0x40, 1, 255})},
      {R"(userdata("u8",1,256))", 0, 0x40, bytes({0x43, 0x48, 1, 0, 0, 0, 0, 1, 0, 0})},
      // a run of 255 values fits its count byte; one of 256 takes an extension byte 0
      {"(function() local a = userdata('i16', 255) for i = 0, 254 do a[i] = 5 end return a end)()", 0,
       VQU_RUNS, bytes({0x0C, 0x80, 255, 0, 254, 5, 0})},
      {"(function() local a = userdata('i16', 256) for i = 0, 255 do a[i] = 5 end return a end)()", 0,
       VQU_RUNS, bytes({0x0C, 0x88, 0, 1, 0, 0, 0, 255, 5, 0, 0})},
  };
  for (const auto &c : cases) EXPECT_EQ(write(c.expr, c.bits, c.encoding), c.want) << c.expr;

  // 300 x 1 raw: wide sizes, then the bytes
  std::string raw = write(R"(userdata("u8",300,1))", 0, VQU_RAW);
  EXPECT_EQ(raw.substr(0, 14), bytes({0x43, 0x18, 0x2C, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(raw.size(), 14u + 300u);
  // runs of 300 and 511 i16 values: count 255, the value, then the extension bytes
  EXPECT_EQ(write("(function() local a = userdata('i16', 300) for i = 0, 299 do a[i] = 5 end return a end)()",
                  0, VQU_RUNS),
            bytes({0x0C, 0x88, 0x2C, 0x01, 0x00, 0x00, 0x00, 255, 5, 0, 44}));
  EXPECT_EQ(
      write("(function() local a = userdata('i16', 511) for i = 0, 510 do a[i] = -2 end return a end)()", 0,
            VQU_RUNS),
      bytes({0x0C, 0x88, 0xFF, 0x01, 0x00, 0x00, 0x00, 255, 0xFE, 0xFF, 255, 0}));
}

TEST_F(Vqu, ReaderForms) {
  struct {
    std::string block, want;
  } cases[] = {
      {bytes({0x03, 0x20, 0x03, 0x04, 0x27}), "u8[3x1/1](7,7,7) +9"},
      {bytes({0x0C, 0x80, 0x02, 0x00, 0x01, 0xFF, 0xFF}), "i16[2x1/1](-1,-1) +11"},
      {bytes({0x03, 0x20, 5, 0x04, 0x0E, 0x0F, 100, 0x0F, 101, 0x0E, 0x0F, 13}),
       "u8[5x1/1](14,100,101,14,13) +16"},
      // a type code without a name is u8
      {bytes({0x05, 0x10, 2, 0xAA, 0xBB}), "u8[2x1/1](170,187) +9"},
      // an unknown encoding reads only the header: the array stays zero
      {bytes({0x03, 0x40, 4, 'x', 'y'}), "u8[4x1/1](0,0,0,0) +7"},
      // raw bytes fill only the start of wider elements
      {bytes({0x0C, 0x10, 2, 0x01, 0x02}), "i16[2x1/1](513,0) +9"},
      // runs for types other than u8 and i16 take the zero byte and nothing more
      {bytes({0x0D, 0x80, 2, 0, 9, 9}), "i32[2x1/1](0,0) +8"},
      // a run past the end of the array is cut there
      {bytes({0x03, 0x80, 2, 0, 9, 4}), "u8[2x1/1](4,4) +10"},
      // legacy header: 32-bit width and height, 4 unread bytes, the type, indexed runs, always 2-D
      {bytes({16, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 3, 4, 0xF9, 16}),
       "u8[16x2/2](9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9,9) +20"},
      // index bits outside 1..6, a block cut short, sizes the input cannot fill
      {bytes({0x03, 0x20, 2, 0, 0}), "refused"},
      {bytes({0x03, 0x20, 2, 7, 0}), "refused"},
      {bytes({0x03, 0x20, 2, 4}), "refused"},
      {bytes({0x03, 0x10, 3, 1, 2}), "refused"},
      {bytes({0x43, 0x10, 2}), "refused"},
      {bytes({0x0C, 0x80, 3, 0, 2, 1}), "refused"},
      {bytes({0x03, 0x80, 200, 0, 255, 1, 255}), "refused"},
      {bytes({0x03, 0x28, 0, 0, 0, 1, 4, 0xF0, 255}), "refused"},
      {bytes({0x83, 0x10, 1, 1, 1, 0}), "refused"},
      {bytes({0x03, 0x10, 0}), "refused"},
      {bytes({0x03}), "refused"},
      {std::string("vqx\0\x03\x10\x01\x01", 8), "refused"},
  };
  for (const auto &c : cases) EXPECT_EQ(read(c.block), c.want) << testing::PrintToString(c.block);
}

// Random arrays with runs of every length in every encoding that keeps them; then every prefix
// of each block, which must be refused cleanly.
TEST_F(Vqu, RandomRoundTrips) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; trial++) {
    const bool i16 = trial % 3 == 2;
    const int width = 1 + static_cast<int>(rng() % 700), height = 1 + static_cast<int>(rng() % 3);
    std::string expr = std::string("userdata('") + (i16 ? "i16" : "u8") + "'," + std::to_string(width) + "," +
                       std::to_string(height) + ")";
    ASSERT_EQ(run("a = " + expr), "");
    tvlua::lua_getglobal(L, "a");
    userdata *r = to_userdata_record(L, -1);
    ASSERT_NE(r, nullptr);
    // runs of random lengths over a small alphabet, with stretches of fresh values
    const int64_t n = userdata_count(r);
    for (int64_t i = 0; i < n;) {
      int64_t len = 1 + rng() % (rng() % 4 == 0 ? 600 : 5);
      int v = rng() % 3 == 0 ? static_cast<int>(rng() % 65536) : static_cast<int>(rng() % 20);
      for (int64_t j = i; j < n && j < i + len; j++) {
        if (i16)
          reinterpret_cast<int16_t *>(userdata_elements(r))[j] = static_cast<int16_t>(v);
        else
          userdata_elements(r)[j] = static_cast<uint8_t>(v);
      }
      i += len;
    }
    std::string want = dump_top(1);
    struct {
      int bits, encoding;
    } forms[] = {
        {0, VQU_RUNS}, {4, VQU_INDEXED_RUNS}, {1, VQU_INDEXED_RUNS}, {6, VQU_INDEXED_RUNS}, {0, VQU_RAW}};
    for (const auto &f : forms) {
      if (i16 && f.encoding != VQU_RUNS) continue;
      Buffer *b = create_buffer_2(16, 0);
      write_binary_vqu(r, b, f.bits, f.encoding);
      std::string block(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
      destroy_buffer(b);
      EXPECT_EQ(read(block + "tail"), want + " +" + std::to_string(block.size()))
          << expr << " bits " << f.bits << " encoding " << f.encoding;
      for (size_t cut = 0; cut < block.size(); cut += 1 + block.size() / 50)
        EXPECT_EQ(read(block.substr(0, cut)), "refused") << expr << " cut at " << cut;
    }
    tvlua::lua_pop(L, 1);
  }
}

TEST_F(Vqu, LargeBlankArraysStaySmall) {
  // 4096 x 4096 zeros: extension bytes of 255, one per 255 values; the reader accepts exactly that
  std::string block = write("userdata('u8', 4096, 4096)", 4, VQU_INDEXED_RUNS);
  EXPECT_LT(block.size(), 70000u);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(block.data());
  ASSERT_EQ(get_binary_vqu(L, p, p + block.size()), p + block.size());
  userdata *r = to_userdata_record(L, -1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 4096);
  EXPECT_EQ(r->height, 4096);
  tvlua::lua_pop(L, 1);
  // a block claiming as many elements with a tenth of the bytes is refused before allocating
  EXPECT_EQ(read(block.substr(0, block.size() / 10)), "refused");
}

}  // namespace

namespace {

// The reader's bounds, at each and one past: raw bytes against the input left, and the size a
// block may declare against what its input could fill (65,536 elements with no byte left).
TEST_F(Vqu, EveryBoundAtItAndOnePast) {
  const struct {
    const char *what;
    std::string block;
    bool read;
  } cases[] = {
      {"raw bytes of the input left", bytes({0x03, 0x10, 3, 1, 2, 3}), true},
      {"raw bytes one past it", bytes({0x03, 0x10, 4, 1, 2, 3}), false},
      {"65,536 elements from no byte", bytes({0x43, 0x48, 0, 1, 0, 0, 0, 1, 0, 0}), true},
      {"65,537 elements from no byte", bytes({0x03, 0x48, 1, 0, 1, 0}), false},
      {"65,792 elements from one byte", bytes({0x03, 0x48, 0, 1, 1, 0, 'x'}), true},
      {"65,793 elements from one byte", bytes({0x03, 0x48, 1, 1, 1, 0, 'x'}), false},
  };
  for (const auto &c : cases) EXPECT_EQ(read(c.block) != "refused", c.read) << c.what;
  // A block whose byte 5 is below 0x10 has the legacy header: a width's second byte of 0x0f is
  // the most it holds there (3,840 elements, one escape and its run).
  std::vector<int> legacy = {0x00, 0x0F, 0, 0, 1, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 3, 4, 0xFF, 7};
  for (int k = 0; k < 14; k++) legacy.push_back(255);
  legacy.push_back(254);
  std::string block;
  for (int b : legacy) block += static_cast<char>(b);
  const std::string got = read(std::string("vqu\0", 4) + block);
  EXPECT_EQ(got.substr(0, 15), "u8[3840x1/2](7,");
  EXPECT_EQ(got.substr(got.size() - 5), ") +35");
}

}  // namespace
