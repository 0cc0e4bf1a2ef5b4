// The keyboard pointer of the sprite, map, sfx and music views: player 0's direction keys move
// the mouse pointer and its O and X buttons act as the mouse buttons.
#include <algorithm>
#include <cstring>

#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/runtime/machine.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"

namespace {

constexpr int kDefaultKeys[6] = {80, 79, 82, 81, 29, 27};  // arrows, Z, X

// The canvas under the pointer and its cell size in screen pixels, or 0 when none.
int canvas_cell(const guie *e) {
  if (!e) return 0;
  if (e->handler == vhand_gfx_spriter) return 8 >> std::clamp(ed::at(ed::kGfxZoom), 0, 3);
  if (e->handler == vhand_map_editor) return 8 >> std::clamp(ed::at(ed::kMapZoom), 0, 3);
  return 0;
}

int snap(int v, int origin, int g) { return origin + (v - origin) / g * g + (g > 1 ? g / 2 - 1 : 0); }

}  // namespace

void move_keyboard_cursor(int cursor_snap) {
  if (kelm_get_key_state(KELM_KEY_SHIFT) || kelm_get_key_state(KELM_KEY_ALT) ||
      kelm_get_key_state(KELM_KEY_CTRL)) {
    kelm_state.mouse_button_keys[0] = kelm_state.mouse_button_keys[1] = 0;
    return;
  }
  int keys[6];
  for (int i = 0; i < 6; i++)
    keys[i] = app.button_keys[i] > 0 && app.button_keys[i] < 512 ? app.button_keys[i] : kDefaultKeys[i];
  kelm_state.mouse_button_keys[0] = keys[4];
  kelm_state.mouse_button_keys[1] = keys[5];
  bool any = false;
  for (int k : keys) any |= kelmkey[k] != 0;
  if (!any) return;
  int mx = 0, my = 0;
  kelm_get_mouse(&mx, &my, nullptr);
  const int over = kelm_gui_cursor_element();
  const guie *e = over >= 0 ? kelm_get_gui_element(over) : nullptr;
  const int g = cursor_snap ? canvas_cell(e) : 0;
  const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
  if (g > 0) {
    mx = snap(mx, e->x, g);
    my = snap(my, e->y, g);
    for (int d = 0; d < 4; d++)
      if (kelm_get_key_state(keys[d]) == KELM_KEYSTATE_PRESSED) mx += dx[d] * g, my += dy[d] * g;
  } else {
    for (int d = 0; d < 4; d++)
      if (kelmkey[keys[d]]) mx += dx[d], my += dy[d];
    // The hover flags still describe the old position: the element under the new one is looked
    // up, so a pointer that steps onto a canvas lands on its cell at once.
    const guie *c = kelm_gui_element_at(mx, my);
    const int cg = cursor_snap ? canvas_cell(c) : 0;
    if (cg > 0) {
      const int sx = snap(mx, c->x, cg), sy = snap(my, c->y, cg);
      if (sx < c->x + c->w - 1 && sy < c->y + c->h - 1) mx = sx, my = sy;
    }
  }
  kelm_set_mouse(std::clamp(mx, 0, 127), std::clamp(my, 0, 127));
  // The keys did their work here: no other handler sees them in this step.
  static_assert(sizeof app.saved_key_state == sizeof kelmkey);
  memcpy(app.saved_key_state, kelmkey, sizeof kelmkey);
  app.saved_key_state_held = 1;
  for (int k : keys) kelmkey[k] = 0;
  while (kelm_keypressed()) kelm_readkey();
}
