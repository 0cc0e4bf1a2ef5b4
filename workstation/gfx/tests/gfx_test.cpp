// The rasteriser: the span paths against a per-pixel model of the colour rule, clipping of
// every primitive (far coordinates included: nothing is written outside the clip or the
// bitmap), lines, ellipses, rounded corners, rectangle copies, sprites and textured lines.
#include <gtest/gtest.h>

#include <random>

#include "workstation/gfx/tests/gfx_fixture.h"

namespace {

using Gfx = GfxFixture;

// The shape rule for one pixel, straight from the draw state in RAM.
uint8_t model_shape(GfxFixture &f, int col, uint8_t d, int64_t x, int64_t y) {
  const int rm = peek(DS_READ_MASK), wm = peek(DS_WRITE_MASK), tm = peek(DS_SHAPE_TARGET_MASK);
  col &= rm * 257;
  const int s =
      (peek(DS_FILL_PATTERN + static_cast<int>(y & 7)) >> (x & 7)) & 1 ? (col >> 8) & 0xFF : col & 0xFF;
  const int e = d & tm;
  const uint8_t v = f.table((s | e) >> 6, s & 63, e & 63);
  return static_cast<uint8_t>((v & wm) | (d & ~wm));
}

// The work count of one span of the given ends on a bitmap of width w.
int model_span_count(int tm, int col, int rm, int64_t first, int64_t last, int w) {
  col &= rm * 257;
  const int64_t d = last - first;
  if (tm != 0 && (tm != 63 || ((col | (col >> 8)) & 0xC0))) return static_cast<int>(d * 3 / 4 + 2);
  if (tm == 63) return static_cast<int>(d / 2 + 2);
  const int64_t a = (first + 7) & ~7, e = last & ~7;
  if (w % 8 != 0 || a >= e) return static_cast<int>(d / 2 + 2);
  return static_cast<int>(((a - first) + (last - e + 1) + 2 * ((e - a) / 8)) / 2 + 3);
}

TEST_F(Gfx, SpanPathsMatchThePerPixelRuleAndTheirCounts) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int widths[] = {8, 16, 40, 13, 480, 7, 67};
  for (int iter = 0; iter < 600; iter++) {
    if (iter % 25 == 0) {  // colour tables of random bytes now and then, some rows of one value
      for (int a = 0; a < 0x4000; a++) poke(0x8000 + a, pick(256));
      for (int r = 0; r < 4 * 64; r++) {
        const int kind = pick(3);  // random, one value, or one value but for a single entry
        const int v = pick(256), odd = pick(64);
        if (kind != 0)
          for (int a = 0; a < 64; a++) poke(0x8000 + 64 * r + a, kind == 2 && a == odd ? v ^ 1 : v);
      }
    }
    const int mask_choice[] = {0, 63, 255, pick(256)};
    const int rm = mask_choice[pick(4)], wm = mask_choice[pick(4)], tm = mask_choice[pick(4)];
    masks(rm, wm, 63, tm);
    pattern(pick(3) == 0 ? 0 : (uint64_t{rng()} << 32) | rng());
    const int w = widths[pick(7)], h = 3;
    Bitmap b(w, h);
    for (int i = 0; i < w * h; i++) b.px()[i] = static_cast<uint8_t>(pick(256));
    Bitmap before = b;
    clip(pick(3), 0, w - pick(3), h);
    const int col = pick(0x10000);
    int64_t x0 = pick(w + 8) - 4, x1 = x0 + pick(w + 8);
    const int y = 1;
    const int got = draw_hline(b.r, x0, x1, y, col);
    const int64_t first = std::max<int64_t>(x0, proc->clip_cache[CLIP_X0]);
    const int64_t last = std::min<int64_t>(x1, proc->clip_cache[CLIP_X1] - 1);
    for (int x = 0; x < w; x++) {
      const uint8_t d = before.at(x, y);
      const uint8_t want = x >= first && x <= last ? model_shape(*this, col, d, x, y) : d;
      ASSERT_EQ(b.at(x, y), want) << "iter " << iter << " x " << x;
      ASSERT_EQ(b.at(x, 0), before.at(x, 0));
      ASSERT_EQ(b.at(x, 2), before.at(x, 2));
    }
    ASSERT_EQ(got, last < first ? 0 : model_span_count(tm, col, rm, first, last, w)) << "iter " << iter;
  }
}

TEST_F(Gfx, ShapeRuleDetails) {
  Bitmap b(8, 2);
  clip(0, 0, 8, 2);
  // target mask 0: the destination takes no part, so colour 0 draws table 0 [0][0] (0)
  masks(63, 63, 63, 0);
  b.at(3, 0) = 5;
  draw_hline(b.r, 0, 7, 0, 0);
  EXPECT_EQ(b.at(3, 0), 0);
  // with the destination in the lookup colour 0 is transparent
  masks(63, 63, 63, 63);
  b.at(3, 1) = 5;
  draw_hline(b.r, 0, 7, 1, 0);
  EXPECT_EQ(b.at(3, 1), 5);
  // pattern 0x55: colour 8 (high byte) in even columns, 7 in odd ones
  pattern(0x5555555555555555ull);
  draw_hline(b.r, 0, 7, 0, 0x0807);
  EXPECT_EQ(b.rows().substr(0, 9), "87878787\n");
}

TEST_F(Gfx, RectanglesNormaliseAndClip) {
  Bitmap a(10, 8), b(10, 8);
  clip(1, 1, 9, 7);
  EXPECT_EQ(rectfill(a.r, 7, 6, 2, 3, 9), rectfill(b.r, 2, 3, 7, 6, 9));
  EXPECT_EQ(a.rows(), b.rows());
  Bitmap c(10, 8);
  rectfill(c.r, -5, -5, 50, 50, 3);
  EXPECT_EQ(
      c.rows(),
      "..........\n.33333333.\n.33333333.\n.33333333.\n.33333333.\n.33333333.\n.33333333.\n..........\n");
  Bitmap one(3, 3);
  clip(0, 0, 3, 3);
  EXPECT_EQ(rectfill(one.r, 1, 1, 1, 1, 4), 2);
  EXPECT_EQ(one.rows(), "...\n.4.\n...\n");
  EXPECT_EQ(rectfill_raw(one.r, 0, 0, 5, 0, 0x47), 3);
  EXPECT_EQ(one.at(2, 0), 0x47);
  // The shadow sets bit 5 of each pixel of the clipped rectangle and keeps the rest of it.
  Bitmap shade(4, 3);
  clip(0, 0, 3, 2);
  rectfill_raw(shade.r, 1, 0, 1, 0, 3);
  rectfill_shadow(shade.r, 5, 5, 1, 0);
  EXPECT_EQ(shade.at(1, 0), 0x23);
  EXPECT_EQ(shade.at(2, 1), 0x20);
  for (auto [x, y] : {std::pair{0, 0}, {3, 0}, {0, 1}, {1, 2}}) EXPECT_EQ(shade.at(x, y), 0) << x << "," << y;
}

TEST_F(Gfx, Lines) {
  Bitmap b(12, 8);
  clip(0, 0, 12, 8);
  EXPECT_EQ(draw_line(b.r, 10, 5, 3, 5, 7), 8);
  EXPECT_EQ(b.rows().substr(13 * 5, 13), "...77777777.\n");
  Bitmap p(4, 4);
  EXPECT_EQ(draw_line(p.r, 2, 1, 2, 1, 6), 1);
  EXPECT_EQ(p.rows(), "....\n..6.\n....\n....\n");
  EXPECT_EQ(draw_line(p.r, -10, -3, -2, -9, 6), 0);
  clip(1, 1, 3, 3);
  EXPECT_EQ(draw_line(p.r, 0, 3, 3, 3, 6), 0);  // row 3 lies below the clip
  // a diagonal through the clip: only the pixels inside, one per step
  Bitmap d(8, 8);
  clip(2, 2, 6, 6);
  EXPECT_EQ(draw_line(d.r, 0, 0, 7, 7, 5), 4);
  EXPECT_EQ(d.rows(), "........\n........\n..5.....\n...5....\n....5...\n.....5..\n........\n........\n");
}

// Far coordinates on every primitive: nothing outside the clip changes, and calls return
// (under ASan: no access outside the bitmaps, sprites or maps).
TEST_F(Gfx, FarCoordinatesStayInsideTheClip) {
  std::mt19937_64 rng(11);
  const int64_t edges[] = {INT32_MIN, INT32_MIN + 1, -70000,        -1,       0, 5, 39,
                           40,        70000,         INT32_MAX - 1, INT32_MAX};
  auto coord = [&]() -> int64_t {
    switch (rng() % 3) {
      case 0:
        return edges[rng() % 11];
      case 1:
        return static_cast<int64_t>(rng() % 60) - 10;
      default:
        return static_cast<int32_t>(rng());
    }
  };
  Bitmap b(40, 30), spr(16, 8), map(4, 4, UTYPE_I16);
  for (int i = 0; i < 16 * 8; i++) spr.px()[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; i++) reinterpret_cast<int16_t *>(map.px())[i] = static_cast<int16_t>(rng());
  proc->spr[0] = spr.r;
  proc->spr[5] = spr.r;
  // the primitives on two corners and a colour
  using TwoCorners = int (*)(userdata *, int64_t, int64_t, int64_t, int64_t, int);
  constexpr TwoCorners kTwoCorners[] = {draw_line, rectfill, draw_oval, draw_filloval};
  for (int iter = 0; iter < 3000; iter++) {
    memset(b.px(), 0, 40 * 30);
    clip(3, 4, 35, 25);
    const int col = 0x0A0B;
    const int64_t x0 = coord(), y0 = coord(), x1 = coord(), y1 = coord();
    const double d0 = static_cast<double>(coord()), d1 = static_cast<double>(coord());
    proc->inverted_fill = static_cast<int32_t>(rng() & 1);
    switch (iter % 12) {
      case 0:
      case 1:
      case 2:
      case 3:
        kTwoCorners[iter % 12](b.r, x0, y0, x1, y1, col);
        break;
      case 4:
        draw_rrectfill(b.r, x0, y0, x0 + 6, y0 + 6, x1 % 100, y1 % 100, col);
        break;
      case 5:
        draw_hline_inv(b.r, x0, x1, y0 % 40, col);
        break;
      case 6:
        draw_spr(spr.r, b.r, x0 % 20, y0 % 20, x1, y1, coord(), coord(), rng() & 1, rng() & 1);
        break;
      case 7:
        draw_tline_sspr(spr.r, b.r, x0 % 80, y0 % 80, x1 % 80, y1 % 80, d0, d1, -d1, d0);
        break;
      case 8:
        draw_tline3d(spr.r, b.r, static_cast<int>(rng()), d0 / 1e3, d1 / 1e3, d1, d0, d0, d1, 3, 4, 0.5, 2);
        break;
      case 9:
        draw_tline3d(map.r, b.r, static_cast<int>(rng()), x0 % 90, y0 % 90, x1 % 90, y1 % 90, d0, d1, d0, d1,
                     1, 1e-9);
        break;
      case 10:
        blit(spr.r, b.r, x0 % 30, y0 % 30, x1, y1, coord(), coord());
        break;
      case 11:
        draw_rrect(b.r, x0, y0, x0 + 4, y0 + 4, x1 % 1000, y1 % 1000, col);
        break;
    }
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 40; x++)
        if (x < 3 || x >= 35 || y < 4 || y >= 25) {
          ASSERT_EQ(b.at(x, y), 0) << "iter " << iter << " at " << x << "," << y;
        }
  }
}

TEST_F(Gfx, OvalOutlinesAndFills) {
  Bitmap b(10, 8);
  clip(0, 0, 10, 8);
  draw_oval(b.r, 0, 0, 8, 6, 7);
  const std::string rows = b.rows();
  EXPECT_EQ(rows.substr(0, 11), "..77777...\n");  // x = 2..6
  EXPECT_EQ(rows.substr(11 * 6, 11), "..77777...\n");
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++) EXPECT_EQ(b.at(x, y), b.at(8 - x, y)) << x << "," << y;
  // an even box has two centre columns and rows
  Bitmap e(10, 8);
  draw_oval(e.r, 0, 0, 9, 7, 7);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 10; x++) EXPECT_EQ(e.at(x, y), e.at(9 - x, 7 - y)) << x << "," << y;
  // outline and fill share the outermost pixels
  Bitmap f(10, 8);
  draw_filloval(f.r, 0, 0, 9, 7, 7);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 10; x++)
      if (e.at(x, y) != 0) {
        EXPECT_NE(f.at(x, y), 0) << x << "," << y;
      }
  // a box two pixels high is a filled rectangle
  Bitmap t(6, 3);
  clip(0, 0, 6, 3);
  draw_oval(t.r, 1, 0, 4, 1, 7);
  EXPECT_EQ(t.rows(), ".7777.\n.7777.\n......\n");
}

TEST_F(Gfx, InvertedFillIsTheComplementInsideTheClip) {
  Bitmap a(20, 16), b(20, 16);
  clip(1, 1, 19, 15);
  draw_filloval(a.r, 4, 3, 14, 11, 7);
  proc->inverted_fill = 1;
  draw_filloval(b.r, 4, 3, 14, 11, 7);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 20; x++) {
      const bool in_clip = x >= 1 && x < 19 && y >= 1 && y < 15;
      EXPECT_EQ(b.at(x, y) != 0, in_clip && a.at(x, y) == 0) << x << "," << y;
    }
  // a figure holding the whole clip with room to spare: one rectangle, or nothing inverted
  Bitmap c(20, 16);
  clip(8, 6, 12, 10);
  EXPECT_EQ(draw_filloval(c.r, -90, -90, 110, 110, 7), 0);
  proc->inverted_fill = 0;
  EXPECT_GT(draw_filloval(c.r, -90, -90, 110, 110, 7), 0);
  EXPECT_EQ(c.at(8, 6), 7);
  EXPECT_EQ(c.at(11, 9), 7);
  EXPECT_EQ(c.at(12, 9), 0);
}

TEST_F(Gfx, RoundedCornersWriteEachPixelOnce) {
  // table 0 row 7 counts the writes: each maps d to d + 1
  for (int d = 0; d < 64; d++) poke(0x8000 + 64 * 7 + d, d + 1);
  for (int r = 1; r <= 4; r++) {
    Bitmap b(16, 16);
    clip(0, 0, 16, 16);
    const int B = 2 * r + 2;
    draw_rrect(b.r, 1, 1, 1 + B, 1 + B, -1, -1, 7);  // w = 2r + 2: ex = ey = -1
    for (int i = 0; i < 256; i++) EXPECT_LE(b.px()[i], 1) << "r " << r << " at " << i;
  }
}

TEST_F(Gfx, OverlappingCopiesAreExact) {
  for (uint8_t type : {uint8_t{UTYPE_U8}, uint8_t{UTYPE_I32}}) {
    const int shifts[][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto &s : shifts) {
      Bitmap b(9, 7, type), ref(9, 7, type);
      const int es = userdata_element_bytes(type);
      for (int i = 0; i < 9 * 7 * es; i++) b.px()[i] = ref.px()[i] = static_cast<uint8_t>(i * 7 + 1);
      clip(0, 0, 9, 7);
      blit(b.r, b.r, 1, 1, 1 + s[0], 1 + s[1], 6, 4);
      // the model: the source rows copied through a scratch copy
      Bitmap src = ref;
      for (int y = 0; y < 4; y++)
        memcpy(ref.px() + ((1 + s[1] + y) * 9 + 1 + s[0]) * es, src.px() + ((1 + y) * 9 + 1) * es,
               static_cast<size_t>(6 * es));
      EXPECT_EQ(memcmp(b.px(), ref.px(), static_cast<size_t>(9 * 7 * es)), 0) << int{type} << s[0] << s[1];
    }
  }
  Bitmap u8(4, 4), i16(4, 4, UTYPE_I16);
  EXPECT_EQ(blit(u8.r, i16.r, 0, 0, 0, 0, 4, 4), 0);
  clip(0, 0, 4, 4);
  EXPECT_EQ(blit(u8.r, u8.r, 0, 0, 1, 0, 2, 2), 2 * (2 + 64) * 4);
}

// A clip reaching outside the destination is an internal fault: the copy reports each broken
// edge and still writes only inside the destination.
TEST_F(Gfx, ACopyReportsAClipOutsideItsDestination) {
  Bitmap src(6, 6), dst(4, 4);
  memset(src.px(), 7, 36);
  clip(-1, -2, 5, 6);
  testing::internal::CaptureStdout();
  EXPECT_EQ(blit(src.r, dst.r, 0, 0, -1, -1, 6, 6), 4 * (4 + 64));
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char *what : {"CLIP_L >= 0", "CLIP_T >= 0", "CLIP_R <= dest->width", "CLIP_B <= dest->height"})
    EXPECT_NE(out.find(std::string("\n** ASSERT failed: ") + what + " :: gfx:"), std::string::npos) << out;
  EXPECT_NE(out.find(" in blit()\n\n"), std::string::npos);
  EXPECT_EQ(dst.rows(), "7777\n7777\n7777\n7777\n");
  clip(0, 0, 4, 4);
  testing::internal::CaptureStdout();
  blit(src.r, dst.r, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Gfx, SpritesFlipTheWholeSourceAndClip) {
  Bitmap s(4, 2), b(6, 2);
  const char *src = "\x01\x02\x03\x04\x05\x06\x07\x08";
  memcpy(s.px(), src, 8);
  clip(2, 0, 6, 2);
  EXPECT_EQ(draw_spr(s.r, b.r, 0, 0, 0, 0, 4, 2, true, false), 4 / 2);  // table 0 path: halved
  EXPECT_EQ(b.rows(), "..21..\n..65..\n");
  Bitmap c(6, 2);
  draw_spr(s.r, c.r, 0, 0, 1, 0, 4, 2, false, true);
  EXPECT_EQ(c.rows(), "..678.\n..234.\n");
  EXPECT_EQ(draw_spr(s.r, c.r, -1, 0, 2, 0, 4, 2, false, false), 0);
  EXPECT_EQ(draw_spr(s.r, c.r, 4, 0, 2, 0, 4, 2, false, false), 0);
  // with a pattern bit set, sprite lookups move to tables 2 and 3
  pattern(0x0101010101010101ull);
  masks(63, 255, 63, 63);
  Bitmap d(2, 1);
  clip(0, 0, 2, 1);
  EXPECT_EQ(draw_spr(s.r, d.r, 0, 0, 0, 0, 2, 1, false, false), 2);
  EXPECT_EQ(d.at(0, 0), table(2, 1, 0));
  EXPECT_EQ(d.at(1, 0), table(0, 2, 0));
}

// A flipped sprite is first mirrored whole, row by row, into a copy of its size: sources of one
// column, one column narrower than the 4-wide target, as wide and one wider (clipped), each
// after a wider one so the copy shrinks, come out mirrored with nothing of the earlier source left.
TEST_F(Gfx, AMirroredSpriteFillsItsCopyAtItsEndsAndOnePast) {
  const struct {
    int w;
    const char *rows;
  } cases[] = {{1, "1...\n2...\n"}, {3, "321.\n654.\n"}, {4, "4321\n8765\n"}, {5, "5432\na987\n"}};
  clip(0, 0, 4, 2);
  for (const auto &c : cases) {
    Bitmap wide(9, 3);
    memset(wide.px(), 9, 27);
    Bitmap b(4, 2);
    draw_spr(wide.r, b.r, 0, 0, 0, 0, 9, 3, true, true);
    Bitmap s(c.w, 2), out(4, 2);
    for (int i = 0; i < 2 * c.w; i++) s.px()[i] = static_cast<uint8_t>(i + 1);
    draw_spr(s.r, out.r, 0, 0, 0, 0, c.w, 2, true, false);
    EXPECT_EQ(out.rows(), c.rows) << c.w;
    Bitmap up(4, 2);
    draw_spr(s.r, up.r, 0, 0, 0, 0, c.w, 2, false, true);
    Bitmap fwd(4, 2);  // the rows swapped and read forwards
    draw_spr(s.r, fwd.r, 0, 0, 0, 0, c.w, 2, false, false);
    const std::string f = fwd.rows();
    EXPECT_EQ(up.rows(), f.substr(5) + f.substr(0, 5)) << c.w;
  }
}

TEST_F(Gfx, PerspectiveLines) {
  Bitmap tex(4, 1), b(6, 1);
  memcpy(tex.px(), "\x01\x02\x03\x04", 4);
  clip(0, 0, 6, 1);
  EXPECT_EQ(draw_tline3d(tex.r, b.r, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 1), 0);
  EXPECT_EQ(draw_tline3d(tex.r, b.r, TLINE_OMIT_LAST, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1), 0);  // 1 pixel: 2 / 5
  EXPECT_EQ(b.rows(), "1.....\n");
  Bitmap c(6, 1);
  EXPECT_EQ(draw_tline3d(tex.r, c.r, TLINE_EXACT, 0, 0, 3, 0, 0, 0, 3, 0, 1, 1), 2);  // 4 pixels, / 2
  EXPECT_EQ(c.rows(), "1234..\n");
  // a map: cell bits 14 and 15 mirror the sprite; an empty entry draws colour 0
  Bitmap spr(2, 2), map(2, 1, UTYPE_I16), m(4, 2);
  memcpy(spr.px(), "\x05\x06\x07\x08", 4);
  proc->spr[3] = spr.r;
  const int16_t cells[2] = {3 | 0x4000, 9};
  memcpy(map.px(), cells, 4);
  clip(0, 0, 4, 2);
  m.at(2, 0) = 9;
  // u across one cell in two pixels, v at the sprite's second row
  EXPECT_EQ(draw_tline3d(map.r, m.r, TLINE_EXACT, 0, 0, 3, 0, 0, 0.75, 2, 0.75, 1, 1), 4);
  EXPECT_EQ(m.rows().substr(0, 5), "8798\n");
}

// pal charges for what it restores: 8 a colour table, 1 the remap or the system palette, and
// nothing at all when there is nothing to restore.
TEST_F(Gfx, PaletteResetsChargeForWhatTheyRestore) {
  auto cost = [&](const char *code) {
    tvlua::cpu_cycles = 0;
    EXPECT_EQ(run(code), "") << code;
    return tvlua::cpu_cycles;
  };
  const int32_t call = cost("color(3)");  // a call of one argument that charges nothing itself
  EXPECT_EQ(cost("pal(3)"), call);
  EXPECT_EQ(cost("pal(0)"), call);  // every table as it was
  EXPECT_EQ(cost("pal(1)"), call + 1);
  EXPECT_EQ(cost("pal(2)"), call + 1);
  ASSERT_EQ(run("palt()"), "");  // table 0 only
  EXPECT_EQ(cost("pal(0)"), call + 8);
  ASSERT_EQ(run("palt(0xc5, true)"), "");  // table 3 only
  EXPECT_EQ(cost("pal(0)"), call + 8);
}

}  // namespace
