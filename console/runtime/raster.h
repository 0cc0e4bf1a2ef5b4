// The rasteriser core: the primitives that write pixels into a draw target with the machine's
// draw state (fill pattern with its transparency flag and second colour, bitplane masks).
// Colours arrive as colour bytes already mapped through the palettes: low nibble the primary
// colour, high nibble the colour of pattern 1-bits. Everything outside the target's clip
// rectangle is discarded; each primitive returns how many pixels it covered so that the API
// can charge the CPU for them.
#pragma once

#include <cstdint>

struct KelmBitmap;

// Brightness rank of each colour (used by the adaptive tint).
extern const int col_to_b[16];

// The clip rectangle of a bitmap, limited to the bitmap itself (right and bottom exclusive).
struct RasterClip {
  int x0, y0, x1, y1;
};
RasterClip raster_clip(const KelmBitmap *bmp);

// The write rule: the bits of the source colour allowed by the read mask replace the bits of
// the destination allowed by the write mask.
void raster_write(uint8_t *p, int c);

// The same rule with both masks read once, for the pixels of one span, sprite or line.
struct RasterWriter {
  int rw, keep;  // read mask AND write mask; the destination bits the write mask leaves
  void operator()(uint8_t *p, int c) const { *p = (uint8_t)(((rw & c) | (*p & keep)) & 15); }
};
RasterWriter raster_writer();  // from the current draw state

int draw_hline(KelmBitmap *bmp, int xa, int xb, int y, int col);
int draw_hline_inv(KelmBitmap *bmp, int xa, int xb, int y, int col);
int draw_vline(KelmBitmap *bmp, int x, int ya, int yb, int col);
void putpixel(KelmBitmap *bmp, int x, int y, int col, int pattern);
void putpixel_noclip(KelmBitmap *bmp, int x, int y, int col, int pattern);
int draw_line(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col);
int draw_rectfill(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col);
// x0..y1 are 16.16 numbers (camera applied); mx, my, mdx, mdy map coordinates in fixed point
// with `precision` fraction bits (13 when negative).
int draw_tline(KelmBitmap *bmp, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mx, int32_t my,
               int32_t mdx, int32_t mdy, int layers, int precision);
// Replaces every pixel of the rectangle by a dark/light tint (mode 0) or an adaptive two-tone
// split at the brightness that leaves a third of the pixels dark (mode 1).
void draw_tinted_rect_adaptive(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int mode);
