// The machine's limits from the per-user configuration: each brought into its range, with a
// line in the log when it was not, and the host's clocks behind the charges unless the
// configuration asks for the machine's own count. And the rows of the system API the kernel
// gathers from the layers above it: each becomes a global in its turn, the socket calls last,
// and the rows past what a gathering holds are set at once rather than lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/tests/kernel_fixture.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"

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

using namespace tvlua;

// The rows the stand-in file and network layers register, as each case sets them. The network
// registers its rows one call at a time and notes the first that is a global as soon as it is
// registered, while the kernel gathers them.
std::vector<luaL_Reg> file_rows, net_rows;
int first_set_at_once = -1;

void add_file_rows(lua_State *L) { api_set_globals(L, file_rows); }

void add_net_rows(lua_State *L) {
  for (size_t i = 0; i < net_rows.size(); i++) {
    api_set_globals(L, std::span(&net_rows[i], 1));
    if (lua_getglobal(L, net_rows[i].name) != LUA_TNIL && first_set_at_once < 0)
      first_set_at_once = static_cast<int>(i);
    lua_pop(L, 1);
  }
}

int row_a(lua_State *) { return 0; }
int row_b(lua_State *) { return 1; }
int sock_a(lua_State *) { return 2; }
int sock_b(lua_State *) { return 3; }
int scores(lua_State *) { return 4; }

class ApiRows : public KernelFixture {
 protected:
  void install(KernelTables &s) override {
    s.files.fs_add_public_c_functions = add_file_rows;
    s.net.socket_add_public_c_functions = add_net_rows;
    s.install();
  }
  void SetUp() override {
    KernelFixture::SetUp();
    L = luaL_newstate();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override {
    lua_close(L);
    file_rows.clear();
    net_rows.clear();
    KernelFixture::TearDown();
  }
  lua_CFunction global(const char *name) {
    lua_getglobal(L, name);
    lua_CFunction f = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    return f;
  }
  lua_State *L = nullptr;
};

// The rows of the machine's own layers the order leaves out still come; the network's rows in
// the order come with the machine's, its socket calls only when they are added, each under its
// own name with its own function, whichever row comes last.
TEST_F(ApiRows, EachRowIsAGlobalInItsTurn) {
  struct Row {
    const char *name;
    lua_CFunction f;
  };
  const struct {
    std::vector<luaL_Reg> files, net;
    std::vector<Row> with_the_machine;  // globals after api_add_c_functions (nullptr: none yet)
    std::vector<Row> with_the_sockets;  // and after api_add_socket_functions
  } cases[] = {
      {{{"_extra_a", row_a}, {"_extra_b", row_b}},
       {{"_sock_a", sock_a}, {"_sock_b", sock_b}, {"_scoresub", scores}},
       {{"_extra_a", row_a},
        {"_extra_b", row_b},
        {"_scoresub", scores},
        {"_sock_a", nullptr},
        {"_sock_b", nullptr}},
       {{"_sock_a", sock_a}, {"_sock_b", sock_b}, {"_scoresub", scores}, {"_extra_b", row_b}}},
      {{{"_extra_a", row_a}},
       {{"_scoresub", scores}, {"_sock_a", sock_a}, {"_sock_b", sock_b}},
       {{"_extra_a", row_a}, {"_scoresub", scores}, {"_sock_b", nullptr}},
       {{"_sock_a", sock_a}, {"_sock_b", sock_b}}},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(n++);
    lua_close(L);
    L = luaL_newstate();
    file_rows = c.files;
    net_rows = c.net;
    api_add_c_functions(L);
    for (const Row &r : c.with_the_machine) EXPECT_EQ(global(r.name), r.f) << r.name;
    api_add_socket_functions(L);
    for (const Row &r : c.with_the_sockets) EXPECT_EQ(global(r.name), r.f) << r.name;
  }
}

// A gathering holds 256 rows, the machine's and the network's together; a network row past
// them is set as soon as it is registered, and every row is a global once the sockets come.
TEST_F(ApiRows, TheGatheringHolds256RowsAndSetsThoseAfterAtOnce) {
  file_rows = {{"_extra_a", row_a}};
  api_add_c_functions(L);
  int machine_rows = 0;
  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    if (lua_iscfunction(L, -1)) machine_rows++;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  ASSERT_GT(machine_rows, 100);
  ASSERT_LT(machine_rows, 250);
  std::vector<std::string> names;
  for (int i = 0; i < 300; i++) names.push_back("_row_" + std::to_string(i));
  for (const int total : {256, 257}) {
    SCOPED_TRACE(total);
    lua_close(L);
    L = luaL_newstate();
    net_rows.clear();
    for (int i = 0; i < total - machine_rows; i++) net_rows.push_back({names[i].c_str(), sock_a});
    first_set_at_once = -1;
    api_add_c_functions(L);
    EXPECT_EQ(first_set_at_once, total == 256 ? -1 : 256 - machine_rows);
    api_add_socket_functions(L);
    for (const luaL_Reg &r : net_rows) EXPECT_EQ(global(r.name), sock_a) << r.name;
  }
}

}  // namespace
