// What start-up, boot and the prompt read from zandev.dat is all there: the boot cart with
// its boot sound, the resource images by the numbers the shell draws, the palette, the font
// with every glyph, and the demo carts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_text.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/vok.h"
#include "tests/support/run_program.h"

namespace {

// zandev.dat, open for one test; the containers read from it are closed with it.
class ShellData : public testing::Test {
 protected:
  ~ShellData() override {
    for (cvok *c : opened_) kelm_destroy_vok(c);
    if (file_) kelm_destroy_vok(file_);
  }
  // Item i of the data file or of a container, as a file rewound to its start or as a bitmap.
  static KelmFile *file_item(cvok *from, int i) {
    KelmFile *f = from ? static_cast<KelmFile *>(cvok_get_item(from, i, CVOK_TYPE_FILE)) : nullptr;
    if (f) kelm_fseek(f, 0, SEEK_SET);
    return f;
  }
  static KelmBitmap *bitmap_item(cvok *from, int i) {
    return static_cast<KelmBitmap *>(cvok_get_item(from, i, CVOK_TYPE_BITMAP));
  }
  cvok *container(int i, const char *name) {
    KelmFile *f = file_item(file_, i);
    cvok *c = f ? kelm_load_vok_file(name, f) : nullptr;
    if (c) opened_.push_back(c);
    return c;
  }

  cvok *file_ = kelm_load_vok(vt_test::bin_path("zandev.dat").c_str());
  std::vector<cvok *> opened_;
};

TEST_F(ShellData, BootCartHasItsSound) {
  ASSERT_NE(file_, nullptr);
  zandev_cart *boot = kelm_load_zandev_cart_from_file(file_item(file_, 0));
  ASSERT_NE(boot, nullptr);
  int loud = 0;
  for (const zandev_note &n : boot->sfx[0].notes) loud += n.volume > 0;
  EXPECT_GT(loud, 2);
  kelm_destroy_zandev_cart(boot);
}

TEST_F(ShellData, ResourcesHoldEveryIndexTheShellDraws) {
  cvok *r = container(1, "resources");
  ASSERT_NE(r, nullptr);
  auto bmp = [r](int i) { return bitmap_item(r, i); };
  ASSERT_NE(bmp(0), nullptr);
  EXPECT_EQ(bmp(0)->w, 40);  // the logo
  EXPECT_EQ(bmp(0)->h, 10);
  EXPECT_NE(cvok_get_item(r, 1, CVOK_TYPE_PALETTE), nullptr);
  for (int i : {89, 93, 94, 226, 227, 249, 267}) EXPECT_NE(bmp(i), nullptr) << i;
  for (int i = 212; i < 224; i++) EXPECT_NE(bmp(i), nullptr) << i;
  for (int i = 229; i < 245; i++) EXPECT_NE(bmp(i), nullptr) << i;
  EXPECT_EQ(bmp(249)->bpp, 32);  // the TV frame's backdrop
  EXPECT_GE(bmp(267)->w, 7);     // the muted-boot animation sprite
  // 32 colours of its own: 0-15 and the alternates 128-143, all different.
  const KelmPalette *p = static_cast<const KelmPalette *>(cvok_get_item(r, 1, CVOK_TYPE_PALETTE));
  std::set<uint32_t> colours;
  for (int i = 0; i < 256; i++)
    if (i < 16 || (i >= 128 && i < 144))
      colours.insert(p->rgb[3 * i] << 16 | p->rgb[3 * i + 1] << 8 | p->rgb[3 * i + 2]);
  EXPECT_EQ(colours.size(), 32u);
}

TEST_F(ShellData, FontHasEveryGlyph) {
  cvok *font = container(2, "font");
  ASSERT_NE(font, nullptr);
  for (int c = 16; c < 256; c++) {
    KelmBitmap *g = bitmap_item(font, c);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_EQ(g->w, c < 128 ? 4 : 8) << c;
    int ink = 0;
    for (int y = 0; y < g->h; y++)
      for (int x = 0; x < g->w; x++) ink += g->rows[y][x] != 0;
    // Every glyph of the character set is drawn; only the space is blank.
    if (c != 32) {
      EXPECT_GT(ink, 0) << c;
    }
  }
}

TEST_F(ShellData, TwelveDemoCarts) {
  cvok *demos = container(3, "demos");
  ASSERT_NE(demos, nullptr);
  for (int i = 0; i < 12; i++) {
    ASSERT_NE(zandev_demo_names[i], nullptr);
    KelmFile *f = file_item(demos, i);
    ASSERT_NE(f, nullptr) << zandev_demo_names[i];
    zandev_cart *cart = kelm_load_zandev_cart_from_file(f);
    ASSERT_NE(cart, nullptr) << zandev_demo_names[i];
    EXPECT_NE(std::string(cart->code).find("function _"), std::string::npos) << zandev_demo_names[i];
    kelm_destroy_zandev_cart(cart);
  }
  EXPECT_EQ(zandev_demo_names[12], nullptr);
}

}  // namespace
