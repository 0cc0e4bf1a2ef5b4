// Bitmap conversions by nearest colour (squared RGB distance, the first minimum winning).
#include "console/runtime/screenconv.h"

#include <cstring>

#include "console/runtime/machine.h"
#include "engine/gfx.h"

namespace {

// memcpy reads the four bytes as one value in native byte order without needing rows[y] to be
// aligned for uint32_t.
inline uint32_t get32(const KelmBitmap *b, int x, int y) {
  uint32_t v;
  memcpy(&v, b->rows[y] + 4 * x, 4);
  return v;
}
inline void put32(KelmBitmap *b, int x, int y, uint32_t v) { memcpy(b->rows[y] + 4 * x, &v, 4); }

// The top byte (alpha) plays no part; the largest result, 3 * 255 * 255 = 195075, fits an int.
inline int distance(uint32_t rgb, const uint8_t *c) {
  int r = (int)((rgb >> 16) & 255) - c[0], g = (int)((rgb >> 8) & 255) - c[1], b = (int)(rgb & 255) - c[2];
  return r * r + g * g + b * b;
}

bool same_size(const KelmBitmap *a, const KelmBitmap *b) { return a && b && a->w == b->w && a->h == b->h; }

}  // namespace

// Pixels become screen palette slots 0-15, so the result depends on pstate.screen_pal at the time
// of the call. Null or differently sized bitmaps leave dst untouched.
void zandev_convert_bitmap_to_screen_pal(KelmBitmap *src, KelmBitmap *dst, const uint8_t *palette) {
  if (!same_size(src, dst) || !palette) return;
  if (src->bpp == dst->bpp) {
    kelm_blit(src, dst, 0, 0, 0, 0, src->w, src->h);
    return;
  }
  if (src->bpp != 32 || dst->bpp != 8) return;
  for (int y = 0; y < src->h; y++)
    for (int x = 0; x < src->w; x++) {
      uint32_t p = get32(src, x, y);
      int best = 0, best_d = -1;
      for (int k = 0; k < 16; k++) {
        // The mask keeps rows 0-15 and 128-143: 0x85 reads row 133, at byte 399 of the palette.
        int d = distance(p, palette + 3 * (pstate.screen_pal[k] & 0x8F));
        if (best_d < 0 || d < best_d) best = k, best_d = d;
      }
      kelm_putpixel(dst, x, y, (uint32_t)best);
    }
}

void zandev_convert_bitmap(KelmBitmap *src, KelmBitmap *dst, const uint8_t *palette) {
  if (!same_size(src, dst) || !palette) return;
  if (src->bpp == dst->bpp) {
    kelm_blit(src, dst, 0, 0, 0, 0, src->w, src->h);
    return;
  }
  if (src->bpp == 8 && dst->bpp == 32) {
    for (int y = 0; y < src->h; y++)
      for (int x = 0; x < src->w; x++) {
        int i = src->rows[y][x];
        const uint8_t *c = palette + 3 * i;
        // Index 0 becomes fully transparent but keeps its palette colour; other indices are
        // opaque.
        uint32_t alpha = i ? 0xFFu : 0u;
        put32(dst, x, y, alpha << 24 | (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2]);
      }
    return;
  }
  if (src->bpp != 32 || dst->bpp != 8) return;
  uint32_t prev = 0;
  int prev_index = 0;
  for (int y = 0; y < src->h; y++)
    for (int x = 0; x < src->w; x++) {
      // Dropping each channel's low two bits lets runs of nearly equal pixels reuse the last
      // search: 0x57 and 0x54 both become 0x54.
      uint32_t p = get32(src, x, y) & 0xFCFCFCFCu;
      if (p != prev) {
        int best = 0, best_d = -1;
        for (int k = 0; k < 32; k++) {
          // k 16-31 maps to 128-143, so k = 17 tries index 129.
          int index = k < 16 ? k : 128 + (k - 16);
          int d = distance(p, palette + 3 * index);
          if (best_d < 0 || d < best_d) best = index, best_d = d;
        }
        prev = p;
        prev_index = best;
      }
      dst->rows[y][x] = (uint8_t)prev_index;
    }
}
