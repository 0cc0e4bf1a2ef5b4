// Built-in fonts, text measuring and drawing with each flag, and the keyboard string entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx.h"
#include "engine/tests/bitmap_fixture.h"
#include "engine/text.h"
#include "engine/vok.h"

namespace {

// Columns (and rows) holding a non-zero pixel.
struct Extent {
  int x0 = INT_MAX, x1 = INT_MIN, y0 = INT_MAX, y1 = INT_MIN;
};
Extent extent(const Bmp& b, uint32_t only = 0) {
  Extent e;
  for (int y = 0; y < b->h; y++)
    for (int x = 0; x < b->w; x++) {
      const uint32_t v = b.at(x, y);
      if (v == 0 || (only && v != only)) continue;
      e.x0 = std::min(e.x0, x), e.x1 = std::max(e.x1, x), e.y0 = std::min(e.y0, y), e.y1 = std::max(e.y1, y);
    }
  return e;
}

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    kelm_text_init();
    kelm_font_spacing = 1;
  }
  void TearDown() override {
    kelm_text_exit();
    kelm_font_spacing = 1;
  }
};

KelmBitmap* item(cvok* font, int i) {
  return static_cast<KelmBitmap*>(cvok_get_item(font, i, CVOK_TYPE_BITMAP));
}

TEST_F(Text, BuiltInFontsHoldTheShapes) {
  ASSERT_NE(kelm_font1, nullptr);
  ASSERT_NE(kelm_font2, nullptr);
  EXPECT_EQ(kelm_font1->count, 512);
  EXPECT_EQ(kelm_font2->count, 512);
  for (int code : {0, 31, 48, 65, 97, 127, 128, 255}) {
    KelmBitmap* g8 = item(kelm_font1, code);
    KelmBitmap* g32 = item(kelm_font1, 256 + code);
    KelmBitmap* b8 = item(kelm_font2, code);
    ASSERT_TRUE(g8 && g32 && b8);
    EXPECT_EQ(g8->bpp, 8);
    EXPECT_EQ(g32->bpp, 32);
    EXPECT_EQ(g8->w, 5);
    EXPECT_EQ(b8->w, 6);
    for (int y = 0; y < 5; y++) {
      const uint8_t row = code >= 32 && code < 128 ? kelm_font1_dat[(code - 32) * 5 + y] : 0;
      for (int c = 0; c < 5; c++) {
        const bool lit = row & (16 >> c);
        EXPECT_EQ(g8->rows[y][c], lit ? 255 : 0) << code;
        EXPECT_EQ(reinterpret_cast<uint32_t*>(g32->rows[y])[c], lit ? 0xFFC0C0C0u : 0u) << code;
      }
      for (int c = 0; c < 6; c++) {
        const bool lit = (c < 5 && (row & (16 >> c))) || (c > 0 && (row & (16 >> (c - 1))));
        EXPECT_EQ(b8->rows[y][c], lit ? 255 : 0) << code;
      }
    }
  }
}

// The 5x5 shapes as published with the font: codes 32..127, eight to a line, codes separated
// by bars, five rows (top first, bit 4 the leftmost column) each; a..z are drawn as A..Z.
constexpr const char* kFont1Published[] = {
    "00 00 00 00 00 | 04 04 04 00 04 | 0a 0a 00 00 00 | 0a 1f 0a 1f 0a | 1f 14 1f 05 1f | 11 02 04 08 11 | "
    "08 14 1d 12 0d | 04 04 00 00 00",
    "04 08 08 08 04 | 04 02 02 02 04 | 15 0e 1f 0e 15 | 04 04 1f 04 04 | 00 00 00 08 10 | 00 00 1f 00 00 | "
    "00 00 00 00 04 | 01 02 04 08 10",
    "1f 11 11 11 1f | 04 0c 04 04 1f | 1f 01 1f 10 1f | 1f 01 07 01 1f | 11 11 1f 01 01 | 1f 10 1f 01 1f | "
    "10 10 1f 11 1f | 1f 01 01 01 01",
    "1f 11 1f 11 1f | 1f 11 1f 01 01 | 00 04 00 04 00 | 00 04 00 04 08 | 03 0c 10 0c 03 | 00 0e 00 0e 00 | "
    "18 06 01 06 18 | 1f 01 07 00 04",
    "1f 11 1d 15 1d | 1f 11 1f 11 11 | 1e 11 1e 11 1f | 0f 10 10 10 0f | 1e 11 11 11 1f | 1f 10 1c 10 1f | "
    "1f 10 1e 10 10 | 0e 10 10 11 0f",
    "11 11 1f 11 11 | 0e 04 04 04 0e | 02 02 02 12 0c | 12 14 18 14 12 | 10 10 10 10 1f | 11 1b 15 11 11 | "
    "11 19 15 13 11 | 0e 11 11 11 0e",
    "1e 11 1e 10 10 | 1f 11 11 13 1f | 1e 11 1e 11 11 | 0f 10 0e 01 1e | 1f 04 04 04 04 | 11 11 11 11 0e | "
    "11 11 11 0a 04 | 11 11 15 1b 11",
    "11 0a 04 0a 11 | 11 11 0e 04 04 | 1f 02 04 08 1f | 0c 08 08 08 0c | 10 08 04 02 01 | 06 02 02 02 06 | "
    "04 0a 00 00 00 | 00 00 00 00 1f",
    "04 02 00 00 00",
    "04 04 08 04 04 | 04 04 04 04 04 | 04 04 02 04 04 | 05 0a 00 00 00 | 00 00 00 00 1f",
};

TEST_F(Text, FontShapesAreThePublishedBytes) {
  std::vector<std::vector<int>> shapes;  // by code - 32
  for (const char* line : kFont1Published) {
    if (shapes.size() == 'a' - 32)  // the lower case letters repeat the capitals
      for (int c = 'A'; c <= 'Z'; c++) shapes.push_back(shapes[c - 32]);
    std::vector<int> shape;
    for (const char* p = line; *p;) {
      if (*p == ' ') {
        p++;
      } else if (*p == '|') {
        shapes.push_back(shape), shape.clear(), p++;
      } else {
        shape.push_back(static_cast<int>(std::strtol(p, const_cast<char**>(&p), 16)));
      }
    }
    shapes.push_back(shape);
  }
  ASSERT_EQ(shapes.size(), 96u);
  for (int code = 32; code < 128; code++) {
    const std::vector<int>& want = shapes[code - 32];
    ASSERT_EQ(want.size(), 5u) << code;
    for (int row = 0; row < 5; row++)
      EXPECT_EQ(kelm_font1_dat[(code - 32) * 5 + row], want[row])
          << "code " << code << " ('" << static_cast<char>(code) << "') row " << row;
  }
}

// A font of one 96-glyph set of 8-bit 3x3 glyphs, codes 32..127; only 'X' is lit.
cvok* narrow_font() {
  cvok* font = kelm_create_vok(96);
  for (int code = 32; code < 128; code++) {
    KelmBitmap* g = kelm_create_bitmap(3, 3, 8);
    kelm_rectfill(g, 0, 0, 2, 2, code == 'X' ? 1 : 0);
    cvok_add_item(font, CVOK_TYPE_BITMAP, g);
  }
  return font;
}

TEST_F(Text, Widths) {
  struct Case {
    const char* text;
    cvok** font;
    int spacing, want;
  };
  cvok* narrow = narrow_font();
  // a 96-glyph set measures from its first code, 32, and not the one below it
  for (const Case& c : std::vector<Case>{{" X", &narrow, 1, 7},
                                         {"\x1FX", &narrow, 1, 3},
                                         {"AB", &kelm_font1, 1, 11},
                                         {"AB", &kelm_font2, 1, 13},
                                         {"AB", &kelm_font1, 0, 10},
                                         {"", &kelm_font1, 1, -1},
                                         {"A\xC8", &kelm_font1, 1, 5},  // 200 is never measured
                                         {"A\n", &kelm_font1, 1, 11}}) {
    kelm_set_text_spacing(c.spacing);
    EXPECT_EQ(kelm_get_text_width(c.text, *c.font), c.want) << c.text;
  }
  EXPECT_EQ(kelm_set_text_spacing(-3), 0);
  EXPECT_EQ(kelm_get_text_spacing(), 0);
  EXPECT_EQ(kelm_get_text_width(nullptr, kelm_font1), 0);
  kelm_destroy_vok(narrow);
}

TEST_F(Text, AlignmentFlags) {
  Bmp right(64, 8);
  EXPECT_EQ(kelm_draw_text_ex(right, "AB", kelm_font1, 50, 1, KELM_TEXT_RIGHT | KELM_TEXT_ONE_COLOUR, 3), 1);
  Extent e = extent(right);
  EXPECT_EQ(e.x0, 39);
  EXPECT_EQ(e.x1, 49);
  EXPECT_EQ(e.y0, 1);
  EXPECT_EQ(e.y1, 5);
  EXPECT_EQ(right.at(39, 2), 3u);

  Bmp centre(64, 8);
  kelm_draw_text_ex(centre, "AB", kelm_font1, 20, 0, KELM_TEXT_CENTRE | KELM_TEXT_ONE_COLOUR, 3);
  e = extent(centre);
  EXPECT_EQ(e.x0, 15);
  EXPECT_EQ(e.x1, 25);

  // Centred text: later lines start at x itself.
  Bmp c2(64, 16);
  kelm_draw_text_c(c2, "AB\nA", kelm_font1, 20, 0);
  EXPECT_NE(c2.at(20, 7), 0u);
  EXPECT_EQ(c2.at(15, 7), 0u);
}

TEST_F(Text, ShowEndMarksOverLongText) {
  Bmp b(80, 8);
  kelm_set_clip(b, 0, 0, 64, 8);
  const std::string text(17, 'A');  // 17 * 6 - 1 = 101 pixels
  kelm_draw_text_ex(b, text.c_str(), kelm_font1, 0, 0, KELM_TEXT_SHOW_END | KELM_TEXT_ONE_COLOUR, 1);
  const Extent e = extent(b, 1);
  EXPECT_GE(e.x0, 15);  // text columns left of 15 are clipped away
  EXPECT_EQ(e.x1, 63);  // the text ends at the clip's right edge
  EXPECT_EQ(b.at(64, 2), 0u);
  // The ".." mark, in the glyphs' own colour, at x 0 of the last line.
  const Extent m = extent(b, 255);
  EXPECT_EQ(m.x0, 2);
  EXPECT_EQ(m.x1, 8);
  EXPECT_EQ(b->clip_x0, 0);
  EXPECT_EQ(b->clip_x1, 64);

  // Text that fits is drawn unchanged.
  Bmp fit(80, 8);
  kelm_draw_text_ex(fit, "AB", kelm_font1, 3, 0, KELM_TEXT_SHOW_END | KELM_TEXT_ONE_COLOUR, 1);
  EXPECT_EQ(extent(fit).x0, 3);
  EXPECT_EQ(extent(fit, 255).x0, INT_MAX);

  // "AB" (11 pixels) ending at the clip's right edge is drawn unchanged; a pixel further, it is
  // moved back to end there, and marked.
  for (const auto& [x, marked] : std::vector<std::pair<int, bool>>{{53, false}, {54, true}}) {
    Bmp edge(80, 8);
    kelm_set_clip(edge, 0, 0, 64, 8);
    kelm_draw_text_ex(edge, "AB", kelm_font1, x, 0, KELM_TEXT_SHOW_END | KELM_TEXT_ONE_COLOUR, 1);
    EXPECT_EQ(extent(edge, 1).x0, 53) << x;
    EXPECT_EQ(extent(edge, 1).x1, 63) << x;
    EXPECT_EQ(extent(edge, 255).x0 != INT_MAX, marked) << x;
  }
}

TEST_F(Text, WrapAndLineBreaks) {
  Bmp b(40, 20);
  kelm_set_clip(b, 0, 0, 20, 20);
  EXPECT_EQ(kelm_draw_text_ex(b, "AAAAA", kelm_font1, 0, 2, KELM_TEXT_WRAP | KELM_TEXT_ONE_COLOUR, 1), 8);
  // 'A' lights its left column on rows 1..4: three glyphs on the first line, two 6 pixels lower.
  for (int x : {0, 6, 12}) EXPECT_EQ(b.at(x, 3), 1u) << x;
  for (int x : {0, 6}) EXPECT_EQ(b.at(x, 9), 1u) << x;
  EXPECT_EQ(b.at(12, 9), 0u);
  EXPECT_EQ(b.at(18, 3), 0u);

  // A line breaks once the pen passes the clip's right edge less the advance just made (20 - 6):
  // from x 2 the second glyph leaves the pen at 14, and a third fits; from x 3 it does not.
  for (const auto& [x, last_y] : std::vector<std::pair<int, int>>{{1, 8}, {2, 8}, {3, 14}}) {
    Bmp w(40, 20);
    kelm_set_clip(w, 0, 0, 20, 20);
    EXPECT_EQ(kelm_draw_text_ex(w, "AAAAA", kelm_font1, x, 2, KELM_TEXT_WRAP | KELM_TEXT_ONE_COLOUR, 1),
              last_y)
        << x;
    EXPECT_EQ(w.at(x + 12, 3), last_y == 8 ? 1u : 0u) << x;
  }

  Bmp n(40, 20);
  EXPECT_EQ(kelm_draw_text_ex(n, "A\nA", kelm_font1, 4, 0, KELM_TEXT_ONE_COLOUR, 1), 6);
  EXPECT_EQ(n.at(4, 7), 1u);
  // A byte of 200 draws a blank cell and moves the pen.
  Bmp hi(40, 8);
  kelm_draw_text_ex(hi,
                    "\xC8"
                    "A",
                    kelm_font1, 0, 0, KELM_TEXT_ONE_COLOUR, 1);
  EXPECT_EQ(extent(hi).x0, 6);
  EXPECT_EQ(kelm_draw_text_ex(hi, nullptr, kelm_font1, 0, 7, 0, 1), 7);
  EXPECT_EQ(kelm_draw_text_ex(hi, "A", nullptr, 0, 7, 0, 1), 7);
}

TEST_F(Text, GlyphColoursDepthsAndFallback) {
  Bmp b8(8, 6), b32(8, 6, 32);
  kelm_draw_text(b8, "A", kelm_font1, 0, 0);
  kelm_draw_text(b32, "A", kelm_font1, 0, 0);
  EXPECT_EQ(b8.at(0, 2), 255u);
  EXPECT_EQ(b32.at(0, 2), 0x00C0C0C0u);  // blended as a sprite: the target keeps its own alpha
  Bmp bold(8, 6, 32);
  kelm_draw_text_ex(bold, "A", kelm_font2, 0, 0, 0, 0);
  EXPECT_EQ(bold.at(1, 2), 0x00FFFFFFu);
  Bmp one32(8, 6, 32);
  kelm_draw_text_ex(one32, "A", kelm_font1, 0, 0, KELM_TEXT_ONE_COLOUR, 0xFF00FF00u);
  EXPECT_EQ(one32.at(0, 2), 0xFF00FF00u);

  // A 96-glyph font of 8-bit glyphs only: on a 32-bit target it falls back to one colour, and
  // codes outside 32..127 neither draw nor advance.
  cvok* font = kelm_create_vok(96);
  for (int code = 32; code < 128; code++) {
    KelmBitmap* g = kelm_create_bitmap(3, 3, 8);
    kelm_rectfill(g, 0, 0, 2, 2, code == 'X' ? 1 : 0);
    cvok_add_item(font, CVOK_TYPE_BITMAP, g);
  }
  Bmp t(16, 4, 32);
  kelm_draw_text_ex(t, "\x01X\xC8X", font, 0, 0, 0, 0xFF0000FFu);
  EXPECT_EQ(t.at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(t.at(4, 0), 0xFF0000FFu);
  EXPECT_EQ(t.at(3, 0), 0u);
  EXPECT_EQ(kelm_get_text_width("\x01X\x7FX", font), 11);
  kelm_destroy_vok(font);

  // A font of 96-glyph sets: 96 8-bit glyphs ('X' lit), then a 32-bit one that starts a second
  // set. Codes 32 to 127 draw and move the pen, 31 and 128 neither (128 would be the next
  // set's first glyph, 31 the last of the set before); a set is looked for at each multiple of
  // 96 below the count of glyphs, so with a glyph of the first set deleted (a count of 96) the
  // 32-bit glyph starts none and a 32-bit target falls back to one colour.
  auto two_sets = []() {
    cvok* f = kelm_create_vok(97);
    for (int code = 32; code < 128; code++) {
      KelmBitmap* g = kelm_create_bitmap(3, 3, 8);
      kelm_rectfill(g, 0, 0, 2, 2, code == 'X' ? 1 : 0);
      cvok_add_item(f, CVOK_TYPE_BITMAP, g);
    }
    KelmBitmap* g = kelm_create_bitmap(3, 3, 32);
    kelm_rectfill(g, 0, 0, 2, 2, 0xFF00FF00u);
    cvok_add_item(f, CVOK_TYPE_BITMAP, g);
    return f;
  };
  struct Case {
    const char* text;
    int bpp;
    bool deleted;
    int x;  // the first lit column (on 8 bits, of the 'X'), -1 for none
  } cases[] = {
      {"X", 8, false, 0},      {" X", 8, false, 4},  {"\x7FX", 8, false, 4}, {"\x80X", 8, false, 0},
      {"\x1F ", 32, false, 0}, {"X", 32, false, -1}, {"X", 32, true, 0},
  };
  for (const Case& c : cases) {
    cvok* f = two_sets();
    if (c.deleted) cvok_delete_item(f, 50);
    Bmp target(16, 4, c.bpp);
    kelm_draw_text_ex(target, c.text, f, 0, 0, 0, 0xFF0000FFu);
    const int x = extent(target, c.bpp == 8 ? 1 : 0).x0;  // on 8 bits, the 'X' alone
    EXPECT_EQ(x == INT_MAX ? -1 : x, c.x)
        << c.text << " on " << c.bpp << (c.deleted ? " bits, deleted" : " bits");
    kelm_destroy_vok(f);
  }
}

TEST_F(Text, OutlinedText) {
  Bmp b(12, 9);
  kelm_draw_text_phat(b, "I", kelm_font1, 3, 2, 0, 2, 3);
  // The glyph itself in the text colour, its neighbours in the outline colour.
  const uint8_t top = kelm_font1_dat[('I' - 32) * 5];
  int lit = -1;
  for (int c = 0; c < 5; c++)
    if (top & (16 >> c)) {
      lit = c;
      break;
    }
  ASSERT_GE(lit, 0);
  EXPECT_EQ(b.at(3 + lit, 2), 3u);
  EXPECT_EQ(b.at(3 + lit, 1), 2u);
  EXPECT_EQ(b.at(3 + lit - 1, 1), 2u);
  EXPECT_EQ(b.at(0, 0), 0u);
  // The outline reaches one pixel past the glyph on each side and no further: "I" lights x 4..6
  // on its top row (y 2) and x 5 down to its bottom row (y 6).
  struct Point {
    int x, y;
    uint32_t want;
  };
  for (const Point& p : {Point{7, 2, 2}, Point{8, 2, 0}, Point{3, 2, 2}, Point{2, 2, 0}, Point{5, 7, 2},
                         Point{5, 8, 0}, Point{5, 1, 2}, Point{5, 0, 0}})
    EXPECT_EQ(b.at(p.x, p.y), p.want) << p.x << "," << p.y;
}

// Keyboard entry driven by a scripted key source.
std::vector<int> keys;
size_t next_key = 0;
int frames = 0;
int scripted_key() { return next_key < keys.size() ? keys[next_key++] : 13; }
void count_frame() { frames++; }
// The rows of the last frame the entry showed.
std::vector<std::string> shown;
void show_frame(KelmBitmap* src, int, int, int, int, int, int) { shown = pic(src); }

struct EntryScope {
  KelmBitmap screen{};
  KelmBitmap* old_screen = kelm_screen;
  KelmBitmap* old_back = kelm_back_page;
  KelmKeyEntryPlatform old_plat = kelm_key_entry_platform;
  EntryScope() {
    screen.w = screen.clip_x1 = 64;
    screen.h = screen.clip_y1 = 64;
    screen.bpp = 8;
    kelm_screen = &screen;
    kelm_back_page = nullptr;
    kelm_key_entry_platform = {scripted_key, count_frame};
  }
  ~EntryScope() {
    kelm_screen = old_screen;
    kelm_back_page = old_back;
    kelm_key_entry_platform = old_plat;
  }
};

std::string enter(std::vector<int> k, int maxlen, int width, int* result) {
  keys = std::move(k);
  next_key = 0;
  // maxlen characters and the terminating zero, in a block of just that size for ASan
  std::vector<char> buf(static_cast<size_t>(maxlen) + 1, 'z');
  *result = kelm_get_keyboard_string_ex(buf.data(), 0, 0, kelm_font1, maxlen, width);
  return std::string(buf.data(), strnlen(buf.data(), buf.size()));
}

TEST_F(Text, KeyboardStringEntry) {
  EntryScope scope;
  int r = 0;
  frames = 0;
  EXPECT_EQ(enter({'a', 'b', 'c', 'd', 'e', 13}, 4, 64, &r), "abce");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(frames, 6);
  EXPECT_EQ(enter({8, 'x', 0, 13}, 4, 64, &r), "x");  // Backspace on an empty entry; key 0 ignored
  EXPECT_EQ(enter({'a', 'b', 8, 'c', 13}, 8, 64, &r), "ac");
  EXPECT_EQ(enter({'a', 'b', 8, 13}, 8, 64, &r), "a");     // Backspace takes the last character away
  EXPECT_EQ(enter({'a', 8, 'b', 13}, 8, 64, &r), "b");     // down to the first
  EXPECT_EQ(enter({'A', 'A', 'A', 13}, 8, 20, &r), "AA");  // the third would reach 20 - 5 pixels
  EXPECT_EQ(enter({'a', 'b', 13}, 1, 64, &r), "b");        // one character: each key takes its place
  // The text stays narrower than the width less the cursor's 5 pixels ("AA" is 11): a key that
  // reaches that is taken back, unless it is the entry's only character.
  EXPECT_EQ(enter({'A', 'A', 13}, 8, 17, &r), "AA");
  EXPECT_EQ(enter({'A', 'A', 13}, 8, 16, &r), "A");
  EXPECT_EQ(enter({'A', 13}, 8, 9, &r), "");
  EXPECT_EQ(enter({'A', 13}, 1, 5, &r), "A");
  // The last frame shows the text with the cursor (code 127, a bar on the bottom row) at the
  // entry's end; at the length limit the cursor covers the last character.
  {
    const KelmGfxPlatform old_gfx = kelm_gfx_platform;
    kelm_gfx_platform = {show_frame, nullptr, nullptr};
    EXPECT_EQ(enter({'A', 13}, 8, 64, &r), "A");
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown[0].substr(0, 12), "#####.......");
    EXPECT_EQ(shown[4].substr(0, 12), "#...#.#####.");
    EXPECT_EQ(enter({'A', 13}, 1, 64, &r), "A");
    EXPECT_EQ(shown[0].substr(0, 12), "............");
    EXPECT_EQ(shown[4].substr(0, 12), "#####.......");
    kelm_gfx_platform = old_gfx;
  }
  EXPECT_EQ(kelm_get_keyboard_string(nullptr, 0, 0, kelm_font1, 4), 0);
  char buf[4] = "old";
  EXPECT_EQ(kelm_get_keyboard_string(buf, 0, 0, kelm_font1, 0), 0);
  kelm_key_entry_platform.readkey = nullptr;  // no key source: no entry
  EXPECT_EQ(kelm_get_keyboard_string(buf, 0, 0, kelm_font1, 3), 0);
  EXPECT_STREQ(buf, "old");
}

}  // namespace
