// Host input: once a frame the event pump turns what the user did into object-text messages
// for the window manager (process 3): key presses and releases by scancode, typed text, the
// mouse, wheel steps and locked-pointer movement. It also keeps the key-state table, focus,
// quit requests and dropped files. Controllers are the engine's (engine/platform/controller.h).
// host_install gives the kernel the frame start and the key, mouse and button functions here
// (workstation/kernel/host.h declares the kernel's names, which call them through its table).
#pragma once

#include <cstdint>

namespace tvhost {

extern uint32_t key_state[512];
extern uint32_t last_key_state[512];

// One pass of the event pump (the start of a frame).
void host_start_frame();
// A host file dropped on the window: copied whole to /ram/drop/<its name> (characters that
// paths do not take become '_') and announced to the window manager; a folder or an empty file
// gets a notification instead.
void process_dropped_file(const char *host_path);
void input_clear_keys();
// The key's state; -1: 1 when any key is down.
int host_key_state(int scancode);
const char *host_key_from_scancode(int scancode);
void host_lock_mouse_cursor(int flags, int event_sensitivity, int move_sensitivity);
void host_warp_mouse_pointer(int x, int y);
// One player's 16 button pressures (player 0 includes the keyboard); the caller clears `out`.
void host_get_button_states(int player, uint8_t out[16]);
// A button held past 64 counts as input now (the battery saver's last-input time); the flag
// is what the button-held status value reads.
void host_note_buttons_held(int held);
// pressure(v): no pressure up to 8,192, full from 30,720 on.
int stick_pressure(int v);
// The picture pixel under a window position, through the destination rectangle.
void window_to_picture(int x, int y, int *mx, int *my);

}  // namespace tvhost
