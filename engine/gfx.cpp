// Bitmaps, palettes, the clip rectangle, pixel/line/rectangle primitives, colour matching,
// depth conversion and the scanline flood fill.
#include "engine/gfx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/gfx_raster.h"
#include "engine/kelm.h"
#include "engine/mem.h"

using namespace kelm_gfx;

KelmBitmap* kelm_screen = nullptr;
KelmBitmap* kelm_back_page = nullptr;
KelmPalette* kelm_palette = nullptr;
KelmClipData kelm_clipdat = {0, 0, 0, 0};
KelmGfxPlatform kelm_gfx_platform = {nullptr, nullptr, nullptr};

// ---------------------------------------------------------------------------------------------
// Bitmaps and palettes

KelmBitmap* kelm_create_bitmap(int w, int h, int bpp) {
  // A depth of 0 or less gives rows of no bytes that every pixel access would still index.
  if (w <= 0 || h <= 0 || bpp <= 0) return nullptr;
  const int64_t row_bytes = (static_cast<int64_t>(w) * bpp + 7) / 8;
  const int64_t bytes = row_bytes * h;
  const int64_t head = static_cast<int64_t>(sizeof(KelmBitmap)) + static_cast<int64_t>(sizeof(uint8_t*)) * h;
  if (bytes > KELM_MAX_ALLOC || head > KELM_MAX_ALLOC) return nullptr;
  auto* bmp = static_cast<KelmBitmap*>(kelm_calloc(static_cast<int>(head)));
  if (!bmp) return nullptr;
  auto* data = static_cast<uint8_t*>(kelm_calloc(static_cast<int>(bytes)));
  if (!data) {
    kelm_free(bmp);
    return nullptr;
  }
  bmp->w = w;
  bmp->h = h;
  bmp->bpp = bpp;
  bmp->data = data;
  bmp->rows = reinterpret_cast<uint8_t**>(bmp + 1);
  for (int y = 0; y < h; y++) bmp->rows[y] = data + row_bytes * y;
  bmp->flags = 0;
  bmp->clip_x0 = 0;
  bmp->clip_x1 = w;
  bmp->clip_y0 = 0;
  bmp->clip_y1 = h;
  kelm_items_created++;
  return bmp;
}

KelmBitmap* kelm_destroy_bitmap(KelmBitmap* bmp) {
  if (!bmp) return nullptr;
  kelm_free(bmp->data);
  kelm_free_item(bmp);
  return nullptr;
}

void kelm_clear_bitmap(KelmBitmap* bmp) {
  if (!bmp || !bmp->rows || bmp == kelm_screen) return;
  const size_t row_bytes = (static_cast<size_t>(bmp->w) * static_cast<size_t>(bmp->bpp) + 7) / 8;
  for (int y = 0; y < bmp->h; y++) std::memset(bmp->rows[y], 0, row_bytes);
}

KelmPalette* kelm_create_palette() {
  return static_cast<KelmPalette*>(kelm_calloc_item(sizeof(KelmPalette)));
}

void kelm_destroy_palette(KelmPalette* pal) { kelm_free_item(pal); }

// ---------------------------------------------------------------------------------------------
// Clip rectangle

void kelm_set_clip(KelmBitmap* bmp, int x0, int y0, int x1, int y1) {
  if (!bmp) return;
  bmp->clip_x0 = std::max(x0, 0);
  bmp->clip_y0 = std::max(y0, 0);
  bmp->clip_x1 = std::min(x1, bmp->w);
  bmp->clip_y1 = std::min(y1, bmp->h);
}

void kelm_reset_clip(KelmBitmap* bmp) {
  if (!bmp) return;
  bmp->clip_x0 = 0;
  bmp->clip_x1 = bmp->w;
  bmp->clip_y0 = 0;
  bmp->clip_y1 = bmp->h;
}

void kelm_save_clip(KelmBitmap* bmp) {
  if (!bmp) return;
  kelm_clipdat = {bmp->clip_x0, bmp->clip_x1, bmp->clip_y0, bmp->clip_y1};
}

void kelm_restore_clip(KelmBitmap* bmp) {
  if (!bmp) return;
  bmp->clip_x0 = kelm_clipdat.clip_x0;
  bmp->clip_x1 = kelm_clipdat.clip_x1;
  bmp->clip_y0 = kelm_clipdat.clip_y0;
  bmp->clip_y1 = kelm_clipdat.clip_y1;
}

int code_point(KelmBitmap* bmp, int x, int y) {
  int c = 0;
  if (x < bmp->clip_x0) c |= 1;
  if (y < bmp->clip_y0) c |= 2;
  if (x >= bmp->clip_x1) c |= 4;
  if (y >= bmp->clip_y1) c |= 8;
  return c;
}

namespace {

// One axis of a copy: the source span [s, s + n) cut to [0, src_n), then the destination span
// [d, d + n) to [lo, hi). A cut at the front moves both starts alike.
void clip_axis(int64_t& s, int64_t& d, int64_t& n, int64_t src_n, int64_t lo, int64_t hi) {
  if (s < 0) {
    n += s;
    d -= s;
    s = 0;
  }
  if (s + n > src_n) n = src_n - s;
  if (d < lo) {
    n -= lo - d;
    s += lo - d;
    d = lo;
  }
  if (d + n > hi) n = hi - d;
}

}  // namespace

// All sums are taken in 64 bits, so rectangles near the 32-bit limits clip correctly.
void kelm_clip(KelmBitmap* src, KelmBitmap* dst, int* psx, int* psy, int* pdx, int* pdy, int* pw, int* ph) {
  int64_t sx = *psx, sy = *psy, dx = *pdx, dy = *pdy, w = *pw, h = *ph;
  if (sx >= src->w || sy >= src->h || dx >= dst->clip_x1 || dy >= dst->clip_y1) {
    *ph = 0;
    return;
  }
  clip_axis(sx, dx, w, src->w, dst->clip_x0, dst->clip_x1);
  clip_axis(sy, dy, h, src->h, dst->clip_y0, dst->clip_y1);
  *psx = clamp32(sx);
  *psy = clamp32(sy);
  *pdx = clamp32(dx);
  *pdy = clamp32(dy);
  *pw = clamp32(w);
  *ph = clamp32(h);
}

// ---------------------------------------------------------------------------------------------
// Pixels, spans, lines, rectangles

void kelm_putpixel(KelmBitmap* bmp, int x, int y, uint32_t col) {
  if (!drawable(bmp)) return;
  const Clip c = clip_of(bmp);
  if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) return;
  put_unchecked(bmp, x, y, col);
}

void kelm_put_pixel(KelmBitmap* bmp, int x, int y, uint32_t col) { kelm_putpixel(bmp, x, y, col); }

uint32_t kelm_getpixel(KelmBitmap* bmp, int x, int y) {
  if (!drawable(bmp)) return 0;
  const Clip c = clip_of(bmp);
  if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) return 0;
  if (bmp->bpp == 8) return bmp->rows[y][x];
  return reinterpret_cast<const uint32_t*>(bmp->rows[y])[x];
}

void kelm_hline(KelmBitmap* bmp, int x0, int x1, int y, uint32_t col) {
  if (!drawable(bmp) || bmp == kelm_screen) return;
  const Clip c = clip_of(bmp);
  if (y < c.y0 || y >= c.y1) return;
  clamp_span(x0, x1, c.x0, c.x1);
  fill_span(bmp, y, x0, x1, col);
}

void kelm_vline(KelmBitmap* bmp, int x, int y0, int y1, uint32_t col) {
  if (!drawable(bmp) || bmp == kelm_screen) return;
  const Clip c = clip_of(bmp);
  if (x < c.x0 || x >= c.x1) return;
  clamp_span(y0, y1, c.y0, c.y1);
  if (bmp->bpp == 8) {
    const uint8_t v = static_cast<uint8_t>(col);
    for (int y = y0; y <= y1; y++) bmp->rows[y][x] = v;
  } else {
    for (int y = y0; y <= y1; y++) reinterpret_cast<uint32_t*>(bmp->rows[y])[x] = col;
  }
}

namespace {

// The stepping loop: n + 1 points from the centre of (x0, y0), each written only inside the
// clip. Steps outside the clip are skipped by range instead of walked, so far-away end points
// cost nothing.
void step_line(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col) {
  if (!drawable(bmp)) return;
  const int64_t ddx = static_cast<int64_t>(x1) - x0, ddy = static_cast<int64_t>(y1) - y0;
  int64_t n = std::max(std::llabs(ddx), std::llabs(ddy));
  if (n == 0) n = 1;
  const int64_t xs = ddx * 65536 / n, ys = ddy * 65536 / n;
  const int64_t xp = static_cast<int64_t>(x0) * 65536 + 32768;
  const int64_t yp = static_cast<int64_t>(y0) * 65536 + 32768;
  const Clip c = clip_of(bmp);
  if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
  int64_t lo = 0, hi = n;
  step_range(xp, xs, c.x0, c.x1, &lo, &hi);
  step_range(yp, ys, c.y0, c.y1, &lo, &hi);
  for (int64_t i = lo; i <= hi; i++) {
    const int64_t x = (xp + i * xs) >> 16, y = (yp + i * ys) >> 16;
    if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1)
      put_unchecked(bmp, static_cast<int>(x), static_cast<int>(y), col);
  }
}

// (a * (65536 - t) + b * t) >> 16. A fraction far outside 0..65536 (an end already moved past
// the edge) can overshoot any width, so the product is taken in 128 bits and the result kept
// within 2^40, far outside every clip.
int64_t lerp16(int64_t a, int64_t b, int64_t t) {
  const __int128 v = (static_cast<__int128>(a) * (65536 - t) + static_cast<__int128>(b) * t) >> 16;
  constexpr int64_t kFar = int64_t{1} << 40;
  return v < -kFar ? -kFar : v > kFar ? kFar : static_cast<int64_t>(v);
}

// Lines with an end beyond +-32767 pixels: the 16.16 fractions of the edge clipping lose
// whole pixels there, so the ends are moved onto the clip exactly (parametric clipping in
// 128-bit rationals, rounded to the nearest pixel) and the stepper draws between them.
void far_line(KelmBitmap* bmp, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t col) {
  const Clip c = clip_of(bmp);
  if (c.x0 >= c.x1 || c.y0 >= c.y1) return;
  using i128 = __int128;
  const i128 dx = x1 - x0, dy = y1 - y0;
  i128 lo_n = 0, lo_d = 1, hi_n = 1, hi_d = 1;  // u in [lo, hi] along the line
  // Each constraint reads p * u <= q.
  const i128 ps[4] = {-dx, dx, -dy, dy};
  const i128 qs[4] = {x0 - c.x0, (c.x1 - 1) - x0, y0 - c.y0, (c.y1 - 1) - y0};
  for (int k = 0; k < 4; k++) {
    i128 p = ps[k], q = qs[k];
    if (p == 0) {
      if (q < 0) return;
      continue;
    }
    if (p < 0) {  // u >= q / p
      p = -p, q = -q;
      if (q * lo_d > lo_n * p) lo_n = q, lo_d = p;
    } else {  // u <= q / p
      if (q * hi_d < hi_n * p) hi_n = q, hi_d = p;
    }
  }
  if (lo_n * hi_d > hi_n * lo_d) return;
  auto at = [](i128 base, i128 d, i128 n, i128 den) {
    const i128 num = 2 * n * d + den, q = num / (2 * den);
    return static_cast<int>(base + ((num % (2 * den) != 0 && num < 0) ? q - 1 : q));
  };
  step_line(bmp, at(x0, dx, lo_n, lo_d), at(y0, dy, lo_n, lo_d), at(x0, dx, hi_n, hi_d),
            at(y0, dy, hi_n, hi_d), col);
}

}  // namespace

void kelm_line_noclip(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col) {
  step_line(bmp, x0, y0, x1, y1, col);
}

void kelm_line(KelmBitmap* bmp, int ix0, int iy0, int ix1, int iy1, uint32_t col) {
  if (ix0 == ix1) return kelm_vline(bmp, ix0, iy0, iy1, col);
  if (iy0 == iy1) return kelm_hline(bmp, ix0, ix1, iy0, col);
  if (!drawable(bmp)) return;
  auto far = [](int v) { return v < -32767 || v > 32767; };
  if (far(ix0) || far(iy0) || far(ix1) || far(iy1)) return far_line(bmp, ix0, iy0, ix1, iy1, col);
  // End points are moved onto the clip edges in 64 bits: the 16.16 products of far-away
  // coordinates do not fit in 32.
  int64_t x0 = ix0, y0 = iy0, x1 = ix1, y1 = iy1;
  const int64_t cx0 = bmp->clip_x0, cx1 = bmp->clip_x1, cy0 = bmp->clip_y0, cy1 = bmp->clip_y1;
  auto code = [&](int64_t x, int64_t y) {
    return (x < cx0 ? 1 : 0) | (y < cy0 ? 2 : 0) | (x >= cx1 ? 4 : 0) | (y >= cy1 ? 8 : 0);
  };
  // Each pass puts one end on the clip; the bound only guards against rounding surprises,
  // after which the stepper (which tests every point) draws the rest.
  for (int pass = 0; pass < 16; pass++) {
    const int c0 = code(x0, y0), c1 = code(x1, y1);
    if ((c0 | c1) == 0) break;
    if (c0 & c1) return;
    if (c0 & 1) {
      const int64_t t = ((cx0 - x0) * 65536) / (x1 - x0);
      const int64_t nx = lerp16(x0, x1, t), ny = lerp16(y0, y1, t);
      x0 = std::max(nx, cx0);
      y0 = ny;
    } else if (c0 & 4) {
      const int64_t t = ((x0 - (cx1 - 1)) * 65536) / (x0 - x1);
      const int64_t nx = lerp16(x0, x1, t), ny = lerp16(y0, y1, t);
      x0 = std::min(nx, cx1 - 1);
      y0 = ny;
    }
    if ((c0 & 2) && y0 != y1) {
      const int64_t t = ((cy0 - y0) * 65536) / (y1 - y0);
      const int64_t nx = lerp16(x0, x1, t), ny = lerp16(y0, y1, t);
      x0 = nx;
      y0 = std::max(ny, cy0);
    } else if ((c0 & 8) && !(c0 & 2) && y0 != y1) {
      const int64_t t = ((y0 - (cy1 - 1)) * 65536) / (y0 - y1);
      const int64_t nx = lerp16(x0, x1, t), ny = lerp16(y0, y1, t);
      x0 = nx;
      y0 = std::min(ny, cy1 - 1);
    }
    if (x0 == x1) return kelm_vline(bmp, static_cast<int>(x1), clamp32(y0), clamp32(y1), col);
    std::swap(x0, x1);
    std::swap(y0, y1);
    if (y0 == y1) return kelm_hline(bmp, clamp32(x0), clamp32(x1), static_cast<int>(y0), col);
  }
  // Both ends now lie inside the clip (or close to it), so they fit in 32 bits.
  step_line(bmp, clamp32(x0), clamp32(y0), clamp32(x1), clamp32(y1), col);
}

void kelm_rect(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col) {
  kelm_vline(bmp, x0, y0, y1, col);
  kelm_vline(bmp, x1, y0, y1, col);
  kelm_hline(bmp, x0, x1, y0, col);
  kelm_hline(bmp, x0, x1, y1, col);
}

void kelm_rectfill(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col) {
  if (!drawable(bmp)) return;
  const Clip c = clip_of(bmp);
  clamp_span(x0, x1, c.x0, c.x1);
  clamp_span(y0, y1, c.y0, c.y1);
  for (int y = y0; y <= y1; y++) fill_span(bmp, y, x0, x1, col);
}

void kelm_rect_lit(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t edge_a, uint32_t fill,
                   uint32_t edge_b) {
  if (!drawable(bmp) || bmp == kelm_screen) return;
  kelm_rectfill(bmp, x0, y0, x1, y1, fill);
  const int64_t x0p = static_cast<int64_t>(x0) + 1, x1m = static_cast<int64_t>(x1) - 1;
  const int64_t y0p = static_cast<int64_t>(y0) + 1, y1m = static_cast<int64_t>(y1) - 1;
  // Edges of a one-pixel panel may run backwards: they then draw nothing.
  if (x0p <= x1) kelm_hline(bmp, static_cast<int>(x0p), x1, y0, edge_b);
  if (y0 <= y1m) kelm_vline(bmp, x1, y0, static_cast<int>(y1m), edge_b);
  if (x0 <= x1m) kelm_hline(bmp, x0, static_cast<int>(x1m), y1, edge_a);
  if (y0p <= y1) kelm_vline(bmp, x0, static_cast<int>(y0p), y1, edge_a);
}

// ---------------------------------------------------------------------------------------------
// Colours and conversion

int kelm_find_colour(int r, int g, int b, const KelmPalette* pal) {
  if (!pal) return 0;
  int best = 0;
  int64_t best_d = INT64_MAX;
  for (int i = 0; i < 256; i++) {
    const int64_t dr = pal->rgb[i * 3] - r, dg = pal->rgb[i * 3 + 1] - g, db = pal->rgb[i * 3 + 2] - b;
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d == 0) return i;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

void kelm_convert_bitmap(KelmBitmap* src, KelmBitmap* dst, const KelmPalette* pal) {
  if (!drawable(src) || !drawable(dst) || src->w != dst->w || src->h != dst->h) return;
  if (src->bpp == dst->bpp) {
    kelm_blit(src, dst, 0, 0, 0, 0, src->w, src->h);
    return;
  }
  if (!pal) return;
  if (src->bpp == 8) {
    // Every pixel, whatever the clips; index 0 keeps its colour but turns transparent.
    uint32_t lut[256];
    for (int i = 0; i < 256; i++)
      lut[i] = 0xFF000000u | static_cast<uint32_t>(pal->rgb[i * 3]) << 16 |
               static_cast<uint32_t>(pal->rgb[i * 3 + 1]) << 8 | pal->rgb[i * 3 + 2];
    lut[0] &= 0x00FFFFFFu;
    for (int y = 0; y < src->h; y++) {
      const uint8_t* s = src->rows[y];
      uint32_t* d = reinterpret_cast<uint32_t*>(dst->rows[y]);
      for (int x = 0; x < src->w; x++) d[x] = lut[s[x]];
    }
    return;
  }
  for (int y = 0; y < src->h; y++) {
    for (int x = 0; x < src->w; x++) {
      const uint32_t p = kelm_getpixel(src, x, y);
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      int best = 0, best_d = INT32_MAX;
      for (int i = 0; i < 256; i++) {
        const int dr = pal->rgb[i * 3] - r, dg = pal->rgb[i * 3 + 1] - g, db = pal->rgb[i * 3 + 2] - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < 27) {
          best = i;
          break;
        }
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
      kelm_putpixel(dst, x, y, static_cast<uint32_t>(best));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Flood fill

namespace {
// The seed stack: points packed as x * 65536 + y. It lives only during one fill.
uint32_t* seed = nullptr;
int seeds = 0;
int seeds_allocated = 0;

bool push_seed(int x, int y) {
  if (seeds >= seeds_allocated) {
    int64_t cap = seeds_allocated;
    while (cap <= seeds) cap = 2 * cap + 8;
    if (cap * 4 > KELM_MAX_ALLOC) return false;
    auto* bigger = static_cast<uint32_t*>(kelm_realloc(seed, static_cast<int>(cap * 4)));
    if (!bigger) return false;
    seed = bigger;
    seeds_allocated = static_cast<int>(cap);
  }
  seed[seeds++] = static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y);
  return true;
}
}  // namespace

void kelm_floodfill(KelmBitmap* bmp, int x, int y, uint32_t col) {
  if (!drawable(bmp) || bmp->bpp != 8) return;
  // Seeds hold 16 bits per coordinate.
  if (bmp->w > 65535 || bmp->h > 65535) return;
  const Clip c = clip_of(bmp);
  if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) return;
  uint8_t** rows = bmp->rows;
  const uint8_t old = rows[y][x];
  const uint8_t nc = static_cast<uint8_t>(col);
  if (old == nc) return;

  kelm_free(seed);
  seeds = 0;
  seeds_allocated = 64;
  seed = static_cast<uint32_t*>(kelm_calloc(64 * 4));
  if (!seed) {
    seeds_allocated = 0;
    return;
  }
  bool ok = push_seed(x, y);
  while (ok && seeds > 0) {
    const uint32_t s = seed[--seeds];
    const int sx = static_cast<int>(s >> 16), sy = static_cast<int>(s & 0xFFFF);
    uint8_t* row = rows[sy];
    if (row[sx] != old) continue;
    uint8_t* below = sy + 1 < c.y1 ? rows[sy + 1] : nullptr;
    uint8_t* above = sy - 1 >= c.y0 ? rows[sy - 1] : nullptr;
    // Left run: seed the leftmost pixel of each neighbouring run it passes.
    for (int cx = sx - 1; ok && cx >= c.x0 && row[cx] == old; cx--) {
      row[cx] = nc;
      for (uint8_t* nb : {below, above}) {
        if (nb && nb[cx] == old && (cx == c.x0 || nb[cx - 1] != old || row[cx - 1] != old))
          ok = push_seed(cx, nb == below ? sy + 1 : sy - 1);
      }
    }
    // Right run: seed the rightmost pixel of each neighbouring run.
    for (int cx = sx; ok && cx < c.x1 && row[cx] == old; cx++) {
      row[cx] = nc;
      for (uint8_t* nb : {below, above}) {
        if (nb && nb[cx] == old && (cx + 1 == c.x1 || nb[cx + 1] != old || row[cx + 1] != old))
          ok = push_seed(cx, nb == below ? sy + 1 : sy - 1);
      }
    }
  }
  kelm_free(seed);
  seed = nullptr;
  seeds = 0;
  seeds_allocated = 0;
}
