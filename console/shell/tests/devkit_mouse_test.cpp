// The mouse's buttons in developer mode, in the console started in this process, driven with
// mouse buttons injected through the engine's input seam.
#include <gtest/gtest.h>

#include <string>

#include "console/runtime/machine.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/platform/input.h"

namespace {

using shell_test::kCartHeader;

class DevkitMouse : public shell_test::Console {
 protected:
  std::string global_text(const char *name) {
    kqlua::lua_getglobal(L0_cart, name);
    const char *s = kqlua::lua_tolstring(L0_cart, -1, nullptr);
    std::string text = s ? s : "<nil>";
    kqlua::lua_settop(L0_cart, -2);
    return text;
  }
};

// With the mouse-buttons bit of the developer register, the right button presses player 0's O
// (4), the left X (5) and the middle pause (6), which opens the pause menu after the cart has
// seen it. Down (3) and button 7, one before and one past them, are no mouse buttons.
TEST_F(DevkitMouse, ButtonsPressOXAndPauseAndNothingBesideThem) {
  write_file(root + "game.kq",
             std::string(kCartHeader) +
                 "poke(0x5F2D, 3)\n"
                 "function _update() local s = '' for b = 0, 7 do s ..= btn(b) and '1' or '0' end\n"
                 "if s != '00000000' then held = s end end\n");
  start({"-run", root + "game.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  for (int i = 0; i < 3; i++) frame();
  const struct {
    int button;  // SDL's number: 1 left, 2 middle, 3 right
    const char *held;
  } cases[] = {{3, "00001000"}, {1, "00000100"}, {2, "00000010"}};
  for (const auto &c : cases) {
    EXPECT_EQ(app.pause_state, PAUSE_CLOSED) << c.button;
    kelm_seam_mouse_button(c.button, 1);
    for (int i = 0; i < 3; i++) frame();
    kelm_seam_mouse_button(c.button, 0);
    for (int i = 0; i < 3; i++) frame();
    EXPECT_EQ(global_text("held"), c.held) << c.button;
  }
  EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
}

}  // namespace
