// SIGTERM and SIGINT end the real program, headless, the orderly way: the cart's frame loop
// ends, the shut-down writes back what a normal quit writes back (config.txt, the log's closing
// lines) and the program exits with status 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    ASSERT_EQ(ends_orderly_on_signal(
                  {vt_test::bin_path("zandev"), "-home", dir + "/home", "-x", dir + "/loop.kq"}, sig),
              "");
    const std::string log = vt_test::read_file(dir + "/home/log.txt");
    for (const char *step : {"kelm_main_exit\n", "kelm_config_save\n", "kelm_sound_exit\n", "ok\n"})
      EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
    EXPECT_NE(vt_test::read_file(dir + "/home/config.txt").find("\nsessions 1 // number"), std::string::npos);
    vt_test::remove_tree(dir);
  }
}

// Two consoles on one per-user folder (a command-line run beside a running console) share one
// log: the later one adds its lines after the running one's, which goes on writing after them;
// nothing is cut from under the other and no gap fills with NUL bytes. The next start alone
// begins the log afresh.

TEST(QuitSignal, TwoConsolesShareOneLog) {
  const std::string dir = vt_test::make_temp_dir("kq_log");
  const std::string home = dir + "/home", log_path = home + "/log.txt";
  ASSERT_TRUE(vt_test::write_file(dir + "/loop.kq",
                                  "zandev cartridge // x\nversion 43\n__lua__\n"
                                  "printh('ready')\nwhile true do flip() end\n"));
  ASSERT_TRUE(
      vt_test::write_file(dir + "/once.kq", "zandev cartridge // x\nversion 43\n__lua__\nprinth('once')\n"));
  const std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
  ChildProcess running =
      start_child({vt_test::bin_path("zandev"), "-home", home, "-x", dir + "/loop.kq"}, env);
  ASSERT_NE(running.pid, 0);
  ASSERT_TRUE(wait_for_line(running.out, "ready"));
  const size_t before = vt_test::read_file(log_path).size();
  ASSERT_GT(before, 0u);

  vt_test::RunOptions o;
  o.args = {"-home", home, "-x", dir + "/once.kq"};
  o.env = env;
  o.timeout_seconds = 60;
  const vt_test::RunResult once = vt_test::run_program(vt_test::bin_path("zandev"), o);
  EXPECT_EQ(once.exit_status, 0) << once.out << once.err;
  const std::string both = vt_test::read_file(log_path);
  EXPECT_GT(both.size(), before) << "the second console's lines are missing";

  const int status = end_child_with_signal(running, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = vt_test::read_file(log_path);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\0'), 0);
  EXPECT_EQ(log.compare(0, both.size(), both), 0) << "lines written earlier changed";
  // Both starts and both ends are in it; the running console's end comes last.
  auto count = [&log](const std::string &what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("] kelm_init\n"), 2u) << log;
  EXPECT_EQ(count("kelm_main_exit\n"), 2u) << log;
  EXPECT_GT(log.rfind("kelm_main_exit\n"), both.size());

  // Alone, a console starts the log afresh.
  const vt_test::RunResult alone = vt_test::run_program(vt_test::bin_path("zandev"), o);
  EXPECT_EQ(alone.exit_status, 0);
  const std::string fresh = vt_test::read_file(log_path);
  EXPECT_EQ(fresh.find("] kelm_init\n"), 7u) << fresh;
  EXPECT_EQ(fresh.find("] kelm_init\n"), fresh.rfind("] kelm_init\n")) << fresh;
  vt_test::remove_tree(dir);
}

}  // namespace
