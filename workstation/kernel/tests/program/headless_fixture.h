// The real program, headless ("-x"), booting a test script as /system/boot.lua from the host
// drive under "-home", with SDL's dummy drivers unless the test chooses others.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

// Every online host on a closed loopback port: each boot asks the web host for user data, and a
// test run must not reach outside the machine.
constexpr const char *kOfflineHosts =
    "web_host http://127.0.0.1:9\nchannel_host http://127.0.0.1:9\ncart_file_host http://127.0.0.1:9\n"
    "cart_web_host http://127.0.0.1:9\n";

// The machine's charges on its own count instead of the host's clocks (a big allocation's host
// cost, the call time limit's clock), so that what a test counts in frames is the same on any
// host, however slow or busy.
constexpr const char *kOwnCount = "host_time 0\n";

// The per-user configuration of `user_dir` ("-home") when the test wrote none: the drive
// mounted at / as the program's default has it, the hosts offline and the machine on its own
// count.
inline void write_offline_config(const std::string &user_dir) {
  const std::string path = user_dir + "/tarvolin_config.txt";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return;
  mkdir(user_dir.c_str(), 0755);
  EXPECT_TRUE(vt_test::write_file(
      path, "# tarvolin config\n\nmount / " + user_dir + "/drive\n" + kOfflineHosts + kOwnCount));
}

// Lua for a boot script: run_to_end(id) runs the process `id` a slice a frame until it ends
// (at most 2000 frames, so a program that never ends still lets the script go on).
constexpr const char *kRunToEnd = R"lua(
function run_to_end(id)
  for i = 1, 2000 do
    if _process_state(id) ~= 0 then break end
    _run_process_slice(id, 0.5)
    flip()
  end
end
)lua";

// Lua for a boot script: show(label, ...) prints a call's values on one line, nil included, so
// the expected text shows them all.
constexpr const char *kShow = R"lua(
function show(label, ...)
  local n, parts = select("#", ...), {}
  for i = 1, n do parts[i] = tostring((select(i, ...))) end
  printh(label .. ": " .. (n == 0 and "(none)" or table.concat(parts, " ")))
end
)lua";

// The end of a boot script that shuts the machine down cleanly: the exit request, then frames
// until the program stops.
constexpr const char *kShutDown = "_signal(SIG.quit)\nwhile true do flip() end\n";

class Headless : public ::testing::Test {
 protected:
  std::string home;
  bool offline = true;  // the hosts offline unless the test wrote its own configuration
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
    if (offline) write_offline_config(home + "/h");
    vt_test::RunOptions o;
    o.args = {"-x", "-home", home + "/h"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env = std::move(env);
    o.timeout_seconds = 30;
    return vt_test::run_program(program, o);
  }
  // Boots `script` followed by kShutDown, expects the program to exit with status 0 and returns
  // what it printed.
  std::string run_to_exit(const std::string &script) {
    auto r = boot(script + kShutDown);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
  }
  std::string log() { return vt_test::read_file(home + "/h/log.txt"); }
  // The configuration of the offline one with `lines` added (settings such as the machine's
  // limits, which may set host_time again).
  void configure(const std::string &lines) {
    mkdir((home + "/h").c_str(), 0755);
    ASSERT_TRUE(vt_test::write_file(home + "/h/tarvolin_config.txt",
                                    "mount / " + home + "/h/drive\n" + kOfflineHosts + kOwnCount + lines));
  }
};

// A sine instrument on the default wave 16, a looping track of note 60 and pattern 0 that
// plays it, written after the first call took the audio (so the mirror gets them as changed
// pages); the test starts it with music(0).
constexpr const char *kSineMusic = R"lua(
note()
poke(0x40000, 0x00, 0x01, 0x00, 0x00, 0x03, 0x40, 0x00, 0x00)
poke(0x4000C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00)
poke(0x40020, 0x00, 0x02, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00)
poke(0x4002C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00)
poke(0x401E0, 0x00, 0xF8, 0x0A, 0x01)
poke(0x50000, 8, 0, 16, 0, 8, 0, 0, 0)
for r = 0, 7 do poke(0x50008 + r, 60) poke(0x50010 + r, 0) poke(0x50018 + r, 64) poke(0x50020 + r, 255) end
poke(0x30100, 0) poke(0x30108, 0, 1)
)lua";
