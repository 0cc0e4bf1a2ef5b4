// The print engine: one print context, the built-in and custom (0x5600) fonts, the glyph
// renderer with its scale modes, margin, inversion, background, outline and underline, and
// the item loop that lets a print pause across frames. Control codes are in printctl.cpp.
#pragma once

#include <cstdint>

struct KelmBitmap;

struct PrintContext {
  uint8_t *text;      // owned copy (length + 32 zero bytes), null when no print is pending
  uint8_t *cur;       // read position
  uint8_t *text_end;  // end of the caller's text (the appended line break lies here)
  const uint8_t *font;
  KelmBitmap *target;
  int32_t scroll_mode, wrap, wrap_right, home_x, home_y, fg_colour, bg_colour;
  int32_t line_max_height, wait_frames;
  int32_t wide, tall, stripey, pinball, border, solid_bg, invert;
  int32_t char_w, char_w_hi, char_h;
  int32_t deco_x, deco_y, last_advance, tab_w, deco_pending, repeat_count;
  int32_t offset_x, offset_y, char_delay, outline_mask, outline_colour, underline;
};

extern PrintContext print_context;
extern int32_t print_max_x, print_max_y;
extern uint8_t bitwise_font_dat[2048];
extern uint32_t hex_val[256];

int zandev_print_text(KelmBitmap *target, const char *text, int length, int print_mode, int colour);
int continue_print_text();
void init_print_context();
void destroy_print_buffer();
void reset_print_context();
void init_bitwise_font();
int draw_character(PrintContext *ctx, const uint8_t *rows, int width, int height, int flags);
int draw_character_bits(const uint32_t *rows, KelmBitmap *bmp, int x, int y, int width, int height,
                        int colour);
int get_active_print_tab_w(const PrintContext *ctx);

// Interprets the item at ctx->cur (a glyph or a control code) and moves past it; non-zero when
// the print must pause.
int zandev_print_char(PrintContext *ctx);
