// The draw state: the page of process RAM that holds palettes, remap, fill pattern, masks,
// pen colour, camera, clip and cursor (0x5000-0x5FFF), the four 64x64 colour tables
// (0x8000-0xBFFF) and the sprite flags (0xC000-0xDFFF), with the Lua globals that set them.
// Beside the RAM, the process record holds the draw target, the clip cache and the sprite
// table; the process keeps its draw target and sprites alive while they are installed.
#pragma once

#include <cstdint>

#include "workstation/kernel/mem.h"  // the draw-state fields (DS_*)
#include "workstation/kernel/process.h"
#include "workstation/lua/lua.h"

// Builds the default colour tables, remap and palettes that pal() restores.
void init_default_coltabs();

// The colour-argument rule: a Lua number's low 16 bits become the pen colour; bit 32 loads
// the fill pattern from bits 16-31; bit 35 sets the inverted-fill flag. Returns the pen
// colour word as a signed 16-bit value (what the primitives draw with).
int colp(tvlua::lua_State *L, int idx);
void set_colp(int64_t v);
int pen_colour();  // the pen colour word, signed 16-bit
void fillp_16(int pattern);
void set_palette_entry(int64_t c0, int64_t c1, int64_t mode);

// Derives cproc's clip cache from the clip words when they changed.
void refresh_clip_cache();
void set_temporary_clipping(const struct userdata *b);
void restore_after_temporary_clipping();

int lua54_color(tvlua::lua_State *L);
int lua54_pal(tvlua::lua_State *L);
int lua54_palt(tvlua::lua_State *L);
int lua54_fillp(tvlua::lua_State *L);
int lua54_camera(tvlua::lua_State *L);
int lua54_clip(tvlua::lua_State *L);
int lua54_cursor(tvlua::lua_State *L);
int lua54_cls(tvlua::lua_State *L);
int lua54_fget(tvlua::lua_State *L);
int lua54_fset(tvlua::lua_State *L);
int lua54_set_spr(tvlua::lua_State *L);
int lua54_set_draw_target(tvlua::lua_State *L);
