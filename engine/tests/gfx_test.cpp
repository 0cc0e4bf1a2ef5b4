// Golden-pixel tests of the raster primitives, clipping and flood fill.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/tests/bitmap_fixture.h"

namespace {

// Counts over the whole bitmap and ignores the clip, so a stray pixel outside the clip is counted
// too. Rows hold bytes at 8 bpp and are read as 32-bit words otherwise, so a 32-bit pixel counts
// once however many of its bytes are non-zero.
int count_set(KelmBitmap* b) {
  int n = 0;
  for (int y = 0; y < b->h; y++)
    for (int x = 0; x < b->w; x++)
      n += b->bpp == 8 ? b->rows[y][x] != 0 : reinterpret_cast<uint32_t*>(b->rows[y])[x] != 0;
  return n;
}

// Every set pixel of b lies inside its clip rectangle.
bool inside_clip_only(KelmBitmap* b) {
  // A blank bitmap passes: this shows that nothing was drawn outside the clip, not that anything
  // was drawn inside it.
  for (int y = 0; y < b->h; y++)
    for (int x = 0; x < b->w; x++) {
      // The clip is half-open: a clip from 2 to 14 admits 2 to 13.
      const bool in = x >= b->clip_x0 && x < b->clip_x1 && y >= b->clip_y0 && y < b->clip_y1;
      const bool set = b->bpp == 8 ? b->rows[y][x] != 0 : reinterpret_cast<uint32_t*>(b->rows[y])[x] != 0;
      if (set && !in) return false;
    }
  return true;
}

TEST(GfxBitmap, CreateClearDestroyAndCount) {
  // Sizes refused: w, h, bpp (the last beyond the allocator's limit).
  const int refused[][3] = {{0, 5, 8}, {5, -1, 8}, {65536, 65536, 32}};
  // The last size needs 65536 * 65536 * 4 = 2^34 bytes, more than a 32-bit product can hold.
  for (const auto& [w, h, bpp] : refused) EXPECT_EQ(kelm_create_bitmap(w, h, bpp), nullptr) << w << "x" << h;
  const int before = kelm_items_created;
  {
    // The inner scope ends the life of b before the counter is read again, so the check after it
    // also covers the release of the bitmap.
    Bmp b(16, 9, 32);
    ASSERT_NE(b.b, nullptr);
    EXPECT_EQ(kelm_items_created, before + 1);
    EXPECT_EQ(b->clip_x0, 0);
    EXPECT_EQ(b->clip_x1, 16);
    EXPECT_EQ(b->clip_y0, 0);
    EXPECT_EQ(b->clip_y1, 9);
    EXPECT_EQ(b->flags, 0);
    for (int y = 0; y < 9; y++) {
      // Rows lie back to back without padding: row 8 starts at byte 8 * 64 = 512.
      EXPECT_EQ(b->rows[y], b->data + y * 16 * 4);
      for (int x = 0; x < 16; x++) EXPECT_EQ(kelm_getpixel(b, x, y), 0u);
    }
    // The clip leaves the single pixel (2, 2), whose four bytes start at byte 8 of its row; that
    // is why rows[2][8] is read below. The direct write to rows[8][15] marks a byte outside the
    // clip, which the clear has to reach as well.
    kelm_set_clip(b, 2, 2, 3, 3);
    kelm_rectfill(b, 0, 0, 15, 8, 7);
    b->rows[8][15] = 1;
    kelm_clear_bitmap(b);  // whatever the clip
    EXPECT_EQ(b->rows[2][8], 0);
    EXPECT_EQ(b->rows[8][15], 0);
  }
  EXPECT_EQ(kelm_items_created, before);
  EXPECT_EQ(kelm_destroy_bitmap(nullptr), nullptr);
  KelmPalette* pal = kelm_create_palette();
  ASSERT_NE(pal, nullptr);
  // Palettes are counted in the same counter as bitmaps.
  EXPECT_EQ(kelm_items_created, before + 1);
  for (uint8_t v : pal->rgb) EXPECT_EQ(v, 0);
  kelm_destroy_palette(pal);
  kelm_destroy_palette(nullptr);
  EXPECT_EQ(kelm_items_created, before);
}

TEST(GfxClip, SetSaveRestoreAndOutcodes) {
  Bmp b(16, 16);
  // Bounds beyond the bitmap are cut back to it, so code that loops over the clip can index the
  // rows directly.
  kelm_set_clip(b, -5, -5, 1000, 1000);
  EXPECT_EQ((std::vector<int>{b->clip_x0, b->clip_x1, b->clip_y0, b->clip_y1}),
            (std::vector<int>{0, 16, 0, 16}));
  kelm_set_clip(b, 4, 4, 4, 10);  // empty: every write fails
  kelm_putpixel(b, 4, 5, 1);
  kelm_hline(b, 0, 15, 5, 1);
  kelm_vline(b, 4, 0, 15, 1);
  kelm_rectfill(b, 0, 0, 15, 15, 1);
  kelm_line(b, 0, 0, 15, 15, 1);
  kelm_rect(b, 0, 0, 15, 15, 1);
  kelm_floodfill(b, 4, 5, 1);
  EXPECT_EQ(count_set(b), 0);
  // With the clip at x 4 to 4 and y 4 to 10, (3, 3) is before the start on both axes and gives
  // bits 1 and 2. The point (4, 10) is on the exclusive end of both and gives bits 4 and 8.
  EXPECT_EQ(code_point(b, 3, 3), 1 | 2);
  EXPECT_EQ(code_point(b, 4, 10), 4 | 8);
  // A clip ending far before its start is empty too, on either axis.
  kelm_set_clip(b, 4, 4, INT_MIN, INT_MIN);
  // Here end minus start, INT_MIN - 4, does not fit an int, so emptiness has to be found by
  // comparing the bounds, not by subtracting them.
  kelm_rectfill(b, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);
  kelm_set_clip(b, 4, 4, INT_MIN, 16);
  kelm_hline(b, 0, 15, 5, 1);
  kelm_set_clip(b, 4, 4, 16, INT_MIN);
  kelm_vline(b, 4, 0, 15, 1);
  EXPECT_EQ(count_set(b), 0);
  kelm_set_clip(b, 1, 2, 3, 4);
  kelm_save_clip(b);
  kelm_reset_clip(b);
  EXPECT_EQ(b->clip_x1, 16);
  Bmp other(8, 8);
  // The saved clip is not tied to its bitmap: bounds saved from b are put into other.
  kelm_restore_clip(other);
  EXPECT_EQ((std::vector<int>{other->clip_x0, other->clip_x1, other->clip_y0, other->clip_y1}),
            (std::vector<int>{1, 3, 2, 4}));
}

TEST(GfxPixel, ReadAndWriteOnlyInsideClip) {
  Bmp b(4, 4);
  // Written straight to the row, since the drawing calls would be stopped by the clip set next.
  b->rows[0][0] = 9;
  kelm_set_clip(b, 1, 1, 3, 3);
  EXPECT_EQ(kelm_getpixel(b, 0, 0), 0u);  // outside the clip reads 0 even though it holds 9
  kelm_putpixel(b, 1, 1, 0x1214);         // low byte kept
  kelm_put_pixel(b, 2, 2, 5);
  for (auto [x, y] :
       std::vector<std::pair<int, int>>{{0, 1}, {3, 1}, {1, 0}, {1, 3}, {INT_MIN, INT_MIN}, {INT_MAX, 1}})
    kelm_putpixel(b, x, y, 7);
  // The stored byte is 0x14 = 20, which pic shows as 'k'; zero shows as a dot.
  EXPECT_EQ(pic(b), (std::vector<std::string>{"9...", ".k..", "..5.", "...."}));
  EXPECT_EQ(kelm_getpixel(b, 1, 1), 0x14u);
  EXPECT_EQ(kelm_getpixel(nullptr, 0, 0), 0u);
  kelm_putpixel(nullptr, 0, 0, 1);

  Bmp w(2, 1, 32);
  kelm_putpixel(w, 1, 0, 0x80FF00FFu);
  EXPECT_EQ(kelm_getpixel(w, 1, 0), 0x80FF00FFu);
}

TEST(GfxSpan, ClipsAtEveryEdgeAndFarOutside) {
  Bmp b(8, 6);
  kelm_set_clip(b, 1, 1, 7, 5);
  // Each call has its own colour, except the two rows outside the clip, so the picture tells which
  // call wrote a pixel.
  kelm_hline(b, -100, 100, 1, 1);                          // both ends beyond the clip
  kelm_hline(b, 5, INT_MIN, 2, 2);                         // reversed, far left
  kelm_hline(b, 3, INT_MAX, 3, 3);                         // far right
  kelm_hline(b, INT_MIN, INT_MAX, 0, 4);                   // row above the clip
  kelm_hline(b, INT_MIN, INT_MAX, 5, 4);                   // row below the clip
  // Column 7 is the exclusive end of the clip, so this span misses by a single pixel.
  kelm_hline(b, 7, 9, 4, 4);                               // wholly right of the clip
  kelm_vline(b, 0, INT_MIN, INT_MAX, 5);                   // column left of the clip
  // Drawn last, so column 6 shows 6 even where the spans of colours 1 and 3 had reached it.
  kelm_vline(b, 6, INT_MAX, INT_MIN, 6);                   // reversed, both ends far
  EXPECT_EQ(pic(b), (std::vector<std::string>{"........",  //
                                              ".111116.",  //
                                              ".222226.",  //
                                              "...3336.",  //
                                              "......6.",  //
                                              "........"}));
  kelm_hline(nullptr, 0, 1, 0, 1);
  kelm_vline(nullptr, 0, 0, 1, 1);

  Bmp w(5, 1, 32);
  // Both ends are included: pixels 1, 2 and 3 are written.
  kelm_hline(w, 1, 3, 0, 0xAABBCCDDu);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(w->rows[0])[0], 0u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(w->rows[0])[3], 0xAABBCCDDu);
}

TEST(GfxRect, FillOutlineAndLitPanel) {
  Bmp b(16, 16);
  // The corners come in reversed and both are included, giving columns 2 to 10 and rows 3 to 10.
  kelm_rectfill(b, 10, 10, 2, 3, 1);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) EXPECT_EQ(b->rows[y][x], (x >= 2 && x <= 10 && y >= 3 && y <= 10) ? 1 : 0);

  struct Case {
    int x0, y0, x1, y1;
  };
  // Wholly outside the clip on each side, and far outside.
  Bmp e(6, 6);
  kelm_set_clip(e, 1, 1, 5, 5);
  // The clip covers 1 to 4 on both axes. The first four rectangles stop at 0 or start at 5, one
  // pixel short of it on the left, right, top and bottom; an off-by-one in the edge tests would
  // show here.
  for (Case c : {Case{-5, 0, 0, 5}, Case{5, 0, 9, 5}, Case{0, -3, 5, 0}, Case{0, 5, 5, 9},
                 Case{INT_MIN, INT_MIN, INT_MIN + 1, INT_MAX}, Case{INT_MAX - 1, 0, INT_MAX, 5}})
    kelm_rectfill(e, c.x0, c.y0, c.x1, c.y1, 3);
  EXPECT_EQ(count_set(e), 0);
  // This width is 2^32 pixels, too many for an int, so the corners have to be clipped before a
  // width is worked out.
  kelm_rectfill(e, INT_MAX, INT_MAX, INT_MIN, INT_MIN, 2);  // the whole plane: exactly the clip
  EXPECT_EQ(pic(e), (std::vector<std::string>{"......", ".2222.", ".2222.", ".2222.", ".2222.", "......"}));

  Bmp o(6, 5);
  kelm_rect(o, 4, 3, 1, 0, 1);
  // The top, left and right edges are off the bitmap and have to be dropped. Clamping the corners
  // first would draw a false outline along row 0 and the side columns.
  kelm_rect(o, -10, -10, 100, 4, 2);  // only the bottom row lies on the bitmap
  EXPECT_EQ(pic(o), (std::vector<std::string>{".1111.", ".1..1.", ".1..1.", ".1111.", "222222"}));

  Bmp l(5, 5);
  // The first colour goes to the left and bottom edges, the third to the top and right. The second
  // fills the inside and the two corners where those pairs meet, (0, 0) and (3, 3).
  kelm_rect_lit(l, 0, 0, 3, 3, 1, 2, 3);
  EXPECT_EQ(pic(l), (std::vector<std::string>{"2333.", "1223.", "1223.", "1112.", "....."}));

  Bmp w(3, 2, 32);
  kelm_rectfill(w, 0, 0, 1, 1, 0xFF102030u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(w->rows[1])[1], 0xFF102030u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(w->rows[1])[2], 0u);
}

TEST(GfxLine, SpansClippedEndsAndStepping) {
  Bmp b(16, 16);
  kelm_line(b, -10, 5, 20, 5, 1);
  for (int x = 0; x < 16; x++) EXPECT_EQ(b->rows[5][x], 1);
  EXPECT_EQ(count_set(b), 16);

  Bmp left(16, 16);
  kelm_line(left, -10, 0, -2, 12, 1);  // both ends left of the clip
  kelm_line(left, 3, -9, 12, -1, 1);   // both ends above
  EXPECT_EQ(count_set(left), 0);

  Bmp one(4, 4);
  // A line of zero length still draws its one point, provided that the point is inside the clip;
  // (9, 9) is not.
  kelm_line(one, 2, 1, 2, 1, 1);
  kelm_line(one, 9, 9, 9, 9, 1);
  EXPECT_EQ(pic(one), (std::vector<std::string>{"....", "..1.", "....", "...."}));

  // Both ends moved onto the clip: the diagonal through a clip inside the bitmap.
  Bmp diag(8, 8);
  // The clip admits x 1 to 6 and y 2 to 5, so (1, 1) and (6, 6) fail on y and the diagonal keeps
  // (2, 2) to (5, 5).
  kelm_set_clip(diag, 1, 2, 7, 6);
  kelm_line(diag, -4, -4, 11, 11, 1);
  EXPECT_EQ(pic(diag), (std::vector<std::string>{"........", "........", "..1.....", "...1....", "....1...",
                                                 ".....1..", "........", "........"}));

  Bmp step(4, 2);
  // The exact heights at x = 1 and x = 2 are 1/3 and 2/3, which round to 0 and 1, so the step
  // falls between them.
  kelm_line(step, 0, 0, 3, 1, 1);
  EXPECT_EQ(pic(step), (std::vector<std::string>{"11..", "..11"}));
  Bmp step2(4, 2);
  kelm_line_noclip(step2, 0, 0, 3, 1, 1);
  EXPECT_EQ(pic(step2), pic(step));
}

TEST(GfxLine, EndsInsideMatchTheStepperAndClippedLinesStayInside) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  for (int i = 0; i < 400; i++) {
    Bmp a(20, 14), c(20, 14);
    kelm_set_clip(a, 3, 2, 17, 11);
    kelm_set_clip(c, 3, 2, 17, 11);
    // These ranges include both ends, so 3 to 16 and 2 to 10 are exactly the pixels of the clip.
    std::uniform_int_distribution<int> in_x(3, 16), in_y(2, 10), far(-40, 60);
    // Even rounds keep both ends inside the clip, where the two line functions must agree pixel
    // for pixel. Odd rounds take ends from anywhere and ask just that no pixel falls outside.
    if (i % 2 == 0) {
      const int x0 = in_x(rng), y0 = in_y(rng), x1 = in_x(rng), y1 = in_y(rng);
      kelm_line(a, x0, y0, x1, y1, 1);
      kelm_line_noclip(c, x0, y0, x1, y1, 1);
      ASSERT_EQ(pic(a), pic(c)) << x0 << "," << y0 << " " << x1 << "," << y1;
    } else {
      const int x0 = far(rng), y0 = far(rng), x1 = far(rng), y1 = far(rng);
      kelm_line(a, x0, y0, x1, y1, 1);
      ASSERT_TRUE(inside_clip_only(a)) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
  }
}

TEST(GfxLine, CoordinatesNearThe32BitLimits) {
  // The diagonal through the bitmap from far beyond both corners.
  Bmp b(16, 16);
  // Each axis spans 4,000,000,000, more than an int holds, so the differences need a wider type.
  kelm_line(b, -2000000000, -2000000000, 2000000000, 2000000000, 1);
  int n = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      if (b->rows[y][x]) {
        // One pixel of rounding is allowed for ends this far away; the count below likewise
        // accepts 15 of the 16 diagonal pixels.
        EXPECT_LE(std::abs(x - y), 1) << x << "," << y;
        n++;
      }
  EXPECT_GE(n, 15);

  Bmp c(16, 16);
  kelm_line_noclip(c, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1);  // stepped, never walked past the clip
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      if (c->rows[y][x]) {
        EXPECT_LE(std::abs(x - y), 1);
      }
    }
  EXPECT_GE(count_set(c), 15);

  // Nearly flat, nearly upright, the other diagonal, a line far left of the bitmap, and one from
  // the far corner to a point inside. The fourth draws nothing, which the containment check
  // accepts.
  for (auto [x0, y0, x1, y1] : std::vector<std::array<int, 4>>{{INT_MIN, 5, INT_MAX, 6},
                                                               {5, INT_MIN, 6, INT_MAX},
                                                               {INT_MAX, INT_MIN, INT_MIN, INT_MAX},
                                                               {INT_MIN, INT_MIN, INT_MIN + 3, INT_MAX},
                                                               {INT_MAX, INT_MAX, 8, 8}}) {
    Bmp d(16, 16);
    kelm_set_clip(d, 2, 2, 14, 14);
    kelm_line(d, x0, y0, x1, y1, 1);
    EXPECT_TRUE(inside_clip_only(d));
    Bmp e(16, 16);
    kelm_set_clip(e, 2, 2, 14, 14);
    // kelm_line_noclip is held to the clip too.
    kelm_line_noclip(e, x0, y0, x1, y1, 1);
    EXPECT_TRUE(inside_clip_only(e));
  }
}

// The 4-connected fill of a reference breadth-first search, for comparison.
void naive_fill(KelmBitmap* b, int x, int y, uint8_t col) {
  // The seed is read without a bounds test, so the caller has to pass one that lies on the bitmap.
  const uint8_t old = b->rows[y][x];
  // Without this return, painted pixels would still match the old colour and be queued again, and
  // the loop would not end.
  if (old == col) return;
  std::deque<std::pair<int, int>> q{{x, y}};
  // Pixels are painted when queued, not when taken out, so each enters the queue at most once.
  b->rows[y][x] = col;
  while (!q.empty()) {
    auto [cx, cy] = q.front();
    q.pop_front();
    const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& s : d) {
      const int nx = cx + s[0], ny = cy + s[1];
      // Tested before the row is read, since a neighbour of an edge pixel can be off the bitmap.
      if (nx < b->clip_x0 || nx >= b->clip_x1 || ny < b->clip_y0 || ny >= b->clip_y1) continue;
      if (b->rows[ny][nx] != old) continue;
      b->rows[ny][nx] = col;
      q.push_back({nx, ny});
    }
  }
}

TEST(GfxFloodFill, RegionsEdgesAndDepth) {
  Bmp b(7, 5);
  load(b, {"..1....",  //
           "..1.11.",  //
           "111.1..",  //
           "....1.1",  //
           "..1.1.."});
  kelm_floodfill(b, 0, 0, 0);  // the seed's own colour: nothing changes
  // From (3, 0) the fill runs down column 3 to the lower left and round by column 6 to the lower
  // right. The 2 by 2 pocket at the top left is walled off by 1s and stays 0.
  kelm_floodfill(b, 3, 0, 2);
  EXPECT_EQ(pic(b), (std::vector<std::string>{"..12222",  //
                                              "..12112",  //
                                              "1112122",  //
                                              "2222121",  //
                                              "2212122"}));

  Bmp c(6, 4);
  kelm_set_clip(c, 1, 1, 5, 3);
  // The clip's edge acts as a wall: the bitmap is blank, yet the fill stops at the 4 by 2 pixels
  // of the clip.
  kelm_floodfill(c, 2, 2, 3);
  EXPECT_EQ(pic(c), (std::vector<std::string>{"......", ".3333.", ".3333.", "......"}));
  kelm_floodfill(c, 0, 0, 4);  // seed outside the clip
  EXPECT_EQ(c->rows[0][0], 0);

  Bmp w(4, 4, 32);
  // The fill leaves a 32-bit bitmap untouched.
  kelm_floodfill(w, 1, 1, 0xFFFFFFFFu);
  EXPECT_EQ(count_set(w), 0);
}

TEST(GfxFloodFill, MatchesBreadthFirstReferenceOnMazes) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; round++) {
    const int w = 20 + round, h = 17 + round / 2;
    Bmp a(w, h), ref(w, h);
    // The share of walls goes from 0.30 to 0.49 and then starts again, giving both open fields and
    // broken-up mazes.
    std::bernoulli_distribution wall(0.3 + 0.01 * (round % 20));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) a->rows[y][x] = ref->rows[y][x] = wall(rng) ? 1 : 0;
    const int cx0 = round % 4, cy0 = round % 3;
    kelm_set_clip(a, cx0, cy0, w - round % 5, h - round % 2);
    kelm_set_clip(ref, cx0, cy0, w - round % 5, h - round % 2);
    // The seed is at most (12, 11), while the clip ends at 16 or later on both axes, so it is
    // always inside as naive_fill needs. It may land on a wall, in which case the connected wall
    // pixels are filled.
    const int sx = cx0 + static_cast<int>(rng() % 10), sy = cy0 + static_cast<int>(rng() % 10);
    // The maze holds just 0 and 1, so colour 7 always differs from the seed's colour.
    kelm_floodfill(a, sx, sy, 7);
    naive_fill(ref, sx, sy, 7);
    ASSERT_EQ(pic(a), pic(ref)) << "round " << round;
  }
}

TEST(GfxColour, FindColourPrefersLowerIndex) {
  KelmPalette pal{};
  auto set = [&](int i, int r, int g, int b) {
    pal.rgb[i * 3] = r, pal.rgb[i * 3 + 1] = g, pal.rgb[i * 3 + 2] = b;
  };
  // The grey background keeps the other entries farther away than the four set below in the first
  // three lookups.
  for (int i = 0; i < 256; i++) set(i, 200, 200, 200);
  set(5, 10, 20, 130);
  set(9, 10, 20, 130);
  set(4, 0, 50, 0);
  set(3, 50, 0, 0);
  EXPECT_EQ(kelm_find_colour(10, 20, 130, &pal), 5);
  EXPECT_EQ(kelm_find_colour(11, 20, 130, &pal), 5);  // no exact match: the first of two nearest
  // Both differ by 25 in red and in green: 625 + 625 = 1250, so the lower index decides.
  EXPECT_EQ(kelm_find_colour(25, 25, 0, &pal), 3);    // equally near 3 and 4
  EXPECT_EQ(kelm_find_colour(255, 255, 255, &pal), 0);
}

TEST(GfxConvert, BetweenDepths) {
  KelmPalette pal{};
  for (int i = 0; i < 256; i++)
    pal.rgb[i * 3] = pal.rgb[i * 3 + 1] = pal.rgb[i * 3 + 2] = static_cast<uint8_t>(i);
  // Makes entry 0 differ from black, so the result shows that its colour is looked up, with red in
  // bits 16 to 23.
  pal.rgb[0] = 9;
  Bmp s8(3, 1), d32(3, 1, 32);
  load(s8, {".12"});
  kelm_set_clip(s8, 2, 0, 3, 1);  // 8 to 32 bits ignores the clips
  kelm_set_clip(d32, 2, 0, 3, 1);
  kelm_convert_bitmap(s8, d32, &pal);
  auto* p = reinterpret_cast<uint32_t*>(d32->rows[0]);
  EXPECT_EQ(p[0], 0x00090000u);  // index 0 keeps its colour but is transparent
  EXPECT_EQ(p[1], 0xFF010101u);
  EXPECT_EQ(p[2], 0xFF020202u);

  Bmp s32(3, 1, 32), d8(3, 1);
  auto* q = reinterpret_cast<uint32_t*>(s32->rows[0]);
  q[0] = 0xFF646464u;  // exact grey 100
  q[1] = 0x00030303u;
  q[2] = 0xFF000000u;
  // For grey 100, entry 97 is at 3 * 3 * 3 = 27, which is not below the limit; entry 98 is the
  // first that is, so the exact entry 100 is not reached.
  kelm_convert_bitmap(s32, d8, &pal);
  // The first entry nearer than 27 (squared) is taken, not the nearest.
  EXPECT_EQ(d8->rows[0][0], 98);  // grey 98: 3 * 2 * 2 = 12
  // Entry 0 is at 36 + 9 + 9 = 54 and is passed over. The zero top byte does not turn the pixel
  // into index 0.
  EXPECT_EQ(d8->rows[0][1], 1);   // grey 1: 3 * 2 * 2 = 12
  EXPECT_EQ(d8->rows[0][2], 1);   // entry 0 is (9, 0, 0): 81; grey 1: 3

  Bmp big(4, 1);
  kelm_convert_bitmap(s8, big, &pal);  // different sizes: nothing
  EXPECT_EQ(count_set(big), 0);
}

}  // namespace
