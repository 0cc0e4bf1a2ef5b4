#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/support/run_program.h"

using vt_test::run_program;
using vt_test::RunOptions;

TEST(RunProgram, CapturesOutputStatusAndHome) {
  RunOptions o;
  o.args = {"-c", "echo out; echo err >&2; echo \"$HOME|$EXTRA\"; exit 3"};
  o.env = {"EXTRA=x y"};
  auto r = run_program("/bin/sh", o);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.out, "out\n" + r.home + "|x y\n");
  vt_test::remove_tree(r.home);
}

TEST(RunProgram, ReplacesAndRemovesInheritedVariables) {
  setenv("VT_RUN_A", "inherited", 1);
  setenv("VT_RUN_B", "inherited", 1);
  RunOptions o;
  o.args = {"-c", "echo \"${VT_RUN_A-unset}|${VT_RUN_B-unset}\"; env | grep -c '^VT_RUN_A='"};
  o.env = {"VT_RUN_A=given", "VT_RUN_B"};
  auto r = run_program("/bin/sh", o);
  EXPECT_EQ(r.out, "given|unset\n1\n");
  unsetenv("VT_RUN_A");
  unsetenv("VT_RUN_B");
  vt_test::remove_tree(r.home);
}

TEST(RunProgram, FeedsStandardInput) {
  RunOptions o;
  o.args = {"-c", "cat; cat"};
  o.stdin_text = std::string(200000, 'z');
  auto r = run_program("/bin/sh", o);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.size(), 200000u);
  vt_test::remove_tree(r.home);
}

TEST(RunProgram, KillsOnTimeout) {
  RunOptions o;
  o.args = {"-c", "sleep 30"};
  o.timeout_seconds = 0.3;
  auto r = run_program("/bin/sh", o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_status, -1);
  vt_test::remove_tree(r.home);
}

TEST(RunProgram, ReportsMissingProgram) {
  auto r = run_program("/nonexistent/program");
  EXPECT_EQ(r.exit_status, 127);
  EXPECT_NE(r.err.find("cannot start"), std::string::npos);
  vt_test::remove_tree(r.home);
}

// The deliverables exist and start. tarvolin boots a root script headless and leaves on its
// exit signal; zandev runs carts headless with -x, so a missing cart is reported with its
// exec-mode lines and status 1.
TEST(Deliverables, StartHeadless) {
  for (const char *name : {"tarvolin", "tarvolin_dyn"}) {
    const std::string home = vt_test::make_temp_dir("deliver");
    for (const char *sub : {"/h", "/h/drive", "/h/drive/system"}) mkdir((home + sub).c_str(), 0755);
    ASSERT_TRUE(vt_test::write_file(home + "/h/drive/system/boot.lua",
                                    // the network off: the boot asks no host outside
                                    "_apply_system_settings({network_access = 0}) "
                                    "printh('root ' .. pid()) _signal(SIG.quit) while true do flip() end"));
    RunOptions o;
    o.args = {"-x", "-home", home + "/h"};
    o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
    o.timeout_seconds = 60;
    auto r = run_program(vt_test::bin_path(name), o);
    EXPECT_EQ(r.exit_status, 0) << name << r.err;
    EXPECT_EQ(r.out, "root 1\n") << name;
    vt_test::remove_tree(r.home);
    vt_test::remove_tree(home);
  }
  for (const char *name : {"zandev", "zandev_dyn"}) {
    RunOptions o;
    o.args = {"-x", "no_such_cart.kq"};
    auto r = run_program(vt_test::bin_path(name), o);
    EXPECT_EQ(r.exit_status, 1) << name << r.err;
    EXPECT_EQ(r.out, "RUNNING: no_such_cart.kq\ncould not load no_such_cart.kq\nno such cart\n") << name;
    vt_test::remove_tree(r.home);
  }
}

// Where no window can be opened (a shell over ssh: no display at all, or only X11 asked for),
// each program says why on one line of standard error and ends with status 1, instead of
// running on unseen. The wait is the runner's generous limit, not a measure of speed.
TEST(Deliverables, SayWhyWithoutADisplay) {
  struct Case {
    std::vector<std::string> env;
    const char *reason;
  };
  const Case cases[] = {
      {{"SDL_VIDEODRIVER"}, "no display (DISPLAY is not set)"},
      {{"SDL_VIDEODRIVER=x11"}, "x11 not available"},
  };
  for (const char *name : {"zandev", "zandev_dyn", "tarvolin", "tarvolin_dyn"})
    for (const Case &c : cases) {
      RunOptions o;
      o.env = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
      o.env.insert(o.env.end(), c.env.begin(), c.env.end());
      o.timeout_seconds = 120;
      auto r = run_program(vt_test::bin_path(name), o);
      const std::string line =
          std::string(std::string_view(name).starts_with("zandev") ? "zandev" : "tarvolin") +
          ": cannot open a window: " + c.reason + ", use -x to run headless\n";
      EXPECT_FALSE(r.timed_out) << name;
      EXPECT_EQ(r.exit_status, 1) << name << " " << c.env[0] << "\n" << r.err;
      EXPECT_EQ(r.err, line) << name << " " << c.env[0];
      vt_test::remove_tree(r.home);
    }
}

// A test program runs in the view of the build folder that holds what its target depends on
// (tests/support/run-in-view): the programs this one declares are there, a test program it does
// not declare is not, though the full build made it beside them.
TEST(Views, HoldOnlyWhatTheTargetDeclares) {
  struct stat st;
  EXPECT_NE(vt_test::bin_path("").find("/views/selftest_tests/bin/"), std::string::npos)
      << vt_test::bin_path("");
  for (const char *name : {"selftest_tests", "tarvolin", "tarvolin.dat", "zandev_dyn", "zandev.dat"})
    EXPECT_EQ(stat(vt_test::bin_path(name).c_str(), &st), 0) << name;
  EXPECT_NE(stat(vt_test::bin_path("kq_shell_tests").c_str(), &st), 0);
}
