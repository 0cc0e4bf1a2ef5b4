// The game and demo carts the console installs, each installed, loaded and run from the prompt
// as a user would, with buttons pressed on a script: the cart runs without a runtime error, its
// screen changes and shows many colours (sprites over a map), and its sound is heard.
//
// With KQ_CART_SHOTS set to a folder, the screen of each cart is saved there now and then as
// a PNG, to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "tests/support/run_program.h"

namespace {

// SDL scancodes: player 0's arrows, O (z) and X (x); player 1's S F E D, tab and q.
constexpr int kLeft = 80, kRight = 79, kUp = 82, kO = 29, kX = 27;
constexpr int kLeft1 = 22, kRight1 = 9, kUp1 = 8, kO1 = 43, kX1 = 20;

struct CartRun {
  int errors = 0;           // steps at which the cart was no longer running
  size_t screens = 0;       // different screens seen
  size_t most_colours = 0;  // colours on the most colourful screen
  int peak = 0;             // the loudest sample the mixer made
  std::string last_screen;  // the console text when the cart stopped
};

class Carts : public shell_test::EditorWindow, public ::testing::WithParamInterface<const char *> {
 protected:
  void hold(int scancode, bool down) { kelm_seam_key(scancode, down ? 1 : 0); }

  // Installs with the command, loads the cart from the folder and runs it for the given steps:
  // a title screen first, then a start press, then walking, jumping and firing in turns, for
  // both players.
  CartRun play(const char *install, const char *folder, const std::string &cart, int steps) {
    CartRun r;
    enter(install);
    settle();
    enter("cd /");
    settle();
    enter(std::string("cd ") + folder);
    settle();
    enter("load " + cart);
    settle();
    if (pstate.awaiting_answer) {  // changes left by an earlier test in this process
      type("y");
      settle();
    }
    enter("run");
    EXPECT_TRUE(frames_until(
        [] { return pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART; }, 60))
        << screen_text();
    const char *shots = getenv("KQ_CART_SHOTS");
    std::set<size_t> screens;
    KelmBitmap *strip = nullptr;
    for (int f = 0; f < steps; f++) {
      const int k = f % 90;
      const bool started = f >= 30;
      hold(kX, (f >= 30 && f < 33) || (started && k % 12 < 4));
      hold(kRight, started && k < 40);
      hold(kLeft, started && k >= 50 && k < 75);
      hold(kUp, started && k >= 75 && k < 85);
      hold(kO, started && k % 30 == 20);
      hold(kRight1, started && k >= 20 && k < 50);
      hold(kLeft1, started && k >= 60);
      hold(kUp1, started && k % 40 < 5);
      hold(kO1, started && k % 25 < 3);
      hold(kX1, started && k % 17 < 3);
      frame();
      if (pstate.machine_state != MACHINE_RUNNING) {
        r.errors++;
        r.last_screen = screen_text();
        break;
      }
      KelmBitmap *s = pstate.displays[0];
      std::string pixels;
      std::set<int> colours;
      for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
          pixels += (char)s->rows[y][x];
          colours.insert(s->rows[y][x] & 15);
        }
      screens.insert(std::hash<std::string>()(pixels));
      r.most_colours = std::max(r.most_colours, colours.size());
      if (f % 20 == 10) r.peak = std::max(r.peak, rendered_peak(4));
      // Four screens side by side (the title first), black made opaque (the picture writer leaves
      // colour 0 clear).
      const int shot = f == 15 ? 0 : f == steps / 3 ? 1 : f == 2 * steps / 3 ? 2 : f == steps - 1 ? 3 : -1;
      if (shots && shot >= 0) {
        if (!strip) strip = kelm_create_bitmap(4 * 128, 128, 8);
        const int at = shot * 128;
        for (int y = 0; y < 128; y++)
          for (int x = 0; x < 128 && at + x < 512; x++)
            strip->rows[y][at + x] = s->rows[y][x] ? s->rows[y][x] : 16;
      }
    }
    if (strip) {
      kelm_save_png((std::string(shots) + "/" + cart.substr(0, cart.find('.')) + ".png").c_str(), strip);
      kelm_destroy_bitmap(strip);
    }
    for (int key : {kLeft, kRight, kUp, kO, kX, kLeft1, kRight1, kUp1, kO1, kX1}) hold(key, false);
    r.screens = screens.size();
    return r;
  }
};

class Games : public Carts {};
class Demos : public Carts {};

TEST_P(Games, PlaysWithSpritesMapAndSound) {
  // Loaded by the bare name, as a player types it: the file is "<name>.kq.png".
  const CartRun r = play("install_games", "games", GetParam(), 360);
  EXPECT_EQ(r.errors, 0) << r.last_screen;
  EXPECT_GE(r.screens, 12u);
  EXPECT_GE(r.most_colours, 6u);
  EXPECT_GT(r.peak, 0);
}

INSTANTIATE_TEST_SUITE_P(Installed, Games,
                         ::testing::Values("tumble", "orbit", "cavern", "lantern", "pulse", "drift",
                                           "ember"));

TEST_P(Demos, Runs) {
  const std::string name = GetParam();
  const CartRun r = play("install_demos", "demos", name + ".kq", 180);
  EXPECT_EQ(r.errors, 0) << r.last_screen;
  EXPECT_GE(r.screens, 2u);
  // The sound demos: sfx on buttons, music, and a sound for each player's x.
  if (name == "beep" || name == "tune" || name == "keys") {
    EXPECT_GT(r.peak, 0);
  }
}

// Each demo as installed carries a label of its own screen, so `zandev -export NAME.html` makes
// its web page at once, without a capture first.
TEST_P(Demos, ExportsToAWebPageAsShipped) {
  const std::string name = GetParam();
  enter("install_demos");
  settle();
  const std::string cart = root + "demos/" + name + ".kq";
  zandev_cart *c = load_zandev_cart_any_format(cart.c_str(), nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->label, nullptr);
  std::set<int> colours;
  for (int y = 0; y < c->label->h; y++)
    for (int x = 0; x < c->label->w; x++) colours.insert(c->label->rows[y][x]);
  EXPECT_GE(colours.size(), 2u);  // a picture, not a blank
  kelm_destroy_zandev_cart(c);
  vt_test::RunOptions o;
  o.args = {"-home", home, "-root_path", root, "-export", name + ".html", cart};
  o.cwd = home;
  o.timeout_seconds = 120;
  const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(r.out.find("label"), std::string::npos) << r.out;
  EXPECT_GT(vt_test::read_file(home + "/" + name + ".html").size(), 0u) << r.out;
  EXPECT_GT(vt_test::read_file(home + "/" + name + ".js").size(), 0u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Installed, Demos,
                         ::testing::Values("hello", "bounce", "stars", "lines", "memory", "snake", "clock",
                                           "plasma", "tune", "maze", "keys", "beep"));

}  // namespace
