// Block memory operations (memcpy, memset), reload and cstore.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/notes.h"
#include "console/runtime/tests/runtime_fixture.h"

using rt_test::Machine;

namespace {

void fill_general(int from, int n) {
  for (int i = 0; i < n; i++) zandev_poke(&pstate, pstate.ram_cart, from + i, i);
}

}  // namespace

TEST_F(Machine, MemcpySpriteSheetToScreenAndBack) {
  pstate.ram_cart->gfx->rows[5][5] = 9;
  pstate.ram_cart->gfx->rows[127][127] = 4;
  zandev_memcpy(&pstate, pstate.ram_cart, 0x6000, 0x0000, 0x2000);
  EXPECT_EQ(pixel(5, 5), 9);
  EXPECT_EQ(pixel(127, 127), 4);
  pstate.ram_cart->gfx->rows[5][5] = 0;
  zandev_memcpy(&pstate, pstate.ram_cart, 0x0000, 0x6000, 0x2000);
  EXPECT_EQ(pstate.ram_cart->gfx->rows[5][5], 9);
  EXPECT_EQ(pstate.ram_cart->gfx->rows[127][127], 4);
  EXPECT_EQ(pstate.ram_cart->map->rows[63][127], 0x40);  // the shared half follows the sprites
}

TEST_F(Machine, MemcpyIntoTheSharedHalfWritesSpritesAndMap) {
  zandev_memset(&pstate, pstate.ram_cart, 0x4300, 0xAB, 0x1000);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x1000, 0x4300, 0x1000);
  EXPECT_EQ(pstate.ram_cart->map->rows[32][0], 0xAB);
  EXPECT_EQ(pstate.ram_cart->map->rows[63][127], 0xAB);
  EXPECT_EQ(pstate.ram_cart->gfx->rows[64][0], 0xB);
  EXPECT_EQ(pstate.ram_cart->gfx->rows[64][1], 0xA);
}

TEST_F(Machine, OverlappingCopiesInsideAPageMove) {
  fill_general(0x4300, 100);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x4310, 0x4300, 100);
  for (int i = 0; i < 100; i++) ASSERT_EQ(peek(0x4310 + i), i) << i;
  fill_general(0x4310, 100);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x4300, 0x4310, 100);
  for (int i = 0; i < 100; i++) ASSERT_EQ(peek(0x4300 + i), i) << i;
}

TEST_F(Machine, OverlappingCopiesAcrossPagesAndRegions) {
  // Byte-by-byte runs (sprite flags) overlap the same way as direct ones.
  for (int i = 0; i < 256; i++) poke(0x3000 + i, i);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x3003, 0x3000, 200);
  for (int i = 0; i < 200; i++) ASSERT_EQ(peek(0x3003 + i), i) << i;
  // A long overlapping copy inside general memory across page borders.
  for (int i = 0; i < 0x800; i++) poke(0x4300 + i, i * 7);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x4381, 0x4300, 0x700);
  for (int i = 0; i < 0x700; i++) ASSERT_EQ(peek(0x4381 + i), (i * 7) & 0xFF) << i;
}

TEST_F(Machine, CopiesWrapAtTheEndOfMemory) {
  for (int i = 0; i < 16; i++) {
    poke(0xFFF0 + i, 0x80 + i);
    poke(0x0000 + i, 0);
  }
  pstate.ram_cart->gfx->rows[0][0] = 3;
  pstate.ram_cart->gfx->rows[0][1] = 1;
  zandev_memcpy(&pstate, pstate.ram_cart, 0x4400, 0xFFF0, 0x20);
  for (int i = 0; i < 16; i++) EXPECT_EQ(peek(0x4400 + i), 0x80 + i);
  EXPECT_EQ(peek(0x4410), 0x13);
}

TEST_F(Machine, CopiesOntoTheRegisterPageRunTheirSideEffects) {
  for (int i = 0; i < 4; i++) poke(0x4300 + i, (int[]){10, 10, 20, 20}[i]);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x5F20, 0x4300, 4);
  EXPECT_EQ(pstate.draw_target->clip_x0, 10);
  EXPECT_EQ(pstate.draw_target->clip_y1, 20);
  poke(0x4304, 0x80);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x5F55, 0x4304, 1);
  EXPECT_EQ(pstate.draw_target, pstate.page_bitmaps[0]);
  zandev_memset(&pstate, pstate.ram_cart, 0x5F55, 0x60, 1);
  EXPECT_EQ(pstate.draw_target, pstate.displays[0]);
}

TEST_F(Machine, AliasedStorageCopiesAsAMove) {
  // With sprites mapped to the display, 0x0000 and 0x6000 are the same pixels: the copy
  // overlaps in storage though the addresses do not.
  poke(0x5F54, 0x60);
  for (int i = 0; i < 0x120; i++) poke(0x6000 + i, i);
  zandev_memcpy(&pstate, pstate.ram_cart, 0x6010, 0x0000, 0x100);
  for (int i = 0; i < 0x100; i++) ASSERT_EQ(peek(0x6010 + i), i & 0xFF) << i;
  poke(0x5F54, 0x00);
}

TEST_F(Machine, MemsetOfEveryForm) {
  zandev_memset(&pstate, pstate.ram_cart, 0x6000, 0x35, 0x2000);
  EXPECT_EQ(pixel(0, 0), 5);
  EXPECT_EQ(pixel(127, 127), 3);
  zandev_memset(&pstate, pstate.ram_cart, 0x1FF0, 0x21, 0x20);  // sprites+shared map, then map
  EXPECT_EQ(pstate.ram_cart->map->rows[63][127], 0x21);
  EXPECT_EQ(pstate.ram_cart->map->rows[0][15], 0x21);
  EXPECT_EQ(pstate.ram_cart->gfx->rows[127][127], 2);
  zandev_memset(&pstate, pstate.ram_cart, 0x3000, 7, 0x10);
  EXPECT_EQ(pstate.ram_cart->flags[15], 7);
  EXPECT_EQ(pstate.ram_cart->flags[16], 0);
  zandev_memset(&pstate, pstate.ram_cart, 0xFFFF, 0x66, 2);  // wraps
  EXPECT_EQ(peek(0xFFFF), 0x66);
  EXPECT_EQ(peek(0x0000), 0x66);
  zandev_memset(&pstate, pstate.ram_cart, 0x4300, 1, 0);
  zandev_memset(&pstate, pstate.ram_cart, 0x4300, 1, -5);
  EXPECT_EQ(peek(0x4300), 0);
}

TEST_F(Machine, PendingResetStopsCartDataFillsButNotGeneralMemory) {
  pstate.reset_glitch = RESET_GLITCH_REQUESTED;
  zandev_memset(&pstate, pstate.ram_cart, 0x5E00, 0xFF, 0x100);
  zandev_memset(&pstate, pstate.ram_cart, 0x4300, 0xFF, 0x200);
  pstate.reset_glitch = RESET_GLITCH_IDLE;
  EXPECT_EQ(peek(0x5E00), 0);
  EXPECT_EQ(peek(0x44FF), 0xFF);
}

TEST_F(Machine, ReloadCopiesFromTheLoadedCart) {
  zandev_cart_poke(cart_state.cart, 0x0000, 0x5A);
  zandev_cart_poke(cart_state.cart, 0x3105, 0x81);
  zandev_reload(&pstate, pstate.ram_cart, 0, 0, 0x4300);
  EXPECT_EQ(peek(0x0000), 0x5A);
  EXPECT_EQ(peek(0x3105), 0x81);
  poke(0x4400, 9);
  zandev_reload(&pstate, pstate.ram_cart, 0x4400, 0x4300, 1);  // cart addresses past 0x42FF read 0
  EXPECT_EQ(peek(0x4400), 0);
  // Too long: nothing at all; 0 bytes: only the cart-swap step.
  snprintf(pstate.reload_cart_name, sizeof pstate.reload_cart_name, "other.kq");
  poke(0x0000, 1);
  zandev_reload(&pstate, pstate.ram_cart, 0, 0, 0x8000);
  EXPECT_EQ(peek(0x0000), 1);
  EXPECT_STREQ(pstate.reload_cart_name, "other.kq");
  pstate.cart_swap_cooldown = 10;
  zandev_reload(&pstate, pstate.ram_cart, 0, 0, 0);
  EXPECT_STREQ(pstate.reload_cart_name, "");
  EXPECT_EQ(pstate.cart_swap_frames, 20);
  EXPECT_EQ(pstate.cart_swap_cooldown, 150);
}

TEST_F(Machine, LuaMemoryFunctions) {
  run("sset = nil\n"
      "memset(0x4300, 0xAB, 0x1000) memcpy(0x1000, 0x4300, 0x1000)\n"
      "poke(0, 0xFF) a = reload(0, 0, 1) b = peek(0)\n"
      "c = reload(0x1000) d = reload(0x1000, 0x1000)\n"
      "memcpy(0x4300, 0x4300, 10) memset(0x4400, 1, 0)");
  zandev_cart_poke(cart_state.cart, 0x0000, 0x42);
  frames(1);
  EXPECT_EQ(number("a"), 1);
  EXPECT_EQ(number("b"), 0x42);
  EXPECT_EQ(number("c"), 0x4300);  // with fewer than three arguments, the whole cart area
  EXPECT_EQ(number("d"), 0x4300);
  EXPECT_EQ(pstate.ram_cart->map->rows[32][0], 0);  // the whole cart area came back
}

TEST_F(Machine, NamedReloadAndCstoreStayInsideTheRoot) {
  std::string root = rt_test::temp_home() + "/carts";
  mkdir(root.c_str(), 0755);
  snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s/game.kq", root.c_str());
  std::string outside = rt_test::temp_home() + "/victim.kq";
  run("a = cstore(0, 0, 16, '../victim.kq')\n"
      "b = cstore(0, 0, 16, '/../../victim.kq')\n"
      "c = reload(0, 0, 16, '../victim.kq')\n"
      "d = cstore(0, 0, 16, '__x')\n"
      "e = cstore(0, 0, 16, 'save1.kq')\n"
      "f = reload(0, 0, 16, 'save1.kq')\n"
      "g = cstore(0, 0, 16, '/sub/../save2.kq')\n"
      "h = cstore(0, 0, 16, 'lvl.kq~tmp-1-2')");  // a save's temporary file's name
  frames(1);
  // A refused name is a failure like any other: 0, never nothing.
  EXPECT_EQ(number("a"), 0);
  EXPECT_EQ(number("b"), 0);
  EXPECT_EQ(number("c"), 0);
  EXPECT_EQ(number("d"), 0);
  EXPECT_EQ(number("h"), 0);
  EXPECT_NE(access((root + "/lvl.kq~tmp-1-2").c_str(), F_OK), 0);
  FILE *f = fopen(outside.c_str(), "r");
  EXPECT_EQ(f, nullptr);
  if (f) fclose(f);
  EXPECT_EQ(number("e"), 16);
  EXPECT_EQ(number("f"), 16);
  EXPECT_EQ(number("g"), 16);
  f = fopen((root + "/save2.kq").c_str(), "r");
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);
  // A root written with a ".." that climbs above "/" is no root: a name from it is refused.
  const struct {
    const char *written_before;
    int want;
  } roots[] = {{"/x/..", 16}, {"/..", 0}};
  for (const auto &c : roots) {
    snprintf(pstate.root_path, sizeof pstate.root_path, "%s%s", c.written_before, root.c_str());
    run("r = reload(0, 0, 16, '/save1.kq')");
    frames(1);
    EXPECT_EQ(number("r"), c.want) << c.written_before;
  }
  pstate.root_path[0] = 0;
  cart_state.cart_filename[0] = 0;
}

// A cart in a folder of its own, outside the root, reaches the carts beside it and below, but
// nothing above them, and no symbolic link carries a name out of its folder.
TEST_F(Machine, NamedCartsResolveBesideTheWorkingCartAndStayThere) {
  const std::string home = rt_test::temp_home();
  const std::string root = home + "/carts", game = home + "/game", outside = home + "/outside";
  for (const std::string &d : {root, game, game + "/levels", outside}) mkdir(d.c_str(), 0755);
  snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s/main.kq", game.c_str());
  const std::string level = "zandev cartridge // x\nversion 43\n__lua__\nprint(1)\n";
  for (const std::string &f : {game + "/level.kq", game + "/levels/two.kq", home + "/above.kq"}) {
    FILE *out = fopen(f.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs(level.c_str(), out);
    fclose(out);
  }
  ASSERT_EQ(symlink(outside.c_str(), (game + "/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/dangling.kq").c_str(), (game + "/dangling.kq").c_str()), 0);
  struct Case {
    const char *call;
    int want;
  };
  const Case cases[] = {
      {"reload(0, 0, 4, 'level.kq')", 4},
      {"reload(0, 0, 4, 'levels/two.kq')", 4},
      {"cstore(0, 0, 4, 'level.kq')", 4},
      {"cstore(0, 0, 4, 'new.kq')", 4},
      {"reload(0, 0, 4, '../above.kq')", 0},
      {"cstore(0, 0, 16, 'link/victim.kq')", 0},
      {"cstore(0, 0, 16, 'levels/../link/victim.kq')", 0},
      {"cstore(0, 0, 16, 'dangling.kq')", 0},
      {"reload(0, 0, 4, 'missing.kq')", 0},
  };
  for (const Case &c : cases) {
    run((std::string("r = ") + c.call).c_str());
    frames(1);
    EXPECT_EQ(number("r"), c.want) << c.call;
  }
  struct stat st;
  EXPECT_NE(stat((outside + "/victim.kq").c_str(), &st), 0);
  EXPECT_NE(stat((outside + "/dangling.kq").c_str(), &st), 0);
  EXPECT_EQ(stat((game + "/new.kq").c_str(), &st), 0);
  pstate.root_path[0] = 0;
  cart_state.cart_filename[0] = 0;
}

// A library cart's other carts lie in the per-user cstore folder: a name inside it is looked
// for there (a missing cart reads as 0 bytes), and one whose ".." climbs out of it, or that
// starts "//", gives no result at all.
TEST_F(Machine, ALibraryCartsNamedCartsStayInItsCstoreFolder) {
  const struct {
    const char *name;
    int results;
  } cases[] = {{"x.kq", 1}, {"/x.kq", 1}, {"../x.kq", 0}, {"//x.kq", 0}};
  for (const auto &c : cases) {
    run(std::string("function _update() n = select('#', reload(0, 0, 4, '") + c.name + "')) end");
    snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "1234");  // a library cart
    frames(1);
    EXPECT_EQ(number("n"), c.results) << c.name;
    pstate.running_cart_lid[0] = 0;
  }
}

// A named cart's path holds at most 1,023 characters, as any host path the console joins: a cart
// there is read, one a character longer is refused, though both files exist (so the longer
// bounds after the join are never met). A name from the root ("/name") is held alike: its "/"
// is not joined twice.
TEST_F(Machine, NamedCartPathsAtTheLongestAndOnePast) {
  std::string folder = rt_test::temp_home() + "/deep";
  mkdir(folder.c_str(), 0755);
  while (folder.size() < 900) {
    folder += "/" + std::string(std::min<size_t>(200, 900 - folder.size() - 1), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, true) << folder;
  }
  snprintf(pstate.root_path, sizeof pstate.root_path, "%s", folder.c_str());
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s/main.kq", folder.c_str());
  struct Case {
    size_t path_length;
    bool from_root;
    int want;
  };
  const Case cases[] = {{1023, false, 4}, {1024, false, 0}, {1023, true, 4}, {1024, true, 0}};
  for (const Case &c : cases) {
    const std::string name = std::string(c.path_length - folder.size() - 1 - 3, 'n') + ".kq";
    const std::string path = folder + "/" + name;
    ASSERT_EQ(path.size(), c.path_length);
    FILE *out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("zandev cartridge // x\nversion 43\n__lua__\nprint(1)\n", out);
    fclose(out);
    run("r = reload(0, 0, 4, '" + std::string(c.from_root ? "/" : "") + name + "')");
    frames(1);
    EXPECT_EQ(number("r"), c.want) << c.path_length << " " << c.from_root;
  }
  pstate.root_path[0] = 0;
  cart_state.cart_filename[0] = 0;
}

TEST_F(Machine, CstoreCopiesMemoryIntoTheCartAndSavesIt) {
  std::string path = rt_test::temp_home() + "/stored.kq";
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s", path.c_str());
  poke(0x3000, 0x42);
  poke(0x0000, 0x21);
  pstate.cart_swap_frames = 35;
  snprintf(pstate.reload_cart_name, sizeof pstate.reload_cart_name, "other.kq");
  zandev_cstore(&pstate, cart_state.cart, 0x3000, 0x3000, 1);
  zandev_cstore(&pstate, cart_state.cart, 0x4400, 0x0000, 4);  // beyond the cart regions: nothing
  EXPECT_EQ(cart_state.cart->flags[0], 0x42);
  EXPECT_EQ(pstate.cart_swap_frames, 40);
  EXPECT_STREQ(pstate.reload_cart_name, "");
  FILE *f = fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr);
  if (f) fclose(f);
  // A picture name, in any letter case, is saved as a picture cart to that very file.
  for (const char *name : {"/stored.png", "/shout.PNG"}) {
    path = rt_test::temp_home() + name;
    snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s", path.c_str());
    zandev_cstore(&pstate, cart_state.cart, 0x3000, 0x3000, 1);
    EXPECT_EQ(std::string(cart_state.cart_filename), path);
    CartNotes notes;
    zandev_cart *png = load_zandev_cart_png(path.c_str(), &notes);
    ASSERT_NE(png, nullptr) << name;
    EXPECT_EQ(png->flags[0], 0x42);
    kelm_destroy_zandev_cart(png);
  }
  cart_state.cart_filename[0] = 0;
}

TEST_F(Machine, ApiChargesCountTowardsTheCyclesSinceFlip) {
  run("a = stat(2) local x = peek(0x4300, 200) b = stat(2) memset(0x4300, 0, 4000) c = stat(2)");
  frames(1);
  EXPECT_GT(number("b"), number("a"));
  EXPECT_GT(number("c"), number("b"));
}
