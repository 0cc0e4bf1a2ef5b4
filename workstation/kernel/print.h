// Text printing in the workstation's 8-bit character set (kqscii). Bytes 16-255 are glyphs
// of a 2 KB font in the printing process's own RAM (its address in 256-byte units at
// 0x5F56, an alternate one at 0x5F57); bytes 0-15 are control codes that move the cursor,
// set colours and fonts, repeat, pause and, through code 6, switch rendering modes, draw
// inline glyphs and poke the process's RAM. Glyph pixels are written with putpixel through
// the shape colour rule. Cursor, margin and pen colour live in the draw state, so prints
// without a position continue where the last one stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lua.h"

// Draw-state fields of printing.
enum : int32_t {
  PRINT_FONT = 0x5F56,
  PRINT_ALT_FONT = 0x5F57,
  PRINT_ATTRS = 0x5F58,
  PRINT_METRICS = 0x5F59,  // three bytes of nibble overrides
};
enum : int { PRINT_WRAP = 0x10 };

// The largest cursor position reached by the last print, valid once print_max_set is 1.
extern int64_t print_max_x, print_max_y;
extern int print_max_set;

// Prints into `target` for cproc; flags PRINT_WRAP; colours: bits 0-5 foreground, 8-13
// background. 1 when it stopped at a pause (the rest is not drawn), else 0.
int print_kqscii(userdata *target, const char *text, size_t len, int flags, int colours);
// Frees a paused print's text.
void destroy_print_buffer();

// _print_kqscii(text [, x, y] [, colour]): the furthest cursor position reached.
int lua54_print_kqscii(tvlua::lua_State *L);
