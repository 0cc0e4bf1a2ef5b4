// The platform layer as the frame driver sees it: window, events, GUI elements, input
// devices and presentation. platform_seam.cpp holds headless stand-ins (no window, a
// fixed-step clock of 60 frames a second); the SDL layer replaces that file with the real
// implementations of these same functions.
#pragma once

int kelm_system_init();
void kelm_system_exit();
int kelm_gui_init();
void kelm_gui_exit();
int kelm_keys_init();
void kelm_keys_exit();
int kelm_video_init();
void kelm_video_exit();
int kelm_mouse_init();
int kelm_joystick_init();
void kelm_joystick_exit();

void kelm_register_frame_start_for_fps();
void kelm_register_frame_end_for_fps();
// Sleeps the frame's share (foreground_sleep_ms / background_sleep_ms) and pumps events.
int kelm_handle_system_messages();
void kelm_process_gui();
void kelm_get_mouse(int *x, int *y, int *buttons);
void kelm_blit_back_page();
int kelm_get_windowed();
void update_sdl_window_title(const char *title);
// kelm_get_time (declared in engine/kelm.h) also lives with the platform layer.
// The stand-alone scancode viewer ("-scancodes"); never returns.
[[noreturn]] void kelm_scancode_viewer();
