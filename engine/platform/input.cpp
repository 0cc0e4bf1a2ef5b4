// The event pump, key states, the key buffer, the mouse and the input seam.
#include "engine/platform/input.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/http.h"
#include "engine/kelm.h"
#include "engine/platform/controller.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/platform/video.h"
#include "engine/text.h"

// Turns host or seam input into the key, mouse and character state that programs read. Each pump
// call takes a snapshot of the keyboard, applies latches, repeats and blocks, then handles the
// queued events, which may change the same arrays and append characters to the key buffer. The
// getters only read what the pump left, so key states advance only when it runs. The seam replaces
// the keyboard and mouse state while enabled and feeds its events through the same queue handling.
uint8_t kelmkey[512];
// The key values as they were one pump earlier; key_state compares the two to tell a new press
// from a held key.
uint8_t last_kelmkey[512];
// A nonzero entry makes a key read as up until it has been released or freshly pressed.
uint8_t block_kelmkey[512];
// Characters in order of arrival, oldest first; -1 stands for a key press that gave no character.
int kelmkey_buffer[32];
int kelmkey_buffer_pos;
KelmBitmap *kelm_mouse_bmp = nullptr;
KelmBitmap *kelm_current_mouse_bmp = nullptr;

using namespace kelm_sdl;

// The key names are the host's scancodes: the ends of each run of keys.h.
constexpr int kKeyNameChecks[][2] = {
    {KELM_KEY_A, SDL_SCANCODE_A},
    {KELM_KEY_Z, SDL_SCANCODE_Z},
    {KELM_KEY_1, SDL_SCANCODE_1},
    {KELM_KEY_0, SDL_SCANCODE_0},
    {KELM_KEY_RETURN, SDL_SCANCODE_RETURN},
    {KELM_KEY_EQUALS, SDL_SCANCODE_EQUALS},
    {KELM_KEY_F1, SDL_SCANCODE_F1},
    {KELM_KEY_F12, SDL_SCANCODE_F12},
    {KELM_KEY_INSERT, SDL_SCANCODE_INSERT},
    {KELM_KEY_UP, SDL_SCANCODE_UP},
    {KELM_KEY_KP_ENTER, SDL_SCANCODE_KP_ENTER},
    {KELM_KEY_KP_1, SDL_SCANCODE_KP_1},
    {KELM_KEY_KP_0, SDL_SCANCODE_KP_0},
    {KELM_KEY_LCTRL, SDL_SCANCODE_LCTRL},
    {KELM_KEY_RGUI, SDL_SCANCODE_RGUI},
};
// Evaluated by the static_assert below, so a mismatch stops the build instead of mixing up keys at
// run time.
constexpr bool key_names_match() {
  for (const auto &k : kKeyNameChecks)
    if (k[0] != k[1]) return false;
  return true;
}
static_assert(key_names_match());

namespace {

constexpr int kKeys = 512;
constexpr int kBufferSize = 32;
constexpr int kMaxEmulatedText = 64;

// When held keys next report a repeat; one timer serves all keys.
int next_press_t;
// Set by each character that accept_char lets through, with or without Ctrl.
int last_ctrl_keypress_t;
// When a window last became active again; key_down uses it to drop a stray Tab.
int last_inactive_time;

// Mouse.
int virtual_mx, virtual_my;
// While set, kelm_get_mouse reports the warped position instead of the host's.
bool use_warped_mxy;
int warped_mx, warped_my, pre_warp_mx, pre_warp_my;
int mouse_focus_x = 16, mouse_focus_y = 16;
bool mouse_visible = true;

// Presses that came and went between two pumps: they read as down until a frame has been
// drawn, so that a tap reaches programs that look at the buttons only on the frames they draw.
uint32_t latched_buttons;  // SDL_BUTTON masks
uint8_t latched_keys[kKeys];
bool keep_taps;  // set by the update for the next pump only

// Fresh presses (key-down events that are not auto-repeats), numbered in order over all keys:
// a key that reads as held in two frames may have been released and pressed again between them.
uint32_t press_serial;
uint32_t key_press_serial[kKeys];

// The seam.
struct Seam {
  bool enabled = false;
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  int mouse_x = 0, mouse_y = 0;
  uint32_t buttons = 0;  // SDL_BUTTON masks
  std::deque<SDL_Event> queue;
};
Seam seam;

const Uint8 *keyboard_state(int *n) {
  if (seam.enabled) {
    *n = SDL_NUM_SCANCODES;
    return seam.keys;
  }
  *n = 0;
  // The null comes with a count of 0, so the pump's loops never touch it.
  if (!video_started) return nullptr;
  return SDL_GetKeyboardState(n);
}

SDL_Keymod mod_state() {
  // With the seam on, modifiers come from its own keys alone, so the real keyboard's Shift or Ctrl
  // has no influence.
  if (!seam.enabled) return video_started ? SDL_GetModState() : KMOD_NONE;
  struct Mod {
    int scancode;
    int mod;
  };
  static constexpr Mod kMods[] = {
      {SDL_SCANCODE_LCTRL, KMOD_LCTRL},   {SDL_SCANCODE_RCTRL, KMOD_RCTRL},
      {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT}, {SDL_SCANCODE_RSHIFT, KMOD_RSHIFT},
      {SDL_SCANCODE_LALT, KMOD_LALT},     {SDL_SCANCODE_RALT, KMOD_RALT},
      {SDL_SCANCODE_LGUI, KMOD_LGUI},     {SDL_SCANCODE_RGUI, KMOD_RGUI},
  };
  int m = 0;
  for (const Mod &k : kMods)
    if (seam.keys[k.scancode]) m |= k.mod;
  return static_cast<SDL_Keymod>(m);
}

uint32_t mouse_state(int *x, int *y) {
  if (seam.enabled) {
    *x = seam.mouse_x;
    *y = seam.mouse_y;
    // Latched buttons are added in, so a button pressed and released within one pump still reads
    // as down.
    return seam.buttons | latched_buttons;
  }
  *x = *y = 0;
  if (!video_started) return latched_buttons;
  return SDL_GetMouseState(x, y) | latched_buttons;
}

bool poll_event(SDL_Event *ev) {
  // Queued seam events come first, even while the seam is disabled; SDL's own events follow in
  // either case.
  if (!seam.queue.empty()) {
    *ev = seam.queue.front();
    seam.queue.pop_front();
    return true;
  }
  return sdl_started && SDL_PollEvent(ev);
}

// In the seam the position changes at once and no motion event is queued for it.
void warp_mouse(int x, int y) {
  if (seam.enabled) {
    seam.mouse_x = x;
    seam.mouse_y = y;
  } else if (sdl_window) {
    SDL_WarpMouseInWindow(sdl_window, x, y);
  }
}

bool held(int pseudo) { return kelm_get_key_state(pseudo) != 0; }

int clamp_sleep(int ms) { return std::clamp(ms, 0, 200); }

// Id 0, an event without a window, counts as the main window's.
bool is_main_window(Uint32 id) { return id == 0 || (sdl_window && id == SDL_GetWindowID(sdl_window)); }

// The US-layout character of a key for the text-input emulation, or 0.
int us_layout_char(SDL_Keycode k, bool shift) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<int>(k);
  if (k >= SDLK_0 && k <= SDLK_9) {
    static constexpr char kShifted[] = {')', '!', '@', '#', '$', '%', '^', '&', '*', '('};
    // The table starts with the character above 0: Shift and 2 gives index 2, '@'.
    return shift ? kShifted[k - SDLK_0] : static_cast<int>(k);
  }
  struct Pair {
    SDL_Keycode key;
    char plain, shifted;
  };
  static constexpr Pair kPairs[] = {
      {SDLK_MINUS, '-', '_'},       {SDLK_EQUALS, '=', '+'},       {SDLK_BACKQUOTE, '`', '~'},
      {SDLK_LEFTBRACKET, '[', '{'}, {SDLK_RIGHTBRACKET, ']', '}'}, {SDLK_SEMICOLON, ';', ':'},
      {SDLK_QUOTE, '\'', '"'},      {SDLK_BACKSLASH, '\\', '|'},   {SDLK_COMMA, ',', '<'},
      {SDLK_PERIOD, '.', '>'},      {SDLK_SLASH, '/', '?'},        {SDLK_SPACE, ' ', ' '},
  };
  for (const Pair &p : kPairs)
    if (p.key == k) return shift ? p.shifted : p.plain;
  return 0;
}

// State of one pump call.
struct Pump {
  // Read once per call, so all events of one pump carry the same time.
  int now = 0;
  bool buffered = false;    // a character went into the key buffer
  bool press_seen = false;  // a mouse button went down during this call
  int emulated[kMaxEmulatedText];
  int emulated_count = 0;
};

// alt_at_key: Alt was down when the key went down (its event says so), also when it has been
// released by the time the event is handled.
void accept_char(Pump &p, int c, bool alt_at_key = false) {
  if (!c) return;
  // With Ctrl alone held, a character within 39 ms of the last accepted one is dropped: after one
  // at 1000, one at 1039 is ignored and one at 1040 is taken.
  if (held(KELM_KEY_CTRL) && !held(KELM_KEY_ALT) && !held(KELM_KEY_SHIFT) &&
      p.now - last_ctrl_keypress_t <= 39)
    return;
  last_ctrl_keypress_t = p.now;
  if (c == 13 && (held(KELM_KEY_ALT) || alt_at_key) && !block_kelmkey[SDL_SCANCODE_RETURN]) {
    kelm_toggle_fullscreen();
    // Blocked so that Return does not also read as pressed to the program while it stays down.
    block_kelmkey[SDL_SCANCODE_RETURN] = 1;
    return;
  }
  if (c == 'q' && held(KELM_KEY_CTRL)) quit_program();
  // When the buffer is full the newest character is lost, not the oldest.
  if (kelmkey_buffer_pos < kBufferSize) kelmkey_buffer[kelmkey_buffer_pos++] = c;
  // Set even when the buffer was full, which keeps the pump from trying to add a -1 entry.
  p.buffered = true;
}

// Marks the key as down at once, without waiting for the next snapshot, and returns its character
// for accept_char, or 0 when it has none.
int key_down(Pump &p, const SDL_KeyboardEvent &key) {
  int s = key.keysym.scancode;
  if (s < 0 || s >= kKeys) return 0;
  const int mapped = cconfig.scancode_map[s];
  if (mapped > 0 && mapped < kKeys) {
    s = mapped;
  } else if (!cconfig.reverse_scancode_map[s]) {
    // Written only when zero, so that a repeat mark of 3 set earlier in this pump survives.
    if (!kelmkey[s]) kelmkey[s] = 1;
  }
  if (!key.repeat) {
    latched_keys[s] = 1;
    // Counting starts at 1, which leaves 0 to mean not pressed.
    key_press_serial[s] = ++press_serial;
    // Down in the last frame and down again now: it was released between the two, so this is
    // a new press. Either way a key blocked until its release is free again: blocks are set by
    // an update, after the pump that took the press they are meant for, and a key pressed
    // again before the next pump reads as down there, so that pump would never free it.
    last_kelmkey[s] = block_kelmkey[s] = 0;
  }
  // The global shortcuts come before the key's character.
  if (kelm_get_key_state(SDL_SCANCODE_F11)) {
    kelm_toggle_fullscreen();
    // F11 still reads as down when the next key event arrives; the block keeps that event from
    // toggling again.
    block_kelmkey[SDL_SCANCODE_F11] = 1;
  }
  if (kelm_get_key_state(SDL_SCANCODE_F4) && held(KELM_KEY_ALT)) quit_program();

  // The event's key code belongs to the physical key, so a remapped key needs the code of its
  // target.
  const SDL_Keycode k =
      mapped > 0 && mapped < kKeys ? SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(s)) : key.keysym.sym;
  int c = 0;
  switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      c = 13;
      break;
    case SDLK_BACKSPACE:
      c = 8;
      break;
    case SDLK_ESCAPE:
      c = 27;
      break;
    case SDLK_TAB:
      // The Tab of an Alt+Tab switch must not reach the program: with the window active again at
      // 5000, a Tab at 5039 is dropped and one at 5040 gives 9.
      c = held(KELM_KEY_ALT) || p.now - last_inactive_time <= 39 ? 0 : 9;
      break;
    case SDLK_RIGHT:
    case SDLK_LEFT:
    case SDLK_DOWN:
    case SDLK_UP:
      // SDLK_RIGHT is 0x4000004F; without the mask bit 0x4F is left, its scancode.
      kelmkey[k & ~SDLK_SCANCODE_MASK] = 1;  // an arrow's key code is its scan code, marked
      break;
    default:
      break;
  }
  if (held(KELM_KEY_CTRL) && !held(KELM_KEY_ALT) && !held(KELM_KEY_SHIFT)) {
    if (k >= SDLK_a && k <= SDLK_z) {
      c = static_cast<int>(k);
      // Marks the key by its letter, not its place: on a layout that puts A where the US one has
      // Q, Ctrl+A still shows up as SDL_SCANCODE_A.
      kelmkey[SDL_SCANCODE_A + (k - SDLK_a)] = 1;
    } else if (k >= SDLK_0 && k <= SDLK_9) {
      c = static_cast<int>(k);
      kelmkey[s] = 1;
    }
  }
  // AltGr can arrive as right Alt together with Ctrl; clearing Ctrl keeps the characters typed
  // with it from being taken for shortcuts.
  if (kelmkey[SDL_SCANCODE_RALT]) kelmkey[SDL_SCANCODE_LCTRL] = kelmkey[SDL_SCANCODE_RCTRL] = 0;
  // Keys that already gave a character are left out, or they would enter the buffer twice.
  if (cconfig.emulate_textinput && c == 0 && p.emulated_count < kMaxEmulatedText) {
    const int t = us_layout_char(k, held(KELM_KEY_SHIFT));
    if (t) p.emulated[p.emulated_count++] = t;
  }
  return c;
}

void window_event(Pump &p, const SDL_WindowEvent &w) {
  switch (w.event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Only the main window's loss of focus deactivates the program, while any window coming back
      // activates it.
      if (is_main_window(w.windowID)) kelm_system_active = 0;
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      kelm_system_active = 1;
      last_inactive_time = p.now;
      if (sdl_window_display && w.windowID == SDL_GetWindowID(sdl_window_display) && sdl_window)
        SDL_RaiseWindow(sdl_window);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      kelm_quit = 1;
      kelm_debugf("window closed (%d)\n", static_cast<int>(w.event));
      break;
    default:
      break;
  }
}

void mouse_motion(const SDL_MouseMotionEvent &m) {
  int ww, wh;
  window_size(&ww, &wh);
  // While locked, the pointer is kept at the window's centre and motion is measured from there. In
  // a 640 by 480 window an event at (330, 236) gives dx 10 and dy -4.
  if (kelm_state.mouse_locked && ww > 1 && wh > 1) {
    const int dx = m.x - ww / 2, dy = m.y - wh / 2;
    kelm_state.mouse_dx += dx;
    kelm_state.mouse_dy += dy;
    virtual_mx = std::clamp(virtual_mx + dx, 0, ww - 1);
    virtual_my = std::clamp(virtual_my + dy, 0, wh - 1);
    // The warp can cause a motion event at the centre; its deltas are zero, so it does not lead to
    // another warp.
    if (dx || dy) warp_mouse(ww / 2, wh / 2);
  }
  if (kelm_state.mouse_dx || kelm_state.mouse_dy) {
    kelm_state.mouse_motion_x += kelm_state.mouse_dx;
    kelm_state.mouse_motion_y += kelm_state.mouse_dy;
    kelm_state.mouse_dx = kelm_state.mouse_dy = 0;
  }
}

void handle_event(Pump &p, const SDL_Event &ev) {
  int c = 0;
  switch (ev.type) {
    case SDL_QUIT:
      quit_program();
      break;
    case SDL_WINDOWEVENT:
      window_event(p, ev.window);
      break;
    case SDL_KEYDOWN:
      c = key_down(p, ev.key);
      break;
    case SDL_TEXTINPUT:
      // Only text of a single byte is taken: a letter outside ASCII takes two or more bytes in
      // UTF-8 and is ignored.
      if (!cconfig.emulate_textinput && ev.text.text[0] && !ev.text.text[1])
        c = static_cast<unsigned char>(ev.text.text[0]);
      break;
    case SDL_MOUSEBUTTONDOWN:
      p.press_seen = true;
      // SDL_BUTTON shifts a bit by the number minus one, so only 1 to 32 fit the 32-bit mask.
      if (ev.button.button >= 1 && ev.button.button <= 32) latched_buttons |= SDL_BUTTON(ev.button.button);
      break;
    case SDL_MOUSEBUTTONUP:
      if (p.press_seen) {
        kelm_state.last_click_button = ev.button.button;
        kelm_state.last_click_time = p.now;
      }
      break;
    case SDL_MOUSEWHEEL:
      kelm_state.mouse_wheel_x += ev.wheel.x;
      kelm_state.mouse_wheel_y += ev.wheel.y;
      kelm_state.mouse_wheel_copy_x = kelm_state.mouse_wheel_x;
      kelm_state.mouse_wheel_copy_y = kelm_state.mouse_wheel_y;
      break;
    case SDL_MOUSEMOTION:
      mouse_motion(ev.motion);
      break;
    case SDL_DROPFILE:
      if (ev.drop.file) {
        // Paths longer than the field are cut; the field always ends in a zero byte.
        std::snprintf(kelm_state.dropped_file, sizeof kelm_state.dropped_file, "%s", ev.drop.file);
        SDL_free(ev.drop.file);  // SDL's copy (the seam's events carry SDL_strdup copies)
        if (sdl_window) SDL_RaiseWindow(sdl_window);
      }
      break;
    case SDL_CONTROLLERDEVICEADDED:
      kelm_controller_added(ev.cdevice.which);
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      kelm_controller_removed(ev.cdevice.which);
      break;
    default:
      break;
  }
  accept_char(p, c, ev.type == SDL_KEYDOWN && (ev.key.keysym.mod & KMOD_ALT) != 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The pump

int kelm_handle_system_messages() {
  const bool foreground = cconfig.framebuffer || kelm_system_active || has_keyboard_focus();
  kelm_delay(clamp_sleep(foreground ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms));
  // Counted before the time is read: on the frame clock this is what moves p.now forward.
  count_frame();
  Pump p;
  p.now = kelm_get_time();
  if (video_started) SDL_ShowCursor(0);

  int n = 0;
  const Uint8 *state = keyboard_state(&n);
  n = std::min(n, kKeys);
  uint8_t snap[kKeys] = {};
  for (int k = 0; k < n; k++) {
    if (!state[k]) continue;
    const int b = cconfig.scancode_map[k];
    // A remapped key shows only under its target, so the program never sees the physical one in
    // the snapshot.
    snap[b > 0 && b < kKeys ? b : k] = 1;
  }
  // A tap stays down until a frame has been drawn (the last frame's update may have skipped
  // its drawing, and with it the program's step).
  if (skip_frame || keep_taps) {
    for (int k = 0; k < n; k++) snap[k] |= latched_keys[k];
  } else {
    // These latches come from the previous pump's events and have served their frame; the events
    // handled below set new ones.
    std::memset(latched_keys, 0, sizeof latched_keys);
    latched_buttons = 0;
  }
  keep_taps = false;
  for (int k = 0; k < n; k++) {
    // Tested before last_kelmkey is overwritten. A key first seen in the snapshot at 1000 repeats
    // from 1500, then about every 80 ms.
    if (snap[k] && !last_kelmkey[k]) next_press_t = p.now + 500;
    // Takes over what the last pump's events wrote as well, so a press reported there reads as
    // held from now on.
    last_kelmkey[k] = kelmkey[k];
    kelmkey[k] = snap[k];
  }
  const SDL_Keymod mod = mod_state();
  if (mod & KMOD_LCTRL) kelmkey[SDL_SCANCODE_LCTRL] = 1;
  if (mod & KMOD_RCTRL) kelmkey[SDL_SCANCODE_RCTRL] = 1;
  if (mod & KMOD_LALT) kelmkey[SDL_SCANCODE_LALT] = 1;
  if (mod & KMOD_RALT) kelmkey[SDL_SCANCODE_RALT] = 1;
  if (mod & KMOD_LGUI) kelmkey[500] = 1;
  if (mod & KMOD_RGUI) kelmkey[501] = 1;
  if (p.now >= next_press_t) {
    for (int k = 0; k < kKeys; k++)
      if (kelmkey[k] == 1 && !block_kelmkey[k]) kelmkey[k] = 3;
    next_press_t = p.now + 80;
  }
  for (int k = 0; k < kKeys; k++)
    if (!kelmkey[k]) block_kelmkey[k] = 0;

  SDL_Event ev;
  while (poll_event(&ev)) handle_event(p, ev);

  // Keys without a character, such as the arrows, put a single -1 in the buffer so that a program
  // waiting in kelm_readkey wakes up.
  if (!p.buffered && p.emulated_count == 0) {
    for (int k = 0; k < kKeys; k++) {
      if (kelm_get_key_state(k) == KELM_KEYSTATE_PRESSED) {
        if (kelmkey_buffer_pos < kBufferSize) kelmkey_buffer[kelmkey_buffer_pos++] = -1;
        break;
      }
    }
  }
  // Emulated text follows the characters that the events above buffered directly, and stops where
  // the buffer is full.
  for (int i = 0; i < p.emulated_count && kelmkey_buffer_pos < kBufferSize; i++)
    kelmkey_buffer[kelmkey_buffer_pos++] = p.emulated[i];
  kelm_sweep_wget_job_threads();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Keys

int kelm_keys_init() {
  std::memset(kelmkey, 0, sizeof kelmkey);
  std::memset(last_kelmkey, 0, sizeof last_kelmkey);
  std::memset(block_kelmkey, 0, sizeof block_kelmkey);
  kelmkey_buffer_pos = 0;
  std::memset(latched_keys, 0, sizeof latched_keys);
  latched_buttons = 0;
  keep_taps = false;
  // press_serial itself runs on, so a serial remembered from before is never given out again.
  std::memset(key_press_serial, 0, sizeof key_press_serial);
  next_press_t = 0;
  last_ctrl_keypress_t = 0;
  last_inactive_time = 0;
  virtual_mx = virtual_my = 0;
  use_warped_mxy = false;
  kelm_key_entry_platform.readkey = kelm_readkey;
  kelm_key_entry_platform.frame = [] {
    kelm_blit_back_page();
    kelm_handle_system_messages();
  };
  return 0;
}

void kelm_keys_exit() {}

// A key down in this pump but not in the last is pressed; one down in both is held, unless its
// repeat mark of 3 makes it pressed again. A blocked key reads as up.
static int key_state(int k) {
  if (k < 0 || k >= kKeys || !kelmkey[k] || block_kelmkey[k]) return 0;
  if (!last_kelmkey[k] || kelmkey[k] == 3) return KELM_KEYSTATE_PRESSED;
  return KELM_KEYSTATE_HELD;
}

int kelm_get_key_state(int k) {
  static constexpr int kPairs[][4] = {
      // pseudo key, then the keys tried in order (0 ends)
      {KELM_KEY_SHIFT, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT, 0},
      {KELM_KEY_CTRL, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL, 500},
      {KELM_KEY_ALT, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT, 0},
      {KELM_KEY_GUI, 500, 501, 0},
      {KELM_KEY_EXTRA, 502, 503, 0},
  };
  if (k < 0) {
    for (const auto &row : kPairs) {
      if (row[0] != k) continue;
      // The first key that is down decides: left Shift held and right Shift newly pressed gives
      // held.
      for (int i = 1; i < 4 && row[i]; i++)
        if (int s = key_state(row[i])) return s;
      // The Ctrl row has no room for a fourth key, so the right GUI key is tried here; both GUI
      // keys count as Ctrl.
      if (k == KELM_KEY_CTRL) return key_state(501);
      return 0;
    }
    return 0;
  }
  return key_state(k);
}

int kelm_get_any_key_down() {
  // Reads the raw values, so a blocked key counts too; with several keys down the lowest scancode
  // is returned.
  for (int k = 0; k < kKeys; k++)
    if (kelmkey[k] && k != SDL_SCANCODE_CAPSLOCK) return k;
  return 0;
}

void kelm_keep_taps() { keep_taps = true; }

uint32_t kelm_key_press_serial(int k) { return k >= 0 && k < kKeys ? key_press_serial[k] : 0; }

uint32_t kelm_last_key_press_serial() { return press_serial; }

int kelm_keypressed() { return kelmkey_buffer_pos > 0; }

// Waits by pumping. The result can be -1 for a key without a character, and 0 once the program is
// quitting with nothing left in the buffer.
int kelm_readkey() {
  while (kelmkey_buffer_pos <= 0) {
    kelm_handle_messages();
    // A closed window ends the wait: otherwise a program waiting for a key could never quit.
    if (kelm_quit && kelmkey_buffer_pos <= 0) return 0;
  }
  const int c = kelmkey_buffer[0];
  kelmkey_buffer_pos--;
  std::memmove(kelmkey_buffer, kelmkey_buffer + 1, sizeof(int) * kelmkey_buffer_pos);
  return c;
}

const char *kelm_get_key_name(int scancode) {
  // Shared by all calls: a returned name is overwritten by the next one.
  static char name[256];
  // SDL is asked only inside its table; outside it there is no name, as for a nameless key.
  const char *n = scancode >= 0 && scancode < SDL_NUM_SCANCODES
                      ? SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode))
                      : nullptr;
  if (!n) return "?";
  std::snprintf(name, sizeof name, "%s", n);
  for (char *c = name; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  return name;
}

// ---------------------------------------------------------------------------------------
// Mouse

void kelm_get_mouse(int *x, int *y, int *buttons) {
  if (!kelm_back_page) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (buttons) *buttons = 0;
    return;
  }
  int mx, my;
  const uint32_t sdl = mouse_state(&mx, &my);
  if (kelm_state.mouse_locked) {
    mx = virtual_mx;
    my = virtual_my;
  }
  bool overridden = false;
  if (use_warped_mxy) {
    // The warped position holds until both host coordinates differ from those noted in
    // kelm_set_mouse.
    if (mx == pre_warp_mx || my == pre_warp_my)
      overridden = true;
    else
      use_warped_mxy = false;
  }
  int ww, wh;
  window_size(&ww, &wh);
  if (ww <= 0 || wh <= 0) return;  // no window to map from: the outputs stay as they are

  // The result's bits are 1 left, 2 right, 4 middle, unlike SDL's masks, where middle is 2 and
  // right is 4.
  int b = 0;
  if (sdl & SDL_BUTTON(SDL_BUTTON_LEFT)) {
    const int rmb = cconfig.rmb_key;
    if (rmb > 0 && rmb < kKeys && kelmkey[rmb])
      b |= 2;
    else
      b |= 1;
  }
  if (sdl & SDL_BUTTON(SDL_BUTTON_MIDDLE)) b |= 4;
  if (sdl & SDL_BUTTON(SDL_BUTTON_RIGHT)) b |= 2;
  const int lkey = kelm_state.mouse_button_keys[0], rkey = kelm_state.mouse_button_keys[1];
  if (lkey > 0 && lkey < kKeys && kelmkey[lkey]) b |= 1;
  if (rkey > 0 && rkey < kKeys && kelmkey[rkey]) b |= 2;

  // A warped position is already in page coordinates and must not be scaled again.
  if (overridden) {
    mx = warped_mx;
    my = warped_my;
  } else {
    DestRect r;
    get_dest_rect(&r);
    if (r.w > 0 && r.h > 0) {
      // From window to page: with r.x 80, r.w 1280 and a page 640 wide, 400 becomes 320 * 640 /
      // 1280 = 160. The product is made in 64 bits so it cannot overflow. Nothing is clamped, so a
      // pointer left of the picture gives a negative x.
      mx = static_cast<int>(int64_t(mx - r.x) * kelm_back_page->w / r.w);
      my = static_cast<int>(int64_t(my - r.y) * kelm_back_page->h / r.h);
    }
  }
  if (x) *x = mx;
  if (y) *y = my;
  if (buttons) *buttons = b;
}

void kelm_get_mouse_deltas(int *dx, int *dy) {
  int x = 0, y = 0;
  if (kelm_back_page) kelm_get_mouse(&x, &y, nullptr);
  if (dx) *dx = x - kelm_last_mouse_x;
  if (dy) *dy = y - kelm_last_mouse_y;
}

void kelm_lock_mouse_cursor(int flag) {
  int ww, wh;
  window_size(&ww, &wh);
  // The position at locking becomes the virtual one, which motion then moves; unlocking puts the
  // pointer back there. Locking twice changes nothing.
  if (flag && !kelm_state.mouse_locked) {
    mouse_state(&virtual_mx, &virtual_my);
    if (ww > 1 && wh > 1) warp_mouse(ww / 2, wh / 2);
  } else if (!flag && kelm_state.mouse_locked) {
    warp_mouse(virtual_mx, virtual_my);
  }
  kelm_state.mouse_locked = flag;
}

// The host's pointer stays where it is; only the reported position changes.
void kelm_set_mouse(int x, int y) {
  use_warped_mxy = true;
  warped_mx = x;
  warped_my = y;
  mouse_state(&pre_warp_mx, &pre_warp_my);
  // While locked, kelm_get_mouse compares against the virtual position, so that is the one to
  // note.
  if (kelm_state.mouse_locked) {
    pre_warp_mx = virtual_mx;
    pre_warp_my = virtual_my;
  }
}

void kelm_create_mouse_bmp() {
  // A current cursor that was the old default follows it to the new one: it must never be
  // left pointing at the freed bitmap.
  const bool was_current = kelm_mouse_bmp != nullptr && kelm_current_mouse_bmp == kelm_mouse_bmp;
  kelm_mouse_bmp = kelm_destroy_bitmap(kelm_mouse_bmp);
  kelm_mouse_bmp = kelm_create_bitmap(33, 33, 32);
  if (was_current) kelm_current_mouse_bmp = kelm_mouse_bmp;
  if (!kelm_mouse_bmp) return;
  struct Box {
    int x0, y0, x1, y1;
    uint32_t col;
  };
  // Order matters, as later boxes paint over earlier ones: the first zero box clears the inner
  // part of the grey-lined arms, thin white lines go across it, and the last one opens the centre.
  static constexpr Box kBoxes[] = {
      {15, 8, 17, 24, 0xFFFFFFFFu},  {8, 15, 24, 17, 0xFFFFFFFFu}, {16, 9, 16, 23, 0xFFA0A0A0u},
      {9, 16, 23, 16, 0xFFA0A0A0u},  {11, 11, 21, 21, 0},          {16, 11, 16, 21, 0xFFFFFFFFu},
      {11, 16, 21, 16, 0xFFFFFFFFu}, {14, 14, 18, 18, 0},
  };
  for (const Box &b : kBoxes) kelm_rectfill(kelm_mouse_bmp, b.x0, b.y0, b.x1, b.y1, b.col);
}

int kelm_mouse_init() {
  if (!kelm_screen) return 0;
  kelm_create_mouse_bmp();
  kelm_current_mouse_bmp = kelm_mouse_bmp;
  mouse_focus_x = mouse_focus_y = 16;
  return 0;
}

void kelm_sdl::mouse_release() {
  // Only the default bitmap is destroyed here, so a cursor the program set itself stays current.
  if (kelm_current_mouse_bmp == kelm_mouse_bmp) kelm_current_mouse_bmp = nullptr;
  kelm_mouse_bmp = kelm_destroy_bitmap(kelm_mouse_bmp);
}

// The bitmap is borrowed, so it must live for as long as it is the current cursor.
void kelm_set_mouse_bmp(KelmBitmap *bmp) { kelm_current_mouse_bmp = bmp; }

void kelm_set_mouse_focus(int x, int y) {
  mouse_focus_x = x;
  mouse_focus_y = y;
}

void kelm_draw_mouse_cursor(KelmBitmap *target) {
  if (!mouse_visible || !kelm_current_mouse_bmp || !target) return;
  int x = 0, y = 0;
  kelm_get_mouse(&x, &y, nullptr);
  // The focus point lands on the mouse position: at (100, 50) with focus (16, 16) the bitmap
  // starts at (84, 34).
  kelm_draw_sprite(kelm_current_mouse_bmp, target, 0, 0, x - mouse_focus_x, y - mouse_focus_y,
                   kelm_current_mouse_bmp->w, kelm_current_mouse_bmp->h);
}

void kelm_hide_mouse() { mouse_visible = false; }
void kelm_show_mouse() { mouse_visible = true; }

// ---------------------------------------------------------------------------------------
// The seam

void kelm_seam_enable(int on) { seam.enabled = on != 0; }

// Whether the seam is on survives the reset; its keys, position, buttons and waiting events do
// not.
void kelm_seam_reset() {
  const bool on = seam.enabled;
  seam = Seam{};
  seam.enabled = on;
  latched_buttons = 0;
  std::memset(latched_keys, 0, sizeof latched_keys);
}

namespace {

// Queues a key event with SDL's key code for the scancode and the modifiers held.
void queue_seam_key(int scancode, bool down, bool repeat) {
  SDL_Event ev{};
  ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.key.repeat = repeat ? 1 : 0;
  ev.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  ev.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
  ev.key.keysym.mod = static_cast<Uint16>(mod_state());
  if (sdl_window) ev.key.windowID = SDL_GetWindowID(sdl_window);
  seam.queue.push_back(ev);
}

}  // namespace

void kelm_seam_key(int scancode, int down) {
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
  // Down again while held is the host's auto-repeat (a page's keys repeat so), not a new press.
  const bool repeat = down && seam.keys[scancode];
  // Stored before the event is queued, so the event's modifiers include the key itself when it is
  // a Shift or Ctrl.
  seam.keys[scancode] = down ? 1 : 0;
  queue_seam_key(scancode, down != 0, repeat);
}

void kelm_seam_key_repeat(int scancode) {
  // The seam's key state is left alone; only the event is queued.
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
  queue_seam_key(scancode, true, true);
}

void kelm_seam_text(const char *text) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  // Longer text is cut to the event's field. Since handle_event accepts one byte per event, typing
  // a word takes one call per character.
  std::snprintf(ev.text.text, sizeof ev.text.text, "%s", text ? text : "");
  seam.queue.push_back(ev);
}

void kelm_seam_mouse_move(int x, int y) {
  SDL_Event ev{};
  ev.type = SDL_MOUSEMOTION;
  // Taken before the stored position moves: from x 100 to 130 gives 30.
  ev.motion.xrel = x - seam.mouse_x;
  ev.motion.yrel = y - seam.mouse_y;
  ev.motion.x = x;
  ev.motion.y = y;
  ev.motion.state = seam.buttons;
  seam.mouse_x = x;
  seam.mouse_y = y;
  seam.queue.push_back(ev);
}

void kelm_seam_mouse_button(int button, int down) {
  if (button < 1 || button > 5) return;
  // The state changes at once, the event waits for the pump. After down and up between two pumps
  // the state is up again, and only the latch set by the down event makes the click visible.
  if (down)
    seam.buttons |= SDL_BUTTON(button);
  else
    seam.buttons &= ~SDL_BUTTON(button);
  SDL_Event ev{};
  ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  ev.button.button = static_cast<Uint8>(button);
  ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.button.clicks = 1;
  ev.button.x = seam.mouse_x;
  ev.button.y = seam.mouse_y;
  seam.queue.push_back(ev);
}

void kelm_seam_mouse_wheel(int x, int y) {
  SDL_Event ev{};
  ev.type = SDL_MOUSEWHEEL;
  ev.wheel.x = x;
  ev.wheel.y = y;
  seam.queue.push_back(ev);
}

// A drop event's file string must come from SDL's allocator, because handle_event frees it with
// SDL_free.
void kelm_seam_push_event(const SDL_Event &ev) { seam.queue.push_back(ev); }
