// A cart saved as a .kq.png by the real program is drawn on the data file's cart template:
// the picture shows a cartridge (grip ridges, a label window, a title strip), not a flat fill.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/vok.h"
#include "tests/support/run_program.h"

namespace {

TEST(CartPicture, SavedCartsAreDrawnOnTheCartTemplate) {
  const std::string home = vt_test::make_temp_dir("kqpic");
  const std::string cart = home + "/pic.kq";
  ASSERT_TRUE(vt_test::write_file(cart,
                                  "zandev cartridge // https://zandev.example/\nversion 43\n__lua__\n"
                                  "save(\"pic.kq.png\")\n"));
  vt_test::RunOptions o;
  o.args = {"-home", home, "-x", cart};
  o.home = home;
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  KelmBitmap *pic = kelm_load_png((home + "/carts/pic.kq.png").c_str());
  ASSERT_NE(pic, nullptr) << r.out;
  EXPECT_EQ(pic->w, 160);
  EXPECT_EQ(pic->h, 205);

  cvok *dat = kelm_load_vok(vt_test::bin_path("zandev.dat").c_str());
  ASSERT_NE(dat, nullptr);
  KelmFile *f = static_cast<KelmFile *>(cvok_get_item(dat, 1, CVOK_TYPE_FILE));
  ASSERT_NE(f, nullptr);
  kelm_fseek(f, 0, SEEK_SET);
  cvok *res = kelm_load_vok_file("resources", f);
  ASSERT_NE(res, nullptr);
  const auto *pal = static_cast<const KelmPalette *>(cvok_get_item(res, 1, CVOK_TYPE_PALETTE));
  ASSERT_NE(pal, nullptr);

  // Console colours at landmarks of the picture; the low two bits of each channel carry the
  // cart's data and are ignored.
  struct Landmark {
    int x, y, colour;
    const char *what;
  };
  const Landmark marks[] = {
      {0, 0, 0, "rounded corner"},  {159, 0, 0, "cut corner"},     {5, 100, 5, "shell"},
      {40, 6, 1, "grip ridge"},     {40, 7, 6, "ridge highlight"}, {14, 22, 0, "label window rim"},
      {80, 100, 1, "empty label"},  {105, 158, 8, "colour bar"},   {140, 170, 1, "title strip"},
      {80, 200, 1, "insert arrow"},
  };
  for (const Landmark &m : marks) {
    const uint32_t got = reinterpret_cast<const uint32_t *>(pic->rows[m.y])[m.x] & 0xFCFCFCu;
    const uint8_t *c = pal->rgb + 3 * m.colour;
    const uint32_t want = (uint32_t)(c[0] << 16 | c[1] << 8 | c[2]) & 0xFCFCFCu;
    EXPECT_EQ(got, want) << m.what << " at " << m.x << "," << m.y;
  }
  kelm_destroy_vok(res);
  kelm_destroy_vok(dat);
  kelm_destroy_bitmap(pic);
  vt_test::remove_tree(home);
}

// A cart saved as a picture without a label shows the blank-label art in the label window; that
// art is no label: the cart comes back without one, a text save holds no label section, and an
// export still asks for a label. A cart with a label keeps it.
TEST(CartPicture, ABlankLabelStaysBlank) {
  const std::string home = vt_test::make_temp_dir("kqblank");
  const std::string code =
      "if stat(6)=='again' then save('back.kq') export('back.html') else\n"
      "if stat(6)=='label' then rectfill(0,0,63,127,8) extcmd('label') end save('pic.kq.png') end\n";
  ASSERT_TRUE(vt_test::write_file(home + "/pic.kq",
                                  std::string("zandev cartridge // x\nversion 43\n__lua__\n") + code));
  vt_test::RunOptions o;
  o.home = home;
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  for (const char *first : {"", "label"}) {
    SCOPED_TRACE(first);
    o.args = {"-home", home, "-x", home + "/pic.kq", "-p", first};
    vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    o.args = {"-home", home, "-x", home + "/carts/pic.kq.png", "-p", "again"};
    r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string back = vt_test::read_file(home + "/carts/back.kq");
    ASSERT_NE(back.find("__lua__"), std::string::npos) << r.out;
    EXPECT_EQ(back.find("__label__") != std::string::npos, first[0] != 0) << back.substr(0, 200);
    // without a label the export stops before it writes anything
    EXPECT_EQ(std::filesystem::exists(home + "/carts/back.html"), first[0] != 0);
    std::filesystem::remove(home + "/carts/back.html");
  }
  vt_test::remove_tree(home);
}

}  // namespace
