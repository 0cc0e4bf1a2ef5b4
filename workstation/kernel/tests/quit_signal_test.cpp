// SIGTERM, SIGINT and SIGHUP end the real workstation, headless, the orderly way: the exit
// request goes through the normal exit (shutdown slices, dirty mounts written back, history
// closed) and the program exits with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/tests/child_process.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

// Runs the real program once per signal, each time in a newly made home whose boot script stores
// one plain file and one file inside a cartridge, then loops. After the signal has ended the run,
// the log and the stored files are read back from disk to show which exit path was taken.
TEST(QuitSignal, EndsTheWorkstationLikeItsExitRequest) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    // A new home per signal keeps one run's log and files from satisfying the next run's checks.
    const std::string home = vt_test::make_temp_dir("tv_signal");
    const std::string user = home + "/h";
    ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
    mkdir((user + "/drive").c_str(), 0755);
    mkdir((user + "/drive/system").c_str(), 0755);
    write_offline_config(user);
    ASSERT_TRUE(vt_test::write_file(user + "/drive/c.tvq",
                                    "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nold\n:: [eoc]\n"));
    // The endless flip loop means the script never finishes by itself; 'ready' is printed only
    // after both stores have returned.
    ASSERT_TRUE(vt_test::write_file(user + "/drive/system/boot.lua",
                                    "store('/kept.txt', 'before the signal')\n"
                                    "store('/c.tvq/main.lua', 'cart before the signal')\n"
                                    "printh('ready')\nwhile true do flip() end\n"));
    ASSERT_EQ(ends_orderly_on_signal({vt_test::bin_path("tarvolin"), "-x", "-home", user}, sig), "");
    const std::string log = vt_test::read_file(user + "/log.txt");
    EXPECT_NE(log.find("quit signal " + std::to_string(sig)), std::string::npos) << log;
    EXPECT_NE(log.find("[tarvolin_exit] flushing dirty mounts"), std::string::npos) << log;
    EXPECT_NE(log.find("[tarvolin_exit] ok"), std::string::npos) << log;
    EXPECT_NE(vt_test::read_file(user + "/drive/kept.txt").find("before the signal"), std::string::npos);
    // The cartridge began with "old" as its main.lua, so this text can only come from the boot
    // script's store.
    EXPECT_NE(vt_test::read_file(user + "/drive/c.tvq").find("cart before the signal"), std::string::npos);
    vt_test::remove_tree(home);
  }
}

}  // namespace
