// The sfx editor as the console runs it: notes typed on the keyboard, the graphs drawn with the
// pointer, copy and paste through the audio clipboard, Space and the waveform preview, with
// the cart's sound data, the mixer's output and the screen checked after.
#include <gtest/gtest.h>

#include <cstring>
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
#include "console/editors/sfx_shared.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/shell/shell.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/platform/input.h"
#include "engine/platform/platform_seam.h"

namespace {

constexpr int kCtrl = 224, kShift = 225, kDown = 81, kUp = 82, kEnter = 40, kBackspace = 42, kDelete = 76,
              kRight = 79, kLeft = 80, kAlt = 226, kEquals = 46, kSpace = 44;
constexpr int kZ = 29, kX = 27, kC = 6, kV = 25, kQ = 20, kP = 19;

class SfxEditor : public shell_test::EditorWindow {
 protected:
  void TearDown() override {
    zandev_sound().kelm_stop_all_sounds();
    kelm_clear_undo_stack(cart_state.cart->undo[2]);
    for (int s = 0; s < 64; s++) kelm_clear_bitmap(sfx_selection_layer(s)->selection);
    EditorWindow::TearDown();
  }
  // The music view on pattern 0, whose channels play sfx 3 and 5 (the others off), with the
  // cursor in sfx 3.
  void open_pattern_of_sfx_3_and_5() {
    open_view(VIEW_MUSIC);
    const int values[4] = {3, 70, 5, 70};
    std::copy(values, values + 4, cart_state.cart->music[0]);
    ed::at(ed::kPattern) = 0;
    ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = 3;
  }
  void open_sfx_view() {
    open_view(VIEW_SFX);
    // The boot sound would otherwise still be playing.
    zandev_sound().kelm_stop_all_sounds();
    rendered_peak();
  }
  void right_click(int sx, int sy) {
    move_to(sx, sy);
    kelm_seam_mouse_button(3, 1);
    frame();
    kelm_seam_mouse_button(3, 0);
    frame();
    frame();
  }
  void drag(std::vector<std::pair<int, int>> points) {
    move_to(points[0].first, points[0].second);
    kelm_seam_mouse_button(1, 1);
    frame();
    for (auto &p : points) move_to(p.first, p.second);
    kelm_seam_mouse_button(1, 0);
    frame();
    frame();
  }
  // Several keys pressed in one frame, then let go.
  void chord(std::vector<int> keys) {
    for (int k : keys) kelm_seam_key(k, 1);
    frame();
    for (int k : keys) kelm_seam_key(k, 0);
    frame();
  }
  // A key typed with its character, with shift or ctrl held around it when given.
  void key_with_text(int scancode, const char *text, int modifier = 0) {
    frame();
    frame();
    if (modifier) kelm_seam_key(modifier, 1);
    kelm_seam_key(scancode, 1);
    kelm_seam_text(text);
    frame();
    kelm_seam_key(scancode, 0);
    if (modifier) kelm_seam_key(modifier, 0);
    frame();
  }
  // A ctrl shortcut typed with its letter; the message it leaves.
  const char *ctrl_message(int scancode, const char *text) {
    key_with_text(scancode, text, kCtrl);
    return shell.message_text;
  }
  sfx_record &sfx(int n) { return cart_state.cart->sfx[n]; }
  bool slot_plays(const sfx_record *s) {
    for (int slot = 0; slot < KQ_MIX_SLOTS; slot++)
      if (zandev_sound().kelm_get_zandev_channel_sfx(slot) == s) return true;
    return false;
  }
  // Sfx 5 filled with pitches 0-31 and its note-name cells of rows 3-5 selected from the keys.
  void select_three_notes_of_sfx5() {
    for (int n = 0; n < 32; n++) sfx(5).notes[n] = {n, 2, 4, 0, 0};
    ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = 5;
    ed::at(ed::kCursorRow) = 4;
    ed::at(ed::kCursorColumn) = 0;
    rebuild();
    chord({kUp});  // the anchor moves with the cursor: row 3
    kelm_seam_key(kShift, 1);
    chord({kDown});
    chord({kDown});
    kelm_seam_key(kShift, 0);
  }
};

TEST_F(SfxEditor, NoteKeysWriteSuccessiveRowsAndSound) {
  open_sfx_view();
  ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = 0;
  ed::at(ed::kCursorRow) = ed::at(ed::kCursorColumn) = 0;
  // Long notes: the device keeps playing in real time between frames, and a slow machine must
  // not let the preview end before it is listened to.
  sfx(0).speed = 255;
  // Two note keys in one frame: each goes to its own row.
  EXPECT_EQ(rendered_peak(), 0);
  chord({kZ, kX});
  EXPECT_EQ(sfx(0).notes[0].pitch, 12);  // octave 2: Z is c of octave 1
  EXPECT_EQ(sfx(0).notes[0].volume, 5);
  EXPECT_EQ(sfx(0).notes[1].pitch, 14);
  EXPECT_EQ(sfx(0).notes[1].volume, 5);
  EXPECT_EQ(ed::at(ed::kCursorRow), 2);
  EXPECT_GT(rendered_peak(), 0);

  chord({kQ});
  EXPECT_EQ(sfx(0).notes[2].pitch, 24);
  // At octave 4 the key P (pitch 64) is out of range and writes nothing.
  ed::at(ed::kCurrentOctave) = 4;
  chord({kP});
  EXPECT_EQ(sfx(0).notes[3].volume, 0);
  EXPECT_EQ(ed::at(ed::kCursorRow), 3);
}

TEST_F(SfxEditor, DigitsEnterAndBackspaceRemovesAndUndoRestores) {
  open_sfx_view();
  for (int n = 0; n < 4; n++) sfx(0).notes[n] = {20 + n, 1, 3, 0, 0};
  ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = 0;
  ed::at(ed::kCursorRow) = 1;
  ed::at(ed::kCursorColumn) = 3;  // volume
  key_with_text(36, "7");
  EXPECT_EQ(sfx(0).notes[1].volume, 7);
  EXPECT_EQ(ed::at(ed::kCursorRow), 2);
  chord({kEnter});  // insert: note 2 moves down
  EXPECT_EQ(sfx(0).notes[2].volume, 0);
  EXPECT_EQ(sfx(0).notes[3].pitch, 22);
  EXPECT_EQ(ed::at(ed::kCursorRow), 3);
  chord({kBackspace});  // the empty note goes again
  EXPECT_EQ(sfx(0).notes[2].pitch, 22);
  EXPECT_EQ(ed::at(ed::kCursorRow), 2);
  // Each key was one undo step: three undos give back the volume.
  for (int i = 0; i < 3; i++) key_with_text(kZ, "z", kCtrl);
  EXPECT_EQ(sfx(0).notes[1].volume, 3);
  EXPECT_EQ(sfx(0).notes[3].pitch, 23);
}

TEST_F(SfxEditor, CopiedNotesPasteAtTheCursor) {
  open_sfx_view();
  select_three_notes_of_sfx5();
  EXPECT_STREQ(ctrl_message(kC, "c"), "copied 3 notes");
  ed::at(ed::kCursorRow) = 20;
  EXPECT_STREQ(ctrl_message(kV, "v"), "pasted 3 notes");
  // Only the note-name column was selected: the pitch classes land in the octave there.
  EXPECT_EQ(sfx(5).notes[20].pitch, 15);
  EXPECT_EQ(sfx(5).notes[22].pitch, 17);
  EXPECT_EQ(sfx(5).notes[23].pitch, 23);
  key_with_text(kZ, "z", kCtrl);
  EXPECT_EQ(sfx(5).notes[20].pitch, 20);
}

// A rebuild of the sfx view keeps the selected notes as what copy takes; leaving the view for
// the music view makes the pattern range the selection there.
TEST_F(SfxEditor, LeavingTheViewSelectsThePatternRange) {
  open_sfx_view();
  ed::at(ed::kRangeSelected) = 0;
  select_three_notes_of_sfx5();
  rebuild();
  rebuild();
  EXPECT_EQ(ed::at(ed::kRangeSelected), 0);
  EXPECT_STREQ(ctrl_message(kC, "c"), "copied 3 notes");
  click(118 + 4, 4);  // the music view's tab
  ASSERT_EQ(pstate.editor_view, VIEW_MUSIC);
  EXPECT_EQ(ed::at(ed::kRangeSelected), 1);
  ed::at(ed::kPatternRangeStart) = 2;
  ed::at(ed::kPatternRangeEnd) = 3;
  EXPECT_STREQ(ctrl_message(kC, "c"), "copied 2 patterns");
}

TEST_F(SfxEditor, SfxMoveThroughTheKeysFollowsIntoPatterns) {
  open_sfx_view();
  sfx(10).notes[0] = {30, 3, 5, 0, 0};
  cart_state.cart->music[0][0] = 10;
  ed::at(ed::kCurrentSfx) = 10;
  ed::at(ed::kRangeSelected) = 1;
  ed::at(ed::kSelectedSfxFirst) = ed::at(ed::kSelectedSfxLast) = 10;
  EXPECT_STREQ(ctrl_message(kX, "x"), "marked 1 sfx to move");
  ed::at(ed::kCurrentSfx) = 12;
  EXPECT_STREQ(ctrl_message(kV, "v"), "moved 1 sfx");
  EXPECT_EQ(sfx(12).notes[0].pitch, 30);
  EXPECT_EQ(sfx(10).notes[0].volume, 0);
  EXPECT_EQ(cart_state.cart->music[0][0], 12);
}

TEST_F(SfxEditor, SpacePlaysTheSfxAndStopsIt) {
  open_sfx_view();
  for (int n = 0; n < 32; n++) sfx(3).notes[n] = {30, 3, 5, 0, 0};
  sfx(3).speed = 30;
  ed::at(ed::kCurrentSfx) = 3;
  EXPECT_EQ(rendered_peak(), 0);
  key_with_text(kSpace, " ");
  EXPECT_TRUE(slot_plays(&sfx(3)));
  EXPECT_EQ(space_playback, 1);
  EXPECT_GT(rendered_peak(), 0);
  key_with_text(kSpace, " ");
  EXPECT_FALSE(slot_plays(&sfx(3)));
  EXPECT_EQ(space_playback, 0);
}

TEST_F(SfxEditor, WaveformPreviewNeverTouchesTheCart) {
  open_sfx_view();
  // Sfx 2 as a wave: 64 samples of a square.
  for (int i = 0; i < 64; i++)
    zandev_cart_poke(cart_state.cart, KQ_MEM_SFX + 2 * KQ_SFX_BYTES + i, i < 32 ? 100 : 156);
  sfx(2).loop_start |= 128;
  sfx(63).notes[7] = {40, 4, 6, 2, 0};
  const sfx_record before = sfx(63);
  ed::at(ed::kCurrentSfx) = 2;
  ed::at(ed::kCursorSfx) = -1;
  rebuild();
  EXPECT_EQ(rendered_peak(), 0);
  chord({kZ});
  EXPECT_GT(rendered_peak(), 0);
  const sfx_record *playing = zandev_sound().kelm_get_zandev_channel_sfx(0);
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(playing->notes[0].waveform, 2);
  EXPECT_EQ(playing->notes[0].custom, 128);
  EXPECT_EQ(memcmp(&sfx(63), &before, sizeof before), 0);
  // Nothing of the preview reaches the undo history or a copy either.
  key_with_text(kZ, "z", kCtrl);
  EXPECT_EQ(memcmp(&sfx(63), &before, sizeof before), 0);
  ed::at(ed::kRangeSelected) = 1;
  ed::at(ed::kSelectedSfxFirst) = 62;
  ed::at(ed::kSelectedSfxLast) = 63;
  key_with_text(kC, "c", kCtrl);
  EXPECT_EQ(memcmp(&audio_clip_cart()->sfx[1], &before, sizeof before), 0);
}

TEST_F(SfxEditor, WaveformPreviewFallsSilentAfterHalfASecond) {
  open_sfx_view();
  sfx(1).loop_start |= 128;
  sfx(1).speed = 255;
  ed::at(ed::kCurrentSfx) = 1;
  ed::at(ed::kCursorSfx) = -1;
  rebuild();
  chord({kZ});
  ASSERT_NE(app.sfx_preview_time, 0);
  ASSERT_TRUE(zandev_sound().kelm_any_sound_is_playing());
  for (int i = 0; i < 16; i++) frame();  // 544 ms
  EXPECT_EQ(app.sfx_preview_time, 0);
  EXPECT_FALSE(zandev_sound().kelm_any_sound_is_playing());
}

TEST_F(SfxEditor, PointerDrawsPitchesAndWaves) {
  open_sfx_view();
  ed::at(ed::kCurrentSfx) = 1;
  ed::at(ed::kCurrentInstrument) = 4;
  sfx(1).loop_start = sfx(1).editor_mode = 0;  // the pitch view, not waveform or tracker mode
  rebuild();
  // The pitch graph spans (0, 28)-(127, 91): note k at x 4k, pitch b - 1 - y with b = 92.
  drag({{21, 61}, {25, 51}});
  EXPECT_EQ(sfx(1).notes[5].pitch, 30);
  EXPECT_EQ(sfx(1).notes[5].waveform, 4);
  EXPECT_EQ(sfx(1).notes[5].volume, 5);
  EXPECT_EQ(sfx(1).notes[6].pitch, 40);

  // A wave dragged past the element's edge stops at the sample range.
  sfx(0).loop_start = 128;
  sfx(0).editor_mode = 0;
  ed::at(ed::kCurrentSfx) = 0;
  rebuild();
  drag({{10, 70}, {10, 30}, {10, 0}});
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, KQ_MEM_SFX + 5), 128);  // -128
  drag({{20, 70}, {20, 127}});
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, KQ_MEM_SFX + 10), 114);
}

TEST_F(SfxEditor, PitchViewLandmarks) {
  open_sfx_view();
  sfx(4).notes[0] = {20, 3, 5, 0, 0};
  sfx(4).notes[9] = {10, 1, 5, 0, 128};
  sfx(4).notes[9].volume = 7;
  ed::at(ed::kCurrentSfx) = 4;
  ed::at(ed::kRangeSelected) = 0;  // the notes are the selection: the index shows in colour 6
  rebuild();
  frame();
  KelmBitmap *s = pstate.displays[0];
  const int b = 92;
  // Note 0: head in 8 + waveform at pitch 20, a stem below it.
  EXPECT_EQ(kelm_getpixel(s, 1, b - 21), 11u);
  EXPECT_EQ(kelm_getpixel(s, 2, b - 20), 11u);
  EXPECT_EQ(kelm_getpixel(s, 1, b - 10), 1u);
  // Note 9 carries the instrument mark under its head.
  EXPECT_EQ(kelm_getpixel(s, 37, b - 11), 9u);
  EXPECT_EQ(kelm_getpixel(s, 37, b - 9), 11u);
  // An empty column of the graph is background; the volume graph shows the two volumes.
  EXPECT_EQ(kelm_getpixel(s, 60, 50), 0u);
  EXPECT_EQ(kelm_getpixel(s, 0, 118 - 2 * 5 - 2), 14u);  // volume 5
  EXPECT_EQ(kelm_getpixel(s, 36, 118 - 2 * 7 - 2), 7u);  // volume 7
  EXPECT_EQ(kelm_getpixel(s, 8, 118 - 2), 1u);           // volume 0
  // The sfx index reads "04" in colour 6.
  EXPECT_EQ(glyph_in(s, 11, 11, 6), '0');
  EXPECT_EQ(glyph_in(s, 15, 11, 6), '4');
}

}  // namespace

namespace {

TEST_F(SfxEditor, TrackerModeFieldsSlidersAndRows) {
  open_sfx_view();
  sfx_record &s = sfx(6);
  s.editor_mode = 1;
  s.speed = 1;
  s.filters = ((1 + 2 * 9) << 3) | 2;  // noiz, detune 1, dampen 2
  s.notes[0] = {31, 3, 5, 2, 0};       // g of octave 2
  s.notes[4] = {20, 1, 5, 6, 0};       // an arpeggio in the group of notes 4-7
  s.notes[6] = {43, 0, 0, 0, 0};       // silent, but the arpeggio shows its pitch
  ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = 6;
  rebuild();
  // The speed field at (49, 10): a right click cannot take it below 1, a click adds 1.
  right_click(52, 12);
  EXPECT_EQ(s.speed, 1);
  click(52, 12);
  click(52, 12);
  EXPECT_EQ(s.speed, 3);
  // The reverb slider (73, 114, 23 wide): its right end is 2; the other digits stay.
  drag({{93, 116}});
  EXPECT_EQ(s.filters, ((1 + 2 * 3 + 2 * 9) << 3) | 2);
  // The first tracker row shows the note in its colours: name, octave, instrument, volume and
  // effect 4 or 5 pixels apart.
  frame();
  KelmBitmap *screen = pstate.displays[0];
  int gx = -1, gy = -1;
  for (int y = 36; y < 50 && gx < 0; y++)
    for (int x = 0; x < 12 && gx < 0; x++)
      if (glyph_in(screen, x, y, 7) == 'g') gx = x, gy = y;
  ASSERT_GE(gx, 0);
  EXPECT_EQ(glyph_in(screen, gx + 8, gy, 6), '2');
  EXPECT_EQ(glyph_in(screen, gx + 13, gy, 14), '3');
  EXPECT_EQ(glyph_in(screen, gx + 18, gy, 12), '5');
  EXPECT_EQ(glyph_in(screen, gx + 23, gy, 13), '2');
  int silent_row = -1;
  for (int y = gy + 8; y < 104 && silent_row < 0; y++)
    if (glyph_in(screen, gx, y, 1) == 'g' && glyph_in(screen, gx + 8, y, 1) == '3') silent_row = y;
  EXPECT_GT(silent_row, gy);
}

}  // namespace

namespace {

// Shift makes the drawing tools repaint without moving pitches, and the choosers set every
// note; silent notes stay silent unless volume 0 is what is set.
TEST_F(SfxEditor, ShiftRepaintsAndSetsAllWithoutWakingSilentNotes) {
  open_sfx_view();
  sfx_record &s = sfx(1);
  s.notes[3] = {20, 0, 0, 0, 0};
  s.notes[4] = {30, 0, 5, 0, 0};
  s.notes[5] = s.notes[6] = {12, 0, 3, 0, 0};
  s.loop_start = s.editor_mode = 0;  // the pitch view, not waveform or tracker mode
  ed::at(ed::kCurrentSfx) = 1;
  ed::at(ed::kCurrentInstrument) = 6;
  ed::at(ed::kSfxInstrumentsMode) = 1;
  rebuild();
  // The pitch graph: notes 3 and 4 at x 12-19; y 40 would be pitch 51.
  kelm_seam_key(kShift, 1);
  drag({{13, 40}, {17, 40}});
  kelm_seam_key(kShift, 0);
  const int after[2][4] = {{20, 6, 0, 128}, {30, 6, 5, 128}};  // pitch, waveform, volume, custom
  for (int k = 0; k < 2; k++) {
    const zandev_note &n = s.notes[3 + k];
    EXPECT_EQ(n.pitch, after[k][0]) << k;
    EXPECT_EQ(n.waveform, after[k][1]) << k;
    EXPECT_EQ(n.volume, after[k][2]) << k;
    EXPECT_EQ(n.custom, after[k][3]) << k;
  }
  // The volume graph (bottom 118): below its bottom edge is volume 0, above its top 7.
  drag({{21, 110}, {21, 125}});
  EXPECT_EQ(s.notes[5].volume, 0);
  drag({{25, 110}, {25, 98}});
  EXPECT_EQ(s.notes[6].volume, 7);
  // Loop start and end (at x 91 and 105) stop at 0 and 63.
  s.loop_start = 0;
  s.loop_end = 63;
  right_click(94, 12);
  click(108, 12);
  EXPECT_EQ(s.loop_start, 0);
  EXPECT_EQ(s.loop_end, 63);

  // The tracker's volume chooser (volume i at x 18 + 3i): shift-clicking 3 keeps silent notes
  // silent, shift-clicking 0 silences every note.
  s.editor_mode = 1;
  rebuild();
  click(28, 31, kShift);
  EXPECT_EQ(ed::at(ed::kCurrentVolume), 3);
  EXPECT_EQ(s.notes[4].volume, 3);
  EXPECT_EQ(s.notes[3].volume, 0);
  click(19, 31, kShift);
  for (int n = 0; n < 32; n++) EXPECT_EQ(s.notes[n].volume, 0) << n;
}

// Waveform mode switched on clears the waveform octave flag; switched off, speed stays.
TEST_F(SfxEditor, WaveformModeToggleClearsTheOctaveFlagOnlyOnTheWayIn) {
  open_sfx_view();
  sfx_record &s = sfx(2);
  s.speed = 9;
  s.loop_start = 0;
  ed::at(ed::kCurrentSfx) = 2;
  rebuild();
  click(121, 14);
  EXPECT_EQ(s.loop_start, 128);
  EXPECT_EQ(s.speed, 8);
  s.speed = 9;
  click(121, 14);
  EXPECT_EQ(s.loop_start, 0);
  EXPECT_EQ(s.speed, 9);
}

// A new cart starts the editors' own state over: the cursor kept for each sfx, the code view's
// status counter and its limit warnings.
TEST_F(SfxEditor, ANewCartForgetsTheKeptCursorsAndStatusCounter) {
  ed::at(ed::kCurrentSfx) = 3;
  ed::at(ed::kCursorRow) = 9;
  ed::at(ed::kCursorColumn) = 2;
  set_current_sfx(4);
  status_mode = STATUS_CAPACITY;
  limit_warnings = 0;
  init_editor_state();
  EXPECT_EQ(status_mode, STATUS_TOKENS);
  EXPECT_EQ(limit_warnings, 1);
  set_current_sfx(3);
  EXPECT_EQ(ed::at(ed::kCursorRow), 0);
  EXPECT_EQ(ed::at(ed::kCursorColumn), 0);
}

TEST_F(SfxEditor, ShiftNoteKeysTransposeTheSelectedNotes) {
  open_sfx_view();
  sfx(8).notes[0] = {60, 1, 5, 0, 0};
  sfx(8).notes[1] = {5, 1, 5, 0, 0};
  sfx(8).notes[2] = {30, 1, 5, 0, 0};  // not selected
  ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = 8;
  KelmBitmap *sel = sfx_selection_layer(8)->selection;
  sel->rows[0][0] = sel->rows[1][0] = 1;
  chord({kShift, kP});
  EXPECT_STREQ(shell.message_text, "transposing +16\n");
  EXPECT_EQ(sfx(8).notes[0].pitch, 63);
  EXPECT_EQ(sfx(8).notes[1].pitch, 21);
  EXPECT_EQ(sfx(8).notes[2].pitch, 30);
  chord({kShift, kZ});
  EXPECT_STREQ(shell.message_text, "transposing -12\n");
  EXPECT_EQ(sfx(8).notes[1].pitch, 9);
  chord({kShift, kZ});
  EXPECT_EQ(sfx(8).notes[1].pitch, 0);
}

TEST_F(SfxEditor, CtrlSnapsDrawnPitchesToTheScale) {
  open_sfx_view();
  ed::at(ed::kCurrentSfx) = 9;
  rebuild();
  const int saved = scale_mask;
  scale_mask = 1 << 11;  // b only: pitch 0 goes up, never to -1
  kelm_seam_key(kCtrl, 1);
  drag({{1, 91}});
  scale_mask = 1;  // c only: pitch 63 comes down to 60
  drag({{5, 28}});
  kelm_seam_key(kCtrl, 0);
  frame();
  scale_mask = saved;
  EXPECT_EQ(sfx(9).notes[0].pitch, 11);
  EXPECT_EQ(sfx(9).notes[1].pitch, 60);
}

}  // namespace

namespace {

TEST_F(SfxEditor, RowKeysAtTheEndsOfAnSfx) {
  open_sfx_view();
  for (int n = 0; n < 32; n++) sfx(11).notes[n] = {n + 7, 1, 4, 0, 0};
  ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = 11;
  ed::at(ed::kCursorRow) = ed::at(ed::kCursorColumn) = 0;
  chord({kBackspace});  // nothing above row 0
  EXPECT_EQ(sfx(11).notes[0].pitch, 7);
  ed::at(ed::kCursorRow) = 31;
  chord({kEnter});  // no room below row 31
  EXPECT_EQ(sfx(11).notes[31].pitch, 38);
  chord({kDelete});
  EXPECT_EQ(sfx(11).notes[31].volume, 0);
  EXPECT_EQ(sfx(11).notes[30].pitch, 37);
  // "5" in the octave column of a g (pitch class 7) would give 67: the pitch stays, the cursor
  // moves on.
  ed::at(ed::kCursorRow) = 0;
  ed::at(ed::kCursorColumn) = 1;
  key_with_text(34, "5");
  EXPECT_EQ(sfx(11).notes[0].pitch, 7);
  EXPECT_EQ(ed::at(ed::kCursorRow), 1);
  key_with_text(33, "4");
  EXPECT_EQ(sfx(11).notes[1].pitch, 8 + 48);
}

TEST_F(SfxEditor, CtrlArrowsStepThroughThePatternsChannels) {
  open_pattern_of_sfx_3_and_5();
  chord({kCtrl, kRight});
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 5);
  EXPECT_EQ(ed::at(ed::kCursorSfx), 5);
  chord({kCtrl, kRight});
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 3);
}

// Right at the end of a row passes to the next channel's sfx: the shift rectangle and the keys
// pressed in the same frame go to that sfx, not to the one the cursor left.
TEST_F(SfxEditor, AStepToAnotherChannelTakesTheSelectionAndKeysWithIt) {
  open_pattern_of_sfx_3_and_5();
  for (int n : {3, 5}) sfx(n) = {0, 1, 10, 0, 0, {}};
  ed::at(ed::kCursorRow) = 2;
  ed::at(ed::kCursorColumn) = 3;
  ed::at(ed::kCurrentOctave) = 2;
  KelmBitmap *old_sel = sfx_selection_layer(3)->selection, *new_sel = sfx_selection_layer(5)->selection;
  new_sel->rows[20][1] = 1;  // left over from an earlier visit
  chord({kRight});           // the anchor: column 4 of row 2
  kelm_seam_key(kShift, 1);
  chord({kRight});
  kelm_seam_key(kShift, 0);
  ASSERT_EQ(ed::at(ed::kCursorSfx), 5);
  ASSERT_EQ(ed::at(ed::kCursorColumn), 0);
  for (int c = 0; c < 5; c++) EXPECT_EQ(int(new_sel->rows[2][c]), 1) << c;
  EXPECT_EQ(int(new_sel->rows[20][1]), 0);
  for (int n = 0; n < 32; n++)
    for (int c = 0; c < 5; c++) ASSERT_EQ(int(old_sel->rows[n][c]), 0) << n << "," << c;

  chord({kLeft});  // back to sfx 3, column 4
  ASSERT_EQ(ed::at(ed::kCursorSfx), 3);
  chord({kRight, 55, kZ});  // across, "." and a note key in one frame
  ASSERT_EQ(ed::at(ed::kCursorSfx), 5);
  EXPECT_EQ(sfx(5).speed, 11);
  EXPECT_EQ(sfx(5).notes[2].pitch, 12);
  EXPECT_GT(sfx(5).notes[2].volume, 0);
  EXPECT_EQ(sfx(3).speed, 10);
  EXPECT_EQ(sfx(3).notes[2].volume, 0);
}

TEST_F(SfxEditor, LoopFieldNamesALengthWithoutAnEnd) {
  open_sfx_view();
  sfx(12).loop_start = 8;
  ed::at(ed::kCurrentSfx) = 12;
  rebuild();
  frame();
  KelmBitmap *screen = pstate.displays[0];
  // The loop start field lies at (91, 10); its label ("len " keeps the width of "loop") ends
  // 2 pixels left of it.
  EXPECT_EQ(
      std::string() + glyph_in(screen, 73, 11, 6) + glyph_in(screen, 77, 11, 6) + glyph_in(screen, 81, 11, 6),
      "len");
  sfx(12).loop_start = 0;
  frame();
  EXPECT_EQ(std::string() + glyph_in(screen, 73, 11, 6) + glyph_in(screen, 77, 11, 6) +
                glyph_in(screen, 81, 11, 6) + glyph_in(screen, 85, 11, 6),
            "loop");
}

}  // namespace

namespace {

TEST_F(SfxEditor, TheViewKeepsItsSfxWhileTheMusicViewIsShown) {
  open_sfx_view();
  ed::at(ed::kCurrentSfx) = 0;
  cart_state.cart->music[0][0] = 2;
  chord({kShift, kEquals});  // +4
  for (int i = 0; i < 3; i++) chord({kEquals});
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 7);
  EXPECT_EQ(ed::at(ed::kSelectedSfxFirst), 7);
  chord({kAlt, kRight});
  ASSERT_EQ(pstate.editor_view, VIEW_MUSIC);
  frame();
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 2);  // the pattern's sfx
  chord({kAlt, kLeft});
  ASSERT_EQ(pstate.editor_view, VIEW_SFX);
  frame();
  EXPECT_EQ(ed::at(ed::kCurrentSfx), 7);
}

}  // namespace
