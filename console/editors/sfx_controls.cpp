// The sfx editor's view: the pitch and volume graphs, the waveform editor, the scale tool, the
// choosers, the filter sliders, the speed and loop fields (also the music editor's channel
// fields), the sfx index and the mode toggles, and the view's element list.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/services.h"
#include "console/editors/sfx_shared.h"
#include "console/editors/snapshots.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/text.h"

namespace {

// The scale tool replaces the volume graph; kept across carts.
int scale_mode = 0;
// The cursor (row x 256 + column) each sfx had when it was last left.
int saved_cursors[64];

constexpr int note_vol_col[8] = {1, 2, 13, 6, 12, 14, 15, 7};
// The middle of each pitch class's mark, from c to b, measured from the keyboard picture's top
// left corner.
constexpr int scale_pos[12][2] = {{9, 12}, {14, 4},  {19, 12}, {24, 4},  {29, 12}, {39, 12},
                                  {44, 4}, {49, 12}, {54, 4},  {59, 12}, {64, 4},  {69, 12}};
// The pitch classes of seven key columns 10 pixels apart. The two -1 entries of the black row are
// the gaps after e and after b.
constexpr int white_note[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int black_note[7] = {1, 3, -1, 6, 8, 10, -1};
// Indexed by the button's number, in the same order as the masks in vhand_sfx_scale_button; a new
// button needs an entry in both.
constexpr const char *scale_button_label[6] = {"dIM", "mAJ", "wHO", "<< ", "iNV", " >>"};
// The filter sliders, left to right: two on/off flags (bits 1 and 2 of an sfx's filters), then
// three levels 0-2 (the base-3 digits of filters >> 3).
enum FilterSlider : int { SLIDER_NOIZ, SLIDER_BUZZ, SLIDER_DETUNE, SLIDER_REVERB, SLIDER_DAMPEN };
constexpr const char *filter_slider_name[SLIDER_DAMPEN + 1] = {"noiz", "buzz", "detune", "reverb", "dampen"};

bool ctrl_held() { return kelm_get_key_state(KELM_KEY_CTRL) != 0; }
bool shift_held() { return kelm_get_key_state(KELM_KEY_SHIFT) != 0; }
bool hovered(const guie *e) { return (e->flags & KELM_GUIE_HOVER) != 0; }
bool pressed(const guie *e) { return (e->flags & KELM_GUIE_PRESSED) != 0; }

void text(KelmBitmap *t, const char *s, int x, int y, int colour) {
  kelm_draw_text_ex(t, s, pstate.console_font, x, y, KELM_TEXT_ONE_COLOUR, colour);
}

constexpr const char *inst_name[8] = {"triangle", "tilted saw", "saw",   "square",
                                      "pulse",    "organ",      "noise", "phaser"};
constexpr const char *effect_name[8] = {"no effect", "slide",    "vibrato",  "drop",
                                        "fade in",   "fade out", "arp fast", "arp slow"};

// The text under the editors while the pointer rests on (or presses) the element.
void hover_text(const guie *e, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hover_text(const guie *e, const char *format, ...) {
  if (!(e->flags & (KELM_GUIE_HOVER | KELM_GUIE_PRESSED))) return;
  char t[64];
  va_list args;
  va_start(args, format);
  vsnprintf(t, sizeof t, format, args);
  va_end(args);
  for (char &c : t)
    if (c == '%') c = ' ';  // the bar formats it again
  editor_shell().show_message_hover(t, 0, 0);
}

// Clamped, so the result can index the cart's 64 sfx whatever number the estate holds.
int current() { return std::clamp(ed::at(ed::kCurrentSfx), 0, 63); }
// Needs a loaded cart: the handlers return on a null cart before they get here.
sfx_record &shown_sfx() { return cart_state.cart->sfx[current()]; }

bool nothing_playing() { return !zandev_sound().kelm_any_sound_is_playing(); }

// Every note of the shown sfx gets the change.
template <typename F>
void set_all_notes(F change) {
  for (zandev_note &n : shown_sfx().notes) change(n);
}

// The scale's pitch nearest to p (the lower one only when strictly nearer and not negative).
int snap_to_scale(int p) {
  auto in_scale = [](int v) {
    // The downward search can go below 0, where % gives a negative remainder; this maps -1 to 11
    // and -12 to 0.
    const int cls = v >= 0 ? v % 12 : (12 - (-v % 12)) % 12;
    return (scale_mask >> cls) & 1;
  };
  int down = p, up = p;
  // Twelve steps visit every pitch class, so an empty scale ends both loops too, 12 away from p.
  // The caller tests the mask first, or such a note would jump an octave.
  for (int i = 0; i <= 11 && !in_scale(down); i++) down--;
  for (int i = 0; i <= 11 && !in_scale(up); i++) up++;
  // With the scale 0x4A9 (c, d#, f, g, a#) pitch 26 finds 24 and 27 and becomes 27; pitch 28 is 1
  // away from both 27 and 29, and the tie goes up to 29. A result above 63 gives way to the lower
  // one.
  if (p - down < up - p && down >= 0) return down;
  return up > 63 ? down : up;
}

// What the pitch graph last drew, so that a held pointer does not restart the same preview on each
// event; -1 matches no note.
int last_preview_note = -1, last_preview_pitch = -1;

// A note is 4 pixels wide, and its pitch is the pointer's height above the bottom edge: with the
// 64-pixel element at y 28, row 91 is pitch 0 and row 28 is pitch 63.
void vhand_sfx_pitch(guie *e, int x, int y, int buttons, int event) {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  sfx_record &s = shown_sfx();
  const int b = e->y + e->h;
  // While nothing sounds, the note cursor is pulled to the shown sfx, on draws as well as on
  // pointer events; during playback it is left where it is.
  if (nothing_playing()) ed::at(ed::kCursorSfx) = current();
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    text(t, ":pitch", e->x + 2, e->y - 8, 13);
    kelm_rectfill(t, e->x, e->y - 1, e->x + e->w - 1, b + 1, 0);
    auto mark = [&](int i) {
      const int cx = e->x + i * e->w / 32;
      for (int r = e->y; r <= e->y + (e->h & ~1); r += 2) {
        kelm_putpixel(t, cx, r, 13);
        kelm_putpixel(t, cx - 1, r, 13);
      }
    };
    // An end above the start marks both bounds; an end below it, as when the start holds a length
    // and the end is 0, marks the start alone. Equal values, such as 0 and 0, mark nothing.
    if (s.loop_end > s.loop_start) mark(s.loop_start), mark(s.loop_end);
    if (s.loop_end < s.loop_start) mark(s.loop_start);
    const int playing = zandev_sound().kelm_get_sfx_playing_note(&s);
    for (int i = 0; i < 32; i++) {
      const zandev_note &n = s.notes[i];
      if (n.volume == 0) continue;
      const int cx = e->x + i * e->w / 32;
      if (n.pitch > 0) kelm_rectfill(t, cx + 1, b - n.pitch + 1, cx + 2, b, playing == i ? 7 : 1);
      kelm_rectfill(t, cx + 1, b - n.pitch - 1, cx + 2, b - n.pitch, 8 + n.waveform);
      if (n.custom) kelm_rectfill(t, cx + 1, b - n.pitch + 1, cx + 2, b - n.pitch + 2, 11);
    }
    return;
  }
  const int k = std::clamp((x - e->x) / 4, 0, 31);
  hover_text(e, "note %20d: %s%d", k, note_name(s.notes[k].pitch % 12), s.notes[k].pitch / 12);
  // The snapshot on press comes before the first change and the one on release after the drag, so
  // the whole drag is one undo step.
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  if ((event != KELM_GUI_PRESS && event != KELM_GUI_HELD) || !hovered(e) || !pressed(e)) return;
  zandev_sound_state.audio_paused = 0;
  zandev_note &n = s.notes[k];
  // This button only picks: the note's instrument and its mode become the current ones, and the
  // note stays as it is.
  if (buttons == 2) {
    ed::at(ed::kCurrentInstrument) = n.waveform;
    ed::at(ed::kSfxInstrumentsMode) = n.custom != 0;
    return;
  }
  // Shift repaints the instrument alone: the pitch is not taken from the pointer and a silent note
  // stays silent. With ctrl as well, the old pitch is still snapped.
  const bool shift = shift_held();
  if (!shift) n.pitch = std::clamp(b - 1 - y, 0, 63);
  n.waveform = ed::at(ed::kCurrentInstrument);
  n.custom = ed::at(ed::kSfxInstrumentsMode) ? 128 : 0;
  if (ctrl_held() && (scale_mask & 0xFFF)) n.pitch = snap_to_scale(n.pitch);
  // A note drawn where there was silence gets volume 5, or it would be neither heard nor shown in
  // this graph.
  if (n.volume == 0 && !shift) n.volume = 5;
  // Held events keep coming, so the preview starts again only for another note, another pitch or a
  // fresh press.
  if (editor_shell().live_notes() &&
      (k != last_preview_note || n.pitch != last_preview_pitch || event == KELM_GUI_PRESS))
    zandev_sound().kelm_play_sfx_ex(&s, k, 1, cart, -1);
  last_preview_note = k;
  last_preview_pitch = n.pitch;
}

void vhand_sfx_volume(guie *e, int x, int y, int, int event) {
  if (!cart_state.cart) return;
  sfx_record &s = shown_sfx();
  const int b = e->y + e->h;
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    text(t, ":volume", e->x + 2, e->y - 7, 13);
    kelm_rectfill(t, e->x, e->y - 1, e->x + e->w - 1, b, 0);
    for (int i = 0; i < 32; i++) {
      const int cx = e->x + i * e->w / 32, v = std::clamp(s.notes[i].volume, 0, 7);
      kelm_rectfill(t, cx, b - 2 * v - 2, cx + 2, b - 2 * v - 1, note_vol_col[v]);
    }
    return;
  }
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  if (event != KELM_GUI_HELD || !pressed(e)) return;
  const int k = std::clamp((x - e->x) / 4, 0, 31), d = b - y;
  // The inverse of the drawing above, where volume v fills the rows 2v + 1 and 2v + 2 from the
  // bottom: d = 5 or 6 gives 2, d = 14 gives 6, and anything higher gives 7.
  s.notes[k].volume = d < 0 ? 0 : d > 14 ? 7 : (d - 1) / 2;
}

void vhand_sfx_wave(guie *e, int x, int y, int, int event) {
  zandev_cart *cart = cart_state.cart;
  if (!cart || !sfx_in_waveform_mode(cart, current())) return;
  // In waveform mode the sfx's memory holds 64 signed samples, so this handler reads and writes
  // bytes from `base` on, not notes. `m` is the row of sample value 0.
  const int m = e->y + e->h / 2, base = KQ_MEM_SFX + KQ_SFX_BYTES * current();
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    kelm_rectfill(t, e->x, e->y - 1, e->x + e->w - 1, e->y + e->h - 1, 0);
    // Half a sample can reach 64 rows from the middle, more than half the element's height, so the
    // lines are clipped to it.
    kelm_set_clip(t, e->x, e->y, e->x + e->w, e->y + e->h);
    for (int i = 0; i < 64; i++) {
      const int s = (int8_t)zandev_cart_peek(cart, base + i);
      kelm_line(t, 2 * i, m, 2 * i, m + s / 2, 12);
    }
    kelm_reset_clip(t);
    return;
  }
  if (event == KELM_GUI_PRESS) backup_audio();
  if (event != KELM_GUI_HELD) return;
  const int i = x < -1 ? 0 : x > 125 ? 63 : x / 2;
  // A drag beyond the element stops at the sample range instead of wrapping round.
  const int value = std::clamp(2 * (y - m), -128, 127);
  zandev_cart_poke(cart, base + i, value < 0 ? value + 256 : value);
}

}  // namespace

// The picture decides the hit: colour 7 is a white key, colour 1 a black one, and the column tells
// which. At px 34 on white, (34 - 5) / 10 = 2 gives pitch class 4; at px 44 on black, (44 - 9) /
// 10 = 3 gives 6. Other key colours in the picture would break this.
int scale_key_at(const KelmBitmap *keys, int px, int py) {
  const int colour = keys && px >= 0 && py >= 0 && px < keys->w && py < keys->h ? keys->rows[py][px] : 0;
  if (colour == 7) return white_note[px < -4 ? 0 : px > 64 ? 6 : std::clamp((px - 5) / 10, 0, 6)];
  if (colour == 1) return black_note[px < 0 ? 0 : px > 68 ? 6 : std::clamp((px - 9) / 10, 0, 6)];
  return -1;
}

void scale_key_mark(int pitch_class, int *x, int *y) {
  const int c = std::clamp(pitch_class, 0, 11);
  *x = scale_pos[c][0];
  *y = scale_pos[c][1];
}

namespace {

void vhand_sfx_scale(guie *e, int x, int y, int, int event) {
  KelmBitmap *keys = editor_icon(268);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    kelm_reset_clip(t);
    text(t, ":scale", e->x + 2, e->y - 7, 13);
    if (keys) kelm_draw_sprite(keys, t, 0, 0, e->x, e->y, keys->w, keys->h);
    for (int c = 0; c < 12; c++)
      if ((scale_mask >> c) & 1) {
        const int cx = e->x + scale_pos[c][0], cy = e->y + scale_pos[c][1];
        kelm_rectfill(t, cx - 1, cy - 1, cx + 1, cy + 1, 14);
      }
    return;
  }
  if (event != KELM_GUI_PRESS) return;
  const int c = scale_key_at(keys, x - e->x, y - e->y);
  if (c >= 0 && c <= 11) scale_mask ^= 1 << c;
}

void vhand_sfx_scale_button(guie *e, int, int, int, int event) {
  const int id = e->val[0];
  if (event == KELM_GUI_DRAW) {
    kelm_rectfill(e->target, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, 6);
    text(e->target, scale_button_label[std::clamp(id, 0, 5)], e->x + 2, e->y + 1, 13);
    return;
  }
  if (event != KELM_GUI_PRESS) return;
  const int m = scale_mask & 0xFFF;
  // dIM is bits 0, 3, 6 and 9, mAJ 0, 2, 4, 5, 7, 9 and 11, wHO the even bits. The arrows turn the
  // 12 bits by a semitone, and the bit that falls off one end returns at the other: 0x4A9 becomes
  // 0xA54 with << and 0x952 with >>. iNV gives 0xB56.
  const int masks[6] = {
      0x249, 0xAB5, 0x555, ((m << 11) & 0x800) | m >> 1, ~m & 0xFFF, ((m << 1) & 0xFFF) | ((m >> 11) & 1)};
  if (id >= 0 && id <= 5) scale_mask = masks[id];
}

void vhand_instrument_radio(guie *e, int, int, int, int event) {
  if (!cart_state.cart) return;
  const int id = e->val[0], g = pressed(e) ? 1 : 0;
  const bool selected = id == ed::at(ed::kCurrentInstrument), sfx_mode = ed::at(ed::kSfxInstrumentsMode) != 0;
  if (sfx_mode)
    hover_text(e, "instrument: sfx %d", id);
  else
    hover_text(e, "%d %-12s   +shift:set all", id, inst_name[std::clamp(id, 0, 7)]);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    if (sfx_mode) {
      kelm_rectfill(t, e->x, e->y + g + 1, e->x + e->w - 2, e->y + e->h + g - 1, selected ? 7 : 6);
      char s[8];
      snprintf(s, sizeof s, "%d", id);
      text(t, s, e->x + 2, e->y + g + 2, selected ? 14 : 13);
    } else {
      kelm_rectfill(t, e->x, e->y + g + 1, e->x + e->w - 1, e->y + e->h + g - 2,
                    selected || hovered(e) ? 8 + id : 6);
      if (KelmBitmap *icon = editor_icon(53 + id))
        kelm_draw_sprite_col(icon, t, 0, 0, e->x, e->y + g, 8, 8, 7, 0);
    }
    return;
  }
  if (event != KELM_GUI_CLICK) return;
  ed::at(ed::kCurrentInstrument) = id;
  // Both fields change together, because the custom flag decides whether the number names a
  // built-in waveform or an sfx.
  if (shift_held())
    set_all_notes([&](zandev_note &n) {
      n.waveform = id;
      n.custom = sfx_mode ? 128 : 0;
    });
}

void vhand_effect_radio(guie *e, int, int, int, int event) {
  if (!cart_state.cart) return;
  const int id = e->val[0], g = pressed(e) ? 1 : 0;
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  hover_text(e, "%d %-12s   +shift:set all", id, effect_name[std::clamp(id, 0, 7)]);
  if (event == KELM_GUI_DRAW) {
    const int colour = id == ed::at(ed::kCurrentEffect) ? 7 : hovered(e) ? 14 : 13;
    kelm_rectfill(e->target, e->x, e->y + g + 1, e->x + e->w - 1, e->y + e->h + g - 2, colour);
    if (KelmBitmap *icon = editor_icon(111 + id))
      kelm_draw_sprite_col(icon, e->target, 0, 0, e->x, e->y + g, 8, 8, 5, 0);
    return;
  }
  if (event != KELM_GUI_CLICK) return;
  ed::at(ed::kCurrentEffect) = id;
  if (shift_held()) set_all_notes([&](zandev_note &n) { n.effect = id; });
}

void vhand_octave_chooser(guie *e, int, int, int, int event) {
  const int id = e->val[0], p = pressed(e) ? 1 : 0;
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    if (id == 1) text(t, "oct", e->x - 14, e->y + 1, 6);
    const int colour = id == ed::at(ed::kCurrentOctave) ? 7 : hovered(e) ? 8 : 6;
    kelm_rectfill(t, e->x, e->y + p, e->x + e->w - 1, e->y + e->h - 1 + p, colour);
    char s[8];
    snprintf(s, sizeof s, "%d", id);
    text(t, s, e->x + 1, e->y + p + 1, 5);
    return;
  }
  // The octave belongs to the editor and not to the cart, so it needs neither a cart nor a
  // snapshot.
  if (event == KELM_GUI_CLICK) ed::at(ed::kCurrentOctave) = id;
}

void vhand_volume_chooser(guie *e, int, int, int, int event) {
  if (!cart_state.cart) return;
  const int id = e->val[0], p = pressed(e) ? 1 : 0, end = e->y + e->h;
  const bool selected = id == ed::at(ed::kCurrentVolume);
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  hover_text(e, "volume %d         shift: set all", id);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    if (id == 0) text(t, "vol", e->x - 14, e->y + 1, 6);
    kelm_rectfill(t, e->x, e->y + p, e->x + e->w - 2, end - 1 + p, selected ? 13 : hovered(e) ? 1 : 0);
    if (id > 0)
      kelm_rectfill(t, e->x, end + p - id, e->x + e->w - 2, end - 1 + p, selected ? 7 : hovered(e) ? 12 : 6);
    return;
  }
  if (event != KELM_GUI_CLICK) return;
  ed::at(ed::kCurrentVolume) = id;
  // Setting all volumes leaves rests alone: with id 4, volumes 0, 5 and 7 become 0, 4 and 4. Only
  // id 0 writes to every note and silences it.
  if (shift_held()) set_all_notes([&](zandev_note &n) { n.volume = id == 0 || n.volume != 0 ? id : 0; });
}

// An icon toggle: draws `off` or `on` and names the state while the pointer is over it; a
// click runs the change.
template <typename F>
void toggle(guie *e, int event, int off, int on, bool state, const char *name, F change) {
  if (hovered(e)) hover_text(e, "%s", name);
  if (event == KELM_GUI_DRAW) {
    if (KelmBitmap *icon = editor_icon(state ? on : off))
      kelm_draw_sprite(icon, e->target, 0, 0, e->x, e->y, icon->w, icon->h);
  } else if (event == KELM_GUI_CLICK) {
    change();
  }
}

void vhand_instrument_mode_radio(guie *e, int, int, int, int event) {
  int32_t &mode = ed::at(ed::kSfxInstrumentsMode);
  toggle(e, event, 44, 45, mode != 0, mode ? "sfx instruments: on" : "sfx instruments: off",
         [&] { mode = !mode; });
}

void vhand_toggle_waveform_mode(guie *e, int, int, int, int event) {
  if (!cart_state.cart) return;
  sfx_record &s = shown_sfx();
  const bool wave = (s.loop_start & 128) != 0;
  toggle(e, event, 269, 270, wave, wave ? "waveform mode: on" : "waveform mode: off", [&] {
    // The mode lives in bit 7 of loop_start and the low octave in bit 0 of speed. Entering the
    // mode clears the octave bit, or an sfx of speed 17 would start in octave 1.
    s.loop_start ^= 128;
    if (s.loop_start & 128) s.speed &= ~1;
    pstate.rebuild_view = 1;
  });
}

void vhand_toggle_waveform_low_octave(guie *e, int, int, int, int event) {
  if (!cart_state.cart) return;
  sfx_record &s = shown_sfx();
  const bool low = (s.speed & 1) != 0;
  toggle(e, event, 271, 272, low, low ? "waveform octave: 1" : "waveform octave: 2", [&] {
    backup_audio();
    s.speed ^= 1;
    pstate.rebuild_view = 1;
  });
}

void vhand_toggle_scale_mode(guie *e, int, int, int, int event) {
  toggle(e, event, 275, 276, scale_mode != 0, scale_mode ? "scale mode: on" : "scale mode: off", [] {
    pstate.rebuild_view = 1;
    scale_mode = !scale_mode;
  });
}

void vhand_current_sfx_index(guie *e, int, int, int, int event) {
  if (event == KELM_GUI_DRAW) {
    char s[8];
    snprintf(s, sizeof s, "%02d", current());
    text(e->target, s, e->x + 1, e->y + 1, ed::at(ed::kRangeSelected) ? 7 : 6);
  } else if (event == KELM_GUI_CLICK) {
    // A range of one: in the sfx view copy_key now takes the whole sfx instead of its selected
    // notes.
    ed::at(ed::kRangeSelected) = 1;
    ed::at(ed::kSelectedSfxFirst) = ed::at(ed::kSelectedSfxLast) = current();
    char s[32];
    snprintf(s, sizeof s, "selected sfx %d", current());
    zandev_shell().show_message(s, 1000);
  }
}

int pow3(int n) { return n == 0 ? 1 : n == 1 ? 3 : 9; }

void vhand_channel_fx_slider(guie *e, int x, int, int, int event) {
  if (!cart_state.cart) return;
  const int id = std::clamp(e->val[0], int{SLIDER_NOIZ}, int{SLIDER_DAMPEN});
  const bool flag = id < SLIDER_DETUNE;
  const int m = flag ? 1 : 2;
  int &filters = shown_sfx().filters;
  // For example, filters = 58 has bit 1 set, so noiz is on; 58 >> 3 is 7, which is 1 + 2 x 3 + 0 x
  // 9, so detune is 1, reverb 2 and dampen 0.
  const int v = flag ? (filters >> (id + 1)) & 1 : ((filters >> 3) / pow3(id - SLIDER_DETUNE)) % 3;
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    const char *name = filter_slider_name[id];
    text(t, name, e->x + e->w / 2 - 2 * (int)strlen(name) + 1, e->y - 7, 13);
    kelm_rectfill(t, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, 1);
    kelm_rectfill(t, e->x + v * (e->w - m - 7) / m + 1, e->y + 1, e->x + v * (e->w - 8) / m + 6,
                  e->y + e->h - 2, 13 + v);
    return;
  }
  if (event == KELM_GUI_PRESS) backup_audio();
  if (event != KELM_GUI_HELD || !hovered(e) || !pressed(e)) return;
  // The width splits into m + 1 zones: with width 23 and three levels, offsets 0-7 give 0, 8-15
  // give 1 and the rest 2.
  const int nv = std::clamp((m + 1) * (x - e->x) / e->w, 0, m);
  if (flag) {
    filters = (filters & ~(1 << (id + 1))) | nv << (id + 1);
  } else {
    int digits = filters >> 3;
    // Adding the difference times the weight changes one digit and leaves the others: with digits
    // 7, taking reverb from 2 to 0 gives 7 - 2 x 3 = 1, and detune stays 1.
    digits += (nv - v) * pow3(id - SLIDER_DETUNE);
    filters = (filters & 7) | digits << 3;
  }
}

// The drag state of the data field being pressed.
int field_buttons = 0, field_step = 0, field_anchor_x = 0, field_anchor_y = 0;

// Points into the cart itself, so a write through the result edits the cart at once. For a
// channel, val[1] is its column in the current pattern. An unknown field gives null.
int *field_value(const guie *e) {
  zandev_cart *cart = cart_state.cart;
  sfx_record &s = shown_sfx();
  switch (e->val[0]) {
    case FIELD_SPEED:
      return &s.speed;
    case FIELD_LOOP_START:
      return &s.loop_start;
    case FIELD_LOOP_END:
      return &s.loop_end;
    case FIELD_CHANNEL:
      return &cart->music[std::clamp(ed::at(ed::kPattern), 0, 63)][std::clamp(e->val[1], 0, 3)];
  }
  return nullptr;
}

}  // namespace

void vhand_data_field(guie *e, int x, int y, int buttons, int event) {
  zandev_cart *cart = cart_state.cart;
  int *value = cart ? field_value(e) : nullptr;
  if (!value) return;
  const int id = e->val[0];
  const sfx_record &s = shown_sfx();
  if (event == KELM_GUI_DROP) {
    // The drop is handled before the test for empty channels further down, so an sfx can be
    // dropped on a channel that plays none.
    if (id == FIELD_CHANNEL && pstate.dragged_sfx >= 0 && pstate.dragged_sfx < 64) {
      *value = pstate.dragged_sfx;
      pstate.rebuild_view = 1;
    }
    return;
  }
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    // A channel value of 64 or more plays no sfx: it shows no number, at most a frame in the sfx
    // overview.
    if (id == FIELD_CHANNEL && *value >= 64) {
      if (ed::at(ed::kMusicMode) == ed::kMusicOverview && ed::at(ed::kOverviewShowsSfx) == 1)
        kelm_rect(t, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, 13);
      return;
    }
    const char *label = id == FIELD_SPEED        ? "spd"
                        : id == FIELD_LOOP_START ? (s.loop_end == 0 && s.loop_start > 0 ? "len " : "loop")
                                                 : "";
    text(t, label, e->x - 4 * (int)strlen(label) - 2, e->y + 1, 6);
    // Start 8 with end 4 warns on both fields. Start 8 with end 0 reads as a length, so the start
    // field stays plain, and 0 with 0 warns on neither.
    const bool warn = (id == FIELD_LOOP_START && s.loop_start >= s.loop_end && s.loop_end > 0) ||
                      (id == FIELD_LOOP_END &&
                       (s.loop_start > s.loop_end || (s.loop_start == s.loop_end && s.loop_end > 0)));
    kelm_rectfill(t, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, warn ? 13 : 0);
    char v[8];
    snprintf(v, sizeof v, "%02d", *value);
    text(t, v, e->x + 1, e->y + 1, warn ? 5 : 6);
    return;
  }
  if (id == FIELD_CHANNEL && *value >= 64) return;
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  const int lo = id == FIELD_SPEED ? 1 : 0, hi = id == FIELD_SPEED ? 255 : 63;
  if (event == KELM_GUI_PRESS) {
    // The button and the step are kept from the press, since the click that uses them comes as a
    // later event.
    field_buttons = buttons;
    field_step = shift_held() || ctrl_held();
    field_anchor_x = x;
    field_anchor_y = y;
  } else if (event == KELM_GUI_HELD) {
    // Four pixels make one step; right and up raise the value. The anchor moves by whole steps
    // only, so nothing is lost: 10 pixels right add 2, move the anchor by 8 and leave 2 for later.
    const int dx = (x - field_anchor_x) / 4, dy = (y - field_anchor_y) / 4;
    if (dx == 0 && dy == 0) return;
    *value += dx - dy;
    field_anchor_x += 4 * dx;
    field_anchor_y += 4 * dy;
    *value = std::clamp(*value, lo, hi);
  } else if (event == KELM_GUI_CLICK) {
    const int step = field_step ? 4 : 1;
    *value += field_buttons == 2 ? -step : step;
    *value = std::clamp(*value, lo, hi);
    pstate.rebuild_view = 1;
  } else if (event == KELM_GUI_RELEASE) {
    pstate.rebuild_view = 1;
  }
}

// The pitch classes the scale tool snaps to (bit 0 c ... bit 11 b); kept for the program's run.
int scale_mask = 0x4A9;

void set_current_sfx(int n) {
  // The old sfx's cursor is filed before the number changes, or it would land under the new one.
  // Row 12, column 3 is stored as 3075 and split again by / 256 and % 256.
  saved_cursors[current()] = ed::at(ed::kCursorRow) * 256 + ed::at(ed::kCursorColumn);
  // Callers may pass a number outside 0-63, as a step past either end does; it stops at the end.
  ed::at(ed::kCurrentSfx) = std::clamp(n, 0, 63);
  // -1 means there is no note cursor, and changing the sfx does not create one.
  if (ed::at(ed::kCursorSfx) != -1) ed::at(ed::kCursorSfx) = ed::at(ed::kCurrentSfx);
  const int saved = saved_cursors[current()];
  ed::at(ed::kCursorColumn) = std::clamp(saved % 256, int{CELL_NOTE}, int{CELL_EFFECT});
  ed::at(ed::kCursorRow) = std::clamp(saved / 256, 0, 31);
}

void reset_saved_sfx_cursors() { memset(saved_cursors, 0, sizeof saved_cursors); }

// The flag counts only for sfx 0-7; a null cart or any other number answers false, so callers need
// not check first.
bool sfx_in_waveform_mode(const zandev_cart *cart, int sfx) {
  return cart && sfx >= 0 && sfx <= 7 && (cart->sfx[sfx].loop_start & 128) != 0;
}

const char *note_name(int pitch_class) {
  static const char *const names[13] = {"c ", "c#", "d ", "d#", "e ", "f ", "f#",
                                        "g ", "g#", "a ", "a#", "b ", ".."};
  return names[pitch_class >= 0 && pitch_class < 12 ? pitch_class : 12];
}

// The preview plays from a record of its own rather than from the cart's sfx 63, so a save,
// copy or undo while it sounds never meets a borrowed slot and nothing needs putting back.
void play_waveform_preview(zandev_cart *cart, int pitch) {
  // Static, so that the record outlives this call while the note still sounds.
  static sfx_record preview;
  app.sfx_preview_time = std::max(1, kelm_get_time());
  const int cursor = std::clamp(ed::at(ed::kCursorSfx), 0, 63);
  preview = {};
  preview.filters = cart->sfx[cursor].filters;
  preview.speed = 32;
  // The note's instrument is the shown sfx itself: its number stands in the waveform field, and
  // 128 marks it as custom.
  preview.notes[0] = {pitch, current(), 5, 0, 128};
  zandev_sound().kelm_play_sfx_ex(&preview, 0, 4, cart, 0);
}

// Which elements appear depends on the sfx's number, its waveform flag, its editor mode and the
// scale mode, which is why the toggles above ask for a rebuild. Building can also write to the
// cart: it strips a stray waveform flag.
void build_sfx_editor_view() {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  const int S = current();
  sfx_record &s = cart->sfx[S];
  // Only sfx 0-7 can be waveform instruments.
  if (S >= 8) s.loop_start &= ~128;
  const bool wave = sfx_in_waveform_mode(cart, S), tracker = s.editor_mode == SFX_EDIT_TRACKER;
  add_view_element(4, 0, 10, 8, vhand_button, 61);
  add_view_element(14, 0, 10, 8, vhand_button, 63);
  add_view_element(2, 10, 8, 8, vhand_button, 49);
  add_view_element(19, 10, 8, 8, vhand_button, 51);
  add_view_element(10, 10, 8, 8, vhand_current_sfx_index);
  if (tracker || wave)
    for (int i = 0; i < 4; i++)
      add_view_element(wave ? 60 + 6 * i : 18 + 6 * i, wave ? 10 : 19, 5, 7, vhand_octave_chooser, i + 1);
  if (tracker && !wave)
    for (int i = 0; i < 8; i++) add_view_element(18 + 3 * i, 28, 3, 7, vhand_volume_chooser, i);
  // Waveform mode hides the speed and loop fields because their bits hold the octave and the mode;
  // a click on the loop start would clamp it to 63 and so lose bit 128.
  if (!wave) {
    for (int k = 0; k < 8; k++) add_view_element(46 + 9 * k, 18, 8, 8, vhand_instrument_radio, k);
    add_view_element(121, 20, 4, 4, vhand_instrument_mode_radio);
    if (tracker)
      for (int k = 0; k < 8; k++) add_view_element(46 + 9 * k, 28, 8, 8, vhand_effect_radio, k);
    add_view_element(49, 10, 12, 7, vhand_data_field, FIELD_SPEED);
    add_view_element(91, 10, 12, 7, vhand_data_field, FIELD_LOOP_START);
    add_view_element(105, 10, 12, 7, vhand_data_field, FIELD_LOOP_END);
  }
  if (S < 8) {
    add_view_element(119, 12, 7, 5, vhand_toggle_waveform_mode);
    if (wave) add_view_element(94, 12, 16, 5, vhand_toggle_waveform_low_octave);
  }
  if (!tracker) {
    if (wave) {
      add_view_element(0, 20, 128, 100, vhand_sfx_wave);
      return;
    }
    add_view_element(0, 28, 128, 64, vhand_sfx_pitch);
    if (scale_mode) {
      add_view_element(0, 102, 80, 16, vhand_sfx_scale);
      for (int k = 0; k < 6; k++)
        add_view_element(78 + 16 * (k % 3), k < 3 ? 102 : 111, 15, 7, vhand_sfx_scale_button, k);
    } else {
      add_view_element(0, 102, 128, 16, vhand_sfx_volume);
    }
    add_view_element(117, 95, 8, 5, vhand_toggle_scale_mode);
    return;
  }
  if (wave)
    add_view_element(0, 20, 128, 84, vhand_sfx_wave);
  else
    for (int k = 0; k < 4; k++) add_view_element(3 + 31 * k, 39, 29, 65, vhand_sfx_pattern, S, 8, 8 * k);
  for (int i = SLIDER_NOIZ; i <= SLIDER_DAMPEN; i++) {
    const bool flag = i < SLIDER_DETUNE;
    add_view_element(flag ? 4 + 21 * i : 46 + 27 * (i - SLIDER_DETUNE), 114, flag ? 15 : 23, 5,
                     vhand_channel_fx_slider, i);
  }
}
