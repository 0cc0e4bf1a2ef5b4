// The keys of the sfx and music views: copy, cut and paste through the audio clipboard, Space,
// the release key, and the note-entry keys of the sfx editor and the music view's tracker; and
// the drawing of one tracker row.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/services.h"
#include "console/editors/snapshots.h"
#include "console/editors/sfx_shared.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/text.h"

namespace {

constexpr int kRight = 79, kLeft = 80, kDown = 81, kUp = 82, kPageUp = 75, kPageDown = 78, kHome = 74,
              kEnd = 77, kDelete = 76, kMinus = 45, kEquals = 46, kComma = 54, kPeriod = 55, kSpace = 44;

// Scancodes of the note keys: index i enters pitch i - 12 above the octave's base. The last
// one is never pressed; in waveform mode the space bar stands in for it.
constexpr int note_key[30] = {29, 22, 27, 7,  6,  25, 10, 5,  11, 17, 13, 16, 20, 31, 26,
                              32, 8,  21, 34, 23, 35, 28, 36, 24, 12, 38, 18, 39, 19, 0};

// A key acts once a frame however many queued keys arrive in it: several note keys pressed in
// one frame each write their own row, and the stepping keys step once.
bool acted[512];

// The test for a scancode above 0 is what keeps the last note_key entry from acting.
bool pressed(int scancode) {
  return scancode > 0 && kelm_get_key_state(scancode) == KELM_KEYSTATE_PRESSED && !acted[scancode];
}
// Uses the key up for this frame, so where two places want the same key, the one that asks first
// gets it.
bool take(int scancode) {
  if (!pressed(scancode)) return false;
  acted[scancode] = true;
  return true;
}

// The row under the cursor wraps within the sfx.
void move_row(int by) { ed::at(ed::kCursorRow) = ((ed::at(ed::kCursorRow) + by) % 32 + 32) % 32; }

// Steps the music view's cursor to the previous (-1) or next (+1) channel of the current pattern
// that plays an sfx.
void step_channel(zandev_cart *cart, int dir) {
  const int *channels = cart->music[std::clamp(ed::at(ed::kPattern), 0, 63)];
  // Without a match the step starts from channel 3, so a step right tries channel 0 first. If
  // several channels play the shown sfx, the highest one counts.
  int ch = 3;
  for (int c = 3; c >= 0; c--)
    if (channels[c] == ed::at(ed::kCurrentSfx)) {
      ch = c;
      break;
    }
  // The step wraps round and passes over channels that hold no sfx number: with channels 10, 70,
  // 12, 70 and sfx 10 shown, a step right skips 70 and lands on 12. If no channel plays an sfx,
  // nothing changes.
  for (int i = 0; i < 5; i++) {
    ch = (ch + dir + 4) % 4;
    if (channels[ch] >= 0 && channels[ch] < 64) {
      ed::at(ed::kCurrentSfx) = ed::at(ed::kCursorSfx) = channels[ch];
      break;
    }
  }
  pstate.rebuild_view = 1;
}

void step_sfx_or_pattern(zandev_cart *cart, int view, int by) {
  if (view == VIEW_SFX) {
    set_current_sfx(ed::at(ed::kCurrentSfx) + by);
    ed::at(ed::kSelectedSfxFirst) = ed::at(ed::kSelectedSfxLast) = ed::at(ed::kCurrentSfx);
  } else if (view == VIEW_MUSIC) {
    const int to = ed::at(ed::kPattern) + by;
    ed::at(ed::kPattern) = std::clamp(to, 0, 63);
    // Keeps two patterns above the current one where it can: pattern 10 scrolls to 8, pattern 1 to
    // 0, and pattern 63 to 59.
    ed::at(ed::kPatternScroll) = to < 2 ? 0 : std::min(to, 61) - 2;
    ed::at(ed::kCursorSfx) = cart->music[ed::at(ed::kPattern)][0];
  }
  pstate.rebuild_view = 1;
}

// The arrows, paging and Home/End; true when one of them acted.
bool navigate(zandev_cart *cart, int view, bool ctrl) {
  int32_t &col = ed::at(ed::kCursorColumn);
  // Left and Right pass from one group of 8 rows (or one channel) to the next at the ends of a
  // row, and with ctrl jump straight there.
  auto sideways = [&](int dir) {
    // In the sfx view, Right at the effect column moves 8 rows down and returns to the note
    // column; before that it only moves one column. With ctrl the row changes by 8 at once and the
    // column stays.
    const int edge = dir < 0 ? CELL_NOTE : CELL_EFFECT;
    if (ctrl || col == edge) {
      if (view == VIEW_MUSIC) {
        step_channel(cart, dir);
      } else {
        move_row(8 * dir);
        if (ctrl) pstate.rebuild_view = 1;
      }
    }
    if (!ctrl) col = col == edge ? (dir < 0 ? CELL_EFFECT : CELL_NOTE) : col + dir;
  };
  bool moved = false;
  if (take(kLeft)) sideways(-1), moved = true;
  if (take(kRight)) sideways(1), moved = true;
  const int steps[4][2] = {{kUp, ctrl ? -4 : -1}, {kDown, ctrl ? 4 : 1}, {kPageUp, -4}, {kPageDown, 4}};
  for (const auto &[key, by] : steps)
    if (take(key)) move_row(by), moved = true;
  if (take(kHome)) ed::at(ed::kCursorRow) = 0, moved = true;
  if (take(kEnd)) ed::at(ed::kCursorRow) = 31, moved = true;
  return moved;
}

// Writes the note key's pitch into the note under the cursor and plays it.
void enter_note(zandev_cart *cart, sfx_record &s, int pitch) {
  zandev_note &note = s.notes[ed::at(ed::kCursorRow)];
  note.pitch = pitch;
  // Only a silent note takes the current instrument, effect and volume; a sounding one keeps its
  // own, so typing over it changes just the pitch.
  if (note.volume == 0) {
    note.waveform = ed::at(ed::kCurrentInstrument);
    note.custom = ed::at(ed::kSfxInstrumentsMode) ? 128 : 0;
    note.effect = ed::at(ed::kCurrentEffect);
    note.volume = ed::at(ed::kCurrentVolume);
  }
  // During playback started with Space, a new note does not cut off what is playing; otherwise
  // earlier sounds stop first.
  if (!space_playback) stop_all_audio();
  zandev_sound_state.audio_paused = 0;
  sfx_record &shown = cart->sfx[std::clamp(ed::at(ed::kCurrentSfx), 0, 63)];
  // Has to come before the cursor moves on, since the playback starts at the cursor's row.
  zandev_sound().kelm_play_sfx_ex(&shown, ed::at(ed::kCursorRow), 1, cart, -1);
  move_row(1);
}

void note_keys(zandev_cart *cart, sfx_record &s, bool wave) {
  for (int i = 0; i < 30; i++) {
    const int sc = i == 29 && wave ? kSpace : note_key[i];
    if (!take(sc)) continue;
    // Index 12 is the c of the chosen octave: 24 with octave 2. With octave 4 the highest key,
    // index 28, gives 64 and is ignored outside waveform mode. Index 29, the space bar, has the
    // fixed pitch 24.
    const int pitch = i == 29 ? 24 : i + 12 * ed::at(ed::kCurrentOctave) - 12;
    if (wave)
      play_waveform_preview(cart, pitch);
    else if (pitch <= 63)
      enter_note(cart, s, pitch);
  }
}

// Relies on note_entry_keys having checked the cursor's sfx and row. Digits 8 and 9 are ignored
// for instrument, volume and effect and leave the cursor in place; the note column takes no
// digits.
void digit_key(int d) {
  zandev_cart *cart = cart_state.cart;
  zandev_note &note = cart->sfx[ed::at(ed::kCursorSfx)].notes[ed::at(ed::kCursorRow)];
  switch (ed::at(ed::kCursorColumn)) {
    case CELL_OCTAVE:
      // Keeps the pitch class and swaps the octave: pitch 26 with digit 4 becomes 50. Pitch 29
      // with digit 5 would be 65, so it stays, but the cursor still moves on.
      if (note.pitch % 12 + 12 * d <= 63) note.pitch = note.pitch % 12 + 12 * d;
      return move_row(1);
    case CELL_INSTRUMENT:
      if (d > 7) return;
      note.waveform = d;
      note.custom = ed::at(ed::kSfxInstrumentsMode) ? 128 : 0;
      return move_row(1);
    case CELL_VOLUME:
      if (d > 7) return;
      note.volume = d;
      return move_row(1);
    case CELL_EFFECT:
      if (d > 7) return;
      note.effect = d;
      return move_row(1);
  }
}

// Stepping to another sfx or pattern comes before the cursor test, so it works without a note
// cursor. Moving and selecting follow, and editing comes last.
void note_entry_keys(int ch, zandev_cart *cart, int view) {
  const bool ctrl = kelm_get_key_state(KELM_KEY_CTRL) != 0, shift = kelm_get_key_state(KELM_KEY_SHIFT) != 0;
  if (view == VIEW_SFX || view == VIEW_MUSIC) {
    if (take(kMinus)) step_sfx_or_pattern(cart, view, shift ? -4 : -1);
    if (take(kEquals)) step_sfx_or_pattern(cart, view, shift ? 4 : 1);
  }
  int current = std::clamp(ed::at(ed::kCurrentSfx), 0, 63);
  bool wave = sfx_in_waveform_mode(cart, current);
  int32_t &cursor_sfx = ed::at(ed::kCursorSfx);
  if (wave && cursor_sfx < 0 && view == VIEW_SFX) {
    cursor_sfx = current;
    ed::at(ed::kCursorRow) = 0;
    ed::at(ed::kCursorColumn) = CELL_NOTE;
  } else if (cursor_sfx < 0 || cursor_sfx > 63 || ed::at(ed::kCursorRow) < 0 || ed::at(ed::kCursorRow) > 31) {
    return;
  }
  KelmBitmap *sel = sfx_selection_layer(current)->selection;
  if (navigate(cart, view, ctrl)) {
    // A step to another channel changes the sfx: the selection and the keys that follow in this
    // frame belong to the one the cursor is in now.
    current = std::clamp(ed::at(ed::kCurrentSfx), 0, 63);
    wave = sfx_in_waveform_mode(cart, current);
    sel = sfx_selection_layer(current)->selection;
    kelm_clear_bitmap(sel);
    // Shift stretches the selection from the remembered origin to the cursor. The sfx range is
    // dropped first, because draw_sfx_note clears the cell selection while a range is set.
    if (shift) {
      ed::at(ed::kRangeSelected) = 0;
      select_note_cells(current, ed::at(ed::kSelOriginX), ed::at(ed::kSelOriginY), ed::at(ed::kCursorColumn),
                        ed::at(ed::kCursorRow));
    } else {
      ed::at(ed::kSelOriginX) = ed::at(ed::kCursorColumn);
      ed::at(ed::kSelOriginY) = ed::at(ed::kCursorRow);
    }
  }
  if (ctrl && (ch == 'a' || ch == 'A')) {
    select_note_cells(current, 0, 0, 4, 31);
  } else if (ch == 13 && selection_active(sel)) {
    kelm_clear_bitmap(sel);
    return;
  }
  // Past this point plain keys edit notes, so without this return a ctrl shortcut on a note key
  // would also enter a note.
  if (ctrl) return;
  sfx_record &s = cart->sfx[cursor_sfx];
  if (take(kComma)) s.speed = std::max(1, s.speed - (shift ? 4 : 1));
  if (take(kPeriod)) s.speed = std::min(255, s.speed + (shift ? 4 : 1));
  // Taken once into a variable, since a second take in the same frame would answer false.
  const bool delete_key = take(kDelete);
  int32_t &row = ed::at(ed::kCursorRow);
  if (ch == 8 || ch == 127 || delete_key) {
    if (selection_active(sel)) {
      // A selected cell in any column but the effect silences the note and drops its effect; a
      // selected effect cell alone only drops the effect. Pitch and instrument stay in both cases.
      for (int n = 0; n < 32; n++) {
        bool any = false;
        for (int c = CELL_NOTE; c < CELL_EFFECT; c++) any |= sel->rows[n][c] != 0;
        if (any) {
          s.notes[n].volume = 0;
          s.notes[n].effect = FX_NONE;
        }
        if (sel->rows[n][CELL_EFFECT]) s.notes[n].effect = FX_NONE;
      }
      kelm_clear_bitmap(sel);
    } else if (row > 0 || delete_key) {
      // Backspace removes the row above the cursor and moves up to it; Delete removes the row at
      // the cursor. For row 5, rows 6-31 move to 5-30 and row 31 becomes empty. Backspace in row 0
      // does nothing.
      if (!delete_key) row--;
      std::copy(s.notes + row + 1, s.notes + 32, s.notes + row);
      s.notes[31] = {};
    }
  }
  if (ch == 13 && row <= 30) {
    // Enter opens an empty row at the cursor, which moves down with the old note; the note in row
    // 31 is lost. The ranges overlap with the target further on, so the copy must run backward.
    std::copy_backward(s.notes + row, s.notes + 31, s.notes + 32);
    s.notes[row] = {};
    row++;
  }
  if (shift) {
    KelmBitmap *cursor_sel = sfx_selection_layer(cursor_sfx)->selection;
    // Key index 0 transposes by -12, 12 by 0 and 28 by +16. Only rows whose note cell is selected
    // change. Pitches stop at 0 and 63, so transposing back need not restore them.
    for (int i = 0; i < 29; i++) {
      if (!take(note_key[i])) continue;
      char text[32];
      snprintf(text, sizeof text, "transposing %s%d\n", i > 11 ? "+" : "", i - 12);
      zandev_shell().show_message(text, 1000);
      for (int n = 0; n < 32; n++)
        if (cursor_sel->rows[n][CELL_NOTE]) s.notes[n].pitch = std::clamp(s.notes[n].pitch + i - 12, 0, 63);
    }
  } else if (ed::at(ed::kCursorColumn) == CELL_NOTE || wave) {
    note_keys(cart, s, wave);
  }
  if (ch >= '0' && ch <= '9') digit_key(ch - '0');
}

}  // namespace

void stop_all_audio() {
  zandev_sound().kelm_stop_all_sounds();
  zandev_sound().cmusic_stop(nullptr, 0);
}

// Has to run before each frame's keys: without the clearing, a key once taken would never act
// again. Space playback also counts as over here once the sound has run out.
void audio_keys_frame_start() {
  memset(acted, 0, sizeof acted);
  if (!zandev_sound().kelm_any_sound_is_playing()) space_playback = 0;
}

void sfx_key_pressed(int ch) {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  const bool ctrl = kelm_get_key_state(KELM_KEY_CTRL) != 0;
  // Every change one key makes lands in one undo step.
  const bool step = ch != -1 && !(ctrl && (ch == 'y' || ch == 'z' || ch == 'Y' || ch == 'Z'));
  // The first snapshot closes off what changed before the key, the second records the key's own
  // work. With ch at -1 the keys are still handled, but this function takes no snapshot.
  if (step) backup_audio();
  note_entry_keys(ch, cart, pstate.editor_view);
  if (step) backup_audio();
}

namespace {

// The view and the range flag choose between whole sfx, whole patterns and, failing both, notes of
// the cursor's sfx. In the sfx overview a set range flag means patterns, a clear one sfx.
void copy_key(zandev_cart *cart, int view, bool cut) {
  const bool range = ed::at(ed::kRangeSelected) != 0;
  const bool sfx_overview = view == VIEW_MUSIC && ed::at(ed::kMusicMode) == ed::kMusicOverview &&
                            ed::at(ed::kOverviewShowsSfx) == 1;
  const int cursor_sfx = ed::at(ed::kCursorSfx);
  zandev_cart *clip = audio_clip_cart();
  if ((view == VIEW_SFX && range) || (sfx_overview && !range)) {
    do_copy_sfxes(cart, clip, ed::at(ed::kSelectedSfxFirst), ed::at(ed::kSelectedSfxLast), cut);
  } else if (view == VIEW_MUSIC && range) {
    do_copy_patterns(cart, clip, ed::at(ed::kPatternRangeStart), ed::at(ed::kPatternRangeEnd), cut);
  } else if (cursor_sfx >= 0 && cursor_sfx <= 63) {
    do_copy_sfx(&cart->sfx[cursor_sfx], sfx_selection_layer(cursor_sfx));
  }
}

// The host clipboard's audio code becomes the clipboard cart.
void take_clipboard_code(zandev_cart *text, int sfx_count, int pattern_count, int kind) {
  zandev_cart *clip = audio_clip_cart();
  memcpy(clip->sfx, text->sfx, sizeof clip->sfx);
  memcpy(clip->music, text->music, sizeof clip->music);
  memcpy(clip->music_flags, text->music_flags, sizeof clip->music_flags);
  // The counts travel in the first two flags of the clipboard cart. The data above is copied over,
  // so `text` can be destroyed afterwards.
  clip->flags[0] = sfx_count;
  clip->flags[1] = pattern_count;
  audio_clipboard_kind = kind;
  // Taken before the paste that follows, so that undo can return to the state before it.
  backup_audio();
}

void paste_key(zandev_cart *cart, int view) {
  const bool sfx_view = view == VIEW_SFX;
  const bool sfx_overview = view == VIEW_MUSIC && ed::at(ed::kMusicMode) == ed::kMusicOverview &&
                            ed::at(ed::kOverviewShowsSfx) == 1;
  const int current = std::clamp(ed::at(ed::kCurrentSfx), 0, 63),
            pattern = std::clamp(ed::at(ed::kPattern), 0, 63);
  zandev_cart *clip = audio_clip_cart();
  int n = 0, m = 0;
  // The host clipboard comes first; its cart is owned here and destroyed below. Null falls back on
  // what the editors copied themselves, and audio_clipboard_kind tells what that is.
  zandev_cart *text = editor_shell().take_audio_clipboard(&n, &m);
  bool replaced = false;
  auto say = [](const char *t) { zandev_shell().show_message(t, 2000); };
  if (!text) {
    const int cursor_sfx = ed::at(ed::kCursorSfx);
    if (audio_clipboard_kind == AUDIO_CLIP_NOTES &&
        (sfx_view || ed::at(ed::kMusicMode) == ed::kMusicPatterns)) {
      if (cursor_sfx >= 0 && cursor_sfx <= 63) {
        backup_audio();
        do_paste_sfx(&cart->sfx[cursor_sfx], ed::at(ed::kCursorRow));
      }
    } else if (audio_clipboard_kind == AUDIO_CLIP_NOTES) {
      say("could not paste notes");
    } else if (audio_clipboard_kind == AUDIO_CLIP_SFX) {
      backup_audio();
      do_paste_sfxes(clip, cart, current);
    } else if (audio_clipboard_kind == AUDIO_CLIP_PATTERNS && view == VIEW_MUSIC && !sfx_overview) {
      backup_audio();
      do_paste_patterns(clip, cart, pattern);
    } else if (audio_clipboard_kind == AUDIO_CLIP_PATTERNS) {
      say("could not paste patterns");
    } else {
      say("nothing to paste");
    }
  } else if (m == 0 && !sfx_view && !sfx_overview) {
    say("** can not paste sfx data here");
  } else if (m != 0 && sfx_view) {
    say("** can not paste patterns here");
  } else {
    take_clipboard_code(text, n, m, m == 0 ? AUDIO_CLIP_SFX : AUDIO_CLIP_PATTERNS);
    replaced = true;
  }
  if (text) kelm_destroy_zandev_cart(text);
  if (replaced && (sfx_view || (sfx_overview && audio_clipboard_kind == AUDIO_CLIP_SFX)))
    do_paste_sfxes(clip, cart, current);
  else if (replaced)
    do_paste_patterns(clip, cart, pattern);
  // What the rebuilt view would move by itself belongs to the paste's one undo step.
  if (view == VIEW_MUSIC) follow_pattern_in_sfx_editor();
  pstate.rebuild_view = 1;
}

// Space starts the shown sfx (the music view: the song from the current pattern), from the
// cursor's group of 8 notes with ctrl or shift, or stops what plays.
void space_key(zandev_cart *cart, int view, bool from_group) {
  if (!zandev_sound().kelm_any_sound_is_playing() || zandev_sound_state.audio_paused) {
    space_playback = 1;
    zandev_sound_state.audio_paused = 0;
    stop_all_audio();
    const int current = std::clamp(ed::at(ed::kCurrentSfx), 0, 63);
    // An sfx in waveform mode is not started here: audio_view_key goes on to sfx_key_pressed,
    // where note_keys answers the space bar with a preview. For other sfx, & ~7 turns cursor row
    // 13 into start row 8.
    if (view == VIEW_MUSIC)
      play_song_from_cursor(from_group);
    else if (!sfx_in_waveform_mode(cart, current))
      zandev_sound().kelm_play_sfx_ex(&cart->sfx[current], from_group ? ed::at(ed::kCursorRow) & ~7 : 0, 0,
                                      cart, -1);
  } else {
    stop_all_audio();
    space_playback = 0;
  }
  if (cconfig.sound_volume == 0) zandev_shell().show_message("sound is muted! (ctrl-m)", 1500);
}

}  // namespace

void audio_view_key(int ch) {
  zandev_cart *cart = cart_state.cart;
  const int view = pstate.editor_view;
  if (!cart || (view != VIEW_SFX && view != VIEW_MUSIC)) return;
  const bool ctrl = kelm_get_key_state(KELM_KEY_CTRL) != 0, shift = kelm_get_key_state(KELM_KEY_SHIFT) != 0;
  // Folded to lower case so that the ctrl shortcuts also work with shift or caps lock. The release
  // key tests `ch` itself, so a capital A does not trigger it.
  const int k = ch >= 'A' && ch <= 'Z' ? ch + 32 : ch;
  if (ctrl && (k == 'c' || k == 'x')) copy_key(cart, view, k == 'x');
  if (ctrl && k == 'v') paste_key(cart, view);
  if (ch == ' ') space_key(cart, view, ctrl || shift);
  if (!ctrl && ch == 'a')
    for (int c = 0; c < 4; c++) zandev_sound().kelm_release_looping_zandev_channel(c);
  sfx_key_pressed(ch);
}

void draw_sfx_note(KelmBitmap *b, int x, int y, const sfx_record *sfx, int n) {
  zandev_cart *cart = cart_state.cart;
  if (!b || !sfx || n < 0 || n > 31) return;
  const int cursor_sfx = ed::at(ed::kCursorSfx), cursor_row = ed::at(ed::kCursorRow);
  // Compares addresses, so the cursor and the selection are drawn only for the cart's own record
  // and not for another one with the same notes.
  const bool own = cart && cursor_sfx >= 0 && cursor_sfx <= 63 && sfx == &cart->sfx[cursor_sfx];
  const bool cursor_here = own && cursor_row == n;
  const int e = cursor_here ? ed::at(ed::kCursorColumn) : -1;
  const int f = cursor_here ? 2 : 1;
  kelm_rectfill(b, x - 1, y - 1, x + 28, y + 7, 0);
  if (n % 8 == 0)
    for (int px = x - 2; px <= x + 28; px += 2) kelm_putpixel(b, px, y - 2, 5);
  if (cursor_here) kelm_rectfill(b, x - 1, y - 1, x + 27, y + 5, 1);
  auto cell_fill = [&](int c, int colour) {
    if (c == CELL_NOTE)
      kelm_rectfill(b, x - 1, y - 1, x + 6, y + 5, colour);
    else
      kelm_rectfill(b, x + 5 * c + 2, y - 1, x + 5 * c + 6, y + 5, colour);
  };
  if (own) {
    KelmBitmap *sel = sfx_selection_layer(cursor_sfx)->selection;
    // Drawing has a side effect: while a range is selected the cell selection is emptied, so the
    // two are not shown together.
    if (ed::at(ed::kRangeSelected))
      kelm_clear_bitmap(sel);
    else
      for (int c = CELL_NOTE; c <= CELL_EFFECT; c++)
        if (sel->rows[n][c]) cell_fill(c, 10);
  }
  if (zandev_sound().kelm_get_sfx_playing_note(const_cast<sfx_record *>(sfx)) == n)
    kelm_rectfill(b, x - 1, y - 1, x + 27, y + 5, 10);
  const zandev_note &note = sfx->notes[n];
  const bool sounding = note.volume > 0;
  const bool prev_sounding = n > 0 && sfx->notes[n - 1].volume > 0;
  // A silent note normally shows dots. Its pitch appears dimmed if it slides as the first note or
  // after a sounding one, if the next note sounds and slides, or if its group of four (rows 4-7
  // for n = 6) has an arpeggio.
  bool shown = sounding;
  if (!shown && note.effect == FX_SLIDE && (n == 0 || prev_sounding)) shown = true;
  if (!shown && n < 31 && sfx->notes[n + 1].effect == FX_SLIDE && sfx->notes[n + 1].volume > 0) shown = true;
  for (int k = n & ~3; !shown && k < (n & ~3) + 4; k++)
    shown = sfx->notes[k].effect >= FX_ARP_FAST;  // either arpeggio
  auto text = [&](int column, int tx, const char *t, int colour) {
    // Filled just before the text, so the cursor's cell stays visible over the bars painted
    // earlier.
    if (e == column) cell_fill(column, 10);
    kelm_draw_text_ex(b, t, pstate.console_font, tx, y, KELM_TEXT_ONE_COLOUR, colour);
  };
  static const char *const hex_val[17] = {"0", "1", "2", "3", "4", "5", "6", "7", "8",
                                          "9", "a", "b", "c", "d", "e", "f", "."};
  text(CELL_NOTE, x, shown ? note_name(note.pitch % 12) : "..", sounding ? 7 : f);
  text(CELL_OCTAVE, x + 8, shown ? hex_val[std::clamp(note.pitch / 12, 0, 15)] : ".", sounding ? 6 : f);
  const int inst = std::clamp(note.waveform, 0, 15);
  if (sounding)
    text(CELL_INSTRUMENT, x + 13, hex_val[inst], note.custom ? 11 : 14);
  else
    text(CELL_INSTRUMENT, x + 13, note.effect == FX_SLIDE && prev_sounding ? hex_val[inst] : ".", f);
  text(CELL_VOLUME, x + 18, sounding ? hex_val[std::clamp(note.volume, 0, 7)] : ".", sounding ? 12 : f);
  text(CELL_EFFECT, x + 23, note.effect == FX_NONE || !shown ? "." : hex_val[std::clamp(note.effect, 0, 7)],
       sounding ? 13 : f);
}
