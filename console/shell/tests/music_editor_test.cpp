// The music editor as the console runs it: the pointer, its buttons and the keys injected
// through the engine's input seam; the cart's patterns, the song the sound engine plays and the
// samples it renders checked after.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/audio/audio.h"
#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "console/shell/shell.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/platform/input.h"
#include "engine/platform/platform_seam.h"

namespace {

constexpr int kCtrl = 224, kShift = 225, kUndoKey = 29, kNoteQ = 20;

class MusicEditor : public shell_test::EditorWindow {
 protected:
  // The music view in its overview mode, showing the 64 sfx or the 64 patterns.
  void open_overview(bool sfx) {
    open_view(VIEW_MUSIC);
    ed::at(ed::kMusicMode) = 1;
    ed::at(ed::kOverviewShowsSfx) = sfx;
    rebuild();
  }
  // Several slots of the editor state, to compare what a step leaves at once.
  static std::vector<int> slots(std::initializer_list<ed::Slot> names) {
    std::vector<int> values;
    for (ed::Slot s : names) values.push_back(ed::at(s));
    return values;
  }
  void SetUp() override {
    EditorWindow::SetUp();
    // The boot sound may still play.
    zandev_sound().kelm_stop_all_sounds();
    zandev_cart *c = cart();
    for (int p = 0; p < 64; p++) {
      for (int ch = 0; ch < 4; ch++) c->music[p][ch] = 65 + ch;
      c->music_flags[p] = 0;
    }
    // Two audible sfx: a square note run (sfx 5) and a saw run (sfx 12). The sound device plays
    // on in real time between frames: at speed 16 a note lasts 133 ms, a pattern 4 s.
    for (int s : {5, 12}) {
      sfx_record &r = c->sfx[s];
      r.speed = 16;
      for (int i = 0; i < 32; i++) r.notes[i] = zandev_note{24 + i % 12, s == 5 ? 3 : 2, 5, 0, 0};
    }
  }
  void TearDown() override {
    zandev_sound().kelm_stop_all_sounds();
    zandev_sound().cmusic_stop(nullptr, 0);
    kelm_clear_undo_stack(cart()->undo[2]);
    for (int s = 0; s < 64; s++) kelm_clear_bitmap(sfx_selection_layer(s)->selection);
    EditorWindow::TearDown();
  }
  zandev_cart *cart() { return cart_state.cart; }
  bool channel_on_any(int pattern) {
    for (int ch = 0; ch < 4; ch++)
      if (cart()->music[pattern][ch] < 64) return true;
    return false;
  }
  // Two clicks within 400 ms; the frames between them let the view rebuild that the first
  // click asks for, as it would between a person's two clicks.
  void double_click(int sx, int sy) {
    move_to(sx, sy);
    for (int i = 0; i < 2; i++) {
      kelm_seam_mouse_button(1, 1);
      frame();
      kelm_seam_mouse_button(1, 0);
      frame();
      frame();
    }
  }
  void drag(int x0, int y0, int x1, int y1) {
    move_to(x0, y0);
    kelm_seam_mouse_button(1, 1);
    frame();
    move_to((x0 + x1) / 2, (y0 + y1) / 2);
    move_to(x1, y1);
    for (int i = 0; i < 14; i++) frame();
    kelm_seam_mouse_button(1, 0);
    frame();
    frame();
  }
  // The elements of the view built last with this handler.
  std::vector<guie *> elements(KelmGuiHandler handler) {
    std::vector<guie *> found;
    for (int i = 0; i < kelm_gui_num_elements(); i++)
      if (guie *e = kelm_get_gui_element(i); e && e->handler == handler) found.push_back(e);
    return found;
  }
  guie *column_of_channel(int ch) {
    for (guie *e : elements(vhand_sfx_pattern))
      if (e->x == 3 + 31 * ch) return e;
    return nullptr;
  }
  // Places of the view's elements: mute box and edit button of a channel, a strip box, an
  // overview cell.
  static std::pair<int, int> mute_box(int ch) { return {7 + 31 * ch, 26}; }
  static std::pair<int, int> edit_button(int ch) { return {26 + 31 * ch, 26}; }
  static std::pair<int, int> strip_box(int i) { return {44 + 11 * i, 15}; }
  static std::pair<int, int> overview_cell(int n) { return {10 + 15 * (n % 8), 37 + 11 * (n / 8)}; }
  void click_at(std::pair<int, int> p, int key = 0) { click(p.first, p.second, key); }

  // Renders mixer ticks as the audio device would and reports whether any sample is not 0.
  static bool renders_sound(int ticks) { return rendered_peak(ticks) > 0; }
};

TEST_F(MusicEditor, MutingAChannelKeepsItsSfxAndUndoes) {
  cart()->music[0][0] = 5;
  open_view(VIEW_MUSIC);
  ASSERT_NE(column_of_channel(0), nullptr);
  EXPECT_EQ(column_of_channel(0)->val[0], 5);
  click_at(mute_box(0));
  EXPECT_EQ(cart()->music[0][0], 69);
  EXPECT_EQ(column_of_channel(0), nullptr);
  EXPECT_EQ(elements(vhand_sfx_pattern_none).size(), 4u);
  click_at(mute_box(0));
  EXPECT_EQ(cart()->music[0][0], 5);
  ASSERT_NE(column_of_channel(0), nullptr);
  EXPECT_EQ(column_of_channel(0)->val[0], 5);
  // Each click is one undo step.
  ctrl(kUndoKey);
  EXPECT_EQ(cart()->music[0][0], 69);
  ctrl(kUndoKey);
  EXPECT_EQ(cart()->music[0][0], 5);
}

TEST_F(MusicEditor, ThePatternEditorTakesTheSfxEditorToAChannelOfThePattern) {
  cart()->music[4][1] = 12;
  cart()->music[4][2] = 5;
  open_view(VIEW_MUSIC);
  ed::at(ed::kCurrentSfx) = 5;
  ed::at(ed::kPattern) = 4;
  rebuild();
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 5);  // one of the pattern's sfx: it stays
  ed::at(ed::kCurrentSfx) = 9;
  rebuild();
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 12);  // else the first enabled channel's
  EXPECT_EQ(ed::at(ed::kCursorSfx), 12);
}

TEST_F(MusicEditor, FlagTogglesAndStripArrows) {
  open_view(VIEW_MUSIC);
  ed::at(ed::kPattern) = 2;
  rebuild();
  click(104, 16);  // loop start
  click(120, 16);  // stop
  EXPECT_EQ(cart()->music_flags[2], 5);
  click(104, 16);
  EXPECT_EQ(cart()->music_flags[2], 4);
  EXPECT_EQ(cart()->music_flags[0], 0);
  // The strip's arrows scroll it within 0-59, by 4 with ctrl.
  ed::at(ed::kPatternScroll) = 57;
  click(96, 15, kCtrl);
  EXPECT_EQ(ed::at(ed::kPatternScroll), 59);
  click(96, 15);
  EXPECT_EQ(ed::at(ed::kPatternScroll), 59);
  click(35, 15);
  EXPECT_EQ(ed::at(ed::kPatternScroll), 58);
}

TEST_F(MusicEditor, StripAndOverviewChooseThePatternAndItsRange) {
  cart()->music[3][0] = 12;
  open_view(VIEW_MUSIC);
  click_at(strip_box(3));
  click_at(strip_box(4), kShift);
  EXPECT_EQ(slots({ed::kPattern, ed::kPatternRangeStart, ed::kPatternRangeEnd, ed::kRangeSelected}),
            (std::vector<int>{4, 3, 4, 1}));
  // Shift-clicking boxes 3 then 6 once the strip shows 3-7 selects patterns 3-6.
  ed::at(ed::kPatternScroll) = 3;
  rebuild();
  click_at(strip_box(0));
  EXPECT_EQ(ed::at(ed::kCursorSfx), 12);  // channel 0 of pattern 3
  click_at(strip_box(3), kShift);
  EXPECT_EQ(slots({ed::kPatternRangeStart, ed::kPatternRangeEnd, ed::kPattern}), (std::vector<int>{3, 6, 6}));

  // The overview: pattern 1 gives a strip from 0, pattern 63 a strip 59-63.
  ed::at(ed::kMusicMode) = 1;
  rebuild();
  ASSERT_EQ(elements(vhand_pattern_chooser_tiny).size(), 64u);
  click_at(overview_cell(1));
  EXPECT_EQ(slots({ed::kPattern, ed::kPatternScroll}), (std::vector<int>{1, 0}));
  click_at(overview_cell(63));
  EXPECT_EQ(slots({ed::kPatternScroll, ed::kMusicMode}), (std::vector<int>{59, 1}));
  // With ctrl the pattern opens in the pattern editor.
  click_at(overview_cell(20), kCtrl);
  EXPECT_EQ(slots({ed::kPattern, ed::kPatternScroll, ed::kMusicMode}), (std::vector<int>{20, 18, 0}));
  EXPECT_TRUE(elements(vhand_pattern_chooser_tiny).empty());
}

// A press and a release on a strip box each push an audio undo state: choosing a pattern is
// one undo step.
TEST_F(MusicEditor, ChoosingAPatternFromTheStripUndoes) {
  open_view(VIEW_MUSIC);
  ASSERT_EQ(ed::at(ed::kPattern), 0);
  click_at(strip_box(2));
  EXPECT_EQ(ed::at(ed::kPattern), 2);
  ctrl(kUndoKey);
  EXPECT_EQ(ed::at(ed::kPattern), 0);
}

TEST_F(MusicEditor, SfxDraggedFromTheOverviewLandsOnAChannel) {
  cart()->music[0][2] = 3;
  open_overview(true);
  ASSERT_EQ(elements(vhand_sfx_chooser_tiny).size(), 64u);
  move_to(overview_cell(12).first, overview_cell(12).second);
  kelm_seam_mouse_button(1, 1);
  frame();
  move_to(edit_button(2).first, edit_button(2).second);
  for (int i = 0; i < 14; i++) frame();
  EXPECT_EQ(pstate.dragged_sfx, 12);  // its number follows the pointer
  kelm_seam_mouse_button(1, 0);
  frame();
  frame();
  EXPECT_EQ(cart()->music[0][2], 12);
  EXPECT_EQ(pstate.dragged_sfx, -1);
  // A click on a cell shows that sfx in the sfx editor and selects it alone; with shift the
  // selected range grows.
  click_at(overview_cell(9));
  EXPECT_EQ(slots({ed::kCurrentSfx, ed::kRangeSelected}), (std::vector<int>{9, 0}));
  click_at(overview_cell(14), kShift);
  EXPECT_EQ(slots({ed::kSelectedSfxFirst, ed::kSelectedSfxLast}), (std::vector<int>{9, 14}));
  // The edit button opens the channel's sfx in the sfx view.
  click_at(edit_button(2));
  EXPECT_EQ(pstate.editor_view, VIEW_SFX);
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 12);
}

TEST_F(MusicEditor, SpacePlaysTheSongFromTheCurrentPatternAndStopsIt) {
  cart()->music[1][0] = 5;
  cart()->music[1][1] = 12;
  open_view(VIEW_MUSIC);
  ed::at(ed::kPattern) = 1;
  rebuild();
  type(" ");
  ASSERT_TRUE(zandev_sound().kelm_music_is_playing());
  EXPECT_EQ(zandev_sound().kelm_get_zandev_song_pattern(), 1);
  EXPECT_EQ(ed::at(ed::kCursorSfx), -1);  // the editor follows the song
  EXPECT_EQ(space_playback, 1);
  EXPECT_TRUE(renders_sound(4));
  type(" ");
  EXPECT_FALSE(zandev_sound().kelm_music_is_playing());
  EXPECT_FALSE(zandev_sound().kelm_any_sound_is_playing());
  EXPECT_EQ(space_playback, 0);
}

TEST_F(MusicEditor, ShiftSpaceStartsAtTheCursorsGroupOfNotes) {
  cart()->music[0][0] = 5;
  open_view(VIEW_MUSIC);
  ed::at(ed::kCurrentSfx) = 5;
  ed::at(ed::kCursorRow) = 19;  // the group of notes 16-23
  kelm_seam_key(kShift, 1);
  type(" ");
  kelm_seam_key(kShift, 0);
  ASSERT_TRUE(zandev_sound().kelm_music_is_playing());
  // 16 notes less a tick have been mixed ahead: the song is at the end of note 15 or just past.
  const int note = zandev_sound().kelm_get_sfx_playing_note(&cart()->sfx[5]);
  EXPECT_GE(note, 15);
  EXPECT_LE(note, 17);
}

TEST_F(MusicEditor, ColumnsFollowTheSongStartedFromTheOverview) {
  cart()->music[0][0] = 5;
  cart()->music[1][0] = 12;
  cart()->sfx[5].speed = 2;
  open_overview(false);
  double_click(overview_cell(0).first, overview_cell(0).second);
  ASSERT_TRUE(zandev_sound().kelm_music_is_playing());
  EXPECT_EQ(ed::at(ed::kCursorSfx), -1);
  ed::at(ed::kMusicMode) = 0;
  ed::at(ed::kPatternScroll) = 10;
  rebuild();
  // Pattern 0 is 32 notes of speed 2: 64 ticks later the song is in pattern 1.
  renders_sound(70);
  frame();
  frame();
  EXPECT_EQ(zandev_sound().kelm_get_zandev_song_pattern(), 1);
  EXPECT_EQ(ed::at(ed::kPattern), 1);
  EXPECT_EQ(ed::at(ed::kPatternScroll), 1);  // the strip shows the pattern that plays
  ASSERT_NE(column_of_channel(0), nullptr);
  EXPECT_EQ(column_of_channel(0)->val[0], 12);
  // Once the song stops, the next event of a column ends the following.
  zandev_sound().cmusic_stop(nullptr, 0);
  zandev_sound().kelm_stop_all_sounds();
  frame();
  EXPECT_EQ(ed::at(ed::kCursorSfx), ed::at(ed::kCurrentSfx));
}

TEST_F(MusicEditor, DoubleClickingAnSfxThatTheSongPlaysStopsTheSong) {
  cart()->music[0][0] = 12;
  open_overview(true);
  double_click(overview_cell(5).first, overview_cell(5).second);
  EXPECT_EQ(zandev_sound().kelm_get_sfx_playing_note(&cart()->sfx[5]), 0);
  zandev_sound().kelm_play_zandev_song(cart(), 0, 0);
  double_click(overview_cell(12).first, overview_cell(12).second);
  EXPECT_FALSE(zandev_sound().kelm_music_is_playing());
  EXPECT_FALSE(zandev_sound().kelm_any_sound_is_playing());
}

TEST_F(MusicEditor, TrackerColumnPutsTheCursorAndSelectsCells) {
  cart()->music[0][1] = 5;
  open_view(VIEW_MUSIC);
  ASSERT_NE(column_of_channel(1), nullptr);
  // Column 1 lies at x 34-62; rows start at y 32 with the first row shown 0.
  click(34, 33 + 8 * 2);  // left of the first character: column 0
  EXPECT_EQ(slots({ed::kCursorColumn, ed::kCursorRow, ed::kCurrentSfx, ed::kCursorSfx}),
            (std::vector<int>{0, 2, 5, 5}));
  // A drag from the octave cell of row 2 to the volume cell of row 4 selects that rectangle.
  KelmBitmap *mask = sfx_selection_layer(5)->selection;
  drag(34 + 10, 33 + 16, 34 + 20, 33 + 32);
  EXPECT_EQ(ed::at(ed::kCursorColumn), 1);
  for (int row = 0; row < 8; row++)
    for (int cell = 0; cell < 5; cell++)
      EXPECT_EQ(mask->rows[row][cell] != 0, row >= 2 && row <= 4 && cell >= 1 && cell <= 3)
          << cell << "," << row;
  // Note keys write at the cursor: Q is c of the octave above the current one.
  click(34, 33 + 8 * 3);
  ed::at(ed::kCurrentOctave) = 2;
  kelm_seam_key(kNoteQ, 1);
  kelm_seam_text("q");
  frame();
  kelm_seam_key(kNoteQ, 0);
  frame();
  EXPECT_EQ(cart()->sfx[5].notes[3].pitch, 24);
  EXPECT_EQ(ed::at(ed::kCursorRow), 4);
}

TEST_F(MusicEditor, PatternCopyAndPasteThroughTheClipboard) {
  cart()->music[2][0] = 5;
  cart()->music[3][1] = 12;
  cart()->music_flags[3] = 2;
  open_view(VIEW_MUSIC);
  click_at(strip_box(2));
  click_at(strip_box(3), kShift);
  ctrl(6);  // ctrl+c
  EXPECT_STREQ(shell.message_text, "copied 2 patterns");
  ed::at(ed::kPatternScroll) = 8;
  rebuild();
  click_at(strip_box(2));  // pattern 10
  ctrl(25);                // ctrl+v
  EXPECT_EQ(cart()->music[10][0], 5);
  EXPECT_EQ(cart()->music[11][1], 12);
  EXPECT_EQ(cart()->music_flags[11], 2);
  EXPECT_EQ(cart()->music[12][0], 65);
  // Cutting leaves the patterns with every channel off.
  click_at(strip_box(2));
  ctrl(27);  // ctrl+x
  EXPECT_EQ(std::vector<int>(cart()->music[10], cart()->music[10] + 4), std::vector<int>({65, 66, 67, 68}));
}

// A paste is one step, whether it brings patterns or sfx: one ctrl+z takes it back whole and
// one ctrl+y puts it back.
TEST_F(MusicEditor, OneUndoTakesBackAPaste) {
  cart()->music[2][0] = 5;
  cart()->music_flags[2] = 1;
  cart()->music[3][1] = 12;  // the pattern pasted over plays another sfx
  open_view(VIEW_MUSIC);
  click_at(strip_box(2));
  ctrl(6);  // ctrl+c
  click_at(strip_box(3));
  ctrl(25);  // ctrl+v
  ASSERT_EQ(cart()->music[3][0], 5);
  ASSERT_EQ(cart()->music_flags[3], 1);
  ctrl(kUndoKey);
  EXPECT_EQ(cart()->music[3][0], 65);
  EXPECT_EQ(cart()->music[3][1], 12);
  EXPECT_EQ(cart()->music_flags[3], 0);
  ctrl(28);  // ctrl+y
  EXPECT_EQ(cart()->music[3][0], 5);
  EXPECT_EQ(cart()->music_flags[3], 1);

  // The same for sfx in the sfx overview.
  ed::at(ed::kMusicMode) = 1;
  ed::at(ed::kOverviewShowsSfx) = 1;
  rebuild();
  click_at(overview_cell(5));
  ctrl(6);
  click_at(overview_cell(20));
  ctrl(25);
  ASSERT_EQ(cart()->sfx[20].notes[0].volume, 5);
  ctrl(kUndoKey);
  EXPECT_EQ(cart()->sfx[20].notes[0].volume, 0);
}

// The same on a cart just loaded, as a person meets it: the tune demo's first pattern copied
// onto its empty pattern 4 goes again with one ctrl+z.
TEST_F(MusicEditor, APatternPastedIntoALoadedCartIsOneUndo) {
  enter("install_demos");
  settle();
  enter("load /demos/tune");
  settle();
  if (pstate.awaiting_answer) {
    type("y");
    settle();
  }
  ASSERT_TRUE(channel_on_any(0)) << screen_text();
  const std::vector<int> empty(cart()->music[4], cart()->music[4] + 4);
  ASSERT_FALSE(channel_on_any(4));
  open_view(VIEW_MUSIC);
  click_at(strip_box(0));
  ctrl(6);  // ctrl+c
  click_at(strip_box(4));
  ctrl(25);  // ctrl+v
  ASSERT_TRUE(channel_on_any(4));
  ctrl(kUndoKey);
  EXPECT_EQ(std::vector<int>(cart()->music[4], cart()->music[4] + 4), empty);
  ctrl(28);  // ctrl+y
  EXPECT_EQ(std::vector<int>(cart()->music[4], cart()->music[4] + 4),
            std::vector<int>(cart()->music[0], cart()->music[0] + 4));
}

// `export NAME.wav` at the prompt renders the music editor's pattern when the person came to
// the prompt from the music view, and the sfx editor's current sfx otherwise.
TEST_F(MusicEditor, AWavExportFromTheMusicViewHoldsThePattern) {
  cart()->sfx[12].speed = 8;
  cart()->music[0][0] = 12;  // pattern 0 plays sfx 12 alone; pattern 1 stops the song
  const size_t pattern = 44 + 32 * 8 * 366, sfx = 44 + 32 * 16 * 366;
  const struct {
    EditorView from;
    const char *name;
    size_t size;
  } cases[] = {{VIEW_MUSIC, "music.wav", pattern}, {VIEW_SFX, "sfx.wav", sfx}, {VIEW_CODE, "code.wav", sfx}};
  for (const auto &c : cases) {
    open_view(c.from);
    ed::at(ed::kPattern) = 0;
    set_current_sfx(5);
    press(41);  // Escape: back to the prompt
    ASSERT_EQ(pstate.editor_view, VIEW_PROMPT);
    enter(std::string("export ") + c.name);
    settle();
    EXPECT_EQ(vt_test::read_file(root + c.name).size(), c.size) << "from view " << c.from;
  }
}

// An export stops every sound first and starts from silence: whatever the sound device had
// taken of the last tick before (a part of a tick left to play, an echo, an oscillator's
// phase), the same pattern writes the same file.
TEST_F(MusicEditor, TheSameMusicExportsToTheSameBytesEachTime) {
  cart()->sfx[12].speed = 8;
  cart()->music[0][0] = 12;
  cart()->music[0][1] = 5;
  std::vector<std::string> files;
  for (int leftover : {27, 132, 39}) {
    open_view(VIEW_MUSIC);
    ed::at(ed::kPattern) = 0;
    // Something plays, and the device has taken part of a tick of it.
    zandev_sound().kelm_play_sfx_ex(&cart()->sfx[5], 3, 0, cart(), -1);
    const int rate = kelm_state.sound_rate > 0 ? kelm_state.sound_rate : 22050;
    const int channels = kelm_state.sound_channels > 0 ? kelm_state.sound_channels : 1;
    std::vector<uint8_t> taken((size_t)(leftover * 2 * channels * (rate == 44100 ? 2 : 1)));
    kelm_lock_audio();
    kelm_mixer_callback_0(nullptr, taken.data(), (int)taken.size());
    kelm_unlock_audio();
    press(41);  // Escape: back to the prompt
    const std::string name = "music" + std::to_string(leftover) + ".wav";
    enter("export " + name);
    settle();
    files.push_back(vt_test::read_file(root + name));
    ASSERT_EQ(files.back().size(), 44u + 32 * 8 * 366) << leftover;
  }
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_TRUE(files[0] == files[2]);
}

// Leaving the sfx view selects the current pattern's range in the music view; a console started
// again starts the editors over, so its music view opens with no range selected whatever view
// the run before ended in.
TEST_F(MusicEditor, AStartForgetsTheSfxViewTheRunBeforeEndedIn) {
  open_view(VIEW_SFX);
  frame();
  ASSERT_EQ(pstate.editor_view, VIEW_SFX);
  // the console shut down in the sfx view and started again
  TearDown();
  SetUp();
  open_overview(false);
  frame();
  EXPECT_EQ(ed::at(ed::kRangeSelected), 0);
  EXPECT_EQ(pstate.displays[0]->rows[33 + 5][4 + 12], 6);  // pattern 0's cell: current, not selected
}

TEST_F(MusicEditor, ScreenShowsTheStripChannelsAndColumns) {
  cart()->music[0][0] = 5;
  cart()->music[0][2] = 12;
  cart()->music_flags[1] = 1;
  open_view(VIEW_MUSIC);
  frame();
  KelmBitmap *s = pstate.displays[0];
  const auto at = [&](int x, int y) { return (int)s->rows[y][x]; };
  EXPECT_EQ(at(48, 18), 7);   // pattern 0's box, the current one
  EXPECT_EQ(at(59, 18), 6);   // pattern 1's box
  EXPECT_EQ(at(41, 10), 13);  // channel marks above box 0: sfx 5 (5 + 8), off, sfx 12 (4 + 8), off
  EXPECT_EQ(at(43, 10), 0);
  EXPECT_EQ(at(45, 10), 12);
  EXPECT_EQ(at(5, 24), 6);  // channel 0's mute box and its "on" mark
  EXPECT_EQ(at(7, 26), 7);
  EXPECT_NE(at(38, 26), 7);  // channel 1 is off
  EXPECT_EQ(at(3, 60), 0);   // the columns' outlines
  EXPECT_EQ(at(34, 60), 0);
  EXPECT_EQ(at(3, 4), 8);  // the frame's top bar
  // The overview of patterns: pattern 0 is current (6); an empty pattern is colour 1.
  ed::at(ed::kMusicMode) = 1;
  rebuild();
  frame();
  EXPECT_EQ(at(4 + 12, 33 + 5), 6);
  EXPECT_EQ(at(19 + 12, 33 + 5), 1);
  EXPECT_EQ(at(19, 33), 0);  // pattern 1's loop start mark
  EXPECT_EQ(at(20, 34), 1);
  // The overview of sfx: sfx 5's first note (pitch 24, instrument 3) as a pixel of colour 11
  // over a line of the box colour; an empty sfx is a box with its number.
  ed::at(ed::kOverviewShowsSfx) = 1;
  ed::at(ed::kCurrentSfx) = 5;
  ed::at(ed::kSelectedSfxFirst) = ed::at(ed::kSelectedSfxLast) = 5;
  rebuild();
  frame();
  EXPECT_EQ(at(79, 41 - 24 * 9 / 64), 11);
  EXPECT_EQ(at(79, 41), 5);
  EXPECT_EQ(at(64 + 12, 55 + 8), 1);
}

}  // namespace
