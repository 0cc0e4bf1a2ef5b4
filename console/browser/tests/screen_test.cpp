// The browser's animation values and cart menu entries, stepped without a window.
#include "console/browser/tests/browser_fixture.h"
#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/working_cart.h"
#include "engine/http.h"
#include "engine/kmath.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace browser_test {
namespace {

struct Screen : Browser {
  void SetUp() override {
    Browser::SetUp();
    browse_init();
    cart_menu = CART_MENU_CLOSED;
    cart_menu_tt = 0;
    expand_cats = 0;
    expand_t = 0;
  }
  void TearDown() override {
    cart_menu = CART_MENU_CLOSED;
    cart_menu_tt = 0;
    Browser::TearDown();
  }
  void steps(int n) {
    for (int i = 0; i < n; i++) browse_animate();
  }
  // The "new" list: its header and n carts.
  void fill(int n) {
    std::vector<Cell> cells;
    for (int i = 0; i < n; i++) cells.push_back(cart_cell(i));
    const std::string path = dir + "/page.png";
    write_list_image(path, cells);
    ASSERT_EQ(populate_browse_list_from_png_file(&list(2), path.c_str(), 0), 0);
    list_index = LIST_NEW;
  }
};

TEST_F(Screen, ScrollKeepsTheSelectionThirdFromTheTopWithinTheList) {
  fill(10);  // 11 rows with the header
  struct Case {
    int sel, top;
  } cases[] = {
      {0, 0},                           // the header in view
      {1, 1},                           // the first cart scrolls the header out
      {2, 1}, {4, 2}, {7, 5}, {10, 5},  // the end of the list stays at the bottom
  };
  for (const Case &c : cases) {
    list(2).sel = c.sel;
    steps(60);
    EXPECT_EQ(list(2).scroll, ((int64_t)c.top * 7 << 16) + 0x8000) << "sel " << c.sel;
  }
  // A step eases toward the target and moves at least 4096 more, never past it.
  list(2).sel = 0;
  list(2).scroll = 0x8000 + 4096;
  steps(1);
  EXPECT_EQ(list(2).scroll, 0x8000);
}

TEST_F(Screen, MenuOpensToFullAndClosesToNothing) {
  fill(2);
  list(2).sel = 1;
  generate_cart_menu(CART_MENU_MAIN_PAGE);
  steps(1);
  EXPECT_EQ(cart_menu_tt, (0 + 65536) / 3 + 0x800);
  steps(40);
  EXPECT_EQ(cart_menu_tt, 65536);
  cart_menu = CART_MENU_CLOSED;
  steps(40);
  EXPECT_EQ(cart_menu_tt, 0);
}

TEST_F(Screen, CarouselOpensFollowsTheListAndWraps) {
  expand_cats = 1;
  steps(30);
  EXPECT_EQ(expand_t, 65536);
  list_index = LIST_SEARCH;
  list_index_x = 1 << 16;
  steps(200);
  EXPECT_NEAR(list_index_x, ((int64_t)LIST_SEARCH << 16) + 0x800, 8);
  // From the last list to the first: forward across the wrap, never back through the others.
  list_index = LIST_LOCAL;
  int64_t last = list_index_x;
  for (int i = 0; i < 200; i++) {
    browse_animate();
    EXPECT_TRUE(list_index_x >= last || list_index_x < 0x10000) << list_index_x;
    last = list_index_x;
  }
  EXPECT_NEAR(list_index_x, 0x800, 8);  // the easing truncates, settling just short
  expand_cats = 0;
  steps(30);
  EXPECT_EQ(expand_t, 0);
}

TEST_F(Screen, CartMenuEntriesDependOnTheItemAndTheList) {
  fill(1);
  list(2).sel = 1;
  generate_cart_menu(CART_MENU_MAIN_PAGE);
  std::vector<std::string> labels;
  for (int i = 0; i < cart_menu_items; i++) labels.push_back(cart_menu_item[i].label);
  EXPECT_EQ(labels, (std::vector<std::string>{"run cart", "options", "favourite", "carts by @author_0",
                                              "similar carts", "search hub thread", "open thread in browser",
                                              "[back]"}));
  // A local cart on the favourites list: no library entries.
  browse_item *fav = add_browse_item(&list(1), 0);
  snprintf(fav->file_name, sizeof fav->file_name, "mine.kq");
  fav->kind = ITEM_CART;
  list_index = LIST_FAVOURITES;
  list(1).sel = 0;
  generate_cart_menu(CART_MENU_MAIN_PAGE);
  labels.clear();
  for (int i = 0; i < cart_menu_items; i++) labels.push_back(cart_menu_item[i].label);
  EXPECT_EQ(labels, (std::vector<std::string>{"run cart", "options", "remove from favourites", "[back]"}));
  generate_cart_menu(CART_MENU_OPTIONS_PAGE);
  EXPECT_EQ(cart_menu_items, 4);
  EXPECT_EQ(cart_menu_item[0].action, CART_MENU_SOUND);
  EXPECT_EQ(cart_menu_item[3].action, CART_MENU_BACK);
  EXPECT_EQ(cart_menu_index, 0);
}

// A selected cart with no label yet gets one on the first frame drawn after a file it can come
// from appears, without being selected again: its cart arriving in the cache, its saved label,
// or the local cart file.
TEST_F(Screen, SelectedCartGetsItsLabelOnTheFrameAfterItAppears) {
  KelmBitmap *screen = kelm_create_bitmap(128, 128, 8);
  KelmBitmap *saved_display = pstate.displays[0];
  pstate.displays[0] = screen;
  pstate.machine_state = MACHINE_CONSOLE;
  // A picture cart (160 x 205, its label at (16, 24)) or a saved label (128 x 128), colour 9.
  auto write_picture = [](const std::string &path, bool cart) {
    KelmBitmap *pic = kelm_create_bitmap(cart ? 160 : 128, cart ? 205 : 128, 32);
    for (int y = 0; y < pic->h; y++)
      for (int x = 0; x < pic->w; x++) put32(pic, x, y, colour_rgb(9));
    kelm_save_png(path.c_str(), pic);
    kelm_destroy_bitmap(pic);
  };
  struct Case {
    int list;
    const char *lid, *file_name;
    std::string arrives;
    bool cart;
  } cases[] = {
      {1, "late-1", "", home + "hub/carts/late-1.kq.png", true},
      {1, "kept-1", "", home + "hub/labels/kept-1.png", false},
      {0, "", "late.kq.png", root + "late.kq.png", true},
  };
  for (const Case &c : cases) {
    browse_item *item = add_browse_item(&list(c.list), 0);
    snprintf(item->lid, sizeof item->lid, "%s", c.lid);
    snprintf(item->file_name, sizeof item->file_name, "%s", c.file_name);
    item->kind = ITEM_CART;
    list_index = c.list;
    list(c.list).sel = list(c.list).count - 1;
    for (int i = 0; i < 3; i++) browse_draw();
    ASSERT_EQ(item->label, nullptr) << c.arrives;
    EXPECT_NE(screen->rows[5][5], 9);
    write_picture(c.arrives, c.cart);
    browse_draw();
    ASSERT_NE(item->label, nullptr) << c.arrives;
    EXPECT_EQ(screen->rows[5][5], 9) << c.arrives;
  }
  pstate.displays[0] = saved_display;
  kelm_destroy_bitmap(screen);
}

// The prefetch spinner keeps circling after hours of running, when the clock's milliseconds
// times its speed no longer fit an int.
TEST_F(Screen, PrefetchSpinnerCirclesAfterHoursOfRunning) {
  static std::atomic<bool> release;
  release = false;
  struct Worker {  // a prefetch still running
    KelmThread *t = kelm_create_thread([](void *) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    });
    ~Worker() {
      release = true;
      kelm_destroy_thread(t);
    }
  } worker;
  ASSERT_NE(worker.t, nullptr);
  ASSERT_LT(kelm_num_threads(), *browse_max_prefetch_threads);
  const int now = 20000000;  // 5.5 hours
  kelm_seam_set_time(now);
  const std::string saved_host = browse_file_host;
  snprintf(browse_file_host, sizeof browse_file_host, "http://127.0.0.1:1");
  prefetch_hub_cart("spin-1");
  update_prefetch_queue();
  EXPECT_EQ(browse_last_prefetch_time(), now);
  fill(2);
  list(2).sel = 0;  // the header: the spinner shows
  KelmBitmap *screen = kelm_create_bitmap(128, 128, 8);
  KelmBitmap *saved = pstate.displays[0];
  pstate.displays[0] = screen;
  browse_draw();
  for (int k = 0; k < 3; k++) {
    const int32_t a = (int32_t)((9000 * k - 140 * (int64_t)now) & 0xFFFF);
    const int x = (int)(((int64_t)fcos(a) * 7 / 3 + 0x58000) / 65536);
    const int y = (int)(((int64_t)fsin(a) * 7 / 3 + 0x58000) / 65536);
    EXPECT_EQ(screen->rows[y][x], 10 + 2 * k) << k;
  }
  pstate.displays[0] = saved;
  kelm_destroy_bitmap(screen);
  while (kelm_wget_jobs_pending()) {
    kelm_sweep_wget_job_threads();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reset_prefetch_queue();
  snprintf(browse_file_host, sizeof browse_file_host, "%s", saved_host.c_str());
  kelm_seam_clear_time();
}

// In the search entry the Delete key removes the character at the cursor, unless the user
// bound it to a button.
TEST_F(Screen, DeleteInTheSearchEntryActsOnlyWhileUnbound) {
  list_index = LIST_SEARCH;
  browse_list_record &l = list(7);
  const int32_t saved_key = app.button_keys[4];
  for (const bool bound : {false, true}) {
    app.button_keys[4] = bound ? 76 : 0;
    l.entry = ENTRY_OPENED;
    l.search_text[0] = 0;
    l.cursor = 0;
    EXPECT_EQ(browse_entering_text(), ENTRY_OPENED);
    for (const char ch : std::string("abc")) browse_keypress(ch);
    EXPECT_NE(browse_entering_text(), ENTRY_CLOSED);  // still typing into the entry
    l.cursor = 1;
    kelmkey[76] = 3;  // Delete, pressed this frame
    browse_keypress(-1);
    kelmkey[76] = 0;
    EXPECT_STREQ(l.search_text, bound ? "abc" : "ac") << bound;
  }
  app.button_keys[4] = saved_key;
  l.entry = ENTRY_CLOSED;
  EXPECT_EQ(browse_entering_text(), ENTRY_CLOSED);
}

// The search entry holds 22 typed characters in its 64-byte text: a character typed before
// the first of 21 moves them all up and is taken, one more is refused wherever the cursor
// stands, and removing the first of 22 moves them all down. Nothing is written past the text's
// end and its NUL.
TEST_F(Screen, TheSearchEntryFillsItsTextAtItsLongestAndRefusesOnePast) {
  list_index = LIST_SEARCH;
  browse_list_record &l = list(7);
  memset(l.search_text, '#', sizeof l.search_text);
  l.search_text[0] = 0;
  l.entry = ENTRY_OPENED;
  l.cursor = 0;
  const std::string first(21, 'a');
  for (const char ch : first) browse_keypress(ch);
  ASSERT_EQ(std::string(l.search_text), first);
  l.cursor = 0;
  browse_keypress('b');
  EXPECT_EQ(std::string(l.search_text), "b" + first);
  EXPECT_EQ(l.cursor, 1);
  for (const int at : {0, 1, 22}) {
    l.cursor = at;
    browse_keypress('c');
    EXPECT_EQ(std::string(l.search_text), "b" + first) << at;
    EXPECT_EQ(l.cursor, at);
  }
  l.cursor = 1;
  browse_keypress(8);
  EXPECT_EQ(std::string(l.search_text), first);
  EXPECT_EQ(l.cursor, 0);
  l.cursor = 21;
  browse_keypress(127);
  EXPECT_EQ(std::string(l.search_text), first.substr(1));
  EXPECT_EQ(std::string(l.search_text + 23, sizeof l.search_text - 23),
            std::string(sizeof l.search_text - 23, '#'));
  // Backspace before the first character removes nothing (nothing before the text moves).
  l.cursor = 0;
  browse_keypress(8);
  EXPECT_EQ(std::string(l.search_text), first.substr(1));
  EXPECT_EQ(l.cursor, 0);

  // The codes typed: 16 to 255 but Escape; 15 neither starts typing nor is typed, nor is 256.
  struct Key {
    int ch;
    SearchEntry entry;
    const char *text;
  } keys[] = {{15, ENTRY_OPENED, ""},
              {16, ENTRY_TYPING, "\x10"},
              {255, ENTRY_TYPING, "\xff"},
              {256, ENTRY_TYPING, ""}};
  for (const Key &k : keys) {
    l.search_text[0] = 0;
    l.cursor = 0;
    l.entry = ENTRY_OPENED;
    browse_keypress(k.ch);
    EXPECT_EQ(l.entry, k.entry) << k.ch;
    EXPECT_STREQ(l.search_text, k.text) << k.ch;
    l.entry = ENTRY_TYPING;
    browse_keypress(k.ch);
    EXPECT_EQ(std::string(l.search_text), std::string(k.text) + k.text) << k.ch;
    EXPECT_EQ(l.cursor, 2 * (int)strlen(k.text)) << k.ch;  // a code not typed moves no cursor either
  }
  l.entry = ENTRY_CLOSED;
}

// "update cart" of the paused menu: the selected favourite takes the newer id from the last
// cart-info answer and the newer version, already cached, is launched.
TEST_F(Screen, UpdateToNewerVersionLaunchesTheCachedNewVersion) {
  zandev_cart *cart = kelm_create_zandev_cart();
  snprintf(cart->code, 256, "-- the new version\n");
  const std::string newer = get_hub_cart_filename("abc-2");
  ASSERT_EQ(save_zandev_cart_png(cart, newer.c_str(), nullptr), 0);
  kelm_destroy_zandev_cart(cart);
  browse_item *fav = add_browse_item(&list(1), 0);
  snprintf(fav->lid, sizeof fav->lid, "abc-1");
  fav->kind = ITEM_CART;
  list_index = LIST_FAVOURITES;
  list(1).sel = 0;
  const std::string nfo = home + "answer.nfo";
  write(nfo, "lid abc-2\ntitle New Title\nauthor me\n");
  snprintf(browse_dl.dl_path, sizeof browse_dl.dl_path, "%s", nfo.c_str());
  cart_launch_t = 0;
  browse_update_cartridge_to_newer_version();
  EXPECT_STREQ(list(1).items[0].lid, "abc-2");
  EXPECT_STREQ(list(1).items[0].title, "new title");
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_LEFT);
  EXPECT_EQ(cart_launch_t, 1);
  EXPECT_STREQ(cart_state.cart_filename, newer.c_str());
  EXPECT_NE(read_text(home + "favourites.txt").find("|abc-2 "), std::string::npos);
  // An answer that cannot be read changes nothing.
  snprintf(browse_dl.dl_path, sizeof browse_dl.dl_path, "%s", (home + "missing.nfo").c_str());
  cart_launch_t = 0;
  browse_update_cartridge_to_newer_version();
  EXPECT_EQ(cart_launch_t, 0);
  app.browser_return = BROWSER_RETURN_NONE;
  cart_launch_t = 0;
  browse_dl.dl_path[0] = 0;
  cart_state.cart_filename[0] = 0;
}

}  // namespace
}  // namespace browser_test
