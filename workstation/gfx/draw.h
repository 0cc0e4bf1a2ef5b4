// The drawing globals: points, lines, rectangles, circles, ovals, rounded rectangles,
// sprites, stretched sprites, textured lines and maps into the process's draw target, the
// map cell access, and element access and rectangle copy of typed arrays. Each applies the
// camera and the colour argument, refreshes the clip cache, calls the rasteriser (gfx.h) and
// charges the work it reports. None raises a Lua error.
//
// pset, line, rectfill, circ, circfill, spr and tline3d also take a batch: an f64 array
// whose rows each describe one primitive, called as (rows, first, count, row_len, stride).
#pragma once

#include "workstation/lua/lua.h"

int lua54_pset(tvlua::lua_State *L);
int lua54_pget(tvlua::lua_State *L);
int lua54_line(tvlua::lua_State *L);
int lua54_rect(tvlua::lua_State *L);
int lua54_rectfill(tvlua::lua_State *L);
int lua54_circ(tvlua::lua_State *L);
int lua54_circfill(tvlua::lua_State *L);
int lua54_oval(tvlua::lua_State *L);
int lua54_ovalfill(tvlua::lua_State *L);
int lua54_rrect(tvlua::lua_State *L);
int lua54_rrectfill(tvlua::lua_State *L);
int lua54_spr(tvlua::lua_State *L);
int lua54_sspr(tvlua::lua_State *L);
int lua54_tline3d(tvlua::lua_State *L);
int lua54_draw_map(tvlua::lua_State *L);
int lua54_mget(tvlua::lua_State *L);
int lua54_mset(tvlua::lua_State *L);
// get, set and blit: also the typed arrays' methods of the same names.
int lua54_get_0(tvlua::lua_State *L);
int lua54_set_0(tvlua::lua_State *L);
int lua54_blit_0(tvlua::lua_State *L);
