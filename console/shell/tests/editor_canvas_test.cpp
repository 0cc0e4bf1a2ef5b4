// The sprite and map canvases as the console runs them: the pointer and its buttons injected
// through the engine's input seam, the cart's sprite sheet, map and undo checked after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "console/shell/shell.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/kmath.h"
#include "engine/mem.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/platform_seam.h"
#include "engine/text.h"

namespace {

constexpr int kEsc = 41, kCtrl = 224, kUndoKey = 29;

class EditorCanvas : public shell_test::EditorWindow {
 protected:
  void SetUp() override {
    EditorWindow::SetUp();
    // A new cart's sheet holds a picture in sprite 1: start from empty pictures.
    kelm_clear_bitmap(sheet());
    kelm_clear_bitmap(map());
  }
  // The layer sets live as long as the program: leave no selection to the next test.
  void TearDown() override {
    map_deselect();
    map_layers()->float_x = map_layers()->float_y = 0;
    // The working cart outlives the console: its sprite and map histories go too.
    for (int i = 0; i < 2; i++) kelm_clear_undo_stack(cart_state.cart->undo[i]);
    kelm_clear_bitmap(gfx_layers()->selection);
    EditorWindow::TearDown();
  }
  // Presses a button at the first point, drags through the others and lets go at the last;
  // a pause before the release keeps a drag from also counting as a click.
  void drag(std::vector<std::pair<int, int>> points, int button = 1, int key = 0) {
    move_to(points[0].first, points[0].second);
    if (key) kelm_seam_key(key, 1);
    kelm_seam_mouse_button(button, 1);
    frame();
    for (auto &p : points) move_to(p.first, p.second);
    for (int i = 0; i < 14; i++) frame();
    kelm_seam_mouse_button(button, 0);
    frame();
    if (key) kelm_seam_key(key, 0);
    frame();
  }
  KelmBitmap *sheet() { return cart_state.cart->gfx; }
  KelmBitmap *map() { return cart_state.cart->map; }
  // The selected area as {x0, y0, x1, y1}; nothing when no cell is selected.
  static std::vector<int> selected_area(dbmp *layers) {
    int x0, y0, x1, y1;
    if (get_selected_area(layers, &x0, &y0, &x1, &y1) != 1) return {};
    return {x0, y0, x1, y1};
  }
  // n tiles of map row y from x on, to compare a run of them at once.
  std::vector<int> tiles(int y, int x, int n) {
    std::vector<int> run;
    for (int i = 0; i < n; i++) run.push_back(map()->rows[y][x + i]);
    return run;
  }
  // The sprite canvas of the normal layout lies at (8, 11); at zoom 0 a sheet pixel is 8 screen
  // pixels and the view starts at sprite 1 (sheet x 8).
  static std::pair<int, int> sheet_point(int px, int py) { return {8 + (px - 8) * 8 + 3, 11 + py * 8 + 3}; }
  // The map canvas of the normal layout lies at (0, 8); at zoom 0 a cell is 8 screen pixels.
  static std::pair<int, int> cell(int cx, int cy) { return {cx * 8 + 3, 8 + cy * 8 + 3}; }
};

TEST_F(EditorCanvas, PencilDrawsAStrokeThatUndoesInOneStep) {
  open_view(VIEW_SPRITES);
  ed::at(ed::kCurrentColour) = 9;
  ed::tool() = 1;
  drag({sheet_point(9, 1), sheet_point(12, 1), sheet_point(12, 3)});
  for (int x = 9; x <= 12; x++) EXPECT_EQ(sheet()->rows[1][x], 9) << x;
  for (int y = 1; y <= 3; y++) EXPECT_EQ(sheet()->rows[y][12], 9) << y;
  EXPECT_EQ(sheet()->rows[2][9], 0);
  ctrl(kUndoKey);
  for (int x = 9; x <= 12; x++) EXPECT_EQ(sheet()->rows[1][x], 0) << x;
  EXPECT_EQ(sheet()->rows[3][12], 0);
}

TEST_F(EditorCanvas, TapsWithinOneFramePickColoursAndPaint) {
  open_view(VIEW_SPRITES);
  ed::tool() = 1;
  // A tap: the button goes down and up between two frames, as a touchpad's tap does.
  const auto tap = [&](std::pair<int, int> p) {
    move_to(p.first, p.second);
    kelm_seam_mouse_button(1, 1);
    kelm_seam_mouse_button(1, 0);
    frame();
    frame();
  };
  // The palette (80, 11), 40x36: 4x4 cells of 10x9 pixels, each its own colour.
  std::vector<int> picked;
  for (int cell = 0; cell < 16; cell++) {
    ed::at(ed::kCurrentColour) = 16;  // no colour of the palette: a tap that is lost leaves it
    tap({80 + cell % 4 * 10 + 5, 11 + cell / 4 * 9 + 4});
    picked.push_back(ed::at(ed::kCurrentColour));
  }
  std::vector<int> sorted = picked;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> all(16);
  for (int c = 0; c < 16; c++) all[c] = c;
  EXPECT_EQ(sorted, all) << "each cell picks its own colour";
  // A tap on the sprite canvas paints one pixel in the picked colour.
  ed::at(ed::kCurrentColour) = 8;
  tap(sheet_point(11, 2));
  EXPECT_EQ(sheet()->rows[2][11], 8);
  EXPECT_EQ(sheet()->rows[2][12], 0);
}

TEST_F(EditorCanvas, BrushSizesAndTheSelectedAreaClipThePencil) {
  open_view(VIEW_SPRITES);
  ed::at(ed::kCurrentColour) = 4;
  ed::tool() = 1;
  ed::at(ed::kBrushSize) = 1;  // 2x2, right and down
  drag({sheet_point(10, 2)});
  EXPECT_EQ(sheet()->rows[2][10], 4);
  EXPECT_EQ(sheet()->rows[3][11], 4);
  EXPECT_EQ(sheet()->rows[1][9], 0);
  EXPECT_EQ(sheet()->rows[2][12], 0);
  ed::at(ed::kBrushSize) = 3;  // 5x5 around the point, but only inside sprite 1 (x 8-15)
  drag({sheet_point(8, 5)});
  EXPECT_EQ(sheet()->rows[3][8], 4);
  EXPECT_EQ(sheet()->rows[7][10], 4);
  EXPECT_EQ(sheet()->rows[5][7], 0);  // sprite 0 stays
  EXPECT_EQ(sheet()->rows[5][6], 0);
}

TEST_F(EditorCanvas, CtrlPencilRecoloursAndRightButtonPicks) {
  sheet()->rows[0][8] = sheet()->rows[7][15] = 7;
  sheet()->rows[0][0] = 7;  // outside sprite 1
  sheet()->rows[4][4 + 8] = 12;
  open_view(VIEW_SPRITES);
  ed::tool() = 1;
  ed::at(ed::kCurrentColour) = 3;
  drag({sheet_point(8, 0)}, 1, kCtrl);
  EXPECT_EQ(sheet()->rows[0][8], 3);
  EXPECT_EQ(sheet()->rows[7][15], 3);
  EXPECT_EQ(sheet()->rows[0][0], 7);
  drag({sheet_point(12, 4)}, 3);  // the right button
  EXPECT_EQ(ed::at(ed::kCurrentColour), 12);
  EXPECT_EQ(sheet()->rows[4][12], 12);
}

TEST_F(EditorCanvas, FillStaysInTheSelectedArea) {
  for (int y = 0; y < 8; y++) sheet()->rows[y][11] = 1;  // a wall in sprite 1
  open_view(VIEW_SPRITES);
  ed::tool() = 5;
  ed::at(ed::kCurrentColour) = 8;
  drag({sheet_point(9, 4)});
  EXPECT_EQ(sheet()->rows[0][8], 8);
  EXPECT_EQ(sheet()->rows[7][10], 8);
  EXPECT_EQ(sheet()->rows[4][12], 0);  // behind the wall
  EXPECT_EQ(sheet()->rows[4][7], 0);   // sprite 0
  EXPECT_EQ(sheet()->rows[8][9], 0);   // sprite 17
}

TEST_F(EditorCanvas, SelectDragMakesASelectionThatLimitsTheTools) {
  open_view(VIEW_SPRITES);
  ed::tool() = 3;
  drag({sheet_point(9, 1), sheet_point(11, 3)});
  EXPECT_EQ(selected_area(gfx_layers()), (std::vector<int>{9, 1, 11, 3}));
  ed::tool() = 5;
  ed::at(ed::kCurrentColour) = 2;
  drag({sheet_point(10, 2)});
  EXPECT_EQ(sheet()->rows[1][9], 2);
  EXPECT_EQ(sheet()->rows[3][11], 2);
  EXPECT_EQ(sheet()->rows[0][9], 0);
  EXPECT_EQ(sheet()->rows[2][12], 0);
  // A click without a drag deselects.
  ed::tool() = 3;
  move_to(sheet_point(13, 6).first, sheet_point(13, 6).second);
  kelm_seam_mouse_button(1, 1);
  frame();
  kelm_seam_mouse_button(1, 0);
  frame();
  frame();
  EXPECT_EQ(selection_active(gfx_layers()->selection), 0);
}

TEST_F(EditorCanvas, FilledRectangleDraggedUpAndLeft) {
  open_view(VIEW_SPRITES);
  ed::tool() = 7;
  ed::at(ed::kCurrentColour) = 6;
  drag({sheet_point(14, 6), sheet_point(12, 4), sheet_point(10, 2)}, 1, kCtrl);
  for (int y = 2; y <= 6; y++)
    for (int x = 10; x <= 14; x++) ASSERT_EQ(sheet()->rows[y][x], 6) << x << "," << y;
  EXPECT_EQ(sheet()->rows[1][10], 0);
  EXPECT_EQ(sheet()->rows[2][9], 0);
  // The drag's earlier previews were taken back: an outline leaves the inside alone.
  ed::at(ed::kCurrentColour) = 1;
  drag({sheet_point(8, 0), sheet_point(15, 7), sheet_point(9, 1)});
  EXPECT_EQ(sheet()->rows[0][8], 1);
  EXPECT_EQ(sheet()->rows[1][9], 1);
  EXPECT_EQ(sheet()->rows[7][15], 0);
  EXPECT_EQ(sheet()->rows[4][12], 6);
}

TEST_F(EditorCanvas, SheetEditsInTheSharedHalfReachTheMap) {
  open_view(VIEW_SPRITES);
  ed::current_sprite() = 128 + 1;  // sheet row 64
  ed::at(ed::kGfxViewX) = 8;
  ed::at(ed::kGfxViewY) = 64;
  ed::tool() = 1;
  ed::at(ed::kCurrentColour) = 5;
  drag({{8 + 3, 11 + 3}});  // sheet (8, 64)
  EXPECT_EQ(sheet()->rows[64][8], 5);
  EXPECT_EQ(map()->rows[32][4], 5);  // the byte of pixels 8 and 9
}

TEST_F(EditorCanvas, MapPencilPaintsTheSpriteBlockAsTiles) {
  open_view(VIEW_MAP);
  ed::current_sprite() = 18;
  ed::sel_w() = 2;
  ed::sel_h() = 1;
  ed::tool() = 1;
  drag({cell(2, 1), cell(3, 1), cell(4, 1), cell(5, 1)});
  EXPECT_EQ(tiles(1, 2, 5), (std::vector<int>{18, 19, 18, 19, 0}));
  ctrl(kUndoKey);
  EXPECT_EQ(map()->rows[1][2], 0);
  EXPECT_EQ(map()->rows[1][5], 0);
}

TEST_F(EditorCanvas, MapFillSelectAndPick) {
  for (int x = 0; x < 16; x++) map()->rows[3][x] = 7;  // a wall across the view
  open_view(VIEW_MAP);
  ed::current_sprite() = 5;
  ed::tool() = 5;
  drag({cell(1, 1)});
  EXPECT_EQ(map()->rows[0][0], 5);
  EXPECT_EQ(map()->rows[2][15], 5);
  EXPECT_EQ(map()->rows[4][1], 0);   // behind the wall
  EXPECT_EQ(map()->rows[0][16], 0);  // outside the view's area
  ed::tool() = 3;
  drag({cell(1, 5), cell(3, 6)});
  EXPECT_EQ(selected_area(map_layers()), (std::vector<int>{1, 5, 3, 6}));
  ed::tool() = 5;
  ed::current_sprite() = 9;
  drag({cell(2, 5)});
  EXPECT_EQ(map()->rows[5][1], 9);
  EXPECT_EQ(map()->rows[6][3], 9);
  EXPECT_EQ(map()->rows[5][0], 0);
  EXPECT_EQ(map()->rows[7][2], 0);
  map_deselect();
  drag({cell(0, 3)}, 3);  // the right button picks the wall's sprite
  EXPECT_EQ(ed::current_sprite(), 7);
  EXPECT_EQ(ed::tool(), 1);
}

TEST_F(EditorCanvas, MapPaintInTheSharedHalfChangesTheSheetForGood) {
  open_view(VIEW_MAP);
  ed::at(ed::kMapViewY) = 32;
  ed::current_sprite() = 0x4a;
  ed::tool() = 1;
  drag({cell(0, 8)});  // map (0, 40)
  ASSERT_EQ(map()->rows[40][0], 0x4a);
  EXPECT_EQ(sheet()->rows[80][0], 0xa);
  EXPECT_EQ(sheet()->rows[80][1], 0x4);
  // Undo in the sprite editor afterwards does not bring the old pixels back.
  kelm_seam_key(kEsc, 1);
  frame();
  kelm_seam_key(kEsc, 0);
  frame();
  open_view(VIEW_SPRITES);
  ctrl(kUndoKey);
  EXPECT_EQ(sheet()->rows[80][0], 0xa);
}

TEST_F(EditorCanvas, MapShapesAreRefusedOnAFloatingLayer) {
  open_view(VIEW_MAP);
  ed::current_sprite() = 3;
  ed::tool() = 7;
  drag({cell(1, 1), cell(4, 3)});
  EXPECT_EQ(map()->rows[1][1], 3);
  EXPECT_EQ(map()->rows[3][4], 3);
  EXPECT_EQ(map()->rows[2][2], 0);
  dbmp *layers = map_layers();
  layers->floating = kelm_create_bitmap(2, 2, 8);
  layers->float_x = layers->float_y = 6;
  drag({cell(6, 6), cell(8, 7)});
  EXPECT_STREQ(shell.message_text, "can not apply to moved selection");
  map_deselect();
  EXPECT_EQ(layers->floating, nullptr);
}

TEST_F(EditorCanvas, PaletteToolButtonsFlagsAndNavigator) {
  open_view(VIEW_SPRITES);
  KelmBitmap *pic = editor_icon(5);
  ASSERT_NE(pic, nullptr);
  click(80 + 2 * 10 + 4, 11 + 1 * 9 + 4);  // the palette's cell (2, 1)
  EXPECT_EQ(ed::at(ed::kCurrentColour), pic->rows[1][2] & 15);
  click(80 + 3 * 10 + 4, 11 + 3 * 9 + 4);
  EXPECT_EQ(ed::at(ed::kCurrentColour), pic->rows[3][3] & 15);
  click(48 + 3, 77 + 3);  // the fifth tool button
  EXPECT_EQ(ed::tool(), 5);
  click(58 + 3, 77 + 3);  // the shapes: circle, then the button cycles on a second click
  EXPECT_EQ(ed::tool(), 6);
  for (int i = 0; i < 20; i++) frame();  // no double click
  click(58 + 3, 77 + 3);
  EXPECT_EQ(ed::tool(), 7);
  // The navigator picks a sprite; at zoom 1 the block is 2x2.
  ed::at(ed::kGfxZoom) = 1;
  click(3 * 8 + 2, 88 + 2 * 8 + 2);
  EXPECT_EQ(ed::current_sprite(), 35);
  EXPECT_EQ(ed::sel_w(), 2);
  // A flag for the whole block.
  for (int i = 0; i < 20; i++) frame();
  click(78 + 6 * 2 + 3, 68 + 4);
  EXPECT_STREQ(shell.message_text, "set flag for 4 sprites");
  for (int n : {35, 36, 51, 52}) EXPECT_EQ(cart_state.cart->flags[n] & 4, 4) << n;
  EXPECT_EQ(cart_state.cart->flags[37] & 4, 0);
  for (int i = 0; i < 20; i++) frame();
  click(78 + 6 * 2 + 3, 68 + 4);
  EXPECT_STREQ(shell.message_text, "unset flag for 4 sprites");
  EXPECT_EQ(cart_state.cart->flags[52] & 4, 0);
  click(95 + 8 * 2 + 4, 78 + 4);  // bank 2
  EXPECT_EQ(ed::at(ed::kNavRow), 8);
}

// Any mouse button picks a sprite from the navigator, and with shift drags out a block.
TEST_F(EditorCanvas, TheNavigatorAnswersEveryButton) {
  open_view(VIEW_SPRITES);
  ed::at(ed::kGfxZoom) = ed::at(ed::kNavRow) = 0;
  const auto nav = [](int col, int row) { return std::pair{col * 8 + 2, 88 + row * 8 + 2}; };
  for (int button : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "button " << button);
    drag({nav(4 + button, 1)}, button);
    EXPECT_EQ(ed::current_sprite(), 16 + 4 + button);
    EXPECT_EQ(ed::sel_w(), 1);
    drag({nav(2, 0), nav(2 + button, 2)}, button, 225);  // left shift
    EXPECT_EQ(ed::current_sprite(), 2);
    EXPECT_EQ(ed::sel_w(), 1 + button);
    EXPECT_EQ(ed::sel_h(), 3);
  }
}

TEST_F(EditorCanvas, ArrowsCarryTheSelectedMapCellsOnAFloatingLayer) {
  map()->rows[1][1] = 11;
  map()->rows[2][2] = 22;
  map()->rows[1][3] = 33;
  open_view(VIEW_MAP);
  const auto arrow = [&](int key) {
    kelm_seam_key(key, 1);
    frame();
    kelm_seam_key(key, 0);
    frame();
  };
  arrow(79);  // no selection: the view scrolls
  EXPECT_EQ(ed::at(ed::kMapViewX), 1);
  arrow(80);
  EXPECT_EQ(ed::at(ed::kMapViewX), 0);
  map_select(1, 1, 2, 2);
  arrow(79);
  arrow(79);
  ASSERT_NE(map_layers()->floating, nullptr);
  EXPECT_EQ(map()->rows[1][1], 0);   // lifted
  EXPECT_EQ(map()->rows[1][3], 33);  // under the layer, still on the map
  EXPECT_EQ(selected_area(map_layers()), (std::vector<int>{3, 1, 4, 2}));
  // The layer's empty cells hide the map under them; only the left ctrl key lets it show.
  map()->rows[2][3] = 44;
  sheet()->rows[16][8 * 12 + 1] = 9;  // sprite 44's pixel (1, 0)
  const auto under_empty_cell = [&](int key) {
    if (key) kelm_seam_key(key, 1);
    frame();
    const int c = pstate.displays[0]->rows[8 + 2 * 8][3 * 8 + 1] & 15;
    if (key) kelm_seam_key(key, 0);
    frame();
    return c;
  };
  EXPECT_EQ(under_empty_cell(0), 0);
  EXPECT_EQ(under_empty_cell(224), 9);
  EXPECT_EQ(under_empty_cell(228), 0);
  map()->rows[2][3] = 0;
  map_deselect();  // dropped where it lies, covering what was under it
  EXPECT_EQ(map_layers()->floating, nullptr);
  EXPECT_EQ(map()->rows[1][3], 11);
  EXPECT_EQ(map()->rows[2][4], 22);
  EXPECT_EQ(map()->rows[2][2], 0);
}

TEST_F(EditorCanvas, SavingPutsLiftedMapCellsBackFirst) {
  map()->rows[1][1] = 11;
  open_view(VIEW_MAP);
  map_select(1, 1, 1, 1);
  press(79);  // carried one cell right: lifted off the map
  ASSERT_NE(map_layers()->floating, nullptr);
  ASSERT_EQ(map()->rows[1][1], 0);
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%slifted.kq", root.c_str());
  EXPECT_STREQ(ctrl_message(22), "saved lifted.kq");
  EXPECT_EQ(map()->rows[1][2], 11);
  zandev_cart *saved = load_zandev_cart_any_format(cart_state.cart_filename, nullptr);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->map->rows[1][2], 11);
  EXPECT_EQ(saved->map->rows[1][1], 0);
  kelm_destroy_zandev_cart(saved);
}

TEST_F(EditorCanvas, LoadingAnotherCartLeavesNoSelectionToActOnIt) {
  // Another cart whose map's first three rows count up from 1.
  std::string rows;
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 128; x++) {
      char cell[3];
      snprintf(cell, sizeof cell, "%02x", (x + 1) & 0xFF);
      rows += cell;
    }
    rows += "\n";
  }
  write_file(root + "other.kq", std::string(shell_test::kCartHeader) + "print(1)\n__map__\n" + rows);
  // Something selected in every editor: map cells 0,0-3,2 (lifted and carried), sheet pixels,
  // sprites marked for moving, notes of sfx 3.
  open_view(VIEW_MAP);
  map()->rows[0][0] = 7;
  drag({cell(0, 0), cell(3, 2)}, 1, 225);  // left shift: the select tool
  ASSERT_EQ(selected_area(map_layers()), (std::vector<int>{0, 0, 3, 2}));
  press(79);  // lifted and carried a cell right
  ASSERT_NE(map_layers()->floating, nullptr);
  gfx_layers()->copy_rect[2] = gfx_layers()->copy_rect[3] = 8;
  kelm_clear_bitmap(gfx_layers()->selection);
  gfx_layers()->selection->rows[2][9] = 1;
  select_note_cells(3, 0, 0, 4, 5);
  press(kEsc);
  enter("load other.kq");
  settle();
  if (pstate.awaiting_answer) {
    type("y");
    settle();
  }
  ASSERT_EQ(map()->rows[0][0], 1) << screen_text();
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_MAP);
  EXPECT_EQ(selected_area(map_layers()), std::vector<int>{});
  EXPECT_EQ(map_layers()->floating, nullptr);
  EXPECT_EQ(selected_area(gfx_layers()), std::vector<int>{});
  EXPECT_EQ(gfx_layers()->copy_rect[2], 0);
  EXPECT_FALSE(selection_active(sfx_selection_layer(3)->selection));
  // Right and ctrl+Down scroll the view: no cell of the new map moves.
  press(79);
  EXPECT_EQ(ed::at(ed::kMapViewX), 1);
  press(81, kCtrl);
  EXPECT_EQ(ed::at(ed::kMapViewY), 4);
  for (int y = 0; y < 3; y++) EXPECT_EQ(tiles(y, 0, 4), (std::vector<int>{1, 2, 3, 4})) << y;
  EXPECT_EQ(tiles(32, 0, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_STREQ(ctrl_message(25), "no sprites marked for moving");  // ctrl+v
}

TEST_F(EditorCanvas, CanvasesShowTheSheetAndTheMap) {
  sheet()->rows[1][9] = 12;
  sheet()->rows[0][8 * 3 + 1] = 9;  // sprite 3
  map()->rows[2][1] = 3;
  open_view(VIEW_SPRITES);
  frame();
  const auto shown = [](int x, int y) { return pstate.displays[0]->rows[y][x] & 15; };
  EXPECT_EQ(shown(8 + 8 + 3, 11 + 8 + 3), 12);  // sheet (9, 1) at zoom 0
  EXPECT_EQ(shown(8 + 3, 11 + 3), 0);
  kelm_seam_key(kEsc, 1);
  frame();
  kelm_seam_key(kEsc, 0);
  frame();
  open_view(VIEW_MAP);
  frame();
  EXPECT_EQ(shown(8 + 1, 8 + 16 + 0), 9);  // cell (1, 2) shows sprite 3's pixel (1, 0)
  EXPECT_EQ(shown(8 + 0, 8 + 16 + 0), 0);
}

constexpr int kC = 6, kV = 25, kX = 27, kB = 5, kLeftShift = 225;

TEST_F(EditorCanvas, SpriteCopyAndPasteTravelAsGfxTextWithTheFlags) {
  sheet()->rows[0][8] = 7;  // sprite 1
  sheet()->rows[7][15] = 9;
  cart_state.cart->flags[1] = 0x21;
  open_view(VIEW_SPRITES);
  EXPECT_STREQ(ctrl_message(kC), "copied 1 x 1 sprites");
  char *text = kelm_get_clipboard_text();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).substr(0, 9), "[gfx]0808");
  kelm_free(text);
  ed::current_sprite() = 20;
  EXPECT_STREQ(ctrl_message(kV), "pasted 1 x 1 sprites");
  EXPECT_EQ(sheet()->rows[8][32], 7);
  EXPECT_EQ(sheet()->rows[15][39], 9);
  EXPECT_EQ(cart_state.cart->flags[20], 0x21);
  // Another picture on the clipboard: ctrl+b doubles it, and the kept flags no longer match.
  kelm_set_clipboard_text("[gfx]02023004[/gfx]");
  ed::current_sprite() = 40;
  ctrl(kB);
  EXPECT_EQ(sheet()->rows[16][64], 3);
  EXPECT_EQ(sheet()->rows[16][65], 3);
  EXPECT_EQ(sheet()->rows[19][67], 4);
  EXPECT_EQ(sheet()->rows[16][66], 0);
  EXPECT_EQ(cart_state.cart->flags[40], 0);
  // A picture larger than the sheet is refused.
  kelm_set_clipboard_text("[gfx]ff01[/gfx]");
  ed::current_sprite() = 60;
  EXPECT_STREQ(ctrl_message(kV), "picture too large to paste");
  // Undo takes the doubled paste back.
  ctrl(kUndoKey);
  EXPECT_EQ(sheet()->rows[16][64], 0);
  EXPECT_EQ(sheet()->rows[8][32], 7);
}

TEST_F(EditorCanvas, SpriteCutEmptiesTheSelectedPixels) {
  sheet()->rows[2][10] = 5;
  open_view(VIEW_SPRITES);
  ed::tool() = 3;
  drag({sheet_point(9, 1), sheet_point(11, 3)});
  EXPECT_STREQ(ctrl_message(kX), "cut 3 x 3 pixels");
  EXPECT_EQ(sheet()->rows[2][10], 0);
  ed::tool() = 2;  // the stamp puts it back where the pointer presses, opaque
  sheet()->rows[6][14] = 8;
  drag({sheet_point(12, 4)});
  EXPECT_EQ(sheet()->rows[5][13], 5);
  EXPECT_EQ(sheet()->rows[6][14], 0);
}

TEST_F(EditorCanvas, MapStampRepeatsTheClipboardAnchoredAtTheFirstCell) {
  map()->rows[0][0] = 1;
  map()->rows[0][1] = 2;
  map()->rows[1][0] = 3;  // (1, 1) stays 0
  map()->rows[5][5] = 9;
  open_view(VIEW_MAP);
  map_select(0, 0, 1, 1);
  EXPECT_STREQ(ctrl_message(kC), "copied 2 x 2 cels");
  ed::tool() = 2;
  drag({cell(2, 4), cell(3, 4), cell(4, 4), cell(5, 4), cell(6, 4)});
  const int row4[] = {1, 2, 1, 2, 1, 2};
  const int row5[] = {3, 0, 3, 0, 3, 0};
  for (int x = 2; x <= 7; x++) {
    EXPECT_EQ(map()->rows[4][x], row4[x - 2]) << x;
    EXPECT_EQ(map()->rows[5][x], row5[x - 2]) << x;  // the 0 cells clear (5, 5)
  }
  ctrl(kUndoKey);
  EXPECT_EQ(map()->rows[4][2], 0);
  EXPECT_EQ(map()->rows[5][5], 9);
  // With ctrl the clipboard's empty cells leave the map alone.
  drag({cell(4, 4)}, 1, kCtrl);
  EXPECT_EQ(map()->rows[4][4], 1);
  EXPECT_EQ(map()->rows[5][4], 3);
  EXPECT_EQ(map()->rows[5][5], 9);
}

TEST_F(EditorCanvas, SpriteMoveThroughTheMapUndoesBothInOneStep) {
  sheet()->rows[8][0] = 3;  // sprite 16
  sheet()->rows[8][8] = 4;  // sprite 17
  map()->rows[0][0] = 16;
  map()->rows[0][1] = 17;
  open_view(VIEW_MAP);
  ed::current_sprite() = 16;
  ed::sel_w() = 2;
  ed::sel_h() = 1;
  EXPECT_STREQ(ctrl_message(kX), "marked 2 sprites to be moved");
  ed::current_sprite() = 40;
  EXPECT_STREQ(ctrl_message(kV), "moved 2 (in top half of map)");
  EXPECT_EQ(tiles(0, 0, 2), (std::vector<int>{40, 41}));
  EXPECT_EQ(sheet()->rows[16][64], 3);
  EXPECT_EQ(sheet()->rows[16][72], 4);
  EXPECT_EQ(sheet()->rows[8][0], 0);
  ctrl(kUndoKey);
  EXPECT_EQ(tiles(0, 0, 2), (std::vector<int>{16, 17}));
  EXPECT_EQ(sheet()->rows[8][0], 3);
  EXPECT_EQ(sheet()->rows[16][64], 0);
  EXPECT_STREQ(ctrl_message(kV), "no sprites marked for moving");
}

TEST_F(EditorCanvas, MapSelectAllTakesTheTopHalfThenTheWholeMap) {
  open_view(VIEW_MAP);
  EXPECT_STREQ(ctrl_message(4), "selected top half of map");
  EXPECT_STREQ(ctrl_message(4), "selected all (including shared)");
  EXPECT_EQ(selected_area(map_layers()), (std::vector<int>{0, 0, 127, 63}));
}

TEST_F(EditorCanvas, LeftShiftSnapsTheLineToSixteenDirections) {
  open_view(VIEW_SPRITES);
  ed::at(ed::kCurrentColour) = 6;
  ed::tool() = 8;
  struct Case {
    int to_x, to_y, end_x, end_y;
  } cases[] = {
      {15, 2, 15, 3},  // 2:1, the far end pushed to the exact slope
      {13, 4, 12, 4},  // a diagonal as long as the drag
      {14, 1, 14, 0},  // an axis
  };
  for (const Case &c : cases) {
    kelm_clear_bitmap(sheet());
    drag({sheet_point(8, 0), sheet_point(c.to_x, c.to_y)}, 1, kLeftShift);
    EXPECT_EQ(sheet()->rows[0][8], 6) << c.to_x;
    EXPECT_EQ(sheet()->rows[c.end_y][c.end_x], 6) << c.to_x;
    if (c.end_x != c.to_x || c.end_y != c.to_y) {
      EXPECT_EQ(sheet()->rows[c.to_y][c.to_x], 0) << c.to_x;
    }
  }
}

// Where a left-shift line drag ends, worked out on its own from the rule: the drag's angle in
// 16.16 turns plus half a sixteenth, cut down to whole sixteenths; the length along it from the
// machine's cosine and sine tables, each 16.16 product taken to its whole part, the floor (the
// machine's numbers round toward minus infinity); diagonals and 2:1 slopes made exact.
std::pair<int, int> snapped_end(int sx, int sy, int px, int py) {
  const int dx = px - sx, dy = py - sy;
  const int32_t a = ftan2(dx, dy) + 65536 / 32;
  const int k = a / 4096;
  const int32_t q = k * 4096;
  const auto whole = [](int32_t f, int n) {
    const int64_t p = (int64_t)f * n;
    return (int)(p >= 0 ? p / 65536 : -((-p + 65535) / 65536));
  };
  const auto sign = [](int v) { return v < 0 ? -1 : 1; };
  int ex, ey;
  if (k % 4 == 2) {
    int len = 0;
    while ((len + 1) * (len + 1) <= dx * dx + dy * dy) len++;
    ey = whole(fsin(q), len);
    ex = sign(whole(fcos(q), len)) * std::abs(ey);
  } else {
    const int len = std::max(std::abs(dx), std::abs(dy));
    ex = whole(fcos(q), len);
    ey = whole(fsin(q), len);
    if (k % 2 == 1 && std::abs(dy) < std::abs(dx)) {
      ex &= ~1;
      ey = sign(ey) * (std::abs(ex) / 2);
      if (ex) ex += sign(ex);
    } else if (k % 2 == 1) {
      ey &= ~1;
      ex = sign(ex) * (std::abs(ey) / 2);
      if (ey) ey += sign(ey);
    }
  }
  return {sx + ex, sy + ey};
}

TEST_F(EditorCanvas, SnappedLinesEndWhereTheRuleSaysInEveryDirection) {
  // The whole sheet selected and shown one screen pixel a sheet pixel, so no drag is clipped.
  open_view(VIEW_SPRITES);
  ed::at(ed::kCurrentColour) = 6;
  ed::tool() = 8;
  ed::current_sprite() = 0;
  ed::sel_w() = ed::sel_h() = 16;
  ed::at(ed::kGfxZoom) = 3;
  ed::at(ed::kGfxViewX) = ed::at(ed::kGfxViewY) = 0;
  rebuild();
  constexpr int kStart = 32;
  const auto screen = [](int px, int py) { return std::pair<int, int>{8 + px, 11 + py}; };
  // Drags all round the start, up and left included, where a product's whole part is not its
  // truncation; the first two are where a cut toward zero ended a pixel short.
  const std::pair<int, int> drags[] = {{-7, -7}, {6, -6},  {-12, -5}, {-5, -12}, {-13, 4},  {4, -13},
                                       {-9, 0},  {0, -9},  {11, 2},   {2, 11},   {-15, -1}, {-1, -15},
                                       {9, -17}, {-17, 9}, {14, 13},  {-19, -6}, {7, 19},   {-3, 20}};
  KelmBitmap *want = kelm_create_bitmap(128, 128, 8);
  for (const auto &[dx, dy] : drags) {
    kelm_clear_bitmap(sheet());
    drag({screen(kStart, kStart), screen(kStart + dx, kStart + dy)}, 1, kLeftShift);
    const auto [ex, ey] = snapped_end(kStart, kStart, kStart + dx, kStart + dy);
    kelm_clear_bitmap(want);
    draw_line(want, kStart, kStart, ex, ey, 6);
    int differ = 0;
    for (int y = 0; y < 128; y++) differ += memcmp(sheet()->rows[y], want->rows[y], 128) != 0;
    EXPECT_EQ(differ, 0) << "drag by " << dx << "," << dy << ": want the line to " << ex << "," << ey;
    EXPECT_EQ(sheet()->rows[ey][ex], 6) << dx << "," << dy;
  }
  kelm_destroy_bitmap(want);
  // The two drags the cut toward zero got wrong end on the drag point itself.
  EXPECT_EQ(snapped_end(10, 10, 3, 3), (std::pair<int, int>{3, 3}));
  EXPECT_EQ(snapped_end(10, 10, 16, 4), (std::pair<int, int>{16, 4}));
}

TEST_F(EditorCanvas, BrushAndSlidersSetSizeAndZoom) {
  open_view(VIEW_SPRITES);
  ed::at(ed::kBrushSize) = 0;
  click(79 + 3, 51 + 3);
  EXPECT_EQ(ed::at(ed::kBrushSize), 1);
  click(89 + 30, 51 + 3);  // the brush slider's right end: size 3
  EXPECT_EQ(ed::at(ed::kBrushSize), 3);
  click(89 + 17, 60 + 3);  // the zoom slider's third step
  EXPECT_EQ(ed::at(ed::kGfxZoom), 2);
  EXPECT_EQ(ed::sel_w(), 4);
  move_to(89 + 17, 60 + 3);
  EXPECT_STREQ(shell.hover_text, "zoom: 4x");
  KelmBitmap *pic = editor_icon(5);
  ASSERT_NE(pic, nullptr);
  move_to(80 + 1, 11 + 1);
  EXPECT_EQ(std::string(shell.hover_text), "colour " + std::to_string(pic->rows[0][0] & 15));
  const int hex = ed::at(ed::kHexMode);
  click(79 + 4, 78 + 4);  // the current-sprite box
  EXPECT_EQ(ed::at(ed::kHexMode), !hex);
}

// The current sprite's number shows every digit beside its picture (drawn at x - 9 .. x - 2):
// the hex number ends at x + 7 of the box, the three-digit decimal one at the box's right edge.
TEST_F(EditorCanvas, CurrentSpriteNumberShowsWholeBesideThePicture) {
  open_view(VIEW_SPRITES);
  ed::current_sprite() = 201;
  move_to(120, 124);
  const int x = 79, y = 78;
  struct Case {
    int hex;
    const char *text;
    int left;
  } const cases[] = {{1, "c9", x - 1}, {0, "201", x + 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ed::at(ed::kHexMode) = c.hex;
    frame();
    // The number drawn alone, cell for cell against the screen.
    KelmBitmap *alone = kelm_create_bitmap(12, 8, 8);
    kelm_draw_text_ex(alone, c.text, pstate.console_font, 0, 0, KELM_TEXT_ONE_COLOUR, 13);
    int ink = 0, shown = 0;
    for (int py = 0; py < 6; py++)
      for (int px = 0; px < 4 * (int)strlen(c.text); px++) {
        const bool on = alone->rows[py][px] == 13;
        ink += on;
        shown += on && (pstate.displays[0]->rows[y + 2 + py][c.left + px] & 15) == 13;
      }
    kelm_destroy_bitmap(alone);
    EXPECT_GT(ink, 0);
    EXPECT_EQ(shown, ink);
  }
}

// Screens of both views: landmark pixels of the canvas, its border, the selection's moving
// dots, the stamp's landing rectangle, the map area's frame and the status line.
TEST_F(EditorCanvas, SpriteViewScreen) {
  sheet()->rows[3][12] = 11;
  open_view(VIEW_SPRITES);
  ed::at(ed::kCurrentColour) = 11;
  ed::tool() = 3;
  drag({sheet_point(9, 1), sheet_point(10, 2)});  // selects (9, 1)-(10, 2)
  ed::tool() = 1;
  move_to(120, 100);  // the pointer away from the canvas
  frame();
  const auto shown = [](int x, int y) { return pstate.displays[0]->rows[y][x] & 15; };
  EXPECT_EQ(shown(8 + 4 * 8 + 3, 11 + 3 * 8 + 3), 11);  // sheet (12, 3)
  EXPECT_EQ(shown(7, 10), 0);                           // the canvas border
  EXPECT_EQ(shown(72, 75), 0);
  // The outline runs along the selection's outer pixels in alternating colours 7 and 1.
  const int sx = 8 + 8, sy = 11 + 8;  // the selected block's top-left on the screen
  for (int k = 0; k < 16; k++) {
    const int top = shown(sx + k, sy), left = shown(sx, sy + k);
    EXPECT_TRUE(top == 7 || top == 1) << k;
    EXPECT_TRUE(left == 7 || left == 1) << k;
    if (k > 0) {
      EXPECT_NE(top, shown(sx + k - 1, sy)) << k;
    }
  }
  EXPECT_EQ(shown(sx + 4, sy + 4), 0);  // inside stays the picture
  // The stamp tool shows where the clipboard (8x8 at start) would land.
  ed::tool() = 2;
  kelm_clear_bitmap(gfx_layers()->selection);
  move_to(8 + 2 * 8 + 3, 11 + 2 * 8 + 3);  // over sheet (10, 2)
  frame();
  EXPECT_EQ(pstate.pointer_icon, 90);
  EXPECT_STREQ(shell.hover_text, "x:10 y:2");
  EXPECT_EQ(shown(8 + 2 * 8 - 1, 11 + 2 * 8 + 20), 7);  // away from the pointer's cross
  EXPECT_EQ(shown(8 + 2 * 8 + 20, 11 + 2 * 8 - 1), 7);
  // The palette marks the current colour with a colour-7 frame.
  KelmBitmap *pic = editor_icon(5);
  ASSERT_NE(pic, nullptr);
  for (int c = 0; c < 16; c++)
    if ((pic->rows[c / 4][c % 4] & 15) == 11) {
      EXPECT_EQ(shown(80 + (c % 4) * 10 - 1, 11 + (c / 4) * 9 - 1), 7);
    }
}

TEST_F(EditorCanvas, MapViewScreen) {
  sheet()->rows[0][8 * 3 + 1] = 9;  // sprite 3
  map()->rows[0][0] = 3;
  open_view(VIEW_MAP);
  ed::at(ed::kMapViewX) = ed::at(ed::kMapViewY) = -1;  // the map's corner one cell in
  map_select(2, 2, 3, 2);
  ed::tool() = 1;
  ed::sel_w() = ed::sel_h() = 3;
  move_to(5 * 8 + 3, 8 + 4 * 8 + 3);  // over cell (4, 3)
  frame();
  const auto shown = [](int x, int y) { return pstate.displays[0]->rows[y][x] & 15; };
  EXPECT_EQ(shown(8 + 1, 16 + 0), 9);  // cell (0, 0) shows sprite 3
  EXPECT_EQ(shown(7, 20), 0);          // the map area's frame: colour 0, then 6
  EXPECT_EQ(shown(6, 20), 6);
  // Cells (2, 2)-(3, 2) selected: their outline is dots of 7 and 1.
  const int ox = 8 + 2 * 8, oy = 16 + 2 * 8;
  for (int k = 0; k < 16; k++) {
    const int top = shown(ox + k, oy);
    EXPECT_TRUE(top == 7 || top == 1) << k;
  }
  // The pencil shows the 3x3 block it paints from the hovered cell (away from the pointer).
  EXPECT_EQ(shown(8 + 4 * 8 - 1, 16 + 3 * 8 + 20), 7);
  EXPECT_EQ(shown(8 + 4 * 8 + 20, 16 + 3 * 8 - 1), 7);
  EXPECT_EQ(shown(8 + 7 * 8, 16 + 6 * 8), 7);
  EXPECT_NE(shown(8 + 4 * 8 + 20, 16 + 3 * 8 + 20), 7);
  // The status line names the hovered cell, in colour 2 on the frame's colour.
  EXPECT_EQ(text_at(2, 122, 2, 11), "x:004 y:003");
  // Hex mode at zoom 0 numbers the cells; the low digit stands out in colour 6, or both digits
  // in 14 for the current sprite.
  map()->rows[0][2] = 0x4a;
  ed::at(ed::kHexMode) = 1;
  frame();
  EXPECT_EQ(text_at(8 + 16, 16 + 1, 7, 1), "4");
  EXPECT_EQ(text_at(8 + 16 + 4, 16 + 1, 6, 1), "a");
  ed::current_sprite() = 0x4a;
  frame();
  EXPECT_EQ(text_at(8 + 16, 16 + 1, 14, 2), "4a");
  ed::at(ed::kHexMode) = 0;
  // Zoomed out, a cell is its sprite stretched: pixel centres, so at cell size 4 sprite pixel
  // (1, 1) shows and (0, 0) does not; at cell size 2 pixel (2, 2) shows. The sheet's own picture
  // elsewhere on screen is counted at zoom 0, where the cell shows every pixel once.
  map()->rows[0][2] = 0;
  const auto count = [&](int colour) {
    int n = 0;
    for (int y = 8; y < 120; y++)
      for (int x = 0; x < 128; x++) n += shown(x, y) == colour;
    return n;
  };
  for (const auto &[zoom, shows, hides] : {std::tuple{1, 1, 0}, {2, 2, 1}}) {
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) sheet()->rows[y][8 * 3 + x] = 0;
    sheet()->rows[shows][8 * 3 + shows] = 11;
    sheet()->rows[hides][8 * 3 + hides] = 12;
    ed::at(ed::kMapZoom) = 0;
    frame();
    const int elsewhere11 = count(11) - 1, elsewhere12 = count(12) - 1;
    ed::at(ed::kMapZoom) = zoom;
    frame();
    EXPECT_EQ(count(11), elsewhere11 + 1) << zoom;
    EXPECT_EQ(count(12), elsewhere12) << zoom;
  }
  ed::at(ed::kMapZoom) = 0;
}

// The normal map layout keeps a strip under the canvas that does nothing; the tool buttons
// over its top still take clicks. The large layout has no strip.
TEST_F(EditorCanvas, MapInfoStripLiesUnderTheToolButtons) {
  ed::at(ed::kMapLayout) = 0;
  open_view(VIEW_MAP);
  const auto strips = [] {
    std::vector<guie *> found;
    for (int i = 0; i < kelm_gui_num_elements(); i++)
      if (guie *e = kelm_get_gui_element(i); e && e->handler == vhand_map_info) found.push_back(e);
    return found;
  };
  ASSERT_EQ(strips().size(), 1u);
  const guie *strip = strips()[0];
  EXPECT_EQ(std::vector<int>({strip->x, strip->y, strip->w, strip->h}), std::vector<int>({0, 80, 128, 8}));
  ed::tool() = 1;
  click(8 + 10 * 2 + 3, 81);  // the third tool button, over the strip
  EXPECT_EQ(ed::tool(), 3);
  const std::vector<uint8_t> before(map()->rows[0], map()->rows[0] + 128 * 64);
  click(60, 86);
  EXPECT_EQ(std::vector<uint8_t>(map()->rows[0], map()->rows[0] + 128 * 64), before);
  ed::at(ed::kMapLayout) = 1;
  rebuild();
  EXPECT_TRUE(strips().empty());
  ed::at(ed::kMapLayout) = 0;
  rebuild();
}

// The data file's shading tables at work: hex numbers over darkened cells, the canvas' darkened
// top row, and the grid that space lays over the map through the shadow table.
TEST_F(EditorCanvas, MapViewShadesAndGrid) {
  const KelmBitmap *shades = editor_icon(28);
  ASSERT_NE(shades, nullptr);
  ASSERT_GE(shades->w, 16);
  ASSERT_GE(shades->h, 3);
  // Every table maps the 16 colours to colours; one step darker keeps black and changes the rest.
  for (int c = 0; c < 16; c++) {
    for (int row = 0; row < 3; row++) EXPECT_LT(shades->rows[row][c], 16) << row << " " << c;
    EXPECT_EQ(shades->rows[0][c] == c, c == 0) << c;
  }
  const auto darker = [&](int c) { return (int)shades->rows[0][c]; };
  const auto shadow = [&](int c) { return (int)shades->rows[2][c]; };
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) sheet()->rows[8 + y][8 * 5 + x] = 7;  // sprite 21: all white
  map()->rows[0][1] = map()->rows[1][1] = 21;
  open_view(VIEW_MAP);
  ed::at(ed::kMapLayout) = ed::at(ed::kMapZoom) = 0;
  ed::at(ed::kMapViewX) = ed::at(ed::kMapViewY) = 0;
  ed::tool() = 1;
  move_to(120, 100);  // the pointer off the canvas
  const auto shown = [](int x, int y) { return pstate.displays[0]->rows[y][x] & 15; };
  // The canvas (0, 8) darkens its top row: cell (1, 0) there, cell (1, 1) below as drawn.
  EXPECT_EQ(shown(8 + 3, 8), darker(7));
  EXPECT_EQ(shown(8 + 3, 8 + 1), 7);
  EXPECT_EQ(shown(8 + 3, 16), 7);
  // In hex mode the numbered cells are darkened twice; their top row holds no digit.
  ed::at(ed::kHexMode) = 1;
  frame();
  EXPECT_EQ(shown(8 + 3, 16), darker(darker(7)));
  EXPECT_EQ(shown(8 + 3, 8), darker(darker(darker(7))));
  ed::at(ed::kHexMode) = 0;
  // Space shades a grid line every 16 pixels from the map's corner and a mark every 64.
  EXPECT_EQ(shown(3, 8 + 16), 0);
  EXPECT_EQ(shown(60, 8 + 60), 0);
  kelm_seam_key(44, 1);
  frame();
  EXPECT_EQ(shown(3, 8 + 16), shadow(0));           // on the line y = 16
  EXPECT_EQ(shown(16, 8 + 3), shadow(0));           // on the line x = 16
  EXPECT_EQ(shown(3, 8 + 17), 0);                   // between the lines
  EXPECT_EQ(shown(8 + 3, 16 + 1), 7);               // inside cell (1, 1), away from every line
  EXPECT_EQ(shown(64 - 4, 8 + 64 - 4), shadow(0));  // the mark's corner at (64, 64) - (4, 4)
  EXPECT_EQ(shown(64 - 3, 8 + 64 - 4), 0);
  EXPECT_EQ(text_at(2, 122, 2, 16), "view x:000 y:000");
  kelm_seam_key(44, 0);
  frame();
  EXPECT_EQ(shown(3, 8 + 16), 0);
}

}  // namespace
