// The rasteriser's core: spans, pixels, rectangles, lines and the rectangle copy (see gfx.h).
#include "workstation/gfx/gfx.h"

#include <algorithm>
#include <cstring>

#include "workstation/gfx/gfx_state.h"
#include "workstation/kernel/services.h"

using namespace gfx_detail;

MaskCache mask_cache;

namespace {

using i128 = __int128;

// Each pattern bit as a whole byte of a word: bit j set gives 0xFF in byte j.
uint64_t pattern_bytes(uint8_t pb) {
  uint64_t m = 0;
  for (int j = 0; j < 8; j++)
    if ((pb >> j) & 1) m |= uint64_t{0xFF} << (8 * j);
  return m;
}

// Writes first..last of a row where each pattern bit gives one value (vhi for set bits),
// merged under the write mask; the columns from the first multiple of 8 on go as whole words.
void fill_pattern_run(uint8_t *row, int64_t first, int64_t last, uint8_t pb, uint8_t vlo, uint8_t vhi,
                      uint8_t wm) {
  auto put = [&](int64_t x) {
    uint8_t v = (pb >> (x & 7)) & 1 ? vhi : vlo;
    row[x] = static_cast<uint8_t>((v & wm) | (row[x] & ~wm));
  };
  int64_t x = first;
  for (; x <= last && (x & 7) != 0; x++) put(x);
  const uint64_t sel = pattern_bytes(pb), wm64 = wm * 0x0101010101010101ull;
  const uint64_t word = ((vhi * 0x0101010101010101ull) & sel) | ((vlo * 0x0101010101010101ull) & ~sel);
  if (wm == 0xFF) {
    for (; x + 7 <= last; x += 8) memcpy(row + x, &word, 8);
  } else {
    for (; x + 7 <= last; x += 8) {
      uint64_t old;
      memcpy(&old, row + x, 8);
      uint64_t w = (word & wm64) | (old & ~wm64);
      memcpy(row + x, &w, 8);
    }
  }
  for (; x <= last; x++) put(x);
}

// True when a 64-entry colour-table row maps every destination to one value, stored in *v.
bool constant_row(const uint8_t *r, uint8_t *v) {
  const uint64_t want = r[0] * 0x0101010101010101ull;
  uint64_t diff = 0;
  for (int i = 0; i < 64; i += 8) {
    uint64_t w;
    memcpy(&w, r + i, 8);
    diff |= w ^ want;
  }
  *v = r[0];
  return diff == 0;
}

// Spans at least this long check their colour-table rows for one value before drawing:
// reading a row costs about as much as looking up a few pixels.
constexpr int64_t kRowCheckSpan = 24;

// One row from first to last (inside the clip, first <= last) with the shape rule; the work
// count of the path taken. Every path writes the same bytes.
int span(const Ctx &c, userdata *b, int64_t first, int64_t last, int64_t y, int col) {
  col &= c.rm * 257;
  const int lo = col & 0xFF, hi = (col >> 8) & 0xFF;
  const int64_t d = last - first;
  uint8_t *row = pixels(b) + y * b->width;
  const uint8_t pb = c.pattern[y & 7];
  const uint8_t wm = static_cast<uint8_t>(c.wm);
  if (c.tm != 0 && (c.tm != 63 || ((lo | hi) & 0xC0) != 0)) {
    for (int64_t x = first; x <= last; x++) row[x] = shape_rule(c, (pb >> (x & 7)) & 1 ? hi : lo, row[x]);
    return static_cast<int>(d * 3 / 4 + 2);
  }
  if (c.tm == 63) {  // both colours below 64 and e below 64: table 0 only
    const uint8_t *t0 = c.ct[0];
    // rows of one value (the default tables are mostly such rows) ignore the destination; a
    // span this long meets every pattern bit, and a row that no bit picks needs no check
    uint8_t vlo = 0, vhi = 0;
    if (d >= kRowCheckSpan && (pb == 0xFF || constant_row(t0 + (lo << 6), &vlo)) &&
        (pb == 0 || constant_row(t0 + (hi << 6), &vhi))) {
      fill_pattern_run(row, first, last, pb, vlo, vhi, wm);
    } else {
      for (int64_t x = first; x <= last; x++) {
        uint8_t dv = row[x];
        uint8_t v = t0[(((pb >> (x & 7)) & 1 ? hi : lo) << 6) | (dv & 63)];
        row[x] = static_cast<uint8_t>((v & c.wm) | (dv & ~c.wm));
      }
    }
    return static_cast<int>((d >> 1) + 2);
  }
  // target mask 0: the destination takes no part, so each pattern bit has one value
  const uint8_t vlo = c.ct[lo >> 6][(lo & 63) << 6], vhi = c.ct[hi >> 6][(hi & 63) << 6];
  fill_pattern_run(row, first, last, pb, vlo, vhi, wm);
  // the charge counts the aligned 8-pixel groups only on bitmaps whose rows start aligned
  const int64_t a = (first + 7) & ~int64_t{7}, e = last & ~int64_t{7};
  if (b->width % 8 != 0 || a >= e) return static_cast<int>((d >> 1) + 2);
  const int64_t p = (a - first) + (last - e + 1), g = (e - a) / 8;
  return static_cast<int>((p + 2 * g) / 2 + 3);
}

// A span clipped to the row's part of the clip; 0 when nothing of it is inside.
int clipped_span(const Ctx &c, const ClipRect &cl, userdata *b, int64_t x0, int64_t x1, int64_t y, int col) {
  if (y < cl.y0 || y >= cl.y1 || x1 < cl.x0 || x0 >= cl.x1) return 0;
  int64_t first = std::max(x0, cl.x0), last = std::min(x1, cl.x1 - 1);
  if (last < first) return 0;
  return span(c, b, first, last, y, col);
}

Ctx cached_context() {
  MaskCache m = mask_cache;
  Ctx c = context(DS_SHAPE_TARGET_MASK);
  c.rm = m.read_mask;
  c.wm = m.write_mask;
  c.tm = m.target_mask;
  mask_cache = m;
  return c;
}

void shape_pixel(const Ctx &c, userdata *b, int64_t x, int64_t y, int col) {
  col &= c.rm * 257;
  uint8_t &d = pixels(b)[y * b->width + x];
  d = shape_rule(c, shape_source(c, col, x, y), d);
}

}  // namespace

// Cut to the bitmap too, so a clip cache set for a larger target can never reach past this
// one's bytes.
ClipRect gfx_clip(const userdata *b) {
  const int32_t *cc = cproc != nullptr ? cproc->clip_cache : nullptr;
  ClipRect r{0, b->width, 0, b->height};
  if (cc != nullptr) {
    r.x0 = std::max<int64_t>(cc[CLIP_X0], 0);
    r.x1 = std::min<int64_t>(cc[CLIP_X1], b->width);
    r.y0 = std::max<int64_t>(cc[CLIP_Y0], 0);
    r.y1 = std::min<int64_t>(cc[CLIP_Y1], b->height);
  }
  return r;
}

void get_masks_shape() { (void)context(DS_SHAPE_TARGET_MASK); }

int draw_hline(userdata *b, int64_t x0, int64_t x1, int64_t y, int col) {
  if (b == nullptr || x0 > x1) return 0;
  ClipRect cl = gfx_clip(b);
  if (y < cl.y0 || y >= cl.y1 || x1 < cl.x0 || x0 >= cl.x1) return 0;
  return clipped_span(context(DS_SHAPE_TARGET_MASK), cl, b, x0, x1, y, col);
}

int draw_hline_inv(userdata *b, int64_t xa, int64_t xb, int64_t y, int col) {
  if (b == nullptr) return 0;
  ClipRect cl = gfx_clip(b);
  if (y < cl.y0 || y >= cl.y1) return 0;
  int64_t lo = std::min(xa, xb), hi = std::max(xa, xb);
  int n = 0;
  if (lo - 1 >= cl.x0) n += draw_hline(b, cl.x0, std::min(lo - 1, cl.x1 - 1), y, col);
  if (hi + 1 < cl.x1) n += draw_hline(b, std::max(hi + 1, cl.x0), cl.x1 - 1, y, col);
  return n;
}

void putpixel(userdata *b, int64_t x, int64_t y, int col) {
  if (b == nullptr) return;
  ClipRect cl = gfx_clip(b);
  if (x < cl.x0 || x >= cl.x1 || y < cl.y0 || y >= cl.y1) return;
  shape_pixel(cached_context(), b, x, y, col);
}

void put_shape_pixel_noclip(userdata *b, int64_t x, int64_t y, int col) {
  // the caller's guarantee is checked against the bitmap all the same: a slip costs a pixel,
  // never memory outside the bitmap
  if (b == nullptr || x < 0 || y < 0 || x >= b->width || y >= b->height) return;
  shape_pixel(cached_context(), b, x, y, col);
}

int getpixel(userdata *b, int64_t x, int64_t y) {
  if (b == nullptr || x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
  return pixels(b)[y * b->width + x];
}

int rectfill(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col) {
  if (b == nullptr) return 0;
  ClipRect cl = gfx_clip(b);
  int64_t xa = std::min(x0, x1), xb = std::max(x0, x1);
  int64_t ya = std::max(std::min(y0, y1), cl.y0), yb = std::min(std::max(y0, y1), cl.y1 - 1);
  if (yb < ya) return 0;
  Ctx c = context(DS_SHAPE_TARGET_MASK);
  int64_t n = 0;
  for (int64_t y = ya; y <= yb; y++) n += clipped_span(c, cl, b, xa, xb, y, col);
  return static_cast<int>(std::min<int64_t>(n, INT32_MAX));
}

int rectfill_raw(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int value) {
  if (b == nullptr) return 0;
  ClipRect cl = gfx_clip(b);
  int64_t xa = std::max(std::min(x0, x1), cl.x0), xb = std::min(std::max(x0, x1), cl.x1 - 1);
  int64_t ya = std::max(std::min(y0, y1), cl.y0), yb = std::min(std::max(y0, y1), cl.y1 - 1);
  if (xb < xa || yb < ya) return 0;
  for (int64_t y = ya; y <= yb; y++)
    memset(pixels(b) + y * b->width + xa, value & 0xFF, static_cast<size_t>(xb - xa + 1));
  return static_cast<int>((xb - xa + 1) * (yb - ya + 1));
}

void rectfill_shadow(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (b == nullptr) return;
  ClipRect cl = gfx_clip(b);
  int64_t xa = std::max(std::min(x0, x1), cl.x0), xb = std::min(std::max(x0, x1), cl.x1 - 1);
  int64_t ya = std::max(std::min(y0, y1), cl.y0), yb = std::min(std::max(y0, y1), cl.y1 - 1);
  for (int64_t y = ya; y <= yb; y++)
    for (int64_t x = xa; x <= xb; x++) pixels(b)[y * b->width + x] |= 0x20;
}

// Shared by lines and textured lines. Products are kept in 128 bits: the positions are 16.16
// values of 32-bit coordinates, shifted by 16 once more.
bool line_steps(const ClipRect &cl, int64_t sx, int64_t sy, int64_t ex, int64_t ey, int64_t *xs_out,
                int64_t *ys_out, int64_t *f_out, int64_t *l_out) {
  const int64_t dx = ex - sx, dy = ey - sy, n = std::max(dx < 0 ? -dx : dx, dy);
  const int64_t xs = n > 0 ? (dx * 65536) / n : 0, ys = n > 0 ? (dy * 65536) / n : 0;
  *xs_out = xs;
  *ys_out = ys;
  if (ey < cl.y0 || sy >= cl.y1 || (sx < cl.x0 && ex < cl.x0) || (sx >= cl.x1 && ex >= cl.x1)) return false;
  if (cl.x1 <= cl.x0 || cl.y1 <= cl.y0) return false;
  const i128 X0 = (i128{sx} << 16) + 0x8000, Y0 = (i128{sy} << 16) + 0x8000;
  auto q = [](i128 num, int64_t den) { return static_cast<int64_t>(((num << 16) / den) >> 16); };
  int64_t f = 0, l = n;
  // A step that rounds to 0 on a long line never moves the position: an edge it should
  // cross is never reached (nothing to draw), an edge ahead of it never limits.
  if (sy < cl.y0) {
    if (ys == 0) return false;
    f = std::max<int64_t>(0, q((i128{cl.y0} << 16) - Y0, ys) + 1);
  }
  if (ey >= cl.y1 && ys != 0) l = std::min(l, q((i128{cl.y1} << 16) - Y0 - 1, ys));
  if (sx < cl.x0) {
    if (xs == 0) return false;
    f = std::max(f, q((i128{cl.x0} << 16) - X0, xs) + 1);
  }
  if (sx >= cl.x1) {
    if (xs == 0) return false;
    f = std::max(f, q(X0 - (i128{cl.x1} << 16), -xs) + 1);
  }
  if (ex < cl.x0 && xs != 0) l = std::min(l, q(X0 - (i128{cl.x0} << 16) - 1, -xs));
  if (ex >= cl.x1 && xs != 0) l = std::min(l, q((i128{cl.x1} << 16) - X0 - 1, xs));
  *f_out = f;
  *l_out = l;
  return l >= f;
}

int draw_line(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col) {
  if (b == nullptr) return 0;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  ClipRect cl = gfx_clip(b);
  int64_t xs, ys, f, l;
  if (!line_steps(cl, x0, y0, x1, y1, &xs, &ys, &f, &l)) return 0;
  Ctx c = context(DS_SHAPE_TARGET_MASK);
  const int64_t X0 = (x0 << 16) + 0x8000, Y0 = (y0 << 16) + 0x8000;
  for (int64_t i = f; i <= l; i++) {
    int64_t x = (X0 + i * xs) >> 16, y = (Y0 + i * ys) >> 16;
    // the analytic clip keeps every step inside; the test stays so a rounding slip costs a
    // pixel, never a write outside the bitmap
    if (x >= cl.x0 && x < cl.x1 && y >= cl.y0 && y < cl.y1) shape_pixel(c, b, x, y, col);
  }
  return static_cast<int>(l - f + 1);
}

int blit(userdata *src, userdata *dst, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h) {
  if (src == nullptr || dst == nullptr || ((src->utype ^ dst->utype) & 31) != 0 || w < 1 || h < 1) return 0;
  // The bindings keep the clip inside the destination; one found outside is reported, and
  // gfx_clip cuts it to the destination all the same.
  if (const int32_t *cc = cproc != nullptr ? cproc->clip_cache : nullptr) {
    if (cc[CLIP_X0] < 0) kernel_assert_failed("CLIP_L >= 0", "gfx", __LINE__, "blit");
    if (cc[CLIP_Y0] < 0) kernel_assert_failed("CLIP_T >= 0", "gfx", __LINE__, "blit");
    if (cc[CLIP_X1] > dst->width) kernel_assert_failed("CLIP_R <= dest->width", "gfx", __LINE__, "blit");
    if (cc[CLIP_Y1] > dst->height) kernel_assert_failed("CLIP_B <= dest->height", "gfx", __LINE__, "blit");
  }
  ClipRect cl = gfx_clip(dst);
  if (dx < cl.x0) {
    w -= cl.x0 - dx;
    sx += cl.x0 - dx;
    dx = cl.x0;
  }
  if (w < 1) return 0;
  if (dy < cl.y0) {
    h -= cl.y0 - dy;
    sy += cl.y0 - dy;
    dy = cl.y0;
  }
  if (h < 1) return 0;
  if (dx + w > cl.x1) w = cl.x1 - dx;
  if (w < 1) return 0;
  if (dy + h > cl.y1) h = cl.y1 - dy;
  if (h < 1) return 0;
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (w < 1) return 0;
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  if (h < 1) return 0;
  if (sx + w > src->width) w = src->width - sx;
  if (w < 1) return 0;
  if (sy + h > src->height) h = src->height - sy;
  if (h < 1) return 0;
  const int64_t es = userdata_element_bytes(src->utype);
  uint8_t *s = userdata_elements(src), *d = userdata_elements(dst);
  const bool same = src == dst;
  auto row = [&](int64_t i) {
    memmove(d + ((dy + i) * dst->width + dx) * es, s + ((sy + i) * src->width + sx) * es,
            static_cast<size_t>(w * es));
  };
  if (same && sy < dy) {
    for (int64_t i = h - 1; i >= 0; i--) row(i);
  } else {
    for (int64_t i = 0; i < h; i++) row(i);
  }
  int64_t n = h * (w + 64) * (same && sy == dy ? 4 : 1);
  return static_cast<int>(std::min<int64_t>(n, INT32_MAX));
}
