// config.txt: the bytes written at exit, reading them back, layers and the edit guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/sha1.h"
#include "engine/tests/testapp_fixture.h"
#include "tests/support/run_program.h"

namespace {

// What the first run of the test application writes.
const char kFirstConfig[] = R"(// - - - - - - - - - - - - - - - - - - - - - - - - - - - -
// Configuration for kelmtest
// 
// config.txt is read on startup and saved on exit.
// To generate the default config.txt, delete this file.
// 
// - - - - - - - - - - - - - - - - - - - - - - - - - - - -


// :: Video Settings

window_size 0 0 // window width, height
screen_size 0 0 // screen width, height (stretched to window) 
show_fps 0 // Draw frames per second in the corner


// :: Window Settings

windowed 0 // 1 to start up in windowed mode
window_position -1 -1 // x and y position of window (-1, -1 to let the window manager decide)
frameless 0 // 1 to use a window with no frame
fullscreen_method 1 // 0 maximized window (linux)  1 borderless desktop-sized window  2 hardware fullscreen (warning: erratic behaviour under some drivers)
blit_method 0  // 0 auto  1 software (slower but sometimes more reliable)  2 hardware (can do filtered scaling) 



// :: System Settings

foreground_sleep_ms 2 // number of milliseconds to sleep each frame. Try 10 to conserve battery power

background_sleep_ms 10 // number of milliseconds to sleep each frame when running in the background

sessions 1 // number of times program has been run

// (scancode) hold this key down and left-click to simulate right-click
rmb_key 0 // 0 for none  226 for LALT

// Desktop for saving screenshots etc. Defaults to $HOME/Desktop
desktop_path 

// 1 to allow controller input even when application is in background
read_controllers_in_background 0



// :: Audio Settings (use "volume" for Zandev)

sound_volume 256 // 0..256
music_volume 256 // 0..256


// :: usually 1024. Try 2048 if you get choppy sound

mix_buffer_size 1024


// :: map scancodes. Format: 44=47,80=89,..  (scancode a, scancode b -- when press a, generates b)
// run the program with -scancodes to determine which scancodes to use
map_scancodes 


use_wget 0 // (Linux) 1 to use wget for downloads instead of libcurl (must be installed)



// :: kelmtest 

volume 100
// end of the application section
)";

std::string replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Two frames, headless.
class ConfigRun : public TestAppRun {
 protected:
  vt_test::RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), "-headless");
    env.push_back("TESTAPP_FRAMES=2");
    return TestAppRun::run(args, env);
  }
  std::string config() const { return vt_test::read_file(home + "/config.txt"); }
};

TEST_F(ConfigRun, WrittenAtExitAndReadBackOnTheNextStart) {
  auto r = run({});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.find("hook:"), std::string::npos);  // no file yet: the hook sees nothing
  EXPECT_EQ(config(), kFirstConfig);

  // Second start: the engine's keys are taken, every other line reaches the application's
  // hook (comments and blank lines included), and the application reads its key back.
  r = run({}, {"TESTAPP_VOLUME=77"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("hook: [volume 100]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hook: [// :: kelmtest ]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hook: []\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hook: [sessions"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("app volume 100\n"), std::string::npos) << r.out;
  std::string second = replace(kFirstConfig, "sessions 1 ", "sessions 2 ");
  second = replace(second, "volume 100\n", "volume 77\n");
  EXPECT_EQ(config(), second);
}

TEST_F(ConfigRun, OptionsOverrideTheFileButOnlyLiveKeysPersist) {
  std::string text = replace(kFirstConfig, "sound_volume 256 ", "sound_volume 100 ");
  text = replace(text, "foreground_sleep_ms 2 ", "foreground_sleep_ms 7 ");
  std::ofstream(home + "/config.txt") << text;
  auto r = run({"-sound_volume", "50", "-foreground_sleep_ms", "9"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("sound=50 fg_sleep=9"), std::string::npos) << r.out;
  std::string saved = config();
  EXPECT_NE(saved.find("\nsound_volume 50 // 0..256\n"), std::string::npos);      // live
  EXPECT_NE(saved.find("\nforeground_sleep_ms 7 // number"), std::string::npos);  // snapshot
  EXPECT_NE(saved.find("\nsessions 2 // number"), std::string::npos);

  // Without options the file's values are used.
  r = run({});
  EXPECT_NE(r.out.find("sound=50 fg_sleep=7"), std::string::npos) << r.out;
}

// Values at the ends of the 32-bit range, from the file and from the command line, are brought
// into range before anything counts with them (UBSan watches the run's arithmetic).
TEST_F(ConfigRun, OutOfRangeValuesAreClampedBeforeUse) {
  std::string text = replace(kFirstConfig, "sessions 1 ", "sessions 2147483647 ");
  text = replace(text, "window_position -1 -1 ", "window_position 2147483647 -2147483648 ");
  text = replace(text, "window_size 0 0 ", "window_size 99999999999 5 ");
  text = replace(text, "rmb_key 0 ", "rmb_key -7 ");
  text = replace(text, "fullscreen_method 1 ", "fullscreen_method 2147483647 ");
  std::ofstream(home + "/config.txt") << text;
  auto r = run({"-sound_volume", "99999999999", "-mix_buffer_size", "70000", "-draw_rect", "1,2,99999999,5"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("sound=256 "), std::string::npos) << r.out;
  const std::string saved = config();
  for (const char *line :
       {"\nsessions 2147483647 // number", "\nwindow_position 16384 -16384 // x",
        "\nwindow_size 16384 5 // window", "\nrmb_key 0 // 0 for none",
        "\nfullscreen_method 2 // 0 maximized", "\nsound_volume 256 // 0..256", "\nmix_buffer_size 8192\n"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
  // The count stays at the top on every further run.
  r = run({});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(config().find("\nsessions 2147483647 // number"), std::string::npos);
}

// In-process loading: each test points the data folder at a fresh folder.
class ConfigLoad : public testing::Test {
 protected:
  void SetUp() override {
    home = vt_test::make_temp_dir("kelm_cfgload");
    kelm_set_application_title("kelmtest");
    kelm_config_default();
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    kelm_config_loaded = 0;
    hooked.clear();
    kelm_set_load_config_func([](const char *line) { hooked.push_back(line); });
    kelm_set_save_config_func(nullptr);
  }
  void TearDown() override {
    kelm_set_load_config_func(nullptr);
    kelm_config_default();
    kelm_config_loaded = 0;
    vt_test::remove_tree(home);
  }
  void load(const std::string &text) {
    std::ofstream(home + "/config.txt", std::ios::binary) << text;
    kelm_config_load();
  }
  std::string home;
  static std::vector<std::string> hooked;
};
std::vector<std::string> ConfigLoad::hooked;

TEST_F(ConfigLoad, ValuesAreClampedAfterReading) {
  struct Case {
    const char *line;
    int32_t KelmConfig::*field;
    int32_t want;
  };
  const Case cases[] = {
      {"sound_volume 300", &KelmConfig::sound_volume, 256},
      {"music_volume -4", &KelmConfig::music_volume, 0},
      {"mix_buffer_size 100", &KelmConfig::mix_buffer_size, 1024},
      {"foreground_sleep_ms -5", &KelmConfig::foreground_sleep_ms, 0},
      {"background_sleep_ms 999", &KelmConfig::background_sleep_ms, 200},
      {"sessions 2147483647", &KelmConfig::sessions, 2147483646},  // counted up at start
      {"show_fps -3", &KelmConfig::show_fps, 0},
      {"blit_method 9", &KelmConfig::blit_method, BLIT_HARDWARE},
      {"use_wget 99999999999999999999", &KelmConfig::use_wget, 1},
      {"read_controllers_in_background -99999999999", &KelmConfig::read_controllers_in_background, 0},
      // a number's digits run from 0 to 9: the characters either side of them end it
      {"rmb_key 190/", &KelmConfig::rmb_key, 190},
      {"window_position 109:", &KelmConfig::window_x, 109},
  };
  std::string text;
  for (const Case &c : cases) text += std::string(c.line) + "\n";
  load(text);  // once: a run loads its file only once
  for (const Case &c : cases) EXPECT_EQ(cconfig.*c.field, c.want) << c.line;
  EXPECT_TRUE(hooked.empty());
}

TEST_F(ConfigLoad, KeysAndTheApplicationsLines) {
  load(
      "video_mode 640 480\r\n"
      "window_position 5 6\n"
      "windowedness 1\n"  // taken as "windowed" (keys compare over their own length),
                          // whose value " %d" then fails to read
      "blit_method 1\n"
      "desktop_path  /tmp//desk \n"
      "sessions 41\n"
      "sessions /\n"      // no number: unchanged (the characters either side of the digits)
      "sound_volume :\n"  // (it stays at its default, 256)
      "show_fps\n"        // missing value: unchanged
      "use_wget 1\n"
      "foo 3\n"
      "// a comment\n"
      "\n");
  EXPECT_EQ(cconfig.window_width, 640);
  EXPECT_EQ(cconfig.window_height, 480);
  EXPECT_EQ(cconfig.screen_width, 640);
  EXPECT_EQ(cconfig.screen_height, 480);
  EXPECT_EQ(cconfig.window_x, 5);
  EXPECT_EQ(cconfig.window_y, 6);
  EXPECT_EQ(cconfig.windowed, 0);
  EXPECT_EQ(cconfig.software_blit, 1);
  EXPECT_STREQ(cconfig.desktop_path, "/tmp/desk/");
  EXPECT_EQ(cconfig.sessions, 41);
  EXPECT_EQ(cconfig.show_fps, 0);
  EXPECT_EQ(cconfig.sound_volume, 256);
  EXPECT_EQ(cconfig.use_wget, 1);
  EXPECT_EQ(hooked, (std::vector<std::string>{"foo 3", "// a comment", ""}));
  EXPECT_EQ(std::string(cconfig.config_path), home + "/config.txt");
  char digest[41];
  std::string bytes = vt_test::read_file(home + "/config.txt");
  kelm_sha1(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
  EXPECT_STREQ(cconfig.config_digest, digest);
}

// Each line loses its line break, "\n" or "\r\n", down to its first character or to nothing;
// the listing in the log numbers the lines that are left with a character.
TEST_F(ConfigLoad, LinesLoseTheirBreaksAndTheListingNumbersTheNonEmpty) {
  static std::string logged;
  static const KelmLogServices capture = {[](const char *text) { logged += text; }};
  logged.clear();
  kelm_set_log_services(&capture);
  load("x\n\nbar 4\r\n\r\n");
  kelm_set_log_services(nullptr);
  EXPECT_EQ(hooked, (std::vector<std::string>{"x", "", "bar 4", ""}));
  EXPECT_NE(logged.find(">\n01 x\n02 bar 4\n<\n"), std::string::npos) << logged;
}

TEST_F(ConfigLoad, ScancodeMapsAndTheirReverse) {
  load("map_scancodes 42=41,229=79,7=0,600=5,\nmap_scancodes 10=11,511=1,5=511\n");
  EXPECT_EQ(cconfig.scancode_map[42], 41);
  EXPECT_EQ(cconfig.scancode_map[229], 79);
  EXPECT_EQ(cconfig.scancode_map[7], 0);  // b = 0 changes nothing
  EXPECT_EQ(cconfig.scancode_map[10], 11);
  EXPECT_EQ(cconfig.reverse_scancode_map[41], 42);
  EXPECT_EQ(cconfig.reverse_scancode_map[79], 229);
  EXPECT_EQ(cconfig.reverse_scancode_map[11], 10);
  // the first and last entries and scancodes are saved; an entry past the last scancode is not
  cconfig.scancode_map[6] = 512;
  cconfig0 = cconfig;
  ASSERT_EQ(kelm_config_save(), 0);
  EXPECT_NE(
      vt_test::read_file(home + "/config.txt").find("\nmap_scancodes 5=511,10=11,42=41,229=79,511=1,\n"),
      std::string::npos);
}

// The one character after the desktop folder's key is its separator, whatever it is.
TEST_F(ConfigLoad, TheDesktopFolderFollowsOneSeparator) {
  load("desktop_path=/tmp/desk\n");
  EXPECT_STREQ(cconfig.desktop_path, "/tmp/desk/");
}

TEST_F(ConfigLoad, LoadHappensOncePerRun) {
  load("sessions 5\n");
  load("sessions 9\n");
  EXPECT_EQ(cconfig.sessions, 5);
}

TEST_F(ConfigLoad, AFileEditedDuringTheRunIsLeftAlone) {
  load("");  // an empty file has a digest too: that of empty input
  EXPECT_STREQ(cconfig.config_digest, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  std::ofstream(home + "/config.txt") << "sessions 99\n";
  EXPECT_EQ(kelm_config_save(), 1);
  EXPECT_EQ(vt_test::read_file(home + "/config.txt"), "sessions 99\n");
}

TEST_F(ConfigLoad, ASaveAfterASaveInTheSameRunIsNotTakenForAnEdit) {
  load("sessions 3\n");
  cconfig0 = cconfig;
  ASSERT_EQ(kelm_config_save(), 0);
  cconfig.sessions = 4;
  ASSERT_EQ(kelm_config_save(), 0);
  EXPECT_NE(vt_test::read_file(home + "/config.txt").find("\nsessions 4 "), std::string::npos);
}

TEST_F(ConfigLoad, AFailedSaveIsReportedAndLeavesNothingBehind) {
  ::mkdir((home + "/config.txt").c_str(), 0755);  // nothing can be renamed over a folder
  kelm_config_load();
  EXPECT_EQ(kelm_config_save(), -1);
  KelmFindData rec;
  int entries = 0;
  for (int r = kelm_find_first(home.c_str(), "*", &rec, -1); r == 0; r = kelm_find_next(&rec)) entries++;
  kelm_find_close(&rec);
  EXPECT_EQ(entries, 3);  // ., .., config.txt
}

}  // namespace
