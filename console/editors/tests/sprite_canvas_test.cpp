// The sprite canvas's shape tools on a working cart, driven through the canvas's own handler as
// the editor frame calls it: the sheet is drawn on as the machine draws, with its fill pattern
// and bitplane masks.
#include <gtest/gtest.h>

#include <cstdint>

#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "console/runtime/machine.h"
#include "engine/gfx.h"
#include "engine/gui.h"

namespace {

constexpr int kOvalTool = 6;

struct SpriteCanvas : editors_test::WorkingCart {
  void SetUp() override {
    WorkingCart::SetUp();
    pstate.editor_view = VIEW_SPRITES;
    ed::tool() = kOvalTool;
    ed::sel_w() = ed::sel_h() = 2;  // sprites 1, 2, 17 and 18: sheet (8, 0) to (23, 15)
    kelm_clear_bitmap(cart()->gfx);
  }
  void TearDown() override {
    pstate.fill_pattern = 0;
    pstate.write_mask = pstate.read_mask = 15;
    WorkingCart::TearDown();
  }
  // An oval dragged across the whole selected block in `pen`: the canvas at (0, 0) shows sheet
  // pixel (8, 0) in its corner, one sheet pixel a cell of 8 screen pixels.
  void drag_oval(int pen) {
    ed::at(ed::kCurrentColour) = pen;
    guie canvas{};
    canvas.w = canvas.h = 128;
    vhand_gfx_spriter(&canvas, 0, 0, 1, KELM_GUI_PRESS);
    vhand_gfx_spriter(&canvas, 15 * 8, 15 * 8, 1, KELM_GUI_HELD);
  }
  // The drawn pixels, each checked by `ok` (x, y, value).
  template <typename Check>
  int drawn(Check ok) {
    int n = 0;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++)
        if (const int v = cart()->gfx->rows[y][x]) {
          EXPECT_TRUE(ok(x, y, v)) << x << "," << y << " = " << v;
          n++;
        }
    return n;
  }
};

TEST_F(SpriteCanvas, OvalToolDrawsWithTheFillPatternAndMasks) {
  pstate.write_mask = pstate.read_mask = 15;
  drag_oval(9);
  const int plain = drawn([](int x, int y, int v) { return v == 9 && x >= 8 && x < 24 && y < 16; });
  ASSERT_GT(plain, 20);

  // A transparent checker pattern: its 1-bits keep the sheet, so the pen lands only on 0-bits.
  kelm_clear_bitmap(cart()->gfx);
  pstate.fill_pattern = 0x5A5A | 0x10000;
  drag_oval(9);
  const int patterned = drawn(
      [](int x, int y, int v) { return v == 9 && ((0x5A5A >> (15 - 4 * (y & 3) - (x & 3))) & 1) == 0; });
  EXPECT_GT(patterned, 0);
  EXPECT_LT(patterned, plain);

  // A write mask of the two low bitplanes: pen 15 writes 3 on the same pixels.
  kelm_clear_bitmap(cart()->gfx);
  pstate.fill_pattern = 0;
  pstate.write_mask = 3;
  drag_oval(15);
  EXPECT_EQ(drawn([](int, int, int v) { return v == 3; }), plain);
}

}  // namespace
