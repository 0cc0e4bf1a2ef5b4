// Sprite blits. Clipping is computed in 64 bits so that far-away positions clip correctly.
#include "console/runtime/blit.h"

#include <cstring>

#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "engine/gfx.h"

namespace {

KelmBitmap *scratch[2];

inline int pattern_bit(int pattern, int x, int y) { return (pattern >> (15 - 4 * (y & 3) - (x & 3))) & 1; }

// Steps 2-3 of the draw with transparency for a visible colour c (0-15) at (x, y).
inline void sprite_pixel(uint8_t *p, int x, int y, int c, int fp) {
  if (!(fp & 0x20000)) {
    raster_write(p, c);
    return;
  }
  int b = pattern_bit(fp, x, y);
  if (b && (fp & 0x10000)) return;
  raster_write(p, (pstate.secondary_pal[c & 15] >> (4 * b)) & 15);
}

}  // namespace

bool sprite_clip(const KelmBitmap *src, const KelmBitmap *dst, int &sx, int &sy, int &dx, int &dy, int &w,
                 int &h) {
  int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
  // To the source bitmap's bounds.
  if (SX < 0) {
    W += SX;
    DX -= SX;
    SX = 0;
  }
  if (SY < 0) {
    H += SY;
    DY -= SY;
    SY = 0;
  }
  if (SX + W > src->w) W = src->w - SX;
  if (SY + H > src->h) H = src->h - SY;
  // To the destination's clip rectangle.
  RasterClip c = raster_clip(dst);
  if (DX < c.x0) {
    W -= c.x0 - DX;
    SX += c.x0 - DX;
    DX = c.x0;
  }
  if (DY < c.y0) {
    H -= c.y0 - DY;
    SY += c.y0 - DY;
    DY = c.y0;
  }
  if (DX + W > c.x1) W = c.x1 - DX;
  if (DY + H > c.y1) H = c.y1 - DY;
  if (W < 1 || H < 1) return false;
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
  int fp = pstate.fill_pattern;
  for (int i = 0; i < h; i++) {
    const uint8_t *srow = src->rows[sy + i] + sx;
    uint8_t *drow = dst->rows[dy + i];
    for (int j = 0; j < w; j++) {
      int c = map(srow[j]);
      if (c & 0xF0) continue;
      sprite_pixel(drow + dx + j, dx + j, dy + i, c, fp);
    }
  }
}

}  // namespace

void zandev_draw_sprite(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy, int w, int h) {
  draw_sprite_mapped(src, dst, sx, sy, dx, dy, w, h, [](uint8_t c) { return int(c); });
}

void zandev_stretch_blit(KelmBitmap *src, KelmBitmap *dst, int dx, int dy, int dw, int dh) {
  if (!src || !dst || dw <= 0 || dh <= 0) return;
  int sw = src->w, sh = src->h;
  if (dw == sw && dh == sh) {
    zandev_draw_sprite(src, dst, 0, 0, dx, dy, sw, sh);
    return;
  }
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
  int fp = pstate.fill_pattern;
  for (int64_t r = 0; r < rows; r++) {
    int64_t srcy = (y0 + r * ystep) >> 16;
    if (srcy < 0 || srcy >= sh) continue;
    const uint8_t *srow = src->rows[srcy];
    uint8_t *drow = dst->rows[DY + r];
    for (int64_t k = 0; k < width; k++) {
      int64_t srcx = (x0 + k * xstep) >> 16;
      if (srcx < 0 || srcx >= sw) continue;
      int cc = srow[srcx];
      if (cc & 0xF0) continue;
      sprite_pixel(drow + DX + k, (int)(DX + k), (int)(DY + r), cc, fp);
    }
  }
}

void zandev_draw_sprite_pal(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy,
                            const BlitInfo &info) {
  draw_sprite_mapped(src, dst, sx, sy, dx, dy, info.w, info.h,
                     [&info](uint8_t c) { return int(info.pal[c & 15]); });
}

KelmBitmap *sprite_scratch(int which, int w, int h) {
  KelmBitmap *&b = scratch[which & 1];
  if (!b || b->w != w || b->h != h) {
    if (b) kelm_destroy_bitmap(b);
    b = kelm_create_bitmap(w, h, 8);
  }
  if (b) memset(b->data, 16, (size_t)w * h);
  return b;
}

void free_sprite_scratch() {
  for (KelmBitmap *&b : scratch)
    if (b) b = kelm_destroy_bitmap(b);
}
