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

#include "workstation/gfx/print_context.h"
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

struct Process;

// The largest cursor position reached by the last print, valid once print_max_set is 1.
extern int64_t print_max_x, print_max_y;
extern int print_max_set;

// Prints into `target` for cproc; flags PRINT_WRAP; colours: bits 0-5 foreground, 8-13
// background. 1 when it stopped at a pause (the rest waits in cproc's print context, and the
// next print discards it), else 0.
int print_kqscii(userdata *target, const char *text, size_t len, int flags, int colours);
// Goes on with cproc's paused print, into the process's draw target: 1 while the pause lasts
// or when it stops at the next one, 0 when the text is done or none is pending.
int continue_print_text();
// Zeroes cproc's print context (made on first use), freeing a pending text first.
void init_print_context();
// Frees the pending text of cproc's print, or of `p`'s.
void destroy_print_buffer();
void destroy_print_buffer(Process *p);
// Frees `p`'s print, text and record, as the process ends.
void release_print(Process *p);
// The text `p`'s print left pending at a pause; NULL when none waits.
const uint8_t *pending_print_text(const Process *p);
// The tab width a print uses: its own, else the font's (byte 6), else three character widths.
int64_t get_active_print_tab_w(const PrintContext &c);
// Every set bit j of rows[i] (32-bit rows, bit 0 leftmost) as a pixel at (x + j, y + i) of `b`
// through the shape colour rule; the result is w x h. draw_character_bits draws nothing and
// gives 0 when the box lies wholly outside b's clip; the no-clip form skips that test (pixels
// outside the bitmap are still left alone).
int64_t draw_character_bits(const uint32_t *rows, userdata *b, int64_t x, int64_t y, int64_t w, int64_t h,
                            int col);
int64_t draw_character_bits_noclip(const uint32_t *rows, userdata *b, int64_t x, int64_t y, int64_t w,
                                   int64_t h, int col);

// _print_kqscii(text [, x, y] [, colour]): the furthest cursor position reached.
int lua54__print_kqscii(tvlua::lua_State *L);
