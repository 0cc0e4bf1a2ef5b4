// What start-up, boot and the prompt read from zandev.dat is all there: the boot cart with
// its boot sound, the resource images by the numbers the shell draws, the palette, the font
// with every glyph, and the demo carts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_text.h"
#include "console/editors/sfx_shared.h"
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

  // Picture i of the resource container, or null.
  const KelmBitmap *picture(int i) {
    if (!resources_) resources_ = container(1, "resources");
    return resources_ ? bitmap_item(resources_, i) : nullptr;
  }

  cvok *file_ = kelm_load_vok(vt_test::bin_path("zandev.dat").c_str());
  cvok *resources_ = nullptr;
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

// Every picture the console draws: the indices from first to last, each at most w x h, the
// room its caller draws it in.
struct Drawn {
  int first, last, w, h;
};
constexpr Drawn kDrawn[] = {
    {0, 0, 40, 10},       {5, 5, 4, 4},       {11, 16, 10, 8},    {17, 18, 38, 8},    {28, 28, 16, 16},
    {44, 45, 4, 4},       {48, 48, 128, 128}, {49, 60, 8, 8},     {61, 64, 10, 8},    {69, 78, 9, 8},
    {83, 86, 8, 8},       {89, 94, 16, 16},   {103, 104, 7, 9},   {105, 105, 10, 8},  {107, 107, 10, 8},
    {109, 109, 10, 8},    {111, 118, 8, 8},   {127, 134, 9, 9},   {136, 136, 16, 16}, {138, 138, 9, 9},
    {145, 145, 160, 205}, {148, 148, 32, 7},  {149, 149, 8, 7},   {152, 152, 10, 7},  {159, 166, 8, 8},
    {168, 175, 52, 32},   {176, 178, 7, 7},   {180, 183, 7, 7},   {185, 185, 7, 7},   {187, 194, 7, 7},
    {201, 201, 7, 7},     {204, 211, 8, 8},   {212, 223, 12, 12}, {226, 226, 15, 15}, {227, 227, 17, 15},
    {229, 244, 12, 12},   {245, 245, 7, 7},   {246, 246, 96, 88}, {247, 248, 7, 7},   {250, 250, 5, 5},
    {258, 259, 8, 8},     {267, 267, 7, 5},   {268, 268, 79, 16}, {269, 270, 7, 5},   {271, 272, 16, 5},
    {275, 276, 8, 5},
};

bool same_picture(const KelmBitmap *a, const KelmBitmap *b) {
  if (a->w != b->w || a->h != b->h) return false;
  for (int y = 0; y < a->h; y++)
    if (memcmp(a->rows[y], b->rows[y], (size_t)a->w) != 0) return false;
  return true;
}

TEST_F(ShellData, EveryDrawnPictureIsDesignedAndFitsItsPlace) {
  const KelmBitmap *placeholder = picture(2);  // the resource file names 2 as unused
  ASSERT_NE(placeholder, nullptr);
  for (const Drawn &d : kDrawn)
    for (int i = d.first; i <= d.last; i++) {
      const KelmBitmap *b = picture(i);
      ASSERT_NE(b, nullptr) << i;
      EXPECT_EQ(b->bpp, 8) << i;
      EXPECT_FALSE(same_picture(b, placeholder)) << i << " is still the placeholder";
      EXPECT_LE(b->w, d.w) << i;
      EXPECT_LE(b->h, d.h) << i;
    }
}

// Each picture of a state differs from its other state: buttons and tabs (normal, active),
// toggles (off, on), the outline and filled shape tools, and the frames of the animations.
TEST_F(ShellData, StatePicturesDiffer) {
  std::vector<std::pair<int, int>> pairs = {{44, 45},   {91, 92},   {93, 94},   {103, 104}, {164, 258},
                                            {165, 259}, {247, 248}, {269, 270}, {271, 272}, {275, 276}};
  for (int n : {11, 13, 15, 17, 49, 51, 61, 63, 69, 71, 73, 75, 77, 83, 85, 127, 129, 131, 133})
    pairs.push_back({n, n + 1});
  for (auto [first, last] : {std::pair{204, 211}, {212, 223}, {229, 244}})
    for (int i = first; i < last; i++) pairs.push_back({i, i + 1});
  for (auto [a, b] : pairs) {
    ASSERT_NE(picture(a), nullptr) << a;
    ASSERT_NE(picture(b), nullptr) << b;
    EXPECT_FALSE(same_picture(picture(a), picture(b))) << a << " and " << b;
  }
}

// The palette picture is a 4x4 grid holding each of the 16 colours once.
TEST_F(ShellData, PalettePictureHoldsTheSixteenColours) {
  const KelmBitmap *pal = picture(5);
  ASSERT_TRUE(pal && pal->w == 4 && pal->h == 4);
  std::set<int> colours;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) colours.insert(pal->rows[y][x]);
  EXPECT_EQ(colours, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// The scale keyboard: the mark of each pitch class lies on its own key, every white (7) and
// black (1) pixel is a key of the octave, and the keys are solid round their marks.
TEST_F(ShellData, ScaleKeyboardKeysLieWhereTheScaleToolLooks) {
  const KelmBitmap *keys = picture(268);
  ASSERT_TRUE(keys && keys->w == 79 && keys->h == 16);
  constexpr bool black[12] = {false, true, false, true, false, false, true, false, true, false, true, false};
  for (int c = 0; c < 12; c++) {
    int mx, my;
    scale_key_mark(c, &mx, &my);
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        EXPECT_EQ(keys->rows[my + dy][mx + dx], black[c] ? 1 : 7) << c;
        EXPECT_EQ(scale_key_at(keys, mx + dx, my + dy), c) << c;
      }
  }
  std::set<int> reached;
  for (int y = 0; y < keys->h; y++)
    for (int x = 0; x < keys->w; x++) {
      const int p = keys->rows[y][x], c = scale_key_at(keys, x, y);
      if (p == 7 || p == 1) {
        EXPECT_TRUE(c >= 0 && c <= 11) << x << "," << y;
        EXPECT_EQ(black[std::clamp(c, 0, 11)], p == 1) << x << "," << y;
        reached.insert(c);
      } else {
        EXPECT_EQ(c, -1) << x << "," << y;
      }
    }
  EXPECT_EQ(reached.size(), 12u);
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
