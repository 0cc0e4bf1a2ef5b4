// Buttons of a process fed by the host's key table: btn, btnp with its repeat registers,
// _update_buttons (opposite directions, diagonals, waiting for release) and the RAM mirror.
#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/capture.h"
#include "workstation/host/input.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/tests/process_fixture.h"

namespace {

class Buttons : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    KernelTables k;
    k.host.get_button_states = get_button_states;
    k.host.note_buttons_held = tvhost::host_note_buttons_held;
    k.install();
    capture_install();  // the button reset and the button-held flag
    tvhost::input_clear_keys();
  }
  void TearDown() override {
    tvhost::input_clear_keys();
    kernel_reset_services();
    ProcessFixture::TearDown();
  }
  // What the host reads: the keyboard's table, which each test sets.
  void (*get_button_states)(int player, uint8_t out[16]) = tvhost::host_get_button_states;
  // One update with these keys held (and every other key up).
  void frame(std::initializer_list<SDL_Scancode> held) {
    tvhost::input_clear_keys();
    for (SDL_Scancode k : held) tvhost::key_state[k] = 1;
    EXPECT_EQ(run("_update_buttons(true)"), "");
  }
};

TEST_F(Buttons, BtnReportsPressuresAndTheAllButtonsBits) {
  EXPECT_EQ(run("return btn(4), btn(), btnp()"), "false\t0\t0");  // never updated: all 0
  frame({SDL_SCANCODE_Z, SDL_SCANCODE_LEFT, SDL_SCANCODE_A});
  EXPECT_EQ(run("return btn(4), btn(0), btn(8), btn(1), btn(4, 1), btn(16), btn(4, 8)"),
            "255\t255\t255\tfalse\tfalse\tfalse\tfalse");
  // bits 8p + b for buttons 0..7 only: button 8 (the second stick) has none
  EXPECT_EQ(run("return btn(), btnp()"), "17\t17");
  frame({SDL_SCANCODE_Z});
  EXPECT_EQ(run("return btn(), btnp()"), "16\t0");
  // the pressures as read go to the RAM mirror, and nothing past its end
  run("poke(0x5600, 7)");
  frame({SDL_SCANCODE_Z});
  EXPECT_EQ(run("return peek(0x5584), peek(0x5580), peek(0x5600)"), "255\t0\t7");
  EXPECT_EQ(app_run.button_held, 1);
  frame({});
  EXPECT_EQ(app_run.button_held, 0);
}

TEST_F(Buttons, BtnpRepeatsAfterTheDelayThenEveryInterval) {
  struct Case {
    int delay, interval;
    const char *fires;  // frames (from 0, the press) on which btnp(4) is true over 60 frames
  } cases[] = {
      {0, 0, "0 30 38 46 54 "},  // defaults: 30 then every 8
      {5, 2, "0 5 7 9 11 13 15 17 19 21 23 25 27 29 31 33 35 37 39 41 43 45 47 49 51 53 55 57 59 "},
      {255, 0, "0 "},  // the delay 255 never repeats
      {3, 255, "0 3 "},
  };
  for (const Case &c : cases) {
    run("_update_buttons(false)");
    frame({});
    run("poke(0x5F5C, " + std::to_string(c.delay) + ") poke(0x5F5D, " + std::to_string(c.interval) + ")");
    std::string fires, fires_left;  // button 4, and button 0 (the first of the counters)
    for (int f = 0; f < 60; f++) {
      frame({SDL_SCANCODE_Z, SDL_SCANCODE_LEFT});
      if (run("return btnp(4)") == "true") fires += std::to_string(f) + " ";
      if (run("return btnp(0)") == "true") fires_left += std::to_string(f) + " ";
    }
    EXPECT_EQ(fires, c.fires) << c.delay << " " << c.interval;
    EXPECT_EQ(fires_left, c.fires) << c.delay << " " << c.interval;
    frame({});
    EXPECT_EQ(run("return btnp(4)"), "false");
  }
  // a press btnp did not see fires on its first call, then waits the delay
  run("_update_buttons(false) poke(0x5F5C, 0) poke(0x5F5D, 0)");
  frame({});
  frame({SDL_SCANCODE_Z});
  frame({SDL_SCANCODE_Z});
  EXPECT_EQ(run("return btnp(4)"), "true");
  frame({SDL_SCANCODE_Z});
  EXPECT_EQ(run("return btnp(4)"), "false");
  // a counter that never fires (button 5's) leaves the one before it counting
  run("_update_buttons(false) poke(0x5F5C, 255)");
  frame({});
  frame({SDL_SCANCODE_X});
  EXPECT_EQ(run("return btnp(5)"), "true");
  run("poke(0x5F5C, 0)");
  std::string fires;
  for (int f = 0; f < 40; f++) {
    frame({SDL_SCANCODE_X, SDL_SCANCODE_Z});
    if (run("return btnp(4)") == "true") fires += std::to_string(f) + " ";
    if (run("return btnp(5)") == "true") fires += "x" + std::to_string(f) + " ";
  }
  EXPECT_EQ(fires, "0 30 38 ");
}

TEST_F(Buttons, OppositeDirectionsCancelAndDiagonalsAreScaled) {
  frame({SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP});
  EXPECT_EQ(run("return btn(0), btn(1), btn(2)"), "false\tfalse\t255");
  EXPECT_EQ(run("return peek(0x5580), peek(0x5581)"), "255\t255");  // the mirror keeps what was read
  // trunc(255 * 256 / sqrt(2 * 255 * 255)) on each axis, in both stick groups
  // the buttons after each group (4 and 12) are left as they are
  frame({SDL_SCANCODE_RIGHT, SDL_SCANCODE_DOWN, SDL_SCANCODE_D, SDL_SCANCODE_S, SDL_SCANCODE_Z,
         SDL_SCANCODE_F});
  EXPECT_EQ(run("return btn(1), btn(3), btn(9), btn(11), btn(4), btn(12)"), "181\t181\t181\t181\t255\t255");
}

TEST_F(Buttons, InputSwitchedOffWaitsForARelease) {
  frame({SDL_SCANCODE_X});
  EXPECT_EQ(run("_update_buttons(false) return btn(5), btn(), btn(5, 8)"), "false\t0\tfalse");
  // still held when input comes back: it reads 0 until it has been released once, a stick
  // direction as much as a button
  frame({SDL_SCANCODE_X, SDL_SCANCODE_LEFT});
  frame({SDL_SCANCODE_X, SDL_SCANCODE_LEFT});
  EXPECT_EQ(run("return btn(5), btnp(5), btn(0), btn(5, 8)"), "false\tfalse\tfalse\tfalse");
  frame({});
  frame({SDL_SCANCODE_X});
  EXPECT_EQ(run("return btn(5), btnp(5)"), "255\ttrue");
  // the machine request resets the same way
  EXPECT_EQ(run("_signal(SIG.reset_buttons) return btn(5)"), "false");
  frame({SDL_SCANCODE_X});
  EXPECT_EQ(run("return btn(5), stat(334)"), "false\t0.0");
  frame({});
  frame({SDL_SCANCODE_X});
  EXPECT_EQ(run("return btn(5), stat(334)"), "255\t1.0");
}

// The host's controllers stand in for the keyboard: pads[p] is what controller p reads, the
// host answering for each controller it has (nine here, one more than the players).
uint8_t pads[9][16];
void pad_button_states(int player, uint8_t out[16]) {
  if (player >= 0 && player < 9) memcpy(out, pads[player], 16);
}

class PadButtons : public Buttons {
 protected:
  PadButtons() { get_button_states = pad_button_states; }
};

TEST_F(PadButtons, PlayersButtonsAndPressuresAtTheirEnds) {
  struct Press {
    int player, button, pressure;
  };
  struct Case {
    std::vector<Press> held;  // this update's pressures (every other one 0)
    const char *lua, *want;
    int button_held;  // the host's button-held flag after the update
  } cases[] = {
      // the last player's last button, its first and its button 7, in btn, the bits and the
      // RAM mirror; its second stick's opposite directions cancel
      {{{7, 15, 200}, {7, 0, 9}, {7, 7, 3}, {7, 8, 100}, {7, 9, 100}},
       "return btn(15, 7), btn(0, 7), btn(7, 7), btn(16, 6), btn(8, 7), btn(), peek(0x55FF)",
       "200\t9\t3\tfalse\tfalse\t-9151314442816847872\t200",
       1},
      // one past the ends reads nothing, the bytes before the first player's included
      {{{7, 15, 200}},
       "return btn(15, -1), btn(16), btn(-2), btnp(15, -1), btnp(16)",
       "false\tfalse\tfalse\tfalse\tfalse",
       1},
      {{}, "return btn()", "0", 0},
      // a press goes above 63 from at most 63: pressure 63 is no press, 64 is one (after 63),
      // and a held button repeats no sooner; 65 counts as held for the host, 64 does not
      {{{0, 4, 255}}, "return btnp(4), btnp()", "true\t16", 1},
      {{{0, 4, 63}}, "return btnp(4), btnp()", "false\t0", 0},
      {{{0, 4, 63}}, "return btnp(4), btnp()", "false\t0", 0},
      {{{0, 4, 64}}, "return btnp(4), btnp(), btn(4)", "true\t16\t64", 0},
      {{{0, 4, 255}}, "return btnp(4), btnp()", "false\t0", 1},
      {{{0, 4, 65}}, "return btnp(4), btnp(), btn(4)", "false\t0\t65", 1},
      // a ninth controller belongs to no player
      {{{0, 4, 255}, {8, 4, 255}, {8, 0, 255}}, "return btn(4), btn(0), btn(0, 8)", "255\tfalse\tfalse", 1},
  };
  for (const Case &c : cases) {
    memset(pads, 0, sizeof pads);
    for (const Press &p : c.held) pads[p.player][p.button] = static_cast<uint8_t>(p.pressure);
    EXPECT_EQ(run("_update_buttons(true)"), "");
    EXPECT_EQ(run(c.lua), c.want) << c.lua;
    EXPECT_EQ(app_run.button_held, c.button_held) << c.lua;
  }
  // the last player's button held through a switch-off waits for its release as the first's does
  run("_update_buttons(false)");
  pads[7][15] = 200;
  EXPECT_EQ(run("_update_buttons(true) return btn(15, 7)"), "false");
  pads[7][15] = 0;
  run("_update_buttons(true)");
  pads[7][15] = 200;
  EXPECT_EQ(run("_update_buttons(true) return btn(15, 7)"), "200");
}

}  // namespace
