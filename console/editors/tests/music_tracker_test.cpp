// The music editor's handlers on a working cart, with a sound table that reports a song at a
// chosen pattern and note: the tracker column's cell under the pointer, following the song, and
// the sfx overview's double click.
#include <gtest/gtest.h>

#include <vector>

#include "console/carts/cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/gui.h"

namespace {

// What the sound table reports and what it was asked to do.
struct FakeSound {
  int song_pattern = -1;  // -1: no song
  sfx_record *playing = nullptr;
  int note = -1;
  sfx_record *on_song_channel = nullptr;
  int stops = 0;
  std::vector<sfx_record *> started;
} fake;

// The entries the handlers use; the others keep their stand-ins.
SoundServices fake_sound() {
  SoundServices t{};
  t.kelm_stop_all_sounds = [] { fake.stops++, fake.playing = nullptr, fake.song_pattern = -1; };
  t.kelm_play_sfx = [](sfx_record *s, zandev_cart *) { return fake.started.push_back(s), 0; };
  t.cmusic_stop = [](void *, int) { fake.song_pattern = -1; };
  t.kelm_music_is_playing = [] { return fake.song_pattern >= 0 ? 1 : 0; };
  t.kelm_get_zandev_song_pattern = [] { return fake.song_pattern; };
  t.kelm_get_sfx_playing_note = [](sfx_record *s) { return s == fake.playing ? fake.note : -1; };
  t.kelm_get_zandev_channel_sfx = [](int slot) { return slot == 5 ? fake.on_song_channel : nullptr; };
  t.kelm_any_sound_is_playing = [] { return fake.song_pattern >= 0 || fake.playing ? 1 : 0; };
  return t;
}

struct MusicHandlers : editors_test::WorkingCart {
  KelmBitmap *screen = nullptr;
  void SetUp() override {
    WorkingCart::SetUp();
    fake = FakeSound{};
    const SoundServices table = fake_sound();
    zandev_sound.install(&table);
    screen = kelm_create_bitmap(128, 128, 8);
  }
  void TearDown() override {
    kelm_destroy_bitmap(screen);
    zandev_sound.install(nullptr);
    pstate.rebuild_view = 0;
    WorkingCart::TearDown();
  }
  // A tracker column as the music view places channel 0's: (3, 31), 29 x 88.
  guie column(int sfx, int first_row = 0) {
    guie e{};
    e.x = 3, e.y = 31, e.w = 29, e.h = 88;
    e.target = screen;
    e.handler = vhand_sfx_pattern;
    e.val[0] = sfx, e.val[1] = 32, e.val[2] = first_row;
    return e;
  }
};

TEST_F(MusicHandlers, PointerPicksTheCellOfTheColumn) {
  pstate.editor_view = VIEW_SFX;  // no scrolling to the cursor
  struct Case {
    int dx, dy, first_row, column, row;
  };
  const Case cases[] = {
      {-3, 1, 0, 0, 0}, {0, 1, 0, 0, 0},  {5, 1, 0, 0, 0},     {10, 9, 0, 1, 1},  {15, 17, 0, 2, 2},
      {20, 1, 4, 3, 4}, {25, 1, 0, 4, 0}, {28, 87, 21, 4, 31}, {14, -6, 3, 2, 3}, {28, 87, 24, 4, 31},
  };
  for (const Case &c : cases) {
    guie e = column(7, c.first_row);
    vhand_sfx_pattern(&e, e.x + c.dx, e.y + c.dy, 1, KELM_GUI_PRESS);
    EXPECT_EQ(ed::at(ed::kCursorColumn), c.column) << c.dx << "," << c.dy;
    EXPECT_EQ(ed::at(ed::kCursorRow), c.row) << c.dx << "," << c.dy;
    EXPECT_EQ(ed::at(ed::kCurrentSfx), 7);
  }
}

TEST_F(MusicHandlers, ColumnsFollowTheSongUntilItStops) {
  pstate.editor_view = VIEW_MUSIC;
  ed::at(ed::kCursorSfx) = -1;
  ed::at(ed::kCurrentSfx) = 9;
  ed::at(ed::kPattern) = 2;
  ed::at(ed::kPatternScroll) = 10;
  fake.song_pattern = 7;
  fake.playing = &cart()->sfx[9];
  fake.note = 12;
  guie e = column(9);
  vhand_sfx_pattern(&e, 0, 0, 0, KELM_GUI_DRAW);
  EXPECT_EQ(ed::at(ed::kPattern), 7);
  EXPECT_EQ(pstate.rebuild_view, 1);
  EXPECT_EQ(ed::at(ed::kPatternScroll), 7);  // the strip keeps the pattern in sight
  EXPECT_EQ(e.val[2], 7);                    // note 12 five rows below the top
  EXPECT_EQ(ed::at(ed::kCursorRow), 12);     // the shown sfx: the cursor goes along
  // Late in the sfx the column stops at its last page.
  fake.note = 31;
  vhand_sfx_pattern(&e, 0, 0, 0, KELM_GUI_DRAW);
  EXPECT_EQ(e.val[2], 21);
  // Once nothing plays, the next event ends the following.
  fake = FakeSound{};
  vhand_sfx_pattern(&e, 0, 0, 0, KELM_GUI_DRAW);
  EXPECT_EQ(ed::at(ed::kCursorSfx), 9);
  EXPECT_EQ(ed::at(ed::kPattern), 7);
}

TEST_F(MusicHandlers, DoubleClickOnAnSfxOfTheSongStopsIt) {
  pstate.editor_view = VIEW_MUSIC;
  guie cell{};
  cell.x = 4, cell.y = 33, cell.w = 13, cell.h = 9;
  cell.target = screen;
  cell.val[0] = 12;
  fake.song_pattern = 0;
  fake.on_song_channel = &cart()->sfx[12];
  vhand_sfx_chooser_tiny(&cell, 6, 35, 1, KELM_GUI_DOUBLE_PRESS);
  EXPECT_EQ(fake.song_pattern, -1);
  EXPECT_GE(fake.stops, 1);
  EXPECT_TRUE(fake.started.empty());
  // Not part of the song: it plays alone.
  fake.on_song_channel = nullptr;
  vhand_sfx_chooser_tiny(&cell, 6, 35, 1, KELM_GUI_DOUBLE_PRESS);
  ASSERT_EQ(fake.started.size(), 1u);
  EXPECT_EQ(fake.started[0], &cart()->sfx[12]);
}

}  // namespace
