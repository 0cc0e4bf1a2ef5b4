// Software raster: bitmaps, palettes, the clip rectangle, primitives, flood fill, copies,
// sprites, scaled copies, the presenting copy and the palette fade.
//
// Drawing never reports errors. Colours are unsigned 32-bit values (an 8-bit target keeps the
// low byte). Every written pixel lies inside the target's clip rectangle (low edges inclusive,
// high edges exclusive); reads outside it give 0. A bitmap without a row table (the window
// header `kelm_screen`) is never written by the primitives.
#pragma once

#include <cstdint>

struct KelmBitmap {
  int32_t w;
  int32_t h;
  int32_t bpp;     // 8 (palette index per byte) or 32 (0xAARRGGBB per word)
  uint8_t* data;   // w * h * bpp/8 bytes, owned when made by kelm_create_bitmap
  uint8_t** rows;  // h pointers; every pixel access goes through these
  int32_t flags;   // application value, never read by drawing
  int32_t clip_x0, clip_x1, clip_y0, clip_y1;
};

struct KelmPalette {
  uint8_t rgb[768];  // 256 entries of red, green, blue
};

struct KelmClipData {
  int32_t clip_x0, clip_x1, clip_y0, clip_y1;
};

// Platform globals: the window header, the application's frame and the engine palette. The
// platform layer creates them; they are null until it does.
extern KelmBitmap* kelm_screen;
extern KelmBitmap* kelm_back_page;
extern KelmPalette* kelm_palette;
extern KelmClipData kelm_clipdat;

// The seam to the platform layer. Hooks left null mean there is no window: presenting copies
// show nothing, the palette is only changed in `kelm_palette`, presentation is not pixel-perfect.
struct KelmGfxPlatform {
  // Shows the rectangle (sx, sy, w, h) of src at (dx, dy) of the window; already clipped.
  void (*present)(KelmBitmap* src, int sx, int sy, int dx, int dy, int w, int h);
  void (*set_palette)(KelmPalette* pal);
  // The platform's own pixel-perfect answer (window and back-page sizes).
  int (*pixel_perfect)();
};
extern KelmGfxPlatform kelm_gfx_platform;

// Bitmaps and palettes
KelmBitmap* kelm_create_bitmap(int w, int h, int bpp);
KelmBitmap* kelm_destroy_bitmap(KelmBitmap* bmp);
void kelm_clear_bitmap(KelmBitmap* bmp);
KelmPalette* kelm_create_palette();
void kelm_destroy_palette(KelmPalette* pal);

// Clip rectangle
void kelm_set_clip(KelmBitmap* bmp, int x0, int y0, int x1, int y1);
void kelm_reset_clip(KelmBitmap* bmp);
void kelm_save_clip(KelmBitmap* bmp);
void kelm_restore_clip(KelmBitmap* bmp);
int code_point(KelmBitmap* bmp, int x, int y);
void kelm_clip(KelmBitmap* src, KelmBitmap* dst, int* sx, int* sy, int* dx, int* dy, int* w, int* h);

// Pixels, lines and rectangles (corners inclusive, in either order)
void kelm_putpixel(KelmBitmap* bmp, int x, int y, uint32_t col);
void kelm_put_pixel(KelmBitmap* bmp, int x, int y, uint32_t col);
uint32_t kelm_getpixel(KelmBitmap* bmp, int x, int y);
void kelm_hline(KelmBitmap* bmp, int x0, int x1, int y, uint32_t col);
void kelm_vline(KelmBitmap* bmp, int x, int y0, int y1, uint32_t col);
void kelm_line(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col);
void kelm_line_noclip(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col);
void kelm_rect(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col);
void kelm_rectfill(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t col);
void kelm_rect_lit(KelmBitmap* bmp, int x0, int y0, int x1, int y1, uint32_t edge_a, uint32_t fill,
                   uint32_t edge_b);

// Colours and depth conversion
int kelm_find_colour(int r, int g, int b, const KelmPalette* pal);
void kelm_convert_bitmap(KelmBitmap* src, KelmBitmap* dst, const KelmPalette* pal);

// Fills the 4-connected area of the seed's colour (8-bit bitmaps up to 65,535 pixels a side).
void kelm_floodfill(KelmBitmap* bmp, int x, int y, uint32_t col);

// Copies and sprites: source, destination, source x, y, destination x, y, width, height.
void kelm_blit(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h);
void kelm_draw_sprite(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h);
void kelm_draw_sprite_col(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h,
                          uint32_t col, int flags);
void kelm_draw_sprite_pal(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h,
                          const uint8_t* table);
void kelm_draw_sprite_shadow(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h,
                             const uint8_t* table);
void kelm_draw_sprite_h(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h);
void kelm_stretch_blit(KelmBitmap* src, KelmBitmap* dst, int x, int y, int w, int h, int flags);
uint32_t kelm_blend32(uint32_t d, uint32_t s, int alpha);

// Row workers for rectangles that are already clipped.
void kelm_draw_sprite8(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h);
void kelm_draw_sprite32(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h);
void kelm_draw_sprite8_h(KelmBitmap* src, KelmBitmap* dst, int sx, int sy, int dx, int dy, int w, int h);

int kelm_get_pixel_perfect();
int kelm_get_preblit_scale();
void kelm_fade_palette_moment(const KelmPalette* pal_a, const KelmPalette* pal_b, int t);
