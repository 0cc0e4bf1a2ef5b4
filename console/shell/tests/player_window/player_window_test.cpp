// The Linux player of an exported cart in a real X server (Xvfb), played from the keyboard: keys
// go through the X server's test extension as a player's keyboard would send them, and the carts
// report what they see on standard output. A player runs only its carts: Escape, the cart's
// stop() and its end lead to the pause menu or back to the game, never to the console's prompt
// or editors. Without a display (or without the test extension's library) the tests skip.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/tests/child_process.h"
#include "tests/support/run_program.h"

// After the test framework: the X headers' macros (None, Bool, Status) would rename its parts.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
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

// A cart whose code ends after one line.
constexpr const char *kEndingCart = "zandev cartridge // x\nversion 43\n__lua__\nprinth(\"ran\")\n";

class PlayerWindow : public ::testing::Test {
 protected:
  static inline std::string dir;  // the export, shared by the tests
  Display *x = nullptr;
  FakeKeyEvent fake_key = nullptr;
  void *xtst = nullptr;
  ChildProcess player;
  std::string pending;  // output read past the last line waited for

  static void SetUpTestSuite() {
    if (!getenv("DISPLAY")) return;
    dir = vt_test::make_temp_dir("kqplayerwin");
    vt_test::write_file(dir + "/c.kq", kMainCart);
    vt_test::write_file(dir + "/ends.kq", kEndingCart);
    vt_test::RunOptions o;
    o.args = {"-home", dir + "/home", "-export", "game.bin -i 0 ends.kq", "c.kq"};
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
    for (;;) {
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string got = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (got == line) return true;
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

  // A key tapped on the player's window: held, and then left up, long enough for a machine step
  // to see each (an ASan build on a loaded machine may take a tenth of a second a frame).
  void tap(KeySym key) {
    const Window w = player_window();
    ASSERT_NE(w, 0u) << "the player has no window";
    XSetInputFocus(x, w, RevertToParent, CurrentTime);
    const unsigned code = XKeysymToKeycode(x, key);
    fake_key(x, code, True, 0);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    fake_key(x, code, False, 0);
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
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

// The cart's stop() leaves it under its pause menu; "continue" resumes it after the call.
TEST_F(PlayerWindow, StopWaitsUnderThePauseMenu) {
  start();
  ASSERT_TRUE(wait_for("started"));
  tap(XK_x);
  ASSERT_TRUE(wait_for("stopping"));
  tap(XK_z);  // "continue"
  EXPECT_TRUE(wait_for("after stop")) << "stop() did not leave the cart under its pause menu";
  tap(XK_z);
  EXPECT_TRUE(wait_for("o pressed"));
}

// A cart whose code ends waits under the pause menu too, and "reset cart" runs it again.
TEST_F(PlayerWindow, EndedCartWaitsAndResetRunsItAgain) {
  start("ends.kq");
  ASSERT_TRUE(wait_for("ran"));
  tap(XK_Down);  // continue, options, reset cart
  tap(XK_Down);
  tap(XK_z);
  EXPECT_TRUE(wait_for("ran")) << "reset cart did not run the ended cart again";
}

}  // namespace
