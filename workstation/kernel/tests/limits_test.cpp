// The machine's limits from the per-user configuration: each brought into its range, with a
// line in the log when it was not, and the host's clocks behind the charges unless the
// configuration asks for the machine's own count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/run_program.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/tests/kernel_fixture.h"

namespace {

class Limits : public KernelFixture {
 protected:
  std::string home;
  void SetUp() override {
    KernelFixture::SetUp();
    home = vt_test::make_temp_dir("tvlimits");
    config_set_defaults();
    snprintf(config.home, sizeof config.home, "%s/", home.c_str());
    host_close_log();
  }
  void TearDown() override {
    host_close_log();
    config_set_defaults();
    tarvolin_use_host_clocks(nullptr);
    machine_memory_limit = kMachineMemoryLimitMax;
    call_time_limit_ms = kCallTimeLimitDefaultMs;
    vt_test::remove_tree(home);
    KernelFixture::TearDown();
  }
  // Reads a configuration of `lines` as a boot does; what it wrote to the log.
  std::string read_config(const std::string &lines) {
    EXPECT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt", "# tarvolin config\n\n" + lines));
    host_close_log();
    remove((home + "/log.txt").c_str());
    process_config();
    host_close_log();
    return vt_test::read_file(home + "/log.txt");
  }
};

TEST_F(Limits, ValuesOutsideTheirRangeAreBroughtIntoItAndLogged) {
  const int64_t kLeast = kMachineMemoryLimitMin;
  const struct {
    const char *line;
    int64_t memory, call_ms;
    const char *logged;  // "" when the log must say nothing of it
  } cases[] = {
      {"machine_memory_limit 100000000\n", 100000000, kCallTimeLimitDefaultMs, ""},
      {"machine_memory_limit 0\n", kLeast, kCallTimeLimitDefaultMs,
       "config: machine_memory_limit 0 is below the least it may be; 33554432 used\n"},
      {"machine_memory_limit -5\n", kLeast, kCallTimeLimitDefaultMs,
       "config: machine_memory_limit -5 is below the least it may be; 33554432 used\n"},
      {"machine_memory_limit 1\n", kLeast, kCallTimeLimitDefaultMs,
       "config: machine_memory_limit 1 is below the least it may be; 33554432 used\n"},
      // what the system processes hold between them would take the whole of a smaller ceiling
      {"machine_memory_limit 16777216\n", kLeast, kCallTimeLimitDefaultMs,
       "config: machine_memory_limit 16777216 is below the least it may be; 33554432 used\n"},
      {"machine_memory_limit 99999999999999999999999\n", INT64_MAX, kCallTimeLimitDefaultMs,
       "config: machine_memory_limit 99999999999999999999999 is above the most it may be; "
       "9223372036854775807 used\n"},
      {"call_time_limit 0\n", -1, 1, "config: call_time_limit 0 is below the least it may be; 1 used\n"},
      {"call_time_limit 86400000\n", -1, 3600000,
       "config: call_time_limit 86400000 is above the most it may be; 3600000 used\n"},
      {"call_time_limit 50\n", -1, 50, ""},
      {"host_time 2\n", -1, kCallTimeLimitDefaultMs,
       "config: host_time 2 is above the most it may be; 1 used\n"},
      // no number: the line sets nothing
      {"machine_memory_limit lots\n", -1, kCallTimeLimitDefaultMs, ""},
  };
  for (const auto &c : cases) {
    const std::string log = read_config(c.line);
    if (c.memory >= 0) {
      EXPECT_EQ(machine_memory_limit, c.memory) << c.line;
    } else {
      EXPECT_GE(machine_memory_limit, kLeast) << c.line;  // the default
    }
    EXPECT_EQ(call_time_limit_ms, c.call_ms) << c.line;
    if (*c.logged != 0) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.line << log;
    } else {
      EXPECT_EQ(log.find("config: "), std::string::npos) << c.line << log;
    }
  }
}

// How long a sandbox's window must be seen before a click focuses it: half a second of frames
// unless the configuration says otherwise, within 0 (at once) and ten seconds.
TEST_F(Limits, TheSandboxFocusWaitIsASettingWithinItsRange) {
  const struct {
    const char *line;
    int64_t frames;
    const char *logged;
  } cases[] = {
      {"", kSandboxFocusFramesDefault, ""},
      {"sandbox_focus_frames 0\n", 0, ""},
      {"sandbox_focus_frames 90\n", 90, ""},
      {"sandbox_focus_frames -1\n", 0,
       "config: sandbox_focus_frames -1 is below the least it may be; 0 used\n"},
      {"sandbox_focus_frames 9000\n", 600,
       "config: sandbox_focus_frames 9000 is above the most it may be; 600 used\n"},
  };
  EXPECT_EQ(kSandboxFocusFramesDefault, 30);
  for (const auto &c : cases) {
    const std::string log = read_config(c.line);
    EXPECT_EQ(sandbox_focus_frames, c.frames) << c.line;
    if (*c.logged != 0) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.line << log;
    }
  }
}

// The clocks the program gives are the ones in force after a boot reads the configuration,
// unless it says "host_time 0"; a machine started without any runs on its own count.
TEST_F(Limits, TheChargesFollowTheProgramsClocksUnlessTheConfigurationSaysOtherwise) {
  static constexpr tvlua::HostClocks given = {[] { return int64_t{7}; }, [] { return int64_t{9}; },
                                              [] { return int64_t{11}; }};
  const auto on_given = [] {
    return tvlua::host_clocks.wall_ms == given.wall_ms &&
           tvlua::host_clocks.thread_cpu_ns == given.thread_cpu_ns &&
           tvlua::host_clocks.wall_ns == given.wall_ns;
  };
  read_config("");
  EXPECT_FALSE(on_given());
  tarvolin_use_host_clocks(&given);
  const struct {
    const char *line;
    bool host_time;
  } cases[] = {{"", true}, {"host_time 0\n", false}, {"host_time 1\n", true}, {"host_time -3\n", false}};
  for (const auto &c : cases) {
    read_config(c.line);
    EXPECT_EQ(on_given(), c.host_time) << c.line;
  }
}

}  // namespace
