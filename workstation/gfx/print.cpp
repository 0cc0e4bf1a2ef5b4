// Text printing (see print.h).
#include "workstation/gfx/print.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "workstation/kernel/api.h"
#include "workstation/gfx/drawstate.h"
#include "workstation/gfx/gfx.h"
#include "workstation/kernel/mem.h"
#include "workstation/lua/lmachine.h"

// Turns a byte string into pixels by stepping through it one code at a time: a code either draws a
// glyph or changes the print's state. print_kqscii copies the text into the process's print
// context and enters run_codes, which calls kqscii_print_char until the text ends or a pause
// comes. A pause leaves the context in place, and continue_print_text picks it up from there. The
// cursor lives in the process's RAM, while modes, metrics and position live in the context,
// reached through the shared pointer ctx, which each entry point must set before any helper runs.
int64_t print_max_x, print_max_y;
int print_max_set;

namespace {

// The context of the print being run: cproc's, set by the entry points.
PrintContext *ctx;

// Both widen 8 columns to 16. double_px sets two pixels per bit and pinball_px only the left one:
// 0b101 becomes 0x33 in the first and 0x11 in the second.
uint16_t double_px[256], pinball_px[256];
bool double_px_inited = false;

void init_expansion() {
  if (double_px_inited) return;
  for (int v = 0; v < 256; v++) {
    uint16_t d = 0, p = 0;
    for (int j = 0; j < 8; j++)
      if ((v >> j) & 1) {
        d |= static_cast<uint16_t>(3u << (2 * j));
        p |= static_cast<uint16_t>(1u << (2 * j));
      }
    double_px[v] = d;
    pinball_px[v] = p;
  }
  double_px_inited = true;
}

// Has no upper bound for letters: 'a' is 10, 'g' is 16, 'z' is 35, and bytes above 'z' go on
// rising. Capitals and other characters below 'a' that are not digits give 0.
int val(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a') return ch - 87;
  return 0;
}
int hex_val(int ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return 0;
}

// Keeps the low 32 bits, since the cursor is stored as a 32-bit field; a position past 0x7fffffff
// comes back negative.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int64_t cursor_x() { return ::peek4(DS_CURSOR_X); }
int64_t cursor_y() { return ::peek4(DS_CURSOR_Y); }
void set_cursor(int64_t x, int64_t y) {
  ::poke4(DS_CURSOR_X, low32(x));
  ::poke4(DS_CURSOR_Y, low32(y));
}
// Reads RAM at each call, so a poke into the font shows in the next glyph, whereas the widths and
// height copied by load_font_metrics stay as they were.
int font_byte(int i) { return ::peek(ctx->font + i); }

// The byte at i of the text (zeros past the copy); `present` when i lies before the end.
int at(size_t i) { return i < ctx->size ? ctx->text[i] : 0; }
// The newline appended at `end` is not present, so a command cut off at the end of the text cannot
// take it as its parameter. A zero byte inside the text counts as absent too.
bool present(size_t i) { return i < ctx->end && ctx->text[i] != 0; }

// Overwrites widths, height and offsets without applying the PRINT_METRICS nibbles, so a font
// change by code 14 or 15 drops those overrides and any width or height set by code 6.
void load_font_metrics(int page) {
  ctx->font = page << 8;
  ctx->char_w = font_byte(0);
  ctx->wide_w = font_byte(1);
  ctx->char_h = font_byte(2);
  ctx->glyph_ox = font_byte(3);
  ctx->glyph_oy = font_byte(4);
}

// The attribute byte counts only while its bit 0 is set; otherwise the border is on, the other
// styles are off and the main font is used. Expects a freshly zeroed context, as tab_w is written
// only when its nibble is nonzero.
void reset_print_context() {
  const int attrs = ::peek(PRINT_ATTRS);
  const bool on = attrs & 1;
  ctx->border = on ? (attrs >> 1) & 1 : 1;
  ctx->wide = on ? (attrs >> 2) & 1 : 0;
  ctx->tall = on ? (attrs >> 3) & 1 : 0;
  ctx->solid = on ? (attrs >> 4) & 1 : 0;
  ctx->inverted = on ? (attrs >> 5) & 1 : 0;
  ctx->stripey = on ? (attrs >> 6) & 1 : 0;
  ctx->dotted = 0;
  load_font_metrics(::peek(on && (attrs & 0x80) ? PRINT_ALT_FONT : PRINT_FONT));
  // A font with no metrics at all, such as blank memory, gets 8x8 cells so that the cursor still
  // moves.
  if (ctx->char_w == 0 && ctx->wide_w == 0 && ctx->char_h == 0) ctx->char_w = ctx->wide_w = ctx->char_h = 8;
  const int m0 = ::peek(PRINT_METRICS), m1 = ::peek(PRINT_METRICS + 1), m2 = ::peek(PRINT_METRICS + 2);
  if (m0 & 15) ctx->char_w = m0 & 15;
  if (m0 >> 4) ctx->char_h = m0 >> 4;
  if (m1 & 15) ctx->wide_w = m1 & 15;
  // Must follow the char_w override, which it multiplies: a nibble of 3 with a width of 5 gives
  // stops every 20 pixels.
  if (m1 >> 4) ctx->tab_w = ((m1 >> 4) + 1) * ctx->char_w;
  if (m2 & 15) ctx->glyph_ox = m2 & 15;
  if (m2 >> 4) ctx->glyph_oy = m2 >> 4;
  ctx->outline_mask = 0;
  ctx->outline_col = 0;
  ctx->underline = 0;
}

// Moves down by the tallest glyph drawn on the line, or by the font height when nothing was drawn,
// then clears the height so the next line measures its own.
void newline() {
  set_cursor(ctx->home_x, cursor_y() + (ctx->line_height != 0 ? ctx->line_height : ctx->char_h));
  ctx->line_height = 0;
}

// Every set bit j of rows[i] (the first 32 columns) as a pixel at (x + j, y + i).
template <typename Put>
void plot_bits(const uint32_t *rows, int64_t x, int64_t y, int64_t w, int64_t h, Put put) {
  // The column limit keeps the shift below the 32 bits of a row.
  for (int64_t i = 0; i < h; i++)
    for (int64_t j = 0; j < std::min<int64_t>(w, 32); j++)
      if ((rows[i] >> j) & 1) put(x + j, y + i);
}

// Builds the glyph as bit rows in R (border, widening, inversion, doubling, stripes), derives the
// outline from them, draws both, then advances the cursor. Bit 0 of `flags` adds a blank column
// and row at the left and top, bit 3 raises the glyph by one pixel. Returns 1 when a character
// delay asks for a pause.
int draw_character(const uint8_t rows[8], int64_t n, int64_t h, int flags) {
  const int p = flags & 1;
  // A decoration must leave the saved position alone, because it holds the place the cursor
  // returns to afterwards; it never wraps either.
  if (!ctx->decoration) {
    ctx->saved_x = cursor_x();
    ctx->saved_y = cursor_y();
    // A glyph may end exactly at wrap_x: with wrap_x 128 and n 5 it stays on the line at x 123 and
    // wraps from 124.
    if (ctx->wrap_on && cursor_x() > ctx->wrap_x - n) newline();
  }
  int xs = 1, ys = 1;
  const uint16_t *expand = nullptr;
  bool odd_blank = false;
  // Dotted comes first, so it overrides wide and tall.
  if (ctx->dotted) {
    xs = ys = 2, expand = pinball_px, odd_blank = true;
  } else if (ctx->wide && ctx->tall) {
    xs = ys = 2, expand = double_px, odd_blank = ctx->stripey;
  } else if (ctx->wide) {
    xs = 2, expand = ctx->stripey ? pinball_px : double_px;
  } else if (ctx->tall) {
    ys = 2, odd_blank = ctx->stripey;
  }
  const int64_t ox = xs * p, oy = ys * p, advance = xs * n, height = ys * h;
  const int64_t cx = cursor_x(), cy = cursor_y();
  // Subtracting ox and oy moves the box out by the border, so the glyph itself lands at the same
  // place with or without one.
  const int64_t left = cx + ctx->glyph_ox - ::peek4(DS_CAMERA_X) - ox;
  const int64_t top = cy + ctx->glyph_oy - ::peek4(DS_CAMERA_Y) - oy - ((flags & 8) ? 1 : 0);
  // At most 2 + 8 * 2 = 18 columns and rows, which fits the 32-bit rows and the arrays R and O. A
  // wider or taller cell still advances in full but draws only 8 columns or rows of glyph.
  const int64_t W = ox + std::min<int64_t>(n, 8) * xs, H = oy + std::min<int64_t>(h, 8) * ys;
  int64_t cost = 0;
  if (W > 0 && H > 0) {  // a negative width or height draws nothing but still advances
    if (ctx->solid) rectfill_raw(ctx->target, left, top, left + W - 1, top + H - 1, ctx->bg);
    uint32_t R[20] = {};
    // XOR with a mask of W ones flips the whole box, border included; a mask of 0 leaves it
    // unchanged.
    const uint32_t m = ctx->inverted ? (1u << W) - 1 : 0;
    for (int64_t t = 0; t < H; t++) R[t] = m;
    for (int64_t i = 0; i < std::min<int64_t>(h, 8); i++) {
      const uint32_t e = expand != nullptr ? expand[rows[i]] : rows[i];
      R[p + i] = m ^ (e << ox);
    }
    // Runs from the bottom up so each source row is read before it is overwritten: with H 18,
    // R[17] takes R[8] first and R[1] takes R[0] last.
    if (ys == 2)
      for (int64_t t = H - 1; t >= 1; t--) R[t] = R[t / 2];
    // Blanked rows take the mask value, so they come out filled when the glyph is inverted.
    if (odd_blank)
      for (int64_t t = 1; t < H; t += 2) R[t] = m;
    // O is one pixel larger than R on every side. Each mask bit, 3 * (dy + 1) + (dx + 1), adds a
    // copy of the glyph shifted by (dx, dy); bit 0 is up-left and bit 4 the unshifted centre.
    if (ctx->outline_mask != 0) {
      uint32_t O[22] = {};
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if ((ctx->outline_mask >> (3 * (dy + 1) + (dx + 1))) & 1)
            for (int64_t t = 0; t < H; t++) O[t + 1 + dy] |= R[t] << (1 + dx);
      // Takes the glyph's own pixels out of the outline, so an outline drawn without its body
      // leaves a hollow shape.
      for (int64_t t = 0; t < H; t++) O[t + 1] &= ~(R[t] << 1);
      cost += draw_character_bits(O, ctx->target, left - 1, top - 1, W + 2, H + 2, ctx->outline_col & 0xFF);
    }
    if (ctx->underline) draw_line(ctx->target, left, top + H, left + n, top + H, ctx->fg);
    // Flag 0x10000 in the outline colour, set by the '!' form of the outline command, leaves out
    // the body.
    if (!(ctx->outline_mask != 0 && (ctx->outline_col & 0x10000)))
      cost += draw_character_bits(R, ctx->target, left, top, W, H, ctx->fg);
    // Charged by box area, not by set pixels: a 5x8 glyph with a border is 6 x 9 = 54, so 18
    // cycles.
    tvlua::spend_cpu(static_cast<int>(cost / 3));
  }
  ctx->last_advance = advance;
  set_cursor(cursor_x() + advance, cursor_y());
  ctx->line_height = std::max(ctx->line_height, height);
  // The decoration flag lasts for one glyph: the cursor goes back to where it stood before code
  // 11.
  if (ctx->decoration) {
    set_cursor(ctx->saved_x, ctx->saved_y);
    ctx->decoration = 0;
  }
  if (ctx->delay >= 1) {
    ctx->wait = static_cast<int>(ctx->delay - 1);
    return 1;
  }
  return 0;
}

// When bit 0 of font byte 5 is set, each character has a nibble in the font's control-code area,
// low nibble for even codes. Its low three bits are a signed width change from -4 to 3, and bit 3
// raises the glyph: nibble 15 makes a width of 5 into 4 and lifts it one pixel.
int draw_glyph(int c) {
  int64_t n = c < 128 ? ctx->char_w : ctx->wide_w;
  int flags = ctx->border;
  if (font_byte(5) & 1) {
    const int nib = (font_byte(c / 2) >> ((c & 1) * 4)) & 15;
    n += (nib & 7) >= 4 ? (nib & 7) - 8 : nib & 7;
    if (nib & 8) flags |= 8;
  }
  uint8_t rows[8];
  for (int i = 0; i < 8; i++) rows[i] = static_cast<uint8_t>(font_byte(8 * c + i));
  return draw_character(rows, n, ctx->char_h, flags);
}

// Moves to the next stop strictly to the right: with a width of 15, both x 15 and x 20 go to 30.
// Bit 1 of font byte 5 measures the stops from the left margin instead of from 0.
void tab() {
  const int64_t tw = get_active_print_tab_w(*ctx);
  if (tw <= 0) return;  // no tab stops to move to
  const bool from_margin = (font_byte(5) & 2) != 0;
  const int64_t margin = from_margin ? ::peek4(DS_CURSOR_HOME_X) : 0;
  int64_t x = cursor_x() - margin + tw;
  x -= x % tw;
  set_cursor(x + margin, cursor_y());
}

// The styles a code 6 command turns on, and off after "-".
struct PrintSwitch {
  char code;
  int PrintContext::*field;
};
constexpr PrintSwitch kSwitches[] = {
    {'u', &PrintContext::underline}, {'w', &PrintContext::wide},   {'t', &PrintContext::tall},
    {'=', &PrintContext::stripey},   {'p', &PrintContext::dotted}, {'i', &PrintContext::inverted},
    {'b', &PrintContext::border},    {'#', &PrintContext::solid},
};

// The number written by n digits from position k (each digit as `val` reads it).
int64_t digits_at(size_t k, int n) {
  // Places are worth 16, but a letter past 'f' carries into the next place: "5f56" gives 0x5F56
  // and "1g" gives 32.
  int64_t v = 0;
  for (int d = 0; d < n; d++) v = v * 16 + val(at(k + d));
  return v;
}

// Code 6 at position i; *len receives the bytes consumed (the code included). With `dry` only
// the length is worked out (a repeat count of 0 passes over the code).
int command(size_t i, size_t *len, bool dry) {
  // Every case has to advance k the same way whether dry or not, or a code passed over would leave
  // its arguments behind to print as text.
  size_t k = i + 1;
  bool off = false;
  if (at(k) == '-') {
    off = true;
    k++;
  }
  const int cmd = at(k);
  k++;  // the command character is consumed in every case
  int result = 0;
  // A command with one parameter character: consumed when there is one, applied unless dry.
  auto one_param = [&](auto apply) {
    if (!present(k)) return;
    if (!dry) apply(val(at(k)));
    k++;
  };
  switch (cmd) {
    case 'c':
      one_param([](int v) {
        if (userdata *t = cproc->draw_target) {
          // The fill value is used without a colour mask. The cost is one cycle per 64 elements,
          // so a 128x128 target costs 256.
          memset(userdata_elements(t), v, static_cast<size_t>(userdata_count(t)));
          set_cursor(0, 0);
          tvlua::spend_cpu(static_cast<int>(std::min<int64_t>(userdata_count(t) >> 6, INT32_MAX)));
        }
      });
      break;
    case 'd':
      one_param([](int v) { ctx->delay = v; });
      break;
    case 'g':
      if (!dry) set_cursor(ctx->home_x, ctx->home_y);
      break;
    case 'h':
      if (!dry) ctx->home_x = cursor_x(), ctx->home_y = cursor_y();
      break;
    // Positions are in units of 4 pixels, and a missing second parameter means row 0: "a5" goes to
    // (40, 20).
    case 'j':
      if (present(k)) {
        const int a = val(at(k)), b = present(k + 1) ? val(at(k + 1)) : 0;
        if (!dry) set_cursor(a * 4, b * 4);
        k += present(k + 1) ? 2 : 1;
      }
      break;
    case 'o':
      if (off) {
        if (!dry) ctx->outline_mask = 0;
      } else if (present(k) && present(k + 1) && present(k + 2)) {
        if (!dry) {
          const int c = at(k);
          // The foreground is copied at this moment, so a later colour change does not alter the
          // outline.
          ctx->outline_col = c == '$' ? ctx->fg : c == '!' ? ctx->fg | 0x10000 : val(c);
          // Two base-32 digits: "ff" gives 495, all eight neighbours without the centre bit.
          ctx->outline_mask = (val(at(k + 1)) << 5) | val(at(k + 2));
        }
        k += 3;
      }
      break;
    case 'r':
      if (!dry) ctx->wrap_x = val(at(k)) * 4, ctx->wrap_on = 1;
      k++;
      break;
    case 's':
      // Fixed in pixels at the current width, so a later width change does not move the stops. A
      // value of 0 returns to the font's own tab width.
      if (!dry) ctx->tab_w = val(at(k)) * ctx->char_w;
      k++;
      break;
    case 'x':
      one_param([](int v) {
        ctx->char_w = v;
        // Keeps the font's difference between the two widths: a font with 5 and 8, set to 6, gets
        // 9 for the wide characters.
        ctx->wide_w = font_byte(1) - font_byte(0) + v;
      });
      break;
    case 'y':
      one_param([](int v) { ctx->char_h = v; });
      break;
    case '$':
      if (!dry) ctx->wrap_on = off ? 0 : 1;
      break;
    case '!': {
      int32_t a = static_cast<int32_t>(digits_at(k, 4));
      k += 4;
      if (!dry) {
        // Takes all the remaining bytes, zeros included, but not the appended newline.
        for (size_t j = k; j < ctx->end; j++) {
          ::poke(a++, at(j));
          tvlua::spend_cpu(1);
        }
        // Stops run_codes, and also keeps this code from being repeated or counted in the cursor
        // maximum.
        ctx->finished = true;
      }
      k = std::max(k, ctx->end);
      break;
    }
    case '@': {
      bool all = true;
      for (int d = 0; d < 8; d++) all = all && present(k + d);
      // Without all eight digits only the command is consumed, and the digits that follow print as
      // text.
      if (!all) break;
      const int32_t a = static_cast<int32_t>(digits_at(k, 4));
      const int64_t l = digits_at(k + 4, 4);
      k += 8;
      // A length beyond the end of the text is cut to the bytes that remain.
      const size_t take =
          static_cast<size_t>(std::min<int64_t>(l, static_cast<int64_t>(ctx->end - std::min(k, ctx->end))));
      if (!dry)
        for (size_t j = 0; j < take; j++) {
          ::poke(a + static_cast<int32_t>(j), at(k + j));
          tvlua::spend_cpu(1);
        }
      k += take;
      break;
    }
    case ':':
    case ';':
    case '.':
    case ',': {
      // Hex rows take two digits each, raw rows one byte each. Raw rows may hold zeros, which is
      // why the length is tested against `end` and not with `present`.
      const bool hex = cmd == ':' || cmd == ';';
      const size_t need = hex ? 16 : 8;
      if (k + need > ctx->end) break;  // cut off: the characters print as they are
      uint8_t rows[8];
      for (int r = 0; r < 8; r++)
        rows[r] =
            static_cast<uint8_t>(hex ? hex_val(at(k + 2 * r)) * 16 + hex_val(at(k + 2 * r + 1)) : at(k + r));
      k += need;
      if (!dry) result = draw_character(rows, 8, 8, (cmd == ';' || cmd == ',') ? ctx->border : 0);
      break;
    }
    default:
      if (cmd >= '1' && cmd <= '9') {
        if (!dry) {
          // The pause doubles per digit: '1' leaves wait at 0 and resumes at the next
          // continue_print_text call, while '4' leaves 7 and resumes at the eighth.
          ctx->wait = (1 << (cmd - '1')) - 1;
          result = 1;
        }
      }
      for (const PrintSwitch &sw : kSwitches)
        if (cmd == sw.code && !dry) ctx->*sw.field = off ? 0 : 1;
      break;
  }
  *len = k - i;
  return result;
}

// The code at the position, with its arguments; 1 when it asks for a pause.
int kqscii_print_char() {
  const size_t i = ctx->position;
  const int c = at(i);
  const bool dry = ctx->skip_next;
  ctx->skip_next = false;
  size_t len = 1;
  int result = 0;
  bool repeat_code = false;
  // A parameter code with nothing after it is drawn as a glyph instead.
  if (c >= 1 && c <= 6 && !present(i + 1)) {
    if (!dry) result = draw_glyph(c);
  } else if (c == 5 && !present(i + 2)) {
    if (!dry) result = draw_glyph(c);
  } else {
    switch (c) {
      case 1:
        len = 2;
        if (!dry) {
          const int n = val(at(i + 1));
          repeat_code = true;
          if (n == 0)
            ctx->skip_next = true;
          else
            ctx->repeat = n - 1;
        }
        break;
      case 2:
        len = 2;
        if (!dry) ctx->bg = val(at(i + 1)) & 63, ctx->solid = 1;
        break;
      case 3:
        len = 2;
        // Offsets are biased by 16: '0' is -16, 'g' is 0 and 'k' is +4.
        if (!dry) set_cursor(cursor_x() + val(at(i + 1)) - 16, cursor_y());
        break;
      case 4:
        len = 2;
        if (!dry) set_cursor(cursor_x(), cursor_y() + val(at(i + 1)) - 16);
        break;
      case 5:
        len = 3;
        if (!dry) set_cursor(cursor_x() + val(at(i + 1)) - 16, cursor_y() + val(at(i + 2)) - 16);
        break;
      case 6:
        result = command(i, &len, dry);
        break;
      case 8:
        if (!dry) set_cursor(cursor_x() - ctx->last_advance, cursor_y());
        break;
      case 9:
        if (!dry) tab();
        break;
      case 10:
        if (!dry) newline();
        break;
      case 11: {
        len = 2;
        if (!dry) {
          const int v = val(at(i + 1));
          const int64_t x = cursor_x(), y = cursor_y();
          // Places the next glyph relative to the previous one, x by -2 to +1 and y from -8 up:
          // 'z' (35) gives +1 and 0. The current cursor is then saved for draw_character to
          // restore.
          set_cursor(ctx->saved_x + (v % 4) - 2, ctx->saved_y + v / 4 - 8);
          ctx->saved_x = x;
          ctx->saved_y = y;
          ctx->decoration = 1;
        }
        break;
      }
      case 12:
        len = 2;
        if (!dry) {
          // Also stored in the draw state, so the colour outlasts this print.
          ctx->fg = val(at(i + 1)) & 63;
          ::poke2(DS_PEN, ctx->fg);
        }
        break;
      case 13:
        if (!dry) set_cursor(ctx->home_x, cursor_y());
        break;
      case 14:
      case 15:
        if (!dry) load_font_metrics(::peek(c == 14 ? PRINT_ALT_FONT : PRINT_FONT));
        break;
      default:  // 7 and 16-255
        if (!dry) result = draw_glyph(c);
        break;
    }
  }
  if (!dry && !ctx->finished) {
    const int64_t x = cursor_x(), y = cursor_y();
    print_max_x = print_max_set ? std::max(print_max_x, x) : x;
    print_max_y = print_max_set ? std::max(print_max_y, y) : y;
    print_max_set = 1;
  }
  if (!dry && !repeat_code && ctx->repeat > 0 && !ctx->finished) {
    ctx->repeat--;
  } else {
    // The clamp lands just past the appended newline, on a zero byte, so a length running over the
    // end stops the loop.
    ctx->position = std::min(i + len, ctx->end + 1);
  }
  return result;
}

// The code loop: codes until the end of the text or a pause (1, the context kept); at the end
// the text is freed (0).
int run_codes() {
  // A zero byte in the text ends the print, even before `end`.
  while (!ctx->finished && at(ctx->position) != 0) {
    const size_t before = ctx->position;
    const int paused = kqscii_print_char();
    // every code costs at least 1, a repeated one too (it reads no new bytes)
    tvlua::spend_cpu(static_cast<int>(std::clamp<size_t>(ctx->position - before, 1, INT32_MAX)));
    if (paused) return 1;
  }
  destroy_print_buffer();
  return 0;
}

}  // namespace

int64_t draw_character_bits(const uint32_t *rows, userdata *b, int64_t x, int64_t y, int64_t w, int64_t h,
                            int col) {
  const ClipRect cl = gfx_clip(b);
  // Avoids looping over a box that lies outside the clip; one partly inside is charged its full
  // area.
  if (!(x >= cl.x0 - w && y >= cl.y0 - h && x < cl.x1 && y < cl.y1)) return 0;
  plot_bits(rows, x, y, w, h, [&](int64_t px, int64_t py) { putpixel(b, px, py, col); });
  return w * h;
}

int64_t draw_character_bits_noclip(const uint32_t *rows, userdata *b, int64_t x, int64_t y, int64_t w,
                                   int64_t h, int col) {
  plot_bits(rows, x, y, w, h, [&](int64_t px, int64_t py) { put_shape_pixel_noclip(b, px, py, col); });
  return w * h;
}

int64_t get_active_print_tab_w(const PrintContext &c) {
  if (c.tab_w != 0) return c.tab_w;
  const int font_tab = ::peek(c.font + 6);
  return font_tab != 0 ? font_tab : 3 * c.char_w;
}

// Frees only the text and keeps the record for the next print. The null text marks the process as
// having nothing pending.
void destroy_print_buffer(Process *p) {
  if (p == nullptr || p->print == nullptr) return;
  free(p->print->text);
  p->print->text = nullptr;
  p->print->size = 0;
}

const uint8_t *pending_print_text(const Process *p) {
  return p != nullptr && p->print != nullptr ? p->print->text : nullptr;
}

void release_print(Process *p) {
  if (p == nullptr) return;
  destroy_print_buffer(p);
  free(p->print);
  p->print = nullptr;
}

void destroy_print_buffer() { destroy_print_buffer(cproc); }

// The text has to be freed before the record is zeroed, since the record holds its only pointer.
void init_print_context() {
  if (cproc == nullptr) return;
  destroy_print_buffer();  // a pending text is freed, not dropped
  if (cproc->print == nullptr) cproc->print = static_cast<PrintContext *>(calloc(1, sizeof(PrintContext)));
  if (cproc->print != nullptr) *cproc->print = PrintContext{};
}

// The clip cache and drawing masks must be current before the call, as the Lua binding sees to.
// Returns 0 with nothing printed on null text, no process or a failed allocation.
int print_kqscii(userdata *target, const char *text, size_t len, int flags, int colours) {
  print_max_x = print_max_y = -1000000;
  print_max_set = 0;
  if (text == nullptr || cproc == nullptr) return 0;
  init_expansion();
  init_print_context();
  if (cproc->print == nullptr) return 0;
  ctx = cproc->print;
  // The four extra zero bytes leave room for the newline at `len` with a terminator after it.
  ctx->text = static_cast<uint8_t *>(calloc(len + 4, 1));
  if (ctx->text == nullptr) return 0;
  ctx->size = len + 4;
  memcpy(ctx->text, text, len);
  reset_print_context();
  ctx->position = 0;
  ctx->end = len;
  ctx->wrap_on = (flags & PRINT_WRAP) != 0;
  // The clip's right edge is in target pixels, so the camera is added to compare it with the
  // cursor.
  ctx->wrap_x = ::peek4(DS_CAMERA_X) + cproc->clip_cache[CLIP_X1];
  ctx->home_x = ::peek4(DS_CURSOR_HOME_X);
  ctx->home_y = cursor_y();
  ctx->target = target;
  ctx->fg = colours & 63;
  ctx->bg = (colours >> 8) & 63;
  ctx->last_advance = ctx->char_w;
  if (!(::peek(DS_DRAW_FLAGS) & 4)) ctx->text[len] = '\n';
  return run_codes();
}

int continue_print_text() {
  if (cproc == nullptr || cproc->print == nullptr || cproc->print->text == nullptr) return 0;
  // Other processes may have printed during the pause and left ctx pointing at their own record.
  ctx = cproc->print;
  if (ctx->wait > 0) {
    ctx->wait--;
    return 1;
  }
  // The rest goes where the process draws now: the target of the first part may be gone.
  ctx->target = cproc->draw_target;
  if (ctx->target == nullptr) {
    destroy_print_buffer();
    return 0;
  }
  // Clip and masks may have changed since the pause, so they are worked out again before drawing.
  refresh_clip_cache();
  get_masks_shape();
  return run_codes();
}

int lua54__print_kqscii(tvlua::lua_State *L) {
  using namespace tvlua;
  if (cproc == nullptr || cproc->draw_target == nullptr) return 0;
  refresh_clip_cache();
  get_masks_shape();
  size_t len;
  const int t1 = lua_type(L, 1);
  if (t1 != LUA_TSTRING && t1 != LUA_TNUMBER) return 0;
  const char *text = lua_tolstring(L, 1, &len);
  if (text == nullptr) return 0;
  const int n = lua_gettop(L);
  int colour_arg;
  // Takes the second argument as the colour for one or two arguments, and also for four whose last
  // two are nil.
  if (n <= 2 || (n == 4 && lua_isnil(L, 3) && lua_isnil(L, 4))) {
    colour_arg = 2;
  } else {
    auto coord = [&](int i, int64_t def) {
      const int t = lua_type(L, i);
      return t == LUA_TNUMBER || t == LUA_TSTRING ? tvq_truncp(L, i) : def;
    };
    set_cursor(coord(2, cursor_x()), coord(3, cursor_y()));
    colour_arg = 4;
  }
  ::poke4(DS_CURSOR_HOME_X, low32(cursor_x()));
  if (lua_type(L, colour_arg) == LUA_TNUMBER) colp(L, colour_arg);
  print_kqscii(cproc->draw_target, text, len, (::peek(DS_DRAW_FLAGS) & 0x80) ? PRINT_WRAP : 0, pen_colour());
  // Falls back to the cursor when no code ran, as with empty text and the final newline turned
  // off.
  lua_pushinteger(L, print_max_set ? print_max_x : cursor_x());
  lua_pushinteger(L, print_max_set ? print_max_y : cursor_y());
  return 2;
}
