// The prompt's words: a typed line that starts with a command word becomes a call of its
// function, "s" opens the browser, "config" changes a setting; cart code is never rewritten.
#include <string>

#include "console/lua/lua.h"
#include "console/runtime/run.h"
#include "console/shell/tests/shell_fixture.h"

using rt_test::console_output;
using PromptWords = shell_test::ShellMachine;

TEST_F(PromptWords, BecomeCallsOfTheirFunctions) {
  struct Case {
    const char *line, *call;
  } cases[] = {
      {"ls", " ls()"},
      {"dir", " ls()"},
      {"man", " help()"},
      {"load mycart", " load(\"mycart\")"},
      {"dir carts", " ls(\"carts\")"},
  };
  reset_lua_machine();
  // The call follows the header's statements on its line 2.
  for (const Case &c : cases) {
    run_prompt_line(c.line);
    EXPECT_EQ(std::string(zandev_last_chunk()),
              std::string(zandev_chunk_header()) + c.call + "\n _end_of_program = 1 \n")
        << c.line;
  }
  run_prompt_line("load \"x\"");  // a quoted name is left as typed
  EXPECT_NE(std::string(zandev_last_chunk()).find(";\nload \"x\""), std::string::npos);
  // The rewritten words whose functions do not exist end in a runtime error.
  std::string out = console_output([&] { typed("logout"); });
  EXPECT_NE(out.find("runtime error"), std::string::npos);
  // The call sits on line 2 of its chunk, and so do the errors and tracebacks that name it.
  typed("function upload() where = trace() end");
  typed("upload");
  EXPECT_NE(text("where").find("\"]:2: in main chunk"), std::string::npos) << text("where");
  EXPECT_STREQ(dealias("man"), "help");
  EXPECT_STREQ(dealias("run"), "run");
}

TEST_F(PromptWords, TheRewritingTable) {
  struct Case {
    const char *line, *result;
  } cases[] = {
      {"install_demos", " install_demos()"},
      {"cd games", " cd(\"games\")"},
      {"cd g", " cd(\"g\")"},  // the shortest argument: one character after the blank
      {"cd", " cd()"},
      {"cd ", "cd "},            // a blank with nothing after it is no argument
      {"cdx", "cdx"},            // the word must stand alone
      {"x = ls", "x = ls"},      // only at the start of the line
      {"ls \"a\"", "ls \"a\""},  // quoted: left as typed
  };
  for (const Case &c : cases) {
    char out[600];
    EXPECT_STREQ(rewrite_prompt_words(c.line, out, sizeof out), c.result) << c.line;
  }
}

TEST_F(PromptWords, SRunsTheBrowserCallWithoutTheChunkHeader) {
  reset_lua_machine();
  typed("s");
  EXPECT_EQ(std::string(zandev_last_chunk()), "browse()\n _end_of_program = 1 \n");
  EXPECT_EQ(pstate.overlay, OVERLAY_BROWSER);  // the browse command ran
  pstate.overlay = OVERLAY_NONE;
}

TEST_F(PromptWords, ConfigRunsTheCommandAndCompilesNothing) {
  std::string out = console_output([&] { typed("config volume 300"); });
  EXPECT_EQ(out, "set volume: 256\n");
  EXPECT_EQ(app.volume, 256);
  EXPECT_EQ(std::string(zandev_last_chunk()), "\n _end_of_program = 1 \n");
  // "configure" is no config command: it runs as Lua.
  typed("configure = 5");
  EXPECT_EQ(number("configure"), 5);
  // Nor is "config" followed by a character above the blank: that line is Lua too.
  const std::string list = console_output([&] { typed("config"); });
  EXPECT_NE(console_output([&] { typed("config!"); }), list);
}

TEST_F(PromptWords, CartCodeIsNeverRewritten) {
  run("dir = 1\nconfig = {v = 2}\nls = 3 load = 4\ns = 5");
  frames(1);
  EXPECT_EQ(number("dir"), 1);
  kqlua::lua_getglobal(L0_cart, "config");
  EXPECT_EQ(kqlua::lua_type(L0_cart, -1), LUA_TTABLE);
  kqlua::lua_settop(L0_cart, -2);
  EXPECT_EQ(number("ls"), 3);
  EXPECT_EQ(number("s"), 5);
}
