// Typed arrays from C: the constructor's refusals and layout, the charges of data strings
// and of the bulk methods, copies, the map array, and blocks that only look like arrays.
#include "workstation/userdata/userdata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "workstation/userdata/tests/array_fixture.h"

namespace {

using namespace tvlua;

using Arrays = ArrayFixture;

TEST_F(Arrays, ShapesTypesAndRefusals) {
  struct Want {
    int code, dims, w, h;  // code 0: refused
  };
  struct {
    const char *name;
    int dims, w, h;
    Want want;
  } cases[] = {
      {"u16", 1, 4, 99, {12, 1, 4, 1}},
      {nullptr, 2, 3, 2, {3, 2, 3, 2}},
      {"float", 1, 1, 1, {22, 1, 1, 1}},
      {"f32", 1, 1, 1, {13, 1, 1, 1}},
      {"i8", 1, 1, 1, {14, 1, 1, 1}},
      {"x", 1, 1, 1, {3, 1, 1, 1}},
      {"u8", 0, 1, 1, {}},
      {"u8", 3, 1, 1, {}},
      {"u8", 1, 0, 1, {}},
      {"u8", 2, 1, 0, {}},
      {"u8", 1, 1, -5, {3, 1, 1, 1}},
      {"u8", 2, 4096, 4096, {3, 2, 4096, 4096}},
      {"u8", 2, 4097, 4096, {}},
      {"f64", 2, 2048, 2048, {}},
      {"i64", 2, 65536, 65536, {}},
      {"i16", 2, 0x7fffffff, 0x7fffffff, {}},
      {"[gfx]0a0b", 1, 99, 99, {3, 2, 10, 11}},
      {"[map]0a0b", 1, 1, 1, {12, 2, 10, 11}},
      {"[gfx]000b", 1, 1, 1, {}},
      {"[map]0a", 1, 5, 1, {3, 1, 5, 1}},
      {"[map]0a0", 1, 5, 1, {3, 1, 5, 1}},  // three digits: no size, a plain type name
  };
  for (const auto &c : cases) {
    int top = lua_gettop(L);
    userdata *r = create_userdata(L, c.name, c.dims, c.w, c.h, nullptr);
    std::string label =
        std::string(c.name ? c.name : "(none)") + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    if (c.want.code == 0) {
      EXPECT_EQ(r, nullptr) << label;
      EXPECT_EQ(lua_gettop(L), top) << label;
      continue;
    }
    ASSERT_NE(r, nullptr) << label;
    EXPECT_EQ(to_userdata_record(L, -1), r);
    EXPECT_EQ(r->utype, c.want.code) << label;
    EXPECT_EQ(r->dims, c.want.dims) << label;
    EXPECT_EQ(r->width, c.want.w) << label;
    EXPECT_EQ(r->height, c.want.h) << label;
    lua_settop(L, top);
  }
  EXPECT_STREQ(get_utype_string(14), "i64");
  EXPECT_STREQ(get_utype_string(22), "f64");
  EXPECT_STREQ(get_utype_string(0), "?");
  EXPECT_STREQ(get_utype_string(4), "?");
  EXPECT_STREQ(get_utype_string(23), "?");
  EXPECT_STREQ(get_utype_string(-1), "?");
}

TEST_F(Arrays, ElementAreaIsRoundedAndZeroed) {
  userdata *r = create_userdata(L, "u8", 1, 3, 1, "010203");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(lua_rawlen(L, -1), 16u + 8u);
  const uint8_t *e = userdata_elements(r);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e), 8), std::string("\x01\x02\x03\0\0\0\0\0", 8));
  lua_pop(L, 1);
}

// Large arrays are made in memory new to the process and in memory of earlier arrays (dirty,
// after a collection): every one starts zeroed and every copy is byte for byte its source.
TEST_F(Arrays, LargeArraysStartZeroedWhereverTheirMemoryComesFrom) {
  for (int round = 0; round < 3; round++) {
    for (int w : {2048, 5000, 16383, 70001, 300000}) {
      userdata *r = create_userdata(L, "f64", 1, w, 1, nullptr);
      ASSERT_NE(r, nullptr);
      uint8_t *e = userdata_elements(r);
      size_t bytes = static_cast<size_t>(w) * 8;
      for (size_t i = 0; i < bytes; i++) ASSERT_EQ(e[i], 0) << w << " byte " << i << " round " << round;
      for (size_t i = 0; i < bytes; i++) e[i] = static_cast<uint8_t>(i * 131 + round);
      userdata *d = push_duplicate_userdata(L, r);
      ASSERT_EQ(memcmp(d, r, sizeof(userdata) + bytes), 0) << w;
      lua_pop(L, 2);
    }
    lua_gc(L, LUA_GCCOLLECT);
  }
}

// Data strings at the ends of their symbols and of the elements, and one past: each symbol of
// "[gfx]" text is 0-9, a-z, A-Z, '_', '-' as 0..63 (the characters next to each range read 0),
// and a text longer than the elements fills them and stops, leaving the rounding bytes zero.
TEST_F(Arrays, DataStringsAtTheirEndsAndOnePast) {
  using Bytes = std::array<uint8_t, 16>;
  struct {
    const char *type;
    int w;
    const char *data;
    Bytes area;  // the element area after the data
  } cases[] = {
      {"[gfx]0c01/09:`az{@AZ[", 1, nullptr, {0, 0, 9, 0, 0, 10, 35, 0, 0, 36, 61, 0}},
      {"[gfx]0c01_-^.", 1, nullptr, {62, 63, 0, 0}},
      {"u8", 3, "[gfx]0301abcd", {10, 11, 12}},
      {"u8", 3, "[gfx]0301ab", {10, 11}},
      {"u8", 3, "01020304", {1, 2, 3}},
      {"i32", 1, "[map]zzzz00010002", {1, 0, 0, 0}},
      {"i32", 2, "[map]zzzz000100020003", {1, 0, 2, 0}},  // a value an element
      {"f64", 1, "1,2", {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"f64", 2, "1,2,3", {0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0x40}},
  };
  for (const auto &c : cases) {
    const bool named = c.data == nullptr;
    userdata *r = create_userdata(L, c.type, named ? 2 : 1, c.w, 1, c.data);
    ASSERT_NE(r, nullptr) << c.type;
    Bytes area{};  // the block's element area (8 or 16 bytes), zeros after it
    memcpy(area.data(), userdata_elements(r),
           std::min<size_t>(area.size(), lua_rawlen(L, -1) - sizeof(userdata)));
    EXPECT_EQ(area, c.area) << c.type << " " << (c.data ? c.data : "");
    lua_pop(L, 1);
  }
}

TEST_F(Arrays, DataStringsChargeByElementBytes) {
  struct {
    const char *type;
    int w, h;
    const char *data;
    int32_t cycles;
  } cases[] = {
      {"u8", 1, 1, "01", 1},
      {"f64", 100, 100, "1", 20000},
      {"i16", 10, 1, "", 5},
      {"u8", 1000, 1, nullptr, 0},
  };
  for (const auto &c : cases) {
    cpu_cycles = 0;
    ASSERT_NE(create_userdata(L, c.type, 2, c.w, c.h, c.data), nullptr);
    EXPECT_EQ(cpu_cycles, c.cycles) << c.type << " " << c.w << "x" << c.h;
    lua_pop(L, 1);
  }
}

TEST_F(Arrays, MapDataNeverWritesPastTheElements) {
  // 8 u8 elements hold four 16-bit values; the text offers eight (ASan sees any overrun of
  // the exact-size block)
  userdata *r = create_userdata(L, "u8", 1, 8, 1, "[map]zzzz00010002000300040005000600070008");
  ASSERT_NE(r, nullptr);
  const uint8_t *e = userdata_elements(r);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e), 8), std::string("\1\0\2\0\3\0\4\0", 8));
  lua_pop(L, 1);
}

TEST_F(Arrays, BulkMethodsCharge) {
  ASSERT_EQ(run("r1 = userdata('u8', 1) r128 = userdata('u8', 64, 2) i = userdata('i32', 10) "
                "clear, crc, width = USERDATA.clear, USERDATA.crc, USERDATA.width "
                "upoke, upeek = USERDATA.poke, USERDATA.peek"),
            "");
  const ChargeCase cases[] = {
      {"clear", "r1", 1},           {"clear", "r128", 2},
      {"crc", "r128", 0},           {"width", "i", 0},
      {"upoke", "i, 0x9000", 2},    {"upoke", "i, 0x9000, 0, 3", 1},
      {"upeek", "i, 0x9000, 2", 2}, {"upeek", "i, 0, 10", 1},
      {"upoke", "vec(1), 0", 0},  // a charge of 0 costs 1; f64 nothing
  };
  expect_charges(cases);
}

// A sort charges 3/4 cycle a comparison for each whole 128 bytes of a row and one more: rows of
// 1 and 127 bytes pay once, of 128 and 129 twice. The comparisons are counted by the sort itself
// (what it returns), so the case holds whatever order the C library compares in.
TEST_F(Arrays, SortChargesForEachChunkOfARow) {
  for (const int width : {1, 127, 128, 129}) {
    ASSERT_EQ(run("a = userdata('u8', " + std::to_string(width) + ", 5) sort = USERDATA.sort"), "");
    const int comparisons = std::stoi(run("return a:sort()"));
    ASSERT_GE(comparisons, 4) << width;
    EXPECT_EQ(charge("sort", "a"), (width / 128 + 1) * (3 * comparisons / 4)) << width;
  }
}

// Element keys and the RAM copies at the first and the last element and one past each end:
// a key outside the elements reads nil and writes nothing (neither the header before them
// nor the rounding bytes after), and a copy's count is cut at the last element.
TEST_F(Arrays, ElementsAndRamCopiesAtTheirEndsAndOnePast) {
  constexpr int32_t kRam = 0x9000;
  using Bytes = std::array<uint8_t, 8>;
  struct {
    const char *code, *result;
    Bytes elements, ram;  // after the code: the 8-byte element area, RAM from kRam
  } cases[] = {
      {"return a[-1], a[0]", "nil\t1", {1, 2, 3}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"return a[2], a[3]", "3\tnil", {1, 2, 3}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"a[-1] = 9", "", {1, 2, 3}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"a[0] = 7 a[2] = 9 a[3] = 5", "", {7, 2, 9}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"a:poke(0x9000, 0, 3)", "", {1, 2, 3}, {1, 2, 3, 0xaa}},
      {"a:poke(0x9000, 0, 4)", "", {1, 2, 3}, {1, 2, 3, 0xaa}},
      {"a:poke(0x9000, 1)", "", {1, 2, 3}, {2, 3, 0xaa, 0xaa}},
      {"a:peek(0x9000, 0, 2)", "", {0xaa, 0xaa, 3}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"a:peek(0x9000, 0, 3)", "", {0xaa, 0xaa, 0xaa}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"a:peek(0x9000, 0, 4)", "", {0xaa, 0xaa, 0xaa}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"a:peek(0x9000, 2, 2)", "", {1, 2, 0xaa}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"a:poke(0x9000, -1)", "", {1, 2, 3}, {1, 2, 3, 0xaa}},
      {"a:peek(0x9000, -1, 1)", "", {0xaa, 2, 3}, {0xaa, 0xaa, 0xaa, 0xaa}},
      {"b = userdata('i64', 1) b:peek(0x9000) return b[0]",
       "2863311530",
       {1, 2, 3},
       {0xaa, 0xaa, 0xaa, 0xaa}},
      {"b = userdata('i16', 1) b:peek(0x9000) return b[0]", "-21846", {1, 2, 3}, {0xaa, 0xaa, 0xaa, 0xaa}},
  };
  for (const auto &c : cases) {
    // three u8 elements in an 8-byte area: five rounding bytes after them
    userdata *r = create_userdata(L, "u8", 1, 3, 1, "010203");
    ASSERT_NE(r, nullptr);
    lua_setglobal(L, "a");
    for (int i = 0; i < 8; i++) ::poke(kRam + i, i < 4 ? 0xaa : 0);
    uint8_t header[sizeof(userdata)];
    memcpy(header, r, sizeof header);
    EXPECT_EQ(run(c.code), c.result) << c.code;
    EXPECT_EQ(memcmp(header, r, sizeof header), 0) << c.code;
    Bytes elements, ram;
    memcpy(elements.data(), userdata_elements(r), elements.size());
    for (int i = 0; i < 8; i++) ram[i] = static_cast<uint8_t>(::peek(kRam + i));
    EXPECT_EQ(elements, c.elements) << c.code;
    EXPECT_EQ(ram, c.ram) << c.code;
  }
}

// Element copies into a destination array, at its last element, one before and one past: the
// array's rounding bytes after its three elements stay zero. An in-place transpose swaps each
// pair through an element-sized scratch; elements are 1, 2, 4 or 8 bytes by type, so the
// widest types (every byte of their values set) fill that scratch whole.
TEST_F(Arrays, TakeAndTransposeFillTheirDestinationsAtTheirEndsAndOnePast) {
  using Bytes = std::array<uint8_t, 8>;
  const struct {
    int dest_offset;
    Bytes elements;  // the destination's 8-byte element area after the take
  } takes[] = {{1, {0, 9, 0}}, {2, {0, 0, 9}}, {3, {0, 0, 0}}, {4, {0, 0, 0}}};
  for (const auto &c : takes) {
    EXPECT_EQ(
        run("s = userdata('u8', 2, 1) s:set(0, 0, 9, 9) i = userdata('i32', 1, 1) d = userdata('u8', 3) "
            "return s:take(i, d, 0, " +
            std::to_string(c.dest_offset) + ", 1, 1, 1, 1) == d"),
        "true")
        << c.dest_offset;
    lua_getglobal(L, "d");
    userdata *d = to_userdata_record(L, -1);
    ASSERT_NE(d, nullptr);
    Bytes elements;
    memcpy(elements.data(), userdata_elements(d), elements.size());
    EXPECT_EQ(elements, c.elements) << c.dest_offset;
    lua_pop(L, 1);
  }
  const struct {
    const char *type, *result;
  } transposes[] = {
      {"u8", "1\t3\t2\t4"},
      {"i16", "1\t3\t2\t4"},
      {"i32", "1\t3\t2\t4"},
      {"i64", "-81985529216486896\t-72057594037927937\t72623859790382856\t4"},
      {"f64", "-1.5e+300\t3.25\t-2.125\t4.0"},
  };
  for (const auto &c : transposes) {
    const std::string values = std::string(c.type) == "i64"   ? "-81985529216486896, 72623859790382856, "
                                                                "-72057594037927937, 4"
                               : std::string(c.type) == "f64" ? "-1.5e300, -2.125, 3.25, 4"
                                                              : "1, 2, 3, 4";
    EXPECT_EQ(run("local u = userdata('" + std::string(c.type) + "', 2, 2) u:set(0, 0, " + values +
                  ") u:transpose(true) return u:get(0, 0, 4)"),
              c.result)
        << c.type;
  }
}

// The general product written over its first operand copies the rows it still needs into a
// scratch area that starts at 128 elements and grows: one row of 127, 128 and 129 elements.
TEST_F(Arrays, AProductOverItsOperandFillsItsScratchAtItsEndsAndOnePast) {
  for (int n : {127, 128, 129, 1000}) {
    const std::string code =
        "local a = userdata('f64', 1, " + std::to_string(n) +
        ") for y = 0, a:height() - 1 do a:set(0, y, y + 1) end local b = userdata('f64', 1, 1) "
        "b:set(0, 0, 2) a:matmul(b, true) local s = 0 for y = 0, a:height() - 1 do s = s + "
        "a:get(0, y) end return s, a:get(0, a:height() - 1)";
    EXPECT_EQ(run(code), std::to_string(n * (n + 1)) + ".0\t" + std::to_string(2 * n) + ".0") << n;
  }
}

TEST_F(Arrays, DuplicatesAreIndependent) {
  userdata *a = create_userdata(L, "i16", 2, 3, 2, "000100020003000400050006");
  ASSERT_NE(a, nullptr);
  userdata *b = push_duplicate_userdata(L, a);
  ASSERT_NE(b, a);
  EXPECT_EQ(memcmp(a, b, 16 + 12), 0);
  lua_setglobal(L, "b");
  lua_setglobal(L, "a");
  EXPECT_EQ(run("b[0] = 99 return a[0], b[0], b:attribs()"), "1\t99\t3\t2\ti16\t2");
}

TEST_F(Arrays, TheMapArrayIsTheLastI16MappedAtItsAddress) {
  EXPECT_EQ(run("m = userdata('i16', 4096) return _map_ram(m, 0x100000)"), "8192");
  lua_getglobal(L, "m");
  EXPECT_EQ(proc->map_userdata, to_userdata_record(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(run("return _map_ram(m, 0x100001), _map_ram(userdata('i32', 4), 0x100000)"), "8192\t16");
  EXPECT_EQ(proc->map_userdata, nullptr);
  EXPECT_EQ(run("_map_ram(m, 0x100000) return select('#', _map_ram(vec(1), 0x100000))"), "0");
  EXPECT_EQ(proc->map_userdata, nullptr);  // an f64 array clears it too, mapping nothing
  // the map array stays alive while it is the map array, even without a window
  EXPECT_EQ(run("_map_ram(m, 0x100000) _unmap_ram(m) m = nil collectgarbage() collectgarbage() "
                "for i = 1, 50 do userdata('i16', 4096) end collectgarbage()"),
            "");
  ASSERT_NE(proc->map_userdata, nullptr);
  EXPECT_EQ(proc->map_userdata->width, 4096);
  EXPECT_EQ(proc->map_userdata->utype, UTYPE_I16);
}

TEST_F(Arrays, BlocksThatOnlyLookLikeArrays) {
  struct Case {
    uint8_t code;
    int8_t dims;
    int32_t w, h;
    size_t size;
  } cases[] = {
      {3, 1, 100, 1, 32},  // elements past the block
      {5, 1, 1, 1, 32},    // unknown type code
      {3, 3, 1, 1, 32},    // bad dims
      {3, 1, 2, 2, 64},    // 1-D with a height
      {3, 2, 0, 1, 32},    // empty
      {14, 2, 1, 3, 32},   // 24 element bytes in a 16-byte element area
      {3, 1, 1, 1, 12},    // shorter than a header
      {3, 1, 1, 1, 15},    // a byte short of a header
      {3, 1, 17, 1, 32},   // 17 element bytes in a 16-byte element area
  };
  for (const auto &c : cases) {
    void *p = lua_newuserdatauv(L, c.size, 0);
    memset(p, 0, c.size);
    userdata h{c.code, c.dims, c.w, c.h, {0, 0, 0, 0}};
    memcpy(p, &h, c.size < sizeof h ? c.size : sizeof h);
    EXPECT_EQ(to_userdata_record(L, -1), nullptr) << int(c.code) << " " << c.w << "x" << c.h;
    lua_getglobal(L, "USERDATA");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "u");
    EXPECT_EQ(run("local n = 0 for k, f in pairs(USERDATA) do n = n + select('#', f(u, 0, 0)) end "
                  "u[0] = 1 return n, select('#', _map_ram(u, 0x20000)), select('#', _unmap_ram(u))"),
              "0\t0\t0");
  }
  lua_pushlightuserdata(L, this);
  EXPECT_EQ(to_userdata_record(L, -1), nullptr);
  lua_pop(L, 1);
  // an array whose block ends right after its elements still duplicates safely
  void *p = lua_newuserdatauv(L, 16 + 3, 0);
  userdata h{UTYPE_U8, 1, 3, 1, {0, 0, 0, 0}};
  memcpy(p, &h, sizeof h);
  memcpy(static_cast<uint8_t *>(p) + 16, "\x07\x08\x09", 3);
  userdata *src = to_userdata_record(L, -1);
  ASSERT_NE(src, nullptr);
  userdata *copy = push_duplicate_userdata(L, src);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(userdata_elements(copy)), 8),
            std::string("\7\x8\x9\0\0\0\0\0", 8));
  lua_pop(L, 2);
}

// An f64 array 2 to 5 wide shows its first row (a 3 x 4 one all four), the others their
// address; a height only for two dimensions.
TEST_F(Arrays, TextAndHeightAtTheirEndsAndOnePast) {
  const struct {
    const char *code, *result;
  } cases[] = {
      {"return tostring(vec(1)):sub(1, 10)", "userdata: "},
      {"return tostring(vec(1, 2))", "(1, 2)"},
      {"return tostring(vec(1, 2, 3, 4, 5))", "(1, 2, 3, 4, 5)"},
      {"return tostring(vec(1, 2, 3, 4, 5, 6)):sub(1, 10)", "userdata: "},
      {"return tostring(userdata('f64', 3, 4, '1,2,3,4,5,6,7,8,9,10,11,12'))",
       "(1, 2, 3),\n(4, 5, 6),\n(7, 8, 9),\n(10, 11, 12)"},
      {"return tostring(userdata('f64', 2, 4, '1,2,3,4'))", "(1, 2)"},
      {"return userdata('u8', 3, 2):height(), userdata('u8', 3):height()", "2\tnil"},
  };
  for (const auto &c : cases) EXPECT_EQ(run(c.code), c.result) << c.code;
}

}  // namespace
