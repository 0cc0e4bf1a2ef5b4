// SIGTERM and SIGINT end the real program, headless, the orderly way: the cart's frame loop
// ends, the shut-down writes back what a normal quit writes back (config.txt, the log's closing
// lines) and the program exits with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/tests/child_process.h"
#include "tests/support/run_program.h"

namespace {

TEST(QuitSignal, EndsTheConsoleLikeItsQuitCommand) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string dir = vt_test::make_temp_dir("kq_signal");
    ASSERT_TRUE(vt_test::write_file(dir + "/loop.kq",
                                    "zandev cartridge // x\nversion 43\n__lua__\n"
                                    "printh('ready')\nwhile true do flip() end\n"));
    ChildProcess child =
        start_child({vt_test::bin_path("zandev"), "-home", dir + "/home", "-x", dir + "/loop.kq"},
                    {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
    ASSERT_NE(child.pid, 0);
    ASSERT_TRUE(wait_for_line(child.out, "ready"));
    const int status = end_child_with_signal(child, sig);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = vt_test::read_file(dir + "/home/log.txt");
    for (const char *step : {"kelm_main_exit\n", "kelm_config_save\n", "kelm_sound_exit\n", "ok\n"})
      EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
    EXPECT_NE(vt_test::read_file(dir + "/home/config.txt").find("\nsessions 1 // number"), std::string::npos);
    vt_test::remove_tree(dir);
  }
}

}  // namespace
