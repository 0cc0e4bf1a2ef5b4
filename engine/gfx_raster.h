// Helpers shared by the raster and copy sources (not part of the engine's interface).
#pragma once

#include <cassert>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/gfx.h"

namespace kelm_gfx {

// A bitmap the primitives may write: it has rows and a drawable depth.
inline bool drawable(const KelmBitmap* b) { return b && b->rows && (b->bpp == 8 || b->bpp == 32); }

// The clip rectangle cut to the bitmap, so a clip set by hand can never reach outside it.
struct Clip {
  int x0, x1, y0, y1;
};
inline Clip clip_of(const KelmBitmap* b) {
  return Clip{std::max(b->clip_x0, 0), std::min(b->clip_x1, b->w), std::max(b->clip_y0, 0),
              std::min(b->clip_y1, b->h)};
}

// Orders the ends of a span and clamps them into [lo, hi) (lo is never negative); the span may
// come out empty (a0 > a1), as it always does when hi <= lo.
inline void clamp_span(int& a0, int& a1, int lo, int hi) {
  assert(lo >= 0);
  if (a0 > a1) std::swap(a0, a1);
  a0 = std::max(a0, lo);
  a1 = std::min(a1, std::max(hi, lo) - 1);
}

// Writes col into pixels xa..xb (inclusive, already clipped) of row y.
inline void fill_span(KelmBitmap* b, int y, int xa, int xb, uint32_t col) {
  if (xa > xb) return;
  assert(y >= 0 && y < b->h && xa >= 0 && xb < b->w);
  if (b->bpp == 8) {
    std::memset(b->rows[y] + xa, static_cast<int>(col & 0xFF), static_cast<size_t>(xb - xa + 1));
  } else {
    uint32_t* p = reinterpret_cast<uint32_t*>(b->rows[y]) + xa;
    std::fill(p, p + (xb - xa + 1), col);
  }
}

inline void put_unchecked(KelmBitmap* b, int x, int y, uint32_t col) {
  if (b->bpp == 8)
    b->rows[y][x] = static_cast<uint8_t>(col);
  else
    reinterpret_cast<uint32_t*>(b->rows[y])[x] = col;
}

inline int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Floor division for a positive divisor.
inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) q--;
  return q;
}

// Narrows [*lo, *hi] to the steps i at which (pos + i * step) >> 16 lies in [c0, c1).
inline void step_range(int64_t pos, int64_t step, int c0, int c1, int64_t* lo, int64_t* hi) {
  const int64_t a = static_cast<int64_t>(c0) << 16;        // pos + i*step >= a
  const int64_t b = (static_cast<int64_t>(c1) << 16) - 1;  // pos + i*step <= b
  if (step == 0) {
    if (pos < a || pos > b) *hi = *lo - 1;
    return;
  }
  int64_t first, last;
  if (step > 0) {
    first = -floor_div(pos - a, step);  // ceil((a - pos) / step)
    last = floor_div(b - pos, step);
  } else {
    first = -floor_div(b - pos, -step);  // ceil((pos - b) / -step)
    last = floor_div(pos - a, -step);
  }
  *lo = std::max(*lo, first);
  *hi = std::min(*hi, last);
}

}  // namespace kelm_gfx
