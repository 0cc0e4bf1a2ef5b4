// The graphics API. Arguments are 16.16 numbers; missing ones read as 0 unless a default is
// given; nothing here raises a Lua error.
#include "console/runtime/gfxapi.h"

#include "console/carts/cart.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/runtime/blit.h"
#include "console/runtime/circle.h"
#include "console/runtime/gfx.h"
#include "console/runtime/machine.h"
#include "console/runtime/map_mapping.h"
#include "console/runtime/mem.h"
#include "console/runtime/raster.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"

using namespace kqlua;

namespace {

// Arguments of a call, fast or ordinary, read once.
struct Args {
  lua_State *L;
  int n;
  bool fast;
  // In a fast call argument i is found by counting down from the stack top, so the arguments have
  // to be read before anything is pushed.
  int32_t raw(int i) const {
    if (i < 1 || i > n) return 0;
    if (fast) return lua_tonumber_from_tvalue(L->top - n + (i - 1));
    return lua_tonumberx(L, i, nullptr);
  }
  // The shift rounds down, so -0.5 reads as -1.
  int integer(int i) const { return raw(i) >> 16; }
  // The type questions answer false in a fast call, so only functions using ordinary() can rely on
  // them.
  bool is_number(int i) const { return !fast && i <= n && lua_isnumber(L, i); }
  bool boolean(int i) const { return !fast && i <= n && lua_toboolean(L, i); }
  bool is_nil(int i) const { return !fast && (i > n || lua_type(L, i) == LUA_TNIL); }
};

Args ordinary(lua_State *L) { return Args{L, lua_gettop(L), false}; }
Args fastcall(lua_State *L) { return Args{L, L->fast_call_nargs, true}; }

// Target coordinates: the integer part minus the camera, kept to 16 bits.
inline int sx_(int32_t raw) { return (int16_t)(uint16_t)((raw >> 16) - pstate.camera_x); }
inline int sy_(int32_t raw) { return (int16_t)(uint16_t)((raw >> 16) - pstate.camera_y); }

inline KelmBitmap *target() { return pstate.draw_target; }
inline KelmBitmap *sprite_source() { return pstate.ram_cart ? pstate.ram_cart->gfx_view : nullptr; }

void charge(int units) { spend_cpu(units); }

// A pen holds two 4-bit colours that are mapped separately: pen 0x21 with draw_pal[1] = 8 and
// draw_pal[2] = 3 gives 0x38. With pattern bit 0x40000 set, the mapped low colour picks a
// secondary palette entry instead and the high one is ignored. Masking with 15 drops the
// transparency bit.
int resolve_pen(int pen) {
  int lo = pstate.draw_pal[pen & 15] & 15, hi = pstate.draw_pal[(pen >> 4) & 15] & 15;
  if (pstate.fill_pattern & 0x40000) return pstate.secondary_pal[lo] & 0xFF;
  return hi << 4 | lo;
}

void push_raw(lua_State *L, int32_t v) { lua_pushnumber(L, v); }

}  // namespace

int colour_argument(bool present, int32_t v, bool resolve) {
  // Without an argument the pen, pattern and inversion all stay as they are.
  if (present) {
    pstate.pen_colour = (v >> 16) & 0xFF;
    if (v & 0x10000000) {
      // The fraction carries the pattern and the bits above the colour its flags: raw 0x1004A5A5
      // sets pen 4 and, with mode bit 1 on, pattern 0xA5A5.
      if (pstate.colour_arg_mode & 1)
        pstate.fill_pattern = (v & 0xFFFF) | ((v & 0x1000000) ? 0x10000 : 0) |
                              ((v & 0x2000000) ? 0x20000 : 0) | ((v & 0x4000000) ? 0x40000 : 0);
      // This can set the inversion left for the drawing call to read, which is why the fill
      // functions clear it before reading their colour.
      if (pstate.colour_arg_mode & 2) pstate.inverted_fill = v & 0x08000000;
    }
  }
  // Resolving comes last, so a pattern flag from this same argument already affects which palette
  // is used.
  return resolve ? resolve_pen(pstate.pen_colour) : pstate.pen_colour;
}

int getp_col(lua_State *L, int index, int resolve) {
  bool present = lua_gettop(L) >= index;
  return colour_argument(present, present ? lua_tonumberx(L, index, nullptr) : 0, resolve != 0);
}

int count_pixels(int x, int y, int w, int h) {
  KelmBitmap *t = target();
  if (!t || w < 1 || h < 1) return 0;
  RasterClip c = raster_clip(t);
  // The rectangle is cut to the clip in 64 bits, so x + w cannot wrap. An 8 by 8 block at x 124 in
  // a full 128-pixel clip counts 4 * 8 = 32.
  int64_t x0 = x > c.x0 ? x : c.x0, y0 = y > c.y0 ? y : c.y0;
  int64_t x1 = (int64_t)x + w < c.x1 ? (int64_t)x + w : c.x1,
          y1 = (int64_t)y + h < c.y1 ? (int64_t)y + h : c.y1;
  if (x1 <= x0 || y1 <= y0) return 0;
  return (int)((x1 - x0) * (y1 - y0));
}

void reset_draw_pal() {
  for (int i = 0; i < 16; i++) pstate.draw_pal[i] = i;
  // Bit 16 marks a colour as transparent, so after a reset colour 0 still maps to 0 but is
  // transparent.
  pstate.draw_pal[0] = 16;
}
void reset_screen_pal() {
  for (int i = 0; i < 16; i++) pstate.screen_pal[i] = i;
}
void reset_secondary_pal() {
  for (int i = 0; i < 16; i++) pstate.secondary_pal[i] = default_secondary_pal[i];
}

// ---- pixels ------------------------------------------------------------------------------

int kqf_pset(lua_State *L) {
  Args a = fastcall(L);
  if (a.n < 2 || !target()) return 0;
  int col = colour_argument(a.n >= 3, a.raw(3), true);
  putpixel(target(), sx_(a.raw(1)), sy_(a.raw(2)), col, pstate.fill_pattern);
  return 0;
}

// Unlike the ordinary functions, which push results and return their count, this one returns the
// pixel itself as a 16.16 number.
int kqf_pget(lua_State *L) {
  Args a = fastcall(L);
  if (a.n < 2 || !target()) return 0;
  int x = sx_(a.raw(1)), y = sy_(a.raw(2));
  // The cast turns negative coordinates into large ones, so one comparison covers both sides: -1
  // becomes 65535.
  if ((pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_OUTSIDE_VALUES) && ((uint16_t)x > 127 || (uint16_t)y > 127))
    return pstate.ram_image[REG_OUTSIDE_PIXEL] << 16;
  return (int)(kelm_getpixel(target(), x, y) & 15) << 16;
}

int kq_sget(lua_State *L) {
  Args a = ordinary(L);
  int x = a.integer(1), y = a.integer(2);
  int v;
  if ((pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_OUTSIDE_VALUES) && (x < 0 || x > 127 || y < 0 || y > 127))
    v = pstate.ram_image[REG_OUTSIDE_SPRITE];
  else
    v = sprite_source() ? (int)(kelm_getpixel(sprite_source(), x, y) & 15) : 0;
  lua_pushinteger(L, v);
  return 1;
}

int kq_sset(lua_State *L) {
  Args a = ordinary(L);
  int32_t rx = a.raw(1), ry = a.raw(2);
  // Checking the raw numbers accepts fractions up to just below 128 and refuses anything negative,
  // including -0.5.
  if (rx < 0 || rx >= (128 << 16) || ry < 0 || ry >= (128 << 16)) return 0;
  int x = rx >> 16, y = ry >> 16;
  int col = (a.n >= 3 ? a.integer(3) : pstate.pen_colour) & 15;
  // A row takes 64 bytes and a byte holds two pixels, so (5, 2) is the high nibble of byte 130.
  // The byte is read first so that the neighbouring pixel is kept.
  int addr = x / 2 + y * 64;
  int b = zandev_peek(&pstate, pstate.ram_cart, addr);
  b = (x & 1) ? (b & 0x0F) | col << 4 : (b & 0xF0) | col;
  zandev_poke(&pstate, pstate.ram_cart, addr, b);
  return 0;
}

// ---- rectangles --------------------------------------------------------------------------

int kqf_rect(lua_State *L) {
  Args a = fastcall(L);
  KelmBitmap *t = target();
  if (!t) return 0;
  int col = colour_argument(a.n >= 5, a.raw(5), true);
  int x0 = sx_(a.raw(1)), y0 = sy_(a.raw(2)), x1 = sx_(a.raw(3)), y1 = sy_(a.raw(4));
  int n = draw_hline(t, x0, x1, y0, col);
  if (a.integer(2) != a.integer(4)) {
    n += draw_hline(t, x0, x1, y1, col);
    // The sides leave out the rows already drawn as top and bottom: a rectangle from row 10 to 20
    // gets sides from 11 to 19.
    int lo = (y0 < y1 ? y0 : y1) + 1, hi = (y0 < y1 ? y1 : y0) - 1;
    n += draw_vline(t, x0, lo, hi, col);
    n += draw_vline(t, x1, lo, hi, col);
  }
  charge(n / 16);
  return 0;
}

int kqf_rectfill(lua_State *L) {
  Args a = fastcall(L);
  KelmBitmap *t = target();
  if (!t) return 0;
  // This must come before the colour is read, since colour_argument sets the flag only on request
  // and an earlier call's inversion would otherwise carry over.
  pstate.inverted_fill = 0;
  int col = colour_argument(a.n >= 5, a.raw(5), true);
  int x0 = sx_(a.raw(1)), y0 = sy_(a.raw(2)), x1 = sx_(a.raw(3)), y1 = sy_(a.raw(4));
  int left = x0 < x1 ? x0 : x1, right = x0 < x1 ? x1 : x0, top = y0 < y1 ? y0 : y1,
      bottom = y0 < y1 ? y1 : y0;
  int n = 0;
  if (pstate.inverted_fill) {
    // Four bands make up the outside: full width above and below, then left and right of the box
    // on its own rows.
    n += draw_rectfill(t, -1, -1, 128, top - 1, col);
    n += draw_rectfill(t, -1, bottom + 1, 128, 128, col);
    n += draw_rectfill(t, -1, top, left - 1, bottom, col);
    n += draw_rectfill(t, right + 1, top, 128, bottom, col);
  } else {
    RasterClip c = raster_clip(t);
    if (left < c.x0) left = c.x0;
    if (top < c.y0) top = c.y0;
    if (right > c.x1 - 1) right = c.x1 - 1;
    if (bottom > c.y1 - 1) bottom = c.y1 - 1;
    if (right < left || bottom < top) return 0;
    // Narrow, tall areas go column by column to save calls: a 2 by 100 strip takes 2 instead of
    // 100. Both ways fill the same pixels.
    if (right - left + 1 <= 8 && bottom - top + 1 >= 6) {
      for (int x = left; x <= right; x++) n += draw_vline(t, x, top, bottom, col);
    } else {
      for (int y = top; y <= bottom; y++) n += draw_hline(t, left, right, y, col);
    }
  }
  charge(n / 16);
  return 0;
}

// ---- lines -------------------------------------------------------------------------------

static void line_to(KelmBitmap *t, int x0, int y0, int x1, int y1, int col) {
  int n;
  if (x0 == x1) {
    n = draw_vline(t, x0, y0, y1, col);
    charge(n / 16);
  } else if (y0 == y1) {
    n = draw_hline(t, x0, x1, y0, col);
    charge(n / 16);
  } else {
    n = draw_line(t, x0, y0, x1, y1, col);
    // A sloped line costs half a unit per counted pixel, eight times the rate of a straight one.
    charge(n / 2);
  }
}

int kq_line(lua_State *L) {
  Args a = ordinary(L);
  KelmBitmap *t = target();
  if (a.n == 0) {
    // Forgets the remembered end point, so the next call with just a position sets a new start and
    // draws nothing.
    pstate.line_no_start = 1;
    return 0;
  }
  if (a.n == 1) {
    pstate.line_no_start = 1;
    colour_argument(true, a.raw(1), false);
    return 0;
  }
  if (a.n <= 3) {
    int col = colour_argument(a.n >= 3, a.raw(3), true);
    int16_t x = (int16_t)a.integer(1), y = (int16_t)a.integer(2);
    if (pstate.line_no_start) {
      pstate.line_x = x;
      pstate.line_y = y;
      pstate.line_no_start = 0;
      return 0;
    }
    // The remembered point is kept without the camera and shifted only now, so a camera move
    // between calls applies to both ends. It has to be read before the new point replaces it.
    int lx = (int16_t)(uint16_t)(pstate.line_x - pstate.camera_x),
        ly = (int16_t)(uint16_t)(pstate.line_y - pstate.camera_y);
    pstate.line_x = x;
    pstate.line_y = y;
    if (t) line_to(t, sx_(a.raw(1)), sy_(a.raw(2)), lx, ly, col);
    return 0;
  }
  int col = colour_argument(a.n >= 5, a.raw(5), true);
  // The end is remembered even when there is no target to draw on, so a following two-argument
  // call continues from it.
  pstate.line_x = (int16_t)a.integer(3);
  pstate.line_y = (int16_t)a.integer(4);
  pstate.line_no_start = 0;
  if (t) line_to(t, sx_(a.raw(1)), sy_(a.raw(2)), sx_(a.raw(3)), sy_(a.raw(4)), col);
  return 0;
}

int kq_tline(lua_State *L) {
  Args a = ordinary(L);
  // With fewer than two arguments this reads or sets the precision and returns the previous one; a
  // stored 0 stands for 13.
  if (a.n < 2) {
    int prev = pstate.tline_precision ? pstate.tline_precision : 13;
    if (a.n == 1) pstate.tline_precision = a.integer(1);
    lua_pushinteger(L, prev);
    return 1;
  }
  KelmBitmap *t = target();
  if (!t) return 0;
  // The camera is subtracted in unsigned arithmetic, where overflow wraps instead of being
  // undefined, and the coordinates keep their fractions.
  uint32_t cx = (uint32_t)pstate.camera_x << 16, cy = (uint32_t)pstate.camera_y << 16;
  int32_t x0 = (int32_t)((uint32_t)a.raw(1) - cx), y0 = (int32_t)((uint32_t)a.raw(2) - cy);
  int32_t x1 = (int32_t)((uint32_t)a.raw(3) - cx), y1 = (int32_t)((uint32_t)a.raw(4) - cy);
  int32_t mx = a.raw(5), my = a.raw(6);
  // The default step 0x2000 is 1/8, so eight steps advance the map position by one whole unit.
  int32_t mdx = a.n >= 7 ? a.raw(7) : 0x2000, mdy = a.raw(8);
  int layers = a.n >= 9 ? a.integer(9) : 0;
  int p = pstate.tline_precision ? pstate.tline_precision : 13;
  int n = draw_tline(t, x0, y0, x1, y1, mx, my, mdx, mdy, layers, p);
  // Each counted pixel costs two units; the doubling is tested in 64 bits before it is done in
  // int.
  charge((int)((int64_t)n * 2 > INT32_MAX ? INT32_MAX : n * 2));
  return 0;
}

// ---- circles, ovals, rounded rectangles --------------------------------------------------

// Draws the oval inside the box, filled or as an outline, and charges its cost.
static void oval_in_box(KelmBitmap *t, int x0, int y0, int x1, int y1, int col, bool fill) {
  if (fill)
    charge(draw_filloval(t, x0, y0, x1, y1, col) / 16);
  else
    charge(draw_oval(t, x0, y0, x1, y1, col) / 2);
}

static int circle_common(lua_State *L, bool fill) {
  Args a = ordinary(L);
  KelmBitmap *t = target();
  if (a.n < 2 || !t) return 0;
  int col = 0;
  if (fill) {
    pstate.inverted_fill = 0;
    // A fill reads its colour before the radius is tested, because a negative radius with
    // inversion still paints the whole screen in that colour.
    col = colour_argument(a.n >= 4, a.raw(4), true);
  }
  int32_t radius = a.n == 2 ? 4 << 16 : a.raw(3);
  if (radius < 0) {
    if (fill && pstate.inverted_fill) charge(draw_rectfill(t, 0, 0, 127, 127, col) / 16);
    return 0;
  }
  // An outline reads its colour only after the radius test, so a negative radius leaves the pen
  // unchanged.
  if (!fill) col = colour_argument(a.n >= 4, a.raw(4), true);
  int r = radius >> 16;
  // With the option on, a fraction of at least one half adds a pixel to the right and bottom:
  // radius 2.5 at x 10 spans 8 to 13 instead of 8 to 12.
  int extra = ((pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_CIRCLE_HALF) && (radius & 0x8000)) ? 1 : 0;
  int x = sx_(a.raw(1)), y = sy_(a.raw(2));
  oval_in_box(t, x - r, y - r, x + r + extra, y + r + extra, col, fill);
  return 0;
}

static int oval_common(lua_State *L, bool fill) {
  Args a = ordinary(L);
  KelmBitmap *t = target();
  if (!t) return 0;
  if (fill) pstate.inverted_fill = 0;
  int col = colour_argument(a.n >= 5, a.raw(5), true);
  oval_in_box(t, sx_(a.raw(1)), sy_(a.raw(2)), sx_(a.raw(3)), sy_(a.raw(4)), col, fill);
  return 0;
}

static int rrect_common(lua_State *L, bool fill) {
  Args a = ordinary(L);
  KelmBitmap *t = target();
  if (a.n < 2 || !t) return 0;
  auto fill_all_if_inverted = [&](int col) {
    if (fill && pstate.inverted_fill) charge(draw_rectfill(t, 0, 0, t->w - 1, t->h - 1, col) / 16);
  };
  int x = a.integer(1), y = a.integer(2);
  int w = a.integer(3), h = a.integer(4);
  bool size_missing = !a.is_number(3) || w <= 0 || !a.is_number(4) || h <= 0;
  if (fill) pstate.inverted_fill = 0;
  // With neither a numeric height nor a numeric radius no shape is drawn, yet the colour argument
  // still takes effect and an inverted fill covers the whole target.
  if (!a.is_number(4) && !a.is_number(5)) {
    fill_all_if_inverted(colour_argument(a.n >= 6, a.raw(6), true));
    return 0;
  }
  int r = a.is_number(5) ? a.integer(5) : 0;
  int col = colour_argument(a.n >= 6, a.raw(6), true);
  if (size_missing) {
    fill_all_if_inverted(col);
    return 0;
  }
  int m = (w < h ? w : h) >> 1;
  // The corner size stays below half the shorter side so that opposite arcs cannot cross. For 20
  // by 10, m is 5, so r 2 stays 2 and r 9 becomes 4; results below 1 give square corners.
  int e = r < m - 1 ? r : m - 1;
  int xs = (int16_t)(uint16_t)(x - pstate.camera_x), ys = (int16_t)(uint16_t)(y - pstate.camera_y);
  int right = xs + w - 1, bottom = ys + h - 1;
  int64_t n = 0;
  if (!fill) {
    if (e < 1) {
      n += draw_line(t, xs, ys, right, ys, col);
      // A height of 1 has the same top and bottom row, which is drawn just once.
      if (h != 1) n += draw_line(t, xs, bottom, right, bottom, col);
      if (h > 2) {
        n += draw_line(t, xs, ys + 1, xs, bottom - 1, col);
        n += draw_line(t, right, ys + 1, right, bottom - 1, col);
      }
    } else {
      // For w 20 and e 2 the corner box has radius 3 and the stretch is 13, so the right edge
      // falls at xs + 3 + 13 + 3 = xs + 19, the last column.
      n += draw_rrect(t, xs, ys, xs + 2 * e + 2, ys + 2 * e + 2, w - 2 * e - 3, h - 2 * e - 3, col);
      // The straight edges fill the gap between the arcs, here columns xs + 4 to xs + 15. When the
      // arcs already meet, the range is empty and the lines are skipped.
      if (xs + e + 2 <= right - e - 2) {
        n += draw_line(t, xs + e + 2, ys, right - e - 2, ys, col);
        n += draw_line(t, xs + e + 2, bottom, right - e - 2, bottom, col);
      }
      if (ys + e + 2 <= bottom - e - 2) {
        n += draw_line(t, xs, ys + e + 2, xs, bottom - e - 2, col);
        n += draw_line(t, right, ys + e + 2, right, bottom - e - 2, col);
      }
    }
    charge((int)(n / 2));
    return 0;
  }
  bool inv = pstate.inverted_fill != 0;
  RasterClip c = raster_clip(t);
  // Draws the box's full-width rows within the clip; inverted, the same rows go to draw_hline_inv
  // instead.
  auto rows = [&](int from, int to) {
    if (from < c.y0) from = c.y0;
    if (to > c.y1 - 1) to = c.y1 - 1;
    for (int yy = from; yy <= to; yy++)
      n += inv ? draw_hline_inv(t, xs, right, yy, col) : draw_hline(t, xs, right, yy, col);
  };
  if (e <= 0) {
    rows(ys, bottom);
    if (inv) {
      // The inverted rows cover only the height of the box, so the areas above and below it are
      // added here.
      n += draw_rectfill(t, -1, -1, t->w, ys - 1, col);
      n += draw_rectfill(t, -1, ys + h, t->w, t->h, col);
    }
  } else {
    n += draw_rrectfill(t, xs, ys, xs + 2 * e + 2, ys + 2 * e + 2, w - 2 * e - 3, h - 2 * e - 3, col);
    // The corner fill ends at row ys + e + 1 and starts again at bottom - e - 1, so these are
    // exactly the rows in between.
    rows(ys + e + 2, bottom - e - 2);
  }
  charge((int)(n / 16));
  return 0;
}

int kq_circ(lua_State *L) { return circle_common(L, false); }
int kq_circfill(lua_State *L) { return circle_common(L, true); }
int kq_oval(lua_State *L) { return oval_common(L, false); }
int kq_ovalfill(lua_State *L) { return oval_common(L, true); }
int kq_rrect(lua_State *L) { return rrect_common(L, false); }
int kq_rrectfill(lua_State *L) { return rrect_common(L, true); }

// ---- sprites and map ---------------------------------------------------------------------

int kq_spr(lua_State *L) {
  Args a = ordinary(L);
  KelmBitmap *t = target(), *src = sprite_source();
  int n = a.integer(1);
  if (n < 0 || n > 255 || !t) return 0;
  int w = 8, h = 8, fx = 0, fy = 0;
  if (a.n > 3) {
    // Sizes are in sprites and may be fractional: 1.5 gives 12 pixels. The product is taken in 64
    // bits because a large raw size times 8 overflows 32.
    int64_t W = ((int64_t)a.raw(4) * 8) >> 16, H = ((int64_t)a.raw(5) * 8) >> 16;
    if (W > 128) W = 128;
    if (H > 128) H = 128;
    if (W < 1 || H < 1) return 0;
    w = (int)W, h = (int)H;
    if (a.n > 5) {
      fx = a.boolean(6);
      fy = a.boolean(7);
    }
  }
  int x = sx_(a.raw(2)), y = sy_(a.raw(3));
  // Straight from the sheet: the same pixels as a scratch copy drawn back (FastPath tests), without the copy.
  zandev_spr(src, t, (n % 16) * 8, (n / 16) * 8, x, y, w, h, fx, fy, pstate.draw_pal);
  // The cost is the visible area of the rectangle, so transparent pixels count and clipped ones do
  // not.
  charge(count_pixels(x, y, w, h));
  return 0;
}

int kq_sspr(lua_State *L) {
  Args a = ordinary(L);
  KelmBitmap *t = target(), *src = sprite_source();
  if (!t) return 0;
  int sw = a.integer(3), sh = a.integer(4);
  if (sw < 1 || sw > 128 || sh < 1 || sh > 128) return 0;
  int dw = sw, dh = sh;
  if (a.n > 6) {
    dw = (int16_t)(uint16_t)a.integer(7);
    dh = (int16_t)(uint16_t)a.integer(8);
  }
  if (dw == 0 || dh == 0) return 0;
  int fx = a.n >= 9 ? a.boolean(9) : 0, fy = a.n >= 10 ? a.boolean(10) : 0;
  int x = sx_(a.raw(5)), y = sy_(a.raw(6));
  // A negative size mirrors the sprite and extends it to the other side: dw -16 at x 40 becomes 16
  // wide at x 24 with the flip toggled, so an explicit flip cancels out.
  if (dw < 0) {
    dw = -dw;
    x -= dw;
    fx = !fx;
  }
  if (dh < 0) {
    dh = -dh;
    y -= dh;
    fy = !fy;
  }
  // Straight from the sheet, as spr: the scratch copy's pixels without its cost.
  zandev_sspr(src, t, a.integer(1), a.integer(2), sw, sh, x, y, dw, dh, fx, fy, pstate.draw_pal);
  charge(count_pixels(x, y, dw, dh));
  return 0;
}

int kq_map(lua_State *L) {
  Args a = ordinary(L);
  KelmBitmap *t = target(), *src = sprite_source();
  zandev_cart *cart = pstate.ram_cart;
  if (!t || !cart) return 0;
  const uint8_t *ram = pstate.ram_image;
  int cel_w, cel_h;
  // A map in upper memory runs to 0x10000: base 0x80 with width register 0 gives 256 columns and
  // 32768 / 256 = 128 rows.
  if (ram[REG_MAP_BASE] >= 0x80) {
    cel_w = ram[REG_MAP_WIDTH] ? ram[REG_MAP_WIDTH] : 256;
    cel_h = (0x10000 - ram[REG_MAP_BASE] * 256) / cel_w;
  } else if (ram[REG_MAP_WIDTH]) {
    cel_w = ram[REG_MAP_WIDTH];
    // Elsewhere the map has 8192 cells, so a width of 128 leaves 64 rows.
    cel_h = 8192 / cel_w;
  } else {
    cel_w = 256;
    cel_h = 32;
  }
  int cel_x = a.integer(1), cel_y = a.integer(2);
  // An explicit nil keeps the default size, so a script can pass layers without giving one.
  if (a.n >= 5 && !a.is_nil(5)) cel_w = a.integer(5);
  if (a.n >= 6 && !a.is_nil(6)) cel_h = a.integer(6);
  int layers = a.n > 6 ? a.integer(7) : 0;
  if (cel_w <= 0 || cel_h <= 0) return 0;
  int x = sx_(a.raw(3)), y = sy_(a.raw(4));
  const int *clip = pstate.clip_rect;
  // Whole cells left of the clip are skipped: x -20 with a clip at 0 skips 2 cells and starts at
  // -4. If that uses up the width, the loops below do not run.
  if (x < clip[0] - 7) {
    int k = (clip[0] - x) / 8;
    cel_x += k, cel_w -= k, x += 8 * k;
  }
  if (y < clip[1] - 7) {
    int k = (clip[1] - y) / 8;
    cel_y += k, cel_h -= k, y += 8 * k;
  }
  // The extra column allows for a partial cell at each end: a clip 128 wide needs up to 17.
  int cols = (clip[2] - clip[0] + 7) / 8 + 1, rows = (clip[3] - clip[1] + 7) / 8 + 1;
  if (cols > cel_w) cols = cel_w;
  if (rows > cel_h) rows = cel_h;
  bool draw_zero = ram[REG_DRAW_OPTIONS] & DRAW_SPRITE_ZERO;
  int64_t total = 0;
  for (int j = 0; j < rows; j++) {
    for (int i = 0; i < cols; i++) {
      int cell = map_getpixel(cel_x + i, cel_y + j) & 255;
      if (cell == 0 && !draw_zero) continue;
      // A nonzero layers value draws cells that share at least one flag bit with it.
      if (layers && !(cart->flags[cell] & layers)) continue;
      int dx = x + 8 * i, dy = y + 8 * j;
      zandev_draw_sprite_pal(src, t, (cell % 16) * 8, (cell / 16) * 8, dx, dy,
                             BlitInfo{8, 8, 0, 0, pstate.draw_pal});
      total += count_pixels(dx, dy, 8, 8);
    }
  }
  charge((int)(total > INT32_MAX ? INT32_MAX : total));
  return 0;
}

int kq_mget(lua_State *L) {
  Args a = ordinary(L);
  lua_pushinteger(L, map_getpixel(a.integer(1), a.integer(2)));
  return 1;
}

int kq_mset(lua_State *L) {
  Args a = ordinary(L);
  map_putpixel(a.integer(1), a.integer(2), a.integer(3) & 0xFF);
  return 0;
}

int kq_fget(lua_State *L) {
  Args a = ordinary(L);
  if (a.n == 0) return 0;
  zandev_cart *cart = pstate.ram_cart;
  int n = a.integer(1);
  // Sprite numbers outside 0 to 255 read as having no flags, without touching the array.
  int flags = (cart && n >= 0 && n <= 255) ? cart->flags[n] & 0xFF : 0;
  if (a.n == 1) {
    lua_pushinteger(L, flags);
    return 1;
  }
  int f = a.integer(2);
  // The range tests come first, so the shift only happens for bits 0 to 7.
  lua_pushboolean(L, n >= 0 && n <= 255 && f >= 0 && f <= 7 && ((flags >> f) & 1));
  return 1;
}

int kq_fset(lua_State *L) {
  Args a = ordinary(L);
  zandev_cart *cart = pstate.ram_cart;
  int n = a.integer(1);
  if (a.n < 2 || !cart || n < 0 || n > 255) return 0;
  // Two arguments replace the whole flag byte; three change a single bit.
  if (a.n == 2) {
    cart->flags[n] = a.integer(2) & 0xFF;
    return 0;
  }
  int f = a.integer(2);
  if (f < 0 || f > 7) return 0;
  if (a.boolean(3))
    cart->flags[n] |= 1 << f;
  else
    cart->flags[n] &= ~(1 << f);
  return 0;
}

// ---- screen, palettes and draw state -----------------------------------------------------

int kq_cls(lua_State *L) {
  Args a = ordinary(L);
  int col = a.integer(1);
  pstate.cursor_x = pstate.cursor_y = pstate.print_home_x = 0;
  // The clip is opened to the full screen before filling, so an earlier clip cannot leave part of
  // the screen uncleared.
  pstate.clip_rect[0] = pstate.clip_rect[1] = 0;
  pstate.clip_rect[2] = pstate.clip_rect[3] = 128;
  update_gfx_clipping();
  // Only the low four bits of a pixel are significant: store just those.
  if (target()) kelm_rectfill(target(), 0, 0, 127, 127, (uint32_t)(col & 15));
  charge(1024);
  return 0;
}

static void set_palette_entry(int p, int index, int value) {
  index &= 15;
  if (p == 0) {
    // Remapping a colour keeps its transparency bit, which only palt and the reset change.
    pstate.draw_pal[index] = (value & 15) | (pstate.draw_pal[index] & 16);
  } else if (p == 1) {
    pstate.screen_pal[index] = value & 0xFF;
    if (value & 0x80) zandev_shell().activate_extpal_glitch();
  } else if (p == 2) {
    pstate.secondary_pal[index] = value & 0xFF;
  }
}

int kq_pal(lua_State *L) {
  Args a = ordinary(L);
  // In the table form the keys are colours, the values their replacements, and the second argument
  // names the palette. Keys that are not numbers are skipped but still charged.
  if (a.n >= 1 && lua_type(L, 1) == LUA_TTABLE) {
    int p = a.integer(2);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
      if (lua_type(L, -2) == LUA_TNUMBER)
        set_palette_entry(p, (int)(lua_tonumberx(L, -2, nullptr) >> 16),
                          (int)(lua_tonumberx(L, -1, nullptr) >> 16));
      charge(2);
      // Removes the value and leaves the key on the stack, which lua_next needs to find the next
      // pair.
      lua_settop(L, -2);
    }
    return 0;
  }
  // No argument, a lone value that is not a number, or -1 resets all three palettes.
  if (a.n == 0 || (a.n == 1 && !a.is_number(1)) || (a.n == 1 && a.integer(1) == -1)) {
    reset_draw_pal();
    reset_screen_pal();
    reset_secondary_pal();
    return 0;
  }
  if (a.n == 1) {
    switch (a.integer(1)) {
      case 0:
        reset_draw_pal();
        break;
      case 1:
        reset_screen_pal();
        break;
      case 2:
        reset_secondary_pal();
        break;
      default:
        break;
    }
    return 0;
  }
  int p = a.integer(3), index = a.integer(1) & 15, prev;
  switch (p) {
    case 0:
      // The mask removes the transparency bit: an entry of 24 is reported as 8.
      prev = pstate.draw_pal[index] & 0xEF;
      break;
    case 1:
      prev = pstate.screen_pal[index] & 0xFF;
      break;
    case 2:
      prev = pstate.secondary_pal[index] & 0xFF;
      break;
    default:
      // An unknown palette number changes nothing and returns 0.
      lua_pushinteger(L, 0);
      return 1;
  }
  set_palette_entry(p, index, a.integer(2));
  lua_pushinteger(L, prev);
  return 1;
}

static int transparency_field() {
  int f = 0;
  // Colour 0 goes to the highest bit, so the reset state gives 0x8000, returned as -32768.
  for (int k = 0; k < 16; k++)
    if (pstate.draw_pal[k] & 16) f |= 1 << (15 - k);
  return (int16_t)(uint16_t)f;
}

int kq_palt(lua_State *L) {
  Args a = ordinary(L);
  if (a.n >= 2) {
    int e = a.integer(1) & 15;
    bool prev = pstate.draw_pal[e] & 16;
    if (a.boolean(2))
      pstate.draw_pal[e] |= 16;
    else
      pstate.draw_pal[e] &= ~16;
    lua_pushboolean(L, prev);
    return 1;
  }
  // The old field is read before the loops below overwrite it.
  int prev = transparency_field();
  if (a.n == 0) {
    for (int k = 0; k < 16; k++) pstate.draw_pal[k] &= ~16;
    pstate.draw_pal[0] |= 16;
  } else {
    // The bits run in the order of transparency_field, so 0x8001 makes colours 0 and 15
    // transparent.
    int bits = a.integer(1);
    for (int k = 0; k < 16; k++) {
      if ((bits >> (15 - k)) & 1)
        pstate.draw_pal[k] |= 16;
      else
        pstate.draw_pal[k] &= ~16;
    }
    charge(2);
  }
  lua_pushinteger(L, prev);
  return 1;
}

int kq_fillp(lua_State *L) {
  Args a = ordinary(L);
  int old = pstate.fill_pattern;
  // The old pattern is put back into argument form, with the 16 pattern bits as the integer part
  // and the flags 0x10000 and 0x20000 as the top two fraction bits.
  uint32_t prev =
      (uint32_t)(old & 0xFFFF) << 16 | ((old & 0x10000) ? 0x8000u : 0) | ((old & 0x20000) ? 0x4000u : 0);
  if (a.n == 0) {
    pstate.fill_pattern = 0;
  } else {
    int32_t v = a.raw(1);
    // Raw 0x5A5A8000 is stored as 0x15A5A: the integer part is the pattern and the one-half bit
    // becomes flag 0x10000.
    pstate.fill_pattern = ((v >> 16) & 0xFFFF) | ((v & 0x8000) ? 0x10000 : 0) | ((v & 0x4000) ? 0x20000 : 0) |
                          ((v & 0x2000) ? 0x40000 : 0);
  }
  push_raw(L, (int32_t)prev);
  return 1;
}

int kq_color(lua_State *L) {
  Args a = ordinary(L);
  int prev = pstate.pen_colour;
  // Without an argument the pen goes back to 6.
  if (a.n == 0)
    pstate.pen_colour = 6;
  else
    colour_argument(true, a.raw(1), false);
  lua_pushinteger(L, prev);
  return 1;
}

int kq_cursor(lua_State *L) {
  Args a = ordinary(L);
  int px = pstate.cursor_x, py = pstate.cursor_y, pen = pstate.pen_colour;
  // The x given here also becomes the home column for printing.
  pstate.cursor_x = pstate.print_home_x = a.integer(1);
  pstate.cursor_y = a.integer(2);
  if (a.n >= 3) colour_argument(true, a.raw(3), false);
  lua_pushinteger(L, px);
  lua_pushinteger(L, py);
  lua_pushinteger(L, pen);
  return 3;
}

int kq_camera(lua_State *L) {
  Args a = ordinary(L);
  int px = pstate.camera_x, py = pstate.camera_y;
  int x = a.integer(1), y = a.integer(2);
  // Each coordinate is poked low byte first, so -1 becomes 0xFF, 0xFF. The old values were copied
  // above, before these writes.
  zandev_poke(&pstate, pstate.ram_cart, REG_CAMERA_X, x & 0xFF);
  zandev_poke(&pstate, pstate.ram_cart, REG_CAMERA_X + 1, (x >> 8) & 0xFF);
  zandev_poke(&pstate, pstate.ram_cart, REG_CAMERA_Y, y & 0xFF);
  zandev_poke(&pstate, pstate.ram_cart, REG_CAMERA_Y + 1, (y >> 8) & 0xFF);
  lua_pushinteger(L, (int16_t)(uint16_t)px);
  lua_pushinteger(L, (int16_t)(uint16_t)py);
  return 2;
}

int kq_clip(lua_State *L) {
  Args a = ordinary(L);
  int *cr = pstate.clip_rect;
  int pl = cr[0], pt = cr[1], pr = cr[2], pb = cr[3];
  int64_t l = 0, t = 0, r = 128, b = 128;
  // Fewer than four arguments select the full screen.
  if (a.n > 3) {
    l = a.integer(1);
    t = a.integer(2);
    r = l + a.integer(3);
    b = t + a.integer(4);
  }
  if (a.boolean(5)) {
    auto into = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    // With a true fifth argument the new edges are held inside the previous clip: an old range of
    // 10 to 50 and a new one of 0 to 30 give 10 to 30.
    l = into(l, pl, pr);
    r = into(r, pl, pr);
    t = into(t, pt, pb);
    b = into(b, pt, pb);
  }
  auto clamp128 = [](int64_t v) { return (int)(v < 0 ? 0 : v > 128 ? 128 : v); };
  cr[0] = clamp128(l);
  cr[1] = clamp128(t);
  cr[2] = clamp128(r);
  cr[3] = clamp128(b);
  update_gfx_clipping();
  lua_pushinteger(L, pl);
  lua_pushinteger(L, pt);
  // The old clip is returned as position and size, so the four values can be passed straight back
  // to restore it.
  lua_pushinteger(L, pr - pl);
  lua_pushinteger(L, pb - pt);
  return 4;
}
