// The console's 64 KB memory. Most regions live in the unpacked form the rest of the machine
// uses (sprite sheet and screen as one-pixel-per-byte bitmaps, map cells, flags, music and
// sfx as fields of a cart record, registers as mirrors in pstate); `ram_image` holds what has
// no other home. Single bytes go through zandev_peek / zandev_poke; ranges through the block
// operations, which cut them into runs inside one 256-byte page on each side and move a run
// directly between stored forms wherever no side effect is involved.
#pragma once

#include <cstdint>

#include "console/lua/lua.h"

struct zandev_pstate;
struct zandev_cart;

// Page formats of mem_section: how each 256-byte page is stored.
enum : uint8_t {
  MEM_VIA_POKE = 0,       // scattered fields or side effects: byte by byte
  MEM_SPRITE_PIXELS = 1,  // pixel pairs of sprite_source
  MEM_SCREEN_PIXELS = 2,  // pixel pairs of draw_target
  MEM_PAGE_PIXELS = 4,    // 4-7: pixel pairs of page_bitmaps[format - 4]
  MEM_MAP_BYTES = 8,      // bytes of the map bitmap
  MEM_GENERAL_BYTES = 9,  // ram_image, general-purpose memory
  MEM_UPPER_BYTES = 10,   // ram_image, upper memory held as bytes
};
extern uint8_t mem_section[256];

// Registers the machine itself reads as state (the register page, 0x5F00-0x5FFF).
enum : int {
  REG_PAGE = 0x5F00,      // the first register; 0x5F00-0x5F7F are reset together
  REG_CAMERA_X = 0x5F28,  // two bytes each, low first
  REG_CAMERA_Y = 0x5F2A,
  REG_DEVKIT = 0x5F2D,        // devkit mode bits
  REG_KEEP_ON_STOP = 0x5F2E,  // KEEP_* bits: what a stopping cart leaves as it was
  REG_AUDIO_PAUSE = 0x5F2F,
  REG_SWALLOW_PAUSE = 0x5F30,  // 1: the next pause press goes to the cart
  REG_DRAW_OPTIONS = 0x5F36,   // DRAW_OUTSIDE_VALUES and further option bits
  REG_KEEP_MEMORY = 0x5F37,    // survives the reset of the register page
  REG_SPRITE_SOURCE = 0x5F54,
  REG_DRAW_TARGET = 0x5F55,
  REG_MAP_BASE = 0x5F56,         // the map's base address / 256
  REG_MAP_WIDTH = 0x5F57,        // 0 means 256
  REG_PRINT_ATTRS = 0x5F58,      // the three bytes after it are reset with it
  REG_REPEAT_DELAY = 0x5F5C,     // button repeat: frames before the first (255: none)
  REG_REPEAT_INTERVAL = 0x5F5D,  // and between the others
  REG_SCREEN_PAL_MODE = 0x5F5F,
  REG_SECONDARY_PAL = 0x5F60,
};
// The bits of REG_KEEP_ON_STOP.
enum : int {
  KEEP_SCREEN_PAL = 1,
  KEEP_SCREEN_PAL_MODE = 2,
  KEEP_AUDIO_FX = 4,
  KEEP_BITPLANES = 8,
  KEEP_PRINT_ATTRS = 16,
  KEEP_FILL_PATTERN = 32,
  KEEP_PEN_COLOUR = 64,
  KEEP_TARGETS = 128,  // sprite source and draw target
};
// With this bit of REG_DRAW_OPTIONS, reads outside the sheet, screen and map give the values held
// in the registers after REG_PRINT_ATTRS.
constexpr int DRAW_OUTSIDE_VALUES = 0x10;

// The register defaults that `reset` pokes, 0x5F00-0x5F7F.
extern const uint8_t initial_state[128];
extern const uint8_t default_secondary_pal[16];

void zandev_poke(zandev_pstate *machine, zandev_cart *cart, int address, int value);
int zandev_peek(zandev_pstate *machine, zandev_cart *cart, int address);

// The peek operators of the script language: raw 16.16 address in, raw 16.16 value out.
kqlua::lua_Number zandev_peek_1(kqlua::lua_Number n);
kqlua::lua_Number zandev_peek_2(kqlua::lua_Number n);
kqlua::lua_Number zandev_peek_4(kqlua::lua_Number n);

void update_mem_section_formats();
// Storage location of `address` in a page of the given format (see mem_section).
uint8_t *get_memcpy_byte(zandev_pstate *machine, zandev_cart *cart, int format, int address);

void zandev_memcpy(zandev_pstate *machine, zandev_cart *cart, int dest, int src, int n);
void zandev_memcpy_segment(zandev_pstate *machine, zandev_cart *cart, int dest, int src, int len);
void zandev_memset(zandev_pstate *machine, zandev_cart *cart, int address, int value, int n);
// Copies n bytes of the loaded (working) cart into memory; n above 0x7FFF does nothing.
void zandev_reload(zandev_pstate *machine, zandev_cart *cart, int dest, int src, int n);
// Copies n bytes of memory into `cart` and saves the loaded cart to its file.
void zandev_cstore(zandev_pstate *machine, zandev_cart *cart, int dest, int src, int n);

// Reads/writes of the running machine (pstate and ram_cart), for the cart files.
int zandev_machine_peek(int address);
void zandev_machine_poke(int address, int value);
