// The prompt's line as the person edits it, in the console driven frame by frame: typing,
// deleting, cutting and copying at the ends of the line's room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/runtime/machine.h"
#include "console/shell/shell.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/mem.h"
#include "engine/platform/misc_plat.h"

namespace {

class PromptLine : public shell_test::Console {};

// The line holds 255 characters and its terminator, the cursor right after it: each edit at a
// line one short of what it takes, at what it takes and one past. Typed at the end the line
// stops at 254; typed at the start it grows to 255 and then loses its last character; a
// deletion, a cut to the start and a copy reach the line's last character and no further.
TEST_F(PromptLine, FillsItsRoomAtItsEndsAndOnePast) {
  boot_to_prompt();
  const auto a = [](int n) { return std::string((size_t)n, 'a'); };
  const auto set_line = [&](int n, int cursor) {
    memset(pstate.command_line, 0, sizeof pstate.command_line);
    memcpy(pstate.command_line, a(n).data(), (size_t)n);
    pstate.command_cursor = cursor;
    shell.message_text[0] = 0;
  };
  constexpr int kBackspace = 42, kDelete = 76, kRight = 79, kLeft = 80, kCtrlU = 24, kCtrlC = 6;
  const struct {
    int length, cursor, key;  // key 0: "b" typed
    std::string line;
    int cursor_after;
    bool full;
  } cases[] = {
      {253, 253, 0, a(253) + "b", 254, false},
      {254, 254, 0, a(254), 254, true},
      {253, 0, 0, "b" + a(253), 1, false},
      {254, 0, 0, "b" + a(254), 1, false},
      {255, 0, 0, "b" + a(254), 1, true},
      {254, 1, 0, "ab" + a(253), 2, false},
      {255, 1, 0, "ab" + a(253), 2, true},
      {255, 255, kBackspace, a(254), 254, false},
      {255, 1, kBackspace, a(254), 0, false},
      {255, 0, kBackspace, a(255), 0, false},
      {255, 0, kDelete, a(254), 0, false},
      {255, 254, kDelete, a(254), 254, false},
      {255, 255, kDelete, a(255), 255, false},
      {255, 0, kCtrlU, a(255), 0, false},
      {255, 254, kCtrlU, "a", 0, false},
      {255, 255, kCtrlU, "", 0, false},
      // The cursor moves over the line's characters and no further, so the next edit stays within it.
      {255, 1, kLeft, a(255), 0, false},
      {255, 0, kLeft, a(255), 0, false},
      {255, 254, kRight, a(255), 255, false},
      {255, 255, kRight, a(255), 255, false},
  };
  for (const auto &c : cases) {
    set_line(c.length, c.cursor);
    if (c.key == 0)
      type("b");
    else if (c.key == kCtrlU)
      ctrl(kCtrlU);
    else
      press(c.key);
    EXPECT_EQ(std::string(pstate.command_line), c.line) << c.length << " " << c.cursor << " " << c.key;
    EXPECT_EQ(pstate.command_line[255], 0) << c.length << " " << c.cursor << " " << c.key;
    EXPECT_EQ(pstate.command_cursor, c.cursor_after) << c.length << " " << c.cursor << " " << c.key;
    EXPECT_EQ(std::string(shell.message_text), c.full ? "line is full: 254 chars max" : "")
        << c.length << " " << c.cursor << " " << c.key;
  }
  for (int n : {254, 255}) {
    set_line(n, 0);
    ctrl(kCtrlC);
    char *copied = kelm_get_clipboard_text();
    EXPECT_EQ(std::string(copied ? copied : "<none>"), a(n)) << n;
    kelm_free(copied);
  }
  set_line(0, 0);
}

}  // namespace
