// The print engine and its control codes, through cart code run by the real runtime, and the
// console font's other use, the lettering of saved picture carts. Glyph
// shapes are checked with a custom font in memory (one pixel at the top left of 'A'), so the
// tests do not depend on the console font's shapes.
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"

#include "console/lua/lstate.h"
#include "console/runtime/gfxapi.h"
#include "console/runtime/print.h"
#include "console/runtime/tests/audio_standin.h"
#include "console/runtime/tests/loaded_font.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/vok.h"

namespace {

using rt_test::LoadedFont;

// Pixels of one colour: how many, and their bounding box (all -1 for none).
struct Lit {
  int count = 0, left = -1, top = -1, right = -1, bottom = -1;
  bool operator==(const Lit &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Lit &l) {
  return o << l.count << " in (" << l.left << "," << l.top << ")-(" << l.right << "," << l.bottom << ")";
}

class Print : public rt_test::Machine {
 protected:
  void draw(const std::string &code, int n = 2) {
    run(code);
    frames(n);
    ASSERT_EQ(error_log(), "");
  }
  // Custom font: 8x8 cells, glyph 'A' a single pixel at its top left.
  static constexpr const char *kFont = "cls() poke(0x5600,8,8,8,0,0) poke(0x5600+65*8,1) ";
  // The pixels of colour c on the display.
  Lit lit(int c) {
    Lit l;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        if (pixel(x, y) != c) continue;
        if (!l.count++) l.left = l.right = x, l.top = l.bottom = y;
        l.left = std::min(l.left, x), l.right = std::max(l.right, x);
        l.top = std::min(l.top, y), l.bottom = std::max(l.bottom, y);
      }
    return l;
  }
};

TEST_F(Print, ResultsCursorAndLineBreak) {
  draw(R"(x,y=print("abc",0,0) cx=peek(0x5f26) cy=peek(0x5f27) e,f=print("",0,0) cursor(0,50) )"
       R"(g,h=print("a",9) pen=peek(0x5f25) k,l=print("\^y5a\^y6a",0,0) )"
       R"(poke(0x5f36,4) u,v=print("abc",0,0) )"
       R"(cu=peek(0x5f26) p,q=print("ab\0cd",0,0) r=select("#",print()))");
  expect_numbers({{"x", 12}, {"y", 6}, {"cx", 0}, {"cy", 6}});
  // An empty text is its line break alone; two arguments are a text and its colour; a line is
  // as high as its highest glyph, one row higher than the first.
  expect_numbers({{"e", 0}, {"f", 6}, {"g", 4}, {"h", 56}, {"pen", 9}, {"l", 6}});
  expect_numbers({{"u", 12}, {"v", 0}, {"cu", 12}});
  expect_numbers({{"p", 8}, {"r", 0}});  // p: the 0 byte ends the text
}

TEST_F(Print, CursorControlCodes) {
  draw(R"(poke(0x5f36,4) a=print("\*3x",0,0) b=print("\*0xy",0,0) print("\^j48",0,0) )"
       R"(c=peek(0x5f26) d=peek(0x5f27) print("\+hj",0,0) e=peek(0x5f26) f=peek(0x5f27) )"
       R"(g=print("a\b\bz",0,0) h=print("\tx",2,0) i=print("a\^",0,0))");
  expect_numbers({{"a", 12}, {"b", 4}, {"c", 16}, {"d", 32}, {"e", 1}, {"f", 3}});
  // Backspaces move back over the glyph (max x stays 4); a tab goes to 16, then one glyph; code 6
  // without its command draws its own glyph.
  expect_numbers({{"g", 4}, {"h", 20}, {"i", 8}});
}

TEST_F(Print, PokesAndPenColour) {
  draw(R"(print("\^@43000003abc") a=peek(0x4300) b=peek(0x4302) print("\fe") c=peek(0x5f25) )"
       R"(cy=peek(0x5f27) print("\^!5f10\1\2\3\4\5\6\7\8\9\10\11\12\13\14\15\16") )"
       R"(d=peek(0x5f10) e=peek(0x5f1f) cy2=peek(0x5f27))");
  expect_numbers({{"a", 97}, {"b", 99}, {"c", 14}, {"d", 1}, {"e", 16}});
  EXPECT_EQ(number("cy2"), number("cy"));  // no line break after the poked rest
}

TEST_F(Print, AudioCommandDefinesAnSfx) {
  audio_standin::reset();
  draw(R"(print("\ac4e4g4") a=peek(0x3200+68*63)&63 b=peek(0x3202+68*63)&63 c=peek(0x3200+68*63+65) )"
       R"(print("\a5s9c") d=peek(0x3200+68*5+65))");
  expect_numbers({{"a", 48}, {"b", 52}, {"c", 4}, {"d", 9}});
  std::vector<std::string> plays;
  for (const std::string &c : audio_standin::calls())
    if (c.rfind("play_sfx_ex", 0) == 0) plays.push_back(c);
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0], "play_sfx_ex 63 0 0 ch -1");
  EXPECT_EQ(plays[1], "play_sfx_ex 5 0 0 ch -1");
  // With sfx 63 busy on a channel the next free one of 62-60 is defined.
  audio_standin::channel_sfx[1] = &pstate.ram_cart->sfx[63];
  draw(R"(print("\ac5") a=peek(0x3200+68*62)&63)");
  EXPECT_EQ(number("a"), 60);
  audio_standin::reset();
  // After the 32nd note exactly one byte is skipped: the second space prints.
  const std::string notes(32, 'c');
  draw("w=print(\"\\a" + notes + "  x\",0,0) v=print(\"\\a" + notes + " \",0,0)");
  expect_numbers({{"w", 8}, {"v", 0}});
  audio_standin::reset();
}

TEST_F(Print, OutlineAndOutlineOnly) {
  draw(std::string(kFont) + R"(print("\14\^o7ffA",10,10,8))");
  EXPECT_EQ(pixel(10, 10), 8);
  EXPECT_EQ(count_colour(8), 1);
  EXPECT_EQ(count_colour(7), 8);
  EXPECT_EQ(pixel(9, 9), 7);
  EXPECT_EQ(pixel(11, 11), 7);
  draw(std::string(kFont) + R"(print("\14\^o!ffA",10,10,8))");
  EXPECT_EQ(pixel(10, 10), 0);
  EXPECT_EQ(count_colour(8), 8);
}

TEST_F(Print, ScaleInversionAndBackground) {
  draw(std::string(kFont) + R"(print("\14\^w\^tA",20,20,9) print("\14\^iA",40,40,10) )"
                            R"(print("\14\#3A",60,60,11) print("\14\^pA",80,80,12))");
  EXPECT_EQ(count_colour(9), 4);
  EXPECT_EQ(pixel(20, 20), 9);
  EXPECT_EQ(pixel(21, 21), 9);
  EXPECT_EQ(count_colour(10), 80);  // 9x9 cell with margin, all but the glyph's pixel
  EXPECT_EQ(pixel(40, 40), 0);
  EXPECT_EQ(pixel(39, 39), 10);
  EXPECT_EQ(pixel(60, 60), 11);
  EXPECT_EQ(pixel(61, 61), 3);     // solid background
  EXPECT_EQ(count_colour(12), 1);  // pinball: odd columns and odd rows blank
  EXPECT_EQ(pixel(81, 80), 12);
}

TEST_F(Print, DecorationMetricsAndUnderline) {
  draw(std::string(kFont) + R"(x,y=print("\14A\vbA",20,30,9) w,h=print("\14\^xc\^yaAA",0,100,0) )"
                            R"(print("\14\^uA",50,50,8))");
  EXPECT_EQ(pixel(20, 30), 9);
  EXPECT_EQ(pixel(21, 24), 9);  // one right of and six above the last glyph
  EXPECT_EQ(count_colour(9), 2);
  EXPECT_EQ(number("x"), 28);  // the cursor came back after the decoration
  EXPECT_EQ(number("y"), 38);
  EXPECT_EQ(number("w"), 24);  // 12 wide cells, 10 high lines
  EXPECT_EQ(number("h"), 110);
  EXPECT_EQ(count_colour(8), 1 + 9);  // glyph and underline
  EXPECT_EQ(pixel(49, 58), 8);
  EXPECT_EQ(pixel(57, 58), 8);
}

TEST_F(Print, PausedPrintSpansFrames) {
  run(R"(print("a\^5b",0,0) done=1)");
  frames(2);
  EXPECT_TRUE(is_nil("done"));
  EXPECT_NE(print_context.text, nullptr);
  frames(20);
  EXPECT_EQ(number("done"), 1);
  EXPECT_EQ(print_context.text, nullptr);
  run(R"(print("\^d2abc",0,0) done=1)");
  frames(3);
  EXPECT_TRUE(is_nil("done"));
  frames(8);
  EXPECT_EQ(number("done"), 1);
}

// The frames after the first that a paused print takes, at each bound of its waits and one past:
// the wait command n takes 2^(n - 1) frames, a per-glyph delay of n takes n frames a glyph (a
// delay of 1 still ends the frame after each glyph), and a delay of 0 none.
TEST_F(Print, PausesAtEachBoundAndOnePast) {
  const std::pair<const char *, int> cases[] = {
      {R"(\^1a)", 1}, {R"(\^2a)", 2}, {R"(\^3a)", 4}, {R"(\^d0ab)", 0}, {R"(\^d1ab)", 2}, {R"(\^d2ab)", 4},
  };
  for (auto [text, want] : cases) {
    run(std::string("print(\"") + text + "\",0,0) done=1");
    int n = 0;
    for (step(); is_nil("done") && n < 40; step()) n++;
    EXPECT_EQ(n, want) << text;
    EXPECT_EQ(print_context.text, nullptr) << text;
  }
}

TEST_F(Print, WrapsAtTheRightMarginAndCustomFontHeader) {
  draw(R"(poke(0x5f36,0x84) x,y=print("aaaa",0,0) r=print("\^r2aaaa",0,20) s=print("\^r2aa",1,20))");
  EXPECT_EQ(number("x"), 16);
  // right margin 8: the third glyph wraps; from x 1 the second already would pass it by one
  EXPECT_EQ(number("r"), 8);
  EXPECT_EQ(number("s"), 5);
  // an all-zero custom font header selected through 0x5F58 prints 8x8 cells
  draw(R"(poke(0x5f58,0x81) x,y=print("ab",0,0))");
  EXPECT_EQ(number("x"), 16);
  EXPECT_EQ(number("y"), 8);
}

// The shell loads the data file after the machine has been set up and its print context
// reset: the console font loaded then is the one prints draw with, not the stand-in shapes
// built at set-up.
TEST_F(Print, DrawsWithTheConsoleFontLoadedAfterSetUp) {
  LoadedFont loaded;
  draw(R"(cls() x=print("a",10,10,7) y=print("\200",20,20,7))");
  EXPECT_EQ(count_colour(7), 2);
  EXPECT_EQ(pixel(12, 10), 7);
  EXPECT_EQ(pixel(26, 24), 7);
  // The widths of the built-in font's header stay: 4 below code 128, 8 from 128.
  EXPECT_EQ(number("x"), 14);
  EXPECT_EQ(number("y"), 28);
}

// A saved picture cart is lettered in the console font: its title "a" is the font's one pixel,
// and "zandev cartridge" below it shows only the pixels of its two a's, 5 pixels apart a letter
// (the glyph's 4 and one between).
TEST_F(Print, SavedPictureCartsAreLetteredInTheConsoleFont) {
  LoadedFont loaded;
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "--a\n");
  const std::string path = rt_test::temp_home() + "/lettered.kq.png";
  ASSERT_EQ(save_working_cart(path.c_str(), nullptr), 0);
  KelmBitmap *pic = kelm_load_png(path.c_str());
  ASSERT_NE(pic, nullptr);
  std::vector<std::pair<int, int>> title, grey;
  for (int y = 160; y < 200; y++)
    for (int x = 0; x < pic->w; x++) {
      const uint32_t c = reinterpret_cast<const uint32_t *>(pic->rows[y])[x] & 0xFCFCFCFCu;
      if (c == (0xFFFFF8F0u & 0xFCFCFCFCu)) title.emplace_back(x, y);
      if (c == (0xFFA0A0A0u & 0xFCFCFCFCu)) grey.emplace_back(x, y);
    }
  kelm_destroy_bitmap(pic);
  EXPECT_EQ(title, (std::vector<std::pair<int, int>>{{20, 167}}));
  EXPECT_EQ(grey, (std::vector<std::pair<int, int>>{{25, 187}, {60, 187}}));
}

// A one-off glyph of all pixels set ("\^:" and 16 hex digits), 8 x 8, at each edge of the clip
// rectangle and one past: every pixel inside the rectangle is plotted, none outside it. Wide
// glyphs double every bit of a row byte, bit 7 and the byte 255 too; stripey wide ones keep the
// second column of each pair, stripey tall ones blank every second row to the last. The stand-in
// font (no console font loaded) keeps the fifth row of its last glyph, 127. A glyph of width or
// height 7 draws 7 columns or rows; the background fills the cell to its last row and column;
// an outline of all nine neighbours rings the glyph, in the glyph's colour too when alone, and
// mask bits past the ninth draw nothing.
TEST_F(Print, GlyphPixelsAtEachClipEdgeAndOnePast) {
  const char *full = R"(\^:ffffffffffffffff)";
  const char *font = "poke(0x5600,8,8,8,0,0) poke(0x5600+65*8,255,255,255,255,255,255,255,255)";
  struct Case {
    const char *clip, *glyph;
    int x, y;
    Lit want;
    int colour = 7;
  } cases[] = {
      {"", full, 0, 0, {64, 0, 0, 7, 7}},
      {"", full, -1, -1, {49, 0, 0, 6, 6}},
      {"", full, 121, 121, {49, 121, 121, 127, 127}},
      {"", full, 120, 120, {64, 120, 120, 127, 127}},
      {"", full, -7, 0, {8, 0, 0, 0, 7}},
      {"", full, -8, 0, {}},
      {"", full, 127, 0, {8, 127, 0, 127, 7}},
      {"", full, 0, -7, {8, 0, 0, 7, 0}},
      {"", full, 0, -8, {}},
      {"", full, 0, 127, {8, 0, 127, 7, 127}},
      {"clip(10,20,30,40)", full, 9, 19, {49, 10, 20, 16, 26}},
      {"clip(10,20,30,40)", full, 10, 20, {64, 10, 20, 17, 27}},
      {"clip(10,20,30,40)", full, 33, 53, {49, 33, 53, 39, 59}},
      {"clip(10,20,30,40)", full, 32, 52, {64, 32, 52, 39, 59}},
      {"clip(10,20,30,40)", full, 39, 59, {1, 39, 59, 39, 59}},
      {"clip(10,20,30,40)", full, 3, 13, {1, 10, 20, 10, 20}},
      {"", R"(\^w\^:ff00000000000000)", 0, 0, {16, 0, 0, 15, 0}},
      {"", R"(\^w\^:0100000000000000)", 0, 0, {2, 0, 0, 1, 0}},
      {"", R"(\^w\^:8000000000000000)", 0, 0, {2, 14, 0, 15, 0}},
      {"", R"(\^w\^=\^:ff00000000000000)", 0, 0, {8, 1, 0, 15, 0}},
      {"", R"(\^w\^=\^:8000000000000000)", 0, 0, {1, 15, 0, 15, 0}},
      {"", R"(\127)", 0, 0, {3, 0, 4, 2, 4}},
      {font, R"(\14\^x7A)", 0, 0, {56, 0, 0, 6, 7}},
      {font, R"(\14\^y7A)", 0, 0, {56, 0, 0, 7, 6}},
      {"", R"(\^t\^=\^:ffffffffffffffff)", 0, 0, {64, 0, 0, 7, 14}},
      {"", R"(\#3\^:0000000000000000)", 0, 0, {64, 0, 0, 7, 7}, 3},
      {"", R"(\^ocfv\^:ffffffffffffffff)", 1, 1, {36, 0, 0, 9, 9}, 12},
      {"", R"(\^o!fv\^:ffffffffffffffff)", 1, 1, {36, 0, 0, 9, 9}},
      {"", R"(\^ocg0\^:ffffffffffffffff)", 1, 1, {}, 12},
      // Per-glyph adjustments (font byte 5) take A's width from 1 to -1: nothing is drawn, and
      // the inverted cell has no column.
      {"poke(0x5600,1,8,8,0,0,1) poke(0x5620,0x60)", R"(\14\^-b\^iA)", 0, 0, {}},
  };
  for (const Case &c : cases) {
    draw(std::string("cls() ") + c.clip + " print(\"" + c.glyph + "\"," + std::to_string(c.x) + "," +
         std::to_string(c.y) + ",7)");
    EXPECT_EQ(lit(c.colour), c.want) << c.clip << " " << c.glyph << " at " << c.x << "," << c.y;
  }
}

// The hex digits of a one-off glyph's rows at the ends of each range and one past: '0'-'9',
// 'A'-'F' and 'a'-'f' are read as digits, the bytes around them as 0. The first digit of a row
// holds columns 4-7, the second columns 0-3.
TEST_F(Print, OneOffGlyphDigitsAtTheirEndsAndOnePast) {
  const std::pair<const char *, int> rows[] = {
      {"/0", 0x00}, {"09", 0x09}, {"90", 0x90}, {"0:", 0x00}, {"0@", 0x00}, {"0A", 0x0A}, {"0F", 0x0F},
      {"F0", 0xF0}, {"0G", 0x00}, {"0`", 0x00}, {"0a", 0x0A}, {"0f", 0x0F}, {"f0", 0xF0}, {"0g", 0x00},
  };
  for (auto [row, want] : rows) {
    draw(std::string("cls() print(\"\\^:") + row + "00000000000000\",0,0,7)");
    int got = 0;
    for (int c = 0; c < 8; c++) got |= (pixel(c, 0) == 7) << c;
    EXPECT_EQ(got, want) << row;
    EXPECT_EQ(lit(7).bottom, want ? 0 : -1) << row;
  }
}

// What a glyph costs at each edge of the clip rectangle and one past: its pixels are charged
// while its 8 x 8 cell reaches the rectangle, or ends just left of it or above it, and not for a
// cell a further pixel out; so for its outline, a cell of 10 x 10 from one pixel up and left. An
// item costs a unit a byte, at least one.
TEST_F(Print, GlyphCostAtEachClipEdgeAndOnePast) {
  cart("a = 1\n");
  auto cost = [&](const char *text, int x, int y) {
    kqlua::lua_State *T = kqlua::lua_newthread(L0_cart);
    kqlua::lua_pushstring(T, text);
    kqlua::lua_pushnumber(T, (kqlua::lua_Number)x * 65536);
    kqlua::lua_pushnumber(T, (kqlua::lua_Number)y * 65536);
    const int before = pstate.cycles_since_flip;
    kq_print(T);
    kqlua::lua_settop(L0_cart, -2);
    return pstate.cycles_since_flip - before;
  };
  const char *glyph = "\x06:ffffffffffffffff", *outlined = "\x06o7ff\x06:ffffffffffffffff";
  const int charged = cost(glyph, 0, 0), free = cost(glyph, -100, -100);
  ASSERT_GT(charged, free);
  const int outline_free = cost(outlined, -100, -100);
  const struct {
    int x, y;
    bool charged, outline_charged;
  } cases[] = {
      {-8, 0, true, true},    {-9, 0, false, true},   {-10, 0, false, false}, {0, -8, true, true},
      {0, -9, false, true},   {0, -10, false, false}, {127, 0, true, true},   {128, 0, false, true},
      {129, 0, false, false}, {0, 127, true, true},   {0, 128, false, true},  {0, 129, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(cost(glyph, c.x, c.y), c.charged ? charged : free) << c.x << "," << c.y;
    const int outlined_cost = cost(outlined, c.x, c.y);
    if (c.outline_charged)
      EXPECT_GT(outlined_cost, outline_free + (c.charged ? charged - free : 0)) << c.x << "," << c.y;
    else
      EXPECT_EQ(outlined_cost, outline_free) << c.x << "," << c.y;
  }
  // A two-byte command costs a unit (two cycles) more than a one-byte control code.
  EXPECT_EQ(cost("\x06w", 0, 0) - cost("\x0e", 0, 0), 2);
  // Without coordinates a print scrolls the screen, at a cost of its own, only for a glyph that
  // would pass the bottom: a glyph of 6 rows at y 122 ends on the last row, at 123 it scrolls.
  poke(0x5F36, 4);  // no line break after the text
  auto scroll_cost = [&](int y) {
    kqlua::lua_State *T = kqlua::lua_newthread(L0_cart);
    kqlua::lua_pushstring(T, "a");
    pstate.cursor_x = 0;
    pstate.cursor_y = y;
    const int before = pstate.cycles_since_flip;
    kq_print(T);
    kqlua::lua_settop(L0_cart, -2);
    return pstate.cycles_since_flip - before;
  };
  const int at_bottom = scroll_cost(122), past = scroll_cost(123);
  EXPECT_EQ(scroll_cost(121), at_bottom);
  EXPECT_GT(past - at_bottom, 65536) << at_bottom << " " << past;
}

// A glyph drawn into a bitmap of 32 bits a pixel is plotted pixel by pixel, its last row and
// last column with the rest.
TEST_F(Print, GlyphIntoAWideBitmapKeepsItsLastRowAndColumn) {
  cart("a = 1\n");
  KelmBitmap *b = kelm_create_bitmap(16, 16, 32);
  pstate.cursor_x = pstate.cursor_y = 4;
  const char text[] = "\x06:ffffffffffffffff";
  EXPECT_EQ(zandev_print_text(b, text, (int)sizeof text - 1, 0, 7), 0);
  std::vector<std::pair<int, int>> set;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      if (kelm_getpixel(b, x, y)) set.emplace_back(x, y);
  kelm_destroy_bitmap(b);
  ASSERT_EQ(set.size(), 64u);
  EXPECT_EQ(set.front(), std::make_pair(4, 4));
  EXPECT_EQ(set.back(), std::make_pair(11, 11));
}

// A text of no bytes prints its line break; a negative length is refused, and nothing moves.
TEST_F(Print, TextLengthsAtZeroAndOnePast) {
  cart("a = 1\n");
  pstate.cursor_x = pstate.cursor_y = 0;
  EXPECT_EQ(zandev_print_text(pstate.draw_target, "a", 0, 0, 7), 0);
  EXPECT_EQ(pstate.cursor_y, 6);
  EXPECT_EQ(zandev_print_text(pstate.draw_target, "a", -1, 0, 7), 0);
  EXPECT_EQ(pstate.cursor_y, 6);
  EXPECT_EQ(print_context.text, nullptr);
}

// draw_character_bits at each edge of its rectangle and one past: the set bits of width columns
// (at most 32) and height rows are plotted in the colour's low nibble, clipped pixel by pixel,
// and it gives width x height; 0 without drawing for no width or height, or for a rectangle wholly
// outside the clip (the coarse test keeps one that ends just left of it or above it).
TEST_F(Print, CharacterBitsAtEachBoundAndOnePast) {
  struct Case {
    int x, y, w, h, result;
    Lit want;
  } cases[] = {
      {4, 4, 3, 2, 6, {6, 4, 4, 6, 5}},
      {4, 4, 1, 1, 1, {1, 4, 4, 4, 4}},
      {4, 4, 0, 2, 0, {}},
      {4, 4, 3, 0, 0, {}},
      {4, 4, 32, 3, 96, {96, 4, 4, 35, 6}},
      {4, 4, 33, 3, 99, {96, 4, 4, 35, 6}},
      {-3, 0, 3, 2, 6, {}},
      {-4, 0, 3, 2, 0, {}},
      {-2, -1, 3, 2, 6, {1, 0, 0, 0, 0}},
      {0, -2, 3, 2, 6, {}},
      {0, -3, 3, 2, 0, {}},
      {127, 127, 3, 2, 6, {1, 127, 127, 127, 127}},
      {128, 0, 3, 2, 0, {}},
      {0, 128, 3, 2, 0, {}},
  };
  cart("a = 1\n");
  for (const Case &c : cases) {
    kelm_rectfill(pstate.displays[0], 0, 0, 127, 127, 0);
    const std::vector<uint32_t> rows(c.h, ~0u);
    EXPECT_EQ(draw_character_bits(rows.data(), pstate.displays[0], c.x, c.y, c.w, c.h, 0x17), c.result)
        << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(lit(7), c.want) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

// A loaded console font is built into the print font at most 8 rows and 8 columns a glyph, from
// glyph 0 to glyph 255: a glyph's last row and column, its 8th row and column and glyph 255 are
// kept; a 9th row or column, and a glyph past 255, are left out.
TEST_F(Print, LoadedFontGlyphsAtTheirEndsAndOnePast) {
  LoadedFont loaded(257, [](int c) {
    const bool big = c == 200 || c >= 255;
    KelmBitmap *g = kelm_create_bitmap(big ? 9 : c < 128 ? 4 : 8, big ? 9 : 6, 8);
    if (c == 'b') g->rows[5][3] = 7;
    if (big) kelm_rectfill(g, 0, 0, 8, 8, 7);
    return g;
  });
  draw(R"(x=print("b",0,0))");
  EXPECT_EQ(bitwise_font_dat[8 * 'b' + 5], 0x08);
  for (int g : {200, 255})
    for (int r = 0; r < 8; r++) EXPECT_EQ(bitwise_font_dat[8 * g + r], 0xFF) << g << " row " << r;
  EXPECT_EQ(bitwise_font_dat[8 * 201], 0);
}

}  // namespace
