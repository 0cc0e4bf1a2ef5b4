// Ellipses, ovals and rounded rectangles: one integer ellipse stepping whose four quadrants
// can be pushed apart (ex, ey) to make the corners of a rounded rectangle (see gfx.h).
#include <algorithm>

#include "workstation/gfx/gfx.h"
#include "workstation/gfx/gfx_state.h"

using namespace gfx_detail;

namespace {

// Steps the ellipse of radii rx, ry from the top (0, ry) to the side (rx, 0), calling
// visit(x, y, y_step_follows) at every point; returns the number of points.
template <class Visit>
int64_t step_ellipse(int64_t rx, int64_t ry, Visit visit) {
  const int64_t a2 = rx * rx, b2 = ry * ry;
  const int64_t crit1 = -(rx % 2 + a2 / 4 + b2), crit2 = -(b2 / 4 + ry % 2 + a2), crit3 = -(b2 / 4) - ry % 2;
  int64_t x = 0, y = ry, t = -a2 * ry, dyt = -2 * a2 * ry, dxt = 0, n = 0;
  while (y >= 0 && x <= rx) {
    enum { STEP_X, STEP_Y, STEP_BOTH } step;  // which coordinates move to the next point
    if (x * b2 + t <= crit1 || y * a2 + t <= crit3)
      step = STEP_X;
    else if (t - y * a2 > crit2)
      step = STEP_Y;
    else
      step = STEP_BOTH;
    visit(x, y, step != STEP_X);
    n++;
    if (step != STEP_Y) {
      dxt += 2 * b2;
      x++;
      t += dxt;
    }
    if (step != STEP_X) {
      dyt += 2 * a2;
      y--;
      t += dyt;
    }
  }
  return n;
}

bool radii_ok(int64_t rx, int64_t ry) {
  return rx >= 0 && ry >= 0 && rx <= kEllipseMaxRadius && ry <= kEllipseMaxRadius;
}

int clamp_count(int64_t n) { return static_cast<int>(std::min<int64_t>(n, INT32_MAX)); }

struct Box {
  int64_t xmin, ymin, xmax, ymax;
  int64_t cx() const { return (xmin + xmax) >> 1; }
  int64_t cy() const { return (ymin + ymax) >> 1; }
  int64_t rx() const { return (xmax - xmin) >> 1; }
  int64_t ry() const { return (ymax - ymin) >> 1; }
  bool thin() const { return !(ymax - ymin > 1 && xmax - xmin > 1); }
  // whether the box, stretched by (ex, ey), meets the clip
  bool meets(const ClipRect &c, int64_t ex, int64_t ey) const {
    return !(xmin >= c.x1 || xmax + ex < c.x0 || ymin >= c.y1 || ymax + ey < c.y0);
  }
};

Box sorted(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// Outline of a box with the parity offsets (ovals, whose visibility test takes the box as it
// is) or given ones (rounded rectangles, tested with the box stretched by them).
int oval_outline(userdata *b, const Box &box, int64_t ex, int64_t ey, bool rounded, int col) {
  if (box.thin()) return rectfill(b, box.xmin, box.ymin, box.xmax, box.ymax, col);
  if (!box.meets(gfx_clip(b), rounded ? ex : 0, rounded ? ey : 0)) return 0;
  return draw_ellipse_1(b, box.cx(), box.cy(), box.rx(), box.ry(), ex, ey, col);
}

// Filled box; `rounded` for the corners of a rounded rectangle (no inverted thin box).
int oval_fill(userdata *b, const Box &box, int64_t ex, int64_t ey, int col, bool rounded) {
  const bool inv = cproc != nullptr && cproc->inverted_fill != 0;
  const ClipRect c = gfx_clip(b);
  if (box.thin()) {
    if (!inv || rounded) return rectfill(b, box.xmin, box.ymin, box.xmax, box.ymax, col);
    const int64_t w = b->width, h = b->height;
    int64_t n = rectfill(b, -1, -1, w, box.ymin - 1, col);
    n += rectfill(b, -1, box.ymax + 1, w, h, col);
    n += rectfill(b, -1, box.ymin, box.xmin - 1, box.ymax, col);
    n += rectfill(b, box.xmax + 1, box.ymin, w, box.ymax, col);
    return clamp_count(n);
  }
  const int64_t cx = box.cx(), cy = box.cy(), rx = box.rx(), ry = box.ry();
  if (c.x1 - c.x0 < box.xmax - box.xmin) {  // the clip may lie wholly inside the figure
    const int64_t kx = 7 * rx / 10, ky = 7 * ry / 10;
    if (cx - kx < c.x0 && cx + kx >= c.x1 && cy - ky < c.y0 && cy + ky >= c.y1)
      return inv ? 0 : rectfill(b, c.x0, c.y0, c.x1, c.y1, col);
  }
  if (inv || box.meets(c, rounded ? ex : 0, rounded ? ey : 0))
    return fill_ellipse_1(b, cx, cy, rx, ry, ex, ey, col);
  return 0;
}

}  // namespace

int draw_ellipse_1(userdata *b, int64_t cx, int64_t cy, int64_t rx, int64_t ry, int64_t ex, int64_t ey,
                   int col) {
  if (b == nullptr || !radii_ok(rx, ry)) return 0;
  get_masks_shape();
  int64_t n = 0;
  step_ellipse(rx, ry, [&](int64_t x, int64_t y, bool) {
    const bool up = y + ey > 0, left = x + ex > 0;
    putpixel(b, cx + ex + x, cy + ey + y, col);
    if (up && left) putpixel(b, cx - x, cy - y, col);
    if (up) putpixel(b, cx + ex + x, cy - y, col);
    if (left) putpixel(b, cx - x, cy + ey + y, col);
    n += 2 + (up && left) + up + left;
  });
  return clamp_count(n);
}

int fill_ellipse_1(userdata *b, int64_t cx, int64_t cy, int64_t rx, int64_t ry, int64_t ex, int64_t ey,
                   int col) {
  if (b == nullptr || !radii_ok(rx, ry)) return 0;
  const bool inv = cproc != nullptr && cproc->inverted_fill != 0;
  auto span_fn = inv ? draw_hline_inv : draw_hline;
  int64_t n = 0;
  n += 8 * step_ellipse(rx, ry, [&](int64_t x, int64_t y, bool y_step) {
         if (!y_step) return;
         n += span_fn(b, cx - x, cx + ex + x, cy - y, col);
         if (y + ey > 0) n += span_fn(b, cx - x, cx + ex + x, cy + ey + y, col);
       });
  if (inv) {
    n += rectfill(b, 0, -1, b->width, cy - ry - 1, col);
    n += rectfill(b, 0, cy + ey + ry + 1, b->width - 1, b->height, col);
  }
  return clamp_count(n);
}

int draw_oval(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col) {
  if (b == nullptr) return 0;
  Box box = sorted(x0, y0, x1, y1);
  return oval_outline(b, box, (box.xmax - box.xmin) & 1, (box.ymax - box.ymin) & 1, false, col);
}

int draw_filloval(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col) {
  if (b == nullptr) return 0;
  Box box = sorted(x0, y0, x1, y1);
  return oval_fill(b, box, (box.xmax - box.xmin) & 1, (box.ymax - box.ymin) & 1, col, false);
}

int draw_rrect(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ex, int64_t ey, int col) {
  if (b == nullptr) return 0;
  return oval_outline(b, sorted(x0, y0, x1, y1), ex, ey, true, col);
}

int draw_rrectfill(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ex, int64_t ey,
                   int col) {
  if (b == nullptr) return 0;
  return oval_fill(b, sorted(x0, y0, x1, y1), ex, ey, col, true);
}
