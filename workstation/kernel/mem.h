// Per-process paged RAM: 16 MiB of byte-addressable memory for every process, in 4,096
// pages of 4 KiB made zero-filled on first touch (reads included) and counted in the
// process's page bytes. A page can instead be a window onto a typed array's elements
// (_map_ram), continued by the page's own storage past the window's length.
//
// Only the low 24 bits of an address select a byte. Multi-byte values are little-endian,
// byte by byte, so they may straddle pages and wrap from the top of the space to address 0.
// Reads and writes never fail; every write marks its page with flags 255.
//
// The guarded allocator of the workstation (kelm_malloc and its family: checked headers, a
// 1 GiB limit, poisoning on free) is the engine's, engine/mem.h. RAM pages, buffers and Lua
// heaps use the C library heap directly. One allocator serves both programs, so its forms
// (one-argument kelm_calloc, 16 bytes of slack in kelm_malloc) are the engine's.
#pragma once

#include <cstdint>

#include "workstation/kernel/process.h"
#include "workstation/lua/lua.h"

// The memory map: fixed regions of every process's RAM.
enum : int32_t {
  RAM_DRAW_STATE = 0x5000,     // the draw-state page
  RAM_DISPLAY_WIDTH = 0x5478,  // i16: the display's size, which video out and display copies read
  RAM_DISPLAY_HEIGHT = 0x547A,
  RAM_DISPLAY_BLIT_MASK = 0x547D,  // bits of a pixel that other processes' copies of the display take
  RAM_PROCESS_FLAGS = 0x547F,      // bit 0 incremental collector, bit 1 frame not ready, bits 4, 5
  RAM_COLOUR_TABLES = 0x8000,      // four 64x64 colour tables (pages 8..11)
  RAM_SPRITE_FLAGS = 0xC000,
  RAM_DISPLAY = 0x10000,  // the shown 480x270 display, a window onto its u8 array
  RAM_INSTRUMENT0 = 0x40000,
  RAM_MAP = 0x100000,  // mapping an i16 array here makes it the map array
  RAM_WAVE_TABLES = 0xF78000,
};
// The fields of the draw-state page (layout and meaning: workstation/gfx/drawstate.h), which
// video out's boot screen sets too.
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
constexpr uint32_t kRamAddressMask = 0xFFFFFF;
constexpr int32_t kRamMaxCount = 16 * 1024 * 1024;  // largest memset / memcpy the Lua calls do

// A new process's RAM: pages 0..15 as own pages, the colour-table pages flagged 2. The
// record's page fields must be zero.
void ram_init(Process *p);
// Frees every own page and clears the page table (windows belong to their arrays).
void ram_free(Process *p);

// The current process's RAM (nothing to read or write without one: reads give 0).
int peek(int32_t addr);       // 0..255
int peek2(int32_t addr);      // unsigned 16-bit
int32_t peek4(int32_t addr);  // signed 32-bit
int64_t peek8(int32_t addr);
void poke(int32_t addr, int v);  // low 8 bits
void poke2(int32_t addr, int v);
void poke4(int32_t addr, int32_t v);
void poke8(int32_t addr, int64_t v);

// Another process's RAM; 0 and nothing written for a NULL process.
int peek_proc(Process *p, int32_t addr);
int peek2_proc(Process *p, int32_t addr);
int32_t peek4_proc(Process *p, int32_t addr);
void poke_proc(Process *p, int32_t addr, int v);

// Fill and copy in the current process's RAM, in the longest runs that stay inside one page
// piece; each returns its CPU cost (piece / 128 + 1 per piece). Overlapping copies (in the
// 24-bit space, where the top wraps to 0) behave as if through a temporary copy and cost
// count / 8; copying a range onto itself does nothing and costs 0. Counts above 16 MiB copy
// 16 MiB.
int tvq_memset(int32_t addr, int byte, int count);
int tvq_memcpy(int32_t dest, int32_t src, int count);
// Copies the touched pages from start >> 12 up to (not including) end >> 12 of one process
// into another, as each page reads (window, then own page); flags are not touched.
void tvq_pmemcpy_pages(Process *src, Process *dst, int32_t start, int32_t end);

// Installs the current process's RAM as the interpreter's memory (the peek operators).
void mem_install_interpreter_services();

// Lua globals of process RAM. _map_ram windows are clamped to their array and to the top of
// the space; an array keeps itself alive (an anchor in the registry) while it has a window
// or is the map array, so a window never outlives its elements.
int lua54_peek(tvlua::lua_State *L);
int lua54_peek2(tvlua::lua_State *L);
int lua54_peek4(tvlua::lua_State *L);
int lua54_peek8(tvlua::lua_State *L);
int lua54_poke(tvlua::lua_State *L);
int lua54_poke2(tvlua::lua_State *L);
int lua54_poke4(tvlua::lua_State *L);
int lua54_poke8(tvlua::lua_State *L);
// _ppeek(id, address), _ppeek4(id, address): another process's byte or signed 32-bit value;
// 0 when there is no such process.
int lua54_ppeek(tvlua::lua_State *L);
int lua54_ppeek4(tvlua::lua_State *L);
int lua54_memset(tvlua::lua_State *L);
int lua54_memcpy(tvlua::lua_State *L);
int lua54_map_ram(tvlua::lua_State *L);
int lua54_unmap_ram(tvlua::lua_State *L);

// Pushes the registry table stored under `key`, making it on first use: where the machine keeps
// values alive while it holds pointers to them.
void push_registry_table(tvlua::lua_State *L, const void *key);
