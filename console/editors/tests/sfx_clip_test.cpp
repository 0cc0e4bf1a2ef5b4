// The audio clipboard on a working cart, without a window: note copies and pastes, sfx copies
// and moves that keep patterns and instruments pointing at the right slots, pattern copies,
// cuts and pastes with the sfx they need.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/layers.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"

namespace {

// Runs the copy, cut and paste functions directly on the working cart and checks both the
// resulting sound data and the message shown. Copies go into a second cart, audio_clip_cart(), and
// a later paste reads them from there, so each paste depends on the copy before it. The selection
// bitmap of an sfx decides whether single notes or the whole sfx are copied. The fixture sends
// shell messages to last_message, which holds only the latest text and so must be checked before
// the next call.
std::string last_message;

struct AudioClip : editors_test::WorkingCart {
  ShellServices shell{};
  void SetUp() override {
    WorkingCart::SetUp();
    // A lambda without captures, as a plain function pointer needs; that is why the text goes to a
    // variable outside the fixture.
    shell.show_message = [](const char *text, int) { last_message = text; };
    zandev_shell.install(&shell);
    last_message.clear();
    // A leftover selection would make do_copy_sfx take single notes where a test expects the whole
    // sfx.
    for (int s = 0; s < 64; s++) kelm_clear_bitmap(sfx_selection_layer(s)->selection);
    sfx_move_pending = 0;
  }
  void TearDown() override {
    zandev_shell.install(nullptr);
    WorkingCart::TearDown();
  }
  // A sounding note.
  static zandev_note note(int pitch, int waveform, int custom = 0) { return {pitch, waveform, 5, 0, custom}; }
  // Four rising pitches repeated over all 32 notes: fill(9, 20) gives 20, 21, 22, 23, 20 and so
  // on, at volume 5, so the slot does not count as empty.
  void fill(int sfx, int pitch) {
    for (int n = 0; n < 32; n++) cart()->sfx[sfx].notes[n] = note(pitch + n % 4, 3);
  }
};

TEST_F(AudioClip, NotePitchColumnsPasteAtTheEndOfAnSfx) {
  sfx_record &from = cart()->sfx[1];
  for (int n = 4; n < 8; n++) from.notes[n] = note(n + 30, 6);
  KelmBitmap *sel = sfx_selection_layer(1)->selection;
  // Column 0 is the pitch class and column 1 the octave; both together carry the full pitch.
  for (int n = 4; n < 8; n++) sel->rows[n][0] = sel->rows[n][1] = 1;
  do_copy_sfx(&from, sfx_selection_layer(1));
  EXPECT_EQ(last_message, "copied 4 notes");
  EXPECT_EQ(audio_clipboard_kind, 1);

  sfx_record &to = cart()->sfx[2];
  for (int n = 0; n < 32; n++) to.notes[n] = note(1, 2);
  // Notes 4 to 7 hold pitches 34 to 37. Pasted from 30, the first two land on 30 and 31 and the
  // rest fall off the end.
  do_paste_sfx(&to, 30);
  EXPECT_EQ(last_message, "pasted 2 notes");
  EXPECT_EQ(to.notes[29].pitch, 1);
  EXPECT_EQ(to.notes[30].pitch, 34);
  EXPECT_EQ(to.notes[31].pitch, 35);
  EXPECT_EQ(to.notes[30].waveform, 2);  // only the pitch columns were copied

  // One past the last note is accepted and writes nothing.
  do_paste_sfx(&to, 32);
  EXPECT_EQ(last_message, "pasted 0 notes");
}

TEST_F(AudioClip, PastedPitchesStopAtTheTopOfTheRange) {
  sfx_record &s = cart()->sfx[3];
  s.notes[0] = note(11, 0);  // b, octave 0
  s.notes[1] = note(55, 0);  // g, octave 4
  KelmBitmap *sel = sfx_selection_layer(3)->selection;
  sel->rows[0][0] = 1;  // the pitch class b
  sel->rows[1][1] = 1;  // the octave 4
  do_copy_sfx(&s, sfx_selection_layer(3));
  sfx_record &to = cart()->sfx[4];
  to.notes[0] = note(60, 0);  // c, octave 5: with b it would be 71
  to.notes[1] = note(7, 0);
  do_paste_sfx(&to, 0);
  EXPECT_EQ(to.notes[0].pitch, 63);
  // Only the octave was copied, so the target keeps its own pitch class: 4 * 12 + 7 = 55.
  EXPECT_EQ(to.notes[1].pitch, 55);
}

TEST_F(AudioClip, AnSfxWithoutSelectedNotesIsCopiedWhole) {
  fill(9, 20);
  do_copy_sfx(&cart()->sfx[9], sfx_selection_layer(9));
  EXPECT_EQ(last_message, "copied 1 sfx");
  // The clipboard holds the sfx in slot 0, whichever slot it came from.
  EXPECT_EQ(memcmp(&audio_clip_cart()->sfx[0], &cart()->sfx[9], sizeof(sfx_record)), 0);
}

TEST_F(AudioClip, MovingSfxKeepsPatternsPointingAtThem) {
  for (int s = 10; s <= 12; s++) fill(s, s);
  cart()->music[0][0] = 64 + 11;  // plays 11, channel off bit kept
  cart()->music[0][1] = 11;
  cart()->music[0][2] = 9;
  cart()->sfx[30].notes[0] = note(5, 3, 128);  // a custom instrument 3: outside 10-12
  // Kept aside because the move empties slot 11.
  const sfx_record eleven = cart()->sfx[11];
  // The range includes both ends. The last argument 1 marks a move; the patterns are renumbered by
  // the time the paste is done.
  do_copy_sfxes(cart(), audio_clip_cart(), 10, 12, 1);
  EXPECT_EQ(last_message, "marked 3 sfx to move");
  do_paste_sfxes(audio_clip_cart(), cart(), 20);
  EXPECT_EQ(last_message, "moved 3 sfx");
  for (int s = 10; s <= 12; s++) EXPECT_EQ(cart()->sfx[s].notes[0].volume, 0) << s;
  EXPECT_EQ(memcmp(&cart()->sfx[21], &eleven, sizeof eleven), 0);
  // Slot 11 is the second of the range, so it becomes 20 + 1 = 21, and the 64 stays on top.
  EXPECT_EQ(cart()->music[0][0], 64 + 21);
  EXPECT_EQ(cart()->music[0][1], 21);
  EXPECT_EQ(cart()->music[0][2], 9);
  EXPECT_EQ(cart()->sfx[30].notes[0].waveform, 3);
  EXPECT_EQ(sfx_move_pending, 0);
}

TEST_F(AudioClip, MovingInstrumentSfxRenumbersCustomNotes) {
  fill(2, 10);
  fill(3, 20);
  sfx_record &song = cart()->sfx[40];
  song.notes[0] = note(30, 2, 128);
  song.notes[1] = note(30, 3, 128);
  song.notes[2] = note(30, 3);  // a plain waveform 3, no instrument
  // A custom note names its instrument's slot in its waveform, so moving 2 and 3 to 5 and 6 must
  // rewrite those notes wherever they are.
  do_copy_sfxes(cart(), audio_clip_cart(), 2, 3, 1);
  do_paste_sfxes(audio_clip_cart(), cart(), 5);
  EXPECT_EQ(song.notes[0].waveform, 5);
  EXPECT_EQ(song.notes[1].waveform, 6);
  EXPECT_EQ(song.notes[2].waveform, 3);
}

TEST_F(AudioClip, PlainCopiesNameTheirRangeAndPasteWithoutMoving) {
  fill(7, 1);
  do_copy_sfxes(cart(), audio_clip_cart(), 7, 7, 0);
  EXPECT_EQ(last_message, "copied sfx 7");
  do_copy_sfxes(cart(), audio_clip_cart(), 6, 8, 0);
  EXPECT_EQ(last_message, "copied sfxes 6..8");
  do_paste_sfxes(audio_clip_cart(), cart(), 62);  // slots above 63 are left out
  EXPECT_EQ(last_message, "pasted 2 sfx");
  // The range 6..8 goes to 62, 63 and 64: sfx 7 takes the last slot and sfx 8 is dropped.
  EXPECT_EQ(memcmp(&cart()->sfx[63], &cart()->sfx[7], sizeof(sfx_record)), 0);
  EXPECT_EQ(cart()->sfx[7].notes[0].volume, 5);
}

TEST_F(AudioClip, CuttingPatternsTurnsTheirChannelsOff) {
  cart()->music[0][0] = 1;
  cart()->music_flags[0] = 5;
  cart()->music[1][2] = 2;
  do_copy_patterns(cart(), audio_clip_cart(), 0, 1, 1);
  EXPECT_EQ(last_message, "cut 2 patterns");
  for (int p = 0; p < 2; p++) {
    // A cut channel holds 64 plus its number counted from 1, so the four read 65, 66, 67 and 68.
    for (int c = 0; c < 4; c++) EXPECT_EQ(cart()->music[p][c], 65 + c);
    EXPECT_EQ(cart()->music_flags[p], 0);
  }
  EXPECT_EQ(clip_pattern_count(), 2);
  // All 64 sfx go along, not just those the cut patterns name.
  EXPECT_EQ(clip_sfx_count(), 64);
  EXPECT_EQ(audio_clip_cart()->music_flags[0], 5);
}

// Each clipboard message keeps one wording whatever the count, 1 as 3.
TEST_F(AudioClip, ClipboardMessagesForOneAndForThree) {
  struct Case {
    int count;
    const char *notes, *copied, *cut;
  };
  const Case cases[] = {{1, "copied 1 notes", "copied 1 patterns", "cut 1 patterns"},
                        {3, "copied 3 notes", "copied 3 patterns", "cut 3 patterns"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.count);
    sfx_record &from = cart()->sfx[1];
    KelmBitmap *sel = sfx_selection_layer(1)->selection;
    kelm_clear_bitmap(sel);
    for (int n = 0; n < k.count; n++) {
      from.notes[n] = note(20 + n, 2);
      // One marked column is enough for a note to count as copied.
      sel->rows[n][0] = 1;
    }
    do_copy_sfx(&from, sfx_selection_layer(1));
    EXPECT_EQ(last_message, k.notes);
    do_copy_patterns(cart(), audio_clip_cart(), 10, 10 + k.count - 1, 0);
    EXPECT_EQ(last_message, k.copied);
    do_copy_patterns(cart(), audio_clip_cart(), 10, 10 + k.count - 1, 1);
    EXPECT_EQ(last_message, k.cut);
  }
}

TEST_F(AudioClip, PastedPatternsReuseTheirSfxOrAddThem) {
  fill(4, 10);
  cart()->music[2][0] = 4;
  // 64 + 6: the channel is off, so its sfx is not among those added below.
  cart()->music[2][1] = 70;
  do_copy_patterns(cart(), audio_clip_cart(), 2, 2, 0);
  EXPECT_EQ(last_message, "copied 1 patterns");
  do_paste_patterns(audio_clip_cart(), cart(), 9);
  EXPECT_EQ(last_message, "pasted 1 patterns, added 0 sfx");
  EXPECT_EQ(cart()->music[9][0], 4);

  // Into another cart: the sfx lands in the first empty slot and the channel follows it.
  zandev_cart *other = kelm_create_zandev_cart();
  fill(0, 0);
  // Fills slot 0, which makes slot 1 the first empty one.
  other->sfx[0] = cart()->sfx[0];
  do_paste_patterns(audio_clip_cart(), other, 0);
  EXPECT_EQ(last_message, "pasted 1 patterns, added 1 sfx");
  EXPECT_EQ(other->music[0][0], 1);
  EXPECT_EQ(memcmp(&other->sfx[1], &cart()->sfx[4], sizeof(sfx_record)), 0);

  // A cart without an empty sfx turns the channel off.
  for (int s = 0; s < 64; s++) other->sfx[s].notes[0] = note(s, 1);
  other->sfx[4].notes[0].pitch = 63;
  do_paste_patterns(audio_clip_cart(), other, 5);
  EXPECT_EQ(other->music[5][0], 128);
  kelm_destroy_zandev_cart(other);
}

TEST_F(AudioClip, PatternInstrumentsMustFitTheFirstEightSlots) {
  fill(20, 10);
  cart()->sfx[20].notes[0] = note(30, 6, 128);  // plays instrument 6
  fill(6, 40);
  cart()->music[0][0] = 20;
  do_copy_patterns(cart(), audio_clip_cart(), 0, 0, 0);
  zandev_cart *other = kelm_create_zandev_cart();
  // Slots from 8 up stay empty, so only the instrument lacks a place.
  for (int s = 0; s < 8; s++) other->sfx[s].notes[0] = note(s, 1);  // no room among 0-7
  const int before = other->music[0][0];
  do_paste_patterns(audio_clip_cart(), other, 0);
  EXPECT_EQ(last_message, "* insufficient space for insts *");
  EXPECT_EQ(other->music[0][0], before);        // nothing written
  EXPECT_EQ(other->sfx[8].notes[0].volume, 0);  // and no stray copy of the instrument

  // With room the instrument moves to the free slot and the pasted sfx's notes follow it.
  other->sfx[2] = {};
  do_paste_patterns(audio_clip_cart(), other, 0);
  EXPECT_EQ(memcmp(&other->sfx[2], &cart()->sfx[6], sizeof(sfx_record)), 0);
  const int placed = other->music[0][0];
  // The instrument took slot 2 and the other low slots are full, so the pattern's own sfx must
  // land at 8 or above.
  ASSERT_GE(placed, 8);
  // Instrument 6 now lives in slot 2, and the note's waveform says so.
  EXPECT_EQ(other->sfx[placed].notes[0].waveform, 2);
  EXPECT_EQ(last_message, "pasted 1 patterns, added 2 sfx");
  kelm_destroy_zandev_cart(other);
}

}  // namespace
