// The window half of the SDL platform layer: starting SDL, the one host window and its
// renderer, the back page and the header bitmap that stands for the window, windowed and
// fullscreen windows, displays, the software-window fallback and the log dumps.
//
// Two modes change the whole layer: headless (no SDL subsystem, no window) and framebuffer
// (SDL without video, no window, always in the foreground). Main thread only.
#pragma once
#include <cstdint>

struct KelmBitmap;
struct SDL_RendererInfo;

// kelm_set_screen flags.
enum : int {
  KELM_SCREEN_WINDOWED = 4,
  KELM_SCREEN_FULLSCREEN = 8,
  KELM_SCREEN_KEEP_MODE = 0x100,  // windowed exactly when the `windowed` setting says so
};

// Starts SDL; -1 when no window can be opened (kelm_window_failure, in kelm.h, says why).
int kelm_system_init();
// Starts SDL's video, refusing a video that shows nothing: false, with the reason in `why`
// (SDL's own, or which display is missing), when no display answers or the video driver
// fails. A driver without a display (offscreen, dummy) is taken only when SDL_VIDEODRIVER
// names it; SDL would otherwise fall back to one and every window would open unseen. Both
// programs call this before their first window, unless asked to run headless.
bool kelm_start_video(char* why, int size);
// For a program that starts SDL's subsystems itself instead of through kelm_system_init: the
// engine's controllers, clipboard and clock then use SDL (and its video, when `video`).
void kelm_note_sdl_started(bool video);
// A headless run's sound is written out by the audio driver in step with its frames, so it
// may ask before start-up (kelm_defer_sound) for its device to open with its first frame:
// kelm_sound_init_plat then only notes the request (kelm_sound_deferred) and
// kelm_start_deferred_sound, called once the first frame is made, opens the device. A
// window's sound device opens at the program's sound start-up either way.
void kelm_defer_sound();
bool kelm_sound_deferred();
void kelm_start_deferred_sound();
void kelm_system_exit();
int kelm_video_init();
void kelm_video_init_plat();
void kelm_video_exit();
void kelm_video_exit_plat();
int kelm_set_screen(int w, int h, int bpp, int flags);
int kelm_set_screen_plat(int win_w, int win_h, int page_w, int page_h, int bpp, int flags);
int kelm_set_screen_software(int win_w, int win_h, int page_w, int page_h, int bpp, int flags);
void kelm_set_window_size(int w, int h);
void kelm_toggle_fullscreen();
void kelm_set_windowed(int flag);
int kelm_get_windowed();
int kelm_get_desktop_width();
int kelm_get_desktop_height();
int kelm_get_window_width();
int kelm_get_window_height();
void kelm_delay(int ms);
int kelm_is_app_active();
void kelm_set_window_icon(KelmBitmap* icon);
void update_sdl_window_title(const char* title);
int kelm_open_display(int index, int w, int h);
void checkSDLError();
void log_system_info();
void SDLTest_PrintRenderer(SDL_RendererInfo* info);

// Whether the main window (or the display window) has the keyboard focus, and whether the
// window is shown and focused as the event pump last saw it.
extern int kelm_system_active;
