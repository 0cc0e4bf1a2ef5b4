// The Linux player of an exported cart in a real X server (Xvfb), played from the keyboard: keys
// go through the X server's test extension as a player's keyboard would send them, and the carts
// report what they see on standard output. A player runs only its carts: Escape, the cart's
// stop() and its end lead to the pause menu or back to the game, never to the console's prompt
// or editors; after a cart ends, stops or fails its pause menu still opens, and "reset cart"
// plays it again. Without a display (or without the test extension's library) the tests skip.
// With ZANDEV_SHOTS set to a folder, the screens the tests look at are also written there.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/tests/child_process.h"
#include "tests/support/run_program.h"

// After the test framework: the X headers' macros (None, Bool, Status) would rename its parts.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using FakeKeyEvent = int (*)(Display *, unsigned int, int, unsigned long);

// The main cart: it says when it starts, when the O button (Z) reaches it and when its menu
// item is chosen; the X button makes it call stop() and say whether it was resumed after.
constexpr const char *kMainCart =
    "zandev cartridge // x\nversion 43\n__lua__\n"
    "t = 0\n"
    "menuitem(1, \"say hi\", function() printh(\"menu item chosen\") end)\n"
    "function _update()\n"
    "  t += 1\n"
    "  if t == 1 then printh(\"started\") end\n"
    "  if btnp(4) then printh(\"o pressed\") end\n"
    "  if btnp(5) then printh(\"stopping\") stop() printh(\"after stop\") end\n"
    "end\n"
    "function _draw() cls(1) print(t, 8, 8, 7) end\n";

// A cart that draws one colour and ends: its code simply runs out.
constexpr const char *kEndingCart = "zandev cartridge // x\nversion 43\n__lua__\ncls(1)\nprinth(\"ran\")\n";

// A cart that fails on its third frame.
constexpr const char *kFailingCart =
    "zandev cartridge // x\nversion 43\n__lua__\n"
    "t = 0\n"
    "function _update() t += 1 if t == 1 then printh(\"started\") end\n"
    "  if t == 3 then printh(\"failing\") local n = nil n.x = 1 end end\n"
    "function _draw() cls(2) end\n";

// A cart that stops with a message over its first picture.
constexpr const char *kStoppingCart =
    "zandev cartridge // x\nversion 43\n__lua__\n"
    "function _draw() cls(3) printh(\"stopping\") stop(\"game over\") printh(\"after stop\") end\n";

class PlayerWindow : public ::testing::Test {
 protected:
  static inline std::string dir;  // the export, shared by the tests
  Display *x = nullptr;
  FakeKeyEvent fake_key = nullptr;
  void *xtst = nullptr;
  ChildProcess player;
  std::string pending;              // output read past the last line waited for
  std::vector<std::string> passed;  // the lines wait_for passed over on its way

  static void SetUpTestSuite() {
    if (!getenv("DISPLAY")) return;
    dir = vt_test::make_temp_dir("kqplayerwin");
    vt_test::write_file(dir + "/c.kq", kMainCart);
    vt_test::write_file(dir + "/ends.kq", kEndingCart);
    vt_test::write_file(dir + "/fails.kq", kFailingCart);
    vt_test::write_file(dir + "/stops.kq", kStoppingCart);
    vt_test::RunOptions o;
    o.args = {"-home", dir + "/home", "-export", "game.bin -i 0 ends.kq fails.kq stops.kq", "c.kq"};
    o.cwd = dir;
    o.timeout_seconds = 300;
    const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    if (r.exit_status != 0) ADD_FAILURE() << "export failed:\n" << r.out << r.err;
  }
  static void TearDownTestSuite() {
    if (!dir.empty()) vt_test::remove_tree(dir);
  }

  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!xtst) GTEST_SKIP() << "no X test extension library";
    fake_key = reinterpret_cast<FakeKeyEvent>(dlsym(xtst, "XTestFakeKeyEvent"));
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(fake_key, nullptr);
  }
  void TearDown() override {
    if (player.pid) end_child_with_signal(player, SIGTERM);
    if (x) XCloseDisplay(x);
    if (xtst) dlclose(xtst);
  }

  void start(const std::string &cart = "") {
    std::vector<std::string> argv = {dir + "/game.bin/linux/game", "-home", dir + "/home"};
    if (!cart.empty()) argv.push_back(cart);
    player = start_child(argv, {"SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_NE(player.pid, 0);
  }

  // Waits for the player to print `line` (lines before it are passed over); false when it ends
  // or stays silent for a minute.
  bool wait_for(const std::string &line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    passed.clear();
    for (;;) {
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string got = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (got == line) return true;
        passed.push_back(got);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{player.out, POLLIN, 0};
      if (poll(&p, 1, (int)left.count()) <= 0) return false;
      char buf[512];
      const ssize_t n = read(player.out, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, (size_t)n);
    }
  }

  // The player's window: the top-level window that says it belongs to the player's process.
  Window player_window() {
    const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", True);
    Window root_back, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    XQueryTree(x, DefaultRootWindow(x), &root_back, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; i++) {
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char *data = nullptr;
      if (pid_atom != None &&
          XGetWindowProperty(x, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
          data && items == 1 && (pid_t) * reinterpret_cast<unsigned long *>(data) == player.pid)
        found = children[i];
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }
  std::string window_title() {
    char *name = nullptr;
    std::string title;
    if (Window w = player_window(); w && XFetchName(x, w, &name) && name) title = name;
    if (name) XFree(name);
    return title;
  }

  bool passed_over(const std::string &line) const {
    for (const std::string &p : passed)
      if (p == line) return true;
    return false;
  }

  // The distinct colours of a band of the cart's picture, the square in the middle of the player's
  // window (rows from top to bottom, as parts of its height); the window is also written to
  // $ZANDEV_SHOTS/<name>.png when that is set.
  size_t colours(const std::string &name, double top = 0, double bottom = 1) {
    const Window w = player_window();
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(x, w, &a)) return 0;
    XImage *image = XGetImage(x, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    const int side = std::min(a.width, a.height), left = (a.width - side) / 2, up = (a.height - side) / 2;
    std::set<unsigned long> seen;
    std::vector<unsigned char> rgba;
    for (int y = 0; y < a.height; y++)
      for (int col = 0; col < a.width; col++) {
        const unsigned long p = XGetPixel(image, col, y);
        if (col >= left && col < left + side && y >= up + top * side && y < up + bottom * side)
          seen.insert(p);
        rgba.insert(rgba.end(), {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p, 255});
      }
    XDestroyImage(image);
    if (const char *shots = getenv("ZANDEV_SHOTS"))
      lodepng::encode(std::string(shots) + "/" + name + ".png", rgba, (unsigned)a.width, (unsigned)a.height);
    return seen.size();
  }

  // Waits (up to a minute) until the picture's band has more than `at_least` colours.
  bool wait_for_colours(const std::string &name, size_t at_least, double top = 0, double bottom = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (colours(name, top, bottom) <= at_least)
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  }

  // Down to the menu's "reset cart" (continue, options, reset cart: a cart that no longer runs
  // has no items of its own) and chosen.
  void reset_cart() {
    tap(XK_Down);
    tap(XK_Down);
    tap(XK_z);
  }

  // How often the player's main thread has left the processor (each frame ends in a wait for the
  // next, or is cut short by the host's scheduler): a count that moves only while it runs.
  long player_switches() {
    std::ifstream status("/proc/" + std::to_string(player.pid) + "/task/" + std::to_string(player.pid) +
                         "/status");
    long n = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stol(line.substr(line.find(':') + 1));
    return n;
  }

  // Waits 400 ms and until the player has stepped several times since `from` (a starved player on
  // a loaded host steps far fewer times than its frame rate says), a minute at most.
  void let_player_step(long from) {
    const auto start = std::chrono::steady_clock::now();
    while (
        std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400) ||
        (player_switches() < from + 8 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // A key tapped on the player's window: held, and then left up, long enough for machine steps
  // to see each, whatever the host's load.
  void tap(KeySym key) {
    const Window w = player_window();
    ASSERT_NE(w, 0u) << "the player has no window";
    XSetInputFocus(x, w, RevertToParent, CurrentTime);
    const unsigned code = XKeysymToKeycode(x, key);
    fake_key(x, code, True, 0);
    XSync(x, False);
    let_player_step(player_switches());
    fake_key(x, code, False, 0);
    XSync(x, False);
    let_player_step(player_switches());
  }
};

// Escape opens the pause menu over the game (its cart item can be chosen there), and Escape
// again goes back to the game, which takes the next key: never the prompt or the code editor.
TEST_F(PlayerWindow, EscapeOpensThePauseMenuAndGoesBackToTheGame) {
  start();
  ASSERT_TRUE(wait_for("started"));
  const std::string title = window_title();
  EXPECT_EQ(title, "game");
  tap(XK_Escape);
  tap(XK_Down);  // "continue", then the cart's item
  tap(XK_z);
  ASSERT_TRUE(wait_for("menu item chosen")) << "Escape did not open the pause menu";
  tap(XK_Escape);
  tap(XK_Escape);
  tap(XK_z);
  EXPECT_TRUE(wait_for("o pressed")) << "the game did not come back after Escape twice";
  EXPECT_EQ(window_title(), title) << "the window still names the exported cart";
}

// The cart's stop() leaves it under its pause menu with its message over its last screen. It
// never goes on past the stop(): closing the menu leaves it stopped, and "reset cart" starts it.
TEST_F(PlayerWindow, StopWaitsUnderThePauseMenuAndShowsItsMessage) {
  start("stops.kq");
  ASSERT_TRUE(wait_for("stopping"));
  tap(XK_Escape);  // the menu closes over the stopped cart
  EXPECT_TRUE(wait_for_colours("stopped", 1, 0, 0.12)) << "the message of stop() is not over the cart";
  tap(XK_Escape);
  EXPECT_TRUE(wait_for_colours("stopped_menu", 2, 0.3, 0.7)) << "Escape did not open the menu again";
  reset_cart();
  ASSERT_TRUE(wait_for("stopping")) << "reset cart did not run the stopped cart again";
  EXPECT_FALSE(passed_over("after stop")) << "closing the menu resumed the cart past its stop()";
}

// The main cart's stop() on a key press: Escape then closes and opens the menu, the cart's
// buttons reach nothing, and "reset cart" starts it afresh.
TEST_F(PlayerWindow, AStoppedCartStaysStoppedUntilReset) {
  start();
  ASSERT_TRUE(wait_for("started"));
  tap(XK_x);
  ASSERT_TRUE(wait_for("stopping"));
  tap(XK_Escape);
  tap(XK_z);  // no game to take it
  tap(XK_Escape);
  reset_cart();
  ASSERT_TRUE(wait_for("started"));
  EXPECT_FALSE(passed_over("after stop"));
  EXPECT_FALSE(passed_over("o pressed"));
}

// A cart whose code ends waits under the pause menu over its last screen; Escape closes and
// opens the menu as often as asked, and "reset cart" runs it again, every time. No error of the
// console's own ever covers the picture.
TEST_F(PlayerWindow, EndedCartWaitsAndResetRunsItAgain) {
  start("ends.kq");
  for (int round = 0; round < 3; round++) {
    ASSERT_TRUE(wait_for("ran")) << "round " << round;
    tap(XK_Escape);  // closes the menu that opened when the cart ended
    EXPECT_EQ(colours("ended_" + std::to_string(round)), 1u)
        << "the ended cart's one colour is covered (round " << round << ")";
    tap(XK_Escape);
    EXPECT_TRUE(wait_for_colours("ended_menu_" + std::to_string(round), 2)) << "Escape did not open the menu";
    reset_cart();
  }
  EXPECT_TRUE(wait_for("ran")) << "reset cart did not run the ended cart again";
}

// A cart that fails keeps its error over its last screen; Escape and Enter (the pause button)
// still open the menu, so "reset cart" is reachable.
TEST_F(PlayerWindow, AFailedCartsMenuStillOpens) {
  start("fails.kq");
  ASSERT_TRUE(wait_for("failing"));
  EXPECT_TRUE(wait_for_colours("failed", 2, 0, 0.25)) << "no error over the failed cart";
  tap(XK_Escape);
  EXPECT_TRUE(wait_for_colours("failed_menu", 2, 0.3, 0.7)) << "Escape did not open the menu";
  reset_cart();
  ASSERT_TRUE(wait_for("started")) << "Escape and reset cart did not start the failed cart again";
  ASSERT_TRUE(wait_for("failing"));
  tap(XK_Return);
  reset_cart();
  EXPECT_TRUE(wait_for("started")) << "Enter and reset cart did not start the failed cart again";
}

}  // namespace
