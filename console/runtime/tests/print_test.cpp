// The print engine and its control codes, through cart code run by the real runtime, and the
// console font's other use, the lettering of saved picture carts. Glyph
// shapes are checked with a custom font in memory (one pixel at the top left of 'A'), so the
// tests do not depend on the console font's shapes.
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"

#include "console/runtime/print.h"
#include "console/runtime/tests/audio_standin.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/vok.h"

namespace {

class Print : public rt_test::Machine {
 protected:
  void draw(const std::string &code, int n = 2) {
    run(code);
    frames(n);
    ASSERT_EQ(error_log(), "");
  }
  // Custom font: 8x8 cells, glyph 'A' a single pixel at its top left.
  static constexpr const char *kFont = "cls() poke(0x5600,8,8,8,0,0) poke(0x5600+65*8,1) ";
};

TEST_F(Print, ResultsCursorAndLineBreak) {
  draw(R"(x,y=print("abc",0,0) cx=peek(0x5f26) cy=peek(0x5f27) poke(0x5f36,4) u,v=print("abc",0,0) )"
       R"(cu=peek(0x5f26) p,q=print("ab\0cd",0,0) r=select("#",print()))");
  expect_numbers({{"x", 12}, {"y", 6}, {"cx", 0}, {"cy", 6}});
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

TEST_F(Print, WrapsAtTheRightMarginAndCustomFontHeader) {
  draw(R"(poke(0x5f36,0x84) x,y=print("aaaa",0,0) r=print("\^r2aaaa",0,20))");
  EXPECT_EQ(number("x"), 16);
  // right margin 8: the third glyph wraps
  EXPECT_EQ(number("r"), 8);
  // an all-zero custom font header selected through 0x5F58 prints 8x8 cells
  draw(R"(poke(0x5f58,0x81) x,y=print("ab",0,0))");
  EXPECT_EQ(number("x"), 16);
  EXPECT_EQ(number("y"), 8);
}

// The shell loads the data file after the machine has been set up and its print context
// reset: the console font loaded then is the one prints draw with, not the stand-in shapes
// built at set-up.
// A console font loaded as the shell loads the data file's: blank glyphs, except one pixel at the
// top right of 'a' (3x5) and one at the bottom right of glyph 200 (7x5).
struct LoadedFont {
  cvok *font = kelm_create_vok(0);
  LoadedFont() {
    for (int c = 0; c < 256; c++) {
      KelmBitmap *g = kelm_create_bitmap(c < 128 ? 4 : 8, 6, 8);
      if (c == 'a') g->rows[0][2] = 7;
      if (c == 200) g->rows[4][6] = 7;
      cvok_add_item(font, CVOK_TYPE_BITMAP, g);
    }
    pstate.console_font = font;
  }
  ~LoadedFont() {
    pstate.console_font = nullptr;
    kelm_destroy_vok(font);
  }
  LoadedFont(const LoadedFont &) = delete;
  LoadedFont &operator=(const LoadedFont &) = delete;
};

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

}  // namespace
