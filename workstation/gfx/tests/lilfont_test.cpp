// The small built-in font: its metrics, a few glyphs checked pixel for pixel against their
// pictures, and the printable range complete.
#include "workstation/gfx/lilfont.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rows of glyph c as pictures, '#' a set pixel, bit 0 the left column.
std::string picture(int c) {
  std::string s;
  for (int r = 0; r < 8; r++) {
    for (int j = 0; j < 8; j++) s += (lil_font_dat[8 * c + r] >> j & 1) != 0 ? '#' : '.';
    s += '\n';
  }
  return s;
}

TEST(LilFont, MetricsAndGlyphs) {
  EXPECT_EQ(lil_font_dat[0], 5);                                     // character width
  EXPECT_EQ(lil_font_dat[1], 10);                                    // wide-character width
  EXPECT_EQ(lil_font_dat[2], 8);                                     // line height
  for (int i = 3; i < 128; i++) EXPECT_EQ(lil_font_dat[i], 0) << i;  // no offsets or adjustments
  EXPECT_EQ(picture('A'),
            ".##.....\n"
            "#..#....\n"
            "#..#....\n"
            "####....\n"
            "#..#....\n"
            "#..#....\n"
            "........\n"
            "........\n");
  EXPECT_EQ(picture('g'),
            "........\n"
            "........\n"
            ".###....\n"
            "#..#....\n"
            "#..#....\n"
            ".###....\n"
            "...#....\n"
            ".##.....\n");
  EXPECT_EQ(picture('0'),
            ".##.....\n"
            "#..#....\n"
            "#.##....\n"
            "##.#....\n"
            "#..#....\n"
            ".##.....\n"
            "........\n"
            "........\n");
}

TEST(LilFont, PrintableCharactersAreDrawnAndTheRestIsBlank) {
  for (int c = 33; c <= 126; c++) {
    int bits = 0;
    for (int r = 0; r < 8; r++) bits |= lil_font_dat[8 * c + r];
    EXPECT_NE(bits, 0) << "glyph " << c << " is blank";
    EXPECT_EQ(bits & 0xF0, 0) << "glyph " << c << " is wider than its 4 columns";
  }
  for (int i = 8 * 32; i < 8 * 33; i++) EXPECT_EQ(lil_font_dat[i], 0);  // space
  for (int i = 8 * 127; i < kLilFontSize; i++) EXPECT_EQ(lil_font_dat[i], 0) << i;
}

}  // namespace
