// Curve rasterisers: one integer raster-ellipse algorithm for every oval, circle and rounded-
// rectangle corner, as outline points or filled spans, with the box routines around it (quick
// rejection, covered clip, inverted fill). Counts are returned for the CPU charge.
#pragma once

#include <cstdint>

struct KelmBitmap;

int draw_ellipse_1(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int col);
int fill_ellipse_1_64bit(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int col);
int fill_ellipse_1_32bit(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int col);
int draw_oval(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col);
int draw_filloval(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int col);
int draw_rrect(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int ex, int ey, int col);
int draw_rrectfill(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int ex, int ey, int col);
void draw_circle(KelmBitmap *bmp, int cx, int cy, int r, int col);

// Plain variants for the editors' own bitmaps: the value is written unchanged, clipped to the
// bitmap's clip rectangle, without pattern, masks or palette.
void draw_oval_editor(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int value);
int draw_ellipse_1_editor(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int value);
void draw_filloval_editor(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int value);
int fill_ellipse_1_editor(KelmBitmap *bmp, int cx, int cy, int rx, int ry, int ex, int ey, int value);
int draw_line_editor(KelmBitmap *bmp, int x0, int y0, int x1, int y1, int value);
