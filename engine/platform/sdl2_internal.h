// State shared by the SDL platform modules (window, presentation, event pump, controllers,
// audio). Not for applications: they use sdl2.h, video.h, input.h and the other headers.
#pragma once
#include <SDL.h>

struct KelmBitmap;

namespace kelm_sdl {

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern int sdl_texture_w, sdl_texture_h;
extern SDL_Texture* fps_texture;
extern KelmBitmap* fps_bmp;
extern SDL_Window* sdl_window_display;
// Whether the window is a window or covers the screen (how, cconfig.fullscreen_method says).
enum ScreenMode : int {
  SCREEN_WINDOWED = 0,
  SCREEN_FULLSCREEN = 1,
};
extern int screen_mode;  // ScreenMode
extern int desktop_w, desktop_h;
extern bool sdl_started;    // SDL_Init ran with at least one subsystem (not headless)
extern bool video_started;  // SDL has its video subsystem (neither headless nor framebuffer)

// The window's size in pixels; 0 x 0 without a window.
void window_size(int* w, int* h);
// Whether the main or the display window has the keyboard focus.
bool has_keyboard_focus();

// Logs "Built-in <kind> drivers:" with " <index> <name>" for each and a line break, or
// "No built-in <kind> drivers" when there are none.
void log_driver_list(const char* kind, int count, const char* (*name)(int index));

// The engine's shut-down, then the program's end with status 0: the quit shortcuts and SDL_QUIT.
void quit_program();

// Counts a pumped frame: the clock of headless runs (no SDL) advances 1/60 s per frame.
void count_frame();
// Makes SDL's clock, or the sound device's, the engine's (engine/platform/clock.h): at SDL's
// start and when a sound device opens.
void install_host_clock();

// Presentation-side clean-up at video exit (cached conversion bitmap).
void video_release();
// Cursor bitmap clean-up at video exit.
void mouse_release();

}  // namespace kelm_sdl
