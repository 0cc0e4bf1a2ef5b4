// Cart files of running carts, console paths, embedded carts and output names.
#include <gtest/gtest.h>

#include <filesystem>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/tests/cart_fixture.h"
#include "engine/image.h"
#include "engine/path.h"
#include "tests/support/run_program.h"

using namespace fixture;

namespace {

TEST(ConsolePaths, NormaliseClampsAtTheRoot) {
  struct Case {
    const char *current, *src, *out;
  };
  const Case cases[] = {
      {"", "a/./b/../c", "/a/c"},
      {"", "/../..", ""},
      {"", "//x//", "/x"},
      {"", "/", "/"},
      {"games", "x.kq", "/games/x.kq"},
      {"/games/", "../../../etc/passwd", "/etc/passwd"},
      {"g", "/abs", "/abs"},
      {"", "..", ""},
      {"", "a/../../b", "/b"},
  };
  for (const Case &c : cases) {
    char out[1024];
    zandev_normalise_path_ex(c.src, c.current, out);
    EXPECT_STREQ(out, c.out) << c.current << " + " << c.src;
  }
  char out[1024];
  std::string deep;
  for (int i = 0; i < 300; i++) deep += "/abcdef";
  zandev_normalise_path_ex(deep.c_str(), "", out);
  EXPECT_LT(strlen(out), 1024u);
  EXPECT_EQ(std::string(out).substr(0, 7), "/abcdef");
}

// A path of exactly `length` bytes: steps of 100 bytes ("/" and 99 letters), then the rest.
std::string path_of_length(size_t length) {
  std::string p;
  while (length - p.size() > 100) p += "/" + std::string(99, 'd');
  return p + "/" + std::string(length - p.size() - 1, 'e');
}

// The folded path fills a 1,024-byte destination: a path of 1,023 bytes fits with its end, one
// of 1,024 or more keeps only its whole steps that fit. Under ASan a 1,024-byte path copied
// whole would overrun the destination.
TEST(ConsolePaths, AFoldedPathFillsItsDestinationAtItsEndsAndOnePast) {
  struct Case {
    size_t length;
    bool whole;
  };
  const Case cases[] = {{1022, true}, {1023, true}, {1024, false}, {1025, false}};
  for (const Case &c : cases) {
    const std::string path = path_of_length(c.length);
    ASSERT_EQ(path.size(), c.length);
    const std::string kept = c.whole ? path : path.substr(0, path.rfind('/'));
    char out[1024];
    zandev_normalise_path_ex(path.c_str(), "", out);
    EXPECT_EQ(std::string(out), kept) << c.length;
    // relative to a folder, through the join with it
    zandev_normalise_path_ex(path.c_str() + 101, path.substr(1, 99).c_str(), out);
    EXPECT_EQ(std::string(out), kept) << c.length << ", relative";
  }
}

// A path whose ".." steps climb above the root at any point, once or more, is refused whole,
// never taken as some other path inside the carts folder; one that stays inside is its host path.
TEST(ConsolePaths, APathClimbingAboveTheRootIsRefusedWhole) {
  Scratch tmp;
  std::filesystem::create_directories(tmp.dir / "root" / "a");
  const std::string root = (tmp.dir / "root").string();
  struct Case {
    const char *current, *path, *host;  // host: null when refused
  };
  const Case cases[] = {
      {"", "x", "/x"},           {"", "a/../x", "/x"},       {"a", "../x", "/x"},
      {"", "..", nullptr},       {"", "../x", nullptr},      {"", "/../x", nullptr},
      {"a", "../../x", nullptr}, {"", "a/../../x", nullptr}, {"", "../../x", nullptr},
      {"", "../a/x", nullptr},
  };
  for (const Case &c : cases) {
    snprintf(cart_state.current_folder, sizeof cart_state.current_folder, "%s", c.current);
    char out[KELM_PATH_MAX];
    EXPECT_EQ(zandev_carts_path(c.path, out), c.host != nullptr) << c.current << " + " << c.path;
    EXPECT_EQ(std::string(out), c.host ? root + c.host : "") << c.current << " + " << c.path;
  }
  cart_state.current_folder[0] = 0;
}

TEST(ConsolePaths, HostNamesStayUnderTheRoot) {
  Scratch tmp;
  std::string root = cart_state.root_folder;
  EXPECT_EQ(std::string(resolve_to_host_filename("/a/b")), root.substr(0, root.size() - 1) + "/a/b");
  EXPECT_EQ(std::string(resolve_to_host_filename("/")), root.substr(0, root.size() - 1));
  EXPECT_EQ(std::string(resolve_to_host_filename("../../x")), root.substr(0, root.size() - 1) + "/x");
  EXPECT_EQ(std::string(resolve_to_host_filename(nullptr)), root.substr(0, root.size() - 1));
  cart_state.root_folder[0] = 0;
  EXPECT_EQ(std::string(resolve_to_host_filename("/etc/passwd")), "./etc/passwd");
}

TEST(CaptureNames, ReducedToPlainFileNames) {
  const char *cases[][2] = {{"shot", "shot"},   {"../../.bashrc", "bashrc"},
                            {"a/b/c d", "c d"}, {"%s%n%d", "snd"},
                            {"x\\y", "y"},      {"", ""}};
  for (auto &c : cases) {
    char name[64];
    snprintf(name, sizeof name, "%s", c[0]);
    zandev_plain_file_name(name);
    EXPECT_STREQ(name, c[1]) << c[0];
  }
}

TEST(CaptureNames, NumberedTimestampedOrChosen) {
  Scratch tmp;
  snprintf(output_basename, sizeof output_basename, "base");
  capture_timestamps = 0;
  capture_filename[0] = 0;
  std::string desk = cconfig.desktop_path;
  write_file(desk + "/base_0.png", "x");
  write_file(desk + "/base_1.png", "x");
  EXPECT_EQ(std::string(get_output_filename("png", 0)), desk + "/base_2.png");
  EXPECT_EQ(std::string(get_output_filename("png", 1)), std::string(cart_state.root_folder) + "base_0.png");
  capture_timestamps = 1;
  std::string stamped = get_output_filename("png", 0);
  capture_timestamps = 0;
  EXPECT_EQ(stamped.size(), (desk + "/base_20261213_074500.png").size());
  snprintf(capture_filename, sizeof capture_filename, "../evil%%n");
  EXPECT_EQ(std::string(get_output_filename("gif", 0)), desk + "/eviln.gif");
  capture_filename[0] = 0;
}

TEST(Screenshots, ScaledWithColourZeroKeptOpaque) {
  Scratch tmp;
  use_test_palette();
  snprintf(output_basename, sizeof output_basename, "shot");
  KelmBitmap *screen = kelm_create_bitmap(128, 128, 8);
  screen->rows[0][0] = 0;
  screen->rows[0][1] = 7;
  ASSERT_EQ(save_png_screenshot(screen, 3, 0), 0);
  KelmBitmap *png = kelm_load_png((std::string(cconfig.desktop_path) + "/shot_0.png").c_str());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->w, 384);
  EXPECT_EQ(png->h, 384);
  EXPECT_EQ(png->rows[0][3], 255);  // alpha of colour 0, stored as colour 16
  kelm_destroy_bitmap(png);
  kelm_destroy_bitmap(screen);
}

TEST(RunningCartFiles, ReloadAndCstoreLimits) {
  Scratch tmp;
  kelm_destroy_zandev_cart(cart_state.cart);
  cart_state.cart = kelm_create_zandev_cart();
  zandev_cart *src = make_fixture_cart();
  std::string other = tmp.path("other.kq");
  ASSERT_EQ(kelm_save_zandev_cart(src, other.c_str()), 0);
  ASSERT_EQ(reload_cart_partial(other.c_str(), 0x3000, 0x3000, 0x100, &notes), 0);
  for (int a = 0x3000; a < 0x3100; a++)
    ASSERT_EQ(zandev_cart_peek(cart_state.cart, a), zandev_cart_peek(src, a));
  EXPECT_EQ(std::string(cart_access.filename), other);
  EXPECT_EQ(cart_access.countdown, 150);
  EXPECT_EQ(reload_cart_partial(tmp.path("missing.kq").c_str(), 0, 0, 10, &notes), 1);
  kelm_destroy_zandev_cart(src);

  // cstore into a new file creates it; a 65th distinct file is refused.
  reset_cstore_files();
  for (int i = 0; i < 64; i++) {
    std::string p = tmp.path(("s" + std::to_string(i) + ".kq").c_str());
    ASSERT_EQ(cstore_cart_partial(p.c_str(), 0, 0, 4, 0, 0, &notes), 0) << i;
  }
  EXPECT_EQ(cstore_cart_partial(tmp.path("s64.kq").c_str(), 0, 0, 4, 0, 0, &notes), 3);
  EXPECT_EQ(cstore_cart_partial(tmp.path("s1.kq").c_str(), 0, 0, 4, 0, 0, &notes), 0);  // a known file
  // The target's form follows its name.
  reset_cstore_files();
  ASSERT_EQ(cstore_cart_partial(tmp.path("p.kq.png").c_str(), 0, 0, 16, 0, 0, &notes), 0);
  zandev_cart *png = load_zandev_cart_png(tmp.path("p.kq.png").c_str(), &notes);
  EXPECT_NE(png, nullptr);
  kelm_destroy_zandev_cart(png);
  EXPECT_EQ(cstore_cart_partial(tmp.path("no/dir/x.kq").c_str(), 0, 0, 4, 0, 0, &notes), 2);
  // A file that exists but does not load as a cart is refused and left as it was.
  for (const char *name : {"later.kq", "notes.txt"}) {
    const std::string p = tmp.path(name), text = "zandev cart // other\nversion 99\nnot for this reader\n";
    ASSERT_TRUE(vt_test::write_file(p, text));
    EXPECT_EQ(cstore_cart_partial(p.c_str(), 0, 0, 4, 0, 0, &notes), 2) << name;
    EXPECT_EQ(vt_test::read_file(p), text) << name;
  }
  kelm_destroy_zandev_cart(cart_state.cart);
  cart_state.cart = nullptr;
}

// The files a run has written are listed as "|" and the path each: 64 of the longest path a
// cart can name (1,023 bytes) fill the list's 65,536 bytes exactly, one of 1,022 leaves it a
// byte short. Each is known when stored again (a file dropped from a full list would count as
// a 65th); a 65th is refused by the count before the list could run past its end.
TEST(RunningCartFiles, TheWrittenFilesListFillsAtItsEndsAndOnePast) {
  Scratch tmp;
  kelm_destroy_zandev_cart(cart_state.cart);
  cart_state.cart = kelm_create_zandev_cart();
  // Names of 255 characters (254 for the shorter path), so that a save's temporary beside each (cut to a
  // name's longest) fits a path's room too.
  std::string deep = tmp.dir.string();
  while (deep.size() < 600) deep += "/" + std::string(99, 'd');
  deep += "/" + std::string(767 - deep.size() - 1, 'e');
  std::filesystem::create_directories(deep);
  const auto file = [&](int i, size_t length) {
    const std::string name = "s" + std::to_string(100 + i) + ".kq";
    return deep + "/" + std::string(length - deep.size() - 1 - name.size(), 'p') + name;
  };
  for (const size_t first : {KELM_PATH_MAX - 2, KELM_PATH_MAX - 1}) {
    SCOPED_TRACE(first);
    reset_cstore_files();
    for (int i = 0; i < 64; i++) {
      const std::string p = file(i, i ? KELM_PATH_MAX - 1 : first);
      ASSERT_EQ(p.size(), i ? KELM_PATH_MAX - 1 : first);
      ASSERT_EQ(cstore_cart_partial(p.c_str(), 0, 0, 4, 0, 0, &notes), 0) << i;
    }
    for (const int i : {0, 63})
      EXPECT_EQ(cstore_cart_partial(file(i, i ? KELM_PATH_MAX - 1 : first).c_str(), 0, 0, 4, 0, 0, &notes), 0)
          << i;
    EXPECT_EQ(cstore_cart_partial(file(64, KELM_PATH_MAX - 1).c_str(), 0, 0, 4, 0, 0, &notes), 3);
    for (int i = 0; i < 64; i++) std::filesystem::remove(file(i, i ? KELM_PATH_MAX - 1 : first));
  }
  // The files read are listed the same way, with no count to stop them: 63 entries of 1,024
  // bytes and one of 1,023 leave the list a byte short, and "|a" would then run one past its
  // end: it is not listed (under ASan, a copy of it would be reported).
  reset_cstore_files();
  for (int i = 0; i < 64; i++)
    EXPECT_EQ(reload_cart_partial(file(100 + i, i ? KELM_PATH_MAX - 1 : KELM_PATH_MAX - 2).c_str(), 0, 0, 1,
                                  &notes),
              1);
  EXPECT_EQ(reload_cart_partial("a", 0, 0, 1, &notes), 1);
  reset_cstore_files();
  kelm_destroy_zandev_cart(cart_state.cart);
  cart_state.cart = nullptr;
}

TEST(EmbeddedCarts, MountedOnTheVirtualDisk) {
  clear_embedded_carts();
  zandev_cart *c = make_fixture_cart();
  mount_embedded_cart(c, "game.kq");
  ASSERT_EQ(embedded_carts, 1);
  EXPECT_NE(get_embedded_cart_hash_for_filename("game.kq", 0), nullptr);
  EXPECT_EQ(get_embedded_cart_hash_for_filename("game.kq.png", 0), nullptr);
  clear_embedded_carts();
  mount_embedded_cart(c, "game");
  EXPECT_NE(get_embedded_cart_hash_for_filename("game.kq.png", 1), nullptr);
  EXPECT_STREQ(get_embedded_cart_hash_for_filename("game", 0), hash_to_filename[0].hash);
  // Loads find the memory file.
  zandev_cart *back = load_zandev_cart_any_format("game.kq", &notes);
  ASSERT_NE(back, nullptr);
  zandev_sync_shared_half(back);
  expect_same_cart(c, back, ALL);
  kelm_destroy_zandev_cart(back);
  for (int i = 0; i < 40; i++) mount_embedded_cart(c, "more.kq");
  EXPECT_EQ(embedded_carts, 32);
  clear_embedded_carts();
  kelm_destroy_zandev_cart(c);
}

}  // namespace
