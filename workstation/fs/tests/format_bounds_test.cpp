// The caps of the ROM cart's unpacked size and of object text's binary pieces, each tried
// exactly at its bound and one past it, in a table per reader. The ROM's cap is read from the
// block's own sequences before anything is unpacked, so a cart past it is refused by its
// reason, not by running out of room part way.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/compress.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/tests/base64_text.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/fs/tests/vok_fixture.h"
#include "workstation/fs/vok.h"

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
  // The value's dump, or the reader's reason when it reads nothing.
  std::string value(const std::string &text) {
    const std::string r = read(text);
    return r == "0:" ? std::string("refused: ") + vok_read_error() : r.substr(r.find(':') + 1);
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

// A string of n "v" as object text (and as its dump).
std::string quoted(size_t n) { return "\"" + std::string(n, 'v') + "\""; }

std::string nested(int n) {
  return std::string(static_cast<size_t>(n), '{') + std::string(static_cast<size_t>(n), '}');
}

// Binary strings (the 8 bytes of their head, their length against the bytes left and the
// 33,554,431-byte cap), LZ4 wrappers (the 12 bytes of their head, the block against the bytes
// left, the raw size against 256 bytes a compressed byte and 64 bytes more, and the 64 MiB a read
// may unpack), numbers (44 characters read as one), and the nesting depth.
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
  };
  for (const Case &c : cases) EXPECT_EQ(value(c.text), c.value) << c.what;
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
