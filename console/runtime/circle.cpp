// Raster ellipses with quadrant offsets, and the box routines of ovals, circles and rounded
// rectangles. All products are 64-bit.
#include "console/runtime/circle.h"

#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "engine/gfx.h"

namespace {

// Walks one quarter of an ellipse with an integer error term and turns it into outline points or
// filled rows. Ellipse holds the walk; ellipse_outline and ellipse_fill drive it, mirror each step
// into the other quadrants and leave the writing to a callback. Box turns two corners into the
// centre, radii and odd-size offsets the walk needs, and the oval routines use it to settle thin,
// hidden and clip-covering shapes first. The editor ovals share the walk but write plain values,
// while draw_circle and draw_line_editor do their own stepping.
struct Ellipse {
  // Between steps t equals b2 * (x * x + x) + a2 * (y * y - y) - a2 * b2, and dxt and dyt hold the
  // last amounts added to it. Changing x or y without incx or incy breaks that relation and with
  // it all later decisions.
  int64_t a2, b2, crit1, crit2, crit3, x, y, t, dxt, dyt, d2xt, d2yt;
  Ellipse(int64_t rx, int64_t ry) {
    a2 = rx * rx;
    b2 = ry * ry;
    crit1 = -(a2 / 4 + (rx % 2) + b2);
    crit2 = -(b2 / 4 + (ry % 2) + a2);
    crit3 = -(b2 / 4 + (ry % 2));
    x = 0;
    y = ry;
    t = -a2 * ry;
    dxt = 0;
    dyt = -2 * a2 * ry;
    d2xt = 2 * b2;
    d2yt = 2 * a2;
  }
  // With rx = ry = 2 the limits are -5, -5 and -1 and t starts at -8, so the walk goes x only to
  // (1, 2), both to (2, 1), then y only to (2, 0) and out of the loop.
  bool only_x() const { return t + b2 * x <= crit1 || t + a2 * y <= crit3; }
  bool only_y() const { return t - a2 * y > crit2; }
  void incx() {
    dxt += d2xt;
    x++;
    t += dxt;
  }
  void incy() {
    dyt += d2yt;
    y--;
    t += dyt;
  }
};

// The outline algorithm; plot(x, y) returns nothing, each call counts as one point.
template <typename Plot>
int ellipse_outline(int cx, int cy, int rx, int ry, int ex, int ey, Plot plot) {
  Ellipse e(rx, ry);
  int64_t count = 0;
  while (e.y >= 0 && e.x <= rx) {
    int64_t x = e.x, y = e.y;
    int points = 1;
    plot(cx + ex + x, cy + ey + y);
    // On the axis, with y and ey both 0, the upper and lower points are the same pixel, so the
    // mirror is skipped to avoid plotting it twice. The x tests do the same for left and right.
    if (y + ey > 0) {
      if (x + ex > 0) {
        plot(cx - x, cy - y);
        points++;
      }
      plot(cx + ex + x, cy - y);
      points++;
    }
    if (x + ex > 0) {
      plot(cx - x, cy + ey + y);
      points++;
    }
    // One unit for the step plus one for each point: a full set of four mirrored points adds 5.
    count += 1 + points;
    if (e.only_x()) {
      e.incx();
    } else if (e.only_y()) {
      e.incy();
    } else {
      e.incx();
      e.incy();
    }
  }
  return count > INT32_MAX ? INT32_MAX : (int)count;
}

inline int clamp_int(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v; }

// The fill algorithm with the span rules of the 64-bit form (short_form = false) or of the
// 32-bit form; span(xa, xb, y) returns its pixel count.
template <typename Span>
int64_t ellipse_fill(int cx, int cy, int rx, int ry, int ex, int ey, bool short_form, Span span) {
  Ellipse e(rx, ry);
  int64_t count = 0;
  while (e.y >= 0 && e.x <= rx) {
    count += 8;
    // While only x moves the row is still widening, so nothing is drawn. The span is emitted once,
    // at the widest x, when y is about to drop.
    if (e.only_x()) {
      e.incx();
      continue;
    }
    int64_t x = e.x, y = e.y;
    bool both = !e.only_y();
    count += span(cx - x, cx + ex + x, cy - y);
    bool lower = short_form ? (both || y != 0) : (y + ey > 0);
    if (lower) count += span(cx - x, cx + ex + x, cy + ey + y);
    if (both) e.incx();
    e.incy();
  }
  if (short_form) {
    // When only y moves at y 0, the short form leaves out the lower row in the loop. With ey 1
    // that row is cy + 1, and it is drawn here.
    if (ey == 1) count += span((int64_t)cx - rx, (int64_t)cx + rx + ex, (int64_t)cy + 1);
    // With ry 0, b2 and crit3 are 0 and t stays 0, so each step moves x only and the loop draws no
    // span. The single row has to come from here.
    if (ry == 0) count += span((int64_t)cx - rx, (int64_t)cx + rx, cy);
  }
  return count;
}

// Quick test: the inner 70% box of the ellipse covers the whole clip rectangle.
bool covers_clip(RasterClip c, int64_t w, int64_t cx, int64_t cy, int64_t rx, int64_t ry) {
  // A corner at 70% of both radii lies inside the ellipse, since 0.49 + 0.49 is below 1. For rx
  // 100 the clip must fit within cx - 70 and cx + 70; c.x1 and c.y1 are exclusive.
  return c.x1 - c.x0 < w && cx - (7 * rx) / 10 < c.x0 && cx + (7 * rx) / 10 >= c.x1 &&
         cy - (7 * ry) / 10 < c.y0 && cy + (7 * ry) / 10 >= c.y1;
}

int fill_clip(KelmBitmap *bmp, RasterClip c, int col) {
  int n = 0;
  for (int y = c.y0; y < c.y1; y++) n += draw_hline(bmp, c.x0, c.x1 - 1, y, col);
  return n;
}

int span_int(KelmBitmap *bmp, int64_t xa, int64_t xb, int64_t y, int col, bool inv) {
  // Spans far outside the 32-bit range cannot touch the bitmap: clamp them harmlessly.
  auto cl = [](int64_t v) { return v < -0x40000000 ? -0x40000000 : v > 0x40000000 ? 0x40000000 : v; };
  // A row out of range is dropped rather than clamped, because clamping y would move the span to a
  // different row, while clamping x only shortens it off the bitmap.
  if (y < INT32_MIN || y > INT32_MAX) return 0;
  return inv ? draw_hline_inv(bmp, (int)cl(xa), (int)cl(xb), (int)y, col)
             : draw_hline(bmp, (int)cl(xa), (int)cl(xb), (int)y, col);
}

struct Box {
  int64_t lo_x, hi_x, lo_y, hi_y, w, h, cx, cy, rx, ry, ex, ey;
  Box(int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool order = true) {
    if (order && x0 > x1) {
      int64_t t = x0;
      x0 = x1;
      x1 = t;
    }
    if (order && y0 > y1) {
      int64_t t = y0;
      y0 = y1;
      y1 = t;
    }
    lo_x = x0, hi_x = x1, lo_y = y0, hi_y = y1;
    w = x1 - x0;
    h = y1 - y0;
    // The shift rounds down below zero too: corners -3 and 0 give cx -2, rx 1 and ex 1, which
    // spans -3 to 0 again.
    cx = (x0 + x1) >> 1;
    cy = (y0 + y1) >> 1;
    rx = w >> 1;
    ry = h >> 1;
    ex = w & 1;
    ey = h & 1;
  }
};

}  // namespace

int draw_ellipse_1(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int col) {
  int fp = pstate.fill_pattern;
  return ellipse_outline(cx, cy, rx, ry, ex, ey, [&](int64_t x, int64_t y) {
    if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX)
      putpixel(bmp, (int)x, (int)y, col, fp);
  });
}

int fill_ellipse_1_64bit(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int col) {
  bool inv = pstate.inverted_fill != 0;
  int64_t count = ellipse_fill(cx, cy, rx, ry, ex, ey, false, [&](int64_t xa, int64_t xb, int64_t y) {
    return span_int(bmp, xa, xb, y, col, inv);
  });
  if (inv) {
    RasterClip c = raster_clip(bmp);
    // The walk makes no span for rows above or below the ellipse, so an inverted fill paints them
    // here in full, limited to columns 0 to 127 within the clip.
    int left = c.x0 > 0 ? c.x0 : 0, right = c.x1 - 1 < 127 ? c.x1 - 1 : 127;
    for (int y = c.y0; y < c.y1; y++)
      if ((int64_t)y < (int64_t)cy - ry || (int64_t)y > (int64_t)cy + ry + ey)
        count += draw_hline(bmp, left, right, y, col);
  }
  return clamp_int(count);
}

// Boxes under 128 pixels need no 64-bit products; the spans and counts are those of the 64-bit
// form for every box the API passes (ry >= 1), so one implementation serves both.
int fill_ellipse_1_32bit(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int col) {
  return clamp_int(ellipse_fill(cx, cy, rx, ry, ex, ey, true, [&](int64_t xa, int64_t xb, int64_t y) {
    return span_int(bmp, xa, xb, y, col, false);
  }));
}

int draw_oval(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col) {
  Box b(x0, y0, x1, y1);
  RasterClip c = raster_clip(bmp);
  // w and h are differences, so 1 means two pixels and a radius of 0. Such thin boxes are drawn as
  // solid rows instead.
  if (b.w <= 1 || b.h <= 1) {
    int n = 0;
    for (int64_t y = b.lo_y; y <= b.hi_y; y++) n += span_int(bmp, b.lo_x, b.hi_x, y, col, false);
    return n;
  }
  if (covers_clip(c, b.w, b.cx, b.cy, b.rx, b.ry)) return 0;
  if (b.lo_x >= c.x1 || b.hi_x < c.x0 || b.lo_y >= c.y1 || b.hi_y < c.y0) return 0;
  return draw_ellipse_1(bmp, (int)b.cx, (int)b.cy, (int)b.rx, (int)b.ry, (int)b.ex, (int)b.ey, col);
}

int draw_filloval(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col) {
  Box b(x0, y0, x1, y1);
  RasterClip c = raster_clip(bmp);
  bool inv = pstate.inverted_fill != 0;
  if (b.w <= 1 || b.h <= 1) {
    int n = 0;
    if (!inv) {
      for (int64_t y = b.lo_y; y <= b.hi_y; y++) n += span_int(bmp, b.lo_x, b.hi_x, y, col, false);
      return n;
    }
    for (int y = c.y0; y < c.y1; y++) {
      if (y < b.lo_y || y > b.hi_y) {
        n += draw_hline(bmp, c.x0, c.x1 - 1, y, col);
      } else {
        // Beside a thin box the row is drawn in two pieces: with a clip of 0 to 128 and a box on
        // columns 4 and 5, these are 0 to 3 and 6 to 127.
        if (b.lo_x > c.x0) n += span_int(bmp, c.x0, b.lo_x - 1, y, col, false);
        if (b.hi_x < c.x1 - 1) n += span_int(bmp, b.hi_x + 1, c.x1 - 1, y, col, false);
      }
    }
    return n;
  }
  if (covers_clip(c, b.w, b.cx, b.cy, b.rx, b.ry)) return inv ? 0 : fill_clip(bmp, c, col);
  if (b.lo_x >= c.x1 || b.hi_x < c.x0 || b.lo_y >= c.y1 || b.hi_y < c.y0)
    return inv ? fill_clip(bmp, c, col) : 0;
  if (b.w >= 128 || b.h >= 128 || inv)
    return fill_ellipse_1_64bit(bmp, (int)b.cx, (int)b.cy, (int)b.rx, (int)b.ry, (int)b.ex, (int)b.ey, col);
  return fill_ellipse_1_32bit(bmp, (int)b.cx, (int)b.cy, (int)b.rx, (int)b.ry, (int)b.ex, (int)b.ey, col);
}

int draw_rrect(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int ex, int ey, int col) {
  Box b(x0, y0, x1, y1);
  RasterClip c = raster_clip(bmp);
  if (b.lo_x >= c.x1 || b.hi_x + ex < c.x0 || b.lo_y >= c.y1 || b.hi_y + ey < c.y0) return 0;
  // The caller's ex and ey replace the box's own odd-size offsets. They push the right and lower
  // arcs away from the left and upper ones, so one small ellipse supplies all four corners.
  return draw_ellipse_1(bmp, (int)b.cx, (int)b.cy, (int)b.rx, (int)b.ry, ex, ey, col);
}

int draw_rrectfill(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int ex, int ey, int col) {
  Box b(x0, y0, x1, y1, false);
  RasterClip c = raster_clip(bmp);
  bool inv = pstate.inverted_fill != 0;
  if (covers_clip(c, b.w, b.cx, b.cy, b.rx, b.ry)) return inv ? 0 : fill_clip(bmp, c, col);
  bool meets = x0 < c.x1 && (int64_t)x1 + ex >= c.x0 && y0 < c.y1 && (int64_t)y1 + ey >= c.y0;
  // An inverted fill must run even when the shape misses the clip, because everything outside the
  // shape is to be painted.
  if (inv || meets) return fill_ellipse_1_64bit(bmp, (int)b.cx, (int)b.cy, (int)b.rx, (int)b.ry, ex, ey, col);
  return 0;
}

void draw_circle(KelmBitmap *bmp, int cx, int cy, int r, int col) {
  if (r < 0) return;
  int fp = pstate.fill_pattern;
  int64_t x = r, y = 0, d = 1 - (int64_t)r;
  auto plot = [&](int64_t px, int64_t py) {
    if (px >= INT32_MIN && px <= INT32_MAX && py >= INT32_MIN && py <= INT32_MAX)
      putpixel(bmp, (int)px, (int)py, col, fp);
  };
  for (;;) {
    plot(cx + x, cy + y), plot(cx - x, cy + y), plot(cx + x, cy - y), plot(cx - x, cy - y);
    plot(cx + y, cy + x), plot(cx - y, cy + x), plot(cx + y, cy - x), plot(cx - y, cy - x);
    int64_t yn = y + 1;
    if (d < 0) {
      // The walk covers one eighth of the circle and stops once the next point would cross the
      // diagonal. Radius 2 plots (2, 0) and (2, 1) with their mirrors, then ends because x would
      // become 1 while y becomes 2. Radius 0 ends after the centre pixel.
      if (x < yn) break;
      d += 2 * y + 3;
    } else {
      if (x - 1 < yn) break;
      d += 2 * (y - x) + 5;
      x -= 1;
    }
    y = yn;
  }
}

// ---- editor variants ---------------------------------------------------------------------

namespace {
void plain_plot(KelmBitmap *bmp, int64_t x, int64_t y, int value) {
  if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX)
    kelm_putpixel(bmp, (int)x, (int)y, (uint32_t)value);
}
void plain_box(KelmBitmap *bmp, const Box &b, int value) {
  for (int64_t y = b.lo_y; y <= b.hi_y; y++)
    for (int64_t x = b.lo_x; x <= b.hi_x; x++) plain_plot(bmp, x, y, value);
}
}  // namespace

int draw_ellipse_1_editor(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int value) {
  return ellipse_outline(cx, cy, rx, ry, ex, ey, [&](int64_t x, int64_t y) { plain_plot(bmp, x, y, value); });
}

int fill_ellipse_1_editor(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int value) {
  return clamp_int(
      ellipse_fill(cx, cy, rx, ry, ex, ey, true, [&](int64_t xa, int64_t xb, int64_t y) -> int64_t {
        if (y < 0 || y >= bmp->h) return 0;
        // The ends are cut to one pixel beyond each side of the bitmap, which keeps the casts to
        // int in range without changing the visible part.
        if (xa < -1) xa = -1;
        if (xb > bmp->w) xb = bmp->w;
        if (xb >= xa) kelm_hline(bmp, (int)xa, (int)xb, (int)y, (uint32_t)value);
        return 0;
      }));
}

void draw_oval_editor(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int value) {
  Box b(x0, y0, x1, y1);
  if (b.w > 1 && b.h > 1)
    draw_ellipse_1_editor(bmp, (int)b.cx, (int)b.cy, (int)b.rx, (int)b.ry, (int)b.ex, (int)b.ey, value);
  else
    plain_box(bmp, b, value);
}

void draw_filloval_editor(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int value) {
  Box b(x0, y0, x1, y1);
  if (b.w > 1 && b.h > 1)
    fill_ellipse_1_editor(bmp, (int)((b.lo_x + b.hi_x) / 2), (int)((b.lo_y + b.hi_y) / 2), (int)b.rx,
                          (int)b.ry, (int)b.ex, (int)b.ey, value);
  else
    plain_box(bmp, b, value);
}

namespace {
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates towards zero, so a quotient of mixed signs with a remainder is lowered
  // by one: -7 / 2 becomes -4.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Narrows [first, last] to the steps i at which (P + i * s) >> 16 lies in [lo, hi].
void axis_range(int64_t P, int64_t s, int64_t lo, int64_t hi, int64_t &first, int64_t &last) {
  int64_t A = lo * 65536, B = hi * 65536 + 65535;
  if (s == 0) {
    // Without movement on this axis all steps share one pixel position: either the range stays as
    // it is or it is made empty.
    if (P < A || P > B) last = first - 1;
    return;
  }
  int64_t f = s > 0 ? ceil_div(A - P, s) : ceil_div(B - P, s);
  int64_t l = s > 0 ? floor_div(B - P, s) : floor_div(A - P, s);
  // The range is only ever narrowed, so calling this for x and then y leaves the steps that are
  // inside on both axes.
  if (f > first) first = f;
  if (l < last) last = l;
}
}  // namespace

int draw_line_editor(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int value) {
  int64_t xs = x0, ys = y0, xe = x1, ye = y1;
  // Sloped lines are walked downwards, so swapping the end points gives the same pixels.
  if (ye < ys) {
    xs = x1, ys = y1, xe = x0, ye = y0;
  }
  int64_t dx = xe - xs, dy = ye - ys;
  int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  int64_t n = adx > ady ? adx : ady;
  // A single point would otherwise divide by zero below.
  if (n == 0) n = 1;
  // The added 32768 is half a pixel, so the later shift rounds to the nearest one. From (0, 0) to
  // (4, 2), sy is 32768 and the rows come out as 0, 1, 1, 2, 2.
  int64_t sx = dx * 65536 / n, sy = dy * 65536 / n, X = xs * 65536 + 32768, Y = ys * 65536 + 32768;
  // Only the steps whose pixel lies inside the bitmap are walked.
  int64_t first = 0, last = n;
  axis_range(X, sx, 0, bmp->w - 1, first, last);
  axis_range(Y, sy, 0, bmp->h - 1, first, last);
  for (int64_t i = first; i <= last; i++)
    kelm_putpixel(bmp, (int)((X + i * sx) >> 16), (int)((Y + i * sy) >> 16), (uint32_t)value);
  return 0;
}
