// The sprite and map editors' clipboards on a working cart: copy and paste of sprites with their
// flags, copy and cut of map cells, select-all of the map, and sprite moves that re-point the
// map as one undo step of both editors.
#include <gtest/gtest.h>

#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/gfx_clipboard.h"
#include "console/editors/layers.h"
#include "console/editors/snapshots.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "engine/gfx.h"

namespace {

struct Clipboards : editors_test::WorkingCart {
  void TearDown() override {
    int *mark = gfx_layers()->copy_rect;
    mark[0] = mark[1] = mark[2] = mark[3] = 0;
    WorkingCart::TearDown();
  }
  uint8_t &px(int x, int y) { return cart()->gfx->rows[y][x]; }
  uint8_t &cell(int x, int y) { return cart()->map->rows[y][x]; }
};

TEST_F(Clipboards, SpriteBlockCopiesWithItsFlagsAndPastesThemAtAnotherSprite) {
  pstate.editor_view = VIEW_SPRITES;
  ed::current_sprite() = 1;
  ed::sel_w() = 2;
  ed::sel_h() = 1;
  px(8, 0) = 7;
  px(23, 7) = 9;
  cart()->flags[1] = 0x81;
  cart()->flags[2] = 0x04;
  sprite_copy(0);
  EXPECT_EQ(gfx_clipboard()->w, 16);
  EXPECT_EQ(gfx_clipboard()->h, 8);
  ed::current_sprite() = 20;  // column 4, row 1
  sprite_paste(0);
  EXPECT_EQ(px(32, 8), 7);
  EXPECT_EQ(px(47, 15), 9);
  EXPECT_EQ(cart()->flags[20], 0x81);
  EXPECT_EQ(cart()->flags[21], 0x04);
  // Cut empties the block and its flags; the clipboard keeps them.
  ed::current_sprite() = 1;
  sprite_copy(1);
  EXPECT_EQ(px(8, 0), 0);
  EXPECT_EQ(cart()->flags[1], 0);
  ed::current_sprite() = 40;
  sprite_paste(0);
  EXPECT_EQ(px(64, 16), 7);
  EXPECT_EQ(cart()->flags[40], 0x81);
}

TEST_F(Clipboards, PixelSelectionCopiesNoFlagsAndPastingStaysOnTheSheet) {
  pstate.editor_view = VIEW_SPRITES;
  kelm_rectfill(gfx_layers()->selection, 2, 3, 4, 5, 1);
  px(2, 3) = 5;
  cart()->flags[0] = 0xFF;
  sprite_copy(0);
  EXPECT_EQ(gfx_clipboard()->w, 3);
  EXPECT_FALSE(selection_active(gfx_layers()->selection));  // the copy clears the selection
  ed::current_sprite() = 255;  // the last sprite: the paste is cut at the sheet's corner
  ed::sel_w() = ed::sel_h() = 1;
  sprite_paste(0);
  EXPECT_EQ(px(120, 120), 5);
  EXPECT_EQ(cart()->flags[255], 0);
}

TEST_F(Clipboards, MapCopyAndCutTakeTheSelectedCells) {
  pstate.editor_view = VIEW_MAP;
  cell(3, 4) = 9;
  cell(4, 5) = 8;
  map_select(3, 4, 4, 5);
  map_copy(0);
  ASSERT_EQ(map_clipboard()->w, 2);
  ASSERT_EQ(map_clipboard()->h, 2);
  EXPECT_EQ(map_clipboard()->rows[0][0], 9);
  EXPECT_EQ(map_clipboard()->rows[1][1], 8);
  EXPECT_FALSE(selection_active(map_layers()->selection));
  EXPECT_EQ(cell(3, 4), 9);
  map_select(3, 4, 4, 5);
  map_copy(1);
  EXPECT_EQ(cell(3, 4), 0);
  EXPECT_EQ(cell(4, 5), 0);
  EXPECT_EQ(map_clipboard()->rows[0][0], 9);
  undo_map(0);  // the cut is an undo step of its own
  EXPECT_EQ(cell(3, 4), 9);
  EXPECT_EQ(cell(4, 5), 8);
}

TEST_F(Clipboards, MapCutOfLiftedCellsDropsNothingBack) {
  pstate.editor_view = VIEW_MAP;
  // Cell (10, 10) lifted and carried one cell right: the map under it is empty.
  kelm_rectfill(map_layers()->selection, 11, 10, 12, 10, 1);
  map_layers()->floating = kelm_create_bitmap(2, 1, 8);
  map_layers()->floating->rows[0][0] = 6;
  map_layers()->float_x = 11;
  map_layers()->float_y = 10;
  map_copy(1);
  EXPECT_EQ(map_clipboard()->rows[0][0], 6);
  EXPECT_EQ(map_layers()->floating, nullptr);
  EXPECT_EQ(cell(11, 10), 0);
  EXPECT_FALSE(selection_active(map_layers()->selection));
}

TEST_F(Clipboards, MapSelectAllTakesTheTopHalfThenEverything) {
  const KelmBitmap *mask = map_layers()->selection;
  map_select_all();
  EXPECT_TRUE(mask->rows[31][127]);
  EXPECT_FALSE(mask->rows[32][0]);
  map_select_all();
  EXPECT_TRUE(mask->rows[63][127]);
  map_select_all();
  EXPECT_FALSE(mask->rows[63][127]);
  EXPECT_TRUE(mask->rows[0][0]);
}

TEST_F(Clipboards, MovingSpritesRepointsTheTopHalfOfTheMapOrTheSelectedCells) {
  px(0, 8) = 3;    // sprite 16
  px(15, 15) = 4;  // sprite 17
  cart()->flags[16] = 0x11;
  cell(0, 0) = 16;
  cell(1, 0) = 17;
  cell(2, 0) = 18;  // outside the block
  cell(5, 31) = 17;
  ed::current_sprite() = 40;
  move_map_sprites(0, 8, 16, 8);
  EXPECT_EQ(px(0, 8), 0);
  EXPECT_EQ(px(64, 16), 3);
  EXPECT_EQ(px(79, 23), 4);
  EXPECT_EQ(cart()->flags[16], 0);
  EXPECT_EQ(cart()->flags[40], 0x11);
  EXPECT_EQ(cell(0, 0), 40);
  EXPECT_EQ(cell(1, 0), 41);
  EXPECT_EQ(cell(2, 0), 18);
  EXPECT_EQ(cell(5, 31), 41);
  // With cells selected only those change.
  ed::current_sprite() = 16;
  map_select(0, 0, 0, 0);
  move_map_sprites(64, 16, 16, 8);
  EXPECT_EQ(cell(0, 0), 16);
  EXPECT_EQ(cell(1, 0), 41);
  // Blocks below a sprite do nothing.
  move_map_sprites(0, 8, 4, 8);
  EXPECT_EQ(px(0, 8), 3);
}

TEST_F(Clipboards, SpriteMoveIsOneUndoStepOfBothEditors) {
  pstate.editor_view = VIEW_MAP;
  px(0, 8) = 3;
  cell(0, 0) = 16;
  backup_gfx();
  push_map_undo(0);
  ed::current_sprite() = 16;
  ed::sel_w() = ed::sel_h() = 1;
  map_paste_move();  // nothing marked
  EXPECT_EQ(cell(0, 0), 16);
  map_copy(1);  // no cells selected: marks sprite 16
  EXPECT_EQ(gfx_layers()->copy_rect[2], 8);
  ed::current_sprite() = 33;
  map_paste_move();
  EXPECT_EQ(gfx_layers()->copy_rect[2], 0);
  EXPECT_EQ(cell(0, 0), 33);
  EXPECT_EQ(px(8, 16), 3);
  undo_map(0);
  EXPECT_EQ(cell(0, 0), 16);
  EXPECT_EQ(px(0, 8), 3);
  EXPECT_EQ(px(8, 16), 0);
  undo_map(1);
  EXPECT_EQ(cell(0, 0), 33);
  EXPECT_EQ(px(8, 16), 3);
  EXPECT_EQ(px(0, 8), 0);
}

}  // namespace
