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
