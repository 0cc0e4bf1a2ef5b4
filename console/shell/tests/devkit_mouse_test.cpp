// The developer mouse in the console started in this process: the pointer's buttons, injected
// through the engine's input seam, as player 0's buttons of a running cart.
#include <gtest/gtest.h>

#include <string>

#include "console/runtime/button.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/platform/input.h"

namespace {

using shell_test::kCartHeader;

class DevkitMouse : public shell_test::Console {};

// With the developer mouse on (0x5F2D bits 1 and 2), the pointer's buttons press player 0's
// buttons 4 to 6: right O, left X, middle pause; buttons 3 and 7 and player 1 take none. The
// middle button opens the pause menu as the pause key does.
TEST_F(DevkitMouse, ButtonsPressOXAndPause) {
  write_file(root + "game.kq",
             std::string(kCartHeader) +
                 "function _update() poke(0x5f2d, 3) o = btn(4) and 1 or 0 x = btn(5) and 1 or 0 end\n");
  start({"-run", root + "game.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  for (int i = 0; i < 3; i++) frame();
  struct Case {
    int mouse;       // the pointer's button: 1 left, 2 middle, 3 right
    int pressed[5];  // player 0's buttons 3 to 7
  };
  const Case cases[] = {{3, {0, 1, 0, 0, 0}}, {1, {0, 0, 1, 0, 0}}, {2, {0, 0, 0, 1, 0}}};
  for (const Case &c : cases) {
    kelm_seam_mouse_button(c.mouse, 1);
    frame();
    for (int b = 3; b <= 7; b++) EXPECT_EQ(player_key(b, 0), c.pressed[b - 3]) << c.mouse << " " << b;
    EXPECT_EQ(player_key(4, 1) || player_key(5, 1), 0) << c.mouse;
    EXPECT_EQ(global_number("o"), c.mouse == 3 ? 1 : 0) << c.mouse;
    EXPECT_EQ(global_number("x"), c.mouse == 1 ? 1 : 0) << c.mouse;
    kelm_seam_mouse_button(c.mouse, 0);
    for (int i = 0; i < 3; i++) frame();
  }
  EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
  // Off again, the pointer presses nothing.
  pstate.ram_image[REG_DEVKIT] = 1;
  kelm_seam_mouse_button(3, 1);
  EXPECT_EQ(player_key(4, 0), 0);
  kelm_seam_mouse_button(3, 0);
}

}  // namespace
