// The platform layer as the frame driver sees it: start-up, window, events, GUI elements,
// input devices and presentation. The SDL-bound parts live in this folder (sdl2, video, input,
// controller), the GUI element list beside it in engine/gui; headless runs (option
// "headless") start no SDL subsystem and open no window, and their clock advances a fixed
// 1/60 s per pumped frame, so they are repeatable.
#pragma once

#include "engine/gui.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/video.h"

// kelm_get_time (declared in engine/kelm.h) also lives with the platform layer.
// The stand-alone scancode viewer ("-scancodes"); ends through the program's end (status 0).
[[noreturn]] void kelm_scancode_viewer();
