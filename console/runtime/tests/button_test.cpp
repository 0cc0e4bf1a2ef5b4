// Buttons with injected input: keys go into the engine's key table, controllers through the
// button module's joystick reader.
#include <cstring>
#include <string>
#include <vector>

#include "console/runtime/button.h"
#include "console/runtime/machine.h"
#include "console/runtime/tests/api_fixture.h"
#include "engine/kmath.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"

namespace {

struct Pad {
  int x, y, bits;
};
Pad pads[8];

void fake_reader(int slot, int *x, int *y, int *buttons) {
  Pad p = slot >= 0 && slot < 8 ? pads[slot] : Pad{};
  *x = p.x;
  *y = p.y;
  *buttons = p.bits;
}

void clear_keys() {
  memset(kelmkey, 0, sizeof kelmkey);
  memset(last_kelmkey, 0, sizeof last_kelmkey);
  memset(block_kelmkey, 0, sizeof block_kelmkey);
}

}  // namespace

class Buttons : public api_test::Api {
 protected:
  void SetUp() override {
    Api::SetUp();
    clear_keys();
    memset(pads, 0, sizeof pads);
    button_joystick_reader = fake_reader;
    memset(pstate.btn_blocked, 0, sizeof pstate.btn_blocked);
    memset(pstate.btn_last, 0, sizeof pstate.btn_last);
    memset(pstate.btn_repeat, 0, sizeof pstate.btn_repeat);
  }
  void TearDown() override {
    clear_keys();
    button_joystick_reader = kelm_get_joystick;
    Api::TearDown();
  }
  // Frames (as the shell steps them with no program running) on which btnp of player 0's
  // button b fires while the key is held, out of n.
  std::vector<int> btnp_frames(int scancode, int b, int n) {
    pstate.machine_state = MACHINE_CONSOLE;
    kelmkey[scancode] = 1;
    std::vector<int> fired;
    update_buttons();  // the first reading
    for (int f = 0; f < n; f++) {
      update_buttons();
      if (pstate.btnp_state[0][b]) fired.push_back(f);
    }
    kelmkey[scancode] = 0;
    update_buttons();
    update_buttons();
    return fired;
  }
};

TEST_F(Buttons, BitFieldAndArgumentRangesInACart) {
  cart(
      "function _update() b = btn() c = tostr(btn(9)) d = tostr(btn(0, 8)) e = tostr(btn(0, -1)) f = "
      "tostr(btn(-1))"
      " g = tostr(btn(5, 1)) end");
  kelmkey[KELM_KEY_LEFT] = 1;  // player 0 left
  kelmkey[KELM_KEY_A] = 1;     // player 1 X
  frames(2);
  EXPECT_EQ(number("b"), 0x2001);
  // Button 7 has no input; -1 reads button 0.
  expect_texts({{"c", "false"}, {"d", "false"}, {"e", "false"}, {"f", "true"}, {"g", "true"}});
  for (int v : pstate.btn_unused) EXPECT_EQ(v, -1);
}

TEST_F(Buttons, HeldOverKeyIsSilentUntilReleasedAndPressedAgain) {
  kelmkey[KELM_KEY_Z] = 1;
  block_buttons();
  read_buttons();
  update_buttons();
  EXPECT_EQ(pstate.btn_state[0][4], 0);
  EXPECT_EQ(pstate.btnp_state[0][4], 0);
  kelmkey[KELM_KEY_Z] = 0;
  read_buttons();  // seen released: unblocked
  EXPECT_EQ(pstate.btn_blocked[0][4], 0);
  kelmkey[KELM_KEY_Z] = 1;
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][4], 1);
}

// Through the event pump: a held key stays silent over its auto-repeats, but a release and a
// new press between two readings (two taps a frame apart) is a new press that frees it.
TEST_F(Buttons, KeyPressedAgainBetweenTwoReadingsFreesTheBlockedButton) {
  kelm_seam_enable(1);
  const auto reading = [] {
    kelm_handle_system_messages();
    read_buttons();
    return pstate.btn_state[0][4];
  };
  kelm_seam_key(KELM_KEY_Z, 1);
  EXPECT_EQ(reading(), 1);
  block_buttons();
  EXPECT_EQ(reading(), 0);
  kelm_seam_key_repeat(KELM_KEY_Z);
  EXPECT_EQ(reading(), 0);
  EXPECT_EQ(pstate.btn_blocked[0][4], 1);
  kelm_seam_key(KELM_KEY_Z, 0);
  kelm_seam_key(KELM_KEY_Z, 1);
  EXPECT_EQ(reading(), 1);
  EXPECT_EQ(pstate.btn_blocked[0][4], 0);
  kelm_seam_key(KELM_KEY_Z, 0);
  kelm_handle_system_messages();
  kelm_seam_reset();
  kelm_seam_enable(0);
}

TEST_F(Buttons, BtnpRepeatTiming) {
  pstate.target_fps = 30;
  EXPECT_EQ(btnp_frames(KELM_KEY_Z, 4, 28), (std::vector<int>{0, 15, 19, 23, 27}));
  pstate.target_fps = 60;
  EXPECT_EQ(btnp_frames(KELM_KEY_Z, 4, 47), (std::vector<int>{0, 30, 38, 46}));
  pstate.target_fps = 30;
  poke(0x5F5C, 255);
  EXPECT_EQ(btnp_frames(KELM_KEY_X, 5, 40), (std::vector<int>{0}));
  poke(0x5F5C, 1);
  poke(0x5F5D, 1);
  EXPECT_EQ(btnp_frames(KELM_KEY_X, 5, 4), (std::vector<int>{0, 1, 2, 3}));
  poke(0x5F5C, 0);
  poke(0x5F5D, 0);
  app.pause_state = PAUSE_MAIN_PAGE;  // the pause menu uses its own delays
  EXPECT_EQ(btnp_frames(KELM_KEY_X, 5, 21), (std::vector<int>{0, 15, 19}));
  app.pause_state = PAUSE_CLOSED;
}

TEST_F(Buttons, ControllersByJoystickIndexAndMerge) {
  app.joystick_index = 2;
  app.merge_joysticks = 2;
  pads[0] = {0, 0, 1 << 0};  // A: O
  pads[1] = {0, 0, 1 << 1};  // B: X
  pads[2] = {0, 0, 1 << 6};  // start: pause
  read_buttons();
  EXPECT_EQ(pstate.btn_state[2][4], 1);  // controllers 0 and 1 feed player 2
  EXPECT_EQ(pstate.btn_state[2][5], 1);
  EXPECT_EQ(pstate.btn_state[3][6], 1);  // controller 2 is player 3
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < 8; b++) EXPECT_EQ(pstate.btn_state[p][b], 0) << p << " " << b;
  EXPECT_EQ(player_button(4, 2), 255);
  EXPECT_EQ(player_button(4, 9), 0);
  app.joystick_index = 0;
  app.merge_joysticks = 0;          // counts as 1
  pads[0] = {1000, 1000, 1 << 13};  // inside the dead zone: the d-pad counts
  EXPECT_EQ(controller_button(0, 0), 255);
  pads[0] = {32767, 0, 1 << 13};  // stick full right overrides the d-pad
  EXPECT_EQ(controller_button(0, 0), 0);
  EXPECT_EQ(controller_button(1, 0), 255);
  pads[0] = {0, -20000, 0};
  EXPECT_EQ(controller_button(2, 0), 156);  // a level, pressed above 128
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][2], 1);
  pads[0] = {0, -12000, 0};
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][2], 0);  // level 93 does not press
}

TEST_F(Buttons, KeyConfigurationAndModifiers) {
  kelmkey[KELM_KEY_M] = 1;
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][5], 1);
  kelmkey[KELM_KEY_LCTRL] = 1;
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][5], 0);  // ctrl-M is no X
  clear_keys();
  kelmkey[KELM_KEY_J] = 1;
  read_buttons();
  for (int b = 0; b < 8; b++) EXPECT_EQ(pstate.btn_state[2][b], 0);  // players 2, 3: no defaults
  app.button_keys[13] = KELM_KEY_J;
  read_buttons();
  EXPECT_EQ(pstate.btn_state[2][0], 1);
  app.button_keys[0] = KELM_KEY_J;  // a configured key replaces the defaults
  clear_keys();
  kelmkey[KELM_KEY_LEFT] = 1;
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][0], 0);
  EXPECT_TRUE(is_key_bound(KELM_KEY_J));
  EXPECT_FALSE(is_key_bound(KELM_KEY_K));
  EXPECT_FALSE(is_key_bound(0));
}

TEST_F(Buttons, ShellPressTests) {
  kelmkey[KELM_KEY_UP] = 1;
  update_buttons();  // reads the new press
  EXPECT_EQ(button_pressed(2, 0), 1);
  EXPECT_EQ(button_pressed(2, 8), 0);
  EXPECT_EQ(button_pressed(8, 0), 0);
  EXPECT_EQ(button_pressed_nok(2, 0), 0);  // a key, not a controller
  update_buttons();
  EXPECT_EQ(button_pressed(2, 0), 0);  // held: waits for the repeat
  EXPECT_EQ(get_repeat_delay(), 15);
  EXPECT_EQ(get_repeat_delay_2(), 4);
}

TEST_F(Buttons, KeyHeldWhenACartStartsWaitsForARelease) {
  kelmkey[KELM_KEY_LEFT] = 1;
  cart("function _update() held = btn(0) end", 3);
  EXPECT_EQ(text("held"), "false");
  kelmkey[KELM_KEY_LEFT] = 0;
  frames(1);
  EXPECT_EQ(text("held"), "false");
  kelmkey[KELM_KEY_LEFT] = 1;
  frames(2);
  EXPECT_EQ(text("held"), "true");
}

TEST_F(Buttons, BtnpInACartFiresOnThePressAndOnTheRepeats) {
  cart("f = 0 fired = '' function _update() if btnp(4) then fired ..= f .. ',' end f += 1 end", 2);
  kelmkey[KELM_KEY_Z] = 1;
  frames(25);
  // Pressed before the update of frame 2; then 15 frames later and every 4 at 30 fps.
  EXPECT_EQ(text("fired"), "2,17,21,25,") << error_log();
}

// The readings of each input at the ends of its buttons and players, and one past: player 0's
// pause key, the configured X keys of players 2 and 3, player 7's controller, and stick levels of 128 (not
// pressed) and 129 (pressed).
TEST_F(Buttons, ReadingsAtEachBoundAndOnePast) {
  kelmkey[KELM_KEY_P] = 1;
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][6], 1);
  clear_keys();
  app.button_keys[18] = KELM_KEY_J;
  app.button_keys[24] = KELM_KEY_K;
  kelmkey[KELM_KEY_J] = kelmkey[KELM_KEY_K] = 1;
  read_buttons();
  EXPECT_EQ(pstate.btn_state[2][5], 1);
  EXPECT_EQ(pstate.btn_state[3][5], 1);
  app.button_keys[18] = app.button_keys[24] = 0;
  clear_keys();
  pads[7] = {0, 0, 1 << 0};
  read_buttons();
  EXPECT_EQ(pstate.btn_state[7][4], 1);
  EXPECT_EQ(player_button(4, 7), 255);
  pads[7] = {};
  // Merged controllers give the highest level; the stick presses past 128.
  app.merge_joysticks = 2;
  pads[0] = {100, -25600, 0};  // up at level 200
  pads[1] = {100, -25728, 0};  // level 201
  EXPECT_EQ(player_button(2, 0), 201);
  app.merge_joysticks = 0;
  pads[1] = {};
  const struct { int y, level, pressed; } sticks[] = {{-16384, 128, 0}, {-16512, 129, 1}};
  for (const auto &s : sticks) {
    pads[0] = {100, s.y, 0};
    EXPECT_EQ(controller_button(2, 0), s.level) << s.y;
    read_buttons();
    EXPECT_EQ(pstate.btn_state[0][2], s.pressed) << s.y;
  }
  // A level just below 0 reads as 0, one of 256 as 255; the d-pad counts up to a dead zone of
  // 2^27 (a stick at 16,384 to the right) and not one past it.
  pads[0] = {128, 20000, 0};
  EXPECT_EQ(controller_button(0, 0), 0);
  pads[0] = {-32768, 0, 0};
  EXPECT_EQ(controller_button(0, 0), 255);
  pads[0] = {16384, 0, 0};
  EXPECT_EQ(controller_button(1, 0), 0);
  pads[0] = {16384, 2, 0};
  EXPECT_EQ(controller_button(1, 0), 128);
  pads[0] = {};
  // Player 8 reads nothing, even where the controllers are counted from player 7.
  app.joystick_index = 7;
  pads[1] = {0, 0, 1 << 0};
  EXPECT_EQ(player_button(4, 8), 0);
  pads[1] = {};
  // A player below 0 reads nothing, even with the controllers counted from -1.
  app.joystick_index = -1;
  pads[0] = {0, 0, 1 << 0};
  EXPECT_EQ(player_button(4, -1), 0);
  app.joystick_index = 0;
  pads[0] = {};
  // One controller for player 0 unless merged: controller 1 is player 1's.
  pads[1] = {0, 0, 1 << 6};
  read_buttons();
  EXPECT_EQ(pstate.btn_state[0][6], 0);
  EXPECT_EQ(pstate.btn_state[1][6], 1);
  pads[1] = {};
}

// btn and btnp in a cart at the ends of their arguments and one past: the bit field holds players
// 0 and 1 alone, button 8 reads as 7, player 7 is read and players -1 and 8 are not.
TEST_F(Buttons, ApiArgumentsAtEachBoundAndOnePast) {
  cart("function _update() b = btn() s = tostr(btn(8)) t = tostr(btn(7, -1)) u = tostr(btn(4, 7)) end");
  kelmkey[KELM_KEY_S] = 1;  // player 1 left
  app.button_keys[13] = KELM_KEY_J;
  kelmkey[KELM_KEY_J] = 1;  // player 2 left
  pads[7] = {0, 0, 1 << 0};
  frames(3);
  EXPECT_EQ(number("b"), 0x100);
  expect_texts({{"s", "false"}, {"t", "false"}, {"u", "true"}});
  app.button_keys[13] = 0;
}

// The shell's press tests and blocks at each end of their buttons and players and one past, on a
// state of every button held anew.
TEST_F(Buttons, ShellCallsAtEachBoundAndOnePast) {
  const struct {
    int b, p, pressed;
  } cases[] = {{0, 0, 1}, {7, 0, 1}, {0, 7, 1}, {7, 7, 1}, {-1, 1, 0}, {8, 0, 0}, {0, -1, 0}, {0, 8, 0}};
  for (const auto &c : cases) {
    for (auto &row : pstate.btn_state)
      for (int32_t &v : row) v = 1;
    memset(pstate.btn_last, 0, sizeof pstate.btn_last);
    EXPECT_EQ(button_pressed(c.b, c.p), c.pressed) << c.b << "," << c.p;
    memset(pstate.btn_blocked, 0, sizeof pstate.btn_blocked);
    block_button(c.b, c.p);
    int blocked = 0;
    for (auto &row : pstate.btn_blocked)
      for (int32_t v : row) blocked += v;
    EXPECT_EQ(blocked, c.pressed) << c.b << "," << c.p;
    if (c.pressed) {
      EXPECT_EQ(pstate.btn_blocked[c.p][c.b], 1) << c.b << "," << c.p;
    }
  }
  // A held button presses again when its own repeat count is 1, not a neighbour's.
  memset(pstate.btn_blocked, 0, sizeof pstate.btn_blocked);
  for (auto &row : pstate.btn_last)
    for (int32_t &v : row) v = 1;
  pstate.btn_repeat[0][4] = 1;
  EXPECT_EQ(button_pressed(4, 0), 1);
  pstate.btn_repeat[0][4] = 2;
  pstate.btn_repeat[1][4] = pstate.btn_repeat[0][5] = 1;
  EXPECT_EQ(button_pressed(4, 0), 0);
  // Without a controller level above 0 the press test that wants one says no; a level of 1 does.
  memset(pstate.btn_last, 0, sizeof pstate.btn_last);
  const struct {
    int b, p, x, y, pressed;
  } levels[] = {{2, 0, 20000, -128, 1}, {2, 0, 20000, 0, 0}, {0, 7, 0, 0, 1}};
  for (const auto &l : levels) {
    pads[0] = {l.x, l.y, 0};
    pads[7] = {0, 0, 1 << 13};  // d-pad left
    EXPECT_EQ(button_pressed_nok(l.b, l.p), l.pressed) << l.b << "," << l.p;
  }
  pads[0] = pads[7] = {};
}

// The repeat timing at the ends of the frame rates and buttons and one past: a rate of 0 counts
// as 30, a rate of 1 is its own (no repeat within the frames here); player 0's left, player 1's
// left and player 7's O repeat as player 0's O does.
TEST_F(Buttons, RepeatTimingAtEachBoundAndOnePast) {
  const std::vector<int> at30 = {0, 15, 19, 23, 27};
  pstate.target_fps = 0;
  EXPECT_EQ(btnp_frames(KELM_KEY_Z, 4, 28), at30);
  pstate.target_fps = 1;
  EXPECT_EQ(btnp_frames(KELM_KEY_Z, 4, 28), (std::vector<int>{0}));
  pstate.target_fps = 30;
  EXPECT_EQ(btnp_frames(KELM_KEY_LEFT, 0, 28), at30);
  pstate.machine_state = MACHINE_CONSOLE;
  kelmkey[KELM_KEY_S] = 1;
  std::vector<int> fired;
  update_buttons();
  for (int f = 0; f < 28; f++) {
    update_buttons();
    if (pstate.btnp_state[1][0]) fired.push_back(f);
  }
  kelmkey[KELM_KEY_S] = 0;
  EXPECT_EQ(fired, at30);
  // Player 7, on its controller.
  pads[7] = {0, 0, 1 << 0};
  fired.clear();
  update_buttons();
  for (int f = 0; f < 28; f++) {
    update_buttons();
    if (pstate.btnp_state[7][4]) fired.push_back(f);
  }
  pads[7] = {};
  EXPECT_EQ(fired, at30);
}

// A block holds its own button: another player's or another button's press still fires, and a
// key pressed just before its button was blocked stays silent until pressed anew; player 7's held
// controller stays blocked.
TEST_F(Buttons, BlocksHoldTheirOwnButton) {
  pstate.machine_state = MACHINE_CONSOLE;
  kelmkey[KELM_KEY_W] = kelmkey[KELM_KEY_X] = 1;  // held through their blocks
  block_button(4, 1);
  block_button(5, 0);
  kelmkey[KELM_KEY_Z] = 1;
  update_buttons();
  update_buttons();
  EXPECT_EQ(pstate.btnp_state[0][4], 1);
  EXPECT_EQ(pstate.btn_blocked[0][5], 1);
  clear_keys();
  memset(pstate.btn_blocked, 0, sizeof pstate.btn_blocked);
  pads[7] = {0, 0, 1 << 0};
  block_buttons();
  read_buttons();
  EXPECT_EQ(pstate.btn_state[7][4], 0);
  EXPECT_EQ(pstate.btn_blocked[7][4], 1);
  pads[7] = {};
  read_buttons();
  kelm_seam_enable(1);
  const auto reading = [] {
    kelm_handle_system_messages();
    read_buttons();
    return pstate.btn_state[0][4];
  };
  EXPECT_EQ(reading(), 0);
  kelm_seam_key(KELM_KEY_Z, 1);
  kelm_handle_system_messages();
  block_button(4, 0);
  EXPECT_EQ(reading(), 0);
  kelm_seam_key(KELM_KEY_Z, 0);
  kelm_handle_system_messages();
  kelm_seam_reset();
  kelm_seam_enable(0);
}

// The bound keys are player 0's six buttons' configured keys: the sixth is one, player 1's first
// is not.
TEST_F(Buttons, BoundKeysAtTheirEndsAndOnePast) {
  app.button_keys[5] = KELM_KEY_J;
  app.button_keys[6] = KELM_KEY_K;
  EXPECT_TRUE(is_key_bound(KELM_KEY_J));
  EXPECT_FALSE(is_key_bound(KELM_KEY_K));
  app.button_keys[5] = app.button_keys[6] = 0;
}

// The glitch test, on from 1, fills buttons 0-5 of all 8 players at random (from a fixed seed
// here) and nothing else.
TEST_F(Buttons, GlitchTestFillsButtonsZeroToFiveOfEveryPlayer) {
  kelm_srand(1);
  app.glitch_test = 1;
  read_buttons();
  app.glitch_test = 0;
  int per_button[8] = {}, per_player[8] = {};
  for (int p = 0; p < 8; p++)
    for (int b = 0; b < 8; b++) {
      per_button[b] += pstate.btn_state[p][b];
      per_player[p] += pstate.btn_state[p][b];
      EXPECT_EQ(pstate.btn_last[p][b], 0) << p << " " << b;
    }
  EXPECT_GT(per_button[0], 0);
  EXPECT_GT(per_button[5], 0);
  EXPECT_EQ(per_button[6], 0);
  EXPECT_EQ(per_button[7], 0);
  EXPECT_GT(per_player[0], 0);
  EXPECT_GT(per_player[7], 0);
}
