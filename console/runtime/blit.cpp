// Sprite blits. Clipping is computed in 64 bits so that far-away positions clip correctly.
#include "console/runtime/blit.h"

#include <cstring>
#include <initializer_list>

#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "engine/gfx.h"

namespace {

// The scratch copies of spr (0) and sspr (1): the reference two-stage form, which the API's
// direct draws match pixel for pixel without paying for the copy.
KelmBitmap *tmp_spr_bmp, *tmp_sspr_bmp;

inline int pattern_bit(int pattern, int x, int y) { return (pattern >> (15 - 4 * (y & 3) - (x & 3))) & 1; }

// Steps 2-3 of the draw with transparency for a visible colour c at (x, y), with the masks and
// the fill pattern read once by the caller. Without the sprite pattern (bit 17) only the write
// rule is left, so rows are drawn by one of two loops chosen once per call.
struct SpritePen {
  RasterWriter put;
  int fp;
  const int32_t *secondary;
  bool patterned() const { return fp & 0x20000; }
  void operator()(uint8_t *p, int x, int y, int c) const {
    int b = pattern_bit(fp, x, y);
    if (b && (fp & 0x10000)) return;
    put(p, (secondary[c & 15] >> (4 * b)) & 15);
  }
};

SpritePen sprite_pen() { return SpritePen{raster_writer(), pstate.fill_pattern, pstate.secondary_pal}; }

// Without the sprite pattern, the write of source nibble s through a palette is the same for
// every pixel: keep the bits of `keep[s]` and add `add[s]` (a transparent entry keeps all).
struct NibblePen {
  uint8_t keep[16], add[16];
  NibblePen(const SpritePen &pen, const int32_t *pal) {
    for (int s = 0; s < 16; s++) {
      int v = pal[s];
      keep[s] = (v & 0xF0) ? 0xFF : (uint8_t)(pen.put.keep & 15);
      add[s] = (v & 0xF0) ? 0 : (uint8_t)(pen.put.rw & v & 15);
    }
  }
  void operator()(uint8_t *d, int s) const { *d = (uint8_t)((*d & keep[s]) | add[s]); }
};

// n pixels of target row y from column x: the colour of pixel k is colour(k); colours with any
// of bits 4-7 set are transparent.
template <typename Colour>
inline void sprite_row(const SpritePen &pen, uint8_t *drow, int x, int y, int n, Colour colour) {
  if (!pen.patterned()) {
    for (int k = 0; k < n; k++) {
      int c = colour(k);
      if (!(c & 0xF0)) pen.put(drow + x + k, c);
    }
    return;
  }
  for (int k = 0; k < n; k++) {
    int c = colour(k);
    if (!(c & 0xF0)) pen(drow + x + k, x + k, y, c);
  }
}

// Copy clipping in 64 bits: the rectangle at source (sx, sy) of w x h is cut to the source's
// bounds [0, srcw) x [0, srch), moving the destination (dx, dy) alike, then to the destination
// clip c, moving the source alike; false when nothing is left.
bool clip_copy(int64_t srcw, int64_t srch, RasterClip c, int64_t &sx, int64_t &sy, int64_t &dx, int64_t &dy,
               int64_t &w, int64_t &h) {
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  if (sx + w > srcw) w = srcw - sx;
  if (sy + h > srch) h = srch - sy;
  if (dx < c.x0) {
    w -= c.x0 - dx;
    sx += c.x0 - dx;
    dx = c.x0;
  }
  if (dy < c.y0) {
    h -= c.y0 - dy;
    sy += c.y0 - dy;
    dy = c.y0;
  }
  if (dx + w > c.x1) w = c.x1 - dx;
  if (dy + h > c.y1) h = c.y1 - dy;
  return w >= 1 && h >= 1;
}

// A sprite block of w x h at (sx, sy) of the source seen through the palette and flipped, as
// the scratch copy of zandev_blit would hold it, without making the copy: the part of the
// block inside the source is `in` (block coordinates), every other pixel is 16.
struct SpriteBlock {
  const KelmBitmap *src;
  const int32_t *pal;
  int fx, fy;
  int64_t x0, y0, w, h;  // `in`: the covered part of the block
  int64_t sx, sy;        // its first source pixel
  bool empty;

  SpriteBlock(const KelmBitmap *s, int bx, int by, int bw, int bh, int flip_x, int flip_y, const int32_t *p)
      : src(s), pal(p), fx(flip_x), fy(flip_y), x0(0), y0(0), w(bw), h(bh), sx(bx), sy(by) {
    empty = !clip_copy(s->w, s->h, RasterClip{0, 0, bw, bh}, sx, sy, x0, y0, w, h);
  }
  // The source row of block row i (inside `in`).
  const uint8_t *row(int64_t i) const { return src->rows[fy ? sy + h - 1 - (i - y0) : sy + (i - y0)]; }
  // The source column of block column j (inside `in`).
  int64_t column(int64_t j) const { return fx ? sx + w - 1 - (j - x0) : sx + (j - x0); }
  int colour(const uint8_t *srow, int64_t j) const { return pal[srow[column(j)] & 15] & 0xFF; }
};

// Draws the part [j0, j0 + n) x [i0, i0 + m) of a block (inside `in`) at target (x, y).
void draw_block_part(const SpriteBlock &b, KelmBitmap *dst, int64_t j0, int64_t i0, int64_t n, int64_t m,
                     int x, int y) {
  const SpritePen pen = sprite_pen();
  if (!pen.patterned()) {
    const NibblePen np(pen, b.pal);
    for (int64_t r = 0; r < m; r++) {
      const uint8_t *s = b.row(i0 + r) + b.column(j0);
      uint8_t *d = dst->rows[y + r] + x;
      if (b.fx)
        for (int64_t k = 0; k < n; k++) np(d + k, s[-k] & 15);
      else
        for (int64_t k = 0; k < n; k++) np(d + k, s[k] & 15);
    }
    return;
  }
  for (int64_t r = 0; r < m; r++) {
    const uint8_t *srow = b.row(i0 + r);
    uint8_t *drow = dst->rows[y + r];
    const uint8_t *s = srow + b.column(j0);
    if (b.fx)
      sprite_row(pen, drow, x, (int)(y + r), (int)n, [&](int k) { return b.pal[s[-k] & 15] & 0xFF; });
    else
      sprite_row(pen, drow, x, (int)(y + r), (int)n, [&](int k) { return b.pal[s[k] & 15] & 0xFF; });
  }
}

}  // namespace

bool sprite_clip(const KelmBitmap *src, const KelmBitmap *dst, int &sx, int &sy, int &dx, int &dy, int &w,
                 int &h) {
  int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
  if (!clip_copy(src->w, src->h, raster_clip(dst), SX, SY, DX, DY, W, H)) return false;
  sx = (int)SX, sy = (int)SY, dx = (int)DX, dy = (int)DY, w = (int)W, h = (int)H;
  return true;
}

void zandev_blit(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy, const BlitInfo &info) {
  if (!src || !dst) return;
  int w = info.w, h = info.h;
  if (!sprite_clip(src, dst, sx, sy, dx, dy, w, h)) return;
  for (int i = 0; i < h; i++) {
    const uint8_t *srow = src->rows[info.flip_y ? sy + h - 1 - i : sy + i];
    uint8_t *drow = dst->rows[dy + i] + dx;
    for (int j = 0; j < w; j++) drow[j] = (uint8_t)info.pal[srow[info.flip_x ? sx + w - 1 - j : sx + j] & 15];
  }
}

namespace {

// Draws a clipped rectangle of the source through `map` (source byte to colour); colours with
// high bits set are transparent.
template <typename Map>
void draw_sprite_mapped(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy, int w, int h,
                        Map map) {
  if (!src || !dst) return;
  if (!sprite_clip(src, dst, sx, sy, dx, dy, w, h)) return;
  const SpritePen pen = sprite_pen();
  for (int i = 0; i < h; i++) {
    const uint8_t *srow = src->rows[sy + i] + sx;
    sprite_row(pen, dst->rows[dy + i], dx, dy + i, w, [&](int k) { return map(srow[k]); });
  }
}

}  // namespace

void zandev_draw_sprite(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  draw_sprite_mapped(src, dst, sx, sy, dx, dy, w, h, [](uint8_t c) { return int(c); });
}

namespace {

// The stretched draw of a sw x sh picture onto dw x dh target pixels at (dx, dy): each target
// pixel samples the picture at its centre. `pic.row(srcy)` selects a picture row (false when
// the whole row is transparent) and `pic.at(srcx)` gives the colour of a pixel of that row.
template <typename Picture>
void stretch(KelmBitmap *dst, int sw, int sh, int dx, int dy, int dw, int dh, Picture &pic) {
  int64_t xstep = (int64_t)sw * 65536 / dw, ystep = (int64_t)sh * 65536 / dh;
  int64_t x0 = xstep / 2, y0 = ystep / 2;
  int64_t DX = dx, DY = dy, DW = dw, DH = dh;
  RasterClip c = raster_clip(dst);
  if (DY < c.y0) {
    int64_t d = c.y0 - DY;
    DH -= d;
    y0 += d * ystep;
    DY = c.y0;
  }
  if (DX < c.x0) {
    int64_t d = c.x0 - DX;
    DW -= d;
    x0 += d * xstep;
    DX = c.x0;
  }
  int64_t width = DW < c.x1 - DX ? DW : c.x1 - DX;
  int64_t rows = DH < c.y1 - DY ? DH : c.y1 - DY;
  if (rows < 1 || width < 1) return;
  const SpritePen pen = sprite_pen();
  for (int64_t r = 0; r < rows; r++) {
    int64_t srcy = (y0 + r * ystep) >> 16;
    if (srcy < 0 || srcy >= sh || !pic.row(srcy)) continue;
    sprite_row(pen, dst->rows[DY + r], (int)DX, (int)(DY + r), (int)width, [&](int k) {
      int64_t srcx = (x0 + k * xstep) >> 16;
      return srcx < 0 || srcx >= sw ? 16 : pic.at(srcx);
    });
  }
}

}  // namespace

void zandev_stretch_blit(KelmBitmap *src, KelmBitmap *dst, int dx, int dy, int dw, int dh) {
  if (!src || !dst || dw <= 0 || dh <= 0) return;
  int sw = src->w, sh = src->h;
  if (dw == sw && dh == sh) {
    zandev_draw_sprite(src, dst, 0, 0, dx, dy, sw, sh);
    return;
  }
  struct {
    KelmBitmap *bmp;
    const uint8_t *srow;
    bool row(int64_t y) { return (srow = bmp->rows[y]), true; }
    int at(int64_t x) const { return srow[x]; }
  } pic{src, nullptr};
  stretch(dst, sw, sh, dx, dy, dw, dh, pic);
}

void zandev_spr(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int x, int y, int w, int h, int fx, int fy,
                const int32_t *pal) {
  if (!src || !dst || w < 1 || h < 1) return;
  SpriteBlock b(src, sx, sy, w, h, fx, fy, pal);
  if (b.empty) return;
  // The covered part of the block, placed at (x, y) and cut to the target's clip.
  int64_t j0 = b.x0, i0 = b.y0, tx = (int64_t)x + b.x0, ty = (int64_t)y + b.y0, n = b.w, m = b.h;
  if (!clip_copy(w, h, raster_clip(dst), j0, i0, tx, ty, n, m)) return;
  draw_block_part(b, dst, j0, i0, n, m, (int)tx, (int)ty);
}

void zandev_sspr(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int sw, int sh, int x, int y, int dw,
                 int dh, int fx, int fy, const int32_t *pal) {
  if (!src || !dst || sw < 1 || sh < 1 || dw <= 0 || dh <= 0) return;
  if (dw == sw && dh == sh) {
    zandev_spr(src, dst, sx, sy, x, y, sw, sh, fx, fy, pal);
    return;
  }
  struct {
    SpriteBlock b;
    const uint8_t *srow;
    bool row(int64_t i) {
      if (i < b.y0 || i >= b.y0 + b.h) return false;
      srow = b.row(i);
      return true;
    }
    int at(int64_t j) const { return j < b.x0 || j >= b.x0 + b.w ? 16 : b.colour(srow, j); }
  } pic{SpriteBlock(src, sx, sy, sw, sh, fx, fy, pal), nullptr};
  if (pic.b.empty) return;
  stretch(dst, sw, sh, x, y, dw, dh, pic);
}

void zandev_draw_sprite_pal(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy,
                            const BlitInfo &info) {
  const SpritePen pen = sprite_pen();
  if (src && dst && !pen.patterned()) {
    int w = info.w, h = info.h;
    if (!sprite_clip(src, dst, sx, sy, dx, dy, w, h)) return;
    const NibblePen np(pen, info.pal);
    for (int i = 0; i < h; i++) {
      const uint8_t *s = src->rows[sy + i] + sx;
      uint8_t *d = dst->rows[dy + i] + dx;
      for (int k = 0; k < w; k++) np(d + k, s[k] & 15);
    }
    return;
  }
  draw_sprite_mapped(src, dst, sx, sy, dx, dy, info.w, info.h,
                     [&info](uint8_t c) { return int(info.pal[c & 15]); });
}

KelmBitmap *sprite_scratch(int which, int w, int h) {
  KelmBitmap *&b = which & 1 ? tmp_sspr_bmp : tmp_spr_bmp;
  if (!b || b->w != w || b->h != h) {
    if (b) kelm_destroy_bitmap(b);
    b = kelm_create_bitmap(w, h, 8);
  }
  if (b) memset(b->data, 16, (size_t)w * h);
  return b;
}
