// The editors' pictures at work in the console run in this process: the sprite editor's
// palette chooses each colour it shows, the sfx editor's scale keyboard toggles the key under
// the pointer, and each editor view shows its tab, buttons and tools as the resource pictures
// they are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/sfx_shared.h"
#include "console/runtime/machine.h"
#include "console/shell/shell.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/platform/platform_seam.h"

namespace {

class EditorPictures : public shell_test::EditorWindow {
 protected:
  void SetUp() override {
    EditorWindow::SetUp();
    kelm_clear_bitmap(cart_state.cart->gfx);
  }
  void TearDown() override {
    kelm_clear_undo_stack(cart_state.cart->undo[0]);
    scale_mask = 0x4A9;
    EditorWindow::TearDown();
  }
  // A press and release that no later click can join into a double click.
  void single_click(int sx, int sy) {
    click(sx, sy);
    for (int i = 0; i < 14; i++) frame();
  }
  // The sfx view on an sfx in pitch mode, whatever an earlier test left.
  void open_pitch_view() {
    open_view(VIEW_SFX);
    sfx_record &sfx = cart_state.cart->sfx[ed::at(ed::kCurrentSfx) & 63];
    sfx.editor_mode = 0;
    sfx.loop_start &= 127;
    rebuild();
  }
  // True when display 0 shows resource picture n at (x, y): every set pixel of the picture in
  // its own colour, or in `colour` when one is given.
  static bool shows_icon(int n, int x, int y, int colour = -1) {
    const KelmBitmap *pic = editor_icon(n);
    if (!pic) return false;
    const KelmBitmap *s = pstate.displays[0];
    for (int py = 0; py < pic->h; py++)
      for (int px = 0; px < pic->w; px++) {
        const int p = pic->rows[py][px];
        if (p && (s->rows[y + py][x + px] & 15) != (colour < 0 ? p : colour)) return false;
      }
    return true;
  }
};

// Each of the 16 cells of the palette chooses the colour it shows, and the pencil then draws
// in it on the canvas.
TEST_F(EditorPictures, PaletteCellsChooseTheirColourAndThePencilDrawsIt) {
  open_view(VIEW_SPRITES);
  ed::tool() = 1;
  const KelmBitmap *s = pstate.displays[0];
  for (int c = 0; c < 16; c++) {
    // The cell showing colour c: the palette lies at (80, 11) in cells of 10 x 9 pixels.
    int cx = -1, cy = -1;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        if ((s->rows[11 + 9 * y + 4][80 + 10 * x + 5] & 15) == c) cx = x, cy = y;
    ASSERT_GE(cx, 0) << "colour " << c << " is not shown";
    single_click(80 + 10 * cx + 5, 11 + 9 * cy + 4);
    EXPECT_EQ(ed::at(ed::kCurrentColour), c);
    EXPECT_STREQ(shell.hover_text, ("colour " + std::to_string(c)).c_str());
    // Sheet pixel (8 + c % 8, c / 8) of sprite 1, 8 screen pixels a sheet pixel at zoom 0.
    single_click(8 + (c % 8) * 8 + 3, 11 + (c / 8) * 8 + 3);
    EXPECT_EQ(cart_state.cart->gfx->rows[c / 8][8 + c % 8], c);
    // With the pointer away on the canvas: the chosen cell is framed whole, colour 7 one pixel
    // outside it and colour 0 on its edge, over the neighbouring cells on every side.
    const int x0 = 80 + 10 * cx, y0 = 11 + 9 * cy;
    EXPECT_EQ(s->rows[y0 - 1][x0 - 1], 7) << "colour " << c;
    EXPECT_EQ(s->rows[y0 + 9][x0 + 10], 7) << "colour " << c;
    EXPECT_EQ(s->rows[y0 + 4][x0 + 10], 7) << "colour " << c;
    EXPECT_EQ(s->rows[y0 + 9][x0 + 5], 7) << "colour " << c;
    EXPECT_EQ(s->rows[y0 + 8][x0 + 9], 0) << "colour " << c;
  }
  // The chosen colour is framed in colour 7 on the palette.
  frame();
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      if ((s->rows[11 + 9 * y + 4][80 + 10 * x + 5] & 15) == 15) {
        EXPECT_EQ(s->rows[11 + 9 * y - 1][80 + 10 * x - 1], 7);
        EXPECT_EQ(s->rows[11 + 9 * y + 9][80 + 10 * x + 10], 7);
      }
}

// A click on each key of the scale keyboard, at the place the tool marks it, toggles that
// pitch class in the mask and nothing else; the keyboard's frame toggles nothing.
TEST_F(EditorPictures, ScaleKeysToggleTheirPitchClass) {
  open_pitch_view();
  move_to(117 + 3, 95 + 2);  // the scale-mode toggle
  if (strcmp(shell.hover_text, "scale mode: on") != 0) single_click(117 + 3, 95 + 2);
  ASSERT_STREQ(shell.hover_text, "scale mode: on");
  scale_mask = 0;
  for (int c = 0; c < 12; c++) {
    int mx, my;
    scale_key_mark(c, &mx, &my);
    single_click(mx, 102 + my);  // the keyboard lies at (0, 102)
    EXPECT_EQ(scale_mask, 1 << c) << c;
    single_click(mx, 102 + my);
    EXPECT_EQ(scale_mask, 0) << c;
  }
  single_click(1, 110);   // the keyboard's end
  single_click(14, 114);  // the line between c and d
  EXPECT_EQ(scale_mask, 0);
  // The mask shows as colour-14 marks on the keys.
  single_click(24, 106);  // d#
  move_to(100, 60);       // the pointer away from the keys
  EXPECT_EQ(scale_mask, 1 << 3);
  EXPECT_EQ(pstate.displays[0]->rows[102 + 4][24], 14);
  EXPECT_EQ(pstate.displays[0]->rows[102 + 12][19], 7);
  single_click(117 + 3, 95 + 2);
}

// Each view shows its own tab active and the others normal, and its buttons as their
// pictures: the current tool in colour 7, the others in 13; the active layout; the sfx view's
// current mode; the music view's mode and pattern flags.
TEST_F(EditorPictures, ViewsShowTheirTabsAndButtons) {
  for (int v = 1; v <= 5; v++) {
    open_view(static_cast<EditorView>(v));
    move_to(60, 125);
    for (int k = 1; k <= 5; k++) {
      const int tab = 67 + 2 * k;
      EXPECT_TRUE(shows_icon(k == v ? tab + 1 : tab, 82 + 9 * (k - 1), 0)) << "view " << v << " tab " << k;
    }
    // The top bar is eight rows high: its last row keeps the bar's colour between the
    // view's buttons and the tabs.
    EXPECT_EQ(pstate.displays[0]->rows[7][78], 8) << "view " << v;
    press(41);
  }
  open_view(VIEW_SPRITES);
  ed::tool() = 3;
  frame();
  for (int t = 1; t <= 6; t++)
    EXPECT_TRUE(shows_icon(158 + t, 8 + 10 * (t - 1), 77, t == 3 ? 7 : 13)) << "tool " << t;
  EXPECT_TRUE(shows_icon(84, 4, 0));  // the normal layout is the current one
  EXPECT_TRUE(shows_icon(85, 12, 0));
  EXPECT_TRUE(shows_icon(128, 95, 78));  // bank 0 is shown
  EXPECT_TRUE(shows_icon(129, 103, 78));
  press(41);
  open_pitch_view();
  EXPECT_TRUE(shows_icon(62, 4, 0));  // pitch mode
  EXPECT_TRUE(shows_icon(63, 14, 0));
  press(41);
  open_view(VIEW_MUSIC);
  EXPECT_TRUE(shows_icon(14, 4, 0));  // the pattern editor
  EXPECT_TRUE(shows_icon(15, 14, 0));
  EXPECT_TRUE(shows_icon(105, 102, 13, 1));  // loop start, clear
}

// The pointer is the resource picture the view asks for, drawn centred on the mouse.
TEST_F(EditorPictures, PointersAreCentredOnTheMouse) {
  open_view(VIEW_SPRITES);
  move_to(30, 40);  // over the canvas: the cross
  EXPECT_EQ(pstate.pointer_icon, 90);
  const KelmBitmap *cross = editor_icon(90);
  ASSERT_NE(cross, nullptr);
  const KelmBitmap *bp = kelm_back_page;
  int matched = 0, ink = 0;
  for (int y = 0; y < cross->h; y++)
    for (int x = 0; x < cross->w; x++)
      if (const int p = cross->rows[y][x]) {
        ink++;
        matched += (bp->rows[40 - cross->h / 2 + y][30 - cross->w / 2 + x] & 15) == p;
      }
  EXPECT_GT(ink, 0);
  EXPECT_EQ(matched, ink);
  // The cross's centre is open: the pixel under the mouse shows the canvas.
  EXPECT_EQ(cross->rows[cross->h / 2][cross->w / 2], 0);
}

}  // namespace
