// The whole machine in-process and headless: key presses pushed into SDL's event queue reach
// a boot script's buttons through the frame loop's event pump.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/tarvolin_wiring.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/tests/program/headless_fixture.h"
#include "workstation/kernel/tests/sdl_events.h"

namespace {

// Each frame: the frame number when btnp(4) fires, and "held" once with the all-buttons bits
// and the RAM mirror of the Z key while it is down.
constexpr const char *kBoot = R"lua(
local frame, told = 0, false
while true do
  _update_buttons(true)
  if btnp(4) then printh("btnp " .. frame) end
  if btn(4) and not told then
    printh("held " .. btn() .. " " .. peek(0x5584) .. " " .. btn(4))
    told = true
  end
  frame += 1
  flip()
end
)lua";

TEST(ButtonsInput, InjectedKeysPressAndRepeatBtnp) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  const std::string home = vt_test::make_temp_dir("tvbtn");
  for (const char *d : {"/drive", "/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/drive/system/boot.lua", kBoot));
  write_offline_config(home);
  std::string a0 = "tarvolin", a1 = "-x", a2 = "-home", a3 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  tarvolin_install_services();
  tarvolin_start(4, argv);
  testing::internal::CaptureStdout();
  for (int f = 0; f < 5; f++) system_frame();
  for (int f = 0; f < 50; f++) {  // Z held for 50 frames
    push_key(SDL_SCANCODE_Z);
    system_frame();
  }
  for (int f = 0; f < 5; f++) system_frame();
  push_key(SDL_SCANCODE_Z);  // pressed again
  system_frame();
  const std::string out = testing::internal::GetCapturedStdout();

  std::istringstream in(out);
  std::string word, held;
  std::vector<int> fires;
  while (in >> word) {
    if (word == "btnp") {
      int f;
      in >> f;
      fires.push_back(f);
    } else if (word == "held") {
      std::getline(in, held);
    }
  }
  EXPECT_EQ(held, " 16 255 255") << out;
  // the press, the repeat after 30 frames, then every 8 while held, and the second press
  ASSERT_EQ(fires.size(), 5u) << out;
  const std::vector<int> gaps = {fires[1] - fires[0], fires[2] - fires[1], fires[3] - fires[2],
                                 fires[4] - fires[0]};
  EXPECT_EQ(gaps, (std::vector<int>{30, 8, 8, 55})) << out;
  vt_test::remove_tree(home);
}

}  // namespace
