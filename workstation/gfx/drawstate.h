// The draw state: the page of process RAM that holds palettes, remap, fill pattern, masks,
// pen colour, camera, clip and cursor (0x5000-0x5FFF), the four 64x64 colour tables
// (0x8000-0xBFFF) and the sprite flags (0xC000-0xDFFF), with the Lua globals that set them.
// Beside the RAM, the process record holds the draw target, the clip cache and the sprite
// table; the process keeps its draw target and sprites alive while they are installed.
#pragma once

#include <cstdint>

#include "workstation/kernel/process.h"
#include "workstation/lua/lua.h"

// The draw-state fields (process RAM addresses), the rasteriser's among them.
enum : int32_t {
  DS_PALETTES = 0x5000,
  DS_SCANLINE_SELECTS = 0x5400,
  DS_REMAP = 0x5480,
  DS_CURSOR_X = 0x54F0,
  DS_CURSOR_Y = 0x54F4,
  DS_CURSOR_HOME_X = 0x54F8,
  DS_FILL_PATTERN = 0x5500,
  DS_READ_MASK = 0x5508,
  DS_WRITE_MASK = 0x5509,
  DS_SPRITE_TARGET_MASK = 0x550A,
  DS_SHAPE_TARGET_MASK = 0x550B,
  DS_PEN = 0x550C,
  DS_TILE_W = 0x550E,
  DS_TILE_H = 0x550F,
  DS_CAMERA_X = 0x5510,
  DS_CAMERA_Y = 0x5514,
  DS_LINE_STATE = 0x551F,
  DS_LINE_END_X = 0x5520,
  DS_LINE_END_Y = 0x5524,
  DS_CLIP = 0x5528,
  DS_TEX_OFFSET_X = 0x5530,
  DS_TEX_OFFSET_Y = 0x5532,
  DS_TEX_WRAP_W = 0x5534,
  DS_TEX_WRAP_H = 0x5536,
  DS_DRAW_FLAGS = 0x5F36,
};

// The 64 colours of the system palette (entries 32..63 are 0).
extern const uint32_t system_palette[64];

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
