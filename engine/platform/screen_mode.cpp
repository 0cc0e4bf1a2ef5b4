// Whether the window is a window or covers the screen. Apart from the window layer (sdl2.cpp),
// which sets it, because the configuration's save reads it in every program, the tools too.
#include "engine/platform/sdl2.h"
#include "engine/platform/sdl2_internal.h"

int kelm_sdl::screen_mode = kelm_sdl::SCREEN_FULLSCREEN;

int kelm_get_windowed() { return kelm_sdl::screen_mode == kelm_sdl::SCREEN_WINDOWED; }
