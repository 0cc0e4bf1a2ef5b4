// The event pump, keyboard and mouse.
//
// Once per frame kelm_handle_system_messages sleeps the frame's share, snapshots the keyboard
// into per-key states with auto-repeat, drains the event queue (typed characters into a
// 32-entry key buffer, window focus and close, wheel and relative motion, dropped files,
// controller hot-plug), handles the global shortcuts (alt+enter and F11 toggle fullscreen,
// ctrl+Q and alt+F4 quit, closing the window sets kelm_quit) and sweeps finished download
// jobs. Main thread only.
#pragma once
#include <cstdint>

#include "engine/platform/keys.h"

union SDL_Event;
struct KelmBitmap;

// Key states by scancode (0-511, named in keys.h) or pseudo key (500, 501: left and right GUI keys;
// 502, 503: free for scancode maps): 0 up, 1 down, 3 auto-repeat fired this frame.
extern uint8_t kelmkey[512];
extern uint8_t last_kelmkey[512];
// 1: the key reads as up until it has been released.
extern uint8_t block_kelmkey[512];
// Typed characters, oldest first; kelmkey_buffer_pos entries are in use.
extern int kelmkey_buffer[32];
extern int kelmkey_buffer_pos;

// Pseudo keys of kelm_get_key_state.
enum : int {
  KELM_KEY_SHIFT = -6,
  KELM_KEY_CTRL = -5,  // either ctrl key, else either GUI key
  KELM_KEY_ALT = -4,
  KELM_KEY_GUI = -3,
  KELM_KEY_EXTRA = -2,  // 502 or 503
};

// What kelm_get_key_state answers.
enum : int {
  KELM_KEYSTATE_UP = 0,
  KELM_KEYSTATE_HELD = 1,     // down since an earlier frame
  KELM_KEYSTATE_PRESSED = 3,  // went down this frame
};

int kelm_handle_system_messages();
int kelm_keys_init();
void kelm_keys_exit();
int kelm_get_key_state(int key);
int kelm_get_any_key_down();
int kelm_keypressed();
int kelm_readkey();
const char* kelm_get_key_name(int scancode);
// The update ran none of the program's steps though its frame is drawn (a program stepping at
// less than the frame rate): the taps seen so far stay down for the next update, as they do
// after a skipped frame.
void kelm_keep_taps();
// Every fresh press of a key (not an auto-repeat) gets the next number of one count over all
// keys. kelm_key_press_serial: the number of the key's latest press (0: none since the keys
// were started); kelm_last_key_press_serial: the latest number given to any key. A key that
// reads as held while its number is newer than one noted earlier was released and pressed again
// in between, however short the release.
uint32_t kelm_key_press_serial(int key);
uint32_t kelm_last_key_press_serial();

void kelm_get_mouse(int* x, int* y, int* buttons);
void kelm_get_mouse_deltas(int* dx, int* dy);
void kelm_lock_mouse_cursor(int flag);
void kelm_set_mouse(int x, int y);
int kelm_mouse_init();
void kelm_create_mouse_bmp();
void kelm_set_mouse_bmp(KelmBitmap* bmp);
void kelm_set_mouse_focus(int x, int y);
void kelm_draw_mouse_cursor(KelmBitmap* target);
void kelm_hide_mouse();
void kelm_show_mouse();
extern KelmBitmap* kelm_mouse_bmp;
extern KelmBitmap* kelm_current_mouse_bmp;

// The input seam. Once enabled, the pump reads the keyboard, modifier and pointer state from
// the seam instead of SDL, and takes the seam's queued events before SDL's own: injected
// events run through exactly the code that handles SDL's events. Used by tests and by
// programs that replay input.
void kelm_seam_enable(int on);
// Key down or up: updates the seam's keyboard state and queues the key event (with SDL's key
// code for the scancode and the modifiers held); a down while the key is down is an auto-repeat.
void kelm_seam_key(int scancode, int down);
// Queues an auto-repeat of a held key: a key-down event marked as repeated.
void kelm_seam_key_repeat(int scancode);
// Queues one text-input event.
void kelm_seam_text(const char* text);
// Pointer position in window pixels (queues a motion event); buttons by SDL number (1 left,
// 2 middle, 3 right); wheel steps.
void kelm_seam_mouse_move(int x, int y);
void kelm_seam_mouse_button(int button, int down);
void kelm_seam_mouse_wheel(int x, int y);
// Any other event (window events, quit, drops, controller hot-plug).
void kelm_seam_push_event(const SDL_Event& ev);
// Clears the seam's state and queue.
void kelm_seam_reset();

// Test clock: while set, kelm_get_time returns this value.
void kelm_seam_set_time(int ms);
void kelm_seam_clear_time();
