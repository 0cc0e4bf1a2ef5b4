// Print contexts of their own in every process: paused prints of two processes continued in
// turns, and the glyph-bit writers with and without the clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "workstation/gfx/print.h"
#include "workstation/gfx/tests/gfx_fixture.h"

namespace {

// A 4-pixel font at 0x4000 whose 'a' is a 3x3 block (as in the print scripts).
void small_font() {
  for (int i = 0; i < 2048; i++) poke(0x4000 + i, 0);
  poke(0x4000, 4);
  poke(0x4001, 8);
  poke(0x4002, 6);
  for (int r = 0; r < 3; r++) poke(0x4000 + 8 * 'a' + r, 7);
  poke(PRINT_FONT, 0x40);
}

class PrintContexts : public GfxFixture {
 protected:
  Process *other = nullptr;
  Bitmap mine{16, 8}, theirs{16, 8};

  void SetUp() override {
    GfxFixture::SetUp();
    other = static_cast<Process *>(calloc(1, sizeof(Process)));
    ASSERT_NE(other, nullptr);
    other->id = 2;
    ram_init(other);
    for (Process *p : {proc, other}) {
      cproc = p;
      masks(63, 63, 63, 63);
      ASSERT_EQ(run("pal()"), "");
      small_font();
      p->draw_target = p == proc ? mine.r : theirs.r;
      p->clip_cache[CLIP_X0] = p->clip_cache[CLIP_Y0] = 0;
      p->clip_cache[CLIP_X1] = 16;
      p->clip_cache[CLIP_Y1] = 8;
    }
    cproc = proc;
  }
  void TearDown() override {
    release_print(other);
    ram_free(other);
    free(other);
    cproc = proc;
    GfxFixture::TearDown();
  }
  int print(Process *p, const std::string &text, int colour) {
    cproc = p;
    poke4(DS_CURSOR_X, 0);
    poke4(DS_CURSOR_Y, 0);
    poke4(DS_CURSOR_HOME_X, 0);
    get_masks_shape();  // as the binding does before it prints
    return print_kqscii(p->draw_target, text.data(), text.size(), 0, colour);
  }
  int go_on(Process *p) {
    cproc = p;
    return continue_print_text();
  }
  // The columns of the top row holding a glyph pixel, as the pixels' colours.
  static std::string top_row(Bitmap &b) { return b.rows().substr(0, 16); }
};

TEST_F(PrintContexts, PausedPrintsOfTwoProcessesGoOnApart) {
  // One process pauses after its first glyph; the other prints two and pauses for two turns.
  EXPECT_EQ(print(proc,
                  "a\6"
                  "1a",
                  7),
            1);
  EXPECT_EQ(print(other,
                  "aa\6"
                  "2a",
                  9),
            1);
  EXPECT_NE(pending_print_text(proc), nullptr);
  EXPECT_NE(pending_print_text(other), nullptr);
  EXPECT_EQ(top_row(mine), "777.............");
  EXPECT_EQ(top_row(theirs), "999.999.........");

  // The first goes on where it stopped, in its own colour, target and cursor.
  EXPECT_EQ(go_on(proc), 0);
  EXPECT_EQ(pending_print_text(proc), nullptr);
  EXPECT_EQ(top_row(mine), "777.777.........");
  EXPECT_EQ(peek4(DS_CURSOR_Y), 6);  // the closing newline
  EXPECT_EQ(go_on(proc), 0);         // nothing pending

  // The second still waits out its pause, then finishes alone.
  EXPECT_EQ(go_on(other), 1);
  EXPECT_EQ(top_row(theirs), "999.999.........");
  EXPECT_EQ(go_on(other), 0);
  EXPECT_EQ(top_row(theirs), "999.999.999.....");
  EXPECT_EQ(top_row(mine), "777.777.........");
  EXPECT_EQ(pending_print_text(other), nullptr);

  // A new print discards the pending rest of the last one.
  EXPECT_EQ(print(proc,
                  "\6"
                  "1a",
                  7),
            1);
  EXPECT_EQ(print(proc, "", 7), 0);
  EXPECT_EQ(pending_print_text(proc), nullptr);
  EXPECT_EQ(go_on(proc), 0);
}

TEST_F(PrintContexts, DelayWaitsOneTurnFewerThanItsDigit) {
  // Code 6 d n pauses after each glyph; the rest goes on after n - 1 turns that draw nothing.
  for (const int d : {1, 2, 3}) {
    std::fill(mine.px(), mine.px() + 16 * 8, 0);
    EXPECT_EQ(print(proc, std::string("\6d") + static_cast<char>('0' + d) + "aa", 7), 1) << d;
    EXPECT_EQ(top_row(mine), "777.............") << d;
    for (int turn = 1; turn < d; turn++) {
      EXPECT_EQ(go_on(proc), 1) << d;
      EXPECT_EQ(top_row(mine), "777.............") << d << " turn " << turn;
    }
    EXPECT_EQ(go_on(proc), 1) << d;  // the second glyph, then its own pause
    EXPECT_EQ(top_row(mine), "777.777.........") << d;
  }
}

// A print works on a copy of its text made to the text's length: a poke command whose bytes run
// to the text's last one short of its count, to its count, and one past it (that byte then
// prints as a glyph) pokes what the text holds and reads nothing after it.
TEST_F(PrintContexts, APokeAtTheTextsEndReadsItsCopyAtItsEndsAndOnePast) {
  const struct {
    const char *data, *poked, *top;
  } cases[] = {{"xy", "xy\xee\xee", "................"},
               {"xyz", "xyz\xee", "................"},
               {"xyza", "xyz\xee", "777............."}};
  for (const auto &c : cases) {
    std::fill(mine.px(), mine.px() + 16 * 8, 0);
    for (int a = 0x110; a < 0x114; a++) poke(a, 0xee);
    EXPECT_EQ(print(proc, std::string("\6@0110") + "0003" + c.data, 7), 0) << c.data;
    std::string poked;
    for (int a = 0x110; a < 0x114; a++) poked += static_cast<char>(peek(a));
    EXPECT_EQ(poked, c.poked) << c.data;
    EXPECT_EQ(top_row(mine), c.top) << c.data;
  }
}

TEST_F(PrintContexts, TabWidthInUse) {
  PrintContext c{};
  c.font = 0x4000;
  c.char_w = 4;
  EXPECT_EQ(get_active_print_tab_w(c), 12);  // three characters
  poke(0x4006, 5);
  EXPECT_EQ(get_active_print_tab_w(c), 5);  // the font's
  c.tab_w = 7;
  EXPECT_EQ(get_active_print_tab_w(c), 7);  // the print's own
}

TEST_F(PrintContexts, CharacterBitsDrawOnlyWhereTheBoxMeetsTheClip) {
  clip(2, 1, 10, 6);
  get_masks_shape();
  const uint32_t rows[2] = {0b101, 0b010};  // 3 x 2: two corners over a middle pixel
  const struct {
    int x, y;
    int64_t result;
    int pixels;
  } cases[] = {
      {4, 2, 6, 3},  {1, 2, 6, 2},  // one column cut by the left edge
      {-1, 2, 6, 0},                // the box ends just left of the clip: counted, nothing seen
      {-2, 2, 0, 0}, {9, 2, 6, 1}, {10, 2, 0, 0}, {4, -1, 6, 0}, {4, -2, 0, 0}, {4, 5, 6, 2}, {4, 6, 0, 0},
  };
  for (const auto &t : cases) {
    Bitmap b(12, 8);
    EXPECT_EQ(draw_character_bits(rows, b.r, t.x, t.y, 3, 2, 7), t.result) << t.x << "," << t.y;
    int drawn = 0;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 12; x++) {
        if (b.at(x, y) == 0) continue;
        drawn++;
        EXPECT_TRUE(x >= 2 && x < 10 && y >= 1 && y < 6) << x << "," << y;
      }
    EXPECT_EQ(drawn, t.pixels) << t.x << "," << t.y;
  }
  // Without the clip every set bit inside the bitmap is written, whatever the clip says.
  Bitmap b(12, 8);
  EXPECT_EQ(draw_character_bits_noclip(rows, b.r, -1, 0, 3, 2, 7), 6);
  EXPECT_EQ(b.rows().substr(0, 26), ".7..........\n7...........\n");
  EXPECT_EQ(draw_character_bits_noclip(rows, b.r, 20, 20, 3, 2, 7), 6);  // off the bitmap: nothing
}

}  // namespace
