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
  REG_PAGE = 0x5F00,  // the first register; 0x5F00-0x5F7F are reset together
  REG_PEN_COLOUR = 0x5F25,
  REG_CAMERA_X = 0x5F28,  // two bytes each, low first
  REG_CAMERA_Y = 0x5F2A,
  REG_DEVKIT = 0x5F2D,        // devkit mode bits
  REG_KEEP_ON_STOP = 0x5F2E,  // KEEP_* bits: what a stopping cart leaves as it was
  REG_AUDIO_PAUSE = 0x5F2F,
  REG_SWALLOW_PAUSE = 0x5F30,      // 1: the next pause press goes to the cart
  REG_FILL_PATTERN = 0x5F31,       // three bytes: the pattern's two and its flag bits
  REG_DRAW_OPTIONS = 0x5F36,       // DRAW_* bits
  REG_KEEP_MEMORY = 0x5F37,        // survives the reset of the register page
  REG_TLINE_WIDTH_MASK = 0x5F38,   // the textured line's map: cells across (0: 256),
  REG_TLINE_HEIGHT_MASK = 0x5F39,  // cells down (0: 256),
  REG_TLINE_X_OFFSET = 0x5F3A,     // and the cell it starts from
  REG_TLINE_Y_OFFSET = 0x5F3B,
  REG_AUDIO_FX = 0x5F40,  // one byte per voice: bit v strong, bit v + 4 weak effect for voice v
  REG_SPRITE_SOURCE = 0x5F54,
  REG_DRAW_TARGET = 0x5F55,
  REG_MAP_BASE = 0x5F56,         // the map's base address / 256
  REG_MAP_WIDTH = 0x5F57,        // 0 means 256
  REG_PRINT_ATTRS = 0x5F58,      // the three bytes after it are reset with it
  REG_OUTSIDE_SPRITE = 0x5F59,   // with DRAW_OUTSIDE_VALUES: sget outside the sheet,
  REG_OUTSIDE_MAP = 0x5F5A,      // mget outside the map,
  REG_OUTSIDE_PIXEL = 0x5F5B,    // pget outside the screen
  REG_REPEAT_DELAY = 0x5F5C,     // button repeat: frames before the first (255: none)
  REG_REPEAT_INTERVAL = 0x5F5D,  // and between the others
  REG_SCREEN_PAL_MODE = 0x5F5F,
  REG_BITPLANES = 0x5F5E,  // write mask in the low nibble, read mask in the high one
  REG_SECONDARY_PAL = 0x5F60,
  REG_ROW_PAL_BITS = 0x5F70,  // one bit a screen row: which palette the row is shown with
  REG_GPIO = 0x5F80,          // 128 pins, one byte each, to the end of the page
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
// The bits of REG_DEVKIT: developer input, and what it changes together with the others.
enum : int {
  DEVKIT_INPUT = 1,          // stat reads the keyboard and the mouse
  DEVKIT_MOUSE_BUTTONS = 2,  // with DEVKIT_INPUT: the mouse buttons press O, X and pause
  DEVKIT_POINTER_LOCK = 4,   // with DEVKIT_INPUT: the pointer is held while a program runs,
                             // and stat gives its movement
};

// The bits of REG_DRAW_OPTIONS.
enum : int {
  DRAW_PER_DISPLAY = 1,      // the cart draws to several displays through _map_display
  DRAW_CIRCLE_HALF = 2,      // a radius with a half fraction makes circles a pixel larger
  DRAW_PRINT_NO_BREAK = 4,   // print appends no line break
  DRAW_SPRITE_ZERO = 8,      // map and tline draw sprite 0
  DRAW_OUTSIDE_VALUES = 16,  // reads outside the sheet, map and screen give REG_OUTSIDE_*,
                             // which then are no print metrics
  DRAW_SERIAL_AUDIO = 32,    // the serial channel's samples are played
  DRAW_NO_SCROLL = 64,       // a line break at the bottom does not scroll a running cart
  DRAW_PRINT_WRAP = 128,     // print wraps in a running cart and with coordinates
};
constexpr int GPIO_PINS = 128;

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
