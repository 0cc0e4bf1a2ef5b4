// Frame presentation, scaling and the frame-rate measure.
#include "engine/platform/video.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/text.h"

using namespace kelm_sdl;

namespace {

// Presents the engine's page in the window, scaled and centred, and measures the frame rate.
// Through the hook set by kelm_video_install, a frame reaches kelm_blit_to_video_plat, which has
// frame32 make it 32-bit and then hands it to the renderer path, or to the software path when
// there is no renderer. Both paths take the frame's place from get_dest_rect, which applies the
// pixel-perfect decision. The palette table and the conversion bitmap are kept between frames, and
// the bitmap is given up by video_release.
uint32_t emucol[256];
KelmBitmap *bmp32 = nullptr;  // cached 32-bit copy of an 8-bit frame
// Frames per second in 16.16 fixed point; kelm_get_fps drops the lower 16 bits.
int smoothed_fps = 60 << 16;
int frame_start_t = 0;

void rebuild_emucol() {
  for (int i = 0; i < 256; i++) {
    const uint8_t *c = kelm_palette ? kelm_palette->rgb + i * 3 : nullptr;
    // Builds an opaque ARGB word: palette bytes 255, 128, 0 become 0xFFFF8000. Without an engine
    // palette each entry is opaque black.
    emucol[i] = c ? 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2] : 0xFF000000u;
  }
}

// The 32-bit frame to present: the source itself, or its conversion through emucol.
KelmBitmap *frame32(KelmBitmap *src) {
  if (src->bpp == 32) return src;
  // Redone for each 8-bit frame, so a palette change shows at the next present without any notice
  // to this module.
  rebuild_emucol();
  if (!bmp32 || bmp32->w != src->w || bmp32->h != src->h) {
    bmp32 = kelm_destroy_bitmap(bmp32);
    bmp32 = kelm_create_bitmap(src->w, src->h, 32);
    // The frame is dropped by the caller; the next present tries to create the bitmap again.
    if (!bmp32) return nullptr;
  }
  for (int y = 0; y < src->h; y++) {
    const uint8_t *s = src->rows[y];
    auto *d = reinterpret_cast<uint32_t *>(bmp32->rows[y]);
    for (int x = 0; x < src->w; x++) d[x] = emucol[s[x]];
  }
  return bmp32;
}

void present_renderer(KelmBitmap *frame) {
  // The texture is kept while the frame size stays the same, and made anew when it changes or the
  // last creation failed.
  if (!sdl_texture || sdl_texture_w != frame->w || sdl_texture_h != frame->h) {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    frame->w, frame->h);
    sdl_texture_w = sdl_texture ? frame->w : 0;
    sdl_texture_h = sdl_texture ? frame->h : 0;
  }
  // The pitch is given as width times 4, so the frame's rows must follow each other in data
  // without gaps.
  if (sdl_texture) SDL_UpdateTexture(sdl_texture, nullptr, frame->data, frame->w * 4);
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  // Clearing the whole window first keeps the bars around the frame black.
  SDL_RenderClear(sdl_renderer);
  DestRect r;
  get_dest_rect(&r);
  // The scale-quality hint only reaches textures made after it; the frame texture follows
  // the current decision too.
  if (sdl_texture)
    SDL_SetTextureScaleMode(sdl_texture,
                            kelm_get_pixel_perfect() == 1 ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
  if (r.w > 0 && r.h > 0 && sdl_texture) {
    SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_RenderCopy(sdl_renderer, sdl_texture, nullptr, &dst);
    // The counter is drawn after the frame, so it lies on top, and at a fixed 128 x 8 pixels
    // whatever the frame's scale. A frame area smaller than that goes without it.
    if (cconfig.show_fps && r.w >= 128 && r.h >= 8 && fps_texture && fps_bmp) {
      char text[32];
      std::snprintf(text, sizeof text, "%03d fps", kelm_get_fps());
      kelm_clear_bitmap(fps_bmp);
      kelm_draw_text_ex(fps_bmp, text, kelm_font2, 1, 1, 0, 0xFFFFFFFFu);
      SDL_UpdateTexture(fps_texture, nullptr, fps_bmp->data, fps_bmp->w * 4);
      SDL_Rect o{0, 0, 128, 8};
      SDL_RenderCopy(sdl_renderer, fps_texture, nullptr, &o);
    }
  }
  SDL_RenderPresent(sdl_renderer);
}

void present_software(KelmBitmap *frame) {
  // Here the counter goes into the frame itself before scaling, so it grows with the picture.
  if (cconfig.show_fps) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", kelm_get_fps());
    kelm_draw_text_phat(frame, text, kelm_font1, 1, 1, 0, 0, 0xFFFFFF);
  }
  SDL_Surface *surface = SDL_GetWindowSurface(sdl_window);
  if (!surface) return;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  // Rows are written as 32-bit words: a surface of another depth is left alone.
  if (surface->pixels && surface->format->BytesPerPixel == 4) {
    DestRect r;
    get_dest_rect(&r);
    const int sw = surface->w, sh = surface->h;
    for (int y = 0; y < sh; y++)
      std::memset(static_cast<uint8_t *>(surface->pixels) + y * surface->pitch, 0, sw * 4);
    // Position and size are cut to the surface, because the loops below write straight into its
    // memory.
    int x = std::clamp(r.x, 0, sw - 1), y = std::clamp(r.y, 0, sh - 1);
    int w = std::min(r.w, sw - x), h = std::min(r.h, sh - y);
    if (w > 0 && h > 0) {
      // Source pixels per window pixel in 16.16: a 240-pixel row over 960 pixels gives 16384, so
      // each source pixel is used four times. Rounding down keeps the last index below the frame's
      // width.
      const int64_t step = int64_t(frame->w) * 65536 / w;
      int prev_src = -1;
      uint32_t *prev_row = nullptr;
      for (int i = 0; i < h; i++) {
        auto *d =
            reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(surface->pixels) + (y + i) * surface->pitch) +
            x;
        const int src_row = static_cast<int>(int64_t(i) * frame->h / h);
        // When scaling up, several window rows come from one source row; the repeats are copied
        // from the row just written rather than sampled again.
        if (src_row == prev_src && prev_row) {
          std::memcpy(d, prev_row, size_t(w) * 4);
        } else {
          const auto *s = reinterpret_cast<const uint32_t *>(frame->rows[src_row]);
          int64_t pos = 0;
          for (int j = 0; j < w; j++, pos += step) d[j] = s[pos >> 16];
        }
        prev_src = src_row;
        prev_row = d;
      }
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  SDL_UpdateWindowSurface(sdl_window);
}

void present_hook(KelmBitmap *src, int sx, int sy, int dx, int dy, int w, int h) {
  kelm_blit_to_video_plat(src, kelm_screen, sx, sy, dx, dy, w, h);
}

}  // namespace

void kelm_sdl::video_release() { bmp32 = kelm_destroy_bitmap(bmp32); }

void kelm_video_install() {
  kelm_gfx_platform.present = present_hook;
  kelm_gfx_platform.pixel_perfect = kelm_get_pixel_perfect_plat;
}

void kelm_set_palette(KelmPalette *pal) {
  // The colours are copied into the engine's palette and the pointer stays, so whoever holds
  // kelm_palette sees the new ones.
  if (!pal || !kelm_palette || pal == kelm_palette) return;
  std::memcpy(kelm_palette->rgb, pal->rgb, sizeof pal->rgb);
}

void kelm_blit_back_page() {
  if (!kelm_back_page || !kelm_screen) return;
  kelm_blit(kelm_back_page, kelm_screen, 0, 0, 0, 0, kelm_screen->w, kelm_screen->h);
}

void kelm_blit_to_video_plat(KelmBitmap *src, KelmBitmap *, int sx, int sy, int dx, int dy, int, int) {
  // Only a copy from origin to origin counts as a frame to show; the size arguments are ignored
  // and the whole source is presented.
  if (sx || sy || dx || dy || !src || !src->rows) return;
  if (!sdl_window) return;  // framebuffer mode or a failed software window: nothing to show
  KelmBitmap *frame = frame32(src);
  if (!frame) return;
  if (sdl_renderer)
    present_renderer(frame);
  else
    present_software(frame);
}

int kelm_flip_screen() { return cconfig.headless ? 1 : 0; }

int kelm_pixel_perfect_for(int page_w, int page_h, int win_w, int win_h, int windowed) {
  // A setting of 0 or more overrides the rules below; a negative one leaves the choice to them.
  if (cconfig.pixel_perfect >= 0) return cconfig.pixel_perfect;
  if (page_w >= 720) return 0;
  if (win_w <= 0 || win_h <= 0 || page_w <= 0 || page_h <= 0) return 0;
  if (windowed && win_w >= page_w && win_h >= page_h) return 1;
  // Whole-number scaling is chosen if it fills at least 90% of the tighter side. A 240 x 136 page
  // in 1000 x 600 is bound by width: 4 x 240 = 960 reaches 900, so 1. In 1100 x 700 the same 960
  // misses 990, so 0.
  if (page_w * 256 / page_h > win_w * 256 / win_h) return page_w * (win_w / page_w) >= win_w * 9 / 10 ? 1 : 0;
  return page_h * (win_h / page_h) >= win_h * 9 / 10 ? 1 : 0;
}

int kelm_get_pixel_perfect_plat() {
  if (!kelm_back_page) return 0;
  return kelm_pixel_perfect_for(kelm_back_page->w, kelm_back_page->h, kelm_get_window_width(),
                                kelm_get_window_height(), kelm_get_windowed());
}

DestRect kelm_dest_rect_for(int pw, int ph, int ww, int wh, int pixel_perfect) {
  DestRect r{0, 0, 0, 0};
  if (ww <= 0 || wh <= 0 || pw <= 0 || ph <= 0) return r;
  if (pixel_perfect == 1) {
    // A page larger than the window stays at factor 1, and its offsets turn negative to keep it
    // centred.
    int m = 1;
    if (pw <= ww && ph <= wh) m = std::min(ww / pw, wh / ph);
    r.w = pw * m;
    r.h = ph * m;
    r.x = (ww - r.w) / 2;
    r.y = (wh - r.h) / 2;
  } else if (static_cast<float>(pw) / static_cast<float>(ph) >
             static_cast<float>(ww) / static_cast<float>(wh)) {
    // The page is wider in shape than the window, so the width is filled: 240 x 136 in 1000 x 600
    // becomes 1000 x 566 at y = 17.
    r.w = ww;
    r.h = static_cast<int>(static_cast<float>(ph) * static_cast<float>(ww) / static_cast<float>(pw));
    r.x = 0;
    r.y = (wh - r.h) / 2;
  } else {
    r.h = wh;
    r.w = static_cast<int>(static_cast<float>(pw) * static_cast<float>(wh) / static_cast<float>(ph));
    r.x = (ww - r.w) / 2;
    r.y = 0;
  }
  return r;
}

void get_dest_rect(DestRect *rect) {
  *rect = DestRect{0, 0, 0, 0};
  // A configured rectangle wins over all scaling rules and needs neither a window nor a page.
  if (cconfig.draw_rect_w > 0 && cconfig.draw_rect_h > 0) {
    *rect = DestRect{cconfig.draw_rect_x, cconfig.draw_rect_y, cconfig.draw_rect_w, cconfig.draw_rect_h};
    return;
  }
  int ww, wh;
  window_size(&ww, &wh);
  if (ww <= 0 || wh <= 0 || !kelm_back_page) return;
  const int perfect = kelm_get_pixel_perfect();
  if (video_started) SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, perfect == 1 ? "nearest" : "linear");
  *rect = kelm_dest_rect_for(kelm_back_page->w, kelm_back_page->h, ww, wh, perfect);
}

void kelm_register_frame_start_for_fps() { frame_start_t = kelm_get_time(); }

void kelm_register_frame_end_for_fps() {
  const int dt = kelm_get_time() - frame_start_t;
  // The end of one frame also starts the next measure, so calling only this method each frame
  // still works.
  frame_start_t = kelm_get_time();
  // Whole-number division: 16 ms gives 62. No elapsed time counts as 1000, and the cap of 1000 ms
  // keeps the result from falling below 1.
  smoothed_fps = dt <= 0 ? 1000 << 16 : (1000 / std::min(dt, 1000)) << 16;
}

int kelm_get_fps() { return smoothed_fps >> 16; }
