// Sprite blits: copies from the sprite source through the draw palette (with flips) into a
// scratch bitmap, and draws of scratch or source pixels onto the draw target with
// transparency, the sprite fill pattern and the bitplane masks, plain or stretched.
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

// The copy rectangle clipped first to the source bitmap, then to the destination's clip
// rectangle; false when nothing is left.
bool sprite_clip(const KelmBitmap *src, const KelmBitmap *dst, int &sx, int &sy, int &dx, int &dy, int &w,
                 int &h);

// The scratch bitmaps of spr and sspr, resized on demand (kept between calls).
KelmBitmap *sprite_scratch(int which, int w, int h);
void free_sprite_scratch();
