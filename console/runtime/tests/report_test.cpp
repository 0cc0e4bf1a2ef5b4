// Error reports (tab, line, source line, message, traceback), console text, line lookup and
// the run chain.
#include <cstdio>
#include <string>

#include "console/runtime/report.h"
#include "console/runtime/tests/runtime_fixture.h"

using rt_test::console_output;
using rt_test::Machine;
using rt_test::neighbours;

namespace {

struct ErrorCase {
  const char *name;
  const char *code;
  const char *report;  // console text of the report
  int nav_line, nav_tab;
};

const ErrorCase error_cases[] = {
    {"runtime error in the only tab", "a = 1\nb = 2\nc = nil + 1",
     "runtime error line 3 tab 0\nc = nil + 1\nattempt to perform arithmetic on a nil value\nat line 3 (tab "
     "0)\n",
     3, 0},
    {"runtime error in a second tab with a traceback",
     "x = 1\ny = 2\nz = 3\nw = 4\n-->8\nfunction f()\n  local q = nil\n  return q.x\nend\nfunction _update() "
     "f() end",
     // The frame loop that called _update is the console's: no line of the cart names it.
     "runtime error line 3 tab 1\n  return q.x\nattempt to index local 'q' (a nil value)\nin f line 3 (tab "
     "1)\n"
     "in _update line 5 (tab 1)\n",
     3, 1},
    {"failed assert prints its message", "function _update()\n assert(false, \"boom\")\nend",
     "runtime error line 2 tab 0\n assert(false, \"boom\")\nboom\nin _update line 2 (tab 0)\n", 2, 0},
    // The header's functions (foreach here) are on the chunk's second line, the last line before
    // the cart's: their frames are the console's and are told by none of the cart's lines.
    {"a frame of the header's between the cart's",
     "foreach({1}, function(v)\n local q = nil\n return q.x\nend)",
     "runtime error line 3 tab 0\n return q.x\nattempt to index local 'q' (a nil value)\nin f line 3 (tab "
     "0)\nat line 1 (tab 0)\n",
     3, 0},
    {"syntax error", "x = = 1", "syntax error line 1 (tab 0)\nx = = 1\nunexpected symbol near '='\n", 1, 0},
    // A cart whose text ends inside a statement is told where its text ends, never in the
    // footer's lines or tokens.
    {"unclosed block", "if x then\n y = 1\n", "syntax error line 2 (tab 0)\n y = 1\nunclosed if\n", 1, 0},
    {"one-line cart ends in a block", "if x then",
     "syntax error line 1 (tab 0)\nif x then\n'end' expected near <eof>\n", 1, 0},
    {"two-line cart ends in an expression", "b=2\nc=3 +",
     "syntax error line 2 (tab 0)\nc=3 +\nunexpected symbol near <eof>\n", 2, 0},
    {"the same in tab 1", "x=1\n-->8\nb=2\nc=3 +",
     "syntax error line 2 (tab 1)\nc=3 +\nunexpected symbol near <eof>\n", 2, 1},
    {"one-line tab 1 ends in a block", "x=1\n-->8\nif x then",
     "syntax error line 1 (tab 1)\nif x then\n'end' expected near <eof>\n", 1, 1},
    {"a call left open", "x=1\nprint(x,",
     "syntax error line 2 (tab 0)\nprint(x,\nunexpected symbol near <eof>\n", 2, 0},
};

}  // namespace

TEST_F(Machine, ErrorReportsNameTabLineSourceAndTraceback) {
  for (const ErrorCase &c : error_cases) {
    SetUp();
    std::string out = console_output([&] {
      run(c.code);
      frames(3);
    });
    EXPECT_EQ(out, c.report) << c.name;
    EXPECT_EQ(neighbours().nav_line, c.nav_line) << c.name;
    EXPECT_EQ(neighbours().nav_tab, c.nav_tab) << c.name;
    EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE) << c.name;
    EXPECT_FALSE(app.cart_resumable) << c.name;
    TearDown();
  }
}

TEST_F(Machine, ErrorLogHoldsTheLoggedLinesOnly) {
  console_output([&] {
    run("x = 1\ny = 2\nz = 3\nw = 4\n-->8\nfunction f()\n  local q = nil\n  return q.x\nend\nfunction "
        "_update() f() end");
    frames(2);
  });
  // Traceback lines naming functions are shown but not logged; the frame loop is no line at all.
  EXPECT_EQ(error_log(),
            "runtime error line 3 tab 1\n  return q.x\nattempt to index local 'q' (a nil value)\n");
  run_program("x = 1", 1);  // every program start empties it
  EXPECT_EQ(error_log(), "");
}

TEST_F(Machine, PromptErrorsHaveNoPosition) {
  std::string out = console_output([&] {
    prompt("x = ");
    prompt("nil()");
    prompt("for i=1,2 do");
    prompt("y = nil + 1");
  });
  EXPECT_EQ(out,
            "syntax error\nunexpected symbol near '='\n"
            "syntax error\nunexpected symbol near 'nil'\n"
            "syntax error\nunclosed for\n"
            "runtime error\nattempt to perform arithmetic on a nil value\n");
}

TEST_F(Machine, OutOfMemoryEndsTheProgramAndMakesAFreshMachine) {
  std::string out = console_output([&] {
    run("big = {} i = 0 function _update() for k = 1, 200 do i += 1 big[i] = {1, 2, 3, 4, 5, 6, 7, 8} end "
        "end");
    frames(400);
  });
  EXPECT_EQ(out, "out of memory\n");
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
  EXPECT_FALSE(app.cart_resumable);
  EXPECT_TRUE(is_nil("big"));  // the new machine has none of the old globals
  EXPECT_LT(pstate.lua_memory, 0x200000);
  // The prompt works on the fresh machine.
  prompt("x = 2 + 2");
  EXPECT_EQ(number("x"), 4);
}

TEST_F(Machine, GarbageBelowTheLimitIsCollectedBetweenSlices) {
  std::string out = console_output([&] {
    run("n = 0 function _update() for k = 1, 100 do local t = {1, 2, 3, 4, 5, 6, 7, 8} end n += 1 end");
    frames(300);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(number("n"), 300);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
}

TEST_F(Machine, FindTabLineMapsChunkLinesToTabs) {
  // Tab 0 has 4 lines: chunk lines 3-6 are tab 0, line 7 the separator, 8 line 1 of tab 1.
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "a\nb\nc\nd\n-->8\ne\nf");
  struct {
    int chunk_line, line, tab;
  } cases[] = {{3, 1, 0}, {6, 4, 0}, {8, 1, 1}, {9, 2, 1}, {100, 0, 0}};
  for (auto c : cases) {
    int tab = -1;
    EXPECT_EQ(find_tab_line(c.chunk_line, &tab), c.line) << c.chunk_line;
    EXPECT_EQ(tab, c.tab) << c.chunk_line;
  }
  EXPECT_EQ(find_tab_line(5, nullptr), 3);  // the parser may pass no tab output
}

TEST_F(Machine, ErrorInsideAnIncludedFileNamesTheFileAndTheIncludeLine) {
  std::string folder = rt_test::temp_home() + "/";
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%sgame.kq", folder.c_str());
  FILE *f = fopen((folder + "inc.lua").c_str(), "w");
  ASSERT_TRUE(f);
  fputs("p = 1\nq = nil + 1\n", f);
  fclose(f);
  std::string out = console_output([&] {
    run("x = 1\n#include inc.lua\ny = 2");
    frames(2);
  });
  EXPECT_NE(out.find("inc.lua line 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("runtime error line 2 tab 0\n"), std::string::npos) << out;
  cart_state.cart_filename[0] = 0;
}

TEST_F(Machine, NthLine) {
  EXPECT_STREQ(get_nth_line_raw("one\ntwo", 2), "two");
  EXPECT_STREQ(get_nth_line_raw("one\ntwo", 3), "<eof>");
  EXPECT_STREQ(get_nth_line_raw("one\ntwo", 0), "<eof>");
  EXPECT_STREQ(get_nth_line_raw(nullptr, 1), "");
  EXPECT_STREQ(get_nth_line_raw("a\n\nc", 2), "");
}

TEST_F(Machine, ConsoleTextWrapsAtThirtyTwoCharacters) {
  pstate.exec_mode = EXEC_INTERACTIVE;
  pstate.cursor_y = 0;
  zan_print(std::string(33, 'x').c_str());
  EXPECT_EQ(pstate.cursor_y, 12);
  zan_print("");
  EXPECT_EQ(pstate.cursor_y, 18);  // an empty text only moves to the next row
  zan_print(std::string(32, 'x').c_str());
  EXPECT_EQ(pstate.cursor_y, 24);
  pstate.cursor_y = 120;
  zan_print(std::string(70, 'x').c_str());  // three rows at the bottom scroll the screen
  EXPECT_LE(pstate.cursor_y, 122);
}

TEST_F(Machine, AssertMessageIsBounded) {
  std::string long_message(400, 'm');
  zandev_assert_message(long_message.c_str());
  EXPECT_EQ(std::string(pstate.assert_message), std::string(254, 'm'));
  zandev_assert_message(nullptr);
  EXPECT_STREQ(pstate.assert_message, "");
}

TEST_F(Machine, RunChain) {
  reset_run_chain();
  EXPECT_EQ(get_run_chain_label(), nullptr);
  snprintf(pstate.run_param, sizeof pstate.run_param, "from menu");
  add_run_chain_item("menu.kq", "back to the menu label", 0);
  EXPECT_STREQ(get_run_chain_label(), "back to the menu");  // labels keep 16 characters
  EXPECT_STREQ(get_run_chain_param_str(), "from menu");
  EXPECT_STREQ(get_run_chain_filename()->filename, "menu.kq");
  add_run_chain_item("dl.kq", "dl", 1);
  run_chain_confirm_pending();
  EXPECT_EQ(run_chain_item[1].pending, 0);
  add_run_chain_item("dl2.kq", "dl2", 1);
  run_chain_cancel_pending();
  EXPECT_EQ(run_chain_items, 2);
  EXPECT_EQ(pop_run_chain(), 1);
  reset_run_chain();
  for (int i = 0; i < 600; i++) add_run_chain_item("c.kq", "c", 0);
  EXPECT_EQ(run_chain_items, 511);
  std::string long_name(300, 'f');
  reset_run_chain();
  add_run_chain_item(long_name.c_str(), "x", 0);
  EXPECT_EQ(std::string(run_chain_item[0].filename).size(), 255u);
  reset_run_chain();
  EXPECT_EQ(pop_run_chain(), 0);
}

TEST_F(Machine, FollowingABreadcrumbQueuesTheCartWithItsParameter) {
  std::string path = rt_test::temp_home() + "/menu.kq";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("zandev cartridge // http://www.example.com\nversion 43\n__lua__\nx = 1\n", f);
  fclose(f);
  reset_run_chain();
  snprintf(pstate.run_param, sizeof pstate.run_param, "p1");
  add_run_chain_item(path.c_str(), "menu", 0);
  app.pause_state = PAUSE_MAIN_PAGE;
  follow_current_breadcrumb();
  EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
  EXPECT_STREQ(pstate.next_run_param, "p1");
  EXPECT_EQ(pstate.cart_swap_frames, 20);
  EXPECT_EQ(run_chain_items, 0);
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
}
