// The program's services: what the engine calls of the program, and the stand-ins that say
// what they leave undone when the program has not installed a service.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/program.h"
#include "engine/tests/platform_fixture.h"
#include "tests/support/run_program.h"

namespace {

std::vector<std::string> calls;

class Program : public PlatformTest {
 protected:
  void SetUp() override {
    calls.clear();
    start(/*headless=*/true);
  }
  void TearDown() override {
    kelm_set_program_services(nullptr);
    PlatformTest::TearDown();
  }
  // How often the log holds the line.
  size_t count(const std::string &line) {
    const std::string log = log_text();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) n++;
    return n;
  }
};

TEST_F(Program, MissingServicesFallBackToStandinsThatSayOnceWhatTheySkip) {
  // Only the fade is installed: it runs, and the stand-ins take the other entries.
  KelmProgramServices given{};
  given.kelm_update_music_fading = [] { calls.push_back("fade"); };
  kelm_set_program_services(&given);
  const KelmProgramServices &in_force = kelm_program_services();
  for (int i = 0; i < 3; i++) {
    kelm_handle_messages();
    in_force.cmusic_stop(nullptr, 0);
    in_force.kelm_sound_exit();
    in_force.kelm_set_sound_volume(100);
    in_force.kelm_set_music_volume(100);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"fade", "fade", "fade"}));
  EXPECT_EQ(count("kelm_update_music_fading:"), 0u);
  EXPECT_EQ(count("cmusic_stop: no sound engine, no music to stop\n"), 1u);
  EXPECT_EQ(count("kelm_sound_exit: no sound engine to close\n"), 1u);
  EXPECT_EQ(count("kelm_set_sound_volume: no sound engine, the volume is not applied\n"), 1u);
  EXPECT_EQ(count("kelm_set_music_volume: no sound engine, the volume is not applied\n"), 1u);

  // A new installation (here: none at all) lets each stand-in speak once more.
  kelm_set_program_services(nullptr);
  kelm_handle_messages();
  kelm_handle_messages();
  kelm_program_services().kelm_sound_exit();
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(count("kelm_update_music_fading: no sound engine, no music to fade\n"), 1u);
  EXPECT_EQ(count("kelm_sound_exit: no sound engine to close\n"), 2u);
}

// The program's end gets the status and ends the process. With none installed (a unit test, a
// tool) no status can be given: the stand-in says so and aborts, and so does an installed end
// that returns, rather than letting the caller go on past its end.
TEST(ProgramEnd, TheInstalledEndEndsWithTheStatusAndNothingElseEndsQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KelmProgramServices given{};
        given.end_program = [](int status) { std::exit(status + 1); };
        kelm_set_program_services(&given);
        kelm_end_program(6);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        kelm_set_program_services(nullptr);
        kelm_end_program(3);
      },
      testing::KilledBySignal(SIGABRT),
      "kelm_end_program: the program installed no end, so status 3 cannot be given");
  EXPECT_EXIT(
      {
        KelmProgramServices given{};
        given.end_program = [](int) {};
        kelm_set_program_services(&given);
        kelm_end_program(0);
      },
      testing::KilledBySignal(SIGABRT), "kelm_end_program: the program's end returned with status 0");
}

TEST(ProgramShutdown, WithoutTheFrameLoopThereIsNoApplicationToClose) {
  // A program that never enters kelm_main (a tool) starts and shuts the engine down itself:
  // the shut-down still runs the program's services in order, and the stand-in of the
  // application's exit callback says that there is nothing to close.
  const std::string home = vt_test::make_temp_dir("kelm_noapp");
  std::vector<std::string> args = {"tool", "-home", home};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  kelm_argc = static_cast<int>(argv.size());
  kelm_argv = argv.data();
  kelm_config_loaded = 0;
  kelm_console_program();  // no platform: nothing but the log and config.txt
  KelmProgramServices given{};
  given.cmusic_stop = [](void *, int fade) { calls.push_back("stop " + std::to_string(fade)); };
  given.kelm_sound_exit = [] { calls.push_back("sound exit"); };
  kelm_set_program_services(&given);
  calls.clear();
  ASSERT_EQ(kelm_init(), 0);
  EXPECT_EQ(kelm_exit(), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop 0", "sound exit"}));
  const std::string log = vt_test::read_file(home + "/log.txt");
  EXPECT_NE(log.find("  kelm_main_exit\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  kelm_main_exit: no application to close\n"), std::string::npos) << log;
  EXPECT_NE(vt_test::read_file(home + "/config.txt").find("sessions 1 "), std::string::npos);

  kelm_set_program_services(nullptr);
  kelm_console = 0;
  kelm_config_loaded = 0;
  kelm_argc = 0;
  kelm_argv = nullptr;
  vt_test::remove_tree(home);
}

}  // namespace
