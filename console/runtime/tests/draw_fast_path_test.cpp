// The fast drawing paths against their reference forms on random draw states: spr and sspr
// straight from the sheet against the scratch copy (zandev_blit, then zandev_draw_sprite or
// zandev_stretch_blit), map cells against the same scratch form, and glyph rows written
// directly into an 8-bit target against pixel-by-pixel writes into a 32-bit one. Each pair
// must leave identical pixels.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "console/runtime/blit.h"
#include "console/runtime/machine.h"
#include "console/runtime/print.h"
#include "console/runtime/raster.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"

namespace {

class FastPath : public rt_test::BlankTarget {
 protected:
  std::mt19937 rng{51};
  int32_t pal[16];

  int any(int n) { return (int)(rng() % (unsigned)n); }

  // A random sheet, target, palette, masks, fill pattern, secondary palette and clip.
  void random_state(KelmBitmap *src) {
    for (int y = 0; y < src->h; y++)
      for (int x = 0; x < src->w; x++) src->rows[y][x] = (uint8_t)any(256);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) t->rows[y][x] = (uint8_t)any(32);
    for (int &p : pal) p = any(4) ? any(16) : any(256);  // some transparent, some far out
    pstate.read_mask = any(3) ? 15 : any(256);
    pstate.write_mask = any(3) ? 15 : any(256);
    pstate.fill_pattern = any(2) ? 0 : (int32_t)(rng() & 0x3FFFF);
    for (int32_t &s : pstate.secondary_pal) s = any(256);
    if (any(3))
      kelm_reset_clip(t);
    else
      kelm_set_clip(t, any(140) - 6, any(140) - 6, any(140) - 6, any(140) - 6);
  }

  int coordinate() {
    static const int far[] = {INT32_MIN, INT32_MIN + 5, -200, 120, 200, INT32_MAX - 5, INT32_MAX};
    return any(8) ? any(176) - 24 : far[any(7)];
  }

  std::vector<uint8_t> screen() {
    std::vector<uint8_t> v(128 * 128);
    for (int y = 0; y < 128; y++) memcpy(&v[y * 128], t->rows[y], 128);
    return v;
  }
  void restore(const std::vector<uint8_t> &v) {
    for (int y = 0; y < 128; y++) memcpy(t->rows[y], &v[y * 128], 128);
  }

  // The scratch form: the block copied through the palette, 16 wherever it leaves the sheet.
  KelmBitmap *scratch_of(KelmBitmap *src, int sx, int sy, int w, int h, int fx, int fy) {
    KelmBitmap *s = sprite_scratch(0, w, h);
    zandev_blit(src, s, sx, sy, 0, 0, BlitInfo{w, h, fx, fy, pal});
    return s;
  }
};

TEST_F(FastPath, SprSsprAndMapCellsDrawAsTheScratchCopyDoes) {
  KelmBitmap *src = kelm_create_bitmap(128, 128, 8);
  for (int round = 0; round < 1500; round++) {
    random_state(src);
    int kind = round % 3, fx = any(2), fy = any(2);
    int sx = any(4) ? any(16) * 8 : any(200) - 40, sy = any(4) ? any(16) * 8 : any(200) - 40;
    int w = 1 + any(any(4) ? 16 : 128), h = 1 + any(any(4) ? 16 : 128);
    int x = coordinate(), y = coordinate();
    std::vector<uint8_t> before = screen();
    if (kind == 0) {
      zandev_draw_sprite(scratch_of(src, sx, sy, w, h, fx, fy), t, 0, 0, x, y, w, h);
    } else if (kind == 1) {
      int dw = any(3) ? 1 + any(200) : w, dh = any(3) ? 1 + any(200) : h;
      zandev_stretch_blit(scratch_of(src, sx, sy, w, h, fx, fy), t, x, y, dw, dh);
      std::vector<uint8_t> reference = screen();
      restore(before);
      zandev_sspr(src, t, sx, sy, w, h, x, y, dw, dh, fx, fy, pal);
      ASSERT_EQ(screen(), reference) << "sspr round " << round << " at " << x << "," << y << " " << dw << "x"
                                     << dh;
      continue;
    } else {
      zandev_draw_sprite(scratch_of(src, sx, sy, 8, 8, 0, 0), t, 0, 0, x, y, 8, 8);
    }
    std::vector<uint8_t> reference = screen();
    restore(before);
    if (kind == 0)
      zandev_spr(src, t, sx, sy, x, y, w, h, fx, fy, pal);
    else
      zandev_draw_sprite_pal(src, t, sx, sy, x, y, BlitInfo{8, 8, 0, 0, pal});
    ASSERT_EQ(screen(), reference) << (kind ? "map cell" : "spr") << " round " << round << " at " << x << ","
                                   << y << " " << w << "x" << h;
  }
  kelm_destroy_bitmap(src);
}

TEST_F(FastPath, GlyphRowsDrawAsPixelByPixelWrites) {
  // The same glyphs into the 8-bit target (rows written directly) and into a 32-bit bitmap
  // (kelm_putpixel one pixel at a time), with the same clip; the cycle charge must agree too.
  KelmBitmap *wide = kelm_create_bitmap(128, 128, 32);
  PrintContext saved = print_context;
  for (int round = 0; round < 1000; round++) {
    random_state(t);
    kelm_set_clip(wide, t->clip_x0, t->clip_y0, t->clip_x1, t->clip_y1);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) ((uint32_t *)wide->rows[y])[x] = t->rows[y][x];
    uint8_t rows[8];
    for (uint8_t &r : rows) r = (uint8_t)any(256);
    PrintContext ctx = saved;
    ctx.text = ctx.cur = ctx.text_end = nullptr;
    ctx.fg_colour = any(16);
    ctx.outline_colour = any(2) ? any(16) : any(16) | 0x10000;
    ctx.outline_mask = any(2) ? 0 : any(512);
    ctx.invert = any(4) == 0;
    ctx.wide = any(3) == 0;
    ctx.tall = any(3) == 0;
    ctx.stripey = any(3) == 0;
    ctx.pinball = any(5) == 0;
    ctx.solid_bg = ctx.underline = ctx.wrap = ctx.scroll_mode = ctx.char_delay = ctx.deco_pending = 0;
    ctx.offset_x = ctx.offset_y = 0;
    int w = any(10), h = any(10), flags = any(2) | (any(2) << 3);
    // Far, but not so far that the cursor's advance leaves the 32-bit range.
    int cx = any(8) ? any(176) - 24 : (int)(rng() % 2000000000) - 1000000000;
    int cy = any(8) ? any(176) - 24 : (int)(rng() % 2000000000) - 1000000000;
    int results[2], charges[2];
    for (int pass = 0; pass < 2; pass++) {
      ctx.target = pass ? wide : t;
      pstate.cursor_x = cx, pstate.cursor_y = cy;
      int before = kqlua::lua_get_cpu_cycles();
      results[pass] = draw_character(&ctx, rows, w, h, flags);
      charges[pass] = kqlua::lua_get_cpu_cycles() - before;
    }
    ASSERT_EQ(results[0], results[1]);
    ASSERT_EQ(charges[0], charges[1]) << "round " << round;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++)
        ASSERT_EQ(t->rows[y][x], ((uint32_t *)wide->rows[y])[x])
            << "round " << round << " pixel " << x << "," << y << " glyph at " << cx << "," << cy;
  }
  print_context = saved;
  kelm_destroy_bitmap(wide);
}

}  // namespace
