// Far-coordinate fuzzing of the primitives and the API: coordinates anywhere in the 32-bit
// (and 16.16) range must draw the right clipped pixels or nothing, and never write outside the
// clip rectangle (run under ASan).
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "console/runtime/blit.h"
#include "console/runtime/circle.h"
#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"

namespace {

// Fixture whose clip is the half-open box x 20 to 99, y 30 to 89. Tests draw with far coordinates
// and then look for nonzero pixels around that box, so the border must still be zero when drawing
// starts.
class Far : public rt_test::BlankTarget {
 protected:
  void SetUp() override {
    BlankTarget::SetUp();
    kelm_set_clip(t, 20, 30, 100, 90);
  }
  void TearDown() override {
    kelm_reset_clip(t);
    BlankTarget::TearDown();
  }
  // Nothing outside the clip rectangle was touched.
  bool outside_untouched() {
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++)
        if ((x < 20 || x >= 100 || y < 30 || y >= 90) && t->rows[y][x]) return false;
    return true;
  }
};

// Mixes three kinds of value: one within 1 of a listed edge, any 32-bit pattern, or a near one
// from -136 to 263 that often meets the clip.
int32_t far_value(std::mt19937 &rng) {
  static const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -65536, -32768,        -1,       0, 1, 64, 127,
                                  128,       32767,         65535,  INT32_MAX - 1, INT32_MAX};
  switch (rng() % 3) {
    case 0:
      // The sum is made in 64 bits and then cut to 32, so INT32_MAX + 1 wraps to INT32_MIN without
      // signed overflow.
      return (int32_t)(uint32_t)((int64_t)edges[rng() % (sizeof edges / sizeof edges[0])] +
                                 (int64_t)(rng() % 3) - 1);
    case 1:
      return (int32_t)rng();
    default:
      return (int32_t)(rng() % 400) - 136;
  }
}

TEST_F(Far, PrimitivesStayInsideTheClip) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 4000; i++) {
    int32_t a = far_value(rng), b = far_value(rng), c = far_value(rng), d = far_value(rng);
    // Colours run from 1 to 15, never 0, because a stray write of 0 would be invisible to
    // outside_untouched.
    int col = (int)(rng() % 15) + 1;
    switch (i % 9) {
      case 0:
        draw_line(t, a, b, c, d, col);
        break;
      case 1:
        draw_hline(t, a, b, c, col);
        break;
      case 2:
        draw_vline(t, a, b, c, col);
        break;
      case 3:
        draw_rectfill(t, a, b, c, d, col);
        break;
      case 4:
        putpixel(t, a, b, col, 0);
        break;
      case 5:
        draw_tline(t, a, b, c, d, far_value(rng), far_value(rng), far_value(rng), far_value(rng), 0,
                   (int)(rng() % 20) - 2);
        break;
      case 6:
        draw_hline_inv(t, a, b, c, col);
        break;
      case 7: {
        // shapes receive 16-bit target coordinates from the API
        int16_t x0 = (int16_t)a, y0 = (int16_t)b, x1 = (int16_t)c, y1 = (int16_t)d;
        draw_oval(t, x0, y0, x1, y1, col);
        draw_filloval(t, x0, y0, x1, y1, col);
        // This flag is shared machine state, so it goes back to 0 before later rounds draw.
        pstate.inverted_fill = 1;
        draw_filloval(t, x0, y0, x1, y1, col);
        pstate.inverted_fill = 0;
        break;
      }
      case 8: {
        KelmBitmap *s = sprite_scratch(0, 8, 8);
        zandev_draw_sprite(s, t, 0, 0, a, b, 8, 8);
        zandev_stretch_blit(s, t, a, b, (int)(rng() % 300) + 1, (int)(rng() % 300) + 1);
        break;
      }
    }
    // The screen is not cleared between rounds, so checking after each one ties a stray pixel to
    // the call that wrote it.
    ASSERT_TRUE(outside_untouched()) << "case " << i % 9 << " " << a << " " << b << " " << c << " " << d;
  }
}

TEST_F(Far, FarLinesDrawTheRightClippedPixels) {
  kelm_reset_clip(t);
  // A diagonal whose ends lie a billion pixels away passes through (0,0)..(127,127).
  int n = draw_line(t, -(1 << 30), -(1 << 30), 1 << 30, 1 << 30, 7);
  // The count covers visible pixels only, not the 2^31 steps of the whole line.
  EXPECT_EQ(n, 128);
  for (int i = 0; i < 128; i++) EXPECT_EQ(t->rows[i][i], 7) << i;
  // A line from the far left to the far right along row 5, and one that passes beside the
  // screen's corner, which draws nothing.
  kelm_rectfill(t, 0, 0, 127, 127, 0);
  EXPECT_EQ(draw_line(t, INT32_MIN, 5, INT32_MAX, 6, 8), 128);
  // Every point on this line has x + y = -100, while on the screen x + y is at least 0.
  EXPECT_EQ(draw_line(t, -200, 100, 100, -200, 9), 0);
  // Columns 0 to 127 lie at the middle of the line, where y is about 5.5, so the pixels are
  // counted over the whole screen instead of in one row.
  int eights = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) eights += t->rows[y][x] == 8;
  EXPECT_EQ(eights, 128);
}

TEST_F(Far, ApiCallsWithExtremeNumbers) {
  kelm_reset_clip(t);
  // The cart's clip takes a width and height, giving the same box as the fixture: 20 + 80 = 100
  // and 30 + 60 = 90.
  run("clip(20,30,80,60) big=0x7fff.ffff small=-0x8000 "
      "for _,a in pairs({big,small,0,64,-1,32767,-32768,0x4000}) do "
      " for _,b in pairs({big,small,5,-7}) do "
      "  line(a,b,b,a,7) rect(a,b,b,a,7) rectfill(a,b,b,a,7) circ(a,b,b,7) circfill(a,b,a,7) "
      "  oval(a,b,b,a,7) ovalfill(a,a,b,b,7) rrect(a,b,b,a,a,7) rrectfill(a,b,a,b,b,7) "
      "  spr(1,a,b,a,b) sspr(0,0,8,8,a,b,b,a) map(a,b,a,b) tline(a,b,b,a,a,b,a,b) "
      "  print(\"x\\^w\\^tx\",a,b,7) camera(a,b) pset(a,b,7) camera() "
      " end end");
  frames(600);
  EXPECT_EQ(error_log(), "");
  // An empty error log alone would also pass for a cart still running after 600 frames.
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE) << "the cart ran to its end";
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      if (x < 20 || x >= 100 || y < 30 || y >= 90) {
        ASSERT_EQ(t->rows[y][x], 0) << x << "," << y;
      }
}

}  // namespace
