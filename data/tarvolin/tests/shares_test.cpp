// The tables the whole machine shares, tried by a hostile sandboxed program beside the running
// desktop: it fills its program's share of the process table, the sockets and the downloads,
// floods messages and notices and leaves error windows, and an ordinary program still starts,
// opens sockets, downloads and sends, while the desktop's tables stay bounded. What is counted
// is what the kernel and the window manager hold, never time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/process.h"
#include "workstation/net/gurl.h"
#include "workstation/net/sockets.h"
#include "workstation/net/tests/loopback_http.h"

namespace {

using namespace tv_screen;

class Shares : public ::testing::Test {
 protected:
  static inline std::string user;
  static inline bool started = false;

  static void SetUpTestSuite() { user = shared_user("TV_SHARES_HOME", "tvshares"); }

  void SetUp() override {
    ASSERT_TRUE(boot_desktop(user, &started));
    config.network_access = 1;
    for (const char *folder : {"/appdata", "/appdata/evil", "/appdata/ok"})
      mkdir(drive(folder).c_str(), 0755);
    remove(drive("/appdata/evil/done.txt").c_str());
    remove(drive("/appdata/ok/done.txt").c_str());
  }

  static std::string drive(const std::string &rel) { return user + "/drive" + rel; }

  // A process running `code` beside the system as the program /appdata/<name>/main.lua:
  // sandboxed, or an ordinary one. It begins a program tree of its own.
  static Process *start(const std::string &name, const std::string &code, bool sandboxed) {
    const std::string prog = "/appdata/" + name + "/main.lua";
    const std::string source = code + "\nwhile true do flip() end\n";
    return create_process_from_code(source.c_str(), name.c_str(), prog.c_str(), sandboxed ? "sb" : "", "");
  }

  // What the program `name` wrote to its done.txt, once it has (frames until then).
  static std::string done(const std::string &name, int most = 1200) {
    const std::string path = drive("/appdata/" + name + "/done.txt");
    struct stat st {};
    wait_until([&] { return stat(path.c_str(), &st) == 0; }, most);
    const std::string text = vt_test::read_file(path), head = "--[[vok]]\n\"";
    return text.starts_with(head) && text.ends_with("\"")
               ? text.substr(head.size(), text.size() - head.size() - 1)
               : text;
  }
};

// The sandbox takes every process, socket and download it can get: it stops at its program's
// share of each, with each table's own failure, and an ordinary program then starts a process,
// opens a UDP and a TCP socket and has its download come back.
TEST_F(Shares, ASandboxFillsOnlyItsShareOfProcessesSocketsAndDownloads) {
  if (!have_libcurl()) GTEST_SKIP() << "no libcurl";
  LoopbackHttp web;
  const std::string url = "'" + web.base() + "'";
  Process *evil = start("evil",
                        R"lua(
local kids, why = 0
while true do
  local id, err = _create_process_from_code("while true do flip() end", "kid", "/appdata/evil/kid.lua")
  if not id then why = err break end
  kids += 1
end
local socks, sock_why = 0
while true do
  local s, err = _create_udp_socket(9, "127.0.0.1")
  if not s then sock_why = err break end
  socks += 1
end
local jobs, job, job_why = 0
repeat job, job_why = _fetch_remote()lua" +
                            url + R"lua( .. "/evil") jobs += 1 until job < 0
store("/appdata/evil/done.txt", why .. "|" .. sock_why .. "|" .. job .. " " .. job_why)
)lua",
                        true);
  ASSERT_NE(evil, nullptr);
  const int64_t tree = evil->tree;
  EXPECT_EQ(done("evil"),
            "_create_process_from_code: could not create kid: the process table is full for this program "
            "(its share of the 512 processes is taken)|too many sockets|-1 too many downloads");
  EXPECT_EQ(count_tree_processes(tree), kMaxProcesses / 4);
  EXPECT_EQ(count_sockets(0), kMaxSockets / 4);
  EXPECT_EQ(gurl_jobs_held(tree), kGurlJobs / 4);

  const Process *ok = start("ok",
                            R"lua(
local kid = _create_process_from_code("while true do flip() end", "okkid", "/appdata/ok/kid.lua")
local udp = _create_udp_socket(9, "127.0.0.1")
local tcp = _create_tcp_socket()lua" +
                                std::to_string(std::stoi(web.base().substr(web.base().rfind(':') + 1))) +
                                R"lua(, "127.0.0.1")
local job = _fetch_remote()lua" +
                                url + R"lua( .. "/ok")
local got
repeat flip() got = _fetch_remote_result(job) until got
store("/appdata/ok/done.txt", math.type(kid) .. " " .. math.type(udp) .. " " .. math.type(tcp) .. " " .. got)
)lua",
                            false);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(done("ok"), "integer integer integer ok");
  kill_process_by_id(evil->id);  // its children stay until the reboot of the next test
}

// A sandbox floods processes that never read with 256 KB messages of random bytes, which no
// compression makes smaller: with the machine's ceiling at its least (32 MiB), its queued
// messages stop at its share of that with "inbox full", counted in what the machine holds,
// while an ordinary program's message still goes.
TEST_F(Shares, AMessageFloodStopsAtTheSendersShareOfTheCeiling) {
  const int64_t was = machine_memory_limit;
  machine_memory_limit = kMachineMemoryLimitMin;
  set_big_block_cache_limit();
  Process *evil = start("evil", R"lua(
local mute = {}
for i = 1, 8 do mute[i] = _create_process_from_code("while true do flip() end", "mute", "/appdata/evil/mute.lua") end
-- random bytes, which no compression of the message makes smaller
local r, parts = math.random, {}
for i = 1, 1 << 15 do parts[i] = string.char(r(0, 255), r(0, 255), r(0, 255), r(0, 255), r(0, 255), r(0, 255), r(0, 255), r(0, 255)) end
local big, sent, full, why = table.concat(parts), 0, 0
while full < #mute do
  full = 0
  for _, id in ipairs(mute) do
    local _, err = send_message(id, {data = big})
    if err then full += 1 why = err else sent += 1 end
  end
end
store("/appdata/evil/done.txt", why)
)lua",
                        true);
  ASSERT_NE(evil, nullptr);
  const int64_t tree = evil->tree;
  EXPECT_EQ(done("evil"), "inbox full");
  const int64_t queued = queued_message_bytes(tree);
  EXPECT_GT(queued, machine_memory_limit / 8) << "the flood was refused before it began";
  EXPECT_LE(queued, machine_memory_limit / 4);
  EXPECT_LE(machine_memory_held + machine_message_bytes, machine_memory_limit)
      << machine_memory_held << " held, " << machine_message_bytes << " in inboxes";

  start("ok", R"lua(
local kid = _create_process_from_code("while true do flip() end", "okkid", "/appdata/ok/kid.lua")
local _, err = send_message(kid, {data = string.rep("y", 1 << 18)})
store("/appdata/ok/done.txt", tostring(err))
)lua",
        false);
  EXPECT_EQ(done("ok"), "nil");
  for (int i = get_process_count() - 1; i >= 0; i--)
    if (get_process_by_index(i)->tree == tree) kill_process(get_process_by_index(i));
  frames(2);
  EXPECT_EQ(queued_message_bytes(tree), 0) << "what its processes held unread is given back";
  machine_memory_limit = was;
  set_big_block_cache_limit();
}

struct DesktopHeld {
  int notices = 0, notices_of_tree = 0, longest_notice = 0, windows = 0, error_windows_of_tree = 0;
  std::string last_notice, notice_texts;
};

// What the window manager holds now of the tree's notices and error windows.
DesktopHeld desktop_held(int64_t tree) {
  using namespace tvlua;
  DesktopHeld h;
  lua_State *L = get_process(3)->L;
  const int top = lua_gettop(L);
  if (wm_local(L, "notices")) {
    h.notices = static_cast<int>(lua_rawlen(L, -1));
    for (int i = 1; i <= h.notices; i++) {
      lua_rawgeti(L, -1, i);
      lua_rawgeti(L, -1, 1);
      const std::string text = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "";
      lua_settop(L, -2);
      lua_rawgeti(L, -1, 3);
      h.notices_of_tree += lua_type(L, -1) == LUA_TNUMBER && lua_tointegerx(L, -1, nullptr) == tree;
      lua_settop(L, -3);
      h.longest_notice = std::max(h.longest_notice, static_cast<int>(text.size()));
      h.last_notice = text;
      h.notice_texts += text + "\n";
    }
  }
  lua_settop(L, top);
  if (wm_local(L, "wins")) {
    h.windows = static_cast<int>(lua_rawlen(L, -1));
    for (int i = 1; i <= h.windows; i++) {
      lua_rawgeti(L, -1, i);
      lua_pushstring(L, "dead");
      lua_rawget(L, -2);
      const bool dead = lua_toboolean(L, -1) != 0;
      lua_settop(L, -2);
      h.error_windows_of_tree += dead && field_int(L, "tree") == tree;
      lua_settop(L, -2);
    }
  }
  lua_settop(L, top);
  return h;
}

// A sandbox floods the desktop with 150 notices of 60 KB (one of 256 KB is refused as too
// large: nothing the desktop reads of it is that long) and 40 processes that fail at once: the
// window manager keeps a few lines of its notices, each cut to the screen's width, and a few of
// its error windows, so the bar keeps room for every window; the desktop's own notice and an
// ordinary program's two-line notice still show whole.
TEST_F(Shares, NoticesAndErrorWindowsOfOneProgramAreBounded) {
  Process *evil = start("evil", R"lua(
local _, too_large = send_message(PID.wm, {event = "user_notification", content = string.rep("w", 256 * 1024)})
local big = string.rep("word ", 60 * 1024 // 5)
for i = 1, 150 do send_message(PID.wm, {event = "user_notification", content = i .. " " .. big}) end
for i = 1, 40 do
  _create_process_from_code("error('boom " .. i .. "')", "dies", "/appdata/evil/dies.lua")
  if i % 8 == 0 then flip() end
end
for i = 1, 10 do flip() end
store("/appdata/evil/done.txt", "sent|" .. tostring(too_large))
)lua",
                        true);
  ASSERT_NE(evil, nullptr);
  const int64_t tree = evil->tree;
  EXPECT_EQ(done("evil"), "sent|message too large");
  // (the desktop reads a few of one sender's messages a frame: it has read them all once the
  // last notice shows)
  wait_until([&] { return desktop_held(tree).notice_texts.find("150 word word") != std::string::npos; },
             2000);
  frames(10);
  const DesktopHeld flooded = desktop_held(tree);
  EXPECT_LE(flooded.notices_of_tree, 6) << flooded.notice_texts;
  EXPECT_GT(flooded.notices_of_tree, 0);
  EXPECT_LE(flooded.longest_notice, (480 - 12) / 4);
  // what is kept is the beginning of its newest notice: the rest was never read
  EXPECT_NE(flooded.notice_texts.find("150 word word"), std::string::npos) << flooded.notice_texts;
  EXPECT_LE(flooded.error_windows_of_tree, 16 / 4);
  EXPECT_GT(flooded.error_windows_of_tree, 0);
  EXPECT_LE(flooded.windows, 24 + 16);

  notify("the desktop says hello");
  start("ok", "send_message(PID.wm, {event = 'user_notification', content = 'first line\\nsecond line'})",
        false);
  // (the new program runs when the scheduler has time for it: on a loaded machine that can be
  // some frames; both notices live 300)
  wait_until(
      [&] {
        const std::string texts = desktop_held(tree).notice_texts;
        return texts.find("the desktop says hello\n") != std::string::npos &&
               texts.find("first line\nsecond line\n") != std::string::npos;
      },
      200);
  const DesktopHeld after = desktop_held(tree);
  EXPECT_NE(after.notice_texts.find("the desktop says hello\n"), std::string::npos) << after.notice_texts;
  EXPECT_NE(after.notice_texts.find("first line\nsecond line\n"), std::string::npos) << after.notice_texts;
  kill_process_by_id(evil->id);
}

}  // namespace
