// Primitives called directly on the machine's screen: inverse spans, the tint pass, textured
// line wrapping and the bitmap conversions.
#include <cstring>
#include <random>

#include "console/runtime/circle.h"

#include "console/runtime/machine.h"
#include "console/runtime/map_mapping.h"
#include "console/runtime/raster.h"
#include "console/runtime/screenconv.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"

namespace {

using Raster = rt_test::BlankTarget;

TEST_F(Raster, InverseSpanDrawsBothOuterParts) {
  kelm_set_clip(t, 10, 0, 50, 128);
  EXPECT_EQ(draw_hline_inv(t, 30, 20, 5, 7), 40 - 11);
  EXPECT_EQ(t->rows[5][10], 7);
  EXPECT_EQ(t->rows[5][19], 7);
  EXPECT_EQ(t->rows[5][20], 0);
  EXPECT_EQ(t->rows[5][30], 0);
  EXPECT_EQ(t->rows[5][31], 7);
  EXPECT_EQ(t->rows[5][49], 7);
  EXPECT_EQ(t->rows[5][50], 0);
  EXPECT_EQ(draw_hline_inv(t, 0, 127, 6, 7), 0);
  EXPECT_EQ(draw_hline(t, 60, 10, 200, 7), 0);  // row outside the clip
}

TEST_F(Raster, PixelsTakeThePatternAndOnlyTheClippedFormHonoursTheClip) {
  kelm_set_clip(t, 10, 10, 50, 50);
  // Colour 0x87: 7 where the pattern bit is clear, 8 where it is set; bit 0x8000 is (x & 3, y & 3)
  // = (0, 0), and 0x10000 leaves set-bit pixels untouched.
  struct Case {
    int x, y, pattern, clipped, unclipped;
  };
  const Case cases[] = {
      {20, 20, 0x8000, 8, 8},  {21, 20, 0x8000, 7, 7}, {20, 20, 0x18000, 0, 0},
      {21, 20, 0x18000, 7, 7}, {4, 4, 0, 0, 7},        {60, 20, 0x8000, 0, 8},
      {127, 127, 0, 0, 7},     {128, 5, 0, 0, 0},      {-1, 5, 0, 0, 0},
  };
  for (const Case &c : cases) {
    for (int noclip = 0; noclip < 2; noclip++) {
      for (int y = 0; y < t->h; y++) std::memset(t->rows[y], 0, t->w);
      if (noclip)
        putpixel_noclip(t, c.x, c.y, 0x87, c.pattern);
      else
        putpixel(t, c.x, c.y, 0x87, c.pattern);
      const int want = noclip ? c.unclipped : c.clipped;
      if (c.x >= 0 && c.x < 128) {
        EXPECT_EQ(t->rows[c.y][c.x], want) << c.x << "," << c.y << " " << noclip;
      }
      int lit = 0;
      for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) lit += t->rows[y][x] != 0;
      EXPECT_EQ(lit, want != 0) << c.x << "," << c.y << " " << noclip;
    }
  }
}

TEST_F(Raster, OvalsCoveringOrMissingTheClip) {
  kelm_set_clip(t, 40, 40, 60, 60);
  EXPECT_EQ(draw_oval(t, -100, -100, 200, 200, 7), 0);  // inner 70% box covers the clip
  EXPECT_EQ(t->rows[50][50], 0);
  EXPECT_EQ(draw_filloval(t, -100, -100, 200, 200, 7), 400);
  EXPECT_EQ(t->rows[40][40], 7);
  EXPECT_EQ(t->rows[39][39], 0);
  kelm_rectfill(t, 0, 0, 127, 127, 0);
  pstate.inverted_fill = 1;
  EXPECT_EQ(draw_filloval(t, -100, -100, 200, 200, 7), 0);
  EXPECT_EQ(draw_filloval(t, 0, 0, 10, 10, 8), 400);  // outside: the whole clip rectangle
  EXPECT_EQ(t->rows[59][59], 8);
  pstate.inverted_fill = 0;
  // a 1-pixel box is a filled rectangle for both routines
  EXPECT_EQ(draw_oval(t, 45, 45, 45, 45, 9), 1);
  EXPECT_EQ(draw_filloval(t, 50, 50, 51, 52, 9), 6);
}

TEST_F(Raster, TintPass) {
  kelm_rectfill(t, 0, 0, 9, 9, 7);
  draw_tinted_rect_adaptive(t, 0, 0, 9, 9, 1);
  EXPECT_EQ(t->rows[0][0], 1);
  EXPECT_EQ(t->rows[9][9], 1);
  for (int c = 0; c < 16; c++) t->rows[20][c] = (uint8_t)c;
  draw_tinted_rect_adaptive(t, 0, 20, 15, 20, 0);
  const uint8_t dark[16] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(memcmp(t->rows[20], dark, 16), 0);
  // Rectangles reaching past the bitmap are kept inside it.
  draw_tinted_rect_adaptive(t, -50, -50, 500, 500, 0);
  draw_tinted_rect_adaptive(t, 5, 5, 4, 4, 1);
}

TEST_F(Raster, TexturedLineWrapsAtTheMapWidthRegister) {
  // sprite 1 solid 9; cells 0 and 16 of row 0 hold sprite 1
  for (int y = 0; y < 8; y++)
    for (int x = 8; x < 16; x++) pstate.ram_cart->gfx->rows[y][x] = 9;
  map_putpixel(0, 0, 1);
  map_putpixel(16, 0, 1);
  pstate.ram_image[0x5F38] = 16;  // the map x coordinate wraps every 16 cells
  // start 16 cells in: with wrapping this is cell 0 again
  int n = draw_tline(t, 0, 0, 7 << 16, 0, 16 << 16, 0, 0x2000, 0, 0, 13);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(t->rows[0][0], 9);
  EXPECT_EQ(t->rows[0][7], 9);
  pstate.ram_image[0x5F38] = 0;
  map_putpixel(16, 0, 0);
  kelm_rectfill(t, 0, 0, 127, 127, 0);
  draw_tline(t, 0, 0, 7 << 16, 0, 16 << 16, 0, 0x2000, 0, 0, 13);
  EXPECT_EQ(t->rows[0][0], 0);  // cell 16 is 0: skipped
}

TEST_F(Raster, ConversionsPickTheNearestColourAndTheLowerSlotOnTies) {
  uint8_t palette[768];
  memset(palette, 0, sizeof palette);
  for (int i = 0; i < 256; i++) palette[3 * i + 2] = 255;  // blue everywhere
  palette[3 * 3] = 255, palette[3 * 3 + 2] = 0;            // colour 3 red
  palette[3 * 5] = 255, palette[3 * 5 + 2] = 0;            // colour 5 red too
  palette[3 * 130] = 200, palette[3 * 130 + 1] = 200, palette[3 * 130 + 2] = 0;
  KelmBitmap *src = kelm_create_bitmap(2, 1, 32), *dst = kelm_create_bitmap(2, 1, 8);
  uint32_t red = 0xFFFF0000u, yellow = 0xFFC8C800u;
  memcpy(src->rows[0], &red, 4);
  memcpy(src->rows[0] + 4, &yellow, 4);
  zandev_convert_bitmap_to_screen_pal(src, dst, palette);
  EXPECT_EQ(dst->rows[0][0], 3);
  zandev_convert_bitmap(src, dst, palette);
  EXPECT_EQ(dst->rows[0][0], 3);
  EXPECT_EQ(dst->rows[0][1], 130);
  KelmBitmap *back = kelm_create_bitmap(2, 1, 32);
  dst->rows[0][0] = 0;
  zandev_convert_bitmap(dst, back, palette);
  uint32_t p0, p1;
  memcpy(&p0, back->rows[0], 4);
  memcpy(&p1, back->rows[0] + 4, 4);
  EXPECT_EQ(p0, 0x000000FFu);  // index 0: alpha 0
  EXPECT_EQ(p1, 0xFFC8C800u);
  kelm_destroy_bitmap(src);
  kelm_destroy_bitmap(dst);
  kelm_destroy_bitmap(back);
}

TEST_F(Raster, EditorLineWalksOnlyTheVisibleStepsWithTheSamePixels) {
  KelmBitmap *a = kelm_create_bitmap(16, 16, 8), *b = kelm_create_bitmap(16, 16, 8);
  std::mt19937 rng(7);
  for (int k = 0; k < 500; k++) {
    int x0 = (int)(rng() % 100) - 40, y0 = (int)(rng() % 100) - 40, x1 = (int)(rng() % 100) - 40,
        y1 = (int)(rng() % 100) - 40;
    kelm_clear_bitmap(a);
    kelm_clear_bitmap(b);
    draw_line_editor(a, x0, y0, x1, y1, 5);
    // reference: every step of the line, plotted where it falls inside
    int64_t xs = x0, ys = y0, xe = x1, ye = y1;
    if (ye < ys) std::swap(xs, xe), std::swap(ys, ye);
    int64_t dx = xe - xs, dy = ye - ys, n = std::max(std::llabs(dx), std::llabs(dy));
    if (n == 0) n = 1;
    for (int64_t i = 0; i <= n; i++)
      kelm_putpixel(b, (int)((xs * 65536 + 32768 + i * (dx * 65536 / n)) >> 16),
                    (int)((ys * 65536 + 32768 + i * (dy * 65536 / n)) >> 16), 5);
    ASSERT_EQ(memcmp(a->data, b->data, 256), 0) << x0 << "," << y0 << " " << x1 << "," << y1;
  }
  kelm_clear_bitmap(a);
  draw_line_editor(a, INT32_MIN, 5, INT32_MAX, 5, 3);
  for (int x = 0; x < 16; x++) EXPECT_EQ(a->rows[5][x], 3);
  kelm_destroy_bitmap(a);
  kelm_destroy_bitmap(b);
}

}  // namespace
