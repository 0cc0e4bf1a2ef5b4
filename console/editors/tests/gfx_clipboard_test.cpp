// The sprite and map editors' clipboards on a working cart: copy and paste of sprites with their
// flags, copy and cut of map cells, select-all of the map, and sprite moves that re-point the
// map as one undo step of both editors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/gfx_clipboard.h"
#include "console/editors/layers.h"
#include "console/editors/services.h"
#include "console/editors/snapshots.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "console/runtime/services.h"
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

// The host clipboard's picture as the shell hands it over, taken once, and the messages shown.
KelmBitmap *offered = nullptr;
KelmBitmap *take_offered() {
  KelmBitmap *b = offered;
  offered = nullptr;
  return b;
}
std::vector<std::string> shown;
void note_message(const char *text, int) { shown.push_back(text); }

// A picture whose pixel (x, y) is (x + 3y) % 251 + 1, never 0.
KelmBitmap *picture(int w, int h) {
  KelmBitmap *b = kelm_create_bitmap(w, h, 8);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) b->rows[y][x] = (uint8_t)((x + 3 * y) % 251 + 1);
  return b;
}

KelmBitmap *clone(const KelmBitmap *from) {
  KelmBitmap *b = kelm_create_bitmap(from->w, from->h, 8);
  for (int y = 0; y < from->h; y++) memcpy(b->rows[y], from->rows[y], (size_t)from->w);
  return b;
}

struct PastedPictures : Clipboards {
  EditorShellServices saved_editor{};
  ShellServices saved_shell{};
  void SetUp() override {
    Clipboards::SetUp();
    saved_editor = editor_shell();
    EditorShellServices e = saved_editor;
    e.take_gfx_clipboard = take_offered;
    editor_shell.install(&e);
    saved_shell = zandev_shell();
    ShellServices s = saved_shell;
    s.show_message = note_message;
    zandev_shell.install(&s);
    shown.clear();
  }
  void TearDown() override {
    kelm_destroy_bitmap(offered);
    offered = nullptr;
    editor_shell.install(&saved_editor);
    zandev_shell.install(&saved_shell);
    Clipboards::TearDown();
  }
};

// A pasted picture is taken up to 128 pixels a side, and pasted doubled when asked: each side at
// the limit and one past, the smallest picture, and one doubled to the limit.
TEST_F(PastedPictures, PicturesAtEachSideAndOnePast) {
  struct Case {
    int w, h;
    bool twice, taken;
  } cases[] = {
      {128, 128, false, true}, {129, 128, false, false}, {128, 129, false, false},
      {1, 1, false, true},     {3, 2, true, true},       {64, 64, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + (c.twice ? " twice" : ""));
    shown.clear();
    kelm_clear_bitmap(cart()->gfx);
    ed::current_sprite() = 0;
    KelmBitmap *before = gfx_clipboard();
    KelmBitmap *source = picture(c.w, c.h);
    offered = clone(source);
    sprite_paste(c.twice ? 1 : 0);
    if (!c.taken) {
      EXPECT_EQ(shown, std::vector<std::string>{"picture too large to paste"});
      EXPECT_EQ(gfx_clipboard(), before);
      EXPECT_EQ(px(0, 0), 0);
    } else {
      const int k = c.twice ? 2 : 1;
      KelmBitmap *clip = gfx_clipboard();
      ASSERT_EQ(clip->w, c.w * k);
      ASSERT_EQ(clip->h, c.h * k);
      for (int y = 0; y < clip->h; y++)
        for (int x = 0; x < clip->w; x++) {
          ASSERT_EQ(clip->rows[y][x], source->rows[y / k][x / k]) << x << "," << y;
        }
      EXPECT_EQ(px(clip->w - 1, clip->h - 1), source->rows[c.h - 1][c.w - 1]);
    }
    kelm_destroy_bitmap(source);
  }
}

// The sprites' own copy coming back from the host clipboard keeps their flags; a picture that
// differs, if only in its last pixel, pastes none.
TEST_F(PastedPictures, TheCopyComingBackKeepsItsFlags) {
  pstate.editor_view = VIEW_SPRITES;
  ed::current_sprite() = 1;
  ed::sel_w() = 2;
  ed::sel_h() = 1;
  px(8, 0) = 7;
  px(23, 7) = 9;
  cart()->flags[1] = 0x81;
  sprite_copy(0);
  offered = clone(gfx_clipboard());
  ed::current_sprite() = 20;
  sprite_paste(0);
  EXPECT_EQ(cart()->flags[20], 0x81);
  offered = clone(gfx_clipboard());
  offered->rows[7][15] = 1;
  ed::current_sprite() = 40;
  sprite_paste(0);
  EXPECT_EQ(px(79, 23), 1);
  EXPECT_EQ(cart()->flags[40], 0);
}

// Flags go with the sprites to the sheet's last column and row and no further, and a copy of the
// whole sheet carries all 256.
TEST_F(Clipboards, SpriteFlagsAtTheSheetsEdges) {
  pstate.editor_view = VIEW_SPRITES;
  ed::at(ed::kGfxViewX) = ed::at(ed::kGfxViewY) = 0;  // the view's corner: the copy is the selected sprites
  ed::current_sprite() = 0;
  ed::sel_w() = ed::sel_h() = 16;
  cart()->flags[255] = 0x42;
  sprite_copy(0);
  cart()->flags[255] = 0;
  sprite_paste(0);
  EXPECT_EQ(cart()->flags[255], 0x42);
  // The last sprite copied alone, with its flag.
  ed::at(ed::kGfxViewX) = ed::at(ed::kGfxViewY) = 120;
  ed::current_sprite() = 255;
  ed::sel_w() = ed::sel_h() = 1;
  sprite_copy(0);
  cart()->flags[0] = 0;
  ed::current_sprite() = 0;
  sprite_paste(0);
  EXPECT_EQ(cart()->flags[0], 0x42);
  ed::at(ed::kGfxViewX) = ed::at(ed::kGfxViewY) = 0;
  ed::current_sprite() = 0;
  // A block of 2 x 2 sprites, flags 1 2 / 3 4, pasted at a corner, an edge and the middle.
  for (int f = 0; f < 256; f++) cart()->flags[f] = 0;
  for (int i : {0, 1, 16, 17}) cart()->flags[i] = i % 16 + (i / 16) * 2 + 1;
  ed::sel_w() = ed::sel_h() = 2;
  sprite_copy(0);
  struct Case {
    int at;
    std::vector<int> set;  // the flags pasted: the block's cells that fit on the sheet
  } cases[] = {{34, {34, 35, 50, 51}}, {15, {15, 31}}, {240, {240, 241}}, {255, {255}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    for (int f = 0; f < 256; f++) cart()->flags[f] = 0x7F;
    ed::current_sprite() = c.at;
    sprite_paste(0);
    for (int f = 0; f < 256; f++) {
      const auto it = std::find(c.set.begin(), c.set.end(), f);
      const int want = it == c.set.end() ? 0x7F : 1 + (f - c.at) % 16 + 2 * ((f - c.at) / 16);
      EXPECT_EQ(cart()->flags[f], want) << f;
    }
  }
}

// The smallest selection, one pixel, is copied; the whole map is copied to its last cells; a map
// copy with no selection takes the view, and cells past the map come back empty; a lifted
// layer's cells lie over the map to its edges and no further.
TEST_F(Clipboards, CopiesAtEachEdge) {
  pstate.editor_view = VIEW_SPRITES;
  kelm_rectfill(gfx_layers()->selection, 5, 6, 5, 6, 1);
  px(5, 6) = 9;
  sprite_copy(0);
  ASSERT_EQ(gfx_clipboard()->w, 1);
  ASSERT_EQ(gfx_clipboard()->h, 1);
  EXPECT_EQ(gfx_clipboard()->rows[0][0], 9);

  pstate.editor_view = VIEW_MAP;
  cell(0, 0) = 1;
  cell(127, 0) = 2;
  cell(0, 63) = 3;
  cell(127, 63) = 4;
  map_select(0, 0, 127, 63);
  map_copy(0);
  KelmBitmap *m = map_clipboard();
  ASSERT_EQ(m->w, 128);
  ASSERT_EQ(m->h, 64);
  EXPECT_EQ(m->rows[0][0], 1);
  EXPECT_EQ(m->rows[0][127], 2);
  EXPECT_EQ(m->rows[63][0], 3);
  EXPECT_EQ(m->rows[63][127], 4);

  cell(0, 61) = 77;
  ed::at(ed::kMapZoom) = 0;
  ed::at(ed::kMapLayout) = ed::kLayoutNormal;
  ed::at(ed::kMapViewX) = 120;
  ed::at(ed::kMapViewY) = 60;
  map_copy(0);
  m = map_clipboard();
  ASSERT_EQ(m->w, 16);
  ASSERT_EQ(m->h, 9);
  EXPECT_EQ(m->rows[3][7], 4);
  for (int y = 0; y < m->h; y++)
    for (int x = 0; x < m->w; x++)
      if (x >= 8 || y >= 4) {
        EXPECT_EQ(m->rows[y][x], 0) << x << "," << y;
      }
  ed::at(ed::kMapViewX) = ed::at(ed::kMapViewY) = -1;  // the view one cell past the map's first
  map_copy(0);
  m = map_clipboard();
  ASSERT_EQ(m->w, 16);
  EXPECT_EQ(m->rows[1][1], 1);
  for (int i = 0; i < 9; i++) {
    EXPECT_EQ(m->rows[i][0], 0) << i;
    EXPECT_EQ(m->rows[0][i], 0) << i;
  }
  ed::at(ed::kMapViewX) = ed::at(ed::kMapViewY) = 0;

  for (int y = 9; y <= 12; y++)
    for (int x = 10; x <= 13; x++) cell(x, y) = (uint8_t)(50 + 4 * (y - 9) + x - 10);
  kelm_rectfill(map_layers()->selection, 10, 9, 13, 12, 1);
  map_layers()->floating = kelm_create_bitmap(2, 2, 8);
  for (int i = 0; i < 4; i++) map_layers()->floating->rows[i / 2][i % 2] = (uint8_t)(6 + i);
  map_layers()->float_x = 11;
  map_layers()->float_y = 10;
  map_copy(0);
  m = map_clipboard();
  ASSERT_EQ(m->w, 4);
  ASSERT_EQ(m->h, 4);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const bool lifted = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      const int want = lifted ? 6 + (y - 1) * 2 + (x - 1) : 50 + 4 * y + x;
      EXPECT_EQ(m->rows[y][x], want) << x << "," << y;
    }
  map_layers()->floating = kelm_destroy_bitmap(map_layers()->floating);
}

// A move takes blocks of whole sprites to the sheet's last one, with the flags of every column,
// clears the block and nothing beside it, and re-points the cells of the top half to its last
// column, or the selected cells to the map's last, and none of the sprites beside the block.
TEST_F(Clipboards, MovingSpritesAtTheSheetsAndMapsEdges) {
  px(0, 8) = 3;  // sprite 16
  for (const auto &[w, h] : {std::pair{7, 8}, std::pair{8, 7}}) {
    ed::current_sprite() = 40;
    move_map_sprites(0, 8, w, h);
    EXPECT_EQ(px(0, 8), 3) << w << " x " << h;
    EXPECT_EQ(px(64, 16), 0) << w << " x " << h;
  }
  cart()->flags[16] = 0x11;
  cart()->flags[17] = 0x22;
  px(16, 8) = 5;  // beside the block
  px(0, 16) = 6;  // under it
  cell(127, 31) = 17;
  cell(0, 32) = 16;  // the shared half, kept in the sheet: not re-pointed
  cell(5, 32) = 17;
  sync_shared_map_to_gfx();
  ed::current_sprite() = 40;
  move_map_sprites(0, 8, 16, 8);
  EXPECT_EQ(px(64, 16), 3);
  EXPECT_EQ(cart()->flags[40], 0x11);
  EXPECT_EQ(cart()->flags[41], 0x22);
  EXPECT_EQ(px(16, 8), 5);
  EXPECT_EQ(px(0, 16), 6);
  EXPECT_EQ(cell(127, 31), 41);
  EXPECT_EQ(cell(0, 32), 16);
  EXPECT_EQ(cell(5, 32), 17);
  // The sprites around a block keep their cells: left of it, above and below.
  cell(0, 0) = 39;
  cell(1, 0) = 24;
  cell(2, 0) = 56;
  cell(3, 0) = 40;
  ed::current_sprite() = 96;
  move_map_sprites(64, 16, 16, 8);
  EXPECT_EQ(cell(0, 0), 39);
  EXPECT_EQ(cell(1, 0), 24);
  EXPECT_EQ(cell(2, 0), 56);
  EXPECT_EQ(cell(3, 0), 96);
  // The last sprite moves with its flag, and back; a block reaching past it moves what there is.
  cart()->flags[255] = 0x33;
  px(127, 127) = 8;
  ed::current_sprite() = 0;
  move_map_sprites(120, 120, 16, 8);
  EXPECT_EQ(cart()->flags[0], 0x33);
  EXPECT_EQ(px(7, 7), 8);
  ed::current_sprite() = 255;
  move_map_sprites(0, 0, 16, 8);  // its second column has no place on the sheet
  EXPECT_EQ(cart()->flags[255], 0x33);
  EXPECT_EQ(px(127, 127), 8);
  // Selected cells to the map's last, in the shared half that the sheet keeps.
  cell(127, 63) = 16;
  sync_shared_map_to_gfx();
  map_select(0, 0, 127, 63);
  ed::current_sprite() = 1;
  move_map_sprites(0, 8, 8, 8);
  EXPECT_EQ(cell(127, 63), 1);
}

// Two moves in a row are two undo steps of both editors.
TEST_F(Clipboards, SpriteMovesInARowAreUndoneOneAtATime) {
  pstate.editor_view = VIEW_MAP;
  px(0, 8) = 3;
  cell(0, 0) = 16;
  backup_gfx();
  push_map_undo(0);
  ed::sel_w() = ed::sel_h() = 1;
  for (const int to : {33, 50}) {
    ed::current_sprite() = to == 33 ? 16 : 33;
    map_copy(1);
    ed::current_sprite() = to;
    map_paste_move();
  }
  EXPECT_EQ(cell(0, 0), 50);
  undo_map(0);
  EXPECT_EQ(cell(0, 0), 33);
  EXPECT_EQ(px(8, 16), 3);
  EXPECT_EQ(px(16, 24), 0);
  undo_map(0);
  EXPECT_EQ(cell(0, 0), 16);
  EXPECT_EQ(px(0, 8), 3);
  EXPECT_EQ(px(8, 16), 0);
  undo_map(1);
  EXPECT_EQ(cell(0, 0), 33);
  EXPECT_EQ(px(0, 8), 0);
  EXPECT_EQ(px(8, 16), 3);
  undo_map(1);
  EXPECT_EQ(cell(0, 0), 50);
  EXPECT_EQ(px(8, 16), 0);
  EXPECT_EQ(px(16, 24), 3);
}

// Two moves to the same sprite, each starting either from the sheet exactly as the step before
// left it (no sheet state is pushed before the move, so the sheet's step before it keeps its own
// marker) or from a sheet whose view changed since (the move pushes two sheet states): each map
// undo takes back one move on the sheet and the map, the sheet edit made before the moves stays,
// and each redo brings back one move.
TEST_F(Clipboards, SpriteMovesToOneSpriteAreUndoneAndRedoneOneAtATime) {
  pstate.editor_view = VIEW_MAP;
  struct Picture {
    std::vector<uint8_t> sheet, map;
    std::vector<int> flags;
    int current, scroll;
    bool operator==(const Picture &) const = default;
  };
  auto now = [&] {
    Picture p;
    for (int y = 0; y < cart()->gfx->h; y++)
      p.sheet.insert(p.sheet.end(), cart()->gfx->rows[y], cart()->gfx->rows[y] + cart()->gfx->w);
    for (int y = 0; y < cart()->map->h; y++)
      p.map.insert(p.map.end(), cart()->map->rows[y], cart()->map->rows[y] + cart()->map->w);
    p.flags.assign(std::begin(cart()->flags), std::end(cart()->flags));
    p.current = ed::current_sprite();
    p.scroll = ed::at(ed::kNavScroll);
    return p;
  };
  for (const bool view_changed_first : {false, true})
    for (const bool view_changed_second : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "view changed before move 1: " << view_changed_first
                                        << ", before move 2: " << view_changed_second);
      kelm_clear_undo_stack(cart()->undo[0]);
      kelm_clear_undo_stack(cart()->undo[1]);
      kelm_clear_bitmap(cart()->gfx);
      kelm_clear_bitmap(cart()->map);
      std::fill(std::begin(cart()->flags), std::end(cart()->flags), 0);
      ed::at(ed::kNavScroll) = 0;
      px(0, 8) = 3;  // sprite 16
      px(8, 8) = 6;  // sprite 17
      cell(0, 0) = 16;
      cell(1, 0) = 17;
      backup_gfx();
      push_map_undo(0);
      // The user's own sheet edit, with sprite 33 current already.
      px(40, 0) = 4;
      cart()->flags[17] = 0x21;
      ed::current_sprite() = 33;
      backup_gfx();
      std::vector<Picture> after{now()};
      for (const int from : {16, 17}) {
        ed::current_sprite() = from;
        map_copy(1);
        ed::current_sprite() = 33;
        if (from == 16 ? view_changed_first : view_changed_second) ed::at(ed::kNavScroll) += 1;
        map_paste_move();
        after.push_back(now());
      }
      EXPECT_EQ(px(8, 16), 6);  // sprite 17 is now at 33, over the first move's sprite
      EXPECT_EQ(cell(0, 0), 33);
      EXPECT_EQ(cell(1, 0), 33);
      EXPECT_EQ(cart()->flags[33], 0x21);
      for (const int step : {1, 0}) {
        undo_map(0);
        EXPECT_TRUE(now() == after[step]) << "undo to step " << step;
      }
      EXPECT_EQ(px(40, 0), 4);
      undo_map(0);  // nothing left on the map: the sheet keeps the user's edit
      EXPECT_TRUE(now() == after[0]);
      for (const int step : {1, 2}) {
        undo_map(1);
        EXPECT_TRUE(now() == after[step]) << "redo to step " << step;
      }
      for (const int step : {1, 0}) {
        undo_map(0);
        EXPECT_TRUE(now() == after[step]) << "undo again to step " << step;
      }
    }
}

// The map view panned after a move: the first undo brings back the view the move left, with the
// sheet untouched, and the next takes back the move on both editors; no sheet step is lost.
TEST_F(Clipboards, AMapPannedAfterAMoveTakesItsViewBackBeforeTheMove) {
  pstate.editor_view = VIEW_MAP;
  px(0, 8) = 3;
  cell(0, 0) = 16;
  backup_gfx();
  push_map_undo(0);
  ed::current_sprite() = 16;
  map_copy(1);
  ed::current_sprite() = 33;
  map_paste_move();
  ed::at(ed::kMapViewX) += 8;
  undo_map(0);
  EXPECT_EQ(ed::at(ed::kMapViewX), 0);
  EXPECT_EQ(cell(0, 0), 33);
  EXPECT_EQ(px(8, 16), 3);
  EXPECT_EQ(px(0, 8), 0);
  undo_map(0);
  EXPECT_EQ(cell(0, 0), 16);
  EXPECT_EQ(px(0, 8), 3);
  EXPECT_EQ(px(8, 16), 0);
  undo_map(1);
  EXPECT_EQ(cell(0, 0), 33);
  EXPECT_EQ(px(8, 16), 3);
  EXPECT_EQ(px(0, 8), 0);
}

// Each move's undo takes back the sheet's part too, through every marker the moves tie the two
// editors' steps with (they count to 255 and start again at 1).
TEST_F(Clipboards, EveryMoveMarkerTiesBothEditors) {
  pstate.editor_view = VIEW_MAP;
  px(0, 8) = 3;
  cell(0, 0) = 16;
  backup_gfx();
  push_map_undo(0);
  ed::sel_w() = ed::sel_h() = 1;
  for (int k = 0; k < 256; k++) {
    ed::current_sprite() = 16;
    map_copy(1);
    ed::current_sprite() = 33;
    map_paste_move();
    ASSERT_EQ(px(8, 16), 3) << k;
    undo_map(0);
    ASSERT_EQ(cell(0, 0), 16) << k;
    ASSERT_EQ(px(0, 8), 3) << k;
    ASSERT_EQ(px(8, 16), 0) << k;
  }
}

}  // namespace
