// Print engine: fonts, the glyph renderer and the item loop; and the Lua function print.
#include "console/runtime/print.h"

#include <cstdio>
#include <cstring>

#include "console/lua/lruntime.h"
#include "console/runtime/api.h"
#include "console/runtime/gfxapi.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/raster.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/text.h"
#include "engine/vok.h"

using namespace kqlua;

// Prints a string into a bitmap at the machine's cursor. kq_print turns its Lua argument into
// bytes and chooses position, colour and mode; zandev_print_text copies the bytes into the one
// shared print_context, loads the defaults through reset_print_context and starts run_items. That
// loop hands the items to zandev_print_char, whose glyphs come back here to draw_character. An
// item that pauses leaves the text buffer in place, and continue_print_text has to be called until
// it returns 0 to finish it. Starting another print frees a buffer still pending, so at most one
// print is in progress.
PrintContext print_context;
int32_t print_max_x, print_max_y;
// 256 glyphs of 8 bytes, one byte a row with bit 0 as the leftmost pixel. Glyph 0 is given up for
// the font header: widths, height, offsets, flags and tab width.
uint8_t bitwise_font_dat[2048];
uint32_t hex_val[256];

static int bitwise_font_inited;
// The console font the built-in font was made from; null for the stand-in shapes.
static const cvok *bitwise_font_source;
// One font row stretched to 16 bits. For the row 5 (pixels 0 and 2) double_px gives 0x33, both
// columns of each pair, and pinball_px gives 0x22, just the right column of each pair.
static uint32_t double_px[256], pinball_px[256];
static bool px_tables_built;

namespace {

void build_px_tables() {
  if (px_tables_built) return;
  for (int b = 0; b < 256; b++) {
    uint32_t d = 0, p = 0;
    for (int k = 0; k < 8; k++)
      if (b & (1 << k)) {
        d |= 3u << (2 * k);
        p |= 2u << (2 * k);
      }
    double_px[b] = d;
    pinball_px[b] = p;
  }
  px_tables_built = true;
}

void build_hex_val() {
  for (int i = 0; i < 256; i++) hex_val[i] = 0;
  for (int i = 0; i < 10; i++) hex_val['0' + i] = (uint32_t)i;
  for (int i = 0; i < 6; i++) hex_val['A' + i] = hex_val['a' + i] = (uint32_t)(10 + i);
}

// Coarse clip test of a W x H rectangle at (X, Y).
bool rejected(const KelmBitmap *b, int64_t X, int64_t Y, int64_t W, int64_t H) {
  // Coarse because a rectangle that only touches the left or top edge passes; the plotting still
  // clips it. x1 and y1 are exclusive, and 64-bit arguments keep positions near the int limits
  // from wrapping.
  RasterClip c = raster_clip(b);
  return X < c.x0 - W || Y < c.y0 - H || X >= c.x1 || Y >= c.y1;
}

// Plots the set bits of n row words (bit c of word r at (x + c, y + r), cols columns, at most
// 32) in colour col, as kelm_putpixel would one by one: plain writes inside the clip
// rectangle. An 8-bit target is written row by row over the columns inside the clip.
void plot_bits(KelmBitmap *t, const uint32_t *words, int n, int cols, int64_t x, int64_t y, uint32_t col) {
  if (!t || !t->rows || t->bpp != 8) {
    for (int r = 0; r < n; r++)
      for (int c = 0; c < cols; c++)
        if ((words[r] >> c) & 1) kelm_putpixel(t, (int)(x + c), (int)(y + r), col);
    return;
  }
  RasterClip k = raster_clip(t);
  // The visible columns as a half-open range relative to x. With x = -3, a clip starting at 0 and
  // 10 columns, c0 is 3 and c1 is 10, so the mask below becomes 0x7F << 3 = 0x3F8.
  int64_t c0 = k.x0 - x > 0 ? k.x0 - x : 0, c1 = k.x1 - x < cols ? k.x1 - x : cols;
  if (c0 >= c1) return;
  // A shift by 32 is undefined, hence the separate case for a full word. The mask also drops font
  // bits to the right of cols, which draw_character leaves in its words when a cell is narrower
  // than 8.
  uint32_t keep = (c1 - c0 >= 32 ? ~0u : ((1u << (c1 - c0)) - 1)) << c0;
  for (int r = 0; r < n; r++) {
    int64_t yy = y + r;
    uint32_t bits = words[r] & keep;
    if (!bits || yy < k.y0 || yy >= k.y1) continue;
    uint8_t *row = t->rows[yy];
    // Clearing the lowest set bit each round makes the work depend on the lit pixels, not on the
    // width.
    for (; bits; bits &= bits - 1) row[x + __builtin_ctz(bits)] = (uint8_t)col;
  }
}

}  // namespace

// The machine is set up (and its print context reset) before the shell loads the data file,
// so a font built then holds the stand-in shapes: whenever the loaded console font is not the
// one the font was built from, it is built again.
void init_bitwise_font() {
  cvok *font = pstate.console_font;
  if (bitwise_font_inited && bitwise_font_source == font) return;
  memset(bitwise_font_dat, 0, sizeof bitwise_font_dat);
  if (font) {
    for (int g = 0; g < 256; g++) {
      KelmBitmap *b = static_cast<KelmBitmap *>(cvok_get_item(font, g, CVOK_TYPE_BITMAP));
      if (!b) continue;
      // Items larger than 8 x 8 are cut and smaller ones leave zero bits; a missing item leaves a
      // blank glyph.
      for (int r = 0; r < 8 && r < b->h; r++) {
        uint8_t byte = 0;
        for (int c = 0; c < 8 && c < b->w; c++)
          if (kelm_getpixel(b, c, r)) byte |= (uint8_t)(1 << c);
        bitwise_font_dat[8 * g + r] = byte;
      }
    }
  } else {
    // No console font loaded (a tool or a test): the engine's small shapes, narrowed to
    // three columns, stand in for the printable codes.
    for (int g = 32; g < 128; g++) {
      const uint8_t *shape = kelm_font1_dat + (g - 32) * 5;
      for (int r = 0; r < 5; r++) {
        uint8_t byte = 0;
        // Five columns become three: the outer ones and the middle one map directly, and the two
        // between them fall into the middle. A row of 0x1F gives 7, and a row of 0x0A gives 2.
        if (shape[r] & 0x10) byte |= 1;
        if (shape[r] & 0x04) byte |= 2;
        if (shape[r] & 0x01) byte |= 4;
        if ((shape[r] & 0x0A) && !(shape[r] & 0x04)) byte |= 2;
        bitwise_font_dat[8 * g + r] = byte;
      }
    }
  }
  // Written after the glyph loops, since it replaces the first rows of glyph 0. Only five bytes
  // are set; the flag and tab bytes after them keep what the loops left there.
  const uint8_t header[5] = {4, 8, 6, 0, 0};
  memcpy(bitwise_font_dat, header, 5);
  build_hex_val();
  bitwise_font_source = font;
  bitwise_font_inited = 1;
}

void init_print_context() {
  // The buffer has to go first: the memset would wipe the only pointer to it and leak it.
  destroy_print_buffer();
  memset(&print_context, 0, sizeof print_context);
}

void destroy_print_buffer() {
  if (print_context.text) kelm_free(print_context.text);
  // A null text is how run_items and continue_print_text see that no print is pending.
  print_context.text = nullptr;
  print_context.cur = print_context.text_end = nullptr;
}

// Loads style, font and metrics from the print registers, with the font header as the base. Text,
// target, wrap and colours are not touched, so zandev_print_text sets those itself, after this
// call where they depend on it.
void reset_print_context() {
  init_bitwise_font();
  PrintContext &c = print_context;
  int r58 = zandev_peek(&pstate, pstate.ram_cart, REG_PRINT_ATTRS),
      r59 = zandev_peek(&pstate, pstate.ram_cart, REG_PRINT_ATTRS + 1);
  int r5a = zandev_peek(&pstate, pstate.ram_cart, REG_PRINT_ATTRS + 2),
      r5b = zandev_peek(&pstate, pstate.ram_cart, REG_PRINT_ATTRS + 3);
  // Bit 0 switches the stored style on. Without it a print starts plain, with the margin and the
  // built-in font, whatever the other bits hold.
  if (r58 & 1) {
    c.border = (r58 >> 1) & 1;
    c.wide = (r58 >> 2) & 1;
    c.tall = (r58 >> 3) & 1;
    c.solid_bg = (r58 >> 4) & 1;
    c.invert = (r58 >> 5) & 1;
    c.stripey = (r58 >> 6) & 1;
    c.font = (r58 & 0x80) ? pstate.ram_image + 0x5600 : bitwise_font_dat;
  } else {
    c.border = 1;
    c.wide = c.tall = c.solid_bg = c.invert = c.stripey = 0;
    c.font = bitwise_font_dat;
  }
  c.pinball = 0;
  c.tab_w = 0;
  c.char_w = c.font[0];
  c.char_w_hi = c.font[1];
  c.char_h = c.font[2];
  c.offset_x = c.font[3];
  c.offset_y = c.font[4];
  // An all-zero header, as in custom font memory nobody has filled, would give cells of no size,
  // so 8 x 8 is used.
  if (!c.char_w && !c.char_w_hi && !c.char_h) c.char_w = c.char_w_hi = c.char_h = 8;
  // A zero nibble keeps the font's value. A second byte of 0x86 gives width 6 and height 8; a high
  // nibble of 3 in the third byte gives tabs of 4 * 3 + 4 = 16 pixels. These apply even when the
  // style bit above is off.
  if (!(pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_OUTSIDE_VALUES)) {
    if (r59 & 15) c.char_w = r59 & 15;
    if (r59 >> 4) c.char_h = r59 >> 4;
    if (r5a & 15) c.char_w_hi = r5a & 15;
    if (r5a >> 4) c.tab_w = 4 * (r5a >> 4) + 4;
    if (r5b & 15) c.offset_x = r5b & 15;
    if (r5b >> 4) c.offset_y = r5b >> 4;
  }
  c.outline_mask = 0;
  c.outline_colour = 0;
  c.underline = 0;
}

// The print's own setting wins, then the font's, then 16. The result is never 0, which the tab
// code relies on because it divides by it.
int get_active_print_tab_w(const PrintContext *ctx) {
  if (ctx->tab_w) return ctx->tab_w;
  if (ctx->font && ctx->font[6]) return ctx->font[6];
  return 16;
}

int draw_character_bits(const uint32_t *rows, KelmBitmap *bmp, int x, int y, int width, int height,
                        int colour) {
  // The result is the size of the box, not the number of pixels set, and 0 when the box misses the
  // clip rectangle. The colour goes out as given, without the draw palette.
  if (!bmp || width <= 0 || height <= 0 || rejected(bmp, x, y, width, height)) return 0;
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width && c < 32; c++)
      if ((rows[r] >> c) & 1) kelm_putpixel(bmp, x + c, y + r, (uint32_t)(colour & 15));
  return width * height;
}

// Draws one glyph at the cursor and advances it. w and h are the unscaled cell; flag 1 adds a
// margin at the left and top, flag 8 lifts the glyph one pixel. Returns 1 when a character delay
// asks for a pause, otherwise 0.
int draw_character(PrintContext *ctx, const uint8_t *rows, int w, int h, int flags) {
  build_px_tables();
  int m = flags & 1;
  int x = pstate.cursor_x, y = pstate.cursor_y;
  // A decoration (code 11) is placed relative to an earlier character, so it must neither wrap nor
  // scroll, nor replace the remembered position.
  if (!ctx->deco_pending) {
    ctx->deco_x = x;
    ctx->deco_y = y;
    int lh = (ctx->pinball || ctx->tall) ? 2 * h : h;
    // With wrap_right 128 and a width of 4, a glyph at x = 124 still fits and one at 125 moves to
    // the next line.
    if (ctx->wrap && x > ctx->wrap_right - w) {
      x = ctx->home_x;
      y += ctx->line_max_height ? ctx->line_max_height : ctx->char_h;
      ctx->line_max_height = 0;
      pstate.cursor_x = x;
      pstate.cursor_y = y;
    }
    // The lowest cursor row at which the line is still fully visible. With camera 0, offset 0 and
    // height 6 it is 122, so a cursor at 125 scrolls by 3; the cursor is then read again in case
    // the scroll moved it.
    int64_t limit = (int64_t)pstate.camera_y + 128 - lh - ctx->offset_y;
    if (ctx->scroll_mode && y > limit) {
      int n = (int)((int64_t)y - limit);
      zandev_shell().scroll_immediate_mode_screen(n);
      x = pstate.cursor_x;
      y = pstate.cursor_y;
    }
  }
  int fg = pstate.draw_pal[ctx->fg_colour & 15] & 15;
  int outline = pstate.draw_pal[ctx->outline_colour & 15] & 15;
  int bg = pstate.draw_pal[ctx->bg_colour & 15] & 15;

  int hs = 1, vs = 1, odd_blank = 0;
  const uint32_t *pattern = nullptr;
  // Pinball overrides wide and tall: double size both ways, with gaps between columns and between
  // rows. Stripes on a tall glyph are blank rows; on one that is only wide they are blank columns.
  if (ctx->pinball) {
    hs = vs = 2;
    pattern = pinball_px;
    odd_blank = 1;
  } else {
    if (ctx->wide) {
      hs = 2;
      pattern = (ctx->stripey && !ctx->tall) ? pinball_px : double_px;
    }
    if (ctx->tall) {
      vs = 2;
      odd_blank = ctx->stripey;
    }
  }
  int mw = m * hs, mh = m * vs, aw = w * hs, ah = h * vs;
  // A glyph has at most 8 x 8 source pixels even if its cell is larger. This also bounds cw and ch
  // to 18, which fits the row arrays and keeps the shifts below 32 bits.
  int gw = w < 8 ? w : 8, gh = h < 8 ? h : 8;
  if (gw < 0) gw = 0;
  if (gh < 0) gh = 0;
  // Offset minus camera wraps to 16 bits, and the sum is made in 64 bits so that a far-off cursor
  // cannot overflow.
  int64_t x0 = (int64_t)x + (int16_t)(uint16_t)(ctx->offset_x - pstate.camera_x) - mw;
  int64_t y0 = (int64_t)y + (int16_t)(uint16_t)(ctx->offset_y - pstate.camera_y) - mh - ((flags & 8) ? 1 : 0);
  int cw = mw + gw * hs, ch = mh + gh * vs;

  KelmBitmap *t = ctx->target;
  // Painted before outline and glyph so that they lie on top. It covers the margin and the whole
  // scaled cell, not just the 8 x 8 part that can hold pixels.
  if (ctx->solid_bg && t) {
    for (int64_t yy = y0; yy <= y0 + mh + ah - 1; yy++) {
      if (yy < INT32_MIN || yy > INT32_MAX) continue;
      int64_t xa = x0, xb = x0 + mw + aw - 1;
      if (xb < INT32_MIN || xa > INT32_MAX) continue;
      draw_hline(t, (int)(xa < INT32_MIN ? INT32_MIN : xa), (int)(xb > INT32_MAX ? INT32_MAX : xb), (int)yy,
                 bg);
    }
  }
  uint32_t words[24] = {0};
  // XOR with a full row swaps glyph and surround. With margin 1 and width 4 the mask is 0x1F, and
  // the font row 2 becomes 0x1F ^ 4 = 0x1B.
  uint32_t mask = ctx->invert ? ((1u << cw) - 1) : 0;
  words[0] = mask;
  for (int i = 0; i < gh; i++) {
    uint32_t p = hs == 1 ? rows[i] : pattern[rows[i]];
    words[m + i] = mask ^ (p << (m * hs));
  }
  if (vs == 2) {
    // Doubles the rows in place, margin included. It must run from the bottom up: each row is read
    // from k / 2, which a downward pass would already have overwritten.
    for (int k = ch - 1; k >= 1; k--) words[k] = words[k >> 1];
    if (odd_blank)
      for (int k = 1; k < ch; k += 2) words[k] = mask;
  }
  int64_t counted = 0;
  if (ctx->outline_mask && t) {
    uint32_t ow[26] = {0};
    // The nine mask bits are the 3 x 3 neighbourhood, row by row from the upper left. Each set bit
    // adds a copy of the glyph shifted that way, in a box one pixel larger on every side.
    for (int b = 0; b < 9; b++) {
      if (!((ctx->outline_mask >> b) & 1)) continue;
      int i = b / 3, j = b % 3;
      for (int r = 0; r < ch; r++) ow[r + i] |= words[r] << j;
    }
    // Takes the glyph's own pixels out of the outline, so that its inside stays open when only the
    // outline is drawn.
    for (int r = 0; r < ch; r++) ow[r + 1] &= ~(words[r] << 1);
    if (!rejected(t, x0 - 1, y0 - 1, cw + 2, ch + 2)) {
      plot_bits(t, ow, ch + 2, cw + 2, x0 - 1, y0 - 1, (uint32_t)outline);
      counted += (int64_t)(cw + 2) * (ch + 2);
    }
  }
  if (ctx->underline && t && x0 >= INT32_MIN && x0 + w <= INT32_MAX && y0 + ch <= INT32_MAX &&
      y0 + ch >= INT32_MIN)
    draw_line(t, (int)x0, (int)(y0 + ch), (int)(x0 + w), (int)(y0 + ch), fg);
  if (t && !(ctx->outline_mask && (ctx->outline_colour & 0x10000)) && !rejected(t, x0, y0, cw, ch)) {
    plot_bits(t, words, ch, cw, x0, y0, (uint32_t)fg);
    counted += (int64_t)cw * ch;
  }
  // The cost is half the area of the outline and glyph boxes; a box rejected by the clip test
  // costs nothing here.
  spend_cpu((int)(counted / 2));
  ctx->last_advance = aw;
  pstate.cursor_x += aw;
  if (ah > ctx->line_max_height) ctx->line_max_height = ah;
  // A decoration gives the cursor back, so the text goes on where it was before code 11.
  if (ctx->deco_pending) {
    pstate.cursor_x = ctx->deco_x;
    pstate.cursor_y = ctx->deco_y;
    ctx->deco_pending = 0;
  }
  if (ctx->char_delay > 0) {
    // This pause counts as the first frame. A delay of 3 stores 2: two calls of
    // continue_print_text count down and the third prints on.
    ctx->wait_frames = ctx->char_delay - 1;
    return 1;
  }
  return 0;
}

// The item loop: runs items until the text ends (0) or an item pauses (non-zero).
static int run_items() {
  PrintContext &c = print_context;
  while (c.text && *c.cur) {
    uint8_t *before = c.cur;
    int r = zandev_print_char(&c);
    int64_t moved = c.cur - before;
    // Charged by the bytes consumed, with a minimum of 1 because a repeated item leaves the read
    // position where it is.
    spend_cpu(moved > 1 ? (int)moved : 1);
    if (r) return r;
  }
  destroy_print_buffer();
  return 0;
}

int continue_print_text() {
  PrintContext &c = print_context;
  if (!c.text) return 0;
  if (c.wait_frames > 0) {
    c.wait_frames--;
    return 1;
  }
  return run_items();
}

int zandev_print_text(KelmBitmap *target, const char *text, int length, int mode, int colour) {
  if (!text || length < 0 || length > 0x7FFF0000) return 0;
  init_bitwise_font();
  destroy_print_buffer();
  memset(&print_context, 0, sizeof print_context);
  PrintContext &c = print_context;
  // The 32 zero bytes after the text end the item loop and leave room for the line break added
  // below.
  c.text = static_cast<uint8_t *>(kelm_calloc(length + 32));
  if (!c.text) return 0;
  memcpy(c.text, text, (size_t)length);
  reset_print_context();
  c.cur = c.text;
  c.text_end = c.text + length;
  c.wrap = mode & 0x10;
  c.wrap_right = target ? raster_clip(target).x1 : 128;
  c.target = target;
  c.scroll_mode = mode & 0x20;
  c.home_x = pstate.print_home_x;
  c.home_y = pstate.cursor_y;
  // Two colours in one value: 0x1C prints in colour 12 with background 1, which shows only once a
  // solid background is switched on.
  c.fg_colour = colour & 15;
  c.bg_colour = (colour >> 4) & 15;
  c.last_advance = c.char_w;
  if (!(pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_PRINT_NO_BREAK)) {
    c.text_end[0] = 10;
    c.text_end[1] = 0;
  }
  return run_items();
}

int kq_print(lua_State *L) {
  int n = lua_gettop(L);
  if (n == 0) return 0;
  char buf[4096];
  const char *text;
  size_t len = 0;
  int type = lua_type(L, 1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    text = lua_tolstring(L, 1, &len);
  } else if (type == LUA_TBOOLEAN) {
    text = lua_toboolean(L, 1) ? "true" : "false";
    len = strlen(text);
  } else {
    snprintf(buf, sizeof buf, "[%s]", lua_typename(L, type));
    text = buf;
    len = strlen(buf);
  }
  int colour, mode;
  bool wrap_always = pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_PRINT_WRAP;
  // Without coordinates the text goes to the cursor and scrolls, and wraps as well for a typed
  // command or when the option asks for it. With coordinates it does not scroll.
  if (n <= 2) {
    colour = n == 1 ? pstate.pen_colour & 15 : getp_col(L, 2, 0);
    mode = (pstate.running_cart == RUNNING_COMMAND || wrap_always) ? 0x30 : 0x20;
  } else {
    // The shift drops the fraction of the 16.16 number towards minus infinity, so -0.5 becomes -1.
    int x = (int)(lua_tonumberx(L, 2, nullptr) >> 16), y = (int)(lua_tonumberx(L, 3, nullptr) >> 16);
    pstate.cursor_x = pstate.print_home_x = x;
    pstate.cursor_y = y;
    colour = n == 3 ? pstate.pen_colour & 15 : getp_col(L, 4, 0);
    mode = wrap_always ? 0x10 : 0;
  }
  print_max_x = pstate.cursor_x;
  print_max_y = pstate.cursor_y;
  if (len > 0x7FFF0000u) len = 0x7FFF0000u;
  // A finished print returns the furthest cursor position reached to the right and down. A paused
  // one flips and returns nothing, as its extent is not known yet.
  if (!zandev_print_text(pstate.draw_target, text, (int)len, mode, colour)) {
    lua_pushinteger(L, print_max_x);
    lua_pushinteger(L, print_max_y);
    return 2;
  }
  kq_flip(L);
  return 0;
}
