// Frame presentation: the scaling rules, the frame rectangle, the frame-rate measure, and
// frames presented on SDL's dummy video driver read back through the renderer or the
// window surface.
#include <SDL.h>

#include <initializer_list>

#include "engine/tests/platform_fixture.h"
#include "engine/text.h"

namespace {

TEST(VideoScaling, PixelPerfectAndFrameRectangle) {
  kelm_config_default();
  struct Case {
    int pw, ph, ww, wh, windowed;
    int perfect;
    DestRect rect;
  };
  const Case cases[] = {
      // Relatively narrower page: heights decide, 128 * 8 = 1024 >= 972.
      {128, 128, 1920, 1080, 0, 1, {448, 28, 1024, 1024}},
      // 128 * 7 = 896 < 900: stretched, aspect kept.
      {128, 128, 1000, 1000, 0, 0, {0, 0, 1000, 1000}},
      // A windowed window at least as large as the page is always whole-number scaled.
      {128, 128, 200, 150, 1, 1, {36, 11, 128, 128}},
      // Wider page in a tall window: widths decide (320 * 3 = 960 >= 900) ...
      {320, 180, 1000, 1000, 0, 1, {20, 230, 960, 540}},
      // ... (350 * 2 = 700 < 900): stretched to the full width, aspect kept.
      {350, 180, 1000, 1000, 0, 0, {0, 243, 1000, 514}},
      // 720 wide and more: never automatically pixel-perfect.
      {720, 400, 1440, 800, 0, 0, {0, 0, 1440, 800}},
      // A page larger than the window: scale 1, centred and cropped.
      {256, 256, 200, 100, 0, 0, {50, 0, 100, 100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh);
    const int perfect = kelm_pixel_perfect_for(c.pw, c.ph, c.ww, c.wh, c.windowed);
    EXPECT_EQ(perfect, c.perfect);
    const DestRect r = kelm_dest_rect_for(c.pw, c.ph, c.ww, c.wh, perfect);
    EXPECT_EQ(r.x, c.rect.x);
    EXPECT_EQ(r.y, c.rect.y);
    EXPECT_EQ(r.w, c.rect.w);
    EXPECT_EQ(r.h, c.rect.h);
  }
  const DestRect cropped = kelm_dest_rect_for(256, 256, 200, 100, 1);
  EXPECT_EQ(cropped.x, -28);
  EXPECT_EQ(cropped.y, -78);
  EXPECT_EQ(cropped.w, 256);
  // The option wins: 720 wide is pixel-perfect only when asked for.
  cconfig.pixel_perfect = 1;
  EXPECT_EQ(kelm_pixel_perfect_for(720, 400, 1440, 800, 0), 1);
  cconfig.pixel_perfect = 0;
  EXPECT_EQ(kelm_pixel_perfect_for(128, 128, 1920, 1080, 0), 0);
  cconfig.pixel_perfect = -1;
  EXPECT_EQ(kelm_pixel_perfect_for(128, 128, 0, 1080, 0), 0);
}

class Video : public PlatformTest {
 protected:
  void SetUp() override { start(); }

  // Palette entry 5 is red; the page is filled with it and one green (9) pixel at (63, 63).
  void paint() {
    KelmPalette pal{};
    pal.rgb[5 * 3] = 255;
    pal.rgb[9 * 3 + 1] = 255;
    kelm_set_palette(&pal);
    kelm_rectfill(kelm_back_page, 0, 0, kelm_back_page->w - 1, kelm_back_page->h - 1, 5);
    kelm_putpixel(kelm_back_page, kelm_back_page->w - 1, kelm_back_page->h - 1, 9);
  }

  // The frame placed at (x, y), w x h, and presented.
  DestRect present_at(int x, int y, int w, int h) {
    cconfig.draw_rect_x = x;
    cconfig.draw_rect_y = y;
    cconfig.draw_rect_w = w;
    cconfig.draw_rect_h = h;
    return present();
  }

  // A 64 x 64 window drawn on its own surface (no renderer), with a 32 x 32 page painted.
  void open_painted_surface() {
    cconfig.software_blit = 1;
    ASSERT_EQ(open_window(64, 64, 32, 32, 8), 0);
    ASSERT_EQ(kelm_sdl::sdl_renderer, nullptr);
    paint();
  }

  // Asks for a window of window_w x window_h, then opens the windowed screen with a page of w x h.
  int open_window(int window_w, int window_h, int w, int h, int depth) {
    kelm_set_window_size(window_w, window_h);
    return kelm_set_screen(w, h, depth, KELM_SCREEN_WINDOWED);
  }

  // Shows the back page; where on the window it went.
  DestRect present() {
    kelm_blit_back_page();
    DestRect r;
    get_dest_rect(&r);
    return r;
  }

  struct Pixel {
    int x, y;
    uint32_t argb;
  };
  void expect_pixels(std::initializer_list<Pixel> want) {
    for (const Pixel &p : want) EXPECT_EQ(read_pixel(p.x, p.y), p.argb) << "at " << p.x << "," << p.y;
  }

  // How many pixels of the window's w x h block at (x, y) have the colour argb.
  int count_colour(int x, int y, int w, int h, uint32_t argb) {
    int n = 0;
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++) n += read_pixel(x + i, y + j) == argb;
    return n;
  }

  uint32_t read_pixel(int x, int y) {
    uint32_t px = 0;
    SDL_Rect one{x, y, 1, 1};
    if (kelm_sdl::sdl_renderer) {
      EXPECT_EQ(SDL_RenderReadPixels(kelm_sdl::sdl_renderer, &one, SDL_PIXELFORMAT_ARGB8888, &px, 4), 0);
      return px;
    }
    SDL_Surface *s = SDL_GetWindowSurface(kelm_sdl::sdl_window);
    if (!s) return 0;
    const uint32_t raw = static_cast<uint32_t *>(s->pixels)[y * (s->pitch / 4) + x];
    Uint8 r, g, b;
    SDL_GetRGB(raw, s->format, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
  }
};

TEST_F(Video, PresentedFrameMatchesThePalette) {
  ASSERT_EQ(open_window(128, 128, 64, 64, 8), 0);
  ASSERT_NE(kelm_sdl::sdl_renderer, nullptr);
  paint();
  const DestRect r = present();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.w, 128);
  // Scale 2: the last page pixel covers the window's last 2x2.
  expect_pixels(
      {{r.x, r.y, 0xFFFF0000u}, {127, 127, 0xFF00FF00u}, {126, 126, 0xFF00FF00u}, {125, 125, 0xFFFF0000u}});
  // A palette change shows in the next frame.
  KelmPalette blue{};
  blue.rgb[5 * 3 + 2] = 255;
  kelm_set_palette(&blue);
  kelm_blit_back_page();
  EXPECT_EQ(read_pixel(0, 0), 0xFF0000FFu);
}

TEST_F(Video, ThirtyTwoBitPageAndDrawRect) {
  ASSERT_EQ(open_window(100, 100, 50, 50, 32), 0);
  kelm_rectfill(kelm_back_page, 0, 0, 49, 49, 0xFF123456u);
  cconfig.draw_rect_x = 10;
  cconfig.draw_rect_y = 20;
  cconfig.draw_rect_w = 30;
  cconfig.draw_rect_h = 40;
  const DestRect r = present();
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.h, 40);
  expect_pixels({{10, 20, 0xFF123456u}, {9, 20, 0xFF000000u}, {40, 20, 0xFF000000u}});
}

TEST_F(Video, ScalingModesAndFullscreenToggle) {
  ASSERT_EQ(open_window(200, 100, 64, 64, 8), 0);
  paint();
  DestRect r;
  get_dest_rect(&r);  // windowed and larger than the page: whole-number scale 1
  EXPECT_EQ(r.w, 64);
  EXPECT_EQ(r.x, 68);
  cconfig.pixel_perfect = 0;  // stretched: the full height, aspect kept
  get_dest_rect(&r);
  EXPECT_EQ(r.w, 100);
  EXPECT_EQ(r.h, 100);
  EXPECT_EQ(r.x, 50);
  kelm_blit_back_page();
  expect_pixels({{50, 0, 0xFFFF0000u}, {49, 0, 0xFF000000u}});
  cconfig.pixel_perfect = -1;

  int x0, y0;
  SDL_GetWindowPosition(kelm_sdl::sdl_window, &x0, &y0);
  kelm_toggle_fullscreen();
  EXPECT_EQ(kelm_get_windowed(), 0);
  int w, h;
  SDL_GetWindowSize(kelm_sdl::sdl_window, &w, &h);
  EXPECT_EQ(w, kelm_get_desktop_width());
  EXPECT_EQ(h, kelm_get_desktop_height());
  EXPECT_GT(w, 0);
  r = present();
  EXPECT_EQ(read_pixel(r.x, r.y), 0xFFFF0000u);
  // Back to the window: the same place and size as before.
  kelm_toggle_fullscreen();
  EXPECT_EQ(kelm_get_windowed(), 1);
  int x1, y1;
  SDL_GetWindowPosition(kelm_sdl::sdl_window, &x1, &y1);
  SDL_GetWindowSize(kelm_sdl::sdl_window, &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0);
  EXPECT_EQ(kelm_back_page->w, 64);  // the back page survives the toggles
}

TEST_F(Video, SoftwareWindowSurface) {
  cconfig.software_blit = 1;
  ASSERT_EQ(open_window(128, 64, 64, 64, 8), 0);
  EXPECT_EQ(kelm_sdl::sdl_renderer, nullptr);
  ASSERT_NE(kelm_sdl::sdl_window, nullptr);
  paint();
  const DestRect r = present();
  EXPECT_EQ(r.x, 32);
  expect_pixels({{32, 0, 0xFFFF0000u}, {31, 0, 0xFF000000u}, {95, 63, 0xFF00FF00u}});
  // The frame rate is written in white into the frame itself, at its top left.
  kelm_text_init();
  cconfig.show_fps = 1;
  present();
  EXPECT_GT(count_colour(32, 0, 64, 8, 0xFFFFFFFFu), 0);
  EXPECT_EQ(count_colour(32, 8, 64, 8, 0xFFFF0000u), 64 * 8);
  kelm_text_exit();
}

// On the window's own surface a frame row shown twice is copied from the row above it. A
// frame placed one pixel in, one pixel narrower than what is left of the 64-pixel surface, as
// wide and one wider: each copied row ends at the surface's last pixel, and the pixel left of
// the frame on the next row (where a row one too long would end) stays black.
TEST_F(Video, ARepeatedRowFillsTheSurfaceAtItsEndsAndOnePast) {
  ASSERT_NO_FATAL_FAILURE(open_painted_surface());
  for (const int width : {62, 63, 64}) {
    SCOPED_TRACE(width);
    present_at(1, 0, width, 64);
    const int shown = width < 63 ? width : 63;
    EXPECT_EQ(count_colour(0, 0, 1, 64, 0xFF000000u), 64);
    EXPECT_EQ(count_colour(1, 1, 63, 1, 0xFFFF0000u), shown);
    EXPECT_EQ(count_colour(1, 63, 63, 1, 0xFFFF0000u) + count_colour(1, 63, 63, 1, 0xFF00FF00u), shown);
  }
  // A frame of one pixel shows as one, and the rows it leaves, the last included, are cleared.
  present_at(5, 5, 1, 1);
  EXPECT_EQ(count_colour(0, 0, 64, 64, 0xFF000000u), 64 * 64 - 1);
  EXPECT_EQ(read_pixel(5, 5), 0xFFFF0000u);
  // With no draw rectangle and no back page there is no place for a frame: the surface is only
  // cleared.
  cconfig.draw_rect_w = 0;
  KelmBitmap *page = kelm_back_page;
  kelm_back_page = nullptr;
  kelm_blit_to_video_plat(page, nullptr, 0, 0, 0, 0, 0, 0);
  kelm_back_page = page;
  EXPECT_EQ(count_colour(0, 0, 64, 64, 0xFF000000u), 64 * 64);
}

// A frame placed at the surface's last column or row, on the edge past it, or one further is
// held to start on that last column or row: the frame's first column (or row) shows there and
// nothing else is drawn.
TEST_F(Video, AFrameAtOrPastTheSurfacesEdgeShowsItsFirstColumnOrRowOnTheLast) {
  ASSERT_NO_FATAL_FAILURE(open_painted_surface());
  for (const int at : {63, 64, 65}) {
    SCOPED_TRACE(at);
    present_at(at, 0, 64, 64);
    EXPECT_EQ(count_colour(63, 0, 1, 64, 0xFFFF0000u), 64);
    EXPECT_EQ(count_colour(0, 0, 63, 64, 0xFF000000u), 63 * 64);
    present_at(0, at, 64, 64);
    EXPECT_EQ(count_colour(0, 63, 64, 1, 0xFFFF0000u), 64);
    EXPECT_EQ(count_colour(0, 0, 64, 63, 0xFF000000u), 64 * 63);
  }
  cconfig.draw_rect_w = 0;
}

TEST_F(Video, FrameRateOverlayNeedsAFrameAtLeast128Wide) {
  ASSERT_EQ(open_window(256, 256, 128, 128, 8), 0);
  ASSERT_NE(kelm_sdl::sdl_renderer, nullptr);
  paint();
  kelm_text_init();
  cconfig.show_fps = 1;
  struct Case {
    int rect_w;  // 0: the window's own rectangle (256 wide)
    bool overlay;
  };
  for (const Case c : {Case{0, true}, Case{127, false}, Case{128, true}}) {
    cconfig.draw_rect_w = cconfig.draw_rect_h = c.rect_w;
    const DestRect r = present();
    EXPECT_EQ(count_colour(0, 0, 127, 8, 0xFFFFFFFFu) > 0, c.overlay) << r.w;
    if (!c.overlay) {
      EXPECT_EQ(count_colour(0, 0, 127, 8, 0xFFFF0000u), 127 * 8) << r.w;
    }
    EXPECT_EQ(count_colour(0, 8, 127, 8, 0xFFFF0000u), 127 * 8) << r.w;
  }
  kelm_text_exit();
}

TEST_F(Video, WindowSizeRulesAndIcon) {
  ASSERT_EQ(open_window(20, 600, 64, 64, 8), 0);
  EXPECT_NE(log_text().find(" window size: 640 540\n"), std::string::npos);
  EXPECT_EQ(cconfig.window_width, 640);
  EXPECT_EQ(kelm_screen->w, 640);
  EXPECT_EQ(kelm_screen->h, 540);
  // An identical back page stays, pixels included; another size is made anew.
  kelm_putpixel(kelm_back_page, 1, 1, 7);
  ASSERT_EQ(kelm_set_screen(64, 64, 8, KELM_SCREEN_WINDOWED), 0);
  EXPECT_EQ(kelm_getpixel(kelm_back_page, 1, 1), 7u);
  ASSERT_EQ(kelm_set_screen(32, 64, 8, KELM_SCREEN_WINDOWED), 0);
  EXPECT_EQ(kelm_getpixel(kelm_back_page, 1, 1), 0u);
  // Only 32-bit icons are taken.
  KelmBitmap *icon8 = kelm_create_bitmap(16, 16, 8);
  KelmBitmap *icon32 = kelm_create_bitmap(16, 16, 32);
  kelm_set_window_icon(icon8);
  kelm_set_window_icon(icon32);
  kelm_destroy_bitmap(icon8);
  kelm_video_exit();  // the icon is borrowed: freeing it is the application's business
  kelm_destroy_bitmap(icon32);
}

TEST_F(Video, FrameRate) {
  kelm_register_frame_start_for_fps();
  kelm_register_frame_end_for_fps();
  EXPECT_EQ(kelm_get_fps(), 1000);
  kelm_register_frame_start_for_fps();
  advance(3000);
  kelm_register_frame_end_for_fps();
  EXPECT_EQ(kelm_get_fps(), 1);
  kelm_register_frame_start_for_fps();
  advance(16);
  kelm_register_frame_end_for_fps();
  EXPECT_EQ(kelm_get_fps(), 62);
}

TEST_F(Video, WindowIsCentredOnTheChosenDisplayOffsetByItsPosition) {
  SDL_Rect bounds;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
  cconfig.display = 0;
  cconfig.window_x = 10;
  cconfig.window_y = 20;
  ASSERT_EQ(open_window(320, 200, 64, 64, 8), 0);
  int x, y;
  SDL_GetWindowPosition(kelm_sdl::sdl_window, &x, &y);
  EXPECT_EQ(x, bounds.x + 10 + (bounds.w - 320) / 2);
  EXPECT_EQ(y, bounds.y + 20 + (bounds.h - 200) / 2);
  EXPECT_NE(log_text().find("adding display boundary offset: 0 0 ("), std::string::npos);
}

TEST_F(Video, SystemInfoDump) {
  TearDown();
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  kelm_config_default();
  cconfig.log_system_info = 1;
  log_ = std::tmpfile();
  kelm_state.log = log_;
  ASSERT_EQ(kelm_system_init(), 0);
  started_ = true;
  const std::string log = log_text();
  EXPECT_NE(log.find("Built-in video drivers: 0 "), std::string::npos) << log;
  EXPECT_NE(log.find("Current video driver: dummy\n"), std::string::npos);
  EXPECT_NE(log.find("Built-in render drivers:\n"), std::string::npos);
  EXPECT_NE(log.find("  renderer software:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   texture formats ("), std::string::npos) << log;
  EXPECT_NE(log.find("Displays:\n"), std::string::npos);
  EXPECT_NE(log.find("  display_mode 0: 1024 x 768 ("), std::string::npos) << log;
}

class Framebuffer : public PlatformTest {
 protected:
  void SetUp() override { start(false, true); }
};

TEST_F(Framebuffer, NoWindowAlwaysActive) {
  EXPECT_NE(log_text().find(" running in framebuffer mode\n"), std::string::npos);
  ASSERT_EQ(kelm_set_screen(64, 64, 8, KELM_SCREEN_WINDOWED), 0);
  EXPECT_EQ(kelm_sdl::sdl_window, nullptr);
  kelm_system_active = 0;
  EXPECT_EQ(kelm_is_app_active(), 1);
  kelm_system_active = 1;
  kelm_blit_back_page();
  kelm_toggle_fullscreen();  // ignored
  EXPECT_EQ(kelm_get_windowed(), 1);
}

class Headless : public PlatformTest {
 protected:
  void SetUp() override { start(true); }
};

TEST_F(Headless, NoWindowAndADefaultPage) {
  EXPECT_NE(log_text().find(" running in headless mode\n"), std::string::npos);
  ASSERT_EQ(kelm_set_screen(0, 0, 8, KELM_SCREEN_KEEP_MODE), 0);
  EXPECT_EQ(kelm_sdl::sdl_window, nullptr);
  ASSERT_NE(kelm_back_page, nullptr);
  EXPECT_EQ(kelm_back_page->w, 384);
  EXPECT_EQ(kelm_back_page->h, 216);
  EXPECT_EQ(kelm_screen->w, 384);
  kelm_blit_back_page();  // nothing to show, nothing breaks
  EXPECT_EQ(kelm_flip_screen(), 1);
  kelm_toggle_fullscreen();  // ignored
  EXPECT_EQ(kelm_get_windowed(), 0);
  // The palette starts as a grey ramp.
  EXPECT_EQ(kelm_palette->rgb[3 * 200 + 1], 200);
}

}  // namespace
