// Buttons of a process fed by the host's key table: btn, btnp with its repeat registers,
// _update_buttons (opposite directions, diagonals, waiting for release) and the RAM mirror.
#include <SDL.h>

#include <cstring>
#include <string>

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
    k.host.get_button_states = tvhost::host_get_button_states;  // the keyboard's table, set by each test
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
  // the pressures as read go to the RAM mirror
  EXPECT_EQ(run("return peek(0x5584), peek(0x5580)"), "255\t0");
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
    std::string fires;
    for (int f = 0; f < 60; f++) {
      frame({SDL_SCANCODE_Z});
      if (run("return btnp(4)") == "true") fires += std::to_string(f) + " ";
    }
    EXPECT_EQ(fires, c.fires) << c.delay << " " << c.interval;
    frame({});
    EXPECT_EQ(run("return btnp(4)"), "false");
  }
}

TEST_F(Buttons, OppositeDirectionsCancelAndDiagonalsAreScaled) {
  frame({SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP});
  EXPECT_EQ(run("return btn(0), btn(1), btn(2)"), "false\tfalse\t255");
  EXPECT_EQ(run("return peek(0x5580), peek(0x5581)"), "255\t255");  // the mirror keeps what was read
  // trunc(255 * 256 / sqrt(2 * 255 * 255)) on each axis, in both stick groups
  frame({SDL_SCANCODE_RIGHT, SDL_SCANCODE_DOWN, SDL_SCANCODE_D, SDL_SCANCODE_S});
  EXPECT_EQ(run("return btn(1), btn(3), btn(9), btn(11)"), "181\t181\t181\t181");
}

TEST_F(Buttons, InputSwitchedOffWaitsForARelease) {
  frame({SDL_SCANCODE_X});
  EXPECT_EQ(run("_update_buttons(false) return btn(5), btn()"), "false\t0");
  // still held when input comes back: it reads 0 until it has been released once
  frame({SDL_SCANCODE_X});
  frame({SDL_SCANCODE_X});
  EXPECT_EQ(run("return btn(5), btnp(5)"), "false\tfalse");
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

}  // namespace
