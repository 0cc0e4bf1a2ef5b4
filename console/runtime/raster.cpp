// Rasteriser core: spans, vertical spans, pixels, lines, filled rectangles, the textured line
// and the tint pass. Clip arithmetic of lines is done in 64 bits (and the 16.16 divisions in
// 128), so that coordinates anywhere in the 32-bit range give the right clipped pixels.
#include "console/runtime/raster.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "console/carts/cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/map_mapping.h"
#include "console/runtime/mem.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/platform/input.h"

const int col_to_b[16] = {0, 1, 3, 5, 4, 2, 11, 15, 7, 12, 13, 9, 8, 6, 10, 14};

RasterClip raster_clip(const KelmBitmap *bmp) {
  RasterClip c{bmp->clip_x0, bmp->clip_y0, bmp->clip_x1, bmp->clip_y1};
  if (c.x0 < 0) c.x0 = 0;
  if (c.y0 < 0) c.y0 = 0;
  if (c.x1 > bmp->w) c.x1 = bmp->w;
  if (c.y1 > bmp->h) c.y1 = bmp->h;
  return c;
}

void raster_write(uint8_t *p, int c) {
  int wm = pstate.write_mask;
  *p = (uint8_t)(((pstate.read_mask & wm & c) | (*p & ~wm)) & 15);
}

RasterWriter raster_writer() {
  return RasterWriter{pstate.read_mask & pstate.write_mask, ~pstate.write_mask};
}

namespace {

// The four column colours of row y for a colour byte; -1 marks a pixel a transparent
// pattern bit leaves alone.
void row_colours(int y, int col, int out[4]) {
  int fp = pstate.fill_pattern;
  int nib = (fp >> (4 * (3 - (y & 3)))) & 15;
  for (int k = 0; k < 4; k++) {
    int b = (nib >> (3 - k)) & 1;
    out[k] = !b ? (col & 15) : (fp & 0x10000) ? -1 : ((col >> 4) & 15);
  }
}

// Pattern bit of target pixel (x, y).
inline int pattern_bit(int pattern, int x, int y) { return (pattern >> (15 - 4 * (y & 3) - (x & 3))) & 1; }

// Writes the span start..end (already clipped) of row y.
void span_clipped(KelmBitmap *bmp, int start, int end, int y, int col) {
  assert(start > end || (y >= 0 && y < bmp->h && start >= 0 && end < bmp->w));
  int cols[4];
  row_colours(y, col, cols);
  uint8_t *row = bmp->rows[y];
  const RasterWriter put = raster_writer();
  if (pstate.fill_pattern & 0x10000) {
    for (int x = start; x <= end; x++)
      if (cols[x & 3] >= 0) put(row + x, cols[x & 3]);
    return;
  }
  int x = start;
  while (x <= end && (x & 3)) {
    put(row + x, cols[x & 3]);
    x++;
  }
  if (x + 3 <= end) {
    uint32_t colours =
        (uint32_t)cols[0] | (uint32_t)cols[1] << 8 | (uint32_t)cols[2] << 16 | (uint32_t)cols[3] << 24;
    uint32_t rm = 0x01010101u * (uint32_t)(pstate.read_mask & 0xFF);
    uint32_t wm = 0x01010101u * (uint32_t)(pstate.write_mask & 0xFF);
    uint32_t fixed = colours & rm & wm;
    for (; x + 3 <= end; x += 4) {
      uint32_t old;
      memcpy(&old, row + x, 4);
      uint32_t now = (fixed | (old & ~wm)) & 0x0F0F0F0Fu;
      memcpy(row + x, &now, 4);
    }
  }
  for (; x <= end; x++) put(row + x, cols[x & 3]);
}

// Orders a..b and clips it to [lo, hi); false when nothing of it is left.
bool clip_run(int a, int b, int lo, int hi, int &start, int &end) {
  if (a > b) std::swap(a, b);
  start = a > lo ? a : lo;
  end = b < hi - 1 ? b : hi - 1;
  return start < hi && end >= start;
}

int span(KelmBitmap *bmp, RasterClip c, int xa, int xb, int y, int col) {
  int start, end;
  if (y < c.y0 || y >= c.y1 || !clip_run(xa, xb, c.x0, c.x1, start, end)) return 0;
  span_clipped(bmp, start, end, y, col);
  return end - start + 1;
}

inline void plot_pattern(uint8_t *p, int x, int y, int col, int pattern) {
  int b = pattern_bit(pattern, x, y);
  if (b && (pattern & 0x10000)) return;
  raster_write(p, (col >> (4 * b)) & 15);
}

// Q(a, s): the number of whole steps of size s within distance a, in 16.16; s may be 0, in
// which case the line never moves along that axis (the caller decides what that means).
int64_t q_steps(int64_t a, int64_t s) {
  __int128 v = ((__int128)a * 65536) / s;
  return (int64_t)(v >> 16);
}

// The clipped range [first, last] of step indices of a line from (xs, ys) with n steps; false
// when no point is visible.
struct LineSetup {
  int64_t xs, ys, xe, ye, n, sx, sy, X, Y, first, last;
};

bool setup_line(LineSetup &l, RasterClip c) {
  int64_t dx = l.xe - l.xs, dy = l.ye - l.ys;
  int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  l.n = adx > ady ? adx : ady;
  l.sx = l.n > 0 ? dx * 65536 / l.n : 0;
  l.sy = l.n > 0 ? dy * 65536 / l.n : 0;
  if (l.ye < c.y0 || l.ys >= c.y1) return false;
  if (l.xs < c.x0 && l.xe < c.x0) return false;
  if (l.xs >= c.x1 && l.xe >= c.x1) return false;
  l.X = l.xs * 65536 + 32768;
  l.Y = l.ys * 65536 + 32768;
  l.first = 0;
  l.last = l.n;
  auto lower = [&](int64_t a, int64_t s) {
    if (s <= 0) {
      l.first = l.last + 1;  // never reaches the edge
      return;
    }
    int64_t f = q_steps(a, s) + 1;
    if (f > l.first) l.first = f;
  };
  auto upper = [&](int64_t a, int64_t s) {
    if (s <= 0) return;  // never leaves
    int64_t f = q_steps(a, s);
    if (f < l.last) l.last = f;
  };
  if (l.ys < c.y0) lower((int64_t)c.y0 * 65536 - l.Y, l.sy);
  if (l.ye >= c.y1) upper((int64_t)c.y1 * 65536 - l.Y - 1, l.sy);
  if (l.xs < c.x0) {
    lower((int64_t)c.x0 * 65536 - l.X, l.sx);
    if (l.xe >= c.x1) upper((int64_t)c.x1 * 65536 - l.X - 1, l.sx);
  } else if (l.xs >= c.x1) {
    lower(l.X - (int64_t)c.x1 * 65536, -l.sx);
    if (l.xe < c.x0) upper(l.X - (int64_t)c.x0 * 65536 - 1, -l.sx);
  } else {
    if (l.xe >= c.x1) upper((int64_t)c.x1 * 65536 - l.X - 1, l.sx);
    if (l.xe < c.x0) upper(l.X - (int64_t)c.x0 * 65536 - 1, -l.sx);
  }
  if (l.first < 0) l.first = 0;
  return l.last >= l.first;
}

// Orders the end points as lines do: the start has the smaller y, (x0, y0) on a tie.
bool order_points(int64_t &x0, int64_t &y0, int64_t &x1, int64_t &y1) {
  if (y1 < y0) {
    int64_t t = x0;
    x0 = x1;
    x1 = t;
    t = y0;
    y0 = y1;
    y1 = t;
    return true;
  }
  return false;
}

}  // namespace

int draw_hline(KelmBitmap *bmp, int xa, int xb, int y, int col) {
  return span(bmp, raster_clip(bmp), xa, xb, y, col);
}

int draw_hline_inv(KelmBitmap *bmp, int xa, int xb, int y, int col) {
  RasterClip c = raster_clip(bmp);
  if (y < c.y0 || y >= c.y1) return 0;
  int lo = xa < xb ? xa : xb, hi = xa < xb ? xb : xa;
  int n = 0;
  if (lo > c.x0) n += span(bmp, c, c.x0, lo - 1, y, col);
  if (hi < c.x1 - 1) n += span(bmp, c, hi + 1, c.x1 - 1, y, col);
  return n;
}

int draw_vline(KelmBitmap *bmp, int x, int ya, int yb, int col) {
  RasterClip c = raster_clip(bmp);
  int start, end;
  if (x < c.x0 || x >= c.x1 || !clip_run(ya, yb, c.y0, c.y1, start, end)) return 0;
  int fp = pstate.fill_pattern, bit = 3 - (x & 3);
  const RasterWriter put = raster_writer();
  // Rows through the row table, not a fixed 128-byte stride: a target's rows need not lie 128
  // bytes apart (a view or a wider bitmap), and a fixed stride would write outside it.
  for (int y = start; y <= end; y++) {
    int b = (fp >> (4 * (3 - (y & 3)) + bit)) & 1;
    if (b && (fp & 0x10000)) continue;
    put(bmp->rows[y] + x, (col >> (4 * b)) & 15);
  }
  return end - start + 1;
}

void putpixel(KelmBitmap *bmp, int x, int y, int col, int pattern) {
  RasterClip c = raster_clip(bmp);
  if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) return;
  plot_pattern(bmp->rows[y] + x, x, y, col, pattern);
}

void putpixel_noclip(KelmBitmap *bmp, int x, int y, int col, int pattern) {
  // Callers place the point inside the target; a point outside the bitmap is still refused.
  if (x < 0 || y < 0 || x >= bmp->w || y >= bmp->h) return;
  plot_pattern(bmp->rows[y] + x, x, y, col, pattern);
}

int draw_line(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col) {
  RasterClip c = raster_clip(bmp);
  LineSetup l;
  l.xs = x0, l.ys = y0, l.xe = x1, l.ye = y1;
  order_points(l.xs, l.ys, l.xe, l.ye);
  if (!setup_line(l, c)) return 0;
  int fp = pstate.fill_pattern;
  for (int64_t i = l.first; i <= l.last; i++) {
    int64_t px = (l.X + i * l.sx) >> 16, py = (l.Y + i * l.sy) >> 16;
    if (px < c.x0 || px >= c.x1 || py < c.y0 || py >= c.y1) continue;
    plot_pattern(bmp->rows[py] + px, (int)px, (int)py, col, fp);
  }
  return (int)(l.last - l.first + 1);
}

int draw_rectfill(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col) {
  RasterClip c = raster_clip(bmp);
  if (y0 > y1) {
    int t = y0;
    y0 = y1;
    y1 = t;
  }
  int top = y0 > c.y0 ? y0 : c.y0, bottom = y1 < c.y1 - 1 ? y1 : c.y1 - 1;
  int n = 0;
  for (int y = top; y <= bottom; y++) n += span(bmp, c, x0, x1, y, col);
  return n;
}

int draw_tline(KelmBitmap *bmp, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my,
               int32_t mdx, int32_t mdy, int layers, int precision) {
  RasterClip c = raster_clip(bmp);
  LineSetup l;
  l.xs = x0 >> 16, l.ys = y0 >> 16, l.xe = x1 >> 16, l.ye = y1 >> 16;
  bool swapped = order_points(l.xs, l.ys, l.xe, l.ye);
  uint32_t umx = (uint32_t)mx, umy = (uint32_t)my, udx = (uint32_t)mdx, udy = (uint32_t)mdy;
  bool ok = setup_line(l, c);
  if (swapped) {
    umx += udx * (uint32_t)l.n;
    umy += udy * (uint32_t)l.n;
    udx = 0u - udx;
    udy = 0u - udy;
  }
  if (!ok) return 0;
  umx += udx * (uint32_t)l.first;
  umy += udy * (uint32_t)l.first;
  const uint8_t *ram = pstate.ram_image;
  int wmask = (ram[REG_TLINE_WIDTH_MASK] - 1) & 255, hmask = (ram[REG_TLINE_HEIGHT_MASK] - 1) & 255;
  int xoff = ram[REG_TLINE_X_OFFSET], yoff = ram[REG_TLINE_Y_OFFSET];
  // Above 28 fraction bits the cell shift (p + 3) would pass the word's width.
  int p = precision < 0 ? 13 : precision > 28 ? 28 : precision;
  int skip = (ram[REG_DRAW_OPTIONS] & DRAW_SPRITE_ZERO) ? -1 : 0;
  zandev_cart *cart = pstate.ram_cart;
  KelmBitmap *src = cart ? cart->gfx_view : nullptr;
  int fp = pstate.fill_pattern;
  for (int64_t i = l.first; i <= l.last; i++, umx += udx, umy += udy) {
    int64_t px = (l.X + i * l.sx) >> 16, py = (l.Y + i * l.sy) >> 16;
    if (px < c.x0 || px >= c.x1 || py < c.y0 || py >= c.y1) continue;
    int32_t smx = (int32_t)umx, smy = (int32_t)umy;
    int cell = map_getpixel(((smx >> (p + 3)) & wmask) + xoff, ((smy >> (p + 3)) & hmask) + yoff);
    if (cell == skip) continue;
    if (layers && cart && !(cart->flags[cell & 255] & layers)) continue;
    int sx = (cell % 16) * 8 + ((smx >> p) & 7), sy = (cell / 16) * 8 + ((smy >> p) & 7);
    int colour = src ? (int)(kelm_getpixel(src, sx, sy) & 15) : 0;
    int entry = pstate.draw_pal[colour];
    if (entry & 16) continue;
    uint8_t *dst = bmp->rows[py] + px;
    if (!(fp & 0x20000)) {
      raster_write(dst, entry & 15);
    } else {
      int b = pattern_bit(fp, (int)px, (int)py);
      if (b && (fp & 0x10000)) continue;
      raster_write(dst, (pstate.secondary_pal[colour] >> (4 * b)) & 15);
    }
  }
  return (int)(l.last - l.first + 1);
}

void draw_tinted_rect_adaptive(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int mode) {
  if (!bmp || x1 < x0 || y1 < y0) return;
  // Kept inside the bitmap whatever the caller passes.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > bmp->w - 1) x1 = bmp->w - 1;
  if (y1 > bmp->h - 1) y1 = bmp->h - 1;
  if (x1 < x0 || y1 < y0) return;
  static const uint8_t dark[16] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  static const uint8_t shifted[16] = {0, 0, 1, 1, 0, 0, 1, 5, 1, 5, 5, 5, 1, 1, 1, 5};
  uint8_t remap[16];
  memcpy(remap, dark, 16);
  if (mode == 1) {
    int64_t ranks[16] = {0};
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) ranks[col_to_b[bmp->rows[y][x] & 15]]++;
    int64_t area = (int64_t)(x1 - x0 + 1) * (y1 - y0 + 1), g = 2 * area / 3;
    int best = 2;
    int64_t best_d = -1;
    for (int k = 2; k <= 15; k++) {
      int64_t below = 0;
      for (int r = 0; r < k; r++) below += ranks[r];
      int64_t d = below - g < 0 ? g - below : below - g;
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best = k;
      }
    }
    for (int i = 0; i < 16; i++) remap[i] = col_to_b[i] < best ? 0 : 1;
    if (kelm_get_key_state(225)) memcpy(remap, shifted, 16);
  }
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) bmp->rows[y][x] = remap[bmp->rows[y][x] & 15];
}
