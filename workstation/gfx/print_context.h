// The state of one print, kept in each process's record: a print that stops at a pause keeps
// its text and position here, so one process's pause never disturbs another's print.
#pragma once

#include <cstddef>
#include <cstdint>

struct userdata;

struct PrintContext {
  uint8_t *text;         // owned copy: the text, the optional newline at `end`, then zeros; NULL when idle
  size_t size;           // bytes of `text` (the text's length + 4)
  size_t position, end;  // offsets into `text`: the next code, and the text's end
  int32_t font;          // RAM address of the current font
  int64_t wrap_on, wrap_x, home_x, home_y;
  int fg, bg;
  userdata *target;
  int64_t line_height;
  int wait;  // pauses still to serve
  int wide, tall, stripey, dotted, border, solid, inverted;
  int64_t char_w, wide_w, char_h;
  int64_t saved_x, saved_y;
  int64_t last_advance;
  int64_t tab_w;
  int decoration;
  int64_t repeat;
  bool skip_next;  // a repeat count of 0: the next code is passed over
  int64_t glyph_ox, glyph_oy;
  int64_t delay;
  int outline_mask, outline_col;
  int underline;
  bool finished;  // the poke command ended the print
};
