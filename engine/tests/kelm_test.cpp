// The frame driver and life cycle, run through a small application headless; options and
// the log.
#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/tests/testapp_fixture.h"
#include "tests/support/run_program.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// "[%06d] " at the start of a line: the log's time stamp.
bool has_stamp(const std::string &line) {
  if (line.size() < 9 || line[0] != '[' || line[7] != ']' || line[8] != ' ') return false;
  for (int i = 1; i <= 6; i++)
    if (line[static_cast<size_t>(i)] < '0' || line[static_cast<size_t>(i)] > '9') return false;
  return true;
}

// The log's lines without their time stamps; every line must have one unless the log holds
// texts with line breaks inside.
std::vector<std::string> log_lines(const std::string &path, bool every_line_stamped = true) {
  std::vector<std::string> out;
  for (const std::string &line : lines_of(vt_test::read_file(path))) {
    bool stamped = has_stamp(line);
    if (every_line_stamped) {
      EXPECT_TRUE(stamped) << "no time stamp: " << line;
    }
    out.push_back(stamped ? line.substr(9) : line);
  }
  return out;
}

using App = TestAppRun;

// The SDL library's version line of the platform start-up.
std::string linked_sdl_line() {
  SDL_version v;
  SDL_GetVersion(&v);
  char line[64];
  std::snprintf(line, sizeof line, "  Linked against SDL version:   %d.%d.%d", v.major, v.minor, v.patch);
  return line;
}

const std::vector<std::string> kStartup = {
    "kelm_init",
    "  platform: Linux",
    "  kelm_system_init",
    "   running in headless mode",
    "  Compiled against SDL version: 2.0.8",
    linked_sdl_line(),
    "  kelm_reset_timer",
    "  kelm_gui_init",
    "  kelm_keys_init",
    "  kelm_text_init",
    "  kelm_video_init",
    "  kelm_mouse_init",
    "  kelm_joystick_init",
    "ok",
};
// The shut-down of a program with a sound engine.
const std::vector<std::string> kShutdownWithSound = {
    "kelm_exit",
    "  cmusic_stop",
    "  kelm_main_exit",
    "  kelm_config_save",
    "  kelm_sound_exit",
    "  kelm_video_exit",
    "  kelm_joystick_exit",
    "  kelm_system_exit",
    "  kelm_items_created: 0",
    "ok",
};
// Without one (the test application installs none unless asked), the sound services' stand-ins
// say once what they leave undone: first in the frame's message pass, then in the shut-down.
const std::vector<std::string> kFirstFrame = {"kelm_update_music_fading: no sound engine, no music to fade"};
const std::vector<std::string> kShutdown = {
    "kelm_exit",
    "  cmusic_stop",
    "  cmusic_stop: no sound engine, no music to stop",
    "  kelm_main_exit",
    "  kelm_config_save",
    "  kelm_sound_exit",
    "  kelm_sound_exit: no sound engine to close",
    "  kelm_video_exit",
    "  kelm_joystick_exit",
    "  kelm_system_exit",
    "  kelm_items_created: 0",
    "ok",
};

// The last n lines of a log.
std::vector<std::string> tail(const std::vector<std::string> &log, size_t n) {
  return std::vector<std::string>(log.end() - static_cast<long>(std::min(n, log.size())), log.end());
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(App, RunsFramesHeadlessAndLogsStartAndShutdown) {
  auto r = run({"-headless"}, {"TESTAPP_FRAMES=5"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("init=1 update=5 draw=5 exit=1\n"), std::string::npos) << r.out;
  EXPECT_EQ(log_lines(home + "/log.txt"), concat(concat(kStartup, kFirstFrame), kShutdown));

  // The log is rewritten on the next start; this time config.txt is found and its lines
  // are numbered in the log.
  r = run({"-headless"}, {"TESTAPP_FRAMES=1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> log = log_lines(home + "/log.txt");
  ASSERT_GT(log.size(), 4u);
  EXPECT_EQ(log[0], "kelm_init");
  EXPECT_EQ(log[1], "  platform: Linux");
  EXPECT_EQ(log[2], "  Found config.txt");
  EXPECT_EQ(log[3], "  ");  // the ">" line opens the listing
  EXPECT_EQ(log[4], "    01 window_size 0 0 // window width, height");
  EXPECT_EQ(std::count(log.begin(), log.end(), "kelm_init"), 1);
  EXPECT_EQ(tail(log, kShutdown.size()), kShutdown);
}

TEST_F(App, ProgramSoundServicesRunInTheirPlaces) {
  // The music stops before the application's exit callback, the sound closes after the
  // configuration is saved, and the fade advances once per frame; no stand-in speaks.
  auto r = run({"-headless"}, {"TESTAPP_FRAMES=3", "TESTAPP_SOUND=1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("fade fade fade stop(0) exit-callback sound-exit\n"), std::string::npos) << r.out;
  EXPECT_EQ(log_lines(home + "/log.txt"), concat(kStartup, kShutdownWithSound));
}

TEST_F(App, AProgramWithoutAnApplicationSaysSoAndEnds) {
  auto r = run({"-headless"}, {"TESTAPP_NO_APP=1"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("kelm_main_init: the program installed no application, there is nothing to run\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("init="), std::string::npos) << r.out;  // none of its callbacks ran
}

// A start that ends (as the console's does for --help or a cart that does not load) gives its
// status back to main: no frame runs and no shut-down, and nothing ends the process early.
TEST_F(App, AStartThatEndsReturnsItsStatusFromTheMainLoop) {
  for (const char *status : {"0", "7"}) {
    auto r = run({"-headless"}, {std::string("TESTAPP_START_ENDS=") + status});
    EXPECT_EQ(r.exit_status, std::atoi(status)) << r.err;
    EXPECT_NE(r.out.find("app volume"), std::string::npos) << r.out;  // the start ran
    EXPECT_EQ(r.out.find("init="), std::string::npos) << r.out;       // the exit callback did not
    EXPECT_EQ(vt_test::read_file(home + "/log.txt").find("kelm_main_exit"), std::string::npos);
  }
}

// A quit signal is taken at the next frame and the program shuts down the orderly way, even
// when that frame comes late; only a program that shows no frame for seconds is ended at once.
TEST_F(App, AQuitSignalEndsTheProgramInOrderUnlessItIsStuck) {
  const struct {
    const char *stall_ms;
    int status;
    bool orderly;
  } cases[] = {{"2000", 0, true}, {"600000", 128 + SIGTERM, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stall_ms);
    auto r = run({"-headless"}, {"TESTAPP_FRAMES=100", std::string("TESTAPP_QUIT_STALL=") + c.stall_ms});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.out.find(" exit=1\n") != std::string::npos, c.orderly) << r.out;
    EXPECT_EQ(r.err.find("after the quit signal: ending now") != std::string::npos, !c.orderly) << r.err;
  }
}

TEST_F(App, SkippedFramesAreNotDrawn) {
  auto r = run({"-x"}, {"TESTAPP_FRAMES=10", "TESTAPP_SKIP=2"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("init=1 update=10 draw=5 exit=1\n"), std::string::npos) << r.out;
}

TEST_F(App, ExitFromTheExitCallbackRunsTheShutdownOnce) {
  auto r = run({"-headless"}, {"TESTAPP_FRAMES=2", "TESTAPP_EXIT_TWICE=1"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(log_lines(home + "/log.txt"), concat(concat(kStartup, kFirstFrame), kShutdown));
}

TEST_F(App, ConsoleProgramSkipsThePlatform) {
  auto r = run({"-headless"}, {"TESTAPP_FRAMES=1", "TESTAPP_CONSOLE=1"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(log_lines(home + "/log.txt"),
            concat(concat({"kelm_init", "  platform: Linux", "ok"}, kFirstFrame), kShutdown));
}

TEST_F(App, FatalErrorShutsDownAndExitsWithStatusOne) {
  auto r = run({"-headless"}, {"TESTAPP_FRAMES=10", "TESTAPP_FATAL=3"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("\n\n** FATAL ERROR: test failure\n\n"), std::string::npos) << r.out;
  EXPECT_NE(vt_test::read_file(home + "/log.txt").find("] \n\n** FATAL ERROR: test failure\n\n"),
            std::string::npos);
  std::vector<std::string> log = log_lines(home + "/log.txt", false);
  EXPECT_EQ(tail(log, kShutdown.size()), kShutdown);
  EXPECT_NE(r.out.find("update=3 draw=2 exit=1"), std::string::npos) << r.out;
}

TEST_F(App, PerfTimingPrintsALineEveryNFrames) {
  auto r = run({"-headless", "-perf_timing", "2"}, {"TESTAPP_FRAMES=5"});
  ASSERT_EQ(r.exit_status, 0);
  // Each timing line must be exactly what its format makes of the values it shows.
  const char *format = "[kelm] %6.3f[%6.3f] %6.3f[%6.3f] %6.3f[%6.3f] %6.3f[%6.3f]   %d/%d";
  int count = 0;
  for (const std::string &l : lines_of(r.out))
    if (l.rfind("[kelm]", 0) == 0) {
      float v[8];
      int drawn = 0, all = 0;
      ASSERT_EQ(std::sscanf(l.c_str(), "[kelm] %f[%f] %f[%f] %f[%f] %f[%f] %d/%d", &v[0], &v[1], &v[2], &v[3],
                            &v[4], &v[5], &v[6], &v[7], &drawn, &all),
                10)
          << l;
      char again[256];
      std::snprintf(again, sizeof again, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], drawn, all);
      EXPECT_EQ(l, again);
      EXPECT_EQ(drawn, 2);
      EXPECT_EQ(all, 2);
      count++;
    }
  EXPECT_EQ(count, 2);
}

TEST_F(App, LogTextLimitIsNineHundredCharacters) {
  auto r = run({"-headless"}, {"TESTAPP_FRAMES=1", "TESTAPP_DEBUG_LEN=900"});
  ASSERT_EQ(r.exit_status, 0);
  std::vector<std::string> log = log_lines(home + "/log.txt");
  ASSERT_GT(log.size(), kStartup.size());
  EXPECT_EQ(log[kStartup.size()], std::string(899, 'x'));
  r = run({"-headless"}, {"TESTAPP_FRAMES=1", "TESTAPP_DEBUG_LEN=901"});
  log = log_lines(home + "/log.txt");
  EXPECT_EQ(log[log.size() - kShutdown.size() - kFirstFrame.size() - 1], "[debug string too long!]");
}

TEST_F(App, ScancodesCountOnlyAsTheFirstArgument) {
  // As a later argument it is an option that matches nothing: the program runs normally.
  auto r = run({"-headless", "-scancodes"}, {"TESTAPP_FRAMES=1"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("update=1"), std::string::npos);
  // First, it lists the key names, headless too, since they need no window.
  vt_test::RunOptions opt;
  opt.args = {"-scancodes", "-headless", "-home", home};
  opt.timeout_seconds = 60;
  r = vt_test::run_program(vt_test::bin_path("kelm_testapp"), opt);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("                   A:004   "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("              Return:040   "), std::string::npos);
}

// Options are parsed in-process: each case starts from the defaults.
struct OptionCase {
  std::vector<std::string> args;
  void (*check)(const KelmConfig &);
};

void parse(std::vector<std::string> args) {
  std::vector<char *> argv;
  static char prog[] = "prog";
  argv.push_back(prog);
  for (auto &a : args) argv.push_back(a.data());
  kelm_config_default();
  kelm_process_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, PendingCodesPrefixesAndClamps) {
  const OptionCase cases[] = {
      {{"-width", "-height", "300"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.window_width, 0);
         EXPECT_EQ(c.window_height, 300);
       }},
      {{"-width", "-bogus", "300"}, [](const KelmConfig &c) { EXPECT_EQ(c.window_width, 300); }},
      {{"-timeout", "0"}, [](const KelmConfig &c) { EXPECT_EQ(c.timeout, 1); }},
      {{"-timeout", "999"}, [](const KelmConfig &c) { EXPECT_EQ(c.timeout, 240); }},
      {{"-preblit_scale", "12"}, [](const KelmConfig &c) { EXPECT_EQ(c.preblit_scale, 8); }},
      {{"-xyz"}, [](const KelmConfig &c) { EXPECT_EQ(c.headless, 1); }},
      {{"-headless", "5", "-width", "7"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.headless, 1);
         EXPECT_EQ(c.window_width, 7);
       }},
      {{"-sound_volume5", "77"}, [](const KelmConfig &c) { EXPECT_EQ(c.sound_volume, 77); }},
      {{"-sound", "12", "-music", "34"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.sound_volume, 12);
         EXPECT_EQ(c.music_volume, 34);
       }},
      {{"-software_blitter", "1"}, [](const KelmConfig &c) { EXPECT_EQ(c.software_blit, 1); }},
      {{"game.kq", ">", "-width", "5"}, [](const KelmConfig &c) { EXPECT_EQ(c.window_width, 0); }},
      {{"-width", "|", "5"}, [](const KelmConfig &c) { EXPECT_EQ(c.window_width, 0); }},
      {{"-width", "12abc"}, [](const KelmConfig &c) { EXPECT_EQ(c.window_width, 12); }},
      {{"-width", "abc"}, [](const KelmConfig &c) { EXPECT_EQ(c.window_width, 0); }},
      {{"-width", "99999999999999"}, [](const KelmConfig &c) { EXPECT_EQ(c.window_width, 16384); }},
      {{"-mix_buffer_size", "65536", "-music", "300", "-display", "99", "-perf_timing", "99999999999"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.mix_buffer_size, 8192);  // the device's block length is 16 bits
         EXPECT_EQ(c.music_volume, 256);
         EXPECT_EQ(c.display, 63);
         EXPECT_EQ(c.perf_timing, 2147483647);
       }},
      {{"-draw_rect", "99999,-5,99999,0"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.draw_rect_x, 16384);
         EXPECT_EQ(c.draw_rect_y, -5);
         EXPECT_EQ(c.draw_rect_w, 16384);
         EXPECT_EQ(c.draw_rect_h, 0);
       }},
      {{"-home", "/tmp/h", "-desktop", "/tmp/d"},
       [](const KelmConfig &c) {
         EXPECT_STREQ(c.home, "/tmp/h");
         EXPECT_STREQ(c.desktop_path, "/tmp/d");
       }},
      {{"-home", std::string(2000, 'h')}, [](const KelmConfig &c) { EXPECT_STREQ(c.home, ""); }},
      {{"-draw_rect", "1,2"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.draw_rect_x, 1);
         EXPECT_EQ(c.draw_rect_y, 2);
         EXPECT_EQ(c.draw_rect_w, 4096);
         EXPECT_EQ(c.draw_rect_h, 4096);
       }},
      {{"-framebuffer", "-display", "2", "-ext_display", "1"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.framebuffer, 1);
         EXPECT_EQ(c.display, 2);
         EXPECT_EQ(c.ext_display, 1);
       }},
      {{"-window_x", "10", "-window_y", "20", "-windowed", "1"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.window_x, 10);
         EXPECT_EQ(c.window_y, 20);
         EXPECT_EQ(c.windowed, 1);
       }},
      {{"-scancodes", "5"},
       [](const KelmConfig &c) {
         EXPECT_EQ(c.window_width, 0);
         EXPECT_EQ(c.sound_volume, 256);
       }},
  };
  for (const OptionCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    parse(c.args);
    c.check(cconfig);
  }
  kelm_config_default();
}

// A path setting holds at most 1,023 characters and its terminator; a longer one is left out
// whole, and the setting after it in the record keeps its value.
TEST(Options, APathFillsItsSettingAtItsEndsAndOnePast) {
  for (int length : {1022, 1023, 1024}) {
    SCOPED_TRACE(length);
    const std::string home = "/" + std::string(static_cast<size_t>(length - 1), 'h');
    parse({"-desktop", "/tmp/d", "-home", home});
    EXPECT_STREQ(cconfig.home, length < 1024 ? home.c_str() : "");
    EXPECT_STREQ(cconfig.desktop_path, "/tmp/d");
  }
  kelm_config_default();
}

TEST(Timer, ElapsedTimeNeverGoesNegative) {
  kelm_start_time = kelm_get_time() + 100000;
  EXPECT_EQ(kelm_get_elapsed_time(), 0);
  EXPECT_EQ(kelm_start_time, kelm_get_time());
  EXPECT_GE(kelm_get_elapsed_time(), 0);
}

}  // namespace
