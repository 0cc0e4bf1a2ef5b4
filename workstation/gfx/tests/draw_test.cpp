// The CPU charge of each drawing and draw-state global, and the binding rules that pictures
// do not show: no draw target, argument counts and far coordinates through the camera.
#include <gtest/gtest.h>

#include "workstation/gfx/tests/gfx_fixture.h"

namespace {

using Draw = GfxFixture;

TEST_F(Draw, ChargesFollowTheWorkCounts) {
  ASSERT_EQ(run("T = userdata('u8', 32, 16) _set_draw_target(T) S = userdata('u8', 4, 4) _set_spr(1, S) "
                "B = userdata('f64', 4, 3) M = userdata('i16', 2, 2, '0100010001000100')"),
            "");
  const struct {
    const char *global, *args;
    int32_t cycles;
  } cases[] = {
      {"pset", "1, 1, 7", 0},                    // no charge
      {"pget", "1, 1", 0},                       //
      {"line", "0, 0, 5, 0, 7", 6},              // pixels written
      {"line", "0, 0, 5, 40, 7", 16},            // clipped at row 15: 16 of 41 steps
      {"rect", "0, 0, 5, 5, 7", 20 / 3},         // 6 + 6 + 4 + 4 pixels, a third
      {"rectfill", "0, 0, 9, 1, 7", 12 / 3},     // two rows of 9 / 2 + 2
      {"rectfill", "0, 0, 9, 1, 0x40", 12 / 3},  // bits above the read mask do not count
      {"oval", "0, 0, 8, 6, 7", 26},             // per point 2, and 1 per mirrored copy; not divided
      {"circ", "40, 40, 2, 7", 1},               // outside the clip: nothing drawn, 0 charges 1
      {"cls", "", 32 * 16 / 64},                 //
      {"pal", "{[1] = 2, x = 5}", 4},            // 2 per pair
      {"pal", "", 8 + 1},                        // only table 0 was written since the last restore
      {"get", "S, 0, 0, 7", 3},                  // n / 2
      {"blit", "S, T, 0, 0, 0, 0", (4 * (4 + 64)) / 64},
      {"spr", "1, 0, 0", 16 / 2 / 3},  // the table-0 sprite path halves the count
      {"tline3d", "S, 0, 0, 7, 0, 0, 0, 4, 0", 8 / 3},
      {"tline3d", "S, 0, 0, 7, 0, 0, 0, 4, 0, 1, 1, 0x400", 8 / 2},
      {"pset", "B", 2 * 3},               // batch: 2 per row
      {"pset", "B, 0, 0", 1},             // no row: 0 charges 1
      {"line", "B, 0, 3, 4", 3 * 3 + 3},  // 3 per row and the points from (0, 0) on
      {"_draw_map", "M, 0, 0, 0, 0, 2, 2, 0, 4, 4", 2 * 4 + 4 * 16 / 2 / 3},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(charge(c.global, c.args), c.cycles) << c.global << "(" << c.args << ")";
  }
}

TEST_F(Draw, NothingWithoutADrawTarget) {
  for (const char *g :
       {"pset", "line", "rect", "rectfill", "circ", "circfill", "oval", "ovalfill", "rrect", "rrectfill",
        "spr", "sspr", "tline3d", "_draw_map", "cls", "fillp", "clip", "pget", "_print_kqscii"}) {
    EXPECT_EQ(run(std::string("return select('#', ") + g + "(1, 2, 3, 4, 5))"), "0") << g;
  }
}

TEST_F(Draw, FarCoordinatesThroughTheCameraClip) {
  ASSERT_EQ(run("T = userdata('u8', 8, 8) _set_draw_target(T)"), "");
  // positions and camera at the ends of the 64-bit range: far away, never wrapped onto the target
  EXPECT_EQ(run("camera(0x7fffffff, -0x80000000) pset(math.mininteger, math.maxinteger, 7) "
                "rectfill(math.mininteger, 0, -1, 7, 7) line(0, 0, math.maxinteger, 0, 7) "
                "circfill(math.maxinteger, 3, 5, 7) camera() "
                "rectfill(0x100000003, 0, 0x100000004, 7, 7) "
                "return pget(0, 0), pget(3, 3), pget(7, 7)"),
            "0\t0\t0");
  EXPECT_EQ(run("rectfill(-0x7fffffff, 2, 0x7fffffff, 2, 9) return pget(0, 2), pget(7, 2)"), "9\t9");
}

}  // namespace
