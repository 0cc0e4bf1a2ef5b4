// Sprite blits: draws of sprite-source pixels through the draw palette (with flips) onto the
// draw target with transparency, the sprite fill pattern and the bitplane masks, plain or
// stretched. The two-stage form (a copy into a scratch bitmap, then a draw of the scratch)
// gives the same pixels and stays for callers that hold such a copy.
#pragma once

#include <cstdint>

struct KelmBitmap;

struct BlitInfo {
  int w, h;
  int flip_x, flip_y;
  const int32_t *pal;  // 16 entries; bit 4 (16 or more) transparent
};

void zandev_blit(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy, const BlitInfo &info);
void zandev_draw_sprite(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy, int w, int h);
void zandev_stretch_blit(KelmBitmap *src, KelmBitmap *dst, int dx, int dy, int dw, int dh);
void zandev_draw_sprite_pal(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int dx, int dy,
                            const BlitInfo &info);

// spr and sspr straight from the source: the w x h block at (sx, sy), read through `pal` and
// flipped, drawn at (x, y) (sspr: scaled to dw x dh), exactly as the scratch copy by
// zandev_blit followed by zandev_draw_sprite (sspr: zandev_stretch_blit) draws it.
void zandev_spr(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int x, int y, int w, int h, int fx, int fy,
                const int32_t *pal);
void zandev_sspr(KelmBitmap *src, KelmBitmap *dst, int sx, int sy, int sw, int sh, int x, int y, int dw,
                 int dh, int fx, int fy, const int32_t *pal);

// The copy rectangle clipped first to the source bitmap, then to the destination's clip
// rectangle; false when nothing is left.
bool sprite_clip(const KelmBitmap *src, const KelmBitmap *dst, int &sx, int &sy, int &dx, int &dy, int &w,
                 int &h);

// The scratch bitmaps of spr (which 0) and sspr (1), resized on demand, kept between calls and
// filled with 16 (nothing) before each use.
KelmBitmap *sprite_scratch(int which, int w, int h);
