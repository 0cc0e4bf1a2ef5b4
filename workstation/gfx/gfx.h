// The rasteriser: spans, pixels, rectangles, lines, ellipses, rounded rectangles, sprites,
// textured lines and the rectangle copy between typed arrays. Every pixel is computed from
// the source colour, the pixel already in the bitmap, and the draw state and colour tables
// in the current process's RAM (see drawstate.h for their layout):
//
//  - shapes: the fill pattern picks the low or high byte of the colour word; table
//    (s | d & target) >> 6 maps (s, d & target) to the byte written under the write mask;
//  - sprites and textured lines: the source pixel is the colour, and a set pattern bit moves
//    the lookup to tables 2 and 3.
//
// The engine's raster helpers write colours straight into its bitmaps; here every write goes
// through a process's colour tables and masks, and each call returns the work count the
// machine charges, so these primitives are the workstation's own.
//
// Coordinates are the bitmap's own pixels (the bindings subtract the camera). They are
// 64-bit so that values near the 32-bit limits, and the offsets added to them, clip without
// overflow. The clip is cproc's clip cache, also cut to the bitmap, so no primitive writes
// outside its bitmap whatever the cache holds. Every primitive returns a work count (0 when
// nothing is drawn, and for a NULL bitmap).
#pragma once

#include <cstdint>

#include "workstation/gfx/drawstate.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/typedarray.h"

// The masks the last primitive (or get_masks_shape) loaded; putpixel and the no-clip pixel
// calls draw with them.
struct MaskCache {
  int read_mask, write_mask, target_mask;
};
extern MaskCache mask_cache;

void get_masks_shape();

int draw_hline(userdata *b, int64_t x0, int64_t x1, int64_t y, int col);
int draw_hline_inv(userdata *b, int64_t xa, int64_t xb, int64_t y, int col);
void putpixel(userdata *b, int64_t x, int64_t y, int col);
void put_shape_pixel_noclip(userdata *b, int64_t x, int64_t y, int col);
int getpixel(userdata *b, int64_t x, int64_t y);
int rectfill(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col);
int rectfill_raw(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int value);
void rectfill_shadow(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
// Ends may lie anywhere in the 32-bit range (and a little beyond).
int draw_line(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col);
int blit(userdata *src, userdata *dst, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h);

// Ellipses. Radii above kEllipseMaxRadius draw nothing: the stepping visits every point of
// the outline, so a larger figure would hold the machine for seconds (and its error terms
// would leave 64 bits) for pixels that lie almost all outside any bitmap.
constexpr int64_t kEllipseMaxRadius = 1 << 20;
int draw_ellipse_1(userdata *b, int64_t cx, int64_t cy, int64_t rx, int64_t ry, int64_t ex, int64_t ey,
                   int col);
int fill_ellipse_1(userdata *b, int64_t cx, int64_t cy, int64_t rx, int64_t ry, int64_t ex, int64_t ey,
                   int col);
int draw_oval(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col);
int draw_filloval(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int col);
int draw_rrect(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ex, int64_t ey, int col);
int draw_rrectfill(userdata *b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t ex, int64_t ey,
                   int col);

// Sprites and textured lines.
// Clips a copy of w x h pixels from (sx, sy) of src to (dx, dy) of dst's clip; h becomes 0
// when nothing is left (w or h may also come out zero or negative).
void clip_bitmaps(const userdata *src, const userdata *dst, int64_t *sx, int64_t *sy, int64_t *dx,
                  int64_t *dy, int64_t *w, int64_t *h);
int draw_spr(userdata *src, userdata *dst, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w,
             int64_t h, bool flip_x, bool flip_y);
// Affine textured line from a u8 source; texel positions outside the source are skipped.
int draw_tline_sspr(userdata *src, userdata *dst, int64_t x0, int64_t y0, int64_t x1, int64_t y1, double u0,
                    double v0, double u1, double v1);
enum : int { TLINE_OMIT_LAST = 0x100, TLINE_SUBPIXEL = 0x200, TLINE_EXACT = 0x400 };
int draw_tline3d(userdata *src, userdata *dst, int flags, double x0, double y0, double x1, double y1,
                 double u0, double v0, double u1, double v1, double w0, double w1);

// The clip cache as the rasteriser uses it: cut to the bitmap.
struct ClipRect {
  int64_t x0, x1, y0, y1;
};
ClipRect gfx_clip(const userdata *b);
