// The sprite editor's navigator in the console run in this process: the outline of the selected
// block stays inside the area the navigator clears (its 128 x 32 sprites and the pixel around
// them), wherever the block lies: in the bank shown, in another bank, or running past the
// bank's and the sheet's end at the largest zoom.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/runtime/machine.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/gui.h"

namespace {

// The navigator element and the area it draws in: one pixel around its rectangle.
constexpr int kNavX = 0, kNavY = 88, kNavW = 128, kNavH = 32;
constexpr int kAreaY0 = kNavY - 1, kAreaY1 = kNavY + kNavH;  // rows 87 to 120, both drawn

using Screen = std::vector<uint8_t>;

class SpriteNavigator : public shell_test::EditorWindow {
 protected:
  void SetUp() override {
    EditorWindow::SetUp();
    // Every sheet pixel some colour other than the outline's 0 and 7, so that on the screen a
    // 0 inside the sprites or a 7 anywhere in the area can only be the outline.
    KelmBitmap *gfx = cart_state.cart->gfx;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        const int c = 1 + (x / 3 + y) % 14;
        gfx->rows[y][x] = (uint8_t)(c >= 7 ? c + 1 : c);
      }
    open_view(VIEW_SPRITES);
  }
  // A click that no later click joins into a double click.
  void single_click(int sx, int sy) {
    click(sx, sy);
    for (int i = 0; i < 14; i++) frame();
  }
  void show_bank(int b) { single_click(95 + 8 * b + 4, 78 + 4); }
  // As a person chooses: the zoom on its slider, the bank holding the sprite, the sprite in the
  // navigator (which makes the block 2^zoom sprites square), then the bank to look at.
  void choose(int sprite, int zoom, int bank) {
    single_click(89 + 8 * zoom + 4, 60 + 3);
    show_bank(sprite / 64);
    single_click(kNavX + (sprite % 16) * 8 + 4, kNavY + (sprite / 16 % 4) * 8 + 4);
    show_bank(bank);
    move_to(50, 3);  // the pointer over the top bar, away from every element that reacts
  }
  static Screen screen() {
    const KelmBitmap *s = pstate.displays[0];
    Screen out;
    for (int y = 0; y < 128; y++) out.insert(out.end(), s->rows[y], s->rows[y] + 128);
    return out;
  }
  // The same screen with the navigator drawing nothing at all.
  Screen screen_without_navigator() {
    guie *nav = nullptr;
    for (int i = 0; i < kelm_gui_num_elements(); i++)
      if (guie *e = kelm_get_gui_element(i); e && e->handler == vhand_gfx_navigator) nav = e;
    EXPECT_NE(nav, nullptr);
    if (!nav) return {};
    nav->handler = [](guie *, int, int, int, int) {};
    frame();
    Screen out = screen();
    nav->handler = vhand_gfx_navigator;
    frame();
    return out;
  }
};

struct Case {
  const char *what;
  int sprite, zoom, bank;
  bool outlined;  // some of the outline shows in the navigator
};

// The picture the navigator draws: the area cleared to 0, the shown bank's sprites, and the
// block's two rectangles (colour 0 two pixels outside it, colour 7 one pixel outside) where they
// fall inside the area, when the block shares a row with the bank shown.
Screen expected_area(const Case &c) {
  Screen out(128 * 128, 0);
  const KelmBitmap *gfx = cart_state.cart->gfx;
  for (int y = kNavY; y < kNavY + kNavH; y++)
    for (int x = 0; x < 128; x++) out[y * 128 + x] = gfx->rows[c.bank * 32 + y - kNavY][x];
  const int size = 1 << c.zoom, row = c.sprite / 16;
  if (row + size <= 4 * c.bank || row >= 4 * c.bank + 4) return out;
  const int bx = kNavX + (c.sprite % 16) * 8, by = kNavY + (row - 4 * c.bank) * 8;
  const auto rect = [&](int x0, int y0, int x1, int y1, uint8_t colour) {
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++)
        if ((x == x0 || x == x1 || y == y0 || y == y1) && x >= 0 && x < 128 && y >= kAreaY0 && y <= kAreaY1)
          out[y * 128 + x] = colour;
  };
  rect(bx - 2, by - 2, bx + 8 * size + 1, by + 8 * size + 1, 0);
  rect(bx - 1, by - 1, bx + 8 * size, by + 8 * size, 7);
  return out;
}

TEST_F(SpriteNavigator, OutlineStaysInsideTheNavigator) {
  const Case cases[] = {
      {"one sprite in the bank shown", 5, 0, 0, true},
      {"a 2x2 block at the bank's top left", 0, 1, 0, true},
      {"one sprite in the bank's last row", 60, 0, 0, true},
      {"one sprite in the next bank", 70, 0, 0, false},
      {"one sprite in the bank before", 5, 0, 1, false},
      {"one sprite in a far bank", 200, 0, 0, false},
      {"zoom 0 at sprite 250", 250, 0, 3, true},
      {"zoom 1 at sprite 250", 250, 1, 3, true},
      {"zoom 2 at sprite 250", 250, 2, 3, true},
      {"zoom 3 at sprite 250", 250, 3, 3, true},
      {"zoom 3 at sprite 250, bank 0 shown", 250, 3, 0, false},
      {"zoom 3 at sprite 52, over the whole bank shown", 52, 3, 1, true},
      {"zoom 3 at sprite 52, ending in the bank shown", 52, 3, 2, true},
      {"zoom 3 at sprite 52, bank 3 shown", 52, 3, 3, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    choose(c.sprite, c.zoom, c.bank);
    ASSERT_EQ(ed::current_sprite(), c.sprite);
    ASSERT_EQ(ed::sel_w(), 1 << c.zoom);
    ASSERT_EQ(ed::sel_h(), 1 << c.zoom);
    ASSERT_EQ(ed::at(ed::kNavRow), 4 * c.bank);
    const Screen with = screen(), without = screen_without_navigator();
    ASSERT_EQ(without.size(), with.size());
    const Screen want = expected_area(c);
    int changed_outside = 0, wrong_inside = 0, outline = 0;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) {
        const int i = y * 128 + x;
        if (y < kAreaY0 || y > kAreaY1) {
          changed_outside += with[i] != without[i];
          continue;
        }
        wrong_inside += with[i] != want[i];
        const bool border = y == kAreaY0 || y == kAreaY1;
        outline += with[i] == 7 || (!border && with[i] == 0);
      }
    EXPECT_EQ(changed_outside, 0);
    EXPECT_EQ(wrong_inside, 0);
    if (c.outlined)
      EXPECT_GT(outline, 0);
    else
      EXPECT_EQ(outline, 0);
  }
}

// The block at the top left of the bank shown: its colour-7 rectangle runs along the row the
// navigator clears above its sprites, and down to the row below the block.
TEST_F(SpriteNavigator, OutlineOfABlockAtTheBanksTopLeft) {
  choose(17, 0, 0);
  const KelmBitmap *s = pstate.displays[0];
  for (int x = 7; x <= 16; x++) {
    EXPECT_EQ(s->rows[kNavY + 7][x], 7) << x;
    EXPECT_EQ(s->rows[kNavY + 16][x], 7) << x;
  }
  for (int y = kNavY + 7; y <= kNavY + 16; y++) {
    EXPECT_EQ(s->rows[y][7], 7) << y;
    EXPECT_EQ(s->rows[y][16], 7) << y;
  }
  for (int x = 6; x <= 17; x++) EXPECT_EQ(s->rows[kNavY + 6][x], 0) << x;
  choose(0, 0, 0);
  for (int x = 0; x <= 8; x++) EXPECT_EQ(s->rows[kAreaY0][x], 7) << x;
  EXPECT_EQ(s->rows[kNavY + 8][8], 7);
}

}  // namespace
