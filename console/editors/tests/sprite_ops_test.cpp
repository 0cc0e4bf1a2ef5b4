// The sprite editor's keyboard operations on a working cart: flips, turns, shifts, moving a
// pixel selection, stepping the sprite block and select-all.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "engine/gfx.h"
#include "engine/platform/input.h"

namespace {

constexpr int kRight = 79, kLeft = 80;

// Calls the operations directly, with no editor frame around them, so a test fakes key state by
// writing the global key arrays that the operations read.
struct SpriteOps : editors_test::WorkingCart {
  void SetUp() override {
    WorkingCart::SetUp();
    pstate.editor_view = VIEW_SPRITES;
  }
  void TearDown() override {
    // These arrays outlive the fixture, so an arrow left down would leak into the next test.
    kelmkey[kRight] = kelmkey[kLeft] = 0;
    WorkingCart::TearDown();
  }
  uint8_t &px(int x, int y) { return cart_state.cart->gfx->rows[y][x]; }
  // Down now and up before reads as a fresh press. Nothing here advances the key state, so the
  // press still counts on later calls until the entry is cleared.
  void press_arrow(int scancode) {
    kelmkey[scancode] = 1;
    last_kelmkey[scancode] = 0;
  }
};

TEST_F(SpriteOps, FlipsAndTurnsTheCurrentSprite) {
  // Sprite 1 covers sheet x 8 to 15 and y 0 to 7, so this is its top left corner.
  px(8, 0) = 5;
  sprite_op('h');
  EXPECT_EQ(px(15, 0), 5);
  EXPECT_EQ(px(8, 0), 0);
  sprite_op('v');
  EXPECT_EQ(px(15, 7), 5);
  sprite_op('r');  // a quarter turn counter-clockwise
  EXPECT_EQ(px(15, 0), 5);
  px(16, 0) = 9;  // outside the block: untouched
  sprite_op('f');
  EXPECT_EQ(px(8, 0), 5);
  EXPECT_EQ(px(16, 0), 9);
  // A 16x8 block does not turn.
  ed::sel_w() = 2;
  // The block now spans x 8 to 23, so both pixels lie inside it and a turn would move them.
  sprite_op('r');
  EXPECT_EQ(px(8, 0), 5);
  EXPECT_EQ(px(16, 0), 9);
}

TEST_F(SpriteOps, ArrowsShiftWithWrapAround) {
  px(15, 3) = 4;
  press_arrow(kRight);
  // With -1 for no character, the direction comes from the arrow state alone; x 15 + 1 leaves the
  // block and re-enters at 8.
  sprite_op(-1);
  EXPECT_EQ(px(8, 3), 4);
  EXPECT_EQ(px(15, 3), 0);
}

TEST_F(SpriteOps, APixelSelectionIsCarriedOverTheSheet) {
  KelmBitmap *mask = gfx_layers()->selection;
  px(1, 1) = 6;
  px(2, 1) = 3;  // under the selection's path
  mask->rows[1][1] = 1;
  ed::at(ed::kSelOriginX) = ed::at(ed::kSelOriginY) = 1;
  // Taken while the 3 is still on the sheet: the first move overwrites it with 6, so only an
  // earlier copy can bring it back.
  backup_bmp(cart_state.cart->gfx, gfx_layers());
  press_arrow(kRight);
  sprite_op(-1);
  EXPECT_EQ(px(2, 1), 6);
  EXPECT_EQ(px(1, 1), 0);
  EXPECT_EQ(mask->rows[1][2], 1);
  EXPECT_EQ(mask->rows[1][1], 0);
  sprite_op(-1);
  EXPECT_EQ(px(3, 1), 6);
  EXPECT_EQ(px(2, 1), 3);  // what it passed shows again
  // At the left edge a move to the left does nothing.
  kelm_clear_bitmap(mask);
  mask->rows[5][0] = 1;
  px(0, 5) = 2;
  // Right is still down from the moves above and would compete with left.
  kelmkey[kRight] = 0;
  press_arrow(kLeft);
  sprite_op(-1);
  EXPECT_EQ(px(0, 5), 2);
  EXPECT_EQ(mask->rows[5][0], 1);
}

TEST_F(SpriteOps, SwitchSprite) {
  const struct {
    // With a 2x2 block, 15 + 1 gives 33: two columns on is 17, plus one more row of 16. Without a
    // loop, results stay within 0 to 255.
    int from, sel_w, loop_start, loop_end, delta, want;
  } cases[] = {
      {19, 1, 16, 19, 1, 16}, {16, 1, 16, 19, -1, 19}, {15, 1, -1, -1, 1, 16}, {15, 2, -1, -1, 1, 33},
      {0, 1, -1, -1, -1, 0},  {5, 1, -1, -1, 16, 21},  {5, 1, -1, -1, -16, 0}, {250, 1, -1, -1, 16, 255},
  };
  for (const auto &c : cases) {
    ed::current_sprite() = c.from;
    ed::sel_w() = ed::sel_h() = c.sel_w;
    ed::at(ed::kAnimLoopStart) = c.loop_start;
    ed::at(ed::kAnimLoopEnd) = c.loop_end;
    switch_sprite(c.delta);
    EXPECT_EQ(ed::current_sprite(), c.want) << c.from << " " << c.delta;
    EXPECT_EQ(ed::at(ed::kGfxViewX), c.want % 16 * 8);
    // Four sheet rows hold 64 sprites, so sprite 255 gives 255 / 64 * 4 = 12.
    EXPECT_EQ(ed::at(ed::kNavRow), c.want / 64 * 4);
  }
  // A step of a row forgets the loop.
  ed::at(ed::kAnimLoopStart) = 16;
  ed::at(ed::kAnimLoopEnd) = 19;
  switch_sprite(16);
  EXPECT_EQ(ed::at(ed::kAnimLoopStart), -1);
}

TEST_F(SpriteOps, SelectAllAlternatesWithTheTopHalf) {
  KelmBitmap *mask = gfx_layers()->selection;
  std::vector<int> rows;
  for (int i = 0; i < 3; i++) {
    sprite_select_all();
    int n = 0;
    // Column 127 stands for its whole row, so 64 means half the sheet's rows are selected.
    for (int y = 0; y < 128; y++) n += mask->rows[y][127] != 0;
    rows.push_back(n);
  }
  EXPECT_EQ(rows, std::vector<int>({64, 128, 64}));
}

TEST_F(SpriteOps, ZoomKeepsTheCentreOfLargeLayouts) {
  ed::at(ed::kGfxLayout) = 1;
  ed::at(ed::kGfxViewX) = 0;
  ed::at(ed::kGfxViewY) = 0;
  switch_zoom(1);  // 8 to 4 screen pixels a sheet pixel
  EXPECT_EQ(ed::at(ed::kGfxZoom), 1);
  EXPECT_EQ(ed::sel_w(), 2);
  // The 128x112 canvas shows 16x14 sheet pixels at first, centred on (8, 7), then 32x28; keeping
  // that centre puts the origin at (-8, -7).
  EXPECT_EQ(ed::at(ed::kGfxViewX), 8 - 16);
  EXPECT_EQ(ed::at(ed::kGfxViewY), 7 - 14);
  // 1 + 5 is held at the top zoom step, 3.
  switch_zoom(5);
  EXPECT_EQ(ed::at(ed::kGfxZoom), 3);
}

}  // namespace
