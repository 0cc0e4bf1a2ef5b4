// The caps of the ROM cart's unpacked size and of object text's binary pieces, each tried
// exactly at its bound and one past it, in a table per reader. The ROM's cap is read from the
// block's own sequences before anything is unpacked, so a cart past it is refused by its
// reason, not by running out of room part way.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engine/compress.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/base64_text.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/fs/tests/vok_fixture.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/message.h"
#include "workstation/userdata/userdata.h"

namespace tvfs {
namespace {

constexpr int64_t kRomCap = int64_t{64} << 20;

// A ROM whose block unpacks to exactly `total` bytes: one file "f" filled with "q", written as
// its 8 bytes of head and one "q" in literals, a copy of the "q" before it of all but the last
// 5 bytes, then those 5 as literals (a block ends in literals). The copy's length goes on in
// bytes of 255, so the block is small whatever it unpacks to.
std::string rom_unpacking_to(int64_t total) {
  std::string block(1, '\x8F');  // 8 literals, a copy of 15 and more
  block += std::string("f\0\xff", 3) + u32le(static_cast<uint32_t>(total - 7)) + "q";
  block += std::string("\x01\0", 2);  // the copy's offset: the byte before
  int64_t more = total - 8 - 5 - 4 - 15;
  for (; more >= 255; more -= 255) block += '\xff';
  block += static_cast<char>(more);
  block += "\x50qqqqq";
  return std::string("tvq\x02", 4) + u32le(static_cast<uint32_t>(block.size())) + block;
}

class RomCap : public DriveTest {
 protected:
  // The damage the reader finds unpacking the bytes into a fresh folder ("" when whole).
  std::string unpack(const char *folder, const std::string &bytes) {
    Buffer *b = create_buffer_2(0, 0);
    bwrite(bytes.data(), 1, static_cast<int>(bytes.size()), b);
    b->cursor = 0;
    pmkdir(folder);
    cart_unpack_damage = nullptr;
    testing::internal::CaptureStdout();
    populate_ram_folder_from_tvq_rom_buffer_ex(folder, b, 0);
    testing::internal::GetCapturedStdout();
    destroy_buffer(b);
    const char *d = cart_unpack_damage;
    cart_unpack_damage = nullptr;
    return d != nullptr ? d : "";
  }
  // The damage the write-back's check finds in the bytes (nullptr when whole).
  static const char *check(const std::string &bytes) {
    Buffer *b = create_buffer_2(0, 0);
    bwrite(bytes.data(), 1, static_cast<int>(bytes.size()), b);
    const char *why = tvq_rom_damage(b);
    destroy_buffer(b);
    return why;
  }
};

const char kOverCap[] = "it unpacks to more than a cart may hold (64 MiB)";

TEST_F(RomCap, UnpackedSizeAtTheCapAndOnePast) {
  // At the cap the block unpacks whole (checked as the write-back checks a cart, which unpacks
  // and keeps nothing); one byte past it, and a block that would make 200 MB, are refused by
  // their size before a byte is unpacked.
  EXPECT_EQ(unpack("/ram/small", rom_unpacking_to(4096)), "");
  EXPECT_EQ(DriveTest::read_file("/ram/small/f"), std::string(4096 - 7, 'q'));
  EXPECT_EQ(check(rom_unpacking_to(kRomCap)), nullptr);
  struct Case {
    const char *what;
    std::string rom;
  } past[] = {
      {"one byte past the cap", rom_unpacking_to(kRomCap + 1)},
      {"200 MB", rom_unpacking_to(int64_t{200} << 20)},
  };
  for (const Case &c : past) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack("/ram/past", c.rom), kOverCap);
    EXPECT_EQ(DriveTest::read_file("/ram/past/f"), "<none>");
    EXPECT_STREQ(check(c.rom), kOverCap);
  }
  // A copy whose length runs past the block is damage, not a size; and so is a block that
  // unpacks to nothing, while one byte is an unpacked list (of no whole entry).
  std::string cut = rom_unpacking_to(kRomCap);
  cut.resize(cut.size() - 8);
  cut.replace(4, 4, u32le(static_cast<uint32_t>(cut.size() - 8)));
  const struct {
    const char *what;
    std::string rom;
    const char *unpacked, *checked;
  } small[] = {
      {"a copy past the block", cut, "its compressed contents do not unpack (cut short or damaged)",
       "its compressed contents do not unpack"},
      {"a block of no bytes unpacked", std::string("tvq\x02\1\0\0\0\0", 9),
       "its compressed contents do not unpack (cut short or damaged)",
       "its compressed contents do not unpack"},
      {"a block of 1 byte unpacked", std::string("tvq\x02\2\0\0\0\x10q", 10),
       "its list of entries is damaged", nullptr},
  };
  for (const auto &c : small) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpack("/ram/cut", c.rom), c.unpacked);
    EXPECT_STREQ(check(c.rom), c.checked);
  }
}

// The write-back's check of a ROM cart's head, at its ends and one past: the 8 bytes of each
// form's head, whole and one short, and the length of the older code and of the contents at
// the bytes there and one past them. A head one short is told without a byte read past it.
TEST_F(RomCap, HeadsAtTheirEndsAndOnePast) {
  const std::string old_head("\0vqa\0\0", 6);
  const struct {
    const char *what;
    std::string rom;
    const char *checked;
  } cases[] = {
      {"older code of 8 bytes, all there", old_head + std::string("\0\x08", 2), nullptr},
      {"older code of 9 bytes, 8 there", old_head + std::string("\0\x09", 2),
       "its compressed code is cut short"},
      {"older code's head one short", old_head + std::string("\0", 1), "it is no ROM cart"},
      {"a head of 8 bytes naming no contents", std::string("tvq\x02\0\0\0\0", 8),
       "its contents are cut short"},
      {"a head one short", std::string("tvq\x02\0\0\0", 7), "it is no ROM cart"},
      {"contents one byte past the bytes there", std::string("tvq\x02\2\0\0\0\x10", 9),
       "its contents are cut short"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_STREQ(check(c.rom), c.checked);
  }
}

// Code compressed on its own (the older ROM form): its head says at most 65,535 characters,
// and that many are kept whole in main.lua.
TEST_F(RomCap, OlderCodeOfTheMostItsHeadCanSay) {
  std::string code;
  for (int i = 0; code.size() < 65535; i++)
    code += "x" + std::to_string(i % 977) + "=" + std::to_string(i) + "\n";
  code.resize(65535);
  std::vector<uint8_t> packed(2 * code.size() + 64);
  packed.resize(static_cast<size_t>(vqa_compress(reinterpret_cast<const uint8_t *>(code.data()),
                                                 packed.data(), static_cast<int>(code.size()))));
  EXPECT_EQ(unpack("/ram/code", std::string(packed.begin(), packed.end())), "");
  EXPECT_EQ(DriveTest::read_file("/ram/code/main.lua"), code);
}

class VokBounds : public VokFixture {
 protected:
  // The value's dump (and the header's, after a "|"), or the reader's reason when it reads
  // nothing. The bytes are read from a block of exactly their size, so a look one past them shows.
  std::string value(const std::string &text) {
    using namespace tvlua;
    const std::vector<char> exact(text.begin(), text.end());
    const int base = lua_gettop(L);
    const int n = destringify_object(L, exact.data(), exact.size());
    EXPECT_EQ(lua_gettop(L), base + n) << "stack not balanced";
    const std::string out = n == 0 ? std::string("refused: ") + vok_read_error() : dump_top(n);
    lua_settop(L, base);
    return out;
  }
  // What stringify_object answers for the string s under the message limit, alone or as the
  // value of a table's key "a", and the length of the text it wrote. With an array of u8
  // elements, the table holds it too under "_", written first and as a binary block.
  std::pair<int, int32_t> write_limited(const std::string &s, bool in_table, int array = 0) {
    using namespace tvlua;
    const int base = lua_gettop(L);
    if (in_table) lua_createtable(L, 0, 2);
    if (array > 0) {
      EXPECT_NE(create_userdata(L, "u8", 1, array, 1, nullptr), nullptr);
      lua_setfield(L, -2, "_");
    }
    lua_pushlstring(L, s.data(), s.size());
    if (in_table) lua_setfield(L, -2, "a");
    Buffer *b = create_buffer_2(16, BUFFER_GROUP_API);
    const int r = stringify_object(L, -1, b, VOK_SIZE_LIMIT | (array > 0 ? VOK_BINARY_USERDATA : 0));
    const int32_t length = b->length;
    destroy_buffer(b);
    lua_settop(L, base);
    return {r, length};
  }
};

std::string lz4(uint32_t c, uint32_t r, const std::string &block) {
  return std::string("lz4\0", 4) + u32le(c) + u32le(r) + block;
}

// A whole LZ4 wrapper of a text.
std::string wrapped(const std::string &text, uint32_t declared_c = 0) {
  std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(text.size()))), '\0');
  const int c = LZ4_compress_default(text.data(), block.data(), static_cast<int>(text.size()),
                                     static_cast<int>(block.size()));
  block.resize(static_cast<size_t>(c));
  return lz4(declared_c != 0 ? declared_c : static_cast<uint32_t>(c), static_cast<uint32_t>(text.size()),
             block);
}

// The state's allocator, refusing every new block of `from` bytes or more.
struct RefusingAlloc {
  tvlua::lua_Alloc real;
  void *ud;
  size_t from;
  static void *alloc(void *ud, void *ptr, size_t osize, size_t nsize, int after_gc, size_t charge) {
    auto *self = static_cast<RefusingAlloc *>(ud);
    if (ptr == nullptr && nsize >= self->from) return nullptr;
    return self->real(self->ud, ptr, osize, nsize, after_gc, charge);
  }
};

// A string of n "v" as object text (and as its dump).
std::string quoted(size_t n) { return "\"" + std::string(n, 'v') + "\""; }

std::string nested(int n, const std::string &inside = "") {
  return std::string(static_cast<size_t>(n), '{') + inside + std::string(static_cast<size_t>(n), '}');
}

// The dump of a value n tables deep, each the one before's first element.
std::string nested_dump(int n, const std::string &inside) {
  std::string out = inside;
  for (int i = 0; i < n; i++) out = "{[1]=" + out + "}";
  return out;
}

// Binary strings (the 8 bytes of their head, their length against the bytes left and the
// 33,554,431-byte cap), LZ4 wrappers (the 12 bytes of their head, the block against the bytes
// left, the raw size against 256 bytes a compressed byte and 64 bytes more, and the 64 MiB a read
// may unpack), numbers (44 characters read as one), every scan that meets the end of the bytes,
// the ranges of bytes the reader tells apart, a typed array's sizes, the nesting depth, and the
// writer's limit.
TEST_F(VokBounds, EachPieceAtAndPastItsBound) {
  const std::string str("str\0", 4);
  const std::string nil_wrapper = wrapped("nil");
  const uint32_t nil_c = static_cast<uint32_t>(nil_wrapper.size() - 12);
  const std::string zeros(4, '\0');
  const std::string block_of_a_quarter_mib(1 << 18, '\0');
  struct Case {
    const char *what;
    std::string text;
    std::string value;
  } cases[] = {
      {"binary string head, 8 bytes", str + u32le(0), "\"\""},
      {"binary string head, 7 bytes", str + std::string(3, '\0'), "refused: binary string cut short"},
      {"binary string of the bytes left", str + u32le(3) + "abc", "\"abc\""},
      {"binary string one past the bytes left", str + u32le(4) + "abc",
       "refused: binary string runs past the end"},
      {"binary string at the cap", str + u32le(33554431), "refused: binary string runs past the end"},
      {"binary string one past the cap", str + u32le(33554432), "refused: binary string too long"},
      {"LZ4 head, 12 bytes", lz4(0, 0, ""), "refused: lz4 sizes do not match"},
      {"LZ4 head, 11 bytes", lz4(0, 0, "").substr(0, 11), "refused: lz4 wrapper cut short"},
      {"LZ4 block of the bytes left", nil_wrapper, "nil"},
      {"LZ4 block one past the bytes left", wrapped("nil", nil_c + 1),
       "refused: lz4 block runs past the end"},
      {"LZ4 raw size 256 x 4 + 64", lz4(4, 256 * 4 + 64, zeros), "refused: lz4 sizes do not match"},
      {"LZ4 raw size 256 x 4 + 65", lz4(4, 256 * 4 + 65, zeros), "refused: lz4 raw size too large"},
      {"LZ4 raw size of 64 MiB", lz4(1 << 18, 64 << 20, block_of_a_quarter_mib),
       "refused: lz4 sizes do not match"},
      {"LZ4 raw size one past 64 MiB", lz4(1 << 18, (64 << 20) + 1, block_of_a_quarter_mib),
       "refused: lz4 raw size too large"},
      // a number's characters past the 44th start a value of their own
      {"number of 44 characters", "{" + std::string(44, '1') + "}", "{[1]=1.1111111111111e+43f}"},
      {"number of 45 characters", "{" + std::string(45, '1') + "}", "{[1]=1.1111111111111e+43f,[2]=1}"},
      // the end of the bytes is the end of the text, wherever a scan runs into it
      {"blanks to the end", " ", "refused: no value"},
      {"a key to the end", "{abc", "refused: bad key"},
      {"base64 to the end", "b64:" + b64("{1}"), "{[1]=1}"},
      {"a typed array's name to the end", R"(userdata("u8)", "refused: typed array without its quotes"},
      {"a typed array's sizes to the end", R"(userdata("u8",1)", "refused: typed array without its elements"},
      {"a typed array's closing quote last", R"(userdata("u8",1,"01")", "u8[1x1/1](1)"},
      {"a header to the end", "--[[vok]", "nil|{}"},
      {"a header and its line break alone", "--[[vok]]\n", "nil|{}"},
      {"a header's first six bytes", "--[[vo", "refused: bad number"},
      // the first byte of a text: a control byte or one from 0x80 makes nil, a space or 0x7f not
      {"0x1f first", "\0371", "nil"},
      {"a space first", " 1", "1"},
      {"0x7f first", "\1771", "refused: no value"},
      {"0x80 first", "\2001", "nil"},
      // a word stands alone before a byte up to a space, or from 0x80
      {"inf and a space", "inf ", "inff"},
      {"inf and !", "inf!", "refused: no value"},
      {"inf and 0x7f", "inf\x7f", "refused: no value"},
      {"inf and 0x80", "inf\x80", "inff"},
      // a key's bytes: letters and "_", digits after the first; each range at its ends and one past
      {"a key of A", "{A=1}", R"({["A"]=1})"},
      {"a key of @", "{@=1}", "refused: no value"},
      {"a key of Z", "{Z=1}", R"({["Z"]=1})"},
      {"a key and [", "{a[=1}", "refused: bad key"},
      {"a key and `", "{a`=1}", "refused: bad key"},
      {"a key of z", "{z=1}", R"({["z"]=1})"},
      {"a key and 0", "{a0=1}", R"({["a0"]=1})"},
      {"a key and /", "{a/=1}", "refused: bad key"},
      {"a key and 9", "{a9=1}", R"({["a9"]=1})"},
      {"a key and :", "{a:=1}", "refused: bad key"},
      // a number's digits run from 0 to 9: the byte before or after them ends it
      {"a number and 0", "10", "10"},
      {"a number and /", "1/", "1"},
      {"a number and 9", "19", "19"},
      {"a number and :", "1:", "1"},
      // the blanks before a value: bytes 0x01 to 0x20 and from 0x80
      {"a zero byte before a value", std::string("{a=") + '\0' + "1}", "refused: no value"},
      {"0x01 before a value", "{a=\0011}", R"({["a"]=1})"},
      {"a space before a value", "{a= 1}", R"({["a"]=1})"},
      {"! before a value", "{a=!1}", "refused: no value"},
      {"0x7f before a value", "{a=\1771}", "refused: no value"},
      {"0x80 before a value", "{a=\2001}", R"({["a"]=1})"},
      // a decimal escape takes up to three digits, 0 to 9
      {"an escape before /", R"("\6/")", R"("\6/")"},
      {"an escape before :", R"("\6:")", R"("\6:")"},
      {"an escape of 9", R"("\9")", R"("\9")"},
      // a typed array's sizes: blanks from tab to carriage return before each, digits 0 to 9
      {"a tab before a size", "userdata(\"u8\",\t2,\"0102\")", "u8[2x1/1](1,2)"},
      {"a backspace before a size", "userdata(\"u8\",\b2,\"0102\")", "u8[1x1/1](1)"},
      {"a carriage return before a size", "userdata(\"u8\",\r2,\"0102\")", "u8[2x1/1](1,2)"},
      {"0x0e before a size", "userdata(\"u8\",\0162,\"0102\")", "u8[1x1/1](1)"},
      {"a size of /", R"(userdata("u8",/,"01"))", "u8[1x1/1](1)"},
      {"a size of :", R"(userdata("u8",:,"01"))", "u8[1x1/1](1)"},
      {"a size of 9", R"(userdata("u8",9,"01"))", "u8[9x1/1](1,0,0,0,0,0,0,0,0)"},
      {"a size of 10", R"(userdata("u8",10,"01"))", "u8[10x1/1](1,0,0,0,0,0,0,0,0,0)"},
      {"a size of 2 and /", R"(userdata("u8",2/,"01"))", "u8[2x1/1](1,0)"},
      {"a size of 2 and :", R"(userdata("u8",2:,"01"))", "u8[2x1/1](1,0)"},
      {"elements of one character", R"(userdata("f64",1,"5"))", "f64[1x1/1](5.0)"},
      {"elements a digit short", R"(userdata("u8",2,"011"))", "u8[2x1/1](1,0)"},
      {"a type name of one character", R"(userdata("i",1,"1234"))", "i64[1x1/1](0)"},
      {"the legacy form and its parenthesis", R"({userdata("[gfx]0201ab"),1})",
       "{[1]=u8[2x1/2](10,11),[2]=1}"},
      // each step down counts against the depth: a table, a bracketed key, a call, base64
      {"a number 256 tables deep", nested(256, "1"), nested_dump(256, "1")},
      {"a bracketed key 255 tables deep", nested(255, "[1]=1"), nested_dump(255, "1")},
      {"a bracketed key 256 tables deep", nested(256, "[1]=1"), "refused: nested too deep"},
      {"a call 255 tables deep", nested(255, R"(unvok("1"))"), nested_dump(255, "1")},
      {"a call 256 tables deep", nested(256, R"(unvok("1"))"), "refused: nested too deep"},
      {"base64 254 tables deep", nested(254, "unvok(\"b64:" + b64("1") + "\")"), nested_dump(254, "1")},
      {"base64 255 tables deep", nested(255, "unvok(\"b64:" + b64("1") + "\")"), "refused: nested too deep"},
      {"LZ4 255 tables deep", nested(255, wrapped("1")), nested_dump(255, "1")},
      {"LZ4 256 tables deep", nested(256, wrapped("1")), "refused: nested too deep"},
      {"base64 of str 254 tables deep", nested(254, "unvok(\"b64:" + b64("str") + "\")"),
       nested_dump(254, "\"str\"")},
      {"base64 of str 255 tables deep", nested(255, "unvok(\"b64:" + b64("str") + "\")"),
       "refused: nested too deep"},
  };
  for (const Case &c : cases) EXPECT_EQ(value(c.text), c.value) << c.what;
  // A header's body counts as a table, and a header too deep leaves the value alone; a raw text
  // needs the whole of its 20-byte header. A header ends at its first "]]", also where that is
  // the last of the bytes. A header that is not whole is reported as it is read.
  testing::internal::CaptureStdout();
  const std::string raw_header = "--[[vok_format=\"raw\"";
  Case headers[] = {
      {"a header 255 tables deep", "--[[vok,a=" + nested(255) + "]]\n1",
       "1|{[\"a\"]=" + nested_dump(254, "{}") + "}"},
      {"a header 256 tables deep", "--[[vok,a=" + nested(256) + "]]\n1", "1"},
      {"a header closed at the end", "--[[vok]]", "nil|{}"},
      {"a header with a bracket inside", "--[[vok,[1]=2]]\n5", "5|{[1]=2}"},
      {"a raw header of 20 bytes", raw_header, "\"\""},
      {"a raw header of 19 bytes", raw_header.substr(0, 19), "nil"},
  };
  for (const Case &c : headers) EXPECT_EQ(value(c.text), c.value) << c.what;
  testing::internal::GetCapturedStdout();
  // An array may have as many elements as 65,536 and 256 for every byte of its text: one side
  // given or two, one of them 1.
  for (const std::string prefix : {R"(userdata("u8",)", R"(userdata("u8",1,)"}) {
    const int64_t most = 65536 + 256 * static_cast<int64_t>(prefix.size() + 5 + 4);
    for (int64_t count : {most, most + 1}) {
      const std::string text = prefix + std::to_string(count) + R"(,""))";
      ASSERT_EQ(text.size(), prefix.size() + 5 + 4);
      const std::string sizes =
          prefix.size() == 14 ? std::to_string(count) + "x1/1" : "1x" + std::to_string(count) + "/2";
      const std::string want =
          count == most ? "u8[" + sizes + "](0,0," : "refused: typed array larger than its input";
      EXPECT_EQ(value(text).substr(0, want.size()), want) << text;
    }
  }
  // Base64 text decodes into a block of three bytes for every four characters, rounded up: each
  // remainder of four, at a length that takes the block to the C heap, where a byte past it
  // shows, and the same texts read whole as base64.
  struct {
    const char *what;
    std::string encoded, value;
  } base64_cases[] = {
      {"base64 of 4n characters", b64(quoted(700)), quoted(700)},
      {"base64 of 4n + 1 characters", b64(quoted(700)) + "A", quoted(700)},
      {"base64 of 4n + 2 characters", b64(quoted(698)).substr(0, 934), quoted(698)},
      {"base64 of 4n + 3 characters", b64(quoted(699)).substr(0, 935), quoted(699)},
  };
  for (const auto &c : base64_cases) {
    EXPECT_EQ(value("b64:" + c.encoded), c.value) << c.what;
    const int base = tvlua::lua_gettop(L);
    EXPECT_EQ(destringify_object_ex(L, c.encoded.data(), c.encoded.size()), 1) << c.what;
    tvlua::lua_settop(L, base);
  }
  // tables 256 deep read; 257 do not
  EXPECT_EQ(read(nested(256)).substr(0, 2), "1:");
  EXPECT_EQ(value(nested(257)), "refused: nested too deep");
  // The writer under the message limit: a text of exactly the limit is written, one byte more is
  // refused, each byte counted as its escaped form (a space and "~" one byte, 0x1f and 0x7f four),
  // also where the last byte decides and where only the escapes take a text past the limit.
  const int32_t limit = static_cast<int32_t>(kMessageLimit);
  const auto plain = [](int32_t n, const char *last = "") {
    return std::string(static_cast<size_t>(n), 'a') + last;
  };
  const std::string escaped_past(static_cast<size_t>(limit / 4 - 1), '\x01');
  // Beside a binary array, which counts at its full size: a string written as n bytes of text,
  // 0x01 (four bytes each) and "a" for what is left.
  constexpr int kArray = 65536;
  const auto escapes = [](int32_t n) {
    return std::string(static_cast<size_t>(n / 4), '\x01') + std::string(static_cast<size_t>(n % 4), 'a');
  };
  const int32_t beside = write_limited("", true, kArray).second;  // "{_=", the block, ",a=\"\"}"
  const int32_t room = limit - kArray - beside + 1;               // escaped bytes that fit
  struct {
    const char *what;
    std::string s;
    bool in_table;
    int result;
    int32_t length;  // of the text written
    int array = 0;
  } writes[] = {
      {"plain bytes to the limit", plain(limit - 2), false, 0, limit},
      {"plain bytes one past the limit", plain(limit - 1), false, -2, 0},
      {"a space last, to the limit", plain(limit - 3, " "), false, 0, limit},
      {"~ last, to the limit", plain(limit - 3, "~"), false, 0, limit},
      {"0x1f last, to the limit", plain(limit - 6, "\x1f"), false, 0, limit},
      {"0x1f last, one past the limit", plain(limit - 5, "\x1f"), false, -2, 0},
      {"0x7f last, to the limit", plain(limit - 6, "\x7f"), false, 0, limit},
      {"0x7f last, one past the limit", plain(limit - 5, "\x7f"), false, -2, 0},
      // "{a=" and the quotes take 5 bytes, the closing brace is not counted: four bytes of
      // escapes fewer is the nearest a text of them comes to the limit
      {"escapes in a table, within the limit", escaped_past.substr(1), true, 0, limit - 2},
      {"escapes in a table, one past the limit", escaped_past, true, -2, 0},
      // the array's full size and the escapes reach the limit; the text alone stays far below
      {"escapes beside an array, to the limit", escapes(room), true, 0, limit - kArray + 1, kArray},
      {"escapes beside an array, one past the limit", escapes(room + 1), true, -2, 0, kArray},
  };
  for (const auto &c : writes) {
    const auto [result, length] = write_limited(c.s, c.in_table, c.array);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
  }
  // String keys are written in the order of their bytes, also where two differ by one in their
  // first differing byte, and the shorter first where one is the other and a character more.
  std::string letters, runs;
  for (char c = 'a'; c <= 'z'; c++) letters += std::string(c > 'a' ? "," : "") + c + "=1";
  for (size_t n = 1; n <= 20; n++) runs += (n > 1 ? "," : "") + std::string(n, 'a') + "=1";
  EXPECT_EQ(vok("(function() local t = {} for c = 97, 122 do t[string.char(c)] = 1 end return t end)()"),
            "{" + letters + "}");
  EXPECT_EQ(vok("(function() local t = {} for n = 1, 20 do t[string.rep('a', n)] = 1 end return t end)()"),
            "{" + runs + "}");
  // Number keys are written in numeric order, also where an integer and a float lie within one
  // of each other on either side, two integers are one apart and two floats less than one, and at
  // the floats beyond every integer (2^63, -2^64).
  std::string numbers = "{[-1.844674407371e+19]=1";
  for (int k = 8; k >= 1; k--) {
    const std::string whole = std::to_string(k);
    numbers += ",[-" + whole + ".5]=1,[-" + whole + "]=1,[-" + std::to_string(k - 1) + ".75]=1";
  }
  EXPECT_EQ(vok("(function() local t = {[2^63] = 1, [-2^64] = 1} for k = 1, 8 do t[-k] = 1 t[-k - 0.5] = 1 "
                "t[-k + 0.25] = 1 end return t end)()"),
            numbers + ",[9.2233720368548e+18]=1}");
  // Writing a table takes memory for its keys only when it has keys: a table of none is written
  // with no memory to spare. A write refused after its first byte (the memory for a table's keys
  // runs out) takes that byte back too: the buffer's text ends where it did.
  using namespace tvlua;
  ASSERT_EQ(run("keys = {} for i = 1, 30000 do keys['k' .. i] = i end no_keys = {1, 2}"), "");
  ASSERT_TRUE(lua_checkstack(L, 64));  // grown beforehand: the refusals meet the writer alone
  RefusingAlloc refusing{};
  refusing.real = lua_getallocf(L, &refusing.ud);
  const std::tuple<const char *, size_t, const char *> refusals[] = {{"no_keys", 0, "prefix{1,2}"},
                                                                     {"keys", size_t{1} << 20, "prefix"}};
  for (const auto &[global, from, text] : refusals) {
    Buffer *b = create_buffer_from_str("prefix");
    lua_getglobal(L, global);
    refusing.from = from;
    lua_setallocf(L, RefusingAlloc::alloc, &refusing);
    EXPECT_EQ(stringify_object(L, -1, b, 0), strlen(text) > 6 ? 0 : -1) << global;
    lua_setallocf(L, refusing.real, refusing.ud);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length)), text)
        << global;
    EXPECT_EQ(b->data[b->length], 0) << global;
    destroy_buffer(b);
    lua_pop(L, 1);
  }
}

// A binary string of exactly the cap reads whole.
TEST_F(VokBounds, BinaryStringOfTheCapReads) {
  const std::string text = std::string("str\0", 4) + u32le(33554431) + std::string(33554431, 's');
  const int base = tvlua::lua_gettop(L);
  ASSERT_EQ(destringify_object(L, text.data(), text.size()), 1);
  EXPECT_EQ(tvlua::lua_rawlen(L, -1), 33554431u);
  tvlua::lua_settop(L, base);
}

}  // namespace
}  // namespace tvfs
