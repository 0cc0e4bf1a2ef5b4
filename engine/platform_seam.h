// The platform layer as the frame driver sees it: start-up, window, events, GUI elements,
// input devices and presentation. The SDL layer implements these in sdl2.cpp, video.cpp,
// input.cpp, gui.cpp and controller.cpp; headless runs (option "headless") start no SDL
// subsystem and open no window, and their clock advances a fixed 1/60 s per pumped frame,
// so they are repeatable.
#pragma once

#include "engine/controller.h"
#include "engine/gui.h"
#include "engine/input.h"
#include "engine/sdl2.h"
#include "engine/video.h"

// kelm_get_time (declared in engine/kelm.h) also lives with the platform layer.
// The stand-alone scancode viewer ("-scancodes"); never returns.
[[noreturn]] void kelm_scancode_viewer();
