// The undo snapshots of the sprite sheet, the map and the audio data on a working cart, and
// the text-entry modes of the code view, without a window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/snapshots.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/mem.h"
#include "engine/platform/input.h"

namespace {

struct WorkingCart : editors_test::WorkingCart {
  static std::vector<uint8_t> pixels(const KelmBitmap *b) {
    std::vector<uint8_t> v;
    for (int y = 0; y < b->h; y++) v.insert(v.end(), b->rows[y], b->rows[y] + b->w);
    return v;
  }
};

TEST_F(WorkingCart, MapStateWithAFloatingSelectionRestoresExactly) {
  KelmBitmap *map = cart()->map;
  map->rows[3][4] = 7;
  push_map_undo(0);
  // Lift a 2x1 selection: the state grows by the floating picture.
  dbmp *d = map_layers();
  d->selection->rows[3][4] = d->selection->rows[3][5] = 1;
  d->floating = kelm_create_bitmap(2, 1, 8);
  d->floating->rows[0][0] = 7;
  d->float_x = 4;
  d->float_y = 3;
  map->rows[3][4] = 0;
  ed::at(ed::kMapViewX) = 12;
  push_map_undo(0);
  const std::vector<uint8_t> lifted(cart()->undo[1]->state->data,
                                    cart()->undo[1]->state->data + cart()->undo[1]->state->size);
  // Drop it: the state shrinks again.
  map->rows[5][6] = 7;
  d->floating = kelm_destroy_bitmap(d->floating);
  kelm_clear_bitmap(d->selection);
  ed::at(ed::kMapViewX) = 0;
  push_map_undo(0);
  undo_map(0);
  EXPECT_EQ(map->rows[5][6], 0);
  EXPECT_EQ(map->rows[3][4], 0);
  ASSERT_NE(d->floating, nullptr);
  EXPECT_EQ(d->floating->w, 2);
  EXPECT_EQ(d->floating->rows[0][0], 7);
  EXPECT_EQ(d->float_x, 4);
  EXPECT_EQ(d->selection->rows[3][5], 1);
  EXPECT_EQ(ed::at(ed::kMapViewX), 12);
  KelmFile *again = create_undo_bmp_state(map, 0);
  EXPECT_EQ(std::vector<uint8_t>(again->data, again->data + again->size), lifted);
  kelm_destroy_buffer(again);
  undo_map(0);
  EXPECT_EQ(map->rows[3][4], 7);
  EXPECT_EQ(d->floating, nullptr);
  EXPECT_EQ(selection_active(d->selection), 0);
  undo_map(1);
  undo_map(1);
  EXPECT_EQ(map->rows[5][6], 7);
}

TEST_F(WorkingCart, SheetStateCarriesFlagsSelectionAndView) {
  backup_gfx();
  cart()->gfx->rows[0][9] = 3;
  cart()->flags[1] = 0x81;
  gfx_layers()->selection->rows[0][9] = 1;
  ed::current_sprite() = 17;
  ed::at(ed::kGfxZoom) = 2;
  backup_gfx();
  cart()->gfx->rows[0][9] = 0;
  cart()->flags[1] = 0;
  ed::current_sprite() = 2;
  backup_gfx();
  undo_gfx(0);
  EXPECT_EQ(cart()->gfx->rows[0][9], 3);
  EXPECT_EQ(cart()->flags[1], 0x81);
  EXPECT_EQ(ed::current_sprite(), 17);
  EXPECT_EQ(ed::at(ed::kGfxZoom), 2);
  EXPECT_EQ(gfx_layers()->selection->rows[0][9], 1);
  undo_gfx(0);
  EXPECT_EQ(cart()->gfx->rows[0][9], 0);
  EXPECT_EQ(cart()->flags[1], 0);
  // Nothing older: the state stays.
  undo_gfx(0);
  EXPECT_EQ(cart()->gfx->rows[0][9], 0);
}

// A picture's backup takes the rows and columns both have. A picture one narrower and shorter
// than the backup leaves the backup's last column and row as they were; one wider and taller
// gives only what fits, and nothing lands beyond the backup's last row. Both the sheet's undo
// step and a selection's lift keep such a backup.
void check_backup(const KelmBitmap *backup, const KelmBitmap *picture, int size) {
  for (int y = 0; y < backup->h; y++)
    for (int x = 0; x < backup->w; x++)
      ASSERT_EQ(backup->rows[y][x], x < size && y < size ? picture->rows[y][x] : 255)
          << size << " at " << x << "," << y;
}

KelmBitmap *numbered_picture(int size) {
  KelmBitmap *picture = kelm_create_bitmap(size, size, 8);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) picture->rows[y][x] = (uint8_t)((x + 3 * y) % 250 + 1);
  return picture;
}

TEST_F(WorkingCart, ABackupTakesThePictureAtItsEndsAndOnePast) {
  KelmBitmap *sheet = cart()->gfx;
  for (int size : {127, 128, 129}) {
    KelmBitmap *picture = numbered_picture(size);
    dbmp *d = gfx_layers();
    memset(d->backup->data, 255, (size_t)(d->backup->w * d->backup->h));
    cart()->gfx = picture;
    backup_gfx();
    cart()->gfx = sheet;
    check_backup(d->backup, picture, size);

    dbmp *lift = create_dbmp(128, 128);
    memset(lift->backup->data, 255, (size_t)(lift->backup->w * lift->backup->h));
    backup_bmp(picture, lift);
    check_backup(lift->backup, picture, size);
    for (KelmBitmap *b : {lift->selection, lift->backup, lift->selection_backup}) kelm_destroy_bitmap(b);
    kelm_free(lift);
    kelm_destroy_bitmap(picture);
  }
}

TEST_F(WorkingCart, AViewChangeAloneIsAStepOnlyWhileNothingWaitsToBeRedone) {
  undo_stack *s = cart()->undo[0];
  backup_gfx();
  ed::current_sprite() = 5;  // view only
  backup_gfx();
  EXPECT_GT(s->undo->size, 0);  // a step of its own
  cart()->gfx->rows[1][1] = 4;
  backup_gfx();
  undo_gfx(0);
  ASSERT_GT(s->redo->size, 0);
  const int redo_size = s->redo->size;
  ed::current_sprite() = 9;  // a view change while a redo waits: no step, the redo stays
  backup_gfx();
  EXPECT_EQ(s->redo->size, redo_size);
  undo_gfx(1);
  EXPECT_EQ(cart()->gfx->rows[1][1], 4);
}

TEST_F(WorkingCart, SpriteMoveUndoesSheetAndMapTogether) {
  cart()->gfx->rows[0][0] = 1;  // a user edit before the move, kept by the undo
  backup_gfx();
  push_map_undo(0);
  // The move: states before (sheet with the marker) and after (both with it).
  const int marker = 55;
  push_gfx_undo(marker);
  push_map_undo(0);
  cart()->gfx->rows[0][8] = 6;
  cart()->map->rows[0][0] = 2;
  push_gfx_undo(marker);
  push_map_undo(marker);
  undo_map(0);
  EXPECT_EQ(cart()->map->rows[0][0], 0);
  EXPECT_EQ(cart()->gfx->rows[0][8], 0);
  EXPECT_EQ(cart()->gfx->rows[0][0], 1);
  undo_map(1);
  EXPECT_EQ(cart()->map->rows[0][0], 2);
  EXPECT_EQ(cart()->gfx->rows[0][8], 6);
}

TEST_F(WorkingCart, AudioStateRoundTrip) {
  backup_audio();
  cart()->sfx[3].notes[4].pitch = 33;
  cart()->music[2][1] = 7;
  cart()->music_flags[2] = 4;
  ed::at(ed::kCurrentSfx) = 3;
  ed::at(ed::kPattern) = 2;
  backup_audio();
  cart()->sfx[3].notes[4].pitch = 0;
  ed::at(ed::kCurrentSfx) = 0;
  backup_audio();
  undo_audio(0);
  EXPECT_EQ(cart()->sfx[3].notes[4].pitch, 33);
  EXPECT_EQ(cart()->music[2][1], 7);
  EXPECT_EQ(cart()->music_flags[2], 4);
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 3);
  EXPECT_EQ(ed::at(ed::kPattern), 2);
  EXPECT_EQ(restore_undo_sfx64_state(nullptr, cart()), 0);
  KelmFile *tiny = kelm_create_buffer(8);
  cbuffer_add_data(tiny, "xx", 2);
  EXPECT_EQ(restore_undo_sfx64_state(tiny, cart()), 0);  // a short block changes nothing
  EXPECT_EQ(cart()->sfx[3].notes[4].pitch, 33);
  kelm_destroy_buffer(tiny);
}

TEST_F(WorkingCart, SelectedAreaDefaults) {
  int x0, y0, x1, y1;
  ed::at(ed::kMapViewX) = 3;
  ed::at(ed::kMapViewY) = 2;
  EXPECT_EQ(get_selected_area(map_layers(), &x0, &y0, &x1, &y1), 0);
  EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({3, 2, 18, 10}));
  // The sprite view: the current sprite block when the view shows it.
  ed::current_sprite() = 17;
  ed::sel_w() = 2;
  ed::at(ed::kGfxViewX) = 8;
  ed::at(ed::kGfxViewY) = 8;
  get_selected_area(gfx_layers(), &x0, &y0, &x1, &y1);
  EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({8, 8, 23, 15}));
  gfx_layers()->selection->rows[9][30] = gfx_layers()->selection->rows[4][20] = 1;
  EXPECT_EQ(get_selected_area(gfx_layers(), &x0, &y0, &x1, &y1), 1);
  EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({20, 4, 30, 9}));
}

// The code view's entry modes, typed straight into a field element.
struct Entry : ::testing::Test {
  ctext *f = kelm_create_ctext(nullptr, 1000);
  guie element{};
  guie *e = &element;
  void SetUp() override {
    element.data = f;
    element.w = 128;
    element.h = 113;
    kana_mode = kana_katakana = puny_mode = 0;
    romaji_buffer[0] = 0;
  }
  void TearDown() override {
    kelm_destroy_ctext(f);
    kelmkey[230] = 0;
    kana_mode = puny_mode = 0;
  }
  std::vector<int> typed(const std::string &keys) {
    ctext_set_text(f, "");
    for (char c : keys)
      if (!enter_typed_character(e, (unsigned char)c, 0, 0)) vhand_ctextfield(e, c, 0, 0, KELM_GUI_KEY);
    std::vector<int> out;
    for (const char *p = f->text; *p; p++) out.push_back((unsigned char)*p);
    return out;
  }
};

TEST_F(Entry, GlyphPunyAndHexEntry) {
  EXPECT_EQ(typed("Aa"), std::vector<int>({128, 'a'}));
  puny_mode = 1;
  EXPECT_EQ(typed("Aa"), std::vector<int>({'a', 'A'}));
  puny_mode = 0;
  kelmkey[230] = 1;  // right alt held: two hex digits make one character
  EXPECT_EQ(typed("41f0"), std::vector<int>({0x41, 0xf0}));
  EXPECT_EQ(typed("4"), std::vector<int>({}));
  kelmkey[230] = 0;
  EXPECT_EQ(typed("4"), std::vector<int>({'4'}));  // letting go forgets the first digit
}

TEST_F(Entry, Kana) {
  set_text_entry_mode('j');
  ASSERT_EQ(kana_mode, 1);
  const struct {
    const char *keys;
    std::vector<int> codes;
  } hiragana[] = {
      {"ka", {159}},  {"kka", {200, 159}}, {"nn", {199}},      {"gya", {160, 30, 201}},
      {"shi", {165}}, {"Ka", {138, 154}},  {"a=", {154, '='}}, {"tsu", {171}},
  };
  for (const auto &c : hiragana) EXPECT_EQ(typed(c.keys), c.codes) << c.keys;
  EXPECT_EQ(typed("kx"), std::vector<int>({}));
  EXPECT_STREQ(romaji_buffer, "");
  set_text_entry_mode('k');
  EXPECT_EQ(kana_katakana, 1);
  EXPECT_EQ(typed("kya"), std::vector<int>({210, 251}));
  EXPECT_EQ(typed("tta"), std::vector<int>({250, 219}));
  set_text_entry_mode('k');  // the same key again switches kana entry off
  EXPECT_EQ(kana_mode, 0);
  set_text_entry_mode('j');
  set_text_entry_mode('p');  // puny entry turns kana entry off
  EXPECT_EQ(kana_mode, 0);
  EXPECT_EQ(puny_mode, 1);
  update_punycode_encoding();  // the shell's frame: the tabs' encoding follows the mode
  EXPECT_EQ(code_tab(3)->glyph_flag, 1);
  set_text_entry_mode('p');
  update_punycode_encoding();
  EXPECT_EQ(code_tab(3)->glyph_flag, 0);
}

}  // namespace
