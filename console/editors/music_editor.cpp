// The music editor (view 5): the strip of five pattern boxes, the 8x8 overview of all patterns
// or all sfx, the three pattern flags, and per channel a mute box and an edit button; and the
// song that the music view's Space starts from the current pattern.
#include <algorithm>
#include <cstdio>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/services.h"
#include "console/editors/snapshots.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/text.h"

namespace {

zandev_cart *cart() { return cart_state.cart; }
const SoundServices &sound() { return zandev_sound(); }

bool ctrl_held() { return kelm_get_key_state(KELM_KEY_CTRL) != 0; }
bool shift_held() { return kelm_get_key_state(KELM_KEY_SHIFT) != 0; }

int clamp63(int v) { return std::clamp(v, 0, 63); }
int current_pattern() { return clamp63(ed::at(ed::kPattern)); }
// A channel value from 0 to 63 names the sfx it plays; 64 is added to switch it off. So 5 plays
// sfx 5, while 69 is silent and still remembers sfx 5.
bool channel_on(int value) { return value >= 0 && value <= 63; }

void text(KelmBitmap *t, const char *s, int x, int y, int colour) {
  kelm_draw_text_ex(t, s, pstate.console_font, x, y, KELM_TEXT_ONE_COLOUR, colour);
}

void hover(const char *format, int a) { editor_shell().show_message_hover(format, a, 0); }

// The pattern the song plays, or -1 when no song plays.
int playing_pattern() {
  return sound().kelm_music_is_playing() ? sound().kelm_get_zandev_song_pattern() : -1;
}

// The ends may stand in either order, because a shift click moves only the end: start 9 and end 4
// still cover 4 to 9.
bool in_pattern_range(int c) {
  const int a = ed::at(ed::kPatternRangeStart), b = ed::at(ed::kPatternRangeEnd);
  return c >= std::min(a, b) && c <= std::max(a, b);
}

// A click on a pattern box or overview cell: it becomes the current pattern and, with shift,
// the end of the selected range (else the whole range).
void choose_pattern(int c) {
  if (!shift_held()) ed::at(ed::kPatternRangeStart) = c;
  ed::at(ed::kPatternRangeEnd) = c;
  ed::at(ed::kRangeSelected) = 1;
  ed::at(ed::kPattern) = clamp63(c);
  if (cart()) ed::at(ed::kCursorSfx) = cart()->music[clamp63(c)][0];
  pstate.rebuild_view = 1;
}

// The sfx editor shows n; the note cursor goes along unless the editor follows a song.
void show_sfx(int n) {
  set_current_sfx(n);
  if (ed::at(ed::kCursorSfx) != -1) ed::at(ed::kCursorSfx) = ed::at(ed::kCurrentSfx);
}

// Cell 0 wipes the area of the whole grid, so it has to be drawn before the other cells or it
// would erase them.
void clear_grid(const guie *e) { kelm_rectfill(e->target, 0, e->y - 2, 127, 120, 0); }

// Corner marks of a pattern's flags on its overview cell.
void draw_flag_marks(KelmBitmap *t, int x, int y, int w, int h, int flags) {
  if (flags & 1) {
    kelm_putpixel(t, x, y, 0), kelm_putpixel(t, x + 1, y, 0), kelm_putpixel(t, x, y + 1, 0);
  }
  if (flags & 2) {
    kelm_putpixel(t, x + w - 1, y, 0), kelm_putpixel(t, x + w - 2, y, 0),
        kelm_putpixel(t, x + w - 1, y + 1, 0);
  }
  if (flags & 4) {
    // The marks sit on the coloured box, which ends at y + h - 3; the rows below it belong to the
    // channel bars.
    const int b = y + h - 3;
    kelm_putpixel(t, x + w - 1, b, 0), kelm_putpixel(t, x + w - 2, b, 0),
        kelm_putpixel(t, x + w - 1, b - 1, 0);
  }
}

// Whether one of the song's four channels plays this sfx.
bool song_plays_sfx(const sfx_record *sfx) {
  // Records are compared by address, so the argument must point into the cart the song plays from;
  // an equal copy would not match.
  for (int slot = 4; slot < 8; slot++)
    if (sound().kelm_get_zandev_channel_sfx(slot) == sfx) return true;
  return false;
}

// The overview cell whose double click started the song, until the click that ends it.
int song_started_from = -1;

}  // namespace

void vhand_pattern_chooser(guie *e, int, int, int, int event) {
  zandev_cart *c = cart();
  if (!c) return;
  // val[0] is the box's place in the strip, 0 to 4, counted from the scroll position. The clamp
  // keeps a scroll near the end from indexing past pattern 63.
  const int p = std::clamp(ed::at(ed::kPatternScroll) + e->val[0], 0, 63);
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    const int x = e->x, y = e->y;
    if (e->val[0] == 0) text(t, "pattern", x - 36, y + 1, 6);
    const bool current = p == ed::at(ed::kPattern);
    const int fill = current ? 7 : in_pattern_range(p) && ed::at(ed::kRangeSelected) ? 11 : 6;
    kelm_rectfill(t, x, y, x + e->w - 1, y + e->h - 1, fill);
    char s[8];
    snprintf(s, sizeof s, "%02d", p);
    text(t, s, x + 1, y + 1, 5);
    for (int ch = 0; ch < 4; ch++) {
      const int v = c->music[p][ch];
      // The colour comes from the low three bits of the sfx number, moved into 8 to 15: sfx 13
      // gives 5 + 8 = 13. A silent channel gets 0.
      kelm_putpixel(t, x + 1 + 2 * ch, y - 2, channel_on(v) ? v % 8 + 8 : 0);
    }
    if (playing_pattern() == p) {
      // A glint runs under the box of the pattern that plays.
      static constexpr int k[7] = {5, 13, 6, 7, 6, 13, 5};
      const int t100 = kelm_get_time() / 100;
      for (int i = 0; i < 4; i++) {
        // Pixel i shows what the middle showed i steps of 100 ms earlier, so the light runs
        // outwards both ways. The second modulo keeps the index positive just after the start:
        // t100 0 and i 3 give -3, then 4.
        const int colour = k[((t100 - i) % 7 + 7) % 7];
        kelm_putpixel(t, x + 4 + i, y + 8, colour);
        kelm_putpixel(t, x + 4 - i, y + 8, colour);
      }
    }
  } else if (event == KELM_GUI_CLICK) {
    choose_pattern(p);
  }
}

void vhand_pattern_chooser_tiny(guie *e, int, int, int, int event) {
  zandev_cart *c = cart();
  if (!c) return;
  const int n = clamp63(e->val[0]);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    const int x = e->x, y = e->y, w = e->w, h = e->h;
    if (n == 0) clear_grid(e);
    bool any = false;
    for (int ch = 0; ch < 4; ch++) any |= channel_on(c->music[n][ch]);
    const bool current = n == ed::at(ed::kPattern);
    int box = any ? 13 : 1;
    if (current) box = 6;
    // Tested last, so that the range wins over the plain current colour: a current cell inside the
    // range is 7, another cell in it 11, and a current cell without a selected range stays 6.
    if (in_pattern_range(n) && ed::at(ed::kRangeSelected)) box = current ? 7 : 11;
    kelm_rectfill(t, x, y, x + w - 1, y + h - 3, box);
    char s[8];
    snprintf(s, sizeof s, "%02d", n);
    text(t, s, x + 3, y + 1, current ? 14 : any ? 6 : 0);
    const int now = kelm_get_time();
    const bool playing = !zandev_sound_state.audio_paused && playing_pattern() == n;
    for (int ch = 0; ch < 4; ch++) {
      const int v = c->music[n][ch];
      int colour = channel_on(v) ? (v & 7) + 8 : 1;
      int top = y + 8;
      if (playing) {
        // The highlight moves on one channel every 80 ms, so it goes round all four in 320 ms.
        if (ch == (now / 80) % 4) colour = 7;
        // Even and odd channels take turns at being one pixel taller, swapping every 200 ms: at
        // 400 ms channels 0 and 2 are raised, at 600 ms channels 1 and 3.
        if ((((now / 200) ^ ch) & 1) == 0) top--;
      }
      kelm_rectfill(t, x + 1 + 3 * ch, top, x + 2 + 3 * ch, y + 8, colour);
    }
    draw_flag_marks(t, x, y, w, h, c->music_flags[n]);
  } else if (event == KELM_GUI_CLICK) {
    // The click that completes a double click keeps the editor following the song it started.
    const int follow = ed::at(ed::kCursorSfx) == -1 && song_started_from == n ? -1 : 0;
    // Forgetting the start cell here lets only one click keep the song followed; the next click on
    // the same cell ends it.
    song_started_from = -1;
    choose_pattern(n);
    // choose_pattern has just stored an sfx in kCursorSfx, so the -1 that was read before the call
    // has to be put back.
    if (follow) ed::at(ed::kCursorSfx) = -1;
    const int p = ed::at(ed::kPattern);
    // Puts the chosen pattern in the middle of the five boxes where possible: 10 scrolls to 8. The
    // limits keep the strip full at both ends, as 63 scrolls to 59 and shows 59 to 63.
    ed::at(ed::kPatternScroll) = n < 2 ? 0 : std::min(p, 61) - 2;
    if (ctrl_held()) ed::at(ed::kMusicMode) = ed::kMusicPatterns;
  } else if (event == KELM_GUI_DOUBLE_PRESS) {
    zandev_sound_state.audio_paused = 0;
    sound().kelm_play_zandev_song(c, n, 0);
    ed::at(ed::kCursorSfx) = -1;  // follow the song
    song_started_from = n;
  }
}

void vhand_sfx_chooser_tiny(guie *e, int, int, int, int event) {
  zandev_cart *c = cart();
  if (!c) return;
  const int n = clamp63(e->val[0]);
  sfx_record &sfx = c->sfx[n];
  if (e->flags & KELM_GUIE_HOVER) hover("sfx: %2d", n);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    const int x = e->x, y = e->y, w = e->w, h = e->h, bottom = y + h - 1;
    if (n == 0) clear_grid(e);
    const int first = ed::at(ed::kSelectedSfxFirst), last = ed::at(ed::kSelectedSfxLast);
    const int box = n == ed::at(ed::kCurrentSfx) ? 5 : n >= first && n <= last ? 3 : 1;
    bool drawn = false;
    // Only the first eight sfx can be waveform instruments, marked by the top bit of loop_start.
    // Their bytes must not be read as notes.
    if (n < 8 && (sfx.loop_start & 0x80)) {
      // A waveform instrument: its 64 note bytes are samples; every second one is plotted.
      for (int i = 0; i < 32; i++) {
        // Each sfx takes 68 bytes of console memory, so sample 5 of sfx 2 is read at 0x3200 + 136
        // + 10 = 0x3292. The cast makes the byte signed, so it swings around the middle line: with
        // h 9, 127 moves it by 4 pixels.
        const int v = (int8_t)zandev_peek(&pstate, c, 0x3200 + 68 * n + 2 * i);
        kelm_putpixel(t, x + i * w / 32, y + h / 2 + v * h / 256, 6);
      }
      drawn = true;
    } else {
      const int playing = sound().kelm_get_sfx_playing_note(&sfx);
      for (int i = 0; i < 32; i++) {
        const zandev_note &note = sfx.notes[i];
        // 32 notes are squeezed into the cell's width, so neighbours can share a column: with w
        // 13, notes 0 to 2 all land on the first one. Pitch scales to the height, so pitch 32 with
        // h 9 rises 4 pixels.
        const int cx = x + i * w / 32, top = bottom - note.pitch * h / 64;
        // The playing note is handled before the volume test, so the play position shows even on a
        // silent note.
        if (i == playing) {
          kelm_vline(t, cx, y, bottom, 6);
          kelm_vline(t, cx, top, bottom, 7);
          drawn = true;
          continue;
        }
        if (note.volume <= 0) continue;
        kelm_vline(t, cx, top + 1, bottom, box);
        kelm_putpixel(t, cx, top, note.waveform % 8 + 8);
        drawn = true;
      }
    }
    // Nothing was plotted, so the sfx is empty or silent and its number is shown in place of a
    // graph.
    if (!drawn) {
      kelm_rectfill(t, x, y, x + w - 1, bottom, box);
      char s[8];
      snprintf(s, sizeof s, "%02d", n);
      text(t, s, x + 3, y + 2, 0);
    }
  } else if (event == KELM_GUI_PRESS) {
    // Remembered for a drop on a channel's edit button, where vhand_sfx_pattern_edit stores this
    // number in the pattern.
    pstate.dragged_sfx = n;
  } else if (event == KELM_GUI_CLICK) {
    ed::at(ed::kRangeSelected) = 0;
    if (ctrl_held()) {
      show_sfx(n);
      pstate.editor_view = VIEW_SFX;
    }
    if (shift_held()) {
      int32_t &first = ed::at(ed::kSelectedSfxFirst), &last = ed::at(ed::kSelectedSfxLast);
      // Shift only widens the range: with 5 to 8 selected, a click on 2 gives 2 to 8, and a click
      // on 6 changes nothing.
      if (n < first) first = n;
      if (n > last) last = n;
    } else {
      show_sfx(n);
      ed::at(ed::kSelectedSfxFirst) = ed::at(ed::kSelectedSfxLast) = n;
      ed::at(ed::kShownSfx) = n;
    }
    pstate.rebuild_view = 1;
  } else if (event == KELM_GUI_DOUBLE_PRESS) {
    zandev_sound_state.audio_paused = 0;
    // A second double click on an sfx that the song plays stops the song.
    const bool in_song = song_plays_sfx(&sfx);
    // Whether the song used this sfx has to be found out before this call, since the answer
    // depends on what the channels are playing.
    stop_all_audio();
    if (!in_song) sound().kelm_play_sfx(&sfx, c);
  }
}

void vhand_radio(guie *e, int, int, int, int event) {
  zandev_cart *c = cart();
  // The three buttons carry 10, 11 and 12 in val[0], which become flag bits 0, 1 and 2. Other
  // values are ignored.
  const int bit = e->val[0] - 10;
  if (!c || bit < 0 || bit > 2) return;
  int &flags = c->music_flags[current_pattern()];
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *pic = editor_icon(e->val[1]);
    if (!pic) return;
    const bool hovered = e->flags & KELM_GUIE_HOVER;
    const int colour = flags & (1 << bit) ? (hovered ? 15 : 12) : (hovered ? 13 : 1);
    // The icon is drawn twice, first in colour 0 one pixel lower, which leaves a shadow under the
    // coloured one.
    kelm_draw_sprite_col(pic, e->target, 0, 0, e->x, e->y + 1, pic->w, pic->h, 0, 0);
    kelm_draw_sprite_col(pic, e->target, 0, 0, e->x, e->y, pic->w, pic->h, colour, 0);
  } else if (event == KELM_GUI_CLICK) {
    flags ^= 1 << bit;
  }
}

void vhand_sfx_pattern_mute(guie *e, int, int, int, int event) {
  zandev_cart *c = cart();
  if (!c) return;
  const int ch = std::clamp(e->val[1], 0, 3);
  int &v = c->music[current_pattern()][ch];
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  if (e->flags & KELM_GUIE_HOVER) hover(v < 64 ? "mute channel %d" : "unmute channel %d", ch);
  if (event == KELM_GUI_DRAW) {
    kelm_rect(e->target, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, 6);
    if (channel_on(v)) kelm_putpixel(e->target, e->x + 2, e->y + 2, 7);
  } else if (event == KELM_GUI_CLICK) {
    // The sfx number stays stored while the channel is off.
    v = v < 64 ? v + 64 : v - 64;
    // An enabled channel has a note column and an edit button while a muted one has just a frame,
    // so the elements must be made anew.
    pstate.rebuild_view = 1;
  }
}

void vhand_sfx_pattern_edit(guie *e, int, int, int, int event) {
  zandev_cart *c = cart();
  if (!c) return;
  int &v = c->music[current_pattern()][std::clamp(e->val[1], 0, 3)];
  if (e->flags & KELM_GUIE_HOVER) hover("edit sfx %d", v);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *pic = editor_icon(250);
    if (!pic) return;
    const int down = e->flags & KELM_GUIE_PRESSED ? 1 : 0;
    kelm_draw_sprite_col(pic, e->target, 0, 0, e->x, e->y + down, 5, 5, e->flags & KELM_GUIE_HOVER ? 7 : 13,
                         0);
  } else if (event == KELM_GUI_CLICK) {
    // The mask drops the 64 of a switched-off channel, so the result is a valid sfx index: 70
    // gives 6.
    const int s = v & 63;
    pstate.editor_view = VIEW_SFX;
    set_current_sfx(s);
    ed::at(ed::kShownSfx) = s;
    ed::at(ed::kSelectedSfxFirst) = ed::at(ed::kSelectedSfxLast) = s;
    pstate.rebuild_view = 1;
  } else if (event == KELM_GUI_DROP) {
    // A number outside 0 to 63 leaves the channel as it was. A valid one replaces the whole value,
    // so the channel is on after the drop.
    if (channel_on(pstate.dragged_sfx)) {
      v = pstate.dragged_sfx;
      pstate.rebuild_view = 1;
    }
  }
}

void vhand_sfx_pattern_none(guie *e, int, int, int, int event) {
  if (event == KELM_GUI_DRAW && e->h > 1)
    kelm_rect(e->target, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, 0);
}

// Which elements exist depends on the mode and on which channels are on, so handlers that change
// either the pattern or a channel set rebuild_view to have this run again.
void add_music_view_elements() {
  zandev_cart *c = cart();
  if (!c) return;
  const bool overview = ed::at(ed::kMusicMode) == ed::kMusicOverview;
  if (overview)
    for (int r = 0; r < 8; r++)
      for (int col = 0; col < 8; col++)
        add_view_element(4 + 15 * col, 33 + 11 * r, 13, 9,
                         ed::at(ed::kOverviewShowsSfx) ? vhand_sfx_chooser_tiny : vhand_pattern_chooser_tiny,
                         8 * r + col);
  for (int f = 0; f < 3; f++)
    add_view_element(102 + 8 * f, 13, 10, 8, vhand_radio, 10 + f, 105 + 2 * f, 105 + 2 * f);
  for (int i = 0; i < 5; i++) add_view_element(40 + 11 * i, 12, 9, 7, vhand_pattern_chooser, i);
  add_view_element(32, 12, 8, 8, vhand_button, 49);
  add_view_element(93, 12, 8, 8, vhand_button, 51);
  const int p = current_pattern();
  // In the overview the columns get no height but are still added: vhand_sfx_pattern follows a
  // playing song before it checks the height and gives up drawing.
  const int height = overview ? 0 : 88;
  for (int ch = 0; ch < 4; ch++) {
    const int a = 5 + 31 * ch, v = c->music[p][ch];
    add_view_element(a, 24, 5, 5, vhand_sfx_pattern_mute, 0, ch);
    add_view_element(a + 7, 23, 9, 7, vhand_data_field, FIELD_CHANNEL, ch);
    if (channel_on(v)) {
      add_view_element(a + 19, 24, 5, 5, vhand_sfx_pattern_edit, 0, ch);
      add_view_element(a - 2, 31, 29, height, vhand_sfx_pattern, v, 32, 0);
    } else {
      add_view_element(a - 2, 31, 29, height, vhand_sfx_pattern_none, 0, ch);
    }
  }
  follow_pattern_in_sfx_editor();
}

// A current sfx that the pattern uses is kept; otherwise the first enabled channel's is taken.
// With channels 66, 9, 12 and 70, sfx 12 stays but sfx 3 changes to 9. The search compares stored
// values, so a muted channel never matches, and a pattern with all channels off changes nothing.
void follow_pattern_in_sfx_editor() {
  zandev_cart *c = cart();
  if (!c || ed::at(ed::kMusicMode) == ed::kMusicOverview || sound().kelm_any_sound_is_playing()) return;
  const int *channels = c->music[current_pattern()];
  const bool shown = std::find(channels, channels + 4, ed::at(ed::kCurrentSfx)) != channels + 4;
  for (int ch = 0; ch < 4; ch++)
    if (channel_on(channels[ch])) {
      if (!shown) set_current_sfx(channels[ch]);
      // The pattern's columns put the note cursor in the current sfx at their first event while
      // nothing plays; done here, it belongs to the step that made the columns (a paste's own).
      ed::at(ed::kCursorSfx) = ed::at(ed::kCurrentSfx);
      return;
    }
}

void play_song_from_cursor(bool from_group) {
  zandev_cart *c = cart();
  if (!c) return;
  // -1 puts the music view into following mode, which lasts until a tracker column gets an event
  // while nothing sounds.
  ed::at(ed::kCursorSfx) = -1;
  sound().kelm_play_zandev_song(c, current_pattern(), 0);
  if (!from_group) return;
  // Start at the cursor's group of 8 notes: run the mixer ahead by that many notes.
  const int speed = std::max(1, c->sfx[clamp63(ed::at(ed::kCurrentSfx))].speed);
  // Clearing the low three bits rounds the row down to its group: row 13 becomes 8, and at speed
  // 16 that makes 8 * 16 - 1 = 127 ticks. Rows 0 to 7 give -1, so the song simply starts at its
  // beginning.
  const int ticks = (ed::at(ed::kCursorRow) & ~7) * speed - 1;
  if (ticks > 0) sound().kelm_run_mixer_ahead(ticks);
}
