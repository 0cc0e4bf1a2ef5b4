// The real program, headless ("-x"), booting a test script as /system/boot.lua from the host
// drive under "-home", with SDL's dummy drivers unless the test chooses others.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

class Headless : public ::testing::Test {
 protected:
  std::string home;
  void SetUp() override { home = vt_test::make_temp_dir("tvx"); }
  void TearDown() override { vt_test::remove_tree(home); }

  // Boots `boot_lua` as /system/boot.lua (none when empty) and waits for the program to end.
  vt_test::RunResult boot(const std::string &boot_lua, std::string program = vt_test::bin_path("tarvolin"),
                          std::vector<std::string> extra = {},
                          std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}) {
    if (!boot_lua.empty()) {
      mkdir((home + "/h").c_str(), 0755);
      mkdir((home + "/h/drive").c_str(), 0755);
      mkdir((home + "/h/drive/system").c_str(), 0755);
      EXPECT_TRUE(vt_test::write_file(home + "/h/drive/system/boot.lua", boot_lua));
    }
    vt_test::RunOptions o;
    o.args = {"-x", "-home", home + "/h"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env = std::move(env);
    o.timeout_seconds = 30;
    return vt_test::run_program(program, o);
  }
  std::string log() { return vt_test::read_file(home + "/h/log.txt"); }
};
