// Buttons of the console's 8 players. Once per frame the keyboard, the game controllers and
// (in developer mode) the mouse are read into btn_state; update_buttons derives btnp_state
// with its auto-repeat; block_buttons keeps buttons that are held over into a new program or
// menu silent until they are released.
#include "console/runtime/button.h"

#include "console/lua/lruntime.h"
#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"

using namespace kqlua;

void (*button_joystick_reader)(int slot, int *x, int *y, int *buttons) = kelm_get_joystick;

namespace {

int reg(int address) { return zandev_peek(&pstate, pstate.ram_cart, address); }

// The newest key press (kelm_key_press_serial) when a button was last read or blocked: a
// blocked button whose key was pressed after that was released in between and is free again.
uint32_t press_seen[8][8];

// A key that reads as down and, with `after` (a press serial), was pressed anew after it.
bool key(int scancode, int64_t after = -1) {
  return kelm_get_key_state(scancode) != 0 && (after < 0 || kelm_key_press_serial(scancode) > after);
}

// Default keys of each button of players 0 and 1 (0 ends a list); the entry of button_keys
// that replaces them when set.
struct DefaultKeys {
  int entry;
  int keys[6];
};
const DefaultKeys player0_keys[7] = {
    {0, {KELM_KEY_LEFT, KELM_KEY_KP_4}},
    {1, {KELM_KEY_RIGHT, KELM_KEY_KP_6}},
    {2, {KELM_KEY_UP, KELM_KEY_KP_8}},
    {3, {KELM_KEY_DOWN, KELM_KEY_KP_5}},
    {4, {KELM_KEY_Z, KELM_KEY_C, KELM_KEY_N, KELM_KEY_KP_1, KELM_KEY_INSERT}},
    {5, {KELM_KEY_X, KELM_KEY_V, KELM_KEY_KP_2, KELM_KEY_DELETE}},
    {12, {KELM_KEY_P, KELM_KEY_RETURN, KELM_KEY_KP_ENTER}},
};
const DefaultKeys player1_keys[6] = {
    {6, {KELM_KEY_S}},
    {7, {KELM_KEY_F}},
    {8, {KELM_KEY_E}},
    {9, {KELM_KEY_D}},
    {10, {KELM_KEY_LSHIFT, KELM_KEY_TAB, KELM_KEY_W}},
    {11, {KELM_KEY_A, KELM_KEY_Q}},
};

// The keyboard reading of one button (step 1); with `after`, only keys pressed anew after
// that press serial count.
bool keyboard_button(int b, int p, int64_t after = -1) {
  const DefaultKeys *d = nullptr;
  int entry = -1;
  if (p == 0 && b <= 6) {
    d = &player0_keys[b];
    entry = d->entry;
  } else if (p == 1 && b <= 5) {
    d = &player1_keys[b];
    entry = d->entry;
  } else if ((p == 2 || p == 3) && b <= 5) {
    entry = (p == 2 ? 13 : 19) + b;
  }
  if (entry < 0) return false;
  int configured = app.button_keys[entry];
  if (configured) return key(configured, after);
  if (!d) return false;
  for (int k : d->keys)
    if (k && key(k, after)) return true;
  if (p == 0 && b == 5 && key(KELM_KEY_M, after) && !kelm_get_key_state(KELM_KEY_CTRL)) return true;
  if (p == 0 && b == 6 && key(KELM_KEY_ESCAPE, after) && pstate.machine_state == MACHINE_RUNNING &&
      pstate.running_cart && app.pause_state == PAUSE_CLOSED && pstate.overlay == OVERLAY_BROWSER)
    return true;
  return false;
}

// The developer mouse of step 2: right O, left X, middle pause for player 0.
bool mouse_button(int b, int p) {
  if (p != 0 || b < 4 || b > 6 ||
      (reg(REG_DEVKIT) & (DEVKIT_INPUT | DEVKIT_MOUSE_BUTTONS)) != (DEVKIT_INPUT | DEVKIT_MOUSE_BUTTONS))
    return false;
  int x = 0, y = 0, buttons = 0;  // left as they are when there is no window to map from
  kelm_get_mouse(&x, &y, &buttons);
  int bit = b == 4 ? 2 : b == 5 ? 1 : 4;
  return (buttons & bit) != 0;
}

int clamp_level(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

int merge_count() { return app.merge_joysticks > 0 ? app.merge_joysticks : 1; }

bool pause_menu_open() { return app.pause_state != PAUSE_CLOSED; }

int initial_delay() {
  if (pause_menu_open()) return 16;
  return get_repeat_delay() * get_btnp_update_fps() / 30 + 1;
}

int repeat_interval() {
  if (pause_menu_open()) return 4;
  return get_repeat_delay_2() * get_btnp_update_fps() / 30;
}

int push_bit_field(lua_State *L, int32_t (*table)[8]) {
  int v = 0;
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < 8; b++)
      if (table[p][b]) v |= 1 << (p * 8 + b);
  lua_pushinteger(L, v);
  return 1;
}

int button_api(lua_State *L, int32_t (*table)[8]) {
  int nargs = lua_gettop(L);
  if (nargs == 0) return push_bit_field(L, table);
  spend_cpu(4);
  int b = arg_int(L, 1);
  b = b < 0 ? 0 : b > 7 ? 7 : b;
  int p = nargs >= 2 ? arg_int(L, 2) : 0;
  if (p < 0 || p > 7) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, table[p][b] != 0);
  return 1;
}

}  // namespace

int controller_button(int b, int c) {
  int x = 0, y = 0, bits = 0;
  button_joystick_reader(c, &x, &y, &bits);
  switch (b) {
    case 0:
    case 1:
    case 2:
    case 3: {
      int64_t dead = (int64_t)x * (x / 2) + (int64_t)y * (y / 2);
      if (dead <= 134217728) {
        static const int dpad[4] = {13, 14, 11, 12};
        return (bits >> dpad[b]) & 1 ? 255 : 0;
      }
      int v = b == 0 ? -x / 128 : b == 1 ? x / 128 : b == 2 ? -y / 128 : y / 128;
      return clamp_level(v);
    }
    case 4:
      return (bits & (1 << 0 | 1 << 3)) ? 255 : 0;
    case 5:
      return (bits & (1 << 1 | 1 << 2)) ? 255 : 0;
    case 6:
      return (bits & (1 << 6)) ? 255 : 0;
    default:
      return 0;
  }
}

int player_button(int b, int p) {
  if (p < 0 || p > 7) return 0;
  int j = app.joystick_index, m = merge_count();
  if (p < j) return 0;
  if (p == j) {
    int best = 0;
    for (int c = 0; c < m; c++) {
      int v = controller_button(b, c);
      if (v > best) best = v;
    }
    return best;
  }
  return controller_button(b, p - j + m - 1);
}

int player_key(int b, int p) { return keyboard_button(b, p) || mouse_button(b, p); }

void read_buttons() {
  for (auto &row : pstate.btn_state)
    for (int32_t &v : row) v = 0;
  if (app.glitch_test >= 1) {
    for (int p = 0; p < 8; p++)
      for (int b = 0; b < 6; b++) pstate.btn_state[p][b] = (int32_t)kelm_random(2);
    return;
  }
  const uint32_t newest_press = kelm_last_key_press_serial();
  for (int p = 0; p < 8; p++) {
    for (int b = 0; b < 8; b++) {
      bool pressed = player_key(b, p) || player_button(b, p) > 128;
      // A tap that came after the block (the key went up and down again between two readings,
      // as with two taps a frame apart) is a new press, not the held one.
      if (pressed && pstate.btn_blocked[p][b] && keyboard_button(b, p, press_seen[p][b]))
        pstate.btn_blocked[p][b] = 0;
      press_seen[p][b] = newest_press;
      if (pressed) {
        if (pstate.btn_blocked[p][b]) continue;
        pstate.btn_state[p][b] = 1;
        if (!pstate.btn_last[p][b]) pstate.btn_repeat[p][b] = initial_delay();
      } else {
        pstate.btn_blocked[p][b] = 0;
      }
    }
  }
  pstate.wheel_x = kelm_state.mouse_wheel_copy_x;
  pstate.wheel_y = kelm_state.mouse_wheel_copy_y;
  pstate.pointer_dx = kelm_state.mouse_motion_x;
  pstate.pointer_dy = kelm_state.mouse_motion_y;
  kelm_state.mouse_wheel_copy_x = kelm_state.mouse_wheel_copy_y = 0;
  kelm_state.mouse_motion_x = kelm_state.mouse_motion_y = 0;
}

void update_buttons() {
  bool read_first = pstate.machine_state == MACHINE_RUNNING && pstate.running_cart && !pause_menu_open();
  if (read_first) read_buttons();
  for (int p = 0; p < 8; p++) {
    for (int b = 0; b < 8; b++) {
      pstate.btnp_state[p][b] = pstate.btn_state[p][b] == 1 && !pstate.btn_blocked[p][b] &&
                                (!pstate.btn_last[p][b] || pstate.btn_repeat[p][b] == 1);
      pstate.btn_last[p][b] = pstate.btn_state[p][b];
    }
  }
  if (reg(REG_REPEAT_DELAY) != 255) {
    for (int p = 0; p < 8; p++)
      for (int b = 0; b < 8; b++) {
        int32_t &r = pstate.btn_repeat[p][b];
        if (r > 0 && --r == 0) r = repeat_interval();
      }
  }
  if (!read_first) read_buttons();
}

void block_button(int b, int p) {
  if (b < 0 || b > 7 || p < 0 || p > 7) return;
  pstate.btn_blocked[p][b] = 1;
  pstate.btn_state[p][b] = 0;
  press_seen[p][b] = kelm_last_key_press_serial();
}

void block_buttons() {
  int first = app.menu_callback_pending ? 2 : 0;
  int delay = initial_delay();
  for (int p = 0; p < 8; p++)
    for (int b = first; b < 8; b++) {
      block_button(b, p);
      pstate.btn_repeat[p][b] = delay;
    }
}

int button_pressed(int b, int p) {
  if (b < 0 || b > 7 || p < 0 || p > 7) return 0;
  if (!pstate.btn_last[p][b] || pstate.btn_repeat[p][b] == 1) return pstate.btn_state[p][b];
  return 0;
}

int button_pressed_nok(int b, int p) {
  if (b < 0 || b > 7 || p < 0 || p > 7) return 0;
  if (player_button(b, p) <= 0) return 0;
  return button_pressed(b, p);
}

int is_key_bound(int scancode) {
  if (!scancode) return 0;
  for (int i = 0; i < 6; i++)
    if (app.button_keys[i] == scancode) return 1;
  return 0;
}

int get_repeat_delay() {
  if (pause_menu_open()) return 15;
  int v = reg(REG_REPEAT_DELAY);
  return v ? v : 15;
}

int get_repeat_delay_2() {
  if (pause_menu_open()) return 4;
  int v = reg(REG_REPEAT_INTERVAL);
  return v ? v : 4;
}

int get_btnp_update_fps() {
  if (kelm_state.paused || pause_menu_open()) return 30;
  return pstate.target_fps > 0 ? pstate.target_fps : 30;
}

int kq_btn(lua_State *L) { return button_api(L, pstate.btn_state); }

int kq_btnp(lua_State *L) { return button_api(L, pstate.btnp_state); }
