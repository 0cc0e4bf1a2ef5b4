// Golden-pixel tests of the graphics API: cart code draws through the real runtime and the
// test compares the 128x128 screen with the expected pixels.
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/lua/lstate.h"
#include "console/runtime/gfxapi.h"
#include "console/runtime/raster.h"
#include "console/runtime/tests/runtime_fixture.h"

namespace {

class Gfx : public rt_test::Machine {
 protected:
  // Runs cart code to its end (one frame is enough for straight-line code).
  void draw(const std::string &code) {
    run(code);
    frames(2);
    ASSERT_EQ(error_log(), "");
  }
  // The screen as rows of hex digits, for readable golden comparisons.
  std::string row(int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x <= x1; x++) s += "0123456789abcdef"[pixel(x, y) & 15];
    return s;
  }
  // Expected pixels {x, y, colour}; a failure names the pixel.
  void expect_pixels(std::initializer_list<std::array<int, 3>> want) {
    for (auto [x, y, c] : want) EXPECT_EQ(pixel(x, y), c) << "at (" << x << "," << y << ")";
  }
};

TEST_F(Gfx, FillPatternSecondColourAndTransparency) {
  draw("cls() fillp(0x5a5a) rectfill(0,0,7,1,0x12) fillp(0x5a5a.8) rectfill(0,4,7,5,0x12)");
  EXPECT_EQ(row(0, 0, 7), "21212121");
  EXPECT_EQ(row(1, 0, 7), "12121212");
  EXPECT_EQ(row(4, 0, 7), "20202020");
  EXPECT_EQ(row(5, 0, 7), "02020202");
}

TEST_F(Gfx, BitplaneMasks) {
  draw(
      "cls(6) poke(0x5f5e,0x0f) rectfill(0,0,3,0,7) poke(0x5f5e,0xf1) rectfill(0,1,3,1,9) "
      "poke(0x5f5e,0xff) rectfill(0,2,3,2,9)");
  EXPECT_EQ(row(0, 0, 3), "0000");  // read mask 0
  EXPECT_EQ(row(1, 0, 3), "7777");  // only bit 0 of 6 changes to bit 0 of 9
  EXPECT_EQ(row(2, 0, 3), "9999");
}

TEST_F(Gfx, CameraClipAndNegativeClipStart) {
  draw(
      "cls() camera(-10,-20) pset(0,0,7) camera() clip(10,10,20,20) rectfill(0,0,127,127,8) "
      "a,b,c,d=clip(0,0,128,128,true) e,f,g,h=clip() clip(-10,0,5,5) rectfill(0,0,127,127,9) clip()");
  expect_pixels({{10, 20, 8},  // the pset was overdrawn: inside the clip
                 {9, 10, 0},
                 {29, 29, 8},
                 {30, 30, 0}});
  EXPECT_EQ(count_colour(8), 400);
  EXPECT_EQ(count_colour(9), 0);  // a clip rectangle left of the screen is empty
  // clip(0,0,128,128,true) kept (10,10)-(30,30)
  expect_numbers({{"a", 10}, {"c", 20}, {"e", 10}, {"g", 20}});
}

TEST_F(Gfx, PixelsAndReadsOutsideTheClip) {
  draw(
      "cls() pset(5,5,7) a=pget(5,5) clip(0,0,4,4) b=pget(5,5) clip() poke(0x5f36,0x10) poke(0x5f5b,9) "
      "c=pget(-1,0) d=pget(200,3) poke(0x5f59,3) e=sget(-1,0) cls(17) f=pget(0,0)");
  expect_numbers({{"a", 7}, {"b", 0}, {"c", 9}, {"d", 9}, {"e", 3}, {"f", 1}});
}

TEST_F(Gfx, LinesAndRememberedEndPoint) {
  draw("cls() line() line(10,10) line(20,10,7) line(0,127,127,0,8) line(5,0,5,3,9)");
  EXPECT_EQ(row(10, 9, 21), "0777777777770");
  expect_pixels({{0, 127, 8}, {127, 0, 8}, {64, 63, 8}});
  EXPECT_EQ(row(2, 4, 6), "090");
}

TEST_F(Gfx, RectOutlineAndInvertedRectfill) {
  draw("cls() rect(2,2,5,5,7) rect(10,10,12,11,8)");
  EXPECT_EQ(row(2, 1, 6), "077770");
  EXPECT_EQ(row(3, 1, 6), "070070");
  EXPECT_EQ(row(5, 1, 6), "077770");
  EXPECT_EQ(row(10, 9, 13), "08880");  // adjacent rows: the sides cover the edge rows again
  EXPECT_EQ(row(11, 9, 13), "08880");
  draw("cls() poke(0x5f34,2) rectfill(10,10,20,20,0x1807)");
  expect_pixels({{15, 15, 0},  // the rectangle itself is left out
                 {9, 15, 7},
                 {0, 0, 7}});
  EXPECT_EQ(count_colour(7), 128 * 128 - 121);
}

TEST_F(Gfx, ColourArgumentSetsPatternAndPen) {
  draw(
      "poke(0x5f34,1) cls() rectfill(0,0,127,127,0x1027.5a5a) p=peek(0x5f25) "
      "q=peek(0x5f31)+peek(0x5f32)*256");
  EXPECT_EQ(row(0, 0, 3), "7272");
  EXPECT_EQ(number("p"), 0x27);
  EXPECT_EQ(number("q"), 0x5a5a);
}

TEST_F(Gfx, CirclesInvertedAndNormal) {
  draw("cls() poke(0x5f34,2) circfill(64,64,10,0x1807)");
  expect_pixels({{64, 64, 0},
                 {0, 0, 7},
                 {64, 53, 7},  // just outside the top
                 {64, 54, 0}});
  draw("cls() circfill(64,64,10,7) circ(20,20,4,8) circ(100,100,-1,9)");
  expect_pixels({{64, 64, 7}, {64, 54, 7}, {64, 53, 0}, {54, 64, 7}, {74, 64, 7}});
  // radius 4: symmetric points at distance 4 on the axes, centre empty
  expect_pixels({{16, 20, 8}, {24, 20, 8}, {20, 16, 8}, {20, 24, 8}, {20, 20, 0}});
  EXPECT_EQ(count_colour(9), 0);
}

TEST_F(Gfx, OvalsOfEvenSizeAndRoundedRectangles) {
  draw(
      "cls() oval(0,0,9,9,7) ovalfill(20,0,21,5,8) rrectfill(40,40,20,10,3,9) rrect(70,40,20,10,3,10) "
      "rrect(10,100,5,5,0,11)");
  // 10x10 box: the arcs reach columns 0 and 9 and rows 0 and 9
  expect_pixels({{0, 4, 7}, {9, 5, 7}, {4, 0, 7}, {5, 9, 7}, {0, 0, 0}});
  // thin box drawn as a filled rectangle
  EXPECT_EQ(count_colour(8), 12);
  expect_pixels({{40, 40, 0},  // rounded corner
                 {50, 40, 9},
                 {50, 45, 9},
                 {59, 45, 9},
                 {60, 45, 0},
                 {80, 40, 10},
                 {80, 45, 0},
                 {70, 45, 10}});
  EXPECT_EQ(count_colour(11), 16);
}

TEST_F(Gfx, SpritesFlipsPaletteAndTransparency) {
  // sprite 1: a left column of 7 and a single 5 at (7,0)
  draw(
      "for y=0,7 do sset(8,y,7) end sset(15,0,5) cls(1) spr(1,0,0) spr(1,10,0,1,1,true) "
      "pal(7,12) spr(1,20,0) pal() palt(0,false) spr(1,30,0) palt() spr(256,40,0) spr(1,40,0,2)");
  EXPECT_EQ(row(0, 0, 7), "71111115");
  EXPECT_EQ(row(1, 0, 7), "71111111");
  EXPECT_EQ(row(0, 10, 17), "51111117");
  EXPECT_EQ(row(0, 20, 27), "c1111115");
  EXPECT_EQ(row(1, 30, 37), "70000000");  // colour 0 drawn once palt clears it
  EXPECT_EQ(row(0, 40, 47), "11111111");  // n out of range, missing height
}

TEST_F(Gfx, SpritePatternAndSecondaryPalette) {
  draw(
      "for y=0,7 do sset(8,y,7) end cls() fillp(0xffff.4) spr(1,0,0) fillp(0xffff.c) spr(1,10,0) "
      "fillp(0xffff.2) rectfill(20,0,21,0,7) fillp(0x0000.2) rectfill(30,0,31,0,7) fillp() "
      "poke(0x5f36,2) circfill(64,64,2.5,9) circfill(64,100,2,10)");
  expect_pixels({{0, 0, 6},   // high nibble of secondary entry 7 (0x67)
                 {10, 0, 0},  // transparent pattern bits: nothing drawn
                 {20, 0, 6},
                 {30, 0, 7}});
  // a radius with the half bit is one pixel wider and taller with 0x5F36 bit 1
  int nine = 0, ten = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) nine += pixel(x, y) == 9, ten += pixel(x, y) == 10;
  EXPECT_GT(nine, ten);
  EXPECT_EQ(pixel(67, 64), 9);
  EXPECT_EQ(pixel(67, 100), 0);
}

TEST_F(Gfx, SsprMirroredScaledAndPartlyOutside) {
  draw(
      "for y=0,7 do for x=0,3 do sset(x,y,7) end end cls() sspr(0,0,8,8,64,64,-16,16) "
      "sspr(0,0,8,8,0,0,4,4) spr(15,100,0,2,1,true)");
  EXPECT_EQ(row(64, 46, 66), std::string(10, '0') + std::string(8, '7') + "000");
  EXPECT_EQ(pixel(63, 79), 7);
  EXPECT_EQ(pixel(55, 79), 0);
  EXPECT_EQ(row(0, 0, 4), "77000");  // source columns 1 and 3 are 7, 5 and 7 are 0
}

TEST_F(Gfx, MapLayersAndTline) {
  draw(
      "for y=0,7 do for x=0,7 do sset(8+x,y,9) sset(16+x,y,10) end end fset(2,1,true) "
      "mset(0,0,1) mset(1,0,2) mset(2,0,0) cls() map(0,0,0,0,3,1) map(0,0,0,16,3,1,2) "
      "tline(0,40,23,40,0,0) a=mget(1,0) b=fget(2,1) c=fget(2)");
  expect_pixels({{0, 0, 9},
                 {8, 0, 10},
                 {16, 0, 0},
                 {0, 16, 0},  // layer 2: only sprite 2 has flag bit 1
                 {8, 16, 10}});
  EXPECT_EQ(row(40, 0, 23), std::string(8, '9') + std::string(8, 'a') + std::string(8, '0'));
  EXPECT_EQ(number("a"), 2);
  EXPECT_EQ(text("b"), "true");
  EXPECT_EQ(number("c"), 2);
}

TEST_F(Gfx, PaletteAndStateResults) {
  draw(
      "a=palt(0b1000000000000001) b=palt() c=fillp(0x5a5a.8) d=fillp() e=color(9) f=color() "
      "g,h,i=cursor(3,4,5) j,k=camera(7,8) l,m=camera() n=pal(2,3) o=pal(2,4) p=tline(16) q=tline() "
      "pal(1,0x83,1) r=peek(0x5f11) pal() s=peek(0x5f11)");
  expect_numbers({{"a", -32768}, {"b", -32767}});   // palt
  expect_numbers({{"c", 0}, {"d", 0x5a5a + 0.5}});  // fillp
  expect_numbers({{"e", 6}, {"f", 9}});             // color
  expect_numbers({{"j", 0}, {"l", 7}, {"m", 8}});   // camera
  expect_numbers({{"n", 2}, {"o", 3}});             // pal
  expect_numbers({{"p", 13}, {"q", 16}});           // tline
  expect_numbers({{"r", 0x83}, {"s", 1}});          // the screen palette, set and reset
  EXPECT_EQ(rt_test::neighbours().glitches, 1);
}

TEST_F(Gfx, DrawTargetMappedToTheSpriteSheet) {
  draw(
      "poke(0x5f55,0) cls(3) poke(0x5f55,0x60) cls() a=sget(5,5) poke(0x5f54,0x60) pset(0,0,7) "
      "b=sget(0,0) poke(0x5f54,0) c=sget(0,0)");
  expect_numbers({{"a", 3}, {"b", 7}, {"c", 3}});  // b: the sprite source is the screen
}

// ---- CPU charges: the cycles a call adds to the frame's count -----------------------------

class Charges : public Gfx {
 protected:
  void SetUp() override {
    Gfx::SetUp();
    draw(
        "for y=0,7 do for x=0,7 do sset(8+x,y,9) end end mset(0,0,1) mset(1,0,1) mset(0,1,1) mset(1,1,1) "
        "cls()");
  }
  int cycles(kqlua::lua_CFunction f, std::initializer_list<double> args, bool fast = false) {
    lua_State *T = kqlua::lua_newthread(L0_cart);
    for (double a : args) kqlua::lua_pushnumber(T, (kqlua::lua_Number)std::llround(a * 65536));
    if (fast) T->fast_call_nargs = (int)args.size();
    int before = pstate.cycles_since_flip;
    f(T);
    int spent = pstate.cycles_since_flip - before;
    kqlua::lua_settop(L0_cart, -2);
    return spent;
  }
};

TEST_F(Charges, MatchTheTable) {
  struct Case {
    const char *what;
    kqlua::lua_CFunction f;
    std::vector<double> args;
    bool fast;
    int units;
  };
  const Case cases[] = {
      {"pset", kqf_pset, {1, 1, 7}, true, -1},
      {"rectfill full screen: count/16", kqf_rectfill, {0, 0, 127, 127, 7}, true, 1024},
      {"rectfill off screen: nothing", kqf_rectfill, {200, 200, 300, 300, 7}, true, -1},
      {"rect 10x10: 36/16", kqf_rect, {0, 0, 9, 9, 7}, true, 2},
      {"sloped line: count/2", kq_line, {0, 0, 127, 127, 7}, false, 64},
      {"straight line: count/16", kq_line, {0, 5, 99, 5, 7}, false, 6},
      {"cls", kq_cls, {}, false, 1024},
      {"spr: visible area", kq_spr, {1, -4, 0}, false, 32},
      {"sspr: visible area", kq_sspr, {8, 0, 8, 8, 0, 0, 16, 16}, false, 256},
      {"map: sum of visible areas", kq_map, {0, 0, 0, 0, 2, 2}, false, 256},
      {"tline: count x 2", kq_tline, {0, 0, 9, 0, 0, 0}, false, 20},
      {"palt bits", kq_palt, {0x8000 / 65536.0 * 65536}, false, 2},
      {"circ radius 0: 1/2", kq_circ, {5, 5, 0, 7}, false, 0},
      {"circfill covering the clip: count/16", kq_circfill, {64, 64, 200, 7}, false, 1024},
      {"ovalfill off screen", kq_ovalfill, {200, 200, 220, 220, 7}, false, 0},
  };
  for (const Case &c : cases) {
    int n = 0;
    lua_State *T = kqlua::lua_newthread(L0_cart);
    for (double a : c.args) kqlua::lua_pushnumber(T, (kqlua::lua_Number)std::llround(a * 65536));
    if (c.fast) T->fast_call_nargs = (int)c.args.size();
    int before = pstate.cycles_since_flip;
    c.f(T);
    n = pstate.cycles_since_flip - before;
    kqlua::lua_settop(L0_cart, -2);
    int expected = c.units < 0 ? 0 : 2 * (c.units == 0 ? 1 : c.units);
    EXPECT_EQ(n, expected) << c.what;
  }
  // pal with a table: 2 units per pair, numeric key or not
  kqlua::lua_State *T = kqlua::lua_newthread(L0_cart);
  kqlua::lua_createtable(T, 0, 0);
  for (int i = 1; i <= 3; i++) {
    kqlua::lua_pushinteger(T, i);
    kqlua::lua_rawseti(T, -2, i);
  }
  kqlua::lua_pushinteger(T, 1);
  kqlua::lua_setfield(T, -2, "x");
  int before = pstate.cycles_since_flip;
  kq_pal(T);
  EXPECT_EQ(pstate.cycles_since_flip - before, 2 * 8);
  kqlua::lua_settop(L0_cart, -2);
}

TEST_F(Charges, PrintChargesBytesAndHalfTheGlyphArea) {
  // 3 glyphs and the line break: 4 units, plus (5 x 7) / 2 = 17 units per glyph cell.
  int spent = cycles(kq_print, {0, 0, 0});  // the number 0 prints as "0": one glyph
  EXPECT_EQ(spent, 2 * (2 + 17));
}

}  // namespace
