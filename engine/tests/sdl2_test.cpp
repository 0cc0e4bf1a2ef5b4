// The platform layer in a real program: kelm_sdlapp opens its window, presents its back page,
// reads the pixels back, switches scaling modes and fullscreen, and quits through ctrl+Q.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/tests/child_process.h"
#include "tests/support/run_program.h"

extern char **environ;

namespace {

vt_test::RunResult run_app(const std::string &home, std::vector<std::string> env) {
  vt_test::RunOptions opt;
  opt.args = {"-home", home};
  opt.env = std::move(env);
  opt.env.push_back("SDL_AUDIODRIVER=dummy");
  opt.timeout_seconds = 60;
  return vt_test::run_program(vt_test::bin_path("kelm_sdlapp"), opt);
}

void expect_session(const vt_test::RunResult &r, const std::string &home, bool software) {
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(software ? "renderer=0" : "renderer=1"), std::string::npos) << r.out;
  // a window's start brings up every SDL subsystem at once, the devices' too
  EXPECT_NE(
      r.out.find("started before the first frame: timer audio video joystick haptic gamecontroller events\n"),
      std::string::npos)
      << r.out;
  // 64x64 page in a 128x128 window: scale 2, the red of palette entry 5 at the origin.
  EXPECT_NE(r.out.find("pixel perfect: windowed=1 rect=0,0,128,128 pixel=ffff0000\n"), std::string::npos)
      << r.out;
  if (!software) {
    EXPECT_NE(r.out.find("stretched: windowed=1 rect=0,0,128,128 pixel=ffff0000\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("fullscreen: windowed=0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("windowed again: windowed=1 rect=0,0,128,128 pixel=ffff0000\n"), std::string::npos)
        << r.out;
  }
  // ctrl+Q: the engine's shut-down ran (the exit callback printed) and nothing after it.
  EXPECT_NE(r.out.find("exit after 4"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("still running"), std::string::npos) << r.out;
  const std::string log = vt_test::read_file(home + "/log.txt");
  EXPECT_NE(log.find("Current video driver: "), std::string::npos);
  EXPECT_NE(log.find("kelm_items_created: 0\n"), std::string::npos) << log;
}

TEST(SdlApp, DummyVideoDriver) {
  const std::string home = vt_test::make_temp_dir("kelm_sdlapp");
  auto r = run_app(home, {"SDL_VIDEODRIVER=dummy"});
  expect_session(r, home, false);
  EXPECT_NE(vt_test::read_file(home + "/log.txt").find("Current video driver: dummy\n"), std::string::npos);
  vt_test::remove_tree(home);
}

TEST(SdlApp, SoftwareWindowSurface) {
  const std::string home = vt_test::make_temp_dir("kelm_sdlapp");
  auto r = run_app(home, {"SDL_VIDEODRIVER=dummy", "SDLAPP_SOFTWARE=1"});
  expect_session(r, home, true);
  vt_test::remove_tree(home);
}

TEST(SdlApp, UnderAnXServer) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  const std::string home = vt_test::make_temp_dir("kelm_sdlapp");
  vt_test::RunOptions opt;
  opt.args = {vt_test::bin_path("kelm_sdlapp"), "-home", home};
  // X libraries keep allocations until exit that the leak checker would report.
  opt.env = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
             "SDL_RENDER_DRIVER=software", "XVFB_SCREEN=800x600x24"};
  opt.timeout_seconds = 90;
  auto r = vt_test::run_program(vt_test::source_path("tests/support/run-in-xvfb"), opt);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("pixel perfect: windowed=1 rect=0,0,128,128 pixel=ffff0000\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("exit after 4"), std::string::npos) << r.out;
  EXPECT_NE(vt_test::read_file(home + "/log.txt").find("Current video driver: x11\n"), std::string::npos);
  vt_test::remove_tree(home);
}

TEST(ScancodeViewer, ListsTheKeysAndRunsUntilAskedToQuit) {
  const std::string home = vt_test::make_temp_dir("kelm_scancodes");
  const ChildProcess app =
      start_child({vt_test::bin_path("kelm_testapp"), "-scancodes", "-home", home},
                  {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TESTAPP_FRAMES=1"});
  ASSERT_NE(app.pid, 0);
  std::string out;
  char buf[4096];
  const std::string last_line =
      "  `============================================================================'\n\n";
  while (out.find(last_line) == std::string::npos) {
    const ssize_t n = read(app.out, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few viewer frames
  kill(app.pid, SIGTERM);                                       // SDL turns it into a quit event
  int status = 0;
  waitpid(app.pid, &status, 0);
  close(app.out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(out.find("                   A:004   "), std::string::npos) << out;
  EXPECT_NE(out.find("  |  map_scancodes 42=41,229=79"), std::string::npos);
  // The application's callbacks never ran and the shut-down was skipped.
  EXPECT_EQ(out.find("init="), std::string::npos) << out;
  vt_test::remove_tree(home);
}

}  // namespace
