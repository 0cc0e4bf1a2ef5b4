// The graphics API: the Lua functions through which carts draw, with the CPU charge of each
// call. `kqf_` functions are fast calls (raw 16.16 result), `kq_` ordinary native functions.
#pragma once

#include "console/runtime/api.h"

ApiFunction kqf_pset, kqf_pget, kqf_rect, kqf_rectfill, kq_line, kq_tline, kq_circ, kq_circfill, kq_oval,
    kq_ovalfill, kq_rrect, kq_rrectfill, kq_spr, kq_sspr, kq_map, kq_cls, kq_pal, kq_palt, kq_fillp, kq_color,
    kq_cursor, kq_camera, kq_clip, kq_sget, kq_sset, kq_fget, kq_fset, kq_mget, kq_mset, kq_print;

// The colour argument rule: argument `index` of L (absent: the pen), which becomes the pen and
// may set the fill pattern and inverted fill (register 0x5F34). With `resolve`, the result is
// the colour byte for the rasteriser, else the pen value.
int getp_col(lua_State *L, int index, int resolve);
// The same rule for a value already read (present = the argument was given).
int colour_argument(bool present, int32_t raw, bool resolve);

// The w x h rectangle at target position (x, y) clipped against the draw target's clip
// rectangle: its visible area.
int count_pixels(int x, int y, int w, int h);

// Palette defaults (pal() and reset).
void reset_draw_pal();
void reset_screen_pal();
void reset_secondary_pal();
