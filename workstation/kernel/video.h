// Video out: the window manager's framebuffer (process 3, RAM 0x10000, 480x270 bytes) made
// into a picture of 32-bit colours through its four palette banks, scanline bank selects and
// display remap; until the window manager is ready, and for at least 2.2 s, the boot screen
// that the machine draws itself with its own compiled-in font.
#pragma once

#include <cstdint>

#include "workstation/kernel/display.h"

struct Process;

extern uint32_t display_pal[526];
extern uint32_t back_page[480 * 270];
// The window manager's video mode byte (0x547C of its memory); any value not named here shows
// the whole 480x270 picture.
enum VideoMode : int {
  VIDEO_MODE_FULL = 0,     // 480x270
  VIDEO_MODE_DOUBLED = 3,  // the top-left 240x135 shown doubled
  VIDEO_MODE_TRIPLED = 4,  // the top-left 160x90 shown tripled
};
extern int video_mode;  // VideoMode, as read at the last frame
// How many times the picture of a low-resolution mode is enlarged: 2 when doubled, 3 when
// tripled, else 1.
int video_mode_scale();

// The picture, or NULL when nothing is to be presented this frame; w and h become 480, 270.
const uint32_t *generate_video_out(int *w, int *h);
// The picture of one process's display (the conversion without the source choice); NULL when
// its frame is not ready.
const uint32_t *build_picture(Process *src, bool dim);
// Milliseconds of boot screen; 0 on the call that sets the start.
int64_t boot_get_time();
// Draws the boot screen into the boot pseudo-process (never in the process table; its RAM
// from 0x10000 is the boot framebuffer) and returns that record for the conversion.
Process *draw_boot();
// Forgets the boot screen's start (every boot).
void reset_boot_screen();
