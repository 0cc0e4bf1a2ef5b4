// Host text to and from the 8-bit character set: every code against a table of Unicode code
// points kept here (independent of the converter's own UTF-8 tables), the byte-order marks,
// cut characters at the end, and bytes that pass through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workstation/fs/host_text.h"
#include "workstation/fs/services.h"
#include "workstation/kernel/buffer.h"

namespace {

using namespace tvfs;

// Expected text is built from code points and compared with the converter's result in both
// directions. expected_utf8 picks the points of a code and utf8_of turns them into bytes, while
// the fixture wraps the two string forms as decode and encode. SetUp empties log_lines and points
// the debug service at capture_log, so a test can count the messages its own conversions caused.
// The later tests pin which last byte is cut, which marks are recognised, and what the Buffer
// forms return and leave to the caller.
std::string utf8_of(std::initializer_list<char32_t> points) {
  std::string s;
  for (char32_t c : points) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the or, so the lead byte takes the bits above the low six:
      // U+00B9 gives 0xC0 | 2 = 0xC2, then 0x80 | 0x39 = 0xB9.
      s += static_cast<char>(0xC0 | c >> 6);
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | c >> 12);
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | c >> 18);
      s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// The character each code stands for, as the machine's documentation lists it.
std::string expected_utf8(int code) {
  // The zeros at 0, 9, 10 and 13 are placeholders: tab, line feed and carriage return leave
  // through the first test below, and the caller starts at code 1.
  static const char32_t kSuperscript[16] = {0,      0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077,
                                            0x2078, 0,      0,      0x1D47, 0x1D9C, 0,      0x1D49, 0x1DA0};
  static const char32_t kSymbols16[16] = {0x25AE, 0x25A0, 0x25A1, 0x2059, 0x2058, 0x2016, 0x25C0, 0x25B6,
                                          0x300C, 0x300D, 0x00A5, 0x2022, 0x3001, 0x3002, 0x309B, 0x309C};
  // Codes 128 to 153, 26 entries. An entry has a second point where the character carries the
  // selector U+FE0F, which the converter must write and also expect when reading.
  static const std::vector<std::vector<char32_t>> kGlyphs128 = {
      {0x2588},          {0x2592}, {0x1F431}, {0x2B07, 0xFE0F}, {0x2591},         {0x273D},  {0x25CF},
      {0x2665},          {0x2609}, {0xC6C3},  {0x2302},         {0x2B05, 0xFE0F}, {0x1F610}, {0x266A},
      {0x1F17E, 0xFE0F}, {0x25C6}, {0x2026},  {0x27A1, 0xFE0F}, {0x2605},         {0x29D7},  {0x2B06, 0xFE0F},
      {0x02C7},          {0x2227}, {0x274E},  {0x25A4},         {0x25A5}};
  // Codes 154 to 203. The small kana stand at the end, out of Unicode order, so the position in
  // this list decides the code, not the code point.
  static const char32_t kHiragana[50] = {
      0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B, 0x304D, 0x304F, 0x3051, 0x3053, 0x3055, 0x3057, 0x3059,
      0x305B, 0x305D, 0x305F, 0x3061, 0x3064, 0x3066, 0x3068, 0x306A, 0x306B, 0x306C, 0x306D, 0x306E, 0x306F,
      0x3072, 0x3075, 0x3078, 0x307B, 0x307E, 0x307F, 0x3080, 0x3081, 0x3082, 0x3084, 0x3086, 0x3088, 0x3089,
      0x308A, 0x308B, 0x308C, 0x308D, 0x308F, 0x3092, 0x3093, 0x3063, 0x3083, 0x3085, 0x3087};
  // This must come before the table lookups: 9, 10 and 13 are below 16 and would otherwise pick a
  // zero from kSuperscript.
  if (code == 9 || code == 10 || code == 13 || (code >= 32 && code <= 126)) return std::string(1, char(code));
  if (code < 16) return utf8_of({kSuperscript[code]});
  if (code < 32) return utf8_of({kSymbols16[code - 16]});
  if (code == 127) return utf8_of({0x25CB});
  if (code < 154) {
    const auto &g = kGlyphs128[static_cast<size_t>(code - 128)];
    return g.size() == 1 ? utf8_of({g[0]}) : utf8_of({g[0], g[1]});
  }
  if (code < 204) return utf8_of({kHiragana[code - 154]});
  // Katakana lie 0x60 above the matching hiragana, so one table serves both: code 204 takes entry
  // 0, 0x3042 + 0x60 = U+30A2.
  if (code < 254) return utf8_of({kHiragana[code - 204] + 0x60});
  return utf8_of({code == 254 ? char32_t{0x25DC} : char32_t{0x25DD}});
}

std::vector<std::string> log_lines;
void capture_log(const char *text) { log_lines.push_back(text); }

class HostText : public ::testing::Test {
 protected:
  void SetUp() override {
    log_lines.clear();
    // Static, so the address handed over below stays valid after SetUp returns.
    static const FsServices capture = {.kelm_debug = capture_log};
    fs_set_services(&capture);
  }
  void TearDown() override { fs_set_services(nullptr); }

  // The input goes in with its size, so zero bytes inside UTF-16 and UTF-32 text reach the
  // converter. The count of bytes read is handed out only when asked for.
  static std::string decode(const std::string &in, size_t *used = nullptr) {
    std::string out;
    size_t n = decode_host_text({reinterpret_cast<const uint8_t *>(in.data()), in.size()}, out);
    if (used != nullptr) *used = n;
    return out;
  }
  // No length is passed here, so the text ends at its first zero byte; that is why the code loop
  // below leaves out 0.
  static std::string encode(const std::string &in) {
    std::string out;
    encode_host_text(in.c_str(), out);
    return out;
  }
};

TEST_F(HostText, EveryCodeEncodesToItsCharacterAndBack) {
  std::string all;
  for (int code = 1; code < 256; code++) {
    std::string one(1, static_cast<char>(code));
    std::string expected = expected_utf8(code);
    EXPECT_EQ(encode(one), expected) << code;
    EXPECT_EQ(decode(expected), code == 13 ? "" : one) << code;  // carriage returns vanish
    // Code 13 is kept out of the joined string because decoding drops it, and the round trip below
    // could not then give back the same bytes.
    if (code != 13) all += one;
  }
  // Joined, the characters stand next to one another, which shows a match that takes too many or
  // too few bytes; the single conversions above cannot.
  EXPECT_EQ(decode(encode(all)), all);
  EXPECT_TRUE(log_lines.empty());
}

TEST_F(HostText, ItalicLettersReadAsCapitals) {
  for (int i = 0; i < 26; i++) {
    // This mapping goes one way: U+1D622 + 2 reads as "C", but "C" is written as plain ASCII, so
    // these letters do not survive a round trip.
    EXPECT_EQ(decode(utf8_of({char32_t(0x1D622 + i)})), std::string(1, char('A' + i))) << i;
  }
  EXPECT_EQ(encode("A"), "A");  // capitals always encode as themselves
}

TEST_F(HostText, Cases) {
  struct Case {
    const char *what;
    std::string in, out;
  };
  // Some rows depend on order or on odd input. The UTF-32 LE mark begins with the UTF-16 LE one,
  // so the longer has to win. In the odd-length row the missing high byte counts as zero. The row
  // of kana then katakana has a single 0xE3: E3 81 82 gives 154, and the 82 A2 after it gives 204
  // without a lead byte of its own. Wide U+00E9 becomes the one byte 0xE9, while the same
  // character in UTF-8 passes through as two.
  const Case cases[] = {
      {"ASCII then a glyph", "A" + bytes_of({0xE2, 0x96, 0x88}), bytes_of({65, 128})},
      {"CR LF keeps the LF", "a\r\nb\r", "a\nb"},
      {"a cut character of two bytes stays", "a" + bytes_of({0xE2, 0x96}), "a" + bytes_of({0xE2, 0x96})},
      {"one byte alone is not cut", bytes_of({0xE2}), bytes_of({0xE2})},
      {"unlisted characters pass through", utf8_of({'x', 0xE9, 0x4E2D}), utf8_of({'x', 0xE9, 0x4E2D})},
      {"an arrow without its selector", utf8_of({0x2B07, 'z'}), utf8_of({0x2B07, 'z'})},
      {"an arrow with its selector", utf8_of({0x2B07, 0xFE0F, 'z'}), bytes_of({131, 'z'})},
      {"a glyph cut at the end", bytes_of({0xF0, 0x9F, 0x90}), bytes_of({0xF0, 0x9F, 0x90})},
      {"white circle cut at the end", bytes_of({0xE2, 0x97}), bytes_of({0xE2, 0x97})},
      {"kana cut at the end", bytes_of({0xE3, 0x81}), bytes_of({0xE3, 0x81})},
      {"kana then katakana in one turn", bytes_of({0xE3, 0x81, 0x82, 0x82, 0xA2}), bytes_of({154, 204})},
      {"UTF-8 mark", bytes_of({0xEF, 0xBB, 0xBF}) + "hi", "hi"},
      {"UTF-16 LE", bytes_of({0xFF, 0xFE, 'h', 0, 'i', 0}), "hi"},
      {"UTF-16 LE, U+00E9", bytes_of({0xFF, 0xFE, 0xE9, 0x00}), bytes_of({0xE9})},
      {"UTF-16 LE, odd length", bytes_of({0xFF, 0xFE, 'h', 0, 'i'}), "hi"},
      {"UTF-16 BE", bytes_of({0xFE, 0xFF, 0, 'h', 0, 'i'}), "hi"},
      {"UTF-32 LE", bytes_of({0xFF, 0xFE, 0, 0, 'h', 0, 0, 0, 'i', 0, 0, 0}), "hi"},
      {"UTF-32 BE", bytes_of({0, 0, 0xFE, 0xFF, 0, 0, 0, 'h', 0, 0, 0, 'i'}), "hi"},
      {"FE FF 00 00 is plain", bytes_of({0xFE, 0xFF, 0, 0}), bytes_of({0xFE, 0xFF, 0, 0})},
      {"a mark alone", bytes_of({0xFE, 0xFF}), ""},
      {"empty", "", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(decode(c.in), c.out) << c.what;
  // None of these rows may count as a cut: where the last byte is 0x80 or above, the text is a
  // single byte, is wide, or has another high byte before the last.
  EXPECT_TRUE(log_lines.empty());
}

TEST_F(HostText, ACutLeadByteAfterAsciiIsDroppedAndLogged) {
  size_t used = 0;
  EXPECT_EQ(decode("ok" + bytes_of({0xE2}), &used), "ok");
  // The dropped byte is not counted as read, so a caller can tell from 2 of 3 bytes that one is
  // left over.
  EXPECT_EQ(used, 2u);
  ASSERT_EQ(log_lines.size(), 1u);
  // The byte is logged in decimal: 0xE2 is 226.
  EXPECT_EQ(log_lines[0], "[decode_host_text] cropping last character of text: 226\n");
  // Each bound of the cut and of the marks, at it and one past; read from blocks of exactly
  // their bytes, so a mark looked for past the end is seen.
  const struct {
    // Together the rows fix the rule for narrow text: a last byte of 0x80 or above goes when the
    // byte before it is below 0x80. So 'a', 0x80 loses its last byte, while 0x80, 0xC3 keeps both.
    // A mark counts as read though it yields no text.
    const char *what;
    std::vector<uint8_t> in;
    std::string out;
    size_t used;  // the bytes read, a cut lead byte not among them
  } cases[] = {
      {"two bytes, the last a lead", {'a', 0xC3}, "a", 1},
      {"a lead of 0x80", {'a', 0x80}, "a", 1},
      {"0x7F is no lead", {'a', 0x7F}, "a\x7F", 2},
      {"a lead after 0x7F", {0x7F, 0xC3}, "\x7F", 1},
      {"after 0x80 it is no cut", {0x80, 0xC3}, bytes_of({0x80, 0xC3}), 2},
      {"the UTF-8 mark", {0xEF, 0xBB, 0xBF}, "", 3},
      {"two bytes of it", {0xEF, 0xBB}, bytes_of({0xEF, 0xBB}), 2},
  };
  for (const auto &c : cases) {
    std::string out;
    const size_t n = decode_host_text(std::span<const uint8_t>(c.in), out);
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(n, c.used) << c.what;
  }
}

// Wide text is never cut: its last byte is the low half of a whole character. The literal
// rule would drop the final "é" of big-endian text.
TEST_F(HostText, WideTextKeepsItsLastCharacter) {
  // The final 0xE9 follows a 0x00, exactly the pair that is cut in narrow text, so the converter
  // has to know the text is wide before it looks at the end.
  EXPECT_EQ(decode(bytes_of({0xFE, 0xFF, 0, 'h', 0, 0xE9})), "h" + bytes_of({0xE9}));
  EXPECT_EQ(decode(bytes_of({0, 0, 0xFE, 0xFF, 0, 0, 0, 0xE9})), bytes_of({0xE9}));
  EXPECT_TRUE(log_lines.empty());
}

// The Buffer forms: the argument keeps its bytes but loses a cut character from its length;
// the result holds the conversion with its cursor at the end.
TEST_F(HostText, BufferForms) {
  // The cast picks the overload, since a bare nullptr would fit more than one. A null argument
  // gives a null result, unlike the empty buffer further down.
  EXPECT_EQ(decode_host_text(static_cast<Buffer *>(nullptr)), nullptr);
  EXPECT_EQ(encode_host_text(static_cast<const char *>(nullptr)), nullptr);

  // Eight bytes: three for "a" and the line end, three for the block, "z", and a lone lead byte.
  // The cut leaves a length of 7, and decoding shrinks those to four.
  std::string host = "a\r\n" + utf8_of({0x2588}) + "z" + bytes_of({0xE2});
  Buffer *in = create_buffer_from_str(host.c_str());
  Buffer *out = decode_host_text(in);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(in->length, static_cast<int32_t>(host.size() - 1));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out->data), static_cast<size_t>(out->length)),
            "a\n" + bytes_of({128}) + "z");
  EXPECT_EQ(out->cursor, out->length);
  // The room is measured against the whole host text, the cut byte included, not against the
  // shorter result.
  EXPECT_GE(out->capacity, static_cast<int64_t>(host.size()));
  EXPECT_EQ(out->group, 105);
  EXPECT_EQ(log_lines.size(), 1u);

  // Encoding does not bring the carriage return back, so the text returns with a bare line feed.
  Buffer *back = encode_host_text(to_cstr(out));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(to_cstr(back)), "a\n" + utf8_of({0x2588}) + "z");
  // The results are buffers of their own: the caller frees them and the argument separately.
  destroy_buffer(back);
  destroy_buffer(out);
  destroy_buffer(in);

  Buffer *one = create_buffer_from_str("a");
  out = decode_host_text(one);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(to_cstr(out)), "a");
  destroy_buffer(out);
  destroy_buffer(one);

  // Empty input still gives a buffer, of length 0, so a null result is left to mean a null
  // argument.
  Buffer *empty = create_buffer_2(0, 0);
  out = decode_host_text(empty);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, 0);
  destroy_buffer(out);
  destroy_buffer(empty);
}

}  // namespace
