// Drawing globals (see draw.h).
#include "workstation/gfx/draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "workstation/kernel/api.h"
#include "workstation/gfx/drawstate.h"
#include "workstation/gfx/gfx.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace {

// Bounds the loop in draw_batch. With a stride of 0 the same row lies inside the array for as long
// as the count lasts, so without this cap one call could ask for an almost endless number of rows.
constexpr int64_t kMaxBatchRows = 262144;

int clamp_count(int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)); }

// A coordinate less the camera, held in the 32-bit range: far values clip instead of
// wrapping around onto the target.
int64_t pos(int64_t v, int64_t cam) {
  // The first clamp keeps v - cam from overflowing 64 bits. Its bound of 2^33 is wide enough not
  // to change the result: even 2^33 less a 32-bit camera is still beyond INT32_MAX and saturates
  // in the second clamp.
  v = std::clamp<int64_t>(v, -(int64_t{1} << 33), int64_t{1} << 33);
  return std::clamp<int64_t>(v - cam, INT32_MIN, INT32_MAX);
}
double fpos(double v, int64_t cam) { return v - static_cast<double>(cam); }

struct Camera {
  int64_t x, y;
};
Camera camera() { return {::peek4(DS_CAMERA_X), ::peek4(DS_CAMERA_Y)}; }

// The draw target with a fresh clip cache, or NULL.
userdata *target() {
  // The helpers below, such as sprite_arg, rect_fill and circle, read cproc without testing it.
  // They rely on their caller having obtained a non-null target first, so keep this call ahead of
  // them.
  if (cproc == nullptr || cproc->draw_target == nullptr) return nullptr;
  refresh_clip_cache();
  return cproc->draw_target;
}

int64_t arg(lua_State *L, int idx, int64_t def) { return tvq_intp(L, idx, def); }

// A sprite argument: an array, or an index into the sprite table (NULL when empty).
userdata *sprite_arg(lua_State *L, int idx) {
  if (userdata *r = to_userdata_record(L, idx)) return r;
  int64_t i = arg(L, idx, 0);
  return i >= 0 && i < kSpriteSlots ? cproc->spr[i] : nullptr;
}

// The rows of a batch call (rows, first, count, row_len, stride).
struct Batch {
  const uint8_t *values;
  int64_t total, first, count, row_len, stride;
  int64_t rows_drawn = 0;

  // Values of row k, or false once a row does not lie inside the array.
  bool row(int64_t k, double *out, int cap) {
    if (k >= count) return false;
    const int64_t at = first + k * stride;
    // The first row that falls outside ends the batch, and later rows are not tried. With total
    // 12, first 0, row_len 3 and stride 5, the rows at 0 and 5 are drawn; the next starts at 10,
    // would end at 13, and stops the loop.
    if (at < 0 || at + row_len > total) return false;
    for (int i = 0; i < cap; i++) {
      if (i < row_len)
        memcpy(&out[i], values + 8 * (at + i), 8);
      else
        out[i] = NAN;  // missing: the primitive's default
    }
    // Counts rows handed out, whether or not the primitive then paints something, so a row naming
    // an empty sprite slot still costs its per-row charge.
    rows_drawn++;
    return true;
  }
};

Batch batch_args(lua_State *L, userdata *rows, int cap) {
  Batch b{userdata_elements(rows), userdata_count(rows),   arg(L, 2, 0),
          arg(L, 3, rows->height), arg(L, 4, rows->width), arg(L, 5, rows->width)};
  // Values beyond cap are ignored, and a negative length becomes 0, which makes the whole row
  // missing. The clamped length also goes to the draw callback, where lines use it to choose the
  // row layout.
  b.row_len = std::clamp<int64_t>(b.row_len, 0, cap);
  b.count = std::min(b.count, kMaxBatchRows);
  // a stride beyond the array leaves one row at most; keep the products in range
  b.stride = std::clamp<int64_t>(b.stride, -(b.total + 1), b.total + 1);
  // A start outside the array stays outside after this clamp, so the same rows are drawn as
  // without it. With count, stride and first all bounded, first + k * stride in row() stays within
  // 64 bits.
  b.first = std::clamp<int64_t>(b.first, -(b.total + 1), b.total + 1);
  return b;
}

// The element of type T at p, whatever its alignment.
template <class T>
T element(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
// The element at p of a u8, i16, i32 or i64 array.
int64_t integer_element(const uint8_t *p, int type) {
  // The default branch reads eight bytes as i64, so callers must deal with f64 arrays before
  // coming here, as lua54_get_0 does.
  switch (type) {
    case UTYPE_U8:
      return *p;
    case UTYPE_I16:
      return element<int16_t>(p);
    case UTYPE_I32:
      return element<int32_t>(p);
    default:
      return element<int64_t>(p);
  }
}

bool missing(double v) { return std::isnan(v); }
// A batch value floored (magnitudes of 2^52 or more are whole already), saturated.
int64_t ival(double v, int64_t def) {
  if (missing(v)) return def;
  double f = std::floor(v);
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined. The upper literal rounds to 2^63 as a double, so >= catches the first value that
  // does not fit. In range, the floor rounds towards minus infinity: -0.5 gives -1.
  if (f <= -9223372036854775808.0) return INT64_MIN;
  if (f >= 9223372036854775807.0) return INT64_MAX;
  return static_cast<int64_t>(f);
}

// Rectangle outline with up to four lines: rows y0 and y1, the columns between them.
int64_t rect_outline(userdata *t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col) {
  int64_t n = draw_line(t, x0, y0, x1, y0, col);
  if (y1 != y0) n += draw_line(t, x0, y1, x1, y1, col);
  // The columns leave out the two corner rows, which are already drawn. For y0 = 2 and y1 = 5 they
  // cover rows 3 to 4; for a rectangle one or two rows high, yb is below ya and there are no
  // columns.
  const int64_t ya = std::min(y0, y1) + 1, yb = std::max(y0, y1) - 1;
  if (yb >= ya) {
    n += draw_line(t, x0, ya, x0, yb, col);
    n += draw_line(t, x1, ya, x1, yb, col);
  }
  return n;
}

// rectfill of an inclusive rectangle, or with the inverted flag everything around it.
int64_t rect_fill(userdata *t, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col) {
  if (!cproc->inverted_fill) return rectfill(t, x0, y0, x1, y1, col);
  const int64_t xa = std::min(x0, x1), xb = std::max(x0, x1), ya = std::min(y0, y1), yb = std::max(y0, y1);
  const int64_t w = t->width, h = t->height;
  // Four bands surround the rectangle: full-width ones above and below, then left and right within
  // its rows. On a 480 x 270 target, a rectangle from 10,20 to 30,40 gives rows -1..19 and
  // 41..270, then columns -1..9 and 31..480. Anchoring the outer edges one pixel off the target
  // keeps a band with nothing to cover off it too, even if its corners come out in reverse order.
  int64_t n = rectfill(t, -1, -1, w, ya - 1, col);
  n += rectfill(t, -1, yb + 1, w, h, col);
  n += rectfill(t, -1, ya, xa - 1, yb, col);
  n += rectfill(t, xb + 1, ya, w, yb, col);
  return n;
}

int64_t circle(userdata *t, int64_t x, int64_t y, int64_t r, int col, bool fill) {
  // A negative radius has no figure. An inverted fill therefore has nothing to spare and paints
  // the whole target, while the other cases draw nothing.
  if (r < 0) return fill && cproc->inverted_fill ? rectfill(t, 0, 0, t->width - 1, t->height - 1, col) : 0;
  // The cap keeps the box corners within 64 bits. The box includes both ends: radius 4 around
  // 10,10 spans 6 to 14, and radius 0 is the single centre pixel.
  r = std::min<int64_t>(r, INT32_MAX);
  return fill ? draw_filloval(t, x - r, y - r, x + r, y + r, col)
              : draw_oval(t, x - r, y - r, x + r, y + r, col);
}

void charge(int64_t n) { spend_cpu(clamp_count(n)); }

// A batch row's colour through the colour-argument rule, or the pen as the call began.
int row_colour(double v, int pen0) {
  // A row without a colour gets pen0 even when an earlier row has set another pen, so rows do not
  // inherit colours from one another.
  if (missing(v)) return pen0;
  set_colp(ival(v, 0));
  return pen_colour();
}

// Two corners: arguments first..first + 3, or batch values, after the camera.
struct Corners {
  int64_t x0, y0, x1, y1;
};
Corners corner_args(lua_State *L, int first, const Camera &cam) {
  return {pos(arg(L, first, 0), cam.x), pos(arg(L, first + 1, 0), cam.y), pos(arg(L, first + 2, 0), cam.x),
          pos(arg(L, first + 3, 0), cam.y)};
}
Corners corner_values(const double *v, const Camera &cam) {
  return {pos(ival(v[0], 0), cam.x), pos(ival(v[1], 0), cam.y), pos(ival(v[2], 0), cam.x),
          pos(ival(v[3], 0), cam.y)};
}

// Rows first..last of the clip that a figure from y0 to y1 covers.
void clip_rows(userdata *t, int64_t y0, int64_t y1, int64_t *a, int64_t *b) {
  // The lower clip edge is exclusive, hence the -1 for b. When the figure misses the clip, a ends
  // up greater than b and the callers' loops do nothing. Clipping here also spares them from
  // stepping through the off-screen rows of a very tall figure.
  ClipRect cl = gfx_clip(t);
  *a = std::max(y0, cl.y0);
  *b = std::min(y1, cl.y1 - 1);
}

int64_t rrect_draw(userdata *t, int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int col, bool fill) {
  const bool inv = fill && cproc->inverted_fill;
  if (w <= 0 || h <= 0) return inv ? rectfill(t, 0, 0, t->width - 1, t->height - 1, col) : 0;
  // Limits the radius so that opposite corners fit: a 20 x 8 shape allows at most 8 / 2 - 1 = 3. A
  // shape whose shorter side is under 4 pixels ends at 0 or less and takes the square-cornered
  // branch, as does a negative radius.
  r = std::min(r, std::min(w, h) / 2 - 1);
  auto span = inv ? draw_hline_inv : draw_hline;
  int64_t n = 0, a, b;
  if (r <= 0) {
    if (!fill) return rect_outline(t, x, y, x + w - 1, y + h - 1, col);
    clip_rows(t, y, y + h - 1, &a, &b);
    for (int64_t row = a; row <= b; row++) n += span(t, x, x + w - 1, row, col);
    if (inv) {
      // The spans above touch only the rows of the rectangle itself, so an inverted fill needs
      // these two calls for the rows above and below it.
      n += rectfill(t, -1, -1, t->width, y - 1, col);
      n += rectfill(t, -1, y + h, t->width, t->height, col);
    }
    return n;
  }
  // The corner box runs from x to x + d inclusive, and the stretch of w - d - 1 carries its far
  // side to x + w - 1. With w = 20 and r = 3, d is 8: a box of 9 pixels plus a stretch of 11 makes
  // 20.
  const int64_t d = 2 * r + 2;
  if (!fill) {
    n += draw_rrect(t, x, y, x + d, y + d, w - d - 1, h - d - 1, col);
    // Straight edges fill the gap between corners that take r + 2 pixels at each end. With w = 20
    // and r = 3 the edge runs from x + 5 to x + 14. At the largest radius the gap can be empty,
    // and the test then skips the line.
    if (x + r + 2 <= x + w - r - 3) {
      n += draw_line(t, x + r + 2, y, x + w - r - 3, y, col);
      n += draw_line(t, x + r + 2, y + h - 1, x + w - r - 3, y + h - 1, col);
    }
    if (y + r + 2 <= y + h - r - 3) {
      n += draw_line(t, x, y + r + 2, x, y + h - r - 3, col);
      n += draw_line(t, x + w - 1, y + r + 2, x + w - 1, y + h - r - 3, col);
    }
    return n;
  }
  n += draw_rrectfill(t, x, y, x + d, y + d, w - d - 1, h - d - 1, col);
  // The corner call leaves the middle rows to these spans. They use the same bounds as the
  // straight sides of the outline, so both forms must change together.
  clip_rows(t, y + r + 2, y + h - r - 3, &a, &b);
  for (int64_t row = a; row <= b; row++) n += span(t, x, x + w - 1, row, col);
  return n;
}

// Stretched copy of a source rectangle onto a destination rectangle, as horizontal or
// vertical affine textured lines.
int64_t sspr_draw(userdata *t, userdata *s, int64_t sx, int64_t sy, int64_t sw, int64_t sh, int64_t dx,
                  int64_t dy, int64_t dw, int64_t dh, bool fx, bool fy) {
  if (s == nullptr || sw <= 0 || sh <= 0) return 0;
  // A negative size mirrors the copy and extends it backwards from the given position: dy = 50
  // with dh = -10 covers rows 40 to 49, flipped. This comes before the cropping so that the
  // divisions below scale positive sizes.
  if (dh < 0) {
    fy = !fy;
    dy += dh;
    dh = -dh;
  }
  if (dw < 0) {
    fx = !fx;
    dx += dw;
    dw = -dw;
  }
  if (sx < 0) {
    dx += (-sx * dw) / sw;
    sx = 0;
  }
  if (sy < 0) {
    dy += (-sy * dh) / sh;
    sy = 0;
  }
  // Crops the part of the source beyond the right edge and shrinks the destination in proportion,
  // so the scale stays the same. With a 16-wide sprite, sx = 8, sw = 16 and dw = 32, dw becomes 16
  // and sw 8. dw must be computed first, as it needs the old sw. A start past the edge gives sizes
  // of zero or less, caught below.
  if (sx + sw >= s->width) {
    dw = dw * (s->width - sx) / sw;
    sw = s->width - sx;
  }
  if (sy + sh >= s->height) {
    dh = dh * (s->height - sy) / sh;
    sh = s->height - sy;
  }
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return 0;
  // Source step per destination pixel. Samples start and end half a step inside the rectangle, at
  // pixel centres: 8 source pixels over 16 give a step of 0.5, with samples from sx + 0.25 to sx +
  // 7.75.
  const double su = static_cast<double>(sw) / static_cast<double>(dw);
  const double sv = static_cast<double>(sh) / static_cast<double>(dh);
  const double u_first = static_cast<double>(sx) + su / 2, u_last = static_cast<double>(sx + sw) - su / 2;
  const double v_first = static_cast<double>(sy) + sv / 2, v_last = static_cast<double>(sy + sh) - sv / 2;
  ClipRect cl = gfx_clip(t);
  int64_t n = 0;
  // Lines run along the longer destination side, which needs fewer of them; a square takes the
  // vertical branch. A flip along the line swaps its texture ends, and a flip across the lines
  // reverses the index. Limiting a and b to the clip leaves the sampling unchanged, because i and
  // j still count from the destination edge.
  if (dh < dw) {
    const int64_t a = std::max<int64_t>(0, cl.y0 - dy), b = std::min(dh - 1, cl.y1 - 1 - dy);
    for (int64_t i = a; i <= b; i++) {
      const double v = v_first + static_cast<double>(fy ? dh - 1 - i : i) * sv;
      n += draw_tline_sspr(s, t, dx, dy + i, dx + dw - 1, dy + i, fx ? u_last : u_first, v,
                           fx ? u_first : u_last, v);
    }
  } else {
    const int64_t a = std::max<int64_t>(0, cl.x0 - dx), b = std::min(dw - 1, cl.x1 - 1 - dx);
    for (int64_t j = a; j <= b; j++) {
      const double u = u_first + static_cast<double>(fx ? dw - 1 - j : j) * su;
      n += draw_tline_sspr(s, t, dx + j, dy, dx + j, dy + dh - 1, u, fy ? v_last : v_first, u,
                           fy ? v_first : v_last);
    }
  }
  return n;
}

// The line ends are stored with the camera already subtracted. The texture coordinates are not
// shifted, since they refer to the sprite.
struct TlineArgs {
  double x0, y0, x1, y1, u0, v0, u1, v1, w0, w1;
  int flags;
};
int64_t tline_draw(userdata *t, userdata *s, const TlineArgs &a) {
  return draw_tline3d(s, t, a.flags, a.x0, a.y0, a.x1, a.y1, a.u0, a.v0, a.u1, a.v1, a.w0, a.w1);
}

double num(lua_State *L, int idx, double def) {
  int ok = 0;
  double v = lua_tonumberx(L, idx, &ok);
  return ok ? v : def;
}

// A batch call, its rows in an f64 array at argument 1: draws every row with draw(values, pen
// colour as the call began, row length), which returns the row's work count, and charges
// per_row for each row drawn and the summed count divided by `divisor`. False, with nothing
// drawn, when argument 1 is no f64 array.
template <class Draw>
bool draw_batch(lua_State *L, int cap, int per_row, int divisor, Draw draw) {
  userdata *rows = to_userdata_record(L, 1);
  if (rows == nullptr || (rows->utype & 31) != UTYPE_F64) return false;
  Batch b = batch_args(L, rows, cap);
  const int pen0 = pen_colour();
  int64_t n = 0;
  // Holds the longest row in use, the 12 values of tline3d; a caller with a larger cap must
  // enlarge it.
  double v[12];
  for (int64_t k = 0; b.row(k, v, cap); k++) n += draw(v, pen0, b.row_len);
  // The division applies to the sum, not to single rows, so small shapes are not rounded away:
  // three rows of 2 pixels with divisor 3 add 2, where dividing row by row would add 0.
  charge(per_row * b.rows_drawn + n / divisor);
  return true;
}

}  // namespace

int lua54_pset(lua_State *L) {
  userdata *t = target();
  if (t == nullptr) return 0;
  const Camera cam = camera();
  auto draw_row = [&](const double *v, int pen0, int64_t) {
    const int col = row_colour(v[2], pen0);
    get_masks_shape();
    putpixel(t, pos(ival(v[0], 0), cam.x), pos(ival(v[1], 0), cam.y), col);
    return 0;
  };
  // The batch form is tried before the arguments are counted, because an array alone is a valid
  // call with one argument. draw_row returns 0, so the charge is a flat 2 per row.
  if (draw_batch(L, 3, 2, 1, draw_row)) return 0;
  if (lua_gettop(L) < 2) return 0;
  const int col = colp(L, 3);
  get_masks_shape();
  putpixel(t, pos(arg(L, 1, 0), cam.x), pos(arg(L, 2, 0), cam.y), col);
  return 0;
}

int lua54_pget(lua_State *L) {
  userdata *t = target();
  if (t == nullptr || lua_gettop(L) < 2) return 0;
  const Camera cam = camera();
  lua_pushinteger(L, getpixel(t, pos(arg(L, 1, 0), cam.x), pos(arg(L, 2, 0), cam.y)));
  return 1;
}

int lua54_line(lua_State *L) {
  userdata *t = target();
  if (t == nullptr) return 0;
  const Camera cam = camera();
  // rows of two values continue from the end of the last line
  int64_t px = ::peek4(DS_LINE_END_X), py = ::peek4(DS_LINE_END_Y);
  auto draw_row = [&](const double *v, int pen0, int64_t row_len) -> int64_t {
    // Rows of four or more values hold two corners with the colour at index 4; shorter ones hold a
    // point with the colour at index 2. A value missing from the row reads as NaN, which selects
    // the pen.
    const bool segments = row_len >= 4;
    const double c = v[segments ? 4 : 2];  // truncated to 32 bits first
    // Truncation drops the high bits before the colour rule sees the value: 4294967304 becomes 8.
    const int col = row_colour(
        missing(c) ? c : static_cast<double>(static_cast<int32_t>(static_cast<uint64_t>(ival(c, 0)))), pen0);
    if (segments) {
      const Corners e = corner_values(v, cam);
      return draw_line(t, e.x0, e.y0, e.x1, e.y1, col);
    }
    const int64_t x = pos(ival(v[0], 0), cam.x), y = pos(ival(v[1], 0), cam.y);
    const int n = draw_line(t, px, py, x, y, col);
    px = x;
    py = y;
    return n;
  };
  if (draw_batch(L, 5, 3, 1, draw_row)) return 0;
  const int argc = lua_gettop(L);
  // Forgets the last end point, so the next call with two coordinates only moves there. For
  // example, line(), line(10, 10), line(20, 10) draws one line, from 10,10 to 20,10.
  if (argc == 0) {
    poke(DS_LINE_STATE, 1);
    return 0;
  }
  if (argc == 1) {
    poke(DS_LINE_STATE, 1);
    colp(L, 1);
    return 0;
  }
  if (argc <= 3) {
    // Cut to 32 bits because the end point is kept in four-byte memory cells; the line drawn and
    // the point remembered then agree.
    const int32_t x = static_cast<int32_t>(arg(L, 1, 0)), y = static_cast<int32_t>(arg(L, 2, 0));
    if (::peek(DS_LINE_STATE) == 1) {  // no end point yet: only move there
      poke(DS_LINE_STATE, 0);
    } else {
      const int col = colp(L, 3);
      // The end point is remembered without the camera, which is subtracted here at drawing time.
      // If the camera moves between two calls, both ends of the new line follow it.
      charge(draw_line(t, pos(::peek4(DS_LINE_END_X), cam.x), pos(::peek4(DS_LINE_END_Y), cam.y),
                       pos(x, cam.x), pos(y, cam.y), col));
    }
    poke4(DS_LINE_END_X, x);
    poke4(DS_LINE_END_Y, y);
    return 0;
  }
  const int col = colp(L, 5);
  const int64_t x1 = arg(L, 3, 0), y1 = arg(L, 4, 0);
  charge(
      draw_line(t, pos(arg(L, 1, 0), cam.x), pos(arg(L, 2, 0), cam.y), pos(x1, cam.x), pos(y1, cam.y), col));
  poke4(DS_LINE_END_X, static_cast<int32_t>(x1));
  poke4(DS_LINE_END_Y, static_cast<int32_t>(y1));
  return 0;
}

// The calls on two corners and a colour (argument 5): filled shapes clear the inverted fill
// before the colour may set it again; `cost` divides the work charged.
template <typename Draw>
static int corners_call(lua_State *L, Draw draw, bool fill, int64_t cost) {
  userdata *t = target();
  if (t == nullptr || lua_gettop(L) < 4) return 0;
  const Camera cam = camera();
  if (fill) cproc->inverted_fill = 0;
  const int col = colp(L, 5);
  const Corners e = corner_args(L, 1, cam);
  charge(draw(t, e.x0, e.y0, e.x1, e.y1, col) / cost);
  return 0;
}

int lua54_rect(lua_State *L) { return corners_call(L, rect_outline, false, 3); }

int lua54_rectfill(lua_State *L) {
  userdata *t = target();
  if (t == nullptr) return 0;
  const Camera cam = camera();
  auto draw_row = [&](const double *v, int pen0, int64_t) {
    // Cleared for each row, so an inverted fill set by one row's colour does not carry over to the
    // next.
    cproc->inverted_fill = 0;
    const int col = row_colour(v[4], pen0);
    const Corners e = corner_values(v, cam);
    return rect_fill(t, e.x0, e.y0, e.x1, e.y1, col);
  };
  // Must come before corners_call, which gives up on fewer than four arguments and would reject an
  // array passed alone.
  if (draw_batch(L, 5, 2, 3, draw_row)) return 0;
  return corners_call(L, rect_fill, true, 3);
}

static int circ_common(lua_State *L, bool fill) {
  userdata *t = target();
  if (t == nullptr) return 0;
  const Camera cam = camera();
  auto draw_row = [&](const double *v, int pen0, int64_t) {
    if (fill) cproc->inverted_fill = 0;
    const int col = row_colour(v[3], pen0);
    return circle(t, pos(ival(v[0], 0), cam.x), pos(ival(v[1], 0), cam.y), ival(v[2], 4), col, fill);
  };
  if (draw_batch(L, 4, 2, 3, draw_row)) return 0;
  if (lua_gettop(L) < 2) return 0;
  if (fill) cproc->inverted_fill = 0;
  const int col = colp(L, 4);
  charge(circle(t, pos(arg(L, 1, 0), cam.x), pos(arg(L, 2, 0), cam.y), arg(L, 3, 4), col, fill) / 3);
  return 0;
}

int lua54_circ(lua_State *L) { return circ_common(L, false); }
int lua54_circfill(lua_State *L) { return circ_common(L, true); }

int lua54_oval(lua_State *L) { return corners_call(L, draw_oval, false, 1); }
int lua54_ovalfill(lua_State *L) { return corners_call(L, draw_filloval, true, 3); }

static int rrect_common(lua_State *L, bool fill) {
  userdata *t = target();
  if (t == nullptr || lua_gettop(L) < 2) return 0;
  const Camera cam = camera();
  if (fill) cproc->inverted_fill = 0;
  const int col = colp(L, 6);
  // Sizes and radius are bounded here because rrect_draw adds and doubles them in 64 bits; the
  // position is already bounded by pos.
  const int64_t w = std::clamp<int64_t>(arg(L, 3, 0), INT32_MIN, INT32_MAX);
  const int64_t h = std::clamp<int64_t>(arg(L, 4, 0), INT32_MIN, INT32_MAX);
  const int64_t r = std::clamp<int64_t>(arg(L, 5, 0), INT32_MIN, INT32_MAX);
  charge(rrect_draw(t, pos(arg(L, 1, 0), cam.x), pos(arg(L, 2, 0), cam.y), w, h, r, col, fill) / 3);
  return 0;
}

int lua54_rrect(lua_State *L) { return rrect_common(L, false); }
int lua54_rrectfill(lua_State *L) { return rrect_common(L, true); }

int lua54_spr(lua_State *L) {
  userdata *t = target();
  if (t == nullptr) return 0;
  auto draw_row = [&](const double *v, int, int64_t) {
    const int64_t i = ival(v[0], 0);
    userdata *s = i >= 0 && i < kSpriteSlots ? cproc->spr[i] : nullptr;
    if (s == nullptr) return 0;
    // With a camera of 0, pos only saturates: batch rows give positions directly on the target. A
    // flip is requested by a negative value, so -1 mirrors while 0, 1 or a missing value does not.
    return draw_spr(s, t, 0, 0, pos(ival(v[1], 0), 0), pos(ival(v[2], 0), 0), s->width, s->height,
                    !missing(v[3]) && v[3] < 0, !missing(v[4]) && v[4] < 0);
  };
  if (draw_batch(L, 5, 2, 3, draw_row)) return 0;
  userdata *s = sprite_arg(L, 1);
  if (s == nullptr) return 0;
  const Camera cam = camera();
  charge(draw_spr(s, t, 0, 0, pos(arg(L, 2, 0), cam.x), pos(arg(L, 3, 0), cam.y), s->width, s->height,
                  lua_toboolean(L, 4), lua_toboolean(L, 5)) /
         3);
  return 0;
}

int lua54_sspr(lua_State *L) {
  userdata *t = target();
  if (t == nullptr) return 0;
  userdata *s = sprite_arg(L, 1);
  if (s == nullptr) return 0;
  const Camera cam = camera();
  // With both factors in the 32-bit range, products such as -sx * dw in sspr_draw stay within 2^62
  // and cannot overflow.
  auto c32 = [](int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
  const int64_t sx = c32(arg(L, 2, 0)), sy = c32(arg(L, 3, 0));
  const int64_t sw = c32(arg(L, 4, s->width)), sh = c32(arg(L, 5, s->height));
  const int64_t dx = pos(arg(L, 6, 0), cam.x), dy = pos(arg(L, 7, 0), cam.y);
  // The destination size defaults to the source size, which copies without scaling.
  const int64_t dw = c32(arg(L, 8, sw)), dh = c32(arg(L, 9, sh));
  charge(sspr_draw(t, s, sx, sy, sw, sh, dx, dy, dw, dh, lua_toboolean(L, 10), lua_toboolean(L, 11)) / 3);
  return 0;
}

int lua54_tline3d(lua_State *L) {
  userdata *t = target();
  if (t == nullptr) return 0;
  const Camera cam = camera();
  auto draw_row = [&](const double *v, int, int64_t) -> int64_t {
    // The mask wraps the index into 0..8191 instead of rejecting it: 8193 reads slot 1 and -1
    // reads slot 8191.
    userdata *s = cproc->spr[ival(v[0], 0) & 0x1FFF];
    if (s == nullptr) return 0;
    auto f = [&](int i, double def) { return missing(v[i]) ? def : v[i]; };
    TlineArgs a;
    const double x0 = f(1, 0), y0 = f(2, 0), x1 = f(3, 0), y1 = f(4, 0);
    a.x0 = fpos(x0, cam.x), a.y0 = fpos(y0, cam.y), a.x1 = fpos(x1, cam.x), a.y1 = fpos(y1, cam.y);
    // Without a second texture point the line advances one texel per pixel: x0 = 10, x1 = 26 and
    // u0 = 4 give u1 = 20. The differences use the unshifted coordinates, where the camera would
    // cancel out anyway. u0 and v0 have to be set first.
    a.u0 = f(5, 0), a.v0 = f(6, 0), a.u1 = f(7, a.u0 + x1 - x0), a.v1 = f(8, a.v0 + y1 - y0);
    a.w0 = f(9, 1), a.w1 = f(10, 1), a.flags = static_cast<int>(ival(v[11], 0));
    return tline_draw(t, s, a);
  };
  if (draw_batch(L, 12, 3, 1, draw_row)) return 0;
  if (lua_gettop(L) < 4) return 0;
  userdata *s = sprite_arg(L, 1);
  if (s == nullptr) return 0;
  auto numeric = [&](int i) { return lua_isnumber(L, i) != 0; };  // a number or a numeric string
  TlineArgs a;
  const double x0 = num(L, 2, 0), y0 = num(L, 3, 0), x1 = num(L, 4, 0), y1 = num(L, 5, 0);
  a.x0 = fpos(x0, cam.x), a.y0 = fpos(y0, cam.y), a.x1 = fpos(x1, cam.x), a.y1 = fpos(y1, cam.y);
  a.u0 = num(L, 6, 0), a.v0 = num(L, 7, 0);
  // The default depends on u0, which must already be set. Anything that is not numeric, nil
  // included, takes the default, so a script can skip this argument and still pass later ones.
  a.u1 = numeric(8) ? num(L, 8, 0) : a.u0 + (x1 - x0);
  a.v1 = numeric(9) ? num(L, 9, 0) : a.v0 + (y1 - y0);
  a.w0 = numeric(10) ? num(L, 10, 1) : 1;
  a.w1 = numeric(11) ? num(L, 11, 1) : 1;
  a.flags = static_cast<int>(arg(L, 12, 0));
  charge(tline_draw(t, s, a));
  return 0;
}

int lua54_draw_map(lua_State *L) {
  userdata *t = target();
  if (t == nullptr) return 0;
  userdata *m = to_userdata_record(L, 1);
  if (m == nullptr || (m->utype & 31) != UTYPE_I16) return 0;
  const Camera cam = camera();
  auto c32 = [](int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
  int64_t mx = c32(arg(L, 2, 0)), my = c32(arg(L, 3, 0));
  int64_t sx = pos(arg(L, 4, 0), cam.x), sy = pos(arg(L, 5, 0), cam.y);
  int64_t mw = c32(arg(L, 6, m->width - mx)), mh = c32(arg(L, 7, m->height - my));
  const int64_t layers = arg(L, 8, 0);
  // A tile size byte of 0 stands for 256, which a byte cannot hold.
  const int tw_byte = ::peek(DS_TILE_W), th_byte = ::peek(DS_TILE_H);
  const int64_t tw = c32(arg(L, 9, tw_byte != 0 ? tw_byte : 256)),
                th = c32(arg(L, 10, th_byte != 0 ? th_byte : 256));
  if (tw <= 0 || th <= 0) return 0;  // no tile to place
  // Drops the columns left of the map and moves the start by their width, so the rest stay in
  // place: mx = -2 with 16-pixel tiles adds 32 to sx and takes 2 from mw. The default mw was width
  // - mx, so it comes back to the full width.
  if (mx < 0) {
    sx += -mx * tw;
    mw += mx;
    mx = 0;
  }
  if (my < 0) {
    sy += -my * th;
    mh += my;
    my = 0;
  }
  int64_t cols = std::min(mw, m->width - mx), rows = std::min(mh, m->height - my);
  if (cols <= 0 || rows <= 0) return 0;
  const ClipRect cl = gfx_clip(t);
  // First column and row that reach into the clip. With sx = -40, tw = 16 and a clip starting at
  // 0, c0 is 2, the tile covering -8 to 7.
  const int64_t c0 = std::max<int64_t>(0, (cl.x0 - sx) / tw), r0 = std::max<int64_t>(0, (cl.y0 - sy) / th);
  // Removes columns wholly right of the clip. The division rounds down, so a partly visible tile
  // stays: 40 columns of 16 from 0 against a clip ending at 100 lose 540 / 16 = 33, leaving 7, the
  // last covering 96 to 111.
  if (sx + tw * cols - cl.x1 > 0) cols -= (sx + tw * cols - cl.x1) / tw;
  if (sy + th * rows - cl.y1 > 0) rows -= (sy + th * rows - cl.y1) / th;
  const bool tile0 = (::peek(DS_DRAW_FLAGS) & 8) != 0;
  const uint8_t *cells = userdata_elements(m);
  int64_t n = 0, visited = 0;
  for (int64_t r = r0; r < rows; r++) {
    for (int64_t c = c0; c < cols; c++) {
      visited++;
      int16_t cell;
      memcpy(&cell, cells + 2 * ((my + r) * m->width + mx + c), 2);
      // The low 13 bits pick the sprite and the top three orient it, so 0x4005 is sprite 5
      // mirrored across. Sign extension of the cell does not disturb the masks.
      const int idx = cell & 0x1FFF;
      userdata *s = cproc->spr[idx];
      if (s == nullptr || (idx == 0 && !tile0)) continue;
      // A layer mask of 0 draws every sprite; otherwise the sprite's flag byte must share a bit
      // with it. Mask 3 skips a sprite whose flags are 4.
      if (layers != 0 && (layers & ::peek(RAM_SPRITE_FLAGS + idx)) == 0) continue;
      const int64_t px = sx + c * tw, py = sy + r * th;
      const bool transpose = (cell & 0x2000) != 0, rev_across = (cell & 0x4000) != 0,
                 rev_down = (cell & 0x8000) != 0;
      if (s->width == tw && s->height == th && !transpose) {
        n += draw_spr(s, t, 0, 0, px, py, tw, th, rev_across, rev_down);
        continue;
      }
      // one textured line per pixel row of the tile, sampled at pixel centres
      const double sw = s->width, sh = s->height;
      // Transposing makes a screen row run down the sprite, so the two lengths trade places here,
      // and the constant and moving coordinates trade places in the calls below.
      const double across_len = transpose ? sh : sw, down_len = transpose ? sw : sh;
      const double sa = across_len / static_cast<double>(tw), sd = down_len / static_cast<double>(th);
      const double a_first = sa / 2, a_last = across_len - sa / 2;
      const int64_t ka = std::max<int64_t>(0, cl.y0 - py), kb = std::min(th - 1, cl.y1 - 1 - py);
      for (int64_t k = ka; k <= kb; k++) {
        // An 8-pixel sprite on a 16-pixel tile steps by 0.5: row 0 samples 0.25 and row 15 samples
        // 7.75, or the reverse with rev_down.
        const double d = sd / 2 + static_cast<double>(rev_down ? th - 1 - k : k) * sd;
        const double a0 = rev_across ? a_last : a_first, a1 = rev_across ? a_first : a_last;
        if (transpose)
          n += draw_tline_sspr(s, t, px, py + k, px + tw - 1, py + k, d, a0, d, a1);
        else
          n += draw_tline_sspr(s, t, px, py + k, px + tw - 1, py + k, a0, d, a1, d);
      }
    }
  }
  // Empty and filtered cells inside the clipped window cost 2 as well, since each was looked up.
  // 300 cells and 9000 pixels come to 600 + 3000.
  charge(2 * visited + n / 3);
  return 0;
}

// The two bytes of the mapped array's cell at arguments 1 and 2; null without a map or outside it.
static uint8_t *map_cell(lua_State *L) {
  userdata *m = cproc != nullptr ? cproc->map_userdata : nullptr;
  if (m == nullptr) return nullptr;
  const int64_t x = arg(L, 1, 0), y = arg(L, 2, 0);
  if (x < 0 || y < 0 || x >= m->width || y >= m->height) return nullptr;
  // Relies on the map holding 16-bit elements. In a map 128 wide, cell 3,2 is at byte 2 * (2 * 128
  // + 3) = 518.
  return userdata_elements(m) + 2 * (y * m->width + x);
}

int lua54_mget(lua_State *L) {
  const uint8_t *at = map_cell(L);
  if (at == nullptr) return 0;
  int16_t cell;
  memcpy(&cell, at, 2);
  // The cell is returned signed: one with its top bit set, such as 0x8001, comes back as -32767.
  lua_pushinteger(L, cell);
  return 1;
}

int lua54_mset(lua_State *L) {
  uint8_t *at = map_cell(L);
  if (at == nullptr) return 0;
  // Keeps the low 16 bits, so 65537 stores 1, and 40000 reads back through mget as -25536.
  const uint16_t v = static_cast<uint16_t>(arg(L, 3, 0));
  memcpy(at, &v, 2);
  return 0;
}

int lua54_get_0(lua_State *L) {
  userdata *u = to_userdata_record(L, 1);
  if (u == nullptr) return 0;
  const int argc = lua_gettop(L);
  const bool two_d = u->dims == 2;
  int64_t x = 0, y = 0, n;
  // Without a numeric position the call returns the whole array from its first element.
  if (argc < 2 || lua_type(L, 2) != LUA_TNUMBER) {
    n = userdata_count(u);
  } else {
    x = arg(L, 2, 0);
    if (two_d) y = arg(L, 3, 0);
    n = arg(L, two_d ? 4 : 3, 1);
  }
  // Stack space is reserved before a value is pushed, as pushing past the reserved space would
  // corrupt the Lua stack. A request that does not fit returns nothing.
  if (n > 0 && (n > LUAI_MAXSTACK || !lua_checkstack(L, static_cast<int>(n)))) {
    printf(" ********** too many get() results (%lld) stack limit reached **********\n",
           static_cast<long long>(n));
    return 0;
  }
  // A start outside the array gives a single 0.0 whatever count was asked for, because this test
  // comes before the one for an empty count.
  if (x < 0 || y < 0 || x >= u->width || y >= u->height) {
    lua_pushnumber(L, 0.0);
    return 1;
  }
  if (n <= 0) return 0;
  const int type = u->utype & 31, es = userdata_element_bytes(u->utype);
  const int64_t total = userdata_count(u), at = x + y * u->width;
  const uint8_t *e = userdata_elements(u);
  for (int64_t i = 0; i < n; i++) {
    const int64_t k = at + i;
    // Reading runs on from the end of one row into the next, and past the last element it is
    // padded with zeros so that the caller still receives n values.
    if (k >= total) {
      lua_pushinteger(L, 0);
      continue;
    }
    const uint8_t *p = e + k * es;
    if (type == UTYPE_F64)
      lua_pushnumber(L, element<double>(p));
    else
      lua_pushinteger(L, integer_element(p, type));
  }
  charge(n / 2);
  return static_cast<int>(n);
}

int lua54_set_0(lua_State *L) {
  userdata *u = to_userdata_record(L, 1);
  if (u == nullptr) return 0;
  const bool two_d = u->dims == 2;
  const int64_t x = tvq_truncp(L, 2), y = two_d ? tvq_truncp(L, 3) : 0;
  if (x < 0 || y < 0 || x >= u->width || y >= u->height) return 0;
  const int first = two_d ? 4 : 3, argc = lua_gettop(L);
  const int type = u->utype & 31, es = userdata_element_bytes(u->utype);
  const int64_t total = userdata_count(u);
  uint8_t *e = userdata_elements(u);
  int64_t k = x + y * u->width;
  // Values continue into the following rows, and those left over at the end of the array are
  // dropped.
  for (int i = first; i <= argc && k < total; i++, k++) {
    uint8_t *p = e + k * es;
    if (type == UTYPE_F64) {
      double v = num(L, i, 0.0);
      memcpy(p, &v, 8);
    } else {
      // Integers wrap to the element size instead of saturating: in a u8 array 300 stores 44 and
      // -1 stores 255.
      const uint64_t v = static_cast<uint64_t>(tvq_intp(L, i, 0));
      memcpy(p, &v, static_cast<size_t>(es));  // the low bytes on a little-endian host
    }
  }
  return 0;
}

int lua54_blit_0(lua_State *L) {
  if (cproc == nullptr) return 0;
  userdata *src = to_userdata_record(L, 1), *dst = to_userdata_record(L, 2);
  if (src == nullptr) src = cproc->draw_target;
  if (dst == nullptr) dst = cproc->draw_target;
  if (src == nullptr || dst == nullptr) return 0;
  const int64_t sx = arg(L, 3, 0), sy = arg(L, 4, 0), dx = arg(L, 5, 0), dy = arg(L, 6, 0);
  const int64_t w = arg(L, 7, src->width), h = arg(L, 8, src->height);
  auto c32 = [](int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
  // Another destination needs its own clip for the copy, and the previous state must be put back
  // afterwards. Passing the draw target explicitly counts the same as omitting it.
  const bool temporary = dst != cproc->draw_target;
  if (temporary)
    set_temporary_clipping(dst);
  else
    refresh_clip_cache();
  const int n = blit(src, dst, c32(sx), c32(sy), c32(dx), c32(dy), c32(w), c32(h));
  if (temporary) restore_after_temporary_clipping();
  charge(n / 64);
  return 0;
}
