// The engine's readers of outside bytes at each bound and one past it: the LZ4 block measure
// (its limit, a run against the block's end, a copy against what came before), compressed code
// (each form's head, its declared length against the room given, its items against the bytes
// given), and config.txt (every value's range, as the loader reads it from the file).
#include <gtest/gtest.h>
#include <lz4.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/compress.h"
#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/lz4_size.h"
#include "tests/support/run_program.h"

namespace {

// A block of `literals` bytes, then a copy of the byte before of `copy` bytes (written in bytes
// of 255), then 5 literals.
std::string block(int literals, int64_t copy, int offset = 1) {
  std::string b(1, static_cast<char>(literals << 4 | 15));
  b += std::string(static_cast<size_t>(literals), 'a');
  b += static_cast<char>(offset);
  b += '\0';
  int64_t more = copy - 4 - 15;
  for (; more >= 255; more -= 255) b += '\xff';
  b += static_cast<char>(more);
  return b + "\x50zzzzz";
}

TEST(ReaderLimits, Lz4Measure) {
  const std::string ab = block(2, 1000);
  const std::string lits300 = std::string("\xf0\xff\x1e") + std::string(300, 'q');  // 15 + 255 + 30
  const std::string ab_then_none = ab.substr(0, ab.size() - 6) + '\0';  // the last sequence has no literal
  struct Case {
    const char *what;
    std::string bytes;
    int64_t limit, size;
  } cases[] = {
      {"decodes to the limit", ab, 1007, 1007},
      {"one past the limit", ab, 1006, 1007},
      {"a copy of the bytes before", block(2, 1000, 2), 2000, 1007},
      {"a copy reaching one before the start", block(2, 1000, 3), 2000, -1},
      {"last literals to the block's end", ab, 2000, 1007},
      {"last literals one past the block's end", ab.substr(0, ab.size() - 1), 2000, -1},
      {"a copy's length running past the block", ab.substr(0, 8), 2000, -1},
      {"a block ending in a copy", ab.substr(0, ab.size() - 6), 2000, -1},
      {"literals of a length written on to the limit", lits300, 300, 300},
      {"a length written on one past the limit", lits300.substr(0, 3), 299, 300},
      {"a copy's length past the limit", ab, 900, 901},
      {"a copy to the limit, then a sequence of no literals", ab_then_none, 1002, 1002},
      {"a block ending in a copy one past the limit", ab.substr(0, ab.size() - 6), 1001, 1002},
      {"literals one past the limit, then a copy from before the start", block(2, 1000, 3), 1, 2},
      {"last literals one past the block's end and the limit", ab.substr(0, ab.size() - 1), 1006, -1},
      {"a block ending after a copy's offset, the copy past the limit",
       "\x24"
       "aa\x01" +
           std::string(1, '\0'),
       5, 6},
      {"a block ending inside a copy's offset",
       "\x24"
       "aa\x01",
       5, -1},
  };
  for (const Case &c : cases) {
    // in a block of its own size, so that a read past it shows
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(kelm_lz4_decoded_size(bytes.data(), static_cast<int64_t>(bytes.size()), c.limit), c.size)
        << c.what;
  }
  // The measure agrees with the library's own decoding.
  std::string out(1007, '\0');
  EXPECT_EQ(LZ4_decompress_safe(ab.data(), out.data(), static_cast<int>(ab.size()), 1007), 1007);
}

std::string pack(const std::string &text) {
  std::string packed(2 * text.size() + 64, '\0');
  packed.resize(static_cast<size_t>(vqa_compress(reinterpret_cast<const uint8_t *>(text.data()),
                                                 reinterpret_cast<uint8_t *>(packed.data()),
                                                 static_cast<int>(text.size()))));
  return packed;
}

// A legacy stream: its head (the declared length in bytes 4 and 5), then its codes.
std::string legacy(int declared, const std::string &codes) {
  return std::string(":c:\0", 4) + static_cast<char>(declared >> 8) + static_cast<char>(declared & 255) +
         std::string(2, '\0') + codes;
}

// Compressed code, each source in a block of its own size and each room followed by a marker,
// so that a read or a write past either shows: the current form's 8-byte head, the text it
// declares against the room given (one byte of which keeps the terminating zero), the items
// against the bytes given and the total its head states, a raw block against the room; the
// legacy form's head, its declared length against the room and its codes against the bytes
// given; the signature against the bytes given, and a room of nothing or of the zero alone.
TEST(ReaderLimits, CompressedCode) {
  const std::string text = "function _draw() cls() print(\"limits limits limits\") end";
  const std::string packed = pack(text);
  ASSERT_EQ(packed.size(), 55u);
  const int n = static_cast<int>(text.size());
  // The first 26 bytes in a raw block, begun at the 14th bit after the head.
  const std::string fox =
      pack("the quick brown fox jumps over the lazy dog. the quick brown fox jumps over the lazy dog.");
  std::string total48 = packed.substr(0, 49);  // the head says 48 bytes of the 49 given
  total48[6] = 0, total48[7] = 48;
  const std::string abc = "\x0d\x0e\x0f", copy3x6 = "\x3c\x43";  // literals a b c; offset 3, length 6
  // One literal of the longest prefix (four 1s): list index 240 + 15, the last, and 240 + 16.
  const std::string lit255("\0vqa\0\x01\0\x0a\xdf\x03", 10), lit256("\0vqa\0\x01\0\x0a\x1f\x04", 10);
  using Decoder = int (*)(const uint8_t *, int, uint8_t *, int);
  const Decoder current = vqa_decompress, any = decompress_mini;
  struct Case {
    const char *what;
    Decoder decode;
    std::string bytes;
    int capacity;
    std::string decoded;
    int returns;
  } cases[] = {
      {"the room of the text and its zero", current, packed, n + 1, text, 0},
      {"one byte less", current, packed, n, text.substr(0, text.size() - 1), 0},
      {"two bytes more", current, packed, n + 2, text, 0},
      {"a head of 8 bytes", current, packed.substr(0, 8), n + 1, "", 0},
      {"a head of 7 bytes", current, packed.substr(0, 7), n + 1, "", 0},
      {"the stream a byte short", current, packed.substr(0, 54), n + 1, text, 0},
      {"the stream cut to 48 bytes: the items begun in them", current, packed.substr(0, 48), n + 1,
       text.substr(0, 41), 0},
      {"a head stating 48 bytes of the 49 given", current, total48, n + 1, text.substr(0, 50), 0},
      {"a room that ends inside a raw block", current, fox, 11, "the quick ", 0},
      {"a raw byte begun in the last byte given", current, fox.substr(0, 20), 91, "the quick \x02", 0},
      {"no room at all", current, packed, 0, "", 0},
      {"room for the zero alone", current, packed, 1, "", 0},
      {"a literal of the list's last index", current, lit255, 4, "\xff", 0},
      {"a literal of an index one past the list", current, lit256, 4, "", 0},
      {"a legacy head of 4 bytes", any, legacy(0, "").substr(0, 4), 16, "", 0},
      {"3 bytes, too few for a signature: plain text", any, ":c:", 16, ":c:", 0},
      {"a legacy head of 6 bytes declaring more than the room", any, legacy(9, "").substr(0, 6), 9, "", 1},
      {"a legacy head of 5 bytes", any, legacy(9, "").substr(0, 5), 9, "", 0},
      {"legacy: the declared length and its zero", any, legacy(9, abc + copy3x6), 10, "abcabcabc", 9},
      {"legacy: a byte less", any, legacy(9, abc + copy3x6), 9, "", 1},
      {"legacy: a code past the declared length", any, legacy(3, abc + "\x10"), 4, "abc", 3},
      {"legacy: codes ending before the declared length", any, legacy(5, abc.substr(0, 2)), 6, "ab", 2},
      {"legacy: an escape as the last byte", any, legacy(5, abc.substr(0, 1) + '\0'), 6, "a", 1},
      {"legacy: an escape and its byte as the last two", any, legacy(5, abc.substr(0, 1) + '\0' + 'X'), 6,
       "aX", 2},
      {"legacy: a copy's first byte as the last", any, legacy(5, abc + "\x3c"), 6, "abc", 3},
      {"legacy: a literal after a copy", any, legacy(10, abc + copy3x6 + "\x10"), 11, "abcabcabcd", 10},
      {"legacy: a copy past the declared length", any, legacy(7, abc + copy3x6), 8, "abcabca", 7},
      {"legacy: a copy of offset 1", any, legacy(4, abc.substr(0, 1) + "\x3c\x11"), 5, "aaaa", 4},
      {"legacy: a copy of offset 0", any, legacy(4, abc.substr(0, 1) + "\x3c\x10"), 5, "a", 1},
      {"legacy: a copy reaching one before the start", any, legacy(6, abc + "\x3c\x14"), 7, "abc", 3},
      {"legacy: no room at all", any, legacy(0, ""), 0, "", 0},
      {"plain text: room for the zero alone", any, "ab", 1, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> src(c.bytes.begin(), c.bytes.end());
    std::vector<uint8_t> out(static_cast<size_t>(c.capacity) + 1, 0xEE);
    EXPECT_EQ(c.decode(src.data(), static_cast<int>(src.size()), out.data(), c.capacity), c.returns);
    const char *decoded = reinterpret_cast<const char *>(out.data());
    EXPECT_EQ(std::string(decoded, strnlen(decoded, static_cast<size_t>(c.capacity) + 1)),
              c.capacity == 0 ? "\xEE" : c.decoded);        // nothing written in no room
    EXPECT_EQ(out[static_cast<size_t>(c.capacity)], 0xEE);  // nothing past the room
  }
}

// config.txt as the loader reads it: each value at the ends of its range and one past them.
class ConfigLimits : public testing::Test {
 protected:
  void SetUp() override {
    home = vt_test::make_temp_dir("kelm_cfglimits");
    kelm_config_default();
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    kelm_config_loaded = 0;
  }
  void TearDown() override {
    kelm_config_default();
    kelm_config_loaded = 0;
    vt_test::remove_tree(home);
  }
  void load(const std::string &text) {
    kelm_config_default();
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    kelm_config_loaded = 0;
    std::ofstream(home + "/config.txt", std::ios::binary) << text;
    kelm_config_load();
  }
  std::string home;
};

TEST_F(ConfigLimits, EachValueAtItsEndsAndOnePast) {
  struct Range {
    const char *key;
    int32_t KelmConfig::*field;
    int32_t lo, hi;
    int32_t refused;  // what a value past either end becomes (the nearest end when 0)
  } ranges[] = {
      {"windowed", &KelmConfig::windowed, 0, 1, 0},
      {"foreground_sleep_ms", &KelmConfig::foreground_sleep_ms, 0, 200, 0},
      {"background_sleep_ms", &KelmConfig::background_sleep_ms, 0, 200, 0},
      {"sound_volume", &KelmConfig::sound_volume, 0, 256, 0},
      {"music_volume", &KelmConfig::music_volume, 0, 256, 0},
      {"mix_buffer_size", &KelmConfig::mix_buffer_size, 512, 8192, 1024},
      {"show_fps", &KelmConfig::show_fps, 0, 1, 0},
      {"frameless", &KelmConfig::frameless, 0, 1, 0},
      {"sessions", &KelmConfig::sessions, 0, INT32_MAX - 1, 0},
      {"rmb_key", &KelmConfig::rmb_key, 0, 511, 0},
      {"fullscreen_method", &KelmConfig::fullscreen_method, FULLSCREEN_MAXIMISED_WINDOW, FULLSCREEN_HARDWARE,
       0},
      {"read_controllers_in_background", &KelmConfig::read_controllers_in_background, 0, 1, 0},
      {"use_wget", &KelmConfig::use_wget, 0, 1, 0},
      {"window_size", &KelmConfig::window_width, 0, 16384, 0},
      {"screen_size", &KelmConfig::screen_width, 0, 16384, 0},
      {"window_position", &KelmConfig::window_x, -16384, 16384, 0},
  };
  // One file a column: every value one below its low end, at it, at its high end, one above.
  for (int column = 0; column < 4; column++) {
    std::string text;
    for (const Range &r : ranges) {
      const int64_t v = column == 0   ? int64_t{r.lo} - 1
                        : column == 1 ? r.lo
                        : column == 2 ? r.hi
                                      : int64_t{r.hi} + 1;
      const std::string n = std::to_string(v);
      const bool pair =
          std::string(r.key).find("_size") != std::string::npos || std::string(r.key) == "window_position";
      text += std::string(r.key) + " " + n + (pair ? " " + n : "") + "\n";
    }
    load(text);
    for (const Range &r : ranges) {
      const int32_t at = column < 2 ? r.lo : r.hi;
      const int32_t want = (column == 0 || column == 3) && r.refused != 0 ? r.refused : at;
      EXPECT_EQ(cconfig.*r.field, want) << r.key << " in column " << column;
    }
  }
}

// The scancode map's 512 entries: each side at its ends and one past, a pair past either end
// changing nothing (the reverse map's entry 0 and what follows the map stay as they were).
TEST_F(ConfigLimits, ScancodeMapAtItsEndsAndOnePast) {
  struct {
    const char *pair;
    int a, b;  // the entry set, or b = 0 when none is
  } cases[] = {
      {"0=9", 0, 9},
      {"511=5", 511, 5},
      {"512=6", 512, 0},
      {"5=1", 5, 1},
      {"5=511", 5, 511},
      {"7=512", 7, 0},
      {"8=0", 8, 0},
      // the digits that start the list and each pair after a comma, at each end and one past
      {"9=4", 9, 4},
      {"/,5=6", 5, 0},
      {":,5=6", 5, 0},
      {"512=6,0=7", 0, 7},
      {"512=6,9=7", 9, 7},
      // a pair of b = 0 leaves an entry set before it
      {"8=3,8=0", 8, 3},
      // a scancode past the int range wraps below 0 as it is read, and is refused
      {"4294967295=5", 512, 0},
  };
  kelm_config_default();
  const int use_wget = cconfig.use_wget;
  for (const auto &c : cases) {
    load(std::string("map_scancodes ") + c.pair + "\n");
    if (c.a < 512) {
      EXPECT_EQ(cconfig.scancode_map[c.a], c.b) << c.pair;
    }
    if (c.b != 0) {
      EXPECT_EQ(cconfig.reverse_scancode_map[c.b], c.a) << c.pair;
    }
    EXPECT_EQ(cconfig.reverse_scancode_map[0], 0) << c.pair;
    EXPECT_EQ(cconfig.use_wget, use_wget) << c.pair;
    int mapped = 0;
    for (int a = 0; a < 512; a++) mapped += cconfig.scancode_map[a] != 0;
    EXPECT_EQ(mapped, c.b != 0 ? 1 : 0) << c.pair;
  }
}

// A line of 254 characters is read as one; a longer one is cut there and its rest read as a
// line of its own (here a comment, then a setting).
TEST_F(ConfigLimits, LineOf254Characters) {
  load(std::string(254, '/') + "music_volume 5\n");
  EXPECT_EQ(cconfig.music_volume, 5);
  load(std::string(253, '/') + "music_volume 5\n");
  EXPECT_EQ(cconfig.music_volume, 256);
}

}  // namespace
