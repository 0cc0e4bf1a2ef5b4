// Golden-pixel tests of copies, sprites, mirrored and scaled copies, the presenting copy and
// the palette fade.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/tests/bitmap_fixture.h"

namespace {

// The engine globals a test sets, put back afterwards.
struct PlatformScope {
  KelmBitmap* screen = kelm_screen;
  KelmBitmap* back = kelm_back_page;
  KelmPalette* pal = kelm_palette;
  KelmGfxPlatform plat = kelm_gfx_platform;
  KelmConfig cfg = cconfig;
  ~PlatformScope() {
    kelm_screen = screen;
    kelm_back_page = back;
    kelm_palette = pal;
    kelm_gfx_platform = plat;
    cconfig = cfg;
  }
};

const std::vector<std::string> kSprite = {"12.", "3.4", ".56"};

TEST(GfxBlit, ClipsAgainstSourceAndDestination) {
  Bmp src(3, 3);
  load(src, kSprite);
  struct Case {
    int sx, sy, dx, dy, w, h;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, 1, 3, 3, {".....", ".12..", ".3.4.", "..56.", "....."}},
      {-1, 0, 0, 0, 3, 3, {".12..", ".3...", "..5..", ".....", "....."}},  // negative sx: shifted right
      {0, 0, -1, -1, 3, 3, {".4...", "56...", ".....", ".....", "....."}},
      {0, 0, 3, 3, 3, 3, {".....", ".....", ".....", "...12", "...3."}},   // cut at the right and bottom
      {1, 1, 0, 0, 9, 9, {".4...", "56...", ".....", ".....", "....."}},   // cut to the source
      {0, 0, 5, 0, 3, 3, {".....", ".....", ".....", ".....", "....."}},   // wholly right
      {0, 0, -3, 0, 3, 3, {".....", ".....", ".....", ".....", "....."}},  // wholly left
      {0, 0, INT_MAX, INT_MAX, INT_MAX, INT_MAX, {".....", ".....", ".....", ".....", "....."}},
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, {".....", ".....", ".....", ".....", "....."}},
      {INT_MIN + 5, 0, INT_MIN, 0, INT_MAX, 3, {".....", ".....", ".....", ".....", "....."}},
      {0, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, {".....", ".....", ".....", ".....", "....."}},
  };
  for (const Case& c : cases) {
    Bmp dst(5, 5);
    kelm_blit(src, dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    EXPECT_EQ(pic(dst), c.want) << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy;
  }
  // The destination's clip rectangle, not its size, bounds the copy; zeros are copied too.
  Bmp dst(5, 5);
  kelm_rectfill(dst, 0, 0, 4, 4, 9);
  kelm_set_clip(dst, 1, 1, 3, 4);
  kelm_blit(src, dst, 0, 0, 0, 0, 3, 3);
  EXPECT_EQ(pic(dst), (std::vector<std::string>{"99999", "9.499", "95699", "99999", "99999"}));
}

TEST(GfxBlit, DepthsAndOverlappingRows) {
  PlatformScope scope;
  KelmPalette pal{};
  for (int i = 0; i < 256; i++) pal.rgb[i * 3] = static_cast<uint8_t>(i), pal.rgb[i * 3 + 2] = 7;
  kelm_palette = &pal;
  Bmp s8(2, 1), d32(2, 1, 32);
  load(s8, {".3"});
  kelm_blit(s8, d32, 0, 0, 0, 0, 2, 1);
  EXPECT_EQ(d32.px(0, 0), 0xFF000007u);  // index 0 becomes an opaque pixel
  EXPECT_EQ(d32.px(1, 0), 0xFF030007u);

  Bmp s32(2, 1, 32), d8(2, 1);
  s32.px(0, 0) = 0xFFFFFFFFu;
  kelm_blit(s32, d8, 0, 0, 0, 0, 2, 1);  // 32 into 8 bits: nothing
  EXPECT_EQ(d8->rows[0][0], 0);
  kelm_draw_sprite(s8, d32, 0, 0, 0, 0, 2, 1);  // sprites need equal depths
  kelm_blit(nullptr, d8, 0, 0, 0, 0, 2, 1);
  kelm_blit(s8, nullptr, 0, 0, 0, 0, 2, 1);

  // A bitmap moves its own rows upwards.
  Bmp m(2, 4);
  load(m, {"12", "34", "56", "78"});
  kelm_blit(m, m, 0, 1, 0, 0, 2, 3);
  EXPECT_EQ(pic(m), (std::vector<std::string>{"34", "56", "78", "78"}));
}

// A row copied into a destination 5 pixels wide, from sources one narrower, as wide and one
// wider, at both depths: the copy is cut at the row's end, and the rows around it (the same
// block: a row run long would spill into the next) keep their pixels.
TEST(GfxBlit, ARowFillsItsDestinationAtItsEndsAndOnePast) {
  for (const int bpp : {8, 32}) {
    for (const int width : {4, 5, 6}) {
      SCOPED_TRACE(std::to_string(bpp) + " bits, " + std::to_string(width) + " wide");
      Bmp src(width, 1, bpp);
      for (int x = 0; x < width; x++) {
        if (bpp == 8)
          src->rows[0][x] = static_cast<uint8_t>(x + 1);
        else
          src.px(x, 0) = static_cast<uint32_t>(x + 1);
      }
      Bmp dst(5, 3, bpp);
      kelm_rectfill(dst, 0, 0, 4, 2, 9);
      kelm_blit(src, dst, 0, 0, 0, 1, width, 1);
      EXPECT_EQ(pic(dst),
                (std::vector<std::string>{
                    "99999", std::string("12345").substr(0, width < 5 ? width : 5) + (width < 5 ? "9" : ""),
                    "99999"}));
      kelm_rectfill(dst, 0, 0, 4, 2, 9);
      kelm_blit(src, dst, 0, 0, 1, 2, width, 1);  // the last row, from its second pixel
      EXPECT_EQ(pic(dst).back(), "9" + std::string("1234").substr(0, width < 4 ? width : 4));
    }
  }
}

TEST(GfxSprite, TransparencyAndBlending) {
  Bmp src(3, 3), dst(4, 4);
  load(src, kSprite);
  kelm_rectfill(dst, 0, 0, 3, 3, 9);
  kelm_draw_sprite(src, dst, 0, 0, 1, 1, 3, 3);
  EXPECT_EQ(pic(dst), (std::vector<std::string>{"9999", "9129", "9394", "9956"}));

  // Clipping at every edge of a clip rectangle inside the bitmap, and far outside.
  struct Case {
    int dx, dy;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{{0, 0, {".....", "..4..", ".56..", ".....", "....."}},
                                         {2, 2, {".....", ".....", "..1..", ".....", "....."}},
                                         {2, 0, {".....", "..3..", ".....", ".....", "....."}},
                                         {0, 2, {".....", ".....", ".2...", ".....", "....."}},
                                         {1, 1, {".....", ".12..", ".3...", ".....", "....."}},
                                         {INT_MIN, INT_MIN, {".....", ".....", ".....", ".....", "....."}},
                                         {INT_MAX, INT_MAX, {".....", ".....", ".....", ".....", "....."}}}) {
    Bmp d(5, 5);
    kelm_set_clip(d, 1, 1, 3, 3);
    kelm_draw_sprite(src, d, 0, 0, c.dx, c.dy, 3, 3);
    EXPECT_EQ(pic(d), c.want) << c.dx << "," << c.dy;
  }

  Bmp s32(3, 1, 32), d32(3, 1, 32);
  s32.px(0, 0) = 0x00123456u;  // alpha 0: untouched
  s32.px(1, 0) = 0x80204060u;  // half: blended
  s32.px(2, 0) = 0xFF010203u;  // opaque: colour replaced, alpha kept
  for (int x = 0; x < 3; x++) d32.px(x, 0) = 0x7FFFFFFFu;
  kelm_draw_sprite(s32, d32, 0, 0, 0, 0, 3, 1);
  EXPECT_EQ(d32.px(0, 0), 0x7FFFFFFFu);
  const uint32_t r = (255 * 127 + 0x20 * 128) / 255, g = (255 * 127 + 0x40 * 128) / 255,
                 b = (255 * 127 + 0x60 * 128) / 255;
  EXPECT_EQ(d32.px(1, 0), 0x7F000000u | r << 16 | g << 8 | b);
  EXPECT_EQ(d32.px(2, 0), 0x7F010203u);
  // Every alpha value, against kelm_blend32 with the destination's alpha kept.
  Bmp ramp(256, 1, 32), under(256, 1, 32);
  for (int a = 0; a < 256; a++) {
    ramp.px(a, 0) = static_cast<uint32_t>(a) << 24 | 0xF01A7Fu;
    under.px(a, 0) = 0x3C09E155u;
  }
  kelm_draw_sprite(ramp, under, 0, 0, 0, 0, 256, 1);
  for (int a = 0; a < 256; a++)
    ASSERT_EQ(under.px(a, 0), 0x3C000000u | kelm_blend32(0x3C09E155u, ramp.px(a, 0), a)) << a;
  EXPECT_EQ(kelm_blend32(0xFF000000u, 0xAA112233u, 0), 0u);
  EXPECT_EQ(kelm_blend32(0xFF000000u, 0xAA112233u, 255), 0x112233u);
}

TEST(GfxSprite, OneColourMirroredPaletteShadow) {
  Bmp src(3, 1);
  load(src, {"1.."});
  for (int bpp : {8, 32}) {
    Bmp d(5, 1, bpp);
    kelm_draw_sprite_col(src, d, 0, 0, 1, 0, 3, 1, 0xFF00000Au, 1);  // mirrored: column 0 at dx + 2
    EXPECT_EQ(pic(d), (std::vector<std::string>{"...a."})) << bpp;
    if (bpp == 32) {
      EXPECT_EQ(d.px(3, 0), 0xFF00000Au);
    }
    kelm_draw_sprite_col(src, d, 0, 0, 1, 0, 3, 1, 5, 0);
    EXPECT_EQ(pic(d), (std::vector<std::string>{".5.a."})) << bpp;
  }
  // Mirrored and partly left of the clip: the source's right-hand columns are lost.
  Bmp wide(4, 1);
  load(wide, {"1234"});
  Bmp d(4, 1);
  kelm_draw_sprite_col(wide, d, 0, 0, -1, 0, 4, 1, 7, 1);
  EXPECT_EQ(pic(d), (std::vector<std::string>{"777."}));
  Bmp h(4, 1);
  kelm_draw_sprite_h(wide, h, 0, 0, -1, 0, 4, 1);
  EXPECT_EQ(pic(h), (std::vector<std::string>{"321."}));
  Bmp h2(6, 1);
  load(wide, {"1.34"});
  kelm_rectfill(h2, 0, 0, 5, 0, 9);
  kelm_draw_sprite_h(wide, h2, 0, 0, 1, 0, 4, 1);
  EXPECT_EQ(pic(h2), (std::vector<std::string>{"943919"}));

  uint8_t table[256];
  for (int i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(i + 1);
  Bmp p(4, 1);
  load(p, {"2222"});
  load(wide, {"1.34"});
  kelm_draw_sprite_pal(wide, p, 0, 0, 0, 0, 4, 1, table);
  EXPECT_EQ(pic(p), (std::vector<std::string>{"2245"}));
  kelm_draw_sprite_shadow(wide, p, 0, 0, 0, 0, 4, 1, table);  // dest pixel d becomes table[d]
  EXPECT_EQ(pic(p), (std::vector<std::string>{"3256"}));
  Bmp p32(4, 1, 32);
  kelm_draw_sprite_shadow(wide, p32, 0, 0, 0, 0, 4, 1, table);  // 8-bit destinations only
  EXPECT_EQ(p32.px(0, 0), 0u);
}

TEST(GfxStretch, ScalesClipsAndMasks) {
  Bmp s(2, 2);
  load(s, {"12", "34"});
  Bmp d(4, 4);
  kelm_stretch_blit(s, d, 0, 0, 4, 4, 0);
  EXPECT_EQ(pic(d), (std::vector<std::string>{"1122", "1122", "3344", "3344"}));
  Bmp one(1, 1);
  kelm_stretch_blit(s, one, 0, 0, 1, 1, 0);
  EXPECT_EQ(one->rows[0][0], 4);
  Bmp none(4, 4);
  kelm_stretch_blit(s, none, 0, 0, 0, 4, 0);
  kelm_stretch_blit(s, none, 0, 0, -4, 4, 0);
  EXPECT_EQ(pic(none), (std::vector<std::string>{"....", "....", "....", "...."}));

  // Partly outside the clip on the top-left and the bottom-right.
  Bmp c(4, 4);
  kelm_set_clip(c, 1, 1, 3, 3);
  kelm_stretch_blit(s, c, -1, -1, 4, 4, 0);
  EXPECT_EQ(pic(c), (std::vector<std::string>{"....", ".44.", ".44.", "...."}));
  Bmp far(4, 4);
  kelm_stretch_blit(s, far, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0);
  kelm_stretch_blit(s, far, INT_MAX, 0, INT_MAX, 4, 0);
  EXPECT_EQ(pic(far), (std::vector<std::string>{"....", "....", "....", "...."}));

  // Masked: 8-bit index 0 skipped, 32-bit blended; same size goes through the sprite path.
  Bmp m(4, 4);
  load(s, {"1.", ".4"});
  kelm_rectfill(m, 0, 0, 3, 3, 9);
  kelm_stretch_blit(s, m, 0, 0, 4, 4, 1);
  EXPECT_EQ(pic(m), (std::vector<std::string>{"1199", "1199", "9944", "9944"}));
  Bmp m2(2, 2);
  kelm_rectfill(m2, 0, 0, 1, 1, 9);
  kelm_stretch_blit(s, m2, 0, 0, 2, 2, 1);
  EXPECT_EQ(pic(m2), (std::vector<std::string>{"19", "94"}));

  Bmp s32(1, 1, 32), d32(2, 1, 32);
  s32.px(0, 0) = 0x00ABCDEFu;
  d32.px(0, 0) = d32.px(1, 0) = 0xFF111111u;
  kelm_stretch_blit(s32, d32, 0, 0, 2, 1, 1);
  EXPECT_EQ(d32.px(1, 0), 0xFF111111u);
  kelm_stretch_blit(s32, d32, 0, 0, 2, 1, 0);
  EXPECT_EQ(d32.px(1, 0), 0x00ABCDEFu);
}

struct Presented {
  KelmBitmap* src = nullptr;
  int sx = 0, sy = 0, dx = 0, dy = 0, w = 0, h = 0;
  std::vector<std::string> pixels;
  int calls = 0;
};
Presented presented;
void record_present(KelmBitmap* src, int sx, int sy, int dx, int dy, int w, int h) {
  presented = {src, sx, sy, dx, dy, w, h, pic(src), presented.calls + 1};
}
KelmPalette* palette_set = nullptr;
void record_palette(KelmPalette* p) { palette_set = p; }

TEST(GfxPresent, PreblitScaleAndPresentingCopy) {
  PlatformScope scope;
  cconfig.software_blit = cconfig.framebuffer = cconfig.preblit_scale = 0;
  KelmBitmap screen{};
  screen.w = 1280, screen.h = 720, screen.bpp = 8, screen.clip_x1 = 1280, screen.clip_y1 = 720;
  kelm_screen = &screen;
  kelm_gfx_platform = {record_present, nullptr, nullptr};
  Bmp page(128, 128);
  kelm_back_page = page;
  EXPECT_EQ(kelm_get_preblit_scale(), 4);
  Bmp wide(480, 270);
  kelm_back_page = wide;
  EXPECT_EQ(kelm_get_preblit_scale(), 2);
  cconfig.preblit_scale = 12;
  EXPECT_EQ(kelm_get_preblit_scale(), 8);
  cconfig.software_blit = 1;
  EXPECT_EQ(kelm_get_preblit_scale(), 1);
  EXPECT_EQ(kelm_get_pixel_perfect(), 1);
  cconfig.software_blit = 0;
  cconfig.preblit_scale = 0;
  kelm_gfx_platform.pixel_perfect = [] { return 1; };
  EXPECT_EQ(kelm_get_preblit_scale(), 1);
  kelm_gfx_platform.pixel_perfect = nullptr;

  // Scale 2 here: the whole source is presented doubled, whatever rectangle was asked for.
  screen.w = screen.clip_x1 = 8, screen.h = screen.clip_y1 = 8;
  Bmp tiny(2, 2);
  load(tiny, {"12", "34"});
  kelm_back_page = tiny;
  presented = {};
  kelm_blit(tiny, kelm_screen, 1, 1, 5, 5, 1, 1);
  EXPECT_EQ(presented.calls, 1);
  EXPECT_EQ(
      (std::vector<int>{presented.sx, presented.sy, presented.dx, presented.dy, presented.w, presented.h}),
      (std::vector<int>{0, 0, 0, 0, 4, 4}));
  EXPECT_EQ(presented.pixels, (std::vector<std::string>{"1122", "1122", "3344", "3344"}));
  // Scale 1: the clipped rectangle goes through as it is.
  cconfig.preblit_scale = 1;
  kelm_blit(tiny, kelm_screen, -1, 0, 6, 0, 2, 2);
  EXPECT_EQ(presented.calls, 2);
  EXPECT_EQ(
      (std::vector<int>{presented.sx, presented.sy, presented.dx, presented.dy, presented.w, presented.h}),
      (std::vector<int>{0, 0, 7, 0, 1, 2}));
  kelm_blit(tiny, kelm_screen, 0, 0, 8, 0, 2, 2);  // wholly outside: nothing presented
  EXPECT_EQ(presented.calls, 2);
  // A sprite drawn into the window presents its clipped rectangle.
  kelm_draw_sprite(tiny, kelm_screen, 0, 0, -1, -1, 2, 2);
  EXPECT_EQ(presented.calls, 3);
  EXPECT_EQ(
      (std::vector<int>{presented.sx, presented.sy, presented.dx, presented.dy, presented.w, presented.h}),
      (std::vector<int>{1, 1, 0, 0, 1, 1}));
}

// A source one bit deeper than the screen is never presented on it: only a destination as
// deep as the source, or deeper, takes a copy.
TEST(GfxPresent, ASourceDeeperThanTheScreenIsNotPresented) {
  PlatformScope scope;
  cconfig.software_blit = cconfig.framebuffer = 0;
  cconfig.preblit_scale = 1;
  KelmBitmap screen{};
  screen.w = screen.clip_x1 = 8, screen.h = screen.clip_y1 = 8, screen.bpp = 31;
  kelm_screen = &screen;
  kelm_gfx_platform = {record_present, nullptr, nullptr};
  Bmp deep(2, 2, 32);
  kelm_back_page = deep;
  presented = {};
  kelm_blit(deep, kelm_screen, 0, 0, 0, 0, 2, 2);
  EXPECT_EQ(presented.calls, 0);
}

TEST(GfxFade, MixesPalettesIntoTheEnginePalette) {
  PlatformScope scope;
  KelmPalette engine{}, a{}, b{};
  for (int i = 0; i < 768; i++)
    a.rgb[i] = static_cast<uint8_t>(i), b.rgb[i] = static_cast<uint8_t>(255 - i % 256);
  kelm_palette = &engine;
  kelm_gfx_platform = {nullptr, record_palette, nullptr};
  palette_set = nullptr;
  kelm_fade_palette_moment(&a, &b, -5);
  EXPECT_EQ(0, memcmp(engine.rgb, a.rgb, 768));
  EXPECT_EQ(palette_set, &engine);
  kelm_fade_palette_moment(&a, &b, 300);
  EXPECT_EQ(0, memcmp(engine.rgb, b.rgb, 768));
  kelm_fade_palette_moment(&a, &b, 64);
  EXPECT_EQ(engine.rgb[10], ((10 * 192) >> 8) + ((245 * 64) >> 8));
}

// A clip rectangle written straight into the record (not through kelm_set_clip) may reach
// past the bitmap; drawing still stays inside the pixels (the sanitizers check).
TEST(GfxClip, HandSetClipBeyondTheBitmapIsCutToIt) {
  for (int bpp : {8, 32}) {
    Bmp b(6, 5, bpp), s(4, 4, bpp);
    kelm_rectfill(s, 0, 0, 3, 3, 1);
    b->clip_x0 = -100, b->clip_x1 = 1000, b->clip_y0 = -7, b->clip_y1 = 99;
    kelm_rectfill(b, -50, -50, 50, 50, 2);
    kelm_hline(b, -50, 50, 4, 3);
    kelm_vline(b, 5, -50, 50, 3);
    kelm_line(b, -20, -20, 30, 30, 4);
    kelm_line_noclip(b, -20, 30, 30, -20, 4);
    kelm_rect(b, -1, -1, 6, 5, 5);
    kelm_putpixel(b, 6, 0, 6);
    EXPECT_EQ(kelm_getpixel(b, 6, 0), 0u);
    kelm_blit(s, b, 0, 0, 4, 3, 4, 4);
    kelm_draw_sprite(s, b, 0, 0, -2, 3, 4, 4);
    kelm_stretch_blit(s, b, -3, -3, 20, 20, 1);
    kelm_draw_sprite_col(s, b, 0, 0, 3, -1, 4, 4, 7, 1);  // 8-bit sources only
    kelm_draw_sprite_h(s, b, 0, 0, 4, 4, 4, 4);
    kelm_floodfill(b, 0, 0, 9);
    if (bpp == 8) {
      EXPECT_EQ(kelm_getpixel(b, 5, 4), 9u);  // the masked stretch covered everything, then the fill
    }
  }
}

}  // namespace
