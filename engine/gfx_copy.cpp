// Copies between bitmaps: plain copies, sprites (transparent, blended, one-colour, recoloured,
// shadowing, mirrored), scaled copies, the presenting copy and the palette fade.
#include <algorithm>
#include <cstring>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/gfx_raster.h"

using namespace kelm_gfx;

namespace {

// The source of a presenting copy enlarged by the pre-blit scale; kept between frames.
KelmBitmap* fattened_back_page = nullptr;

void present(KelmBitmap* src, int sx, int sy, int dx, int dy, int w, int h) {
  if (kelm_gfx_platform.present) kelm_gfx_platform.present(src, sx, sy, dx, dy, w, h);
}

// A copy rectangle clipped by the rules of kelm_clip; false when nothing is left. The
// destination clip is first cut to the bitmap so hand-set clips cannot reach outside it.
struct Rect {
  // Source corner, destination corner and size travel together because clipping one side moves the
  // others.
  int sx, sy, dx, dy, w, h;
};
// Returns its result through r, so callers must go on with r's fields and not with their own
// arguments, which may still reach outside the bitmaps.
bool clip_rect(KelmBitmap* src, KelmBitmap* dst, Rect* r) {
  // A copy of the header takes the tightened clip, so the caller's own clip rectangle stays as it
  // was set. The window header has no rows and goes to kelm_clip with its clip unchanged.
  KelmBitmap d = *dst;
  if (dst->rows) {
    const Clip c = clip_of(dst);
    d.clip_x0 = c.x0, d.clip_x1 = c.x1, d.clip_y0 = c.y0, d.clip_y1 = c.y1;
  }
  kelm_clip(src, &d, &r->sx, &r->sy, &r->dx, &r->dy, &r->w, &r->h);
  return r->w > 0 && r->h > 0;
}

// Reads kelm_palette without a null check, so the caller has to make that check first. The alpha
// byte is forced to 255: an entry of red 255, green 128, blue 0 becomes 0xFFFF8000.
void opaque_lut(uint32_t lut[256]) {
  for (int i = 0; i < 256; i++) {
    const uint8_t* c = kelm_palette->rgb + i * 3;
    lut[i] = 0xFF000000u | static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[2];
  }
}

// kelm_blend32(d, s, alpha of s) with d's alpha kept. The weighted sum is exact at alpha 0
// and 255 as well, so one branch-free formula serves every pixel and the loop vectorises.
// x / 255 for 0 <= x <= 255 * 255, with shifts only.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// The source's top byte is the weight. Drawing 0x80FFFFFF over 0xFF000000 gives a = 128, ia = 127
// and 255 * 128 = 32640 per channel; div255 turns that into (32640 + 1 + 127) >> 8 = 128, so the
// result is 0xFF808080.
inline uint32_t blend_pixel(uint32_t d, uint32_t s) {
  const uint32_t a = s >> 24, ia = 255 - a;
  const uint32_t r = div255(((d >> 16) & 0xFF) * ia + ((s >> 16) & 0xFF) * a);
  const uint32_t g = div255(((d >> 8) & 0xFF) * ia + ((s >> 8) & 0xFF) * a);
  const uint32_t b = div255((d & 0xFF) * ia + (s & 0xFF) * a);
  return (d & 0xFF000000u) | r << 16 | g << 8 | b;
}

// At scale 1 the clipped rectangle itself is presented. Above 1 the rectangle decides only whether
// anything is shown: the whole source is enlarged into fattened_back_page and presented from the
// window's origin.
void presenting_copy(KelmBitmap* src, KelmBitmap* dst, Rect r) {
  if (!clip_rect(src, dst, &r)) return;
  const int s = kelm_get_preblit_scale();
  if (s > 1) {
    // The products are taken in 64 bits because a wide source times the scale may not fit an int;
    // the range check before the page is created relies on that.
    const int64_t fw = static_cast<int64_t>(src->w) * s, fh = static_cast<int64_t>(src->h) * s;
    // A page of another depth is remade too: the scaled copy only works between equal depths.
    if (!fattened_back_page || fattened_back_page->w != fw || fattened_back_page->h != fh ||
        fattened_back_page->bpp != src->bpp) {
      fattened_back_page = kelm_destroy_bitmap(fattened_back_page);
      if (fw <= INT32_MAX && fh <= INT32_MAX)
        fattened_back_page = kelm_create_bitmap(static_cast<int>(fw), static_cast<int>(fh), src->bpp);
    }
    if (fattened_back_page) {
      // The target is exactly s times the source in both directions, so each source pixel becomes
      // an s by s block.
      kelm_stretch_blit(src, fattened_back_page, 0, 0, fattened_back_page->w, fattened_back_page->h, 0);
      present(fattened_back_page, 0, 0, 0, 0, fattened_back_page->w, fattened_back_page->h);
      return;
    }
    // No room for the enlarged frame: present it unscaled rather than from a half-made copy.
  }
  present(src, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

uint32_t kelm_blend32(uint32_t d, uint32_t s, int alpha) {
  // The two early returns also keep 255 - alpha inside 0..255; an alpha outside that range would
  // wrap when made unsigned. Unlike blend_pixel, the result has a zero top byte on all paths.
  // White over black at alpha 128 gives 32640 / 255 = 128 per channel, so 0x00808080.
  if (alpha <= 0) return d & 0x00FFFFFFu;
  if (alpha >= 255) return s & 0x00FFFFFFu;
  const uint32_t ia = static_cast<uint32_t>(255 - alpha), a = static_cast<uint32_t>(alpha);
  const uint32_t r = (((d >> 16) & 0xFF) * ia + ((s >> 16) & 0xFF) * a) / 255;
  const uint32_t g = (((d >> 8) & 0xFF) * ia + ((s >> 8) & 0xFF) * a) / 255;
  const uint32_t b = ((d & 0xFF) * ia + (s & 0xFF) * a) / 255;
  return r << 16 | g << 8 | b;
}

void kelm_blit(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h) {
  // Equal depths and 8 into 32 bits pass; 32 into 8 is refused, since no colour matching is done
  // here.
  if (!src || !dst || src == kelm_screen || !src->rows || dst->bpp < src->bpp) return;
  // Must come before the drawable test: the window header has no row table and would be rejected
  // there.
  if (dst == kelm_screen) return presenting_copy(src, dst, Rect{sx, sy, dx, dy, w, h});
  if (!drawable(src) || !drawable(dst)) return;
  Rect r{sx, sy, dx, dy, w, h};
  if (!clip_rect(src, dst, &r)) return;
  if (src->bpp == dst->bpp) {
    // Row by row from the top, so a bitmap can move its own rows upwards.
    const size_t bytes = static_cast<size_t>(r.w) * static_cast<size_t>(src->bpp / 8);
    // Row pointers are byte pointers, so x offsets are scaled by the bytes per pixel. memmove
    // keeps a sideways move within one row correct when the two spans overlap.
    const int bx = src->bpp / 8;
    for (int y = 0; y < r.h; y++)
      std::memmove(dst->rows[r.dy + y] + r.dx * bx, src->rows[r.sy + y] + r.sx * bx, bytes);
    return;
  }
  if (!kelm_palette) return;  // 8 into 32 bits needs the engine palette
  // Built anew for each copy, so a palette changed since the last call takes effect at once.
  uint32_t lut[256];
  opaque_lut(lut);
  for (int y = 0; y < r.h; y++) {
    const uint8_t* s = src->rows[r.sy + y] + r.sx;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst->rows[r.dy + y]) + r.dx;
    for (int x = 0; x < r.w; x++) d[x] = lut[s[x]];
  }
}

// Does no clipping and no null checks: the rectangle must already lie inside both bitmaps, as
// clip_rect leaves it. Index 0 is the transparent colour.
void kelm_draw_sprite8(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0 || h <= 0) return;
  for (int y = 0; y < h; y++) {
    const uint8_t* s = src->rows[sy + y] + sx;
    uint8_t* d = dst->rows[dy + y] + dx;
    // Written as a select so the row loop vectorises.
    for (int x = 0; x < w; x++) d[x] = s[x] ? s[x] : d[x];
  }
}

// Same preconditions as the 8-bit worker, but transparency comes from the source's alpha byte: 0
// leaves the destination as it is, 255 replaces its colour, and the destination's own alpha
// survives in both cases.
void kelm_draw_sprite32(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0 || h <= 0) return;
  for (int y = 0; y < h; y++) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src->rows[sy + y]) + sx;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst->rows[dy + y]) + dx;
    for (int x = 0; x < w; x++) d[x] = blend_pixel(d[x], s[x]);
  }
}

// The source is read left to right while the destination is written from its right edge back. With
// dx = 10 and w = 3, the first source pixel lands at x = 12 and the third at x = 10. sx is a
// column of the stored, unflipped sprite; converting from mirrored columns is the caller's job.
void kelm_draw_sprite8_h(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h) {
  if (w <= 0 || h <= 0) return;
  for (int y = 0; y < h; y++) {
    const uint8_t* s = src->rows[sy + y] + sx;
    uint8_t* d = dst->rows[dy + y] + dx + w - 1;
    for (int x = 0; x < w; x++)
      if (s[x]) d[-x] = s[x];
  }
}

void kelm_draw_sprite(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h) {
  if (!src || !dst || !src->rows || src->bpp != dst->bpp) return;
  Rect r{sx, sy, dx, dy, w, h};
  // For the window, no pixel is mixed here; the clipped rectangle goes straight to the platform
  // hook. The branch stands before the drawable test because the window header would fail it.
  if (dst == kelm_screen) {
    if (clip_rect(src, dst, &r)) present(src, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
    return;
  }
  if (!drawable(dst) || !clip_rect(src, dst, &r)) return;
  if (dst->bpp == 8)
    kelm_draw_sprite8(src, dst, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
  else
    kelm_draw_sprite32(src, dst, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
}

void kelm_draw_sprite_col(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h,
                          uint32_t col, int flags) {
  if (!src || !src->rows || src->bpp != 8 || !drawable(dst) || dst == kelm_screen) return;
  Rect r{sx, sy, dx, dy, w, h};
  if (!clip_rect(src, dst, &r)) return;
  // With bit 0 set, r.sx counts columns of the flipped image. For a 16-wide sprite cut to r.sx =
  // 0, r.w = 10, fsx is 16 - 0 - 10 = 6: stored columns 6 to 15 are used, column 15 landing
  // leftmost and column 6 rightmost.
  const bool mirror = flags & 1;
  // Mirrored: the rectangle comes from the flipped source and lands right to left.
  const int fsx = mirror ? src->w - r.sx - r.w : r.sx;
  for (int y = 0; y < r.h; y++) {
    const uint8_t* s = src->rows[r.sy + y] + fsx;
    if (dst->bpp == 8) {
      const uint8_t c = static_cast<uint8_t>(col);
      uint8_t* d = dst->rows[r.dy + y] + r.dx;
      if (mirror) {
        for (int x = 0; x < r.w; x++) d[r.w - 1 - x] = s[x] ? c : d[r.w - 1 - x];
      } else {
        for (int x = 0; x < r.w; x++) d[x] = s[x] ? c : d[x];
      }
    } else {
      // On a 32-bit target col is stored whole, its top byte included, with no blending.
      uint32_t* d = reinterpret_cast<uint32_t*>(dst->rows[r.dy + y]) + r.dx;
      if (mirror) {
        for (int x = 0; x < r.w; x++) d[r.w - 1 - x] = s[x] ? col : d[r.w - 1 - x];
      } else {
        for (int x = 0; x < r.w; x++) d[x] = s[x] ? col : d[x];
      }
    }
  }
}

namespace {

// Copies the non-zero pixels of an 8-bit sprite through a 256-entry table, indexed by the
// sprite's pixel (recolouring) or by the pixel beneath it (shadows).
void draw_sprite_through_table(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h,
                               const uint8_t* table, bool index_beneath) {
  if (!src || !src->rows || src->bpp != 8 || !drawable(dst) || dst->bpp != 8 || !table) return;
  Rect r{sx, sy, dx, dy, w, h};
  if (!clip_rect(src, dst, &r)) return;
  for (int y = 0; y < r.h; y++) {
    const uint8_t* s = src->rows[r.sy + y] + r.sx;
    uint8_t* d = dst->rows[r.dy + y] + r.dx;
    // Zero source pixels are skipped before the lookup, so table[0] is reached only by a shadow
    // over a destination pixel of 0. A shadow reads the destination pixel before replacing it, so
    // drawing twice applies the table twice.
    for (int x = 0; x < r.w; x++)
      if (s[x]) d[x] = table[index_beneath ? d[x] : s[x]];
  }
}

}  // namespace

void kelm_draw_sprite_pal(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h,
                          const uint8_t* table) {
  draw_sprite_through_table(src, dst, sx, sy, dx, dy, w, h, table, false);
}

void kelm_draw_sprite_shadow(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h,
                             const uint8_t* table) {
  draw_sprite_through_table(src, dst, sx, sy, dx, dy, w, h, table, true);
}

void kelm_draw_sprite_h(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h) {
  if (!src || !src->rows || src->bpp != 8 || !drawable(dst) || dst->bpp != 8 || dst == kelm_screen) return;
  Rect r{sx, sy, dx, dy, w, h};
  if (!clip_rect(src, dst, &r)) return;
  // Clipping was done in flipped columns, so the start column is turned back into a stored one, as
  // in kelm_draw_sprite_col.
  kelm_draw_sprite8_h(src, dst, src->w - r.sx - r.w, r.sy, r.dx, r.dy, r.w, r.h);
}

void kelm_stretch_blit(KelmBitmap* src, KelmBitmap* dst, int x, int y, int w, int h, int flags) {
  if (!src || !dst || !src->rows || w == 0 || h == 0) return;
  const bool masked = flags & 1;
  // An unscaled request takes the ordinary copy paths, which can also reach the window. The plain
  // form goes to kelm_blit and so may convert 8 to 32 bits; the masked form needs equal depths.
  if (w == src->w && h == src->h) {
    if (!masked) return kelm_blit(src, dst, 0, 0, x, y, w, h);
    if (src->bpp != dst->bpp) return;
    Rect r{0, 0, x, y, w, h};
    if (!clip_rect(src, dst, &r)) return;
    if (dst == kelm_screen)
      present(src, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
    else if (dst->bpp == 8 && drawable(dst))
      kelm_draw_sprite8(src, dst, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
    else if (dst->bpp == 32 && drawable(dst))
      kelm_draw_sprite32(src, dst, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
    return;
  }
  if (w < 0 || h < 0 || src->bpp != dst->bpp || !drawable(dst) || !drawable(src)) return;
  // 16.16 steps; the source position starts at the centre of the first destination pixel.
  // 64-bit steps: a source 32,768 or more pixels wide would overflow 32 bits.
  const int64_t xstep = (static_cast<int64_t>(src->w) << 16) / w;
  const int64_t ystep = (static_cast<int64_t>(src->h) << 16) / h;
  // Half a step puts the sample at a pixel centre. Widening 4 pixels to 8 gives a step of 32768
  // and a start of 16384, so columns 0,0,1,1,2,2,3,3 are read; shrinking 8 to 4 reads 1,3,5,7. The
  // last sample stays below the source width, so the loops need no bounds check.
  int64_t sx0 = xstep / 2, sy0 = ystep / 2;
  int64_t dx = x, dy = y, dw = w, dh = h;
  const Clip c = clip_of(dst);
  // Cutting rows off the top must move the source along by the same number of steps, or the
  // picture would shift instead of being cropped. With y = -2 and a clip starting at 0, sy0
  // advances by two ysteps.
  if (dy < c.y0) {
    const int64_t d = c.y0 - dy;
    dy = c.y0;
    dh -= d;
    sy0 += d * ystep;
  }
  if (dx < c.x0) {
    const int64_t d = c.x0 - dx;
    dx = c.x0;
    dw -= d;
    sx0 += d * xstep;
  }
  // Runs after the low-edge cuts, because the room left is measured from the moved dx and dy.
  dw = std::min<int64_t>(dw, c.x1 - dx);
  dh = std::min<int64_t>(dh, c.y1 - dy);
  if (dw <= 0 || dh <= 0) return;
  const int cw = static_cast<int>(dw), ch = static_cast<int>(dh);
  const int ox = static_cast<int>(dx), oy = static_cast<int>(dy);
  for (int j = 0; j < ch; j++) {
    const int srow = static_cast<int>((sy0 + j * ystep) >> 16);
    int64_t spos = sx0;
    if (dst->bpp == 8) {
      const uint8_t* s = src->rows[srow];
      uint8_t* d = dst->rows[oy + j] + ox;
      if (masked) {
        for (int i = 0; i < cw; i++, spos += xstep) {
          const uint8_t p = s[spos >> 16];
          if (p) d[i] = p;
        }
      } else {
        for (int i = 0; i < cw; i++, spos += xstep) d[i] = s[spos >> 16];
      }
    } else {
      const uint32_t* s = reinterpret_cast<const uint32_t*>(src->rows[srow]);
      uint32_t* d = reinterpret_cast<uint32_t*>(dst->rows[oy + j]) + ox;
      if (masked) {
        for (int i = 0; i < cw; i++, spos += xstep) d[i] = blend_pixel(d[i], s[spos >> 16]);
      } else {
        for (int i = 0; i < cw; i++, spos += xstep) d[i] = s[spos >> 16];
      }
    }
  }
}

int kelm_get_pixel_perfect() {
  // Either configuration switch settles the answer before the platform is asked.
  if (cconfig.software_blit || cconfig.framebuffer) return 1;
  return kelm_gfx_platform.pixel_perfect ? kelm_gfx_platform.pixel_perfect() : 0;
}

// Pixel-perfect output needs no enlarging, a configured scale is capped at 8, and otherwise the
// sizes decide. One axis below the threshold is enough, and the tests are strict: a 640x360 page
// in a 1920x1080 window is not below a third (640 and 360) but is below half, so the scale is 2.
int kelm_get_preblit_scale() {
  if (kelm_get_pixel_perfect()) return 1;
  if (cconfig.preblit_scale > 0) return std::min(cconfig.preblit_scale, 8);
  if (!kelm_back_page || !kelm_screen) return 1;
  const int bw = kelm_back_page->w, bh = kelm_back_page->h;
  const int sw = kelm_screen->w, sh = kelm_screen->h;
  if (bw < sw / 4 || bh < sh / 4) return 4;
  if (bw < sw / 3 || bh < sh / 3) return 3;
  if (bw < sw / 2 || bh < sh / 2) return 2;
  return 1;
}

void kelm_fade_palette_moment(const KelmPalette* pal_a, const KelmPalette* pal_b, int t) {
  if (!pal_a || !pal_b || !kelm_palette) return;
  // t runs from 0 (exactly pal_a) to 256 (exactly pal_b). The two products are truncated
  // separately, so their sum stays within a byte but may fall one short: 255 faded to 255 at t =
  // 128 gives 127 + 127 = 254.
  t = std::clamp(t, 0, 256);
  for (int i = 0; i < 768; i++)
    kelm_palette->rgb[i] =
        static_cast<uint8_t>(((pal_a->rgb[i] * (256 - t)) >> 8) + ((pal_b->rgb[i] * t) >> 8));
  if (kelm_gfx_platform.set_palette) kelm_gfx_platform.set_palette(kelm_palette);
}
