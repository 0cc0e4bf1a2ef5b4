// The real program headless: no process can stop the machine or the processes beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

// Process 2 and 3 count frames (3 also shows the error reports it receives) while process 4,
// sandboxed, runs `bad`; the root runs all three for eight frames, and on while `bad` runs.
std::string three_processes(const std::string &bad) {
  return R"lua(
local counter = [[
local n = 0
while true do
  n += 1
  printh(NAME .. n)
  local m = _read_message()
  while m do
    if m.event == "report_error" and m.content:find("cpu limit", 1, true) then printh("report: " .. m.content) end
    m = _read_message()
  end
  flip()
end
]]
local a = _create_process_from_code("NAME = 'a' " .. counter, "a", "/a.lua")
local c = _create_process_from_code("NAME = 'c' " .. counter, "c", "/c.lua")
local bad = _create_process_from_code([==[)lua" +
         bad + R"lua(]==], "bad", "/bad.lua", "cart")
local frame = 0
while frame < 8 or _process_state(bad) == 0 do
  _run_process_slice(a, 0.2)
  _run_process_slice(bad, 0.3)
  _run_process_slice(c, 0.2)
  flip()
  frame += 1
end
printh("bad state " .. _process_state(bad))
)lua";
}

// A call that cannot yield and never returns is stopped once it has held the machine for the
// call time limit (lowered here to the first time the clock is asked, so the test is quick): "cpu limit
// exceeded" is an error like any other, which ends the process that does not catch it and which a pcall
// catches. Either way the processes beside it go on (the one after it waits out the frame that the call
// took), and one that caught it goes on too, once the time the call took has been paid back.
TEST_F(Headless, ACallThatNeverReturnsIsStoppedAndOnlyItsOwnProcessFeelsIt) {
  configure("call_time_limit 1\n");
  const struct {
    const char *code;
    bool caught;
  } cases[] = {
      {"string.gsub('abc', '.', function() while true do end end)", false},
      {"tostring(setmetatable({}, {__tostring = function() while true do end end}))", false},
      {"pcall(string.gsub, 'abc', '.', function() while true do end end)", true},
      {"pcall(tostring, setmetatable({}, {__tostring = function() while true do end end}))", true},
      // a finalizer's error is only a warning: the collection goes on without it
      {"setmetatable({}, {__gc = function() while true do end end}) collectgarbage()", true},
      // a finalizer that runs only when the state is closed, after the process failed
      {"setmetatable({}, {__gc = function() while true do end end}) error('stop')", false},
      // patterns whose matching takes exponential time, caught or not
      {"string.find(string.rep('a', 300), string.rep('a-', 25) .. 'b')", false},
      {"string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b')", false},
      {"pcall(string.gsub, string.rep('a', 300), string.rep('a*', 25) .. 'b', '')", true},
  };
  for (const auto &c : cases) {
    const std::string bad = std::string(c.code) + " printh('bad goes on') _halt() while true do end";
    const std::string out = run_to_exit(three_processes(bad));
    for (const char *line : {"a8\n", "c7\n"})
      EXPECT_NE(out.find(line), std::string::npos) << c.code << "\n" << out;
    EXPECT_EQ(out.find("bad goes on\n") != std::string::npos, c.caught) << c.code << "\n" << out;
    EXPECT_NE(out.find(c.caught ? "bad state 1\n" : "bad state -1\n"), std::string::npos) << c.code << "\n"
                                                                                          << out;
    if (c.caught || std::string(c.code).find("error('stop')") != std::string::npos) continue;
    EXPECT_NE(out.find("report: "), std::string::npos) << c.code << "\n" << out;
    EXPECT_NE(log().find("cpu limit exceeded"), std::string::npos) << c.code;
  }
}

// A process that loops on calls that cannot yield and never return holds the machine for the
// call time limit once: its first call is stopped by the clock and paid back whole, so the
// counting process beside it goes on alone for all that call ran past its budget; every later
// call is stopped a frame's worth past the budget (the replacement function takes 7 cycles a
// turn) and paid back too. The looper makes three calls, then ends; each prints how many turns
// its replacement function made. On the machine's own count (as every test here runs) the
// clock moves a millisecond each time it is asked: first ten frames' worth past the budget,
// then a frame's worth apart, so a limit of 3 ms stops the first call at the third ask.
TEST_F(Headless, AProcessThatKeepsOverrunningHoldsTheOthersOnce) {
  configure("call_time_limit 3\n");
  const std::string out = run_to_exit(R"lua(
local counter = _create_process_from_code("local n = 0 while true do n += 1 printh('frame') flip() end",
                                          "counter", "/counter.lua")
local looper = _create_process_from_code([[
for call = 1, 3 do
  local n = 0
  local ok, e = pcall(string.gsub, "x", "x", function() while true do n += 1 end end)
  printh("call " .. call .. " " .. n .. " " .. e:match("cpu limit exceeded$"))
end
]], "looper", "/looper.lua", "cart")
while _process_state(looper) == 0 do
  _run_process_slice(counter, 0.1)
  _run_process_slice(looper, 0.9)
  flip()
end
)lua");
  std::vector<int> frames_before;  // frames the counter made before each call came back
  std::vector<long> turns;
  int frames = 0;
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = out.substr(at, nl - at);
    if (line == "frame") {
      frames++;
    } else {
      long n = 0;
      int call = 0;
      ASSERT_EQ(sscanf(line.c_str(), "call %d %ld cpu limit exceeded", &call, &n), 2) << line;
      ASSERT_EQ(call, static_cast<int>(turns.size()) + 1) << out;
      turns.push_back(n);
      frames_before.push_back(frames);
    }
  }
  ASSERT_EQ(turns.size(), 3u) << out;
  constexpr long kFrame = 279620;
  EXPECT_GT(turns[0], 12 * kFrame / 7);  // past a budget of nine tenths of a frame
  EXPECT_LT(turns[0], 13 * kFrame / 7);
  for (size_t i = 1; i < 3; i++) {
    EXPECT_GT(turns[i], kFrame / 8) << i;
    EXPECT_LT(turns[i], 2 * kFrame / 7) << i;
    EXPECT_GE(frames_before[i] - frames_before[i - 1], 2) << out;  // a frame's worth, paid too
  }
  // the first call's overrun of twelve frames, paid at nine tenths of a frame a frame before
  // the looper printed
  EXPECT_GT(frames_before[0], 12) << out;
}

// A long gsub whose replacement is a Lua function runs to its end however many cycles it
// takes, in a child (inside pcall, or not) and in the root. The call time limit is set far
// off, so that only the cycles could stop it.
TEST_F(Headless, ALongGsubWithAFunctionRunsToItsEnd) {
  configure("call_time_limit 600000\n");
  constexpr const char *kGsub = R"lua(
local n = 0
local ok, r = pcall(string.gsub, string.rep("x", 1000000), "x", function() n = n + 1 return "" end)
printh(WHO .. " " .. tostring(ok) .. " " .. #r .. " " .. n)
n = 0
r = string.gsub(string.rep("ab", 500000), "a", function() n = n + 1 end)
printh(WHO .. " " .. #r .. " " .. n)
)lua";
  const std::string out = run_to_exit(std::string("WHO = 'root'\n") + kGsub + R"lua(
local child = _create_process_from_code([==[WHO = 'child'
)lua" + kGsub + R"lua(
_halt() while true do end  -- (the slice may run one instruction more)
]==], "child", "/child.lua", "cart")
while _process_state(child) == 0 do  -- each long call is paid back in the frames after it
  _run_process_slice(child, 1)
  flip()
end
printh("child state " .. _process_state(child))
)lua");
  EXPECT_EQ(out,
            "root true 0 1000000\nroot 1000000 500000\nchild true 0 1000000\nchild 1000000 500000\n"
            "child state 1\n");
}

// A root that runs `code` as a sandboxed process (the whole frame each frame) until it has run,
// then prints the process's state: 1 when the code ran to its end and halted the process. In
// `code`, finish(co) resumes the coroutine co, a frame apart while the budget suspends it,
// until it ends, and returns what the last resume did.
std::string one_process(const std::string &code) {
  return R"lua(
local p = _create_process_from_code([==[
local function finish(co)
  local r = table.pack(coroutine.resume(co))
  while r[1] and coroutine.status(co) ~= "dead" do
    flip()
    r = table.pack(coroutine.resume(co))
  end
  return table.unpack(r, 1, r.n)
end
)lua" + code +
         R"lua(
_halt() while true do end  -- (the slice may run one instruction more)
]==], "p", "/p.lua", "cart")
while _process_state(p) == 0 do
  _run_process_slice(p, 1)
  flip()
end
printh("state " .. _process_state(p))
)lua";
}

// Matching whose work grows with the subject finishes however long the subject, in a child and
// in the root. A pattern that backtracks without end stops after the call time limit: a
// coroutine fails on its own, and the root, which runs the machine, gets an error its pcall
// catches. `WHO` names the process in what is printed.
constexpr const char *kTenMegabyteMatching = R"lua(
local s = string.rep("a ", 5 * 1024 * 1024)
local r, n = s:gsub("%s+", "")
printh(WHO .. " " .. #s .. " " .. #r .. " " .. n .. " " .. tostring(r:find("[^a]")))
s, r = nil, nil
local runaway = function() return string.find(string.rep("a", 40), string.rep("a*", 20) .. "b") end
)lua";

TEST_F(Headless, LinearMatchingFinishesInAChildAndRunawayBacktrackingFailsItsCoroutine) {
  configure("call_time_limit 1\n");
  const std::string out =
      run_to_exit(one_process(std::string("WHO = 'child'\n") + kTenMegabyteMatching + R"lua(
local ok, e = finish(coroutine.create(runaway))
printh("coroutine " .. tostring(ok) .. " " .. e:match("cpu limit exceeded$"))
)lua"));
  EXPECT_EQ(out, "child 10485760 5242880 5242880 nil\ncoroutine false cpu limit exceeded\nstate 1\n");
}

TEST_F(Headless, LinearMatchingFinishesInTheRootAndRunawayBacktrackingIsAnErrorItCatches) {
  configure("call_time_limit 1\n");
  const std::string out = run_to_exit(std::string("WHO = 'root'\n") + kTenMegabyteMatching + R"lua(
local ok, e = pcall(runaway)
printh("pcall " .. tostring(ok) .. " " .. e:match("cpu limit exceeded$"))
printh("root goes on")
)lua");
  EXPECT_EQ(out, "root 10485760 5242880 5242880 nil\npcall false cpu limit exceeded\nroot goes on\n");
}

// A message that would take a receiver more than 4 MiB once read back is refused to its
// sender, however well it compresses. The receiver keeps every message it reads and lives.
TEST_F(Headless, OversizedMessagesAreRefusedToTheSender) {
  const std::string out = run_to_exit(R"lua(
local receiver = _create_process_from_code([[
kept = {}
while true do
  local m = _read_message()
  while m do
    if m.event == "data" then kept[#kept + 1] = m printh("received " .. #kept) end
    m = _read_message()
  end
  flip()
end
]], "receiver", "/r.lua")
local sender = _create_process_from_code([[
local big = string.rep("x", 15000000)
for i = 1, 4 do printh("big " .. tostring(select(2, send_message(2, {event = "data", s = big})))) end
big = nil
collectgarbage()
local picture = userdata("u8", 4096, 4096)
printh("picture " .. tostring(select(2, send_message(2, {event = "data", p = picture}))))
printh("small " .. select("#", send_message(2, {event = "data", s = string.rep("y", 3000000)})))
while true do flip() end
]], "sender", "/s.lua", "cart")
for frame = 1, 40 do
  _run_process_slice(receiver, 0.3)
  _run_process_slice(sender, 0.6)
  flip()
end
printh("receiver state " .. _process_state(receiver))
)lua");
  EXPECT_EQ(out,
            "big message too large\nbig message too large\nbig message too large\nbig message too large\n"
            "picture message too large\nsmall 0\nreceived 1\nreceiver state 0\n");
}

// A block past the process's memory limit is refused before it is made: the process gets
// "not enough memory" at once, can catch it, and goes on.
TEST_F(Headless, AllocationsPastTheMemoryLimitFailAtOnce) {
  const std::string out = run_to_exit(R"lua(
local hog = _create_process_from_code([[
printh("rep " .. select(2, pcall(string.rep, "x", 2.1e9)))
local t, s = {}, string.rep("y", 1000000)
for i = 1, 1000 do t[i] = s end
printh("concat " .. select(2, pcall(table.concat, t)))
t = nil
printh("after " .. #string.rep("z", 1000000))
while true do flip() end
]], "hog", "/hog.lua", "cart")
for frame = 1, 8 do
  _run_process_slice(hog, 1)
  flip()
end
printh("hog state " .. _process_state(hog))
)lua");
  EXPECT_EQ(out,
            "rep not enough memory\nconcat not enough memory\nafter 1000000\n"
            "hog state 0\n");
}

// A coroutine cannot take its process past the memory limit: the growth that would is refused,
// the coroutine fails with the error, and the process keeps what it held and goes on.
TEST_F(Headless, ACoroutineIsHeldToItsProcessMemoryLimit) {
  const std::string out = run_to_exit(one_process(R"lua(
kept = "kept"
local ok, e = finish(coroutine.create(function() t = {} for i = 1, 1e8 do t[i] = i end end))
printh(tostring(ok) .. " " .. tostring(e) .. " " .. tostring(#t >= 1 << 19) .. " " .. kept)
)lua"));
  EXPECT_EQ(out, "false not enough memory true kept\nstate 1\n");
}

size_t count(const std::string &text, const std::string &line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
  return n;
}

// The processes together stay under the machine's memory limit (100 MB here): growth past it
// fails in the process that asks, with the error its code may catch, and every process goes
// on. The system processes (ids 2 and 3 here) are held only to their own limit, and memory
// given back is there for the next process.
TEST_F(Headless, TheProcessesTogetherStayUnderTheMachinesMemoryLimit) {
  configure("machine_memory_limit 100000000\n");
  const std::string out = run_to_exit(R"lua(
local hog = [[
local ok, s = pcall(string.rep, "x", 15000000)
printh(ok and "held" or s)
while true do flip() end
]]
local idle = _create_process_from_code("while true do flip() end", "idle", "/idle.lua")
local system = _create_process_from_code([[
local s = string.rep("s", 15000000) printh("system " .. #s) while true do flip() end
]], "system", "/system.lua")
local function run(ids, frames)
  for frame = 1, frames do
    for _, id in ipairs(ids) do _run_process_slice(id, 1) end
    flip()
  end
end
local hogs = {}
for i = 1, 8 do hogs[i] = _create_process_from_code(hog, "hog", "/hog.lua", "cart") end
run(hogs, 30)
run({system}, 4)
local alive = 0
for _, id in ipairs(hogs) do
  if _process_state(id) == 0 then alive += 1 end
  _kill_process(id)
end
printh("alive " .. alive .. " " .. _process_state(system))
run({_create_process_from_code(hog, "last", "/last.lua", "cart")}, 4)
)lua");
  const size_t held = count(out, "held\n"), refused = count(out, "not enough memory\n");
  EXPECT_GE(held, 3u) << out;
  EXPECT_LE(held, 6u) << out;  // 15 MB each, under 100 MB with the other processes
  EXPECT_EQ(held + refused, 9u) << out;
  EXPECT_EQ(out.substr(out.size() - 5), "held\n") << out;
  EXPECT_NE(out.find("system 15000000\nalive 8 0\n"), std::string::npos) << out;
}

// A machine memory limit of 0 is no limit of nothing: it is brought up to the least the machine
// takes (one process's own limit, above what the system processes hold between them) and the
// log says so, and a process beside the root can still make a 12 MB block (which a ceiling of
// 16 MiB, or of 0, would refuse).
TEST_F(Headless, AMemoryLimitBelowItsRangeIsBroughtIntoIt) {
  configure("machine_memory_limit 0\n");
  const std::string out = run_to_exit(R"lua(
local p = _create_process_from_code([[
local ok, s = pcall(string.rep, "x", 12000000)
printh(ok and "held" or s)
while true do flip() end
]], "p", "/p.lua", "cart")
for frame = 1, 4 do
  _run_process_slice(p, 1)
  flip()
end
)lua");
  EXPECT_EQ(out, "held\n");
  EXPECT_NE(log().find("config: machine_memory_limit 0 is below the least it may be; 33554432 used\n"),
            std::string::npos)
      << log();
}

// The root runs every other process: a boot script that leaves nothing to run, or a root that
// runs out of memory, ends the machine with the reason and status 1 instead of idling for ever.
TEST_F(Headless, ARootThatStopsEndsTheMachine) {
  const struct {
    std::string script, message;
  } cases[] = {
      {"  \n\t\n", "nothing left to run"},
      {"-- only a comment\n", "nothing left to run"},
      {"return\n", "nothing left to run"},
      {"local t = {} while true do t[#t + 1] = string.rep('r', 1000000) .. #t end\n", "memory"},
  };
  for (const auto &c : cases) {
    auto r = boot(c.script);
    EXPECT_FALSE(r.timed_out) << c.script;
    EXPECT_EQ(r.exit_status, 1) << c.script << r.out << r.err;
    EXPECT_NE((r.out + log()).find(c.message), std::string::npos) << c.script << r.out;
  }
}

// A boot script that asks for the exit and then ends has said what comes next: the machine
// exits as asked, with status 0 and no word of a stopped root.
TEST_F(Headless, ARootThatAsksToExitBeforeItEndsExitsCleanly) {
  for (const char *script : {"printh(\"boot \"..(1+1)) _signal(SIG.quit)",
                             "printh(\"boot \"..(1+1)) _signal(SIG.quit)\nfunction _update() end\n"}) {
    auto r = boot(script);
    EXPECT_FALSE(r.timed_out) << script;
    EXPECT_EQ(r.exit_status, 0) << script << r.out << r.err;
    EXPECT_EQ(r.out, "boot 2\n") << script;
    EXPECT_EQ(log().find("stopped"), std::string::npos) << script << log();
  }
}

// The host's opener starts at most once a second for the whole machine, however many processes
// ask in one frame (a stand-in opener on PATH, so the test opens nothing on the desktop).
TEST_F(Headless, TheHostOpenerStartsOnceForTheMachine) {
  const std::string bin = home + "/bin";
  mkdir(bin.c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(bin + "/xdg-open", "#!/bin/sh\nexit 0\n"));
  chmod((bin + "/xdg-open").c_str(), 0755);
  const char *path = getenv("PATH");
  auto r = boot(
      R"lua(
local ids = {}
for i = 1, 30 do ids[i] = _create_process_from_code('_open_host_path("https://127.0.0.1/' .. i .. '")', "o", "/o.lua") end
for i = 1, 30 do _run_process_slice(ids[i], 0.01) end
printh("asked")
)lua" + std::string(kShutDown),
      vt_test::bin_path("tarvolin"), {},
      {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy", "PATH=" + bin + ":" + (path ? path : "/usr/bin")});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "asked\n");
  // one process each: the first is let through, and the rest fall within its second (the
  // slices may spread over a few frames, never over many seconds)
  const std::string text = log();
  int opened = 0;
  for (size_t at = text.find("open host path: "); at != std::string::npos;
       at = text.find("open host path: ", at + 1))
    opened++;
  EXPECT_GE(opened, 1) << text;
  EXPECT_LE(opened, 3) << text;
}

// A store whose host write fails says so, and nothing lands outside the drive.
TEST_F(Headless, AFailedHostWriteIsReported) {
  mkdir((home + "/h").c_str(), 0755);
  mkdir((home + "/h/drive").c_str(), 0755);
  mkdir((home + "/outside").c_str(), 0755);
  ASSERT_EQ(symlink((home + "/outside").c_str(), (home + "/h/drive/out").c_str()), 0);
  const std::string out = run_to_exit(R"lua(
printh("long " .. tostring(store("/" .. string.rep("n", 300) .. ".txt", "x")))
printh("link " .. tostring(store("/out/x.txt", "x")))
printh("fine " .. select("#", store("/fine.txt", "x")))
)lua");
  // a name too long to be one refuses the path before any write is tried
  EXPECT_EQ(out,
            "long bad path: a name of 255 characters or more\nlink /out/x.txt: /out is a link: links are "
            "not followed\nfine 0\n");
  struct stat st {};
  EXPECT_NE(stat((home + "/outside/x.txt").c_str(), &st), 0);
}

// A system boot.lua that is empty or holds a zero byte is a boot error (status 1), not a
// machine left idle for ever.
TEST_F(Headless, AnEmptyOrCutShortBootScriptIsABootError) {
  const struct {
    std::string script, message;
  } cases[] = {
      {"", "the file is empty"},
      {std::string("printh('first')\0printh('second')", 32), "unexpected symbol"},
  };
  for (const auto &c : cases) {
    mkdir((home + "/h").c_str(), 0755);
    mkdir((home + "/h/drive").c_str(), 0755);
    mkdir((home + "/h/drive/system").c_str(), 0755);
    ASSERT_TRUE(vt_test::write_file(home + "/h/drive/system/boot.lua", c.script));
    auto r = boot("");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, 25), "error in /system/boot.lua") << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("first"), std::string::npos) << r.out;
  }
}

}  // namespace
