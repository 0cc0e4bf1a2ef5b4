// Frame presentation: the 8-to-32-bit conversion through the engine palette, whole-number
// (pixel-perfect) or aspect-keeping scaling, the rectangle where the frame sits in the
// window, the renderer and software-window paths, and the frame-rate measure.
#pragma once
#include <cstdint>

struct KelmBitmap;
struct KelmPalette;

// Where the frame is drawn inside the window, in window pixels.
struct DestRect {
  int32_t x, y, w, h;
};

void kelm_set_palette(KelmPalette* pal);
void kelm_blit_back_page();
void kelm_blit_to_video_plat(KelmBitmap* src, KelmBitmap* screen, int sx, int sy, int dx, int dy, int w,
                             int h);
int kelm_flip_screen();
int kelm_get_pixel_perfect_plat();
void get_dest_rect(DestRect* rect);
void kelm_register_frame_start_for_fps();
void kelm_register_frame_end_for_fps();
int kelm_get_fps();

// The scaling rules on explicit sizes (the functions above apply them to the live window).
int kelm_pixel_perfect_for(int page_w, int page_h, int win_w, int win_h, int windowed);
DestRect kelm_dest_rect_for(int page_w, int page_h, int win_w, int win_h, int pixel_perfect);

// Connects the presenting copy of the raster (engine/gfx.h) to this module.
void kelm_video_install();
