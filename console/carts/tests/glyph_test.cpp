// Glyph escaping: round trips of every code, the table's special sequences, capitals.
#include <gtest/gtest.h>

#include <string>

#include "console/carts/glyph.h"
#include "engine/mem.h"

namespace {

std::string to_utf8(const std::string &k, int keep) {
  char *s = convert_glyphs_to_escaped_ex(k.c_str(), nullptr, keep);
  std::string r(s);
  kelm_free(s);
  return r;
}

std::string to_kq(const std::string &u, int keep) {
  char *s = convert_escaped_to_glyphs_ex(u.c_str(), nullptr, keep);
  std::string r(s);
  kelm_free(s);
  return r;
}

TEST(Glyphs, EveryCodeRoundTripsWithEitherCapitalsFlag) {
  for (int keep = 0; keep <= 1; keep++) {
    std::string all;
    for (int c = 1; c < 256; c++)
      if (c != 13) all += (char)c;
    std::string back = to_kq(to_utf8(all, keep), keep);
    ASSERT_EQ(back, all) << "keep_capitals " << keep;
    // Each code on its own too, so one code never swallows its neighbour.
    for (int c = 1; c < 256; c++) {
      if (c == 13) continue;
      std::string one(1, (char)c);
      ASSERT_EQ(to_kq(to_utf8("a" + one + "b", keep), keep), "a" + one + "b") << c;
    }
  }
}

TEST(Glyphs, KnownSequences) {
  struct Case {
    const char *utf8;
    const char *kq;
  };
  const Case cases[] = {
      {"\xE2\xAC\x87\xEF\xB8\x8F", "\x83"},      // U+2B07 U+FE0F -> 131
      {"\xE2\xAC\x87", "\xE2\xAC\x87"},          // without the selector: raw bytes
      {"\xE3\x81\x82", "\x9A"},                  // hiragana a -> 154
      {"\xE3\x82\xA2", "\xCC"},                  // katakana a -> 204
      {"a\r\nb", "a\nb"},                        // CR LF comes in as LF
      {"\xE2\x81\xB0", "\xE2\x81\xB0"},          // superscript zero is not converted
      {"\xE2\x97\x8B", "\x7F"},                  // white circle -> 127
      {"\xC2\xB9", "\x01"},                      // superscript one -> 1
      {"\xF0\x9F\x85\xBE\xEF\xB8\x8F", "\x8E"},  // U+1F17E U+FE0F -> 142 (a 7-byte entry)
      {"\xF0\x9D\x98\xA2", "A"},                 // italic small a -> 65
  };
  for (const Case &c : cases) EXPECT_EQ(to_kq(c.utf8, 1), c.kq) << c.utf8;
  EXPECT_EQ(to_utf8("\t", 1), "\t");  // 9 is a tab, not a superscript nine
  EXPECT_EQ(to_utf8("\x83", 1), "\xE2\xAC\x87\xEF\xB8\x8F");
}

TEST(Glyphs, CapitalsTravelAsItalicsWhenNotKept) {
  EXPECT_EQ(to_utf8("Ab", 1), "Ab");
  EXPECT_EQ(to_utf8("Ab", 0),
            "\xF0\x9D\x98\xA2"
            "b");
  EXPECT_EQ(to_kq("Ab", 0), "ab");
  EXPECT_EQ(to_kq("Ab", 1), "Ab");
}

TEST(Glyphs, CallerBufferAndSizeBound) {
  std::string all;
  for (int c = 1; c < 256; c++) all += (char)c;
  char out[7 * 255 + 1];
  convert_glyphs_to_escaped(all.c_str(), out);
  EXPECT_LE(std::string(out).size(), 7u * 255);
  char back[sizeof out];
  convert_escaped_to_glyphs(out, back);
  std::string expect = all;
  expect.erase(12, 1);  // code 13 (CR) is dropped on reading
  EXPECT_EQ(std::string(back), expect);
}

}  // namespace
