// Sprites and textured lines, drawn with the sprite colour rule (see gfx.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "workstation/gfx/gfx.h"
#include "workstation/gfx/gfx_state.h"

using namespace gfx_detail;

namespace {

// The mirror image of the last flipped sprite source, shared by every process.
std::vector<uint8_t> fbmp;

// Truncates toward zero, with NaN giving 0 and values beyond the int32 range pinned to its ends.
// The tests come before the cast because casting an out-of-range floating value is undefined;
// 65536 * 40000, for instance, becomes INT32_MAX.
int32_t sat32(long double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0L) return INT32_MIN;
  if (v >= 2147483647.0L) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// One pixel of a textured primitive.
inline void texel(const Ctx &c, bool t0, userdata *dst, int64_t x, int64_t y, int p) {
  // Nothing is bounds-checked here, so callers must have clipped x and y already. The reference
  // lets both branches read the old pixel and write back in place.
  uint8_t &d = pixels(dst)[y * dst->width + x];
  if (t0) {
    // With full masks and no pattern, sprite_rule would also pick table 0 and this index, so the
    // shortcut gives the same pixel: p = 2 over d = 5 reads entry 2 * 64 + 5 = 133. Bits clear in
    // the write mask keep their old value.
    uint8_t v = c.ct[0][((p & 63) << 6) | (d & 63)];
    d = static_cast<uint8_t>((v & c.wm) | (d & ~c.wm));
  } else {
    d = sprite_rule(c, p, d, x, y);
  }
}

inline bool inside(const ClipRect &cl, int64_t x, int64_t y) {
  return x >= cl.x0 && x < cl.x1 && y >= cl.y0 && y < cl.y1;
}

int clamp_count(int64_t n) { return static_cast<int>(std::min<int64_t>(n, INT32_MAX)); }

}  // namespace

// Trims the copy rectangle in place to the source and the target's clip. The resulting w or h can
// be zero or negative, so the caller must test both before drawing.
void clip_bitmaps(const userdata *src, const userdata *dst, int64_t *sx, int64_t *sy, int64_t *dx,
                  int64_t *dy, int64_t *w, int64_t *h) {
  ClipRect cl = gfx_clip(dst);
  // A start outside the source rejects the whole copy instead of being trimmed; only h is cleared
  // to signal it.
  if (*sx < 0 || *sy < 0 || *sx >= src->width || *sy >= src->height || *dx >= cl.x1 || *dy >= cl.y1) {
    *h = 0;
    return;
  }
  *w = std::min(*w, src->width - *sx);
  *h = std::min(*h, src->height - *sy);
  // The source start moves with the target's, so the visible part keeps its texels: clip 10, dx 7,
  // sx 0, w 8 become dx 10, sx 3, w 5.
  if (*dx < cl.x0) {
    *sx += cl.x0 - *dx;
    *w -= cl.x0 - *dx;
    *dx = cl.x0;
  }
  if (*dy < cl.y0) {
    *sy += cl.y0 - *dy;
    *h -= cl.y0 - *dy;
    *dy = cl.y0;
  }
  if (*dx + *w > cl.x1) *w = cl.x1 - *dx;
  if (*dy + *h > cl.y1) *h = cl.y1 - *dy;
}

int draw_spr(userdata *src, userdata *dst, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w,
             int64_t h, bool flip_x, bool flip_y) {
  if (src == nullptr || dst == nullptr) return 0;
  Ctx c = context(DS_SPRITE_TARGET_MASK);
  clip_bitmaps(src, dst, &sx, &sy, &dx, &dy, &w, &h);
  if (w <= 0 || h <= 0) return 0;
  const int64_t sw = src->width, sh = src->height;
  const uint8_t *s = userdata_elements(src);
  // Because the whole source is mirrored, sx and sy address the mirrored picture: in a source 16
  // wide flipped in x, sx = 0 reads original column 15.
  if (flip_x || flip_y) {  // the whole source mirrored, then read at the same coordinates
    fbmp.resize(static_cast<size_t>(sw * sh));
    for (int64_t y = 0; y < sh; y++) {
      const uint8_t *from = s + (flip_y ? sh - 1 - y : y) * sw;
      uint8_t *to = fbmp.data() + y * sw;
      if (flip_x)
        for (int64_t x = 0; x < sw; x++) to[x] = from[sw - 1 - x];
      else
        memcpy(to, from, static_cast<size_t>(sw));
    }
    s = fbmp.data();
  }
  const bool t0 = sprite_table0(c);
  for (int64_t i = 0; i < h; i++) {
    const uint8_t *row = s + (sy + i) * sw + sx;
    for (int64_t j = 0; j < w; j++) texel(c, t0, dst, dx + j, dy + i, row[j]);
  }
  // The result is not always the pixel area: an 8 by 8 sprite returns 32 on the table 0 path and
  // 64 otherwise.
  return clamp_count(t0 ? w * h / 2 : w * h);
}

int draw_tline_sspr(userdata *src, userdata *dst, int64_t x0, int64_t y0, int64_t x1, int64_t y1, double u0,
                    double v0, double u1, double v1) {
  if (src == nullptr || dst == nullptr || (src->utype & 31) != UTYPE_U8) return 0;
  // line_steps needs the upper end first; the texture ends swap too, so each keeps its own texel.
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    std::swap(u0, u1);
    std::swap(v0, v1);
  }
  ClipRect cl = gfx_clip(dst);
  int64_t xs, ys, f, l;
  const int64_t n = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
  if (!line_steps(cl, x0, y0, x1, y1, &xs, &ys, &f, &l)) return 0;
  Ctx c = context(DS_SPRITE_TARGET_MASK);
  const bool t0 = sprite_table0(c);
  const double du = n > 0 ? (u1 - u0) / static_cast<double>(n) : 0,
               dv = n > 0 ? (v1 - v0) / static_cast<double>(n) : 0;
  // Starting at step f rather than 0 keeps the texture in place when the clip cuts the line's
  // beginning. With u from 0 to 8 over 16 steps and f = 4, U starts at 2.0, or 131072.
  int64_t U = sat32(65536.0L * (u0 + static_cast<long double>(f) * du));
  int64_t V = sat32(65536.0L * (v0 + static_cast<long double>(f) * dv));
  const int64_t dU = sat32(65536.0L * du), dV = sat32(65536.0L * dv);
  // The added half makes the later shift by 16 round to the nearest pixel.
  const int64_t X0 = x0 * 65536 + 0x8000, Y0 = y0 * 65536 + 0x8000;
  const int64_t sw = src->width, sh = src->height;
  const uint8_t *s = userdata_elements(src);
  for (int64_t i = f; i <= l; i++, U += dU, V += dV) {
    const int64_t x = (X0 + i * xs) >> 16, y = (Y0 + i * ys) >> 16, tu = U >> 16, tv = V >> 16;
    // Texels outside the source leave the target untouched, yet U and V still advance through the
    // loop header.
    if (!inside(cl, x, y) || tu < 0 || tv < 0 || tu >= sw || tv >= sh) continue;
    texel(c, t0, dst, x, y, s[tv * sw + tu]);
  }
  const int64_t drawn = l - f + 1;
  return clamp_count(t0 ? drawn / 2 : drawn);
}

int draw_tline3d(userdata *src, userdata *dst, int flags, double x0, double y0, double x1, double y1,
                 double u0, double v0, double u1, double v1, double w0, double w1) {
  if (src == nullptr || dst == nullptr || cproc == nullptr) return 0;
  const int type = src->utype & 31;
  // Writing the tests as !(w > 0) also turns away NaN, which w <= 0 would let through.
  if ((type != UTYPE_U8 && type != UTYPE_I16) || !(w0 > 0) || !(w1 > 0)) return 0;
  // a NaN end point has no place on the target
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1)) return 0;
  // Q, the start, is the upper end (the left one on a level line)
  struct End {
    double x, y, u, v, w;
  } q{x0, y0, u0, v0, w0}, p{x1, y1, u1, v1, w1};
  if (y0 > y1 || (y0 == y1 && x0 > x1)) std::swap(q, p);
  const int64_t qx = sat32(q.x), qy = sat32(q.y), px = sat32(p.x), py = sat32(p.y);
  const int64_t n = std::max(std::llabs(px - qx), std::llabs(py - qy));
  double j = std::max(std::fabs(p.x - q.x), std::fabs(p.y - q.y));
  if (j == 0) j = 1e-5;
  double du = (p.u - q.u) / j, dv = (p.v - q.v) / j, dw = (p.w - q.w) / j;
  // Ends sharing one pixel, such as x 0.2 and 0.9 on a level line, have a nonzero j but no step to
  // spread a gradient over.
  if (n < 1) du = dv = dw = 0;
  ClipRect cl = gfx_clip(dst);
  int64_t xs, ys, f, l;
  if (!line_steps(cl, qx, qy, px, py, &xs, &ys, &f, &l)) return 0;
  // Step n is the far end, so this shortens the line only if the clip left that step in.
  if (flags & TLINE_OMIT_LAST) l = std::min(l, n - 1);
  if (l < f) return 0;
  double u = q.u + static_cast<double>(f) * du, v = q.v + static_cast<double>(f) * dv,
         w = q.w + static_cast<double>(f) * dw;
  // Moves the texture start by the part of a step left in the first pixel along the longer axis: a
  // start of 10.25 gives k = 0.75.
  if (flags & TLINE_SUBPIXEL) {
    const double major = std::fabs(p.x - q.x) > std::fabs(p.y - q.y) ? q.x : q.y;
    const double k = 1 - std::fmod(major, 1.0);
    u += du * k;
    v += dv * k;
  }
  const uint8_t *ds = whole_page(cproc, RAM_DRAW_STATE >> 12);
  auto rd16 = [&](int32_t a) { return static_cast<int>(ds[a & 0xFFF] | (ds[(a & 0xFFF) + 1] << 8)); };
  const int64_t ox = static_cast<int16_t>(rd16(DS_TEX_OFFSET_X)),
                oy = static_cast<int16_t>(rd16(DS_TEX_OFFSET_Y));
  // The wrap sizes become bit masks, so they wrap evenly only for powers of two; 0 turns into
  // 0xFFFF, which keeps all 16 low bits.
  const int64_t mw = (rd16(DS_TEX_WRAP_W) - 1) & 0xFFFF, mh = (rd16(DS_TEX_WRAP_H) - 1) & 0xFFFF;
  Ctx c = context(DS_SPRITE_TARGET_MASK);
  const bool t0 = sprite_table0(c), is_map = type == UTYPE_I16, exact = (flags & TLINE_EXACT) != 0;
  const int64_t tw = src->width, th = src->height;
  const uint8_t *bytes = userdata_elements(src);
  const int64_t X0 = qx * 65536 + 0x8000, Y0 = qy * 65536 + 0x8000;
  int64_t U = 0, V = 0, dU = 0, dV = 0;
  if (!exact) {
    U = sat32(u * (65536.0 / w));
    V = sat32(v * (65536.0 / w));
  }
  for (int64_t i = f; i <= l; i++) {
    int64_t tu, tv;
    if (exact) {
      if (is_map) {
        U = sat32((1 / w) * u * 65536);
        V = sat32((1 / w) * v * 65536);
        tu = U >> 16;
        tv = V >> 16;
      } else {
        tu = sat32(std::floor(u * (1 / w)));
        tv = sat32(std::floor(v * (1 / w)));
      }
      u += du;
      v += dv;
      w += dw;
    } else {
      // u, v and w jump to the end of the run and are divided there. Measuring the step from the
      // current U stops truncation errors building up across runs.
      if ((i - f) % 8 == 0) {  // one division per 8 pixels; 16.16 steps between
        u += 8 * du;
        v += 8 * dv;
        w += 8 * dw;
        const int64_t ua = sat32(u * (65536.0 / w)), va = sat32(v * (65536.0 / w));
        dU = static_cast<int64_t>(static_cast<double>(ua - U) * 0.125);
        dV = static_cast<int64_t>(static_cast<double>(va - V) * 0.125);
      }
      tu = U >> 16;
      tv = V >> 16;
    }
    const int64_t x = (X0 + i * xs) >> 16, y = (Y0 + i * ys) >> 16;
    if (inside(cl, x, y)) {
      // Masking also wraps negative texels: -1 & 7 is 7. The last mask keeps the index inside the
      // source, provided its sides are powers of two.
      const int64_t col = (((tu & mw) + ox) & (tw - 1)), row = (((tv & mh) + oy) & (th - 1));
      if (!is_map) {
        texel(c, t0, dst, x, y, bytes[row * tw + col]);
      } else {
        int16_t cell;
        memcpy(&cell, bytes + 2 * (row * tw + col), 2);
        const userdata *s = cproc->spr[cell & 0x1FFF];
        int pix = 0;
        if (s != nullptr) {
          const int64_t sw = s->width, sh = s->height;
          // The fraction within a cell picks the sprite pixel: V = 1.5 cells and sh = 8 give r =
          // 12, masked to row 4. Flipped, ~12 & 7 is 3, the mirrored row.
          int64_t r = (V * sh) >> 16, k = (U * sw) >> 16;
          if (cell & 0x8000) r = ~r;
          if (cell & 0x4000) k = ~k;
          pix = userdata_elements(const_cast<userdata *>(s))[(r & (sh - 1)) * sw + (k & (sw - 1))];
        }
        texel(c, false, dst, x, y, pix);
      }
    }
    if (!exact) {
      U += dU;
      V += dV;
    }
  }
  const int64_t drawn = l - f + 1;
  int64_t r;
  if (is_map)
    r = exact ? drawn : 2 * drawn / 3;
  else if (t0)
    r = exact ? drawn / 2 : drawn / 3;
  else
    r = exact ? 2 * drawn / 3 : 2 * drawn / 5;
  return clamp_count(r);
}
