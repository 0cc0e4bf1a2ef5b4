// The tracker column: the notes of one sfx as rows, with the note cursor and the mouse
// selection of note cells. The music view shows one per enabled channel and, while it follows a
// song it started, keeps them on the pattern and the note that play; the sfx view's tracker
// mode shows four of them side by side.
#include <algorithm>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/snapshots.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/platform/input.h"

namespace {

bool shift_held() { return kelm_get_key_state(KELM_KEY_SHIFT) != 0; }

// The first row shown lies in val[2]; eleven of the 32 rows fit the music view's column.
int first_row_clamped(int row) { return std::clamp(row, 0, 21); }

// Keeps the music view on the song it started: the pattern that plays becomes the current one
// and the column scrolls to the note that plays.
void follow_song(guie *e, int s) {
  const SoundServices &sound = zandev_sound();
  if (ed::at(ed::kCursorSfx) != -1 || !sound.kelm_music_is_playing()) return;
  const int p = sound.kelm_get_zandev_song_pattern();
  if (p < 0 || p > 63) return;
  if (p != ed::at(ed::kPattern)) {
    ed::at(ed::kPattern) = p;
    pstate.rebuild_view = 1;
    int32_t &scroll = ed::at(ed::kPatternScroll);
    scroll = std::max(std::min((int)scroll, p), p - 4);
  }
  const int k = sound.kelm_get_sfx_playing_note(&cart_state.cart->sfx[s]);
  if (k < 0) return;
  e->val[2] = k - 5;
  if (s == ed::at(ed::kCurrentSfx)) ed::at(ed::kCursorRow) = k;
}

}  // namespace

void vhand_sfx_pattern(guie *e, int x, int y, int buttons, int event) {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  const int s = std::clamp(e->val[0], 0, 63);
  if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) backup_audio();
  // Following a song ends at the first event of a column once nothing plays.
  if (!zandev_sound().kelm_any_sound_is_playing()) ed::at(ed::kCursorSfx) = ed::at(ed::kCurrentSfx);
  if (event == KELM_GUI_PRESS) {
    ed::at(ed::kRangeSelected) = 0;
    set_current_sfx(s);
    ed::at(ed::kShownSfx) = s;
    ed::at(ed::kCursorSfx) = s;
  }
  if (pstate.editor_view == VIEW_MUSIC) {
    int mouse_buttons = 0;
    kelm_get_mouse(nullptr, nullptr, &mouse_buttons);
    if (!mouse_buttons) e->val[2] = ed::at(ed::kCursorRow) - 5;
    follow_song(e, s);
    e->val[2] = first_row_clamped(e->val[2]);
  }
  if (event == KELM_GUI_WHEEL) {
    ed::at(ed::kCursorRow) = std::clamp(ed::at(ed::kCursorRow) - y, 0, 31);
    return;
  }
  if (event == KELM_GUI_DRAW) {
    if (e->h <= 0) return;
    KelmBitmap *t = e->target;
    kelm_set_clip(t, e->x, e->y, e->x + e->w, e->y + e->h);
    kelm_rectfill(t, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, 5);
    for (int i = 0; i < e->val[1]; i++) {
      const int row = e->val[2] + i;
      if (row > 31) break;
      draw_sfx_note(t, e->x + 1, e->y + 2 + 8 * i, &cart->sfx[s], row);
    }
    kelm_reset_clip(t);
    kelm_rect(t, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, 0);
    return;
  }
  if (event != KELM_GUI_PRESS && event != KELM_GUI_HELD && event != KELM_GUI_CLICK &&
      event != KELM_GUI_DOUBLE_PRESS)
    return;
  // The cell under the pointer: five columns over the row's width, one row per 8 pixels.
  const int column =
      std::clamp(((x - e->x) * 6 + 12) / std::max(1, e->w) - 1, int{CELL_NOTE}, int{CELL_EFFECT});
  const int row = std::clamp(e->val[2] + (y - e->y - 1) / 8, 0, 31);
  KelmBitmap *mask = sfx_selection_layer(s)->selection;
  int32_t &anchor_x = ed::at(ed::kSelOriginX), &anchor_y = ed::at(ed::kSelOriginY);
  if (event == KELM_GUI_PRESS) {
    ed::at(ed::kCursorColumn) = column;
    ed::at(ed::kCursorRow) = row;
    kelm_clear_bitmap(mask);
    if (!shift_held()) anchor_x = column, anchor_y = row;
  } else if (event == KELM_GUI_HELD) {
    if (buttons && (e->flags & KELM_GUIE_HOVER)) {
      if (!shift_held()) kelm_clear_bitmap(mask);
      select_note_cells(s, anchor_x, anchor_y, column, row);
    }
  } else if (event == KELM_GUI_CLICK) {
    if (pstate.editor_view == VIEW_MUSIC) e->val[2] = first_row_clamped(ed::at(ed::kCursorRow) - 5);
    if (!shift_held()) kelm_clear_bitmap(mask);
  } else {
    select_note_cells(s, 0, row, 4, row);
    e->flags &= ~KELM_GUIE_PRESSED;
  }
}
