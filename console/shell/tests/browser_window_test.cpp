// The cart browser in the window, driven by injected keys against a loopback cart library
// that the test starts: browsing a served list, searching, downloading and launching a cart,
// favourites, the cart menu and leaving through the exit box; and landmarks of its screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console/browser/browser.h"
#include "console/browser/tests/browser_fixture.h"
#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/runtime/machine.h"
#include "console/shell/menu.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/config.h"
#include "engine/http.h"
#include "engine/path.h"
#include "engine/tests/child_process.h"
#include "engine/vok.h"

namespace {

// Scancodes of the keys the tests press: the default button keys and the few others.
constexpr int kRight = 79, kLeft = 80, kDown = 81, kUp = 82, kButtonO = 29, kButtonX = 27, kEnter = 40,
              kEscape = 41, kMenu = 19;  // P

class BrowserWindow : public shell_test::Console {
 protected:
  std::string served;
  pid_t server = 0;
  int port = 0;
  std::string saved_web = browse_web_host, saved_file = browse_file_host;

  void SetUp() override {
    Console::SetUp();
    served = home + "/served/";
    std::filesystem::create_directories(served + "hub");
    port = start_http_server(served, vt_test::source_path("engine/tests/http_server.py"), server);
    ASSERT_GT(port, 0) << "server did not start";
  }
  void TearDown() override {
    snprintf(browse_web_host, sizeof browse_web_host, "%s", saved_web.c_str());
    snprintf(browse_file_host, sizeof browse_file_host, "%s", saved_file.c_str());
    wait_browse_download_worker();
    browse_dl.dl_state = DL_IDLE;
    while (kelm_wget_jobs_pending()) {
      kelm_sweep_wget_job_threads();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    browse_shutdown();
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    Console::TearDown();
  }

  // The library hosts come from config.txt: the loopback server instead of the https default.
  void start_browser() {
    const std::string host = "http://127.0.0.1:" + std::to_string(port);
    std::filesystem::create_directories(home + "/.vantorel/zandev");
    write_file(home + "/.vantorel/zandev/config.txt",
               "browse_web_host " + host + "\nbrowse_file_host " + host + "/files/\n");
    kelm_config_loaded = 0;  // the engine reads config.txt once per process
    start({"-browse"});
    ASSERT_EQ(std::string(browse_web_host), host);
    ASSERT_EQ(std::string(browse_file_host), host + "/files");
    ASSERT_TRUE(frames_until(
        [] { return pstate.overlay == OVERLAY_BROWSER && pstate.machine_state == MACHINE_CONSOLE; }));
    frames(10);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }
  // Frames with real time passing for the download worker, until done holds. The bound (the
  // frames given, and at least a minute on a busy machine) only guards against a wait that
  // never ends.
  template <typename P>
  bool wait_for(P done, int limit = 400) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < limit || std::chrono::steady_clock::now() < deadline; i++) {
      if (done()) return true;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  void serve_list(int carts) {
    std::vector<browser_test::Cell> cells;
    for (int i = 0; i < carts; i++) cells.push_back(browser_test::cart_cell(i));
    browser_test::write_list_image(served + "hub/cart_lister.php", cells);
  }
  std::string cart_png(const std::string &code) {
    zandev_cart *cart = kelm_create_zandev_cart();
    snprintf(cart->code, 256, "%s", code.c_str());
    const std::string path = home + "/made.kq.png";
    EXPECT_EQ(save_zandev_cart_png(cart, path.c_str(), nullptr), 0);
    kelm_destroy_zandev_cart(cart);
    return browser_test::read_text(path);
  }
  std::string requests() { return browser_test::read_text(served + "requests.log"); }
  std::string appdata(const char *name) {
    char path[KELM_PATH_MAX];
    kelm_prefix_with_appdata_path(name, path);
    return path;
  }
  browse_list_record &current() { return browse_list[list_index]; }
  // One step right to the "new" list and its "[update]" header chosen: the served page arrives.
  bool load_new_list(int rows) {
    press(kRight);
    press(kButtonO);
    return list_index == LIST_NEW &&
           wait_for([&] { return browse_dl.dl_state.load() == DL_IDLE && current().count == rows; });
  }
  std::string selected_title() {
    browse_list_record &l = current();
    return l.sel >= 0 && l.sel < l.count ? l.items[l.sel].title : "";
  }

  int pixel(int x, int y) { return pstate.displays[0]->rows[y][x]; }
  bool global_number_is(const char *name, double v) {
    return pstate.machine_state == MACHINE_RUNNING && global_number(name) == v;
  }
};

TEST_F(BrowserWindow, BrowsesAServedListDownloadsAndLaunchesACart) {
  serve_list(3);
  write_file(served + "hub/get_cart.php", cart_png("launched = 7\n"));
  start_browser();
  // The favourites list first; one step right is the "new" list, with only its header.
  EXPECT_EQ(list_index, LIST_FAVOURITES);
  press(kRight);
  ASSERT_EQ(list_index, LIST_NEW);
  EXPECT_EQ(selected_title(), "[update]");
  press(kButtonO);
  ASSERT_TRUE(wait_for([&] { return browse_dl.dl_state.load() == DL_IDLE && current().count == 4; }));
  EXPECT_NE(requests().find("/hub/cart_lister.php?max=32&start_index=0&cat=7&sub=2&"), std::string::npos)
      << requests();
  EXPECT_EQ(selected_title(), "game 0");
  press(kDown);
  EXPECT_EQ(selected_title(), "game 1");

  // Not cached: chosen, downloaded, and started once the launch animation has played.
  press(kButtonX);
  ASSERT_TRUE(wait_for([] { return cart_launch_t >= 1; }));
  EXPECT_NE(requests().find("/hub/get_cart.php?cat=7&play_src=2&lid=game1-1\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(appdata("hub/carts/game1-1.kq.png")));
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }, 30));
  frames(3);
  EXPECT_EQ(global_number("launched"), 7);
  EXPECT_EQ(pstate.overlay, OVERLAY_BROWSER);
  // Captures of the running library cart are named after its title.
  EXPECT_NE(std::string(get_output_filename("png", 0)).find("/game 1_0.png"), std::string::npos)
      << get_output_filename("png", 0);
}

TEST_F(BrowserWindow, PrefetchedCartStartsTwentyStepsAfterItIsChosen) {
  serve_list(2);
  std::filesystem::create_directories(served + "files");
  write_file(served + "files/game0-1.kq.png", cart_png("quick = 3\n"));
  start_browser();
  ASSERT_TRUE(load_new_list(3));
  // The fresh page's carts are fetched in the background.
  const std::string cached = appdata("hub/carts/game0-1.kq.png");
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(cached) && !kelm_wget_jobs_pending(); }));
  EXPECT_NE(requests().find("/files/game0-1.kq.png"), std::string::npos) << requests();
  kelm_seam_key(kButtonO, 1);
  frame();
  kelm_seam_key(kButtonO, 0);
  ASSERT_EQ(cart_launch_t, 2);  // chosen in this step, and advanced by it
  // The update check runs in the background, or on a quick worker has already been answered
  // and waits to be taken: either way it does not hold up the start.
  const DownloadState check = browse_dl.dl_state.load();
  EXPECT_TRUE(check == DL_BACKGROUND || check == DL_GOOD) << check;
  int steps = 1;
  while (pstate.machine_state != MACHINE_RUNNING && steps < 40) {
    frame();
    steps++;
  }
  EXPECT_EQ(steps, 20);
  frames(3);
  EXPECT_EQ(global_number("quick"), 3);
  EXPECT_EQ(pstate.overlay, OVERLAY_BROWSER);
}

// A library cart from the cache starts while its update check asks the library; an answer
// naming a newer version reaches the pause menu as exactly "update cart" and "skip", and
// choosing the update fetches and runs the new version.
TEST_F(BrowserWindow, NewerVersionOfTheRunningCartIsOfferedAndRuns) {
  serve_list(2);
  start_browser();
  ASSERT_TRUE(load_new_list(3));
  ASSERT_EQ(selected_title(), "game 0");
  write_file(appdata("hub/carts/game0-1.kq.png"),
             cart_png("version = 1\nfunction _update() end\nfunction _draw() end\n"));
  write_file(served + "hub/cart_lister.php", "lid:game0-2\ntitle:Game 0\nauthor:Author 0\ncatsub:1\n");
  write_file(served + "hub/get_cart.php",
             cart_png("version = 2\nfunction _update() end\nfunction _draw() end\n"));
  press(kButtonO);
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }, 60));
  ASSERT_TRUE(wait_for([] { return app.pause_state == PAUSE_MAIN_PAGE; }));
  EXPECT_NE(requests().find("/hub/cart_lister.php?nfo=1&version=000207l&lid=game0\n"), std::string::npos)
      << requests();
  frames(5);  // the offer stays as it is while it waits
  ASSERT_EQ(app.menu_item_count, 2);
  EXPECT_STREQ(paused_menu_item[0].label, "update cart");
  EXPECT_STREQ(paused_menu_item[1].label, "skip");
  EXPECT_EQ(global_number("version"), 1);
  frames(10);  // the buttons the offer blocked are free again
  press(kButtonO);
  ASSERT_TRUE(wait_for([&] { return global_number_is("version", 2); }));
  EXPECT_NE(requests().find("/hub/get_cart.php?cat=7&play_src=2&lid=game0-2\n"), std::string::npos)
      << requests();
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
}

// load #id typed at the prompt: the cart info and the cart come from the configured library,
// and the prompt says what came of it, downloaded, cached, missing or timed out.
TEST_F(BrowserWindow, LoadByIdAtThePromptReportsEachOutcome) {
  const std::string host = "http://127.0.0.1:" + std::to_string(port);
  std::filesystem::create_directories(home + "/.vantorel/zandev");
  write_file(served + "hub/get_cart.php", cart_png("-- game one\nx = 1\n"));
  struct Case {
    const char *name, *answer, *path, *timeout;
    std::vector<std::string> want;
  };
  // (only the case that waits for the timeout has a short one: the others must not run into it
  // on a loaded machine)
  const Case cases[] = {
      {"downloaded",
       "lid:game-1\ntitle:Game One\ncatsub:1\n",
       "",
       "30",
       {"downloading.. ok", "loaded #game-1 ("}},
      {"cached",
       "lid:game-1\ntitle:Game One\ncatsub:1\n",
       "",
       "30",
       {"downloading.. ok", "loaded #game-1 ("}},
      {"not found", "lid:\ncatsub:0\n", "", "30", {"could not find cart"}},
      {"timeout", "lid:game-1\n", "/slow", "2", {"download timed out"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(served + "hub/cart_lister.php", c.answer);
    write_file(home + "/.vantorel/zandev/config.txt",
               "browse_web_host " + host + c.path + "\nbrowse_file_host " + host + "/files\n");
    kelm_config_loaded = 0;
    start({"-timeout", c.timeout});
    ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
    frame();
    enter("load #game-1");
    frames(3);
    if (screen_text().find("[y/n]") != std::string::npos) type("y");  // past the unsaved-changes question
    ASSERT_TRUE(wait_for([] { return pstate.machine_state == MACHINE_CONSOLE; }, 200));
    const std::string text = screen_text();
    for (const std::string &line : c.want)
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    end_browse_download_worker(0);
    kelm_exit();
  }
  EXPECT_TRUE(std::filesystem::exists(appdata("hub/carts/game-1.kq.png")));
}

TEST_F(BrowserWindow, SearchSendsTheEncodedQueryAndShowsTheWordAsTitle) {
  serve_list(1);
  start_browser();
  press(kLeft);
  press(kLeft);
  ASSERT_EQ(list_index, LIST_SEARCH);
  EXPECT_EQ(selected_title(), "[search]");
  press(kButtonO);
  EXPECT_EQ(current().entry, ENTRY_OPENED);
  type("zap&co");
  EXPECT_STREQ(current().search_text, "zap&co");
  EXPECT_EQ(current().entry, ENTRY_TYPING);
  press(kEnter);
  EXPECT_EQ(current().entry, ENTRY_CLOSED);
  EXPECT_STREQ(current().title, "zap&co");
  ASSERT_TRUE(wait_for([&] { return browse_dl.dl_state.load() == DL_IDLE && current().count == 2; }));
  EXPECT_NE(requests().find("&cat=7&search=zap%26co&max=32&version="), std::string::npos) << requests();
  EXPECT_EQ(current().items[1].title, std::string("game 0"));
}

// Without a network the search list says so where its rows would be, after the message bar has
// gone, and a search that comes through clears it.
TEST_F(BrowserWindow, ASearchThatCannotReachTheHubSaysSoInTheList) {
  serve_list(1);
  start_browser();
  const pid_t library = server;
  server = 0;
  kill(library, SIGTERM);  // nothing answers at the library's address any more
  waitpid(library, nullptr, 0);
  press(kLeft);
  press(kLeft);
  ASSERT_EQ(list_index, LIST_SEARCH);
  press(kButtonO);
  type("zap");
  press(kEnter);
  ASSERT_TRUE(wait_for([&] { return browse_dl.dl_state.load() == DL_IDLE && current().note[0]; }));
  EXPECT_STREQ(current().note, "could not connect to hub");
  EXPECT_EQ(current().count, 1);  // the search row alone
  frames(60);                     // two seconds: the message bar is gone
  const auto note_shown = [&] {
    for (int y = 80; y < 122; y++)
      if (text_at(16, y, 6, 24) == "could not connect to hub") return true;
    return false;
  };
  EXPECT_TRUE(note_shown()) << screen_text();
  // With ZANDEV_SHOTS set to a folder, the screen is written there to be looked at.
  if (const char *shots = getenv("ZANDEV_SHOTS")) {
    KelmBitmap *s = pstate.displays[0], *shot = kelm_create_bitmap(128, 128, 8);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++)
        shot->rows[y][x] = s->rows[y][x] ? s->rows[y][x] : 16;  // black made opaque
    kelm_save_png((std::string(shots) + "/browser_offline_search.png").c_str(), shot);
    kelm_destroy_bitmap(shot);
  }

  // The library answers again: the next search fills the list and the note goes.
  port = start_http_server(served, vt_test::source_path("engine/tests/http_server.py"), server);
  ASSERT_GT(port, 0);
  snprintf(browse_web_host, sizeof browse_web_host, "http://127.0.0.1:%d", port);
  press(kButtonO);
  type("zap");
  press(kEnter);
  ASSERT_TRUE(wait_for([&] { return browse_dl.dl_state.load() == DL_IDLE && current().count == 2; }));
  EXPECT_STREQ(current().note, "");
  frames(2);
  EXPECT_FALSE(note_shown());
}

TEST_F(BrowserWindow, LetterWheelAndCursorOfTheSearchEntry) {
  start_browser();
  press(kLeft);
  press(kLeft);
  press(kButtonO);
  press(kUp);  // the first Up opens the wheel and turns it: "a"
  EXPECT_EQ(current().entry, ENTRY_WHEEL);
  EXPECT_STREQ(current().search_text, "a");
  press(kDown);
  EXPECT_STREQ(current().search_text, " ");
  press(kDown);
  EXPECT_STREQ(current().search_text, ":");
  press(kUp);
  EXPECT_STREQ(current().search_text, " ");
  press(kRight);
  EXPECT_EQ(current().cursor, 1);
  press(kRight);  // at the end: a blank is added
  EXPECT_STREQ(current().search_text, "  ");
  EXPECT_EQ(current().cursor, 2);
  press(kLeft);
  EXPECT_EQ(current().cursor, 1);
  press(kEscape);
  EXPECT_EQ(current().entry, ENTRY_CLOSED);
}

TEST_F(BrowserWindow, FavouriteMarkedWithFAndRemovedWithBackspace) {
  serve_list(2);
  start_browser();
  ASSERT_TRUE(load_new_list(3));
  type("f");
  EXPECT_EQ(current().items[1].is_fav, 1);
  const std::string favourites = browser_test::read_text(appdata("favourites.txt"));
  EXPECT_NE(favourites.find("|game0-1 "), std::string::npos) << favourites;
  press(kLeft);
  ASSERT_EQ(list_index, LIST_FAVOURITES);
  ASSERT_EQ(current().count, 1);
  EXPECT_EQ(selected_title(), "game 0");
  press(42);  // Backspace removes it on the favourites list
  EXPECT_EQ(current().count, 0);
  EXPECT_EQ(browser_test::read_text(appdata("favourites.txt")), "");
}

TEST_F(BrowserWindow, CartMenuOpensUnderTheSelectedRowAndOptionsMuteTheSound) {
  serve_list(2);
  start_browser();
  ASSERT_TRUE(load_new_list(3));
  press(kMenu);
  ASSERT_EQ(cart_menu, CART_MENU_MAIN_PAGE);
  const std::vector<std::string> expected = {"run cart",
                                             "options",
                                             "favourite",
                                             "carts by @author_0",
                                             "similar carts",
                                             "search hub thread",
                                             "open thread in browser",
                                             "[back]"};
  ASSERT_EQ(cart_menu_items, (int)expected.size());
  for (int i = 0; i < cart_menu_items; i++) EXPECT_EQ(cart_menu_item[i].label, expected[i]);
  frames(30);
  ASSERT_EQ(cart_menu_tt, 65536);
  // Fully open: the selected row at y 76, the menu's first entries below it.
  EXPECT_EQ(pixel(20, 75), 14);
  EXPECT_EQ(text_at(25, 86, 7, 8), "run cart");
  EXPECT_EQ(text_at(24, 94, 7, 7), "options");
  press(kDown);
  press(kButtonO);
  ASSERT_EQ(cart_menu, CART_MENU_OPTIONS_PAGE);
  const int volume = cconfig.sound_volume;
  press(kButtonO);  // "volume"
  EXPECT_EQ(cconfig.sound_volume, 0);
  frames(2);
  EXPECT_EQ(text_at(25, cart_menu_y0 + 20 - 16, 7, 9), "sound:off");
  press(kButtonO);
  EXPECT_EQ(cconfig.sound_volume, volume ? volume : 256);
  press(kEscape);  // back to the cart menu
  EXPECT_EQ(cart_menu, CART_MENU_MAIN_PAGE);
  press(kEscape);
  EXPECT_EQ(cart_menu, CART_MENU_CLOSED);
}

TEST_F(BrowserWindow, EscapeOpensTheExitBoxWhichLeavesForThePrompt) {
  start_browser();
  press(kEscape);
  ASSERT_EQ(browse_exit_menu, 1);
  frame();
  EXPECT_EQ(text_at(32, 40, 7, 15), "exit to console");
  press(kEscape);
  EXPECT_EQ(browse_exit_menu, 0);
  press(kEscape);
  press(kDown);
  press(kButtonO);
  EXPECT_EQ(pstate.overlay, OVERLAY_NONE);
  frames(2);
  const std::string text = screen_text();
  EXPECT_NE(text.find("::::::  zandev console  ::::::"), std::string::npos) << text;
  EXPECT_NE(text.find("type browse to return to browser"), std::string::npos) << text;
  EXPECT_EQ(kelm_quit, 0);
}

TEST_F(BrowserWindow, EscapeInABrowserOpenedFromThePromptReturnsToIt) {
  boot_to_prompt();
  enter("browse");
  ASSERT_TRUE(frames_until([] { return pstate.overlay == OVERLAY_BROWSER; }, 20));
  frames(2);
  press(kEscape);
  EXPECT_EQ(pstate.overlay, OVERLAY_NONE);
  EXPECT_EQ(browse_exit_menu, 0);
  frames(2);
  EXPECT_NE(screen_text().find("::::::  zandev console  ::::::"), std::string::npos) << screen_text();
}

TEST_F(BrowserWindow, EmptyFavouritesScreenShowsTheHint) {
  start_browser();
  frames(20);
  // Grey background, the doubled list icon, the three hint lines, the darkened panel and the
  // list title.
  EXPECT_EQ(pixel(0, 0), 5);
  EXPECT_EQ(pixel(127, 60), 5);
  int icon = 0, hint = 0, press_line = 0;
  for (int y = 30; y < 44; y++)
    for (int x = 57; x < 71; x++) icon += pixel(x, y) != 5;
  for (int y = 15; y < 20; y++)
    for (int x = 0; x < 128; x++) hint += pixel(x, y) == 6;
  for (int y = 50; y < 55; y++)
    for (int x = 0; x < 128; x++) press_line += pixel(x, y) == 7;
  EXPECT_GT(icon, 0);
  EXPECT_GT(hint, 40);
  EXPECT_GT(press_line, 20);
  EXPECT_EQ(text_at(22, 50, 7, 6), "press");
  EXPECT_LE(pixel(12, 120), 1);  // the panel is tinted dark
  EXPECT_EQ(text_at(32, 74, 7, 10), "favourites");
  for (int i = 0; i < 16; i++) EXPECT_EQ(pstate.screen_pal[i], i);
}

// Only a plain http or https address is taken as a host; anything else keeps the last one.
TEST(BrowserHosts, ConfigLinesSetOnlyPlainAddresses) {
  const std::string saved = browse_web_host;
  EXPECT_EQ(saved.rfind("https://", 0), 0u);
  struct Case {
    const char *line, *want;
  } cases[] = {
      {"browse_web_host http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"browse_web_host https://carts.example", "https://carts.example"},
      {"browse_web_host ftp://carts.example", "https://carts.example"},
      {"browse_web_host https://x.example\"; rm -rf ~", "https://carts.example"},
      {"browse_web_host https://", "https://carts.example"},
      {"browse_web_host carts.example", "https://carts.example"},
  };
  for (const Case &c : cases) {
    zandev_load_config(c.line);
    EXPECT_STREQ(browse_web_host, c.want) << c.line;
  }
  snprintf(browse_web_host, sizeof browse_web_host, "%s", saved.c_str());
}

TEST_F(BrowserWindow, FoldersOfTheLocalListStayInsideTheRootFolder) {
  std::filesystem::create_directories(root + "games");
  const std::string cart = std::string(shell_test::kCartHeader) + "-- a cart long enough to be listed here\n";
  write_file(root + "games/jump.kq", cart);
  write_file(root + "top.kq", cart);
  start_browser();
  press(kLeft);
  ASSERT_EQ(list_index, LIST_LOCAL);
  std::vector<std::string> want = {"[cache]", "games", "top"};
  std::vector<std::string> got;
  for (int i = 0; i < current().count; i++) got.push_back(current().items[i].title);
  ASSERT_EQ(got, want);
  press(kDown);
  ASSERT_EQ(selected_title(), "games");
  press(kButtonO);
  EXPECT_STREQ(pstate.current_folder, "games/");
  got.clear();
  for (int i = 0; i < current().count; i++) got.push_back(current().items[i].title);
  EXPECT_EQ(got, (std::vector<std::string>{"[refresh]", "..", "jump"}));
  EXPECT_EQ(selected_title(), "[refresh]");
  frames(20);
  EXPECT_EQ(text_at(32, 74, 7, 7), "/games/");
  press(kDown);
  press(kButtonO);  // ".." at the first level: back at the root, below "[cache]"
  EXPECT_STREQ(pstate.current_folder, "");
  EXPECT_EQ(current().sel, 1);
  EXPECT_EQ(selected_title(), "games");
  press(kUp);
  press(kButtonO);  // "[cache]": the cached library carts
  EXPECT_STREQ(pstate.current_folder, "[cache]/");
  press(kDown);
  ASSERT_EQ(selected_title(), "..");
  press(kButtonO);
  EXPECT_STREQ(pstate.current_folder, "");
  // Nothing leads above the root.
  snprintf(pstate.current_folder, sizeof pstate.current_folder, "games/");
  browse_list[0].items[0] = browse_item{};
  snprintf(browse_list[0].items[0].title, sizeof browse_list[0].items[0].title, "../..");
  browse_list[0].items[0].kind = ITEM_FOLDER;
  browse_list[0].sel = 0;
  press(kButtonO);
  EXPECT_STREQ(pstate.current_folder, "games/");
}

// A launch from the browser over unsaved changes: the first choice only says so and the
// working cart stays; the same choice again launches, the changes kept in a backup that the
// prompt names on leaving the browser, and nothing waits there to be answered.
TEST_F(BrowserWindow, LaunchOverUnsavedChangesAsksThenKeepsABackup) {
  write_file(root + "mine.kq",
             std::string(shell_test::kCartHeader) + "-- my cart, long enough to be listed\n");
  write_file(root + "other.kq", std::string(shell_test::kCartHeader) + "-- the other cart, listed as well\n");
  start_browser();
  ASSERT_EQ(load_working_cart((root + "mine.kq").c_str(), nullptr), 0);
  zandev_editors().zandev_set_code_tab_text(0, "zz=1");
  press(kLeft);
  ASSERT_EQ(list_index, LIST_LOCAL);
  for (int i = 0; i < current().count && selected_title() != "other"; i++) press(kDown);
  ASSERT_EQ(selected_title(), "other");
  press(kButtonX);
  frames(3);
  EXPECT_STREQ(shell.message_text, "unsaved changes! again to load");
  EXPECT_EQ(cart_state.cart_filename, root + "mine.kq");
  EXPECT_STREQ(zandev_editors().zandev_code_tab_text(0), "zz=1");

  press(kButtonX);
  ASSERT_TRUE(frames_until([] { return std::string(cart_state.cart_filename).ends_with("other.kq"); }, 10));
  const std::string kept = cart_state.kept_backup;
  ASSERT_EQ(kept.rfind("@backup/", 0), 0u) << kept;
  EXPECT_EQ(std::string(shell.message_text), "changes kept: " + kept.substr(strlen(kBackupLoadPrefix)));
  EXPECT_NE(browser_test::read_text(
                appdata((std::string(kBackupFolder) + "/" + kept.substr(strlen(kBackupLoadPrefix))).c_str()))
                .find("zz=1"),
            std::string::npos);

  // The cart ends at once; back in the browser, Escape and "exit to console".
  ASSERT_TRUE(
      frames_until([] { return cart_launch_t == 0 && app.browser_return == BROWSER_RETURN_CART_ENDED; }, 80));
  frames(5);
  press(kButtonX);  // the first button only puts away the notice of the cart's end
  ASSERT_EQ(app.browser_return, BROWSER_RETURN_NONE);
  press(kEscape);
  press(kDown);
  press(kButtonO);
  ASSERT_EQ(pstate.overlay, OVERLAY_NONE);
  frame();
  const std::string text = screen_text();
  EXPECT_NE(text.find("unsaved changes kept as\n" + kept), std::string::npos) << text;
  // Browsing over unsaved changes asks nothing that would wait under the browser: back at the
  // prompt, Escape answers no question.
  zandev_editors().zandev_set_code_tab_text(0, "yy=2");
  enter("browse");
  ASSERT_TRUE(frames_until([] { return pstate.overlay == OVERLAY_BROWSER; }, 20));
  frames(2);
  press(kEscape);
  press(kDown);
  press(kButtonO);
  ASSERT_EQ(pstate.overlay, OVERLAY_NONE);
  EXPECT_FALSE(pstate.awaiting_answer);
  EXPECT_EQ(cart_state.unsaved_asked, 0);
  press(kEscape);
  frames(3);
  EXPECT_EQ(screen_text().find("cancelled"), std::string::npos) << screen_text();
}

TEST_F(BrowserWindow, KioskModeKeepsToTheFavourites) {
  write_file(home + "/.vantorel/zandev/favourites.txt", "");
  std::filesystem::create_directories(home + "/.vantorel/zandev");
  write_file(home + "/.vantorel/zandev/favourites.txt", "|kiosk1-1 | |0 |someone | |kiosk game\n");
  kelm_config_loaded = 0;
  start({"-kiosk"});
  ASSERT_TRUE(frames_until(
      [] { return pstate.overlay == OVERLAY_BROWSER && pstate.machine_state == MACHINE_CONSOLE; }));
  frames(10);
  ASSERT_EQ(list_index, LIST_FAVOURITES);
  ASSERT_EQ(current().count, 1);
  for (int i = 0; i < browse_lists; i++) EXPECT_EQ(browse_list[i].icon, 178);
  press(kRight);
  EXPECT_EQ(list_index, LIST_FAVOURITES);
  frame();
  EXPECT_EQ(text_at(32, 74, 7, 16), "select cartridge");
  press(kMenu);  // chooses instead of opening the cart menu
  EXPECT_EQ(cart_menu, CART_MENU_CLOSED);
  EXPECT_NE(browse_dl.dl_state.load(), DL_IDLE);  // the cart is not cached: it is requested
}

TEST_F(BrowserWindow, SelectedRowShowsTitleAndAuthorAndALongTitleScrolls) {
  std::vector<browser_test::Cell> cells = {browser_test::cart_cell(0), browser_test::cart_cell(1)};
  cells[1].title = "a very long title for a cart here";  // 33 characters
  browser_test::write_list_image(served + "hub/cart_lister.php", cells);
  start_browser();
  ASSERT_TRUE(load_new_list(3));
  frames(40);
  // The first cart selected, third row from the top once the header scrolled away: y 86.
  EXPECT_EQ(text_at(24, 86, 1, 6), "game 0");
  EXPECT_EQ(text_at(47, 86, 5, 10), "  author_0");
  EXPECT_EQ(pixel(100, 88), 15);
  EXPECT_EQ(text_at(24, 93, 7, 6), "a very");
  EXPECT_NE(pixel(0, 0), 5);  // the cart's label behind the panel

  // A long title waits half a second (its row at y 93: a short list does not scroll further), then moves a
  // pixel every 20 ms until its end shows.
  kelm_seam_key(kDown, 1);
  frame();  // selected in this frame
  kelm_seam_key(kDown, 0);
  const int chosen = clock;
  auto offset = [&] { return std::min(std::max(clock - chosen - 500, 0) / 20, 4 * (33 + 2 + 8) - 90); };
  frames(10);
  ASSERT_EQ(offset(), 0);
  EXPECT_EQ(text_at(24, 93, 1, 6), "a very");
  frames(10);  // 680 ms
  ASSERT_EQ(offset(), 9);
  EXPECT_EQ(text_at(24 - 9 + 8, 93, 1, 4), "very");
  frames(200);
  EXPECT_EQ(offset(), 82);
  EXPECT_EQ(text_at(23 - 82 + 4 * 33 + 8, 93, 5, 8), "author_1");
}

TEST_F(BrowserWindow, CartsByTheAuthorSearchTheLibrary) {
  serve_list(2);
  start_browser();
  ASSERT_TRUE(load_new_list(3));
  press(kMenu);
  for (int i = 0; i < 3; i++) press(kDown);
  ASSERT_STREQ(cart_menu_item[cart_menu_index].label, "carts by @author_0");
  press(kButtonO);
  EXPECT_EQ(list_index, LIST_SEARCH);
  EXPECT_EQ(cart_menu, CART_MENU_CLOSED);
  EXPECT_STREQ(current().title, "by:author_0");
  ASSERT_TRUE(wait_for([&] { return browse_dl.dl_state.load() == DL_IDLE && current().count == 3; }));
  EXPECT_NE(requests().find("&cat=7&search=by%3aauthor_0&max=32&"), std::string::npos) << requests();
}

// A served cart chosen from the "new" list and downloaded; it starts once the launch animation
// has played.
class BrowserCartEnd : public BrowserWindow {
 protected:
  bool choose_served_cart(const std::string &code) {
    serve_list(1);
    write_file(served + "hub/get_cart.php", cart_png(code));
    start_browser();
    if (!load_new_list(2)) return false;
    press(kButtonX);
    return wait_for([] { return cart_launch_t >= 1; });
  }
  // The pause menu opened over the running cart and one of its items chosen.
  void choose_pause_item(const std::string &label) {
    kelm_seam_key(kMenu, 1);
    frames(3);
    kelm_seam_key(kMenu, 0);
    frames(3);
    ASSERT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
    int item = -1;
    for (int i = 0; i < app.menu_item_count; i++)
      if (paused_menu_item[i].label == label) item = i;
    ASSERT_GE(item, 0) << label;
    for (int i = 0; i < item; i++) press(kDown);
    press(kButtonO);
  }
  // The finished bar over the bottom rows: a black line, then grey with the notice in dark blue.
  bool bar_shows() {
    return pixel(0, 120) == 0 && pixel(127, 120) == 0 && pixel(0, 121) == 6 && pixel(127, 127) == 6 &&
           text_at(5, 122, 1, 30) == "finished. press button to exit";
  }
};

class BrowserCartEndsByItself : public BrowserCartEnd, public ::testing::WithParamInterface<const char *> {};

// Its code runs out, it stops itself, or it fails: the browser shows the cart finished over
// the cart's last screen and waits for a button.
TEST_P(BrowserCartEndsByItself, TheFinishedBarShowsUntilAButtonIsPressed) {
  ASSERT_TRUE(choose_served_cart(std::string("rectfill(0,0,127,127,12)\nended = 1\n") + GetParam()));
  ASSERT_TRUE(frames_until([] { return app.browser_return != BROWSER_RETURN_NONE; }, 40));
  EXPECT_EQ(global_number("ended"), 1);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_CART_ENDED);
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
  EXPECT_EQ(pstate.overlay, OVERLAY_BROWSER);
  frames(3);
  EXPECT_TRUE(bar_shows());
  EXPECT_EQ(pixel(64, 60), 12);  // the rest of the screen is the cart's
  const int sel = current().sel;
  press(kButtonO);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_NONE);
  EXPECT_EQ(cart_launch_t, 0);  // the press only took the notice away
  EXPECT_EQ(current().sel, sel);
  frames(2);
  EXPECT_FALSE(bar_shows());
  EXPECT_NE(pixel(64, 60), 12);
  // The browser is usable again.
  press(kLeft);
  EXPECT_EQ(list_index, LIST_FAVOURITES);
}

INSTANTIATE_TEST_SUITE_P(Ends, BrowserCartEndsByItself,
                         ::testing::Values("", "stop()\n", "undefined_fn()\n"));

// A game left with the button that ends it: the held button does not take the notice away,
// however long it stays down; the next press does.
TEST_F(BrowserCartEnd, AButtonHeldFromTheGameLeavesTheNoticeUp) {
  ASSERT_TRUE(
      choose_served_cart("function _update() if btn(5) then stop() end end\n"
                         "function _draw() cls(3) end\n"));
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }, 40));
  frames(5);
  kelm_seam_key(kButtonX, 1);
  ASSERT_TRUE(frames_until([] { return app.browser_return == BROWSER_RETURN_CART_ENDED; }, 10));
  frames(60);  // past the auto-repeat delay
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_CART_ENDED);
  kelm_seam_key(kButtonX, 0);
  frames(3);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_CART_ENDED);
  EXPECT_TRUE(bar_shows());
  press(kButtonX);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_NONE);
}

// The pause menu's "reset cart" restarts the cart and "exit to browser" is a stop the player
// asked for: neither shows the notice. The next run of a cart that then ends by itself shows it
// again.
TEST_F(BrowserCartEnd, ExitToBrowserFromThePauseMenuShowsNoNotice) {
  ASSERT_TRUE(
      choose_served_cart("function _update() if btnp(5) then stop() end end\n"
                         "function _draw() cls(3) end\n"));
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }, 40));
  frames(5);
  choose_pause_item("reset cart");
  frames(20);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_NONE);
  choose_pause_item("exit to browser");
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }, 10));
  frames(3);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_NONE);
  EXPECT_EQ(pstate.overlay, OVERLAY_BROWSER);
  EXPECT_FALSE(bar_shows());
  EXPECT_EQ(selected_title(), "game 0");

  // Chosen again, now from the cache, and ended by the game's own button.
  press(kButtonX);
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }, 40));
  frames(5);
  press(kButtonX);
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }, 10));
  frames(2);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_CART_ENDED);
  EXPECT_TRUE(bar_shows());
}

// The whole trip: a library cart played to its end, the notice taken away, the browser left for
// the console through the exit box, and the prompt works.
TEST_F(BrowserCartEnd, PlayedCartThenTheExitBoxThenThePrompt) {
  ASSERT_TRUE(choose_served_cart("cls(8)\nplayed = 1\n"));
  ASSERT_TRUE(frames_until([] { return app.browser_return == BROWSER_RETURN_CART_ENDED; }, 40));
  frames(2);
  press(kButtonX);
  frames(2);
  press(kEscape);
  ASSERT_EQ(browse_exit_menu, 1);
  press(kDown);
  press(kButtonO);
  ASSERT_EQ(pstate.overlay, OVERLAY_NONE);
  frames(3);
  EXPECT_NE(screen_text().find("type browse to return to browser"), std::string::npos) << screen_text();
  enter("print(\"sum \"..(20+3))");
  frames(5);
  EXPECT_NE(screen_text().find("sum 23"), std::string::npos) << screen_text();
  // And back into the browser, where the same list is still shown without a notice.
  enter("browse");
  ASSERT_TRUE(frames_until([] { return pstate.overlay == OVERLAY_BROWSER; }, 20));
  frames(3);
  EXPECT_EQ(app.browser_return, BROWSER_RETURN_NONE);
  EXPECT_FALSE(bar_shows());
  EXPECT_EQ(list_index, LIST_NEW);
}

}  // namespace
