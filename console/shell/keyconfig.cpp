// The key configuration screen (one keyboard key per button of the first two players and the
// pause button, captured one press at a time) and the controls help page of the pause menu.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/runtime/button.h"
#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "console/shell/menu.h"
#include "console/shell/shell.h"
#include "engine/gfx.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"

namespace {

constexpr int kEntries = 13;  // 0-5 player 1, 6-11 player 2, 12 pause
// Either of these keys stores 0 for the row, which stands for the default binding.
constexpr int kScancodeDelete = 76, kScancodeBackspace = 42;

// Row being captured, 0 to 12; 13 means that every row has been set and the new keys stay.
int key_index;
// Non-zero once an update has found no key down, so a key still held from the previous row cannot
// fill the next one.
int ready;
// Copy of app.button_keys taken on opening, put back if the screen closes early. Both copies move
// all 16 entries, so that array must hold at least 16.
int32_t saved_keys[16];

// Row names, padded to the width of 11 narrow characters (the O and X glyphs are double width).
constexpr const char *button_name[kEntries] = {
    "p1 left    ",   "p1 right   ",   "p1 up      ", "p1 down    ", "p1 \x8e      ",
    "p1 \x97      ", "p2 left    ",   "p2 right   ", "p2 up      ", "p2 down    ",
    "p2 \x8e      ", "p2 \x97      ", "pause      "};
// Shown for a row whose stored key is 0.
constexpr const char *default_key_name[kEntries] = {
    "left", "right", "up", "down", "z / c / n", "x / v / m", "s", "f", "e", "d", "tab", "q", "p / enter"};

// The cast matters: button names hold bytes such as 0x8e, which are negative where char is signed,
// and tolower is undefined for those.
void lower_case(char *s) {
  for (; *s; s++) *s = (char)tolower((unsigned char)*s);
}

bool any_key_down() {
  for (int k = 0; k < 512; k++)
    if (kelm_get_key_state(k)) return true;
  return false;
}

}  // namespace

int keyconfig_key_index() { return key_index; }

void keyconfig_init() {
  key_index = 0;
  ready = 0;
  memcpy(saved_keys, app.button_keys, sizeof saved_keys);
}

// Restores the old keys only while capture is unfinished: at row 5 they come back, at 13 the new
// ones are kept.
void keyconfig_close() {
  if (key_index <= 12) memcpy(app.button_keys, saved_keys, sizeof saved_keys);
}

// Alternates between waiting for release and capturing. The update that sees all keys up only sets
// ready; a key is taken on a later update at the earliest.
void keyconfig_update() {
  if (!ready) {
    ready = 1;
    if (any_key_down() || key_index > 12) ready = 0;
    return;
  }
  // The row limit is tested again for each scancode because key_index grows inside the loop;
  // otherwise a second key held during the last capture would be written to entry 13.
  for (int k = 0; k < 512 && key_index <= 12; k++) {
    if (!kelm_get_key_state(k)) continue;
    app.button_keys[key_index] = (k == kScancodeDelete || k == kScancodeBackspace) ? 0 : k;
    ready = 0;
    key_index++;
    // Empties the queue of typed keys, since after the last row any key reaching
    // keyconfig_keypress closes the screen.
    if (key_index > 12) {
      while (kelm_keypressed()) kelm_readkey();
    }
  }
}

void keyconfig_keypress(int c) {
  if (key_index <= 12) {
    if (c != 27) return;
    // Restoring comes before the redraw, so the last picture drawn shows the keys that are really
    // in force.
    keyconfig_close();
    keyconfig_draw(pstate.displays[0]);
    pstate.overlay = OVERLAY_NONE;
    return;
  }
  pstate.overlay = OVERLAY_NONE;
  pstate.cursor_y = 120;
}

void keyconfig_draw(KelmBitmap *bmp) {
  if (!bmp) return;
  kelm_rectfill(bmp, 0, 0, 127, 127, 1);
  kelm_rectfill(bmp, 4, 41, 123, 124, 6);
  kelm_rectfill(bmp, 0, 0, 127, 6, 7);
  draw_text(bmp, "player key config", 6, 1, 12);
  // Both players share six pictures: row 7 gives 169 + 1 = 170, the same as row 1. Pause has 175
  // and the finished state 168.
  const int picture = key_index == 12 ? 175 : key_index > 12 ? 168 : 169 + key_index % 6;
  if (KelmBitmap *p = resource_bitmap(picture)) kelm_draw_sprite(p, bmp, 0, 0, 6, 8, p->w, p->h);
  if (key_index < kEntries) {
    draw_text(bmp, "press key for:", 60, 12, 6);
    draw_text(bmp, button_name[key_index], 60, 19, 7);
    draw_text(bmp, "del for default", 60, 26, 13);
    draw_text(bmp, "esc to cancel", 60, 33, 13);
  } else {
    draw_text(bmp, "saved config.", 60, 12, 11);
    draw_text(bmp, "press escape", 60, 22, 12);
    draw_text(bmp, "to continue", 60, 29, 12);
  }
  for (int i = 0; i < kEntries; i++) {
    const int y = 44 + 6 * i;
    const int key = app.button_keys[i];
    // The key is clamped to 0-255 before the name lookup, and a null name prints as empty text.
    const char *name = key ? kelm_get_key_name(key < 0 ? 0 : key > 255 ? 255 : key) : default_key_name[i];
    char text[96];
    snprintf(text, sizeof text, "%s : %s", button_name[i], name ? name : "");
    lower_case(text);
    // Once key_index is 13 no row matches, so the highlight disappears.
    if (i == key_index) kelm_rectfill(bmp, 7, y - 1, 120, y + 5, 14);
    draw_text(bmp, text, 10, y, i == key_index ? 1 : 5);
  }
}

// Writes exactly one row's hint, at most seven characters and the terminator. The row must be 0 to
// 3, as it indexes the tables unchecked.
void controls_key_hint(int row, char out[8]) {
  static constexpr const char *builtin[4] = {"cursors", "z x/c v", "s f e d", "tab q w"};
  static constexpr int first[4] = {0, 4, 6, 10}, count[4] = {4, 2, 4, 2};
  const int32_t *keys = app.button_keys + first[row];
  bool configured = false;
  for (int j = 0; j < count[row]; j++) configured |= keys[j] != 0;
  // Keys bound to exactly these four scancodes get the built-in "cursors" text, as if nothing were
  // configured.
  const bool arrows = row == 0 && keys[0] == 80 && keys[1] == 79 && keys[2] == 82 && keys[3] == 81;
  if (!configured || arrows) {
    snprintf(out, 8, "%s", builtin[row]);
    return;
  }
  // Keys land at offsets 0, 2, 4 and 6, so the terminator at 7 survives; an unset key leaves its
  // blank.
  memcpy(out, "       ", 8);
  for (int j = 0; j < count[row]; j++) {
    if (!keys[j]) continue;
    const char *name = kelm_get_key_name(keys[j] < 0 ? 0 : keys[j] > 255 ? 255 : keys[j]);
    // Only one-character names fit a slot; longer or missing names become character 16.
    out[2 * j] = (name && name[0] && !name[1]) ? (char)tolower((unsigned char)name[0]) : (char)16;
  }
}

void draw_controls_button(KelmBitmap *bmp, int button, int player, int x, int y) {
  if (button < 0 || button > 6) return;
  static constexpr char letter[7] = {'l', 'r', 'u', 'd', 'o', 'x', 'p'};
  // Held means the key is down or the player's button value is above 128.
  const bool held = player_key(button, player) || player_button(button, player) > 128;
  if (KelmBitmap *b = resource_bitmap(held ? 248 : 247)) kelm_draw_sprite(b, bmp, 0, 0, x, y, 7, 7);
  // Adding 31 turns a letter into its button glyph: 'o' is 111 and gives 142 (0x8e), 'x' is 120
  // and gives 151 (0x97), the bytes used in button_name.
  const char glyph[2] = {(char)(letter[button] + 31), 0};
  draw_text(bmp, glyph, x, held ? y + 1 : y, 7);
}

void draw_paused_controls_menu(KelmBitmap *bmp) {
  if (!bmp) return;
  KelmBitmap *picture = resource_bitmap(246);
  const int w = picture ? picture->w : 96, h = picture ? picture->h : 96;
  const int hw = w / 2, hh = h / 2;
  const int x0 = 64 - hw, y0 = 64 - hh;
  // The tint reaches one pixel beyond the frame on each side: at the fallback size of 96 it covers
  // 15 to 112, the frame 16 to 111.
  draw_tinted_rect_adaptive(bmp, 63 - hw, 63 - hh, 64 + hw, 64 + hh, 1);
  kelm_rect(bmp, 64 - hw, 64 - hh, 63 + hw, 63 + hh, 7);
  if (picture) kelm_draw_sprite(picture, bmp, 0, 0, x0, y0, w, h);
  static constexpr int hint_y[4] = {34, 44, 61, 72};
  for (int row = 0; row < 4; row++) {
    char hint[8];
    controls_key_hint(row, hint);
    // Moves left two pixels per character to centre the hint on x = 90; seven characters start at
    // 76.
    draw_text(bmp, hint, 90 - 2 * (int)strlen(hint), hint_y[row], 13);
  }
  for (int player = 0; player < 2; player++) {
    const int y = y0 + 14 + 27 * player;
    for (int j = 0; j < 4; j++) draw_controls_button(bmp, j, player, x0 + 18 + 8 * j, y);
    draw_controls_button(bmp, 4, player, x0 + 18, y + 11);
    draw_controls_button(bmp, 5, player, x0 + 26, y + 11);
  }
  char count[48];
  snprintf(count, sizeof count, "%d joysticks detected", kelm_count_joysticks());
  draw_text(bmp, count, x0 + 5, y0 + 80, 13);
  // Drawn last so that the pointer lies over the panel, centred on the mouse position.
  if (KelmBitmap *pointer = resource_bitmap(89)) {
    int mx = 0, my = 0;
    kelm_get_mouse(&mx, &my, nullptr);
    kelm_draw_sprite(pointer, bmp, 0, 0, mx - pointer->w / 2, my - pointer->h / 2, pointer->w, pointer->h);
  }
}
