// The real program headless: no process can stop the machine or the processes beside it.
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

}  // namespace
