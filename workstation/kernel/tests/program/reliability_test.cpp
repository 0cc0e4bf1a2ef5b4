// The real program headless: no process can stop the machine or the processes beside it.
#include <sys/stat.h>

#include <string>

#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

// Process 2 and 3 count frames (3 also shows the error reports it receives) while process 4,
// sandboxed, runs `bad`; the root runs all three for eight frames.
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
for frame = 1, 8 do
  _run_process_slice(a, 0.2)
  _run_process_slice(bad, 0.3)
  _run_process_slice(c, 0.2)
  flip()
end
printh("bad state " .. _process_state(bad))
)lua";
}

TEST_F(Headless, ACallThatCannotYieldEndsOnlyItsOwnProcess) {
  const char *cases[] = {
      "string.gsub('abc', '.', function() while true do end end)",
      "tostring(setmetatable({}, {__tostring = function() while true do end end}))",
      "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
      // the error is caught, but the process ends all the same
      "pcall(string.gsub, 'abc', '.', function() while true do end end) while true do flip() end",
      // a finalizer that runs only when the state is closed, after the process failed
      "setmetatable({}, {__gc = function() while true do end end}) error('stop')",
  };
  for (const char *bad : cases) {
    const std::string out = run_to_exit(three_processes(bad));
    for (const char *line : {"a8\n", "c8\n", "bad state -1\n"})
      EXPECT_NE(out.find(line), std::string::npos) << bad << "\n" << out;
    if (std::string(bad).find("error('stop')") != std::string::npos) continue;
    EXPECT_NE(out.find("report: "), std::string::npos) << bad << "\n" << out;
    EXPECT_NE(log().find("cpu limit exceeded"), std::string::npos) << bad;
  }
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
