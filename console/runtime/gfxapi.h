// The graphics API: the Lua functions through which carts draw, with the CPU charge of each
// call. `kqf_` functions are fast calls (raw 16.16 result), `kq_` ordinary native functions.
#pragma once

#include "console/lua/lua.h"

using kqlua::lua_State;

int kqf_pset(lua_State *L);
int kqf_pget(lua_State *L);
int kqf_rect(lua_State *L);
int kqf_rectfill(lua_State *L);
int kq_line(lua_State *L);
int kq_tline(lua_State *L);
int kq_circ(lua_State *L);
int kq_circfill(lua_State *L);
int kq_oval(lua_State *L);
int kq_ovalfill(lua_State *L);
int kq_rrect(lua_State *L);
int kq_rrectfill(lua_State *L);
int kq_spr(lua_State *L);
int kq_sspr(lua_State *L);
int kq_map(lua_State *L);
int kq_cls(lua_State *L);
int kq_pal(lua_State *L);
int kq_palt(lua_State *L);
int kq_fillp(lua_State *L);
int kq_color(lua_State *L);
int kq_cursor(lua_State *L);
int kq_camera(lua_State *L);
int kq_clip(lua_State *L);
int kq_sget(lua_State *L);
int kq_sset(lua_State *L);
int kq_fget(lua_State *L);
int kq_fset(lua_State *L);
int kq_mget(lua_State *L);
int kq_mset(lua_State *L);
int kq_print(lua_State *L);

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
