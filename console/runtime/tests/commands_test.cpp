// Console commands and the files API on a temporary root folder: prompt commands are called
// as the prompt calls them (no program running), cart calls from a running cart.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/glyph.h"
#include "console/lua/lauxlib.h"
#include "console/runtime/commands.h"
#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "console/runtime/tests/api_fixture.h"
#include "console/runtime/tests/audio_standin.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/misc_plat.h"
#include "tests/support/run_program.h"

namespace {

// Paths passed to record_open, in call order. They are held at file scope because the opener hook
// takes a plain function, which cannot carry a fixture pointer; SetUp empties the list, so each
// test counts from zero.
std::vector<std::string> opened;
void record_open(const char *path) { opened.push_back(path); }

// True for a file and a folder alike. Every failure of stat counts as absent, so a path that
// cannot be reached also gives false.
bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Replaces a file that is already there. The parent folder has to exist: if the open fails,
// nothing is written and nothing is reported.
void touch(const std::string &path, const std::string &text = "") {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

// Gives each test a root folder one level below a temporary one, so that a path climbing out of
// the root lands where the test can look for it and TearDown still removes it. Tests drive the
// same Lua state in two ways: cart() runs code as a cart, prompt_call() runs a line with the
// running flags cleared and returns what it printed. Results come back through Lua globals,
// console text, the files written and the fields of pstate.
class Commands : public api_test::Api {
 protected:
  // Neither path ends in a slash, so tests join names with "/" themselves. base also holds carts2,
  // the neighbour that must stay out of reach.
  std::string base, root;
  void SetUp() override {
    Api::SetUp();
    // mkdtemp writes the chosen name over the X's and returns the same array, so it needs a
    // writable local; base copies it before the array goes away.
    char tmpl[] = "/tmp/kq_cmd_XXXXXX";
    base = mkdtemp(tmpl);
    root = base + "/carts";
    mkdir(root.c_str(), 0755);
    mkdir((base + "/carts2").c_str(), 0755);  // a sibling whose name extends the root's
    mkdir((root + "/games").c_str(), 0755);
    snprintf(pstate.root_path, sizeof pstate.root_path, "%s", root.c_str());
    pstate.current_folder[0] = 0;
    cart_state.current_folder[0] = 0;
    reset_command_state();
    audio_standin::messages().clear();
    opened.clear();
    // Folder commands now record the path instead of launching anything on the host; TearDown puts
    // the real launcher back.
    commands_folder_opener = record_open;
    cart("x = 1");  // a Lua machine for the commands
    // The prompt calls load through the chunk header's wrapper, which ends the frame; a
    // direct call here needs the native function.
    kqlua::lua_pushcclosure(L0_cart, kq_load, 0);
    // Takes the closure off the stack again, leaving the stack level. Tests call raw_load wherever
    // they need load's return value and its console text from a plain call.
    kqlua::lua_setglobal(L0_cart, "raw_load");
  }
  void TearDown() override {
    commands_folder_opener = kelm_launch_html;
    std::string cmd = "rm -rf '" + base + "'";
    // A failed removal is let pass: it leaves a folder behind but does not fail the test.
    if (system(cmd.c_str())) {
    }
    // The paths name a folder that is now gone, and these structures outlive the fixture, so they
    // are emptied before the base class finishes.
    pstate.root_path[0] = 0;
    cart_state.root_folder[0] = 0;
    cart_state.current_folder[0] = 0;
    Api::TearDown();
  }
  // A line as the prompt runs it: no program, the cart-running flag clear. Returns the
  // console text.
  std::string prompt_call(const std::string &code) {
    // Cleared on every call, since a cart() earlier in the same test may have left them set, and
    // several commands act differently for a running cart.
    pstate.machine_state = 0;
    pstate.running_cart = 0;
    // The prompt runs its line in a thread that can yield for the budget; this plain call
    // cannot, so it runs without a slice budget.
    kqlua::lua_set_cpu_cycles_slice_max(0x7FFFFFFF);
    kqlua::cpu_cycles_slice = 0;
    return rt_test::console_output([&] {
      // A line that does not compile leaves its message on the stack where the function would be.
      // The call below then fails too, so the returned text starts with "error: " either way. No
      // results are kept from the call, which is why tests assign to globals.
      kqlua::luaL_loadstring(L0_cart, code.c_str());
      if (kqlua::lua_pcallk(L0_cart, 0, 0, 0, 0, nullptr) != 0) {
        // An error value that is neither a string nor a number has no text and gives null here,
        // hence the "?".
        const char *e = kqlua::lua_tolstring(L0_cart, -1, nullptr);
        printf("error: %s\n", e ? e : "?");
      }
      // Drops the error value a failed call leaves, so that repeated calls start from an empty
      // stack.
      kqlua::lua_settop(L0_cart, 0);
    });
  }
};

TEST_F(Commands, PrinthToStandardOutput) {
  std::string out =
      rt_test::console_output([&] { cart("printh('hello') printh(1.5) printh(nil) printh(true) printh()"); });
  // Five calls give four lines: printh() with no argument writes nothing, not even a newline,
  // while an explicit nil is written as [nil].
  EXPECT_EQ(out, "hello\n1.5\n[nil]\ntrue\n");
}

// Every glyph escapes to UTF-8 on the host, and a text of the widest escapes still fits.
TEST_F(Commands, PrinthEscapesEveryGlyphInFull) {
  // Codes 16 to 255 are 240 characters, so three copies make 720 before escaping. No zero byte is
  // among them, so c_str() passes the text whole.
  std::string glyphs;
  for (int c = 16; c < 256; c++) glyphs += static_cast<char>(c);
  std::string text = glyphs + glyphs + glyphs;
  // The expected text comes from the converter itself. The test therefore shows that printh passes
  // on the full escaped text, not that each glyph maps to the right character.
  char *escaped = convert_glyphs_to_escaped_ex(text.c_str(), nullptr, 1);
  ASSERT_NE(escaped, nullptr);
  std::string expected = std::string(escaped) + "\n";
  kelm_free(escaped);
  std::string out = rt_test::console_output(
      [&] { cart("local s = '' for i = 16, 255 do s = s .. chr(i) end printh(s .. s .. s)"); });
  EXPECT_EQ(out, expected);
}

TEST_F(Commands, PrinthLogFilesStayInTheRootAndFollowTheNameRules) {
  // A name ending in .txt or .csv is kept and others gain .kql, so a.bin becomes a.bin.kql.
  // Writing appends by default, as log1 shows with two lines; a true third argument replaces the
  // content, so notes.txt ends with only "z".
  cart(
      "printh('hello', 'log1') printh('x', 'a.bin') printh('y', 'notes.txt', true) printh('z', 'notes.txt', "
      "true)"
      " printh('p', 'log1') printh('ab\\0', 'zero') printh('q', 'with space_1.csv') done = true");
  ASSERT_EQ(text("done"), "true") << error_log();
  EXPECT_EQ(vt_test::read_file(root + "/log1.kql"), "hello\np\n");
  EXPECT_TRUE(exists(root + "/a.bin.kql"));
  EXPECT_EQ(vt_test::read_file(root + "/notes.txt"), "z\n");  // overwritten
  EXPECT_EQ(vt_test::read_file(root + "/zero.kql"), "ab");    // no newline after a zero byte
  EXPECT_TRUE(exists(root + "/with space_1.csv"));
  // The names carry their Lua quotes. The last one passes through two levels of escaping, C++ and
  // then Lua, and reaches printh as x, one backslash, y.
  const char *refused[] = {"'Bad.txt'", "'../a.txt'", "'games/../../x'", "'a:b'", "'x\\\\y'"};
  for (const char *name : refused) {
    cart(std::string("printh('x', ") + name + ")");
    EXPECT_NE(error_log().find("printh: bad log file name"), std::string::npos) << name << "\n"
                                                                                << error_log();
  }
  // The name '../a.txt' would land in base, so both spellings are looked for there, with and
  // without the added extension.
  EXPECT_FALSE(exists(base + "/a.txt.kql"));
  EXPECT_FALSE(exists(base + "/a.txt"));
}

TEST_F(Commands, PrinthLimitsTheNumberOfFiles) {
  // The limit counts distinct names: f1 to f64 use it up, writing to f1 again still works, and f65
  // fails. ok is set just before the failing call, which shows that everything up to there went
  // through.
  cart("for i = 1, 64 do printh('x', 'f' .. i) end printh('again', 'f1') ok = true printh('x', 'f65')");
  EXPECT_EQ(text("ok"), "true") << error_log();
  EXPECT_NE(error_log().find("too many printh files"), std::string::npos) << error_log();
  EXPECT_FALSE(exists(root + "/f65.kql"));
  EXPECT_EQ(vt_test::read_file(root + "/f1.kql"), "x\nagain\n");
  char path[1024];
  // Returns 0 when the path was written and 1 when the request is refused, as for a null name.
  EXPECT_EQ(get_kql_log_file_name("ok.txt", path, 1023, 0), 0);
  EXPECT_EQ(std::string(path), root + "/ok.txt");
  EXPECT_EQ(get_kql_log_file_name("ok.txt", path, 1024, 0), 1);  // buffers above 1,023 are refused
  EXPECT_EQ(get_kql_log_file_name(nullptr, path, 1023, 0), 1);
}

TEST_F(Commands, CdStaysInsideTheRootOnWholeComponents) {
  EXPECT_EQ(prompt_call("cd('..')"), "cd: failed\n");
  EXPECT_EQ(prompt_call("cd('../carts2')"), "cd: failed\n");  // sibling folder sharing the prefix
  EXPECT_EQ(prompt_call("cd('games/../../carts2')"), "cd: failed\n");
  // A leading slash means the root, not the host's file system, and ".." after it is held to the
  // same limit.
  EXPECT_EQ(prompt_call("cd('/../carts2')"), "cd: failed\n");
  EXPECT_EQ(prompt_call("cd('nope')"), "directory not found\n");
  EXPECT_EQ(prompt_call("cd('games')"), "/games/\n");
  // The folder is kept relative to the root with a slash at its end, and the root itself is the
  // empty string. The printed form adds the leading slash. pstate and cart_state hold the same
  // value after a cd.
  EXPECT_STREQ(pstate.current_folder, "games/");
  EXPECT_STREQ(cart_state.current_folder, "games/");
  EXPECT_EQ(prompt_call("cd()"), "directory: /games/\n");
  EXPECT_EQ(prompt_call("cd('..')"), "/\n");
  EXPECT_EQ(prompt_call("cd('games')"), "/games/\n");
  EXPECT_EQ(prompt_call("cd('/')"), "/\n");
  EXPECT_STREQ(pstate.current_folder, "");
  // From a cart outside exec mode the command does nothing.
  pstate.exec_mode = 0;
  cart("cd('games')");
  EXPECT_STREQ(pstate.current_folder, "");
}

TEST_F(Commands, MkdirAndFolder) {
  EXPECT_EQ(prompt_call("mkdir()"), "mkdir [name]\n");
  // "con" is a reserved device name on Windows; it is refused on this host as well.
  EXPECT_EQ(prompt_call("mkdir('con')"), "mkdir failed: illegal path name\n");
  EXPECT_EQ(prompt_call("mkdir('new')"), "");
  EXPECT_TRUE(exists(root + "/new"));
  prompt_call("mkdir('../escape')");  // clamped at the root
  EXPECT_FALSE(exists(base + "/escape"));
  EXPECT_TRUE(exists(root + "/escape"));

  prompt_call("folder()");
  prompt_call("folder('desktop')");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], root + "/");
  // Matches "Desktop" and "desktop" alike, as the path depends on the host.
  EXPECT_NE(opened[1].find("esktop"), std::string::npos) << opened[1];
  EXPECT_EQ(opened[1].back() == '/', false);
  EXPECT_EQ(prompt_call("folder('elsewhere')"),
            "useage: folder [location]\nlocations:\nbackups config hub desktop\n");
  // The unknown location printed the usage text and opened nothing.
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(Commands, ExtcmdFolderOpensAtMostTenTimes) {
  cart("for i = 1, 11 do extcmd('folder') end");
  EXPECT_EQ(opened.size(), 10u);
}

TEST_F(Commands, LsFromACartListsFoldersThenCarts) {
  mkdir((root + "/sub").c_str(), 0755);
  mkdir((root + "/.hid").c_str(), 0755);
  touch(root + "/a.kq");
  touch(root + "/b.txt");
  touch(root + "/c~.kq");
  touch(base + "/outside.kq");
  // Of what is in the root, .hid is left out for its leading dot, b.txt for its extension and
  // c~.kq for its tilde; games comes from SetUp. Folders are listed with a slash at the end.
  cart(
      "t = ls() s = '' for n in all(t) do s ..= n .. ';' end"
      " u = ls('..') s2 = '' for n in all(u) do s2 ..= n .. ';' end");
  EXPECT_EQ(text("s"), "games/;sub/;a.kq;");
  EXPECT_EQ(text("s2"), "games/;sub/;a.kq;");  // ".." stops at the root
  // select('#') tells no result at all from a single nil: a library cart gets 0 values. The call
  // sits in _update so that the id can be set before the next frame makes it.
  cart("function _update() n = select('#', ls()) end");
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "1234");  // a library cart
  frames(1);
  EXPECT_EQ(text("n"), "0");
  pstate.running_cart_lid[0] = 0;
}

TEST_F(Commands, LoadAndSaveOnTheRoot) {
  EXPECT_EQ(prompt_call("save('-x')"), "* save failed *\nillegal filename:\n-x\n");
  EXPECT_EQ(prompt_call("save('a:b')"), "* save failed *\nillegal filename:\na:b\n");
  // save writes the cart's code buffer, not the program loaded in Lua, so the text is put there
  // directly.
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "y = 42");
  EXPECT_EQ(prompt_call("save('out')"), "saved out.kq\n");
  EXPECT_TRUE(exists(root + "/out.kq"));
  EXPECT_EQ(std::string(pstate.current_filename), root + "/out.kq");
  EXPECT_EQ(prompt_call("raw_load('__x')"), "could not load\n");
  // A leading # takes the download path, where the id is refused for its form after the first
  // message is already printed.
  EXPECT_EQ(prompt_call("raw_load('#a.b')"), "downloading.. \nbad cartridge id\n");
  // Overwrites the buffer so that finding "y = 42" again, 6 characters as the message says, can
  // only come from the file.
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "changed");
  EXPECT_EQ(prompt_call("r = raw_load('out')"), "loaded out.kq (6 chars)\n");
  EXPECT_EQ(text("r"), "true");
  EXPECT_STREQ(cart_state.cart->code, "y = 42");
  // A file beside the root cannot be reached with "..".
  touch(base + "/outside.kq", "");
  EXPECT_EQ(prompt_call("r = raw_load('../outside')"), "could not load\n");
  EXPECT_EQ(text("r"), "false");
  // Outside exec mode an existing file raises the overwrite question first.
  pstate.exec_mode = 0;
  pstate.awaiting_answer = 0;
  prompt_call("save('out')");
  EXPECT_EQ(pstate.awaiting_answer, 1);
  prompt_call("save('out')");  // answered: saves
  EXPECT_EQ(pstate.awaiting_answer, 0);
}

TEST_F(Commands, SaveFromARunningCartOutsideExecMode) {
  pstate.exec_mode = 0;
  // The previous test saves in this same mode from the prompt; what differs here is that a cart is
  // running.
  cart("save('x')");
  EXPECT_FALSE(exists(root + "/x.kq"));
}

TEST_F(Commands, HelpLoginScoresubAndPromptOnlyCommands) {
  std::string help = prompt_call("help()");
  EXPECT_NE(help.find("\ncommands\n\nload <filename>  save <filename>\n"), std::string::npos) << help;
  EXPECT_NE(help.find("ctrl-m/-/+ to adjust volume \n\n"), std::string::npos);
  EXPECT_EQ(prompt_call("help(3)"), "try: help <topic> instead. e.g.\nhelp gfx\n");
  // login() returns one nil, not nothing: the count is 1 and tostr gives [nil]. It is called
  // twice, so the message appears twice.
  EXPECT_EQ(prompt_call("a = select('#', login()) b = tostr(login())"),
            "login unavailable\nlogin unavailable\n");
  EXPECT_EQ(text("a"), "1");
  EXPECT_EQ(text("b"), "[nil]");
  // Each call returns nil and 0, but the message is shown for the first call only.
  cart("a, b = scoresub() c, d = scoresub()");
  EXPECT_EQ(text("a"), "<nil>");
  EXPECT_EQ(text("b"), "0");
  ASSERT_EQ(audio_standin::messages().size(), 1u);
  EXPECT_EQ(audio_standin::messages()[0], "high scores not implemented yet!|2000");
  pstate.exec_mode = 0;
  audio_standin::messages().clear();
  kelm_quit = 0;
  cart("help() reboot() shutdown() mkdir('z')");
  EXPECT_FALSE(exists(root + "/z"));
  // 3 is the command that reboot() leaves when called from the prompt.
  EXPECT_NE(pstate.pending_command, 3);
  EXPECT_EQ(kelm_quit, 0);
}

TEST_F(Commands, ExtcmdWords) {
  // The file name is cut at its dot, leaving "shot". The last call passes the number 1 rather than
  // a word and adds no message, so exactly two are expected.
  cart("extcmd('set_filename', 'shot.x') extcmd('breadcrumb') extcmd('nonsense') extcmd(#'x')", 3);
  EXPECT_STREQ(pstate.capture_prefix, "shot");
  std::vector<std::string> want = {"unknown extcmd:breadcrumb|2000", "unknown extcmd:nonsense|2000"};
  EXPECT_EQ(audio_standin::messages(), want);
  // Leaving out the name clears the prefix set above instead of keeping it.
  cart("extcmd('set_filename')");
  EXPECT_STREQ(pstate.capture_prefix, "");
  cart("extcmd('reset') a = 1");
  EXPECT_EQ(pstate.reset_glitch, 1);
  pstate.reset_glitch = 0;
  cart("extcmd('pause')");
  EXPECT_EQ(app.pause_state, 1);
  app.pause_state = 0;
}

TEST_F(Commands, RunStopAndReset) {
  prompt_call("run('p1')");
  EXPECT_EQ(pstate.reset_glitch, 3);
  EXPECT_STREQ(pstate.next_run_param, "p1");
  prompt_call("run()");  // a restart is under way: nothing happens
  EXPECT_STREQ(pstate.next_run_param, "p1");
  // Ends the pending restart by hand, so that the next run() is accepted. Without an argument it
  // clears both the stored parameter "p1" and the current one, "old".
  pstate.reset_glitch = 0;
  snprintf(pstate.run_param, sizeof pstate.run_param, "old");
  prompt_call("run()");
  EXPECT_STREQ(pstate.next_run_param, "");
  EXPECT_STREQ(pstate.run_param, "");
  pstate.reset_glitch = 0;
  cart("function _update() n = (n or 0) + 1 if n == 2 then stop() end end", 3);
  EXPECT_EQ(pstate.pending_command, 2);
  pstate.pending_command = 0;
  // The cart reads the address straight after reset() in the same chunk, so a match with the value
  // seen afterwards shows that the reset acts at once and the cart goes on running.
  cart("poke(0x5F25, 9) cursor_before = 1 reset() c = peek(0x5F25)");
  EXPECT_EQ(number("c"), peek(0x5F25));
  EXPECT_EQ(peek(0x5F25), 6);  // the initial pen colour
}

TEST_F(Commands, InfoReportsTheLimits) {
  // Six tokens: x, =, 1, print, the bracket pair counted once, and x. Fourteen characters: 5, the
  // line break, and 8. info() reads this buffer, not the program that SetUp started.
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "x = 1\nprint(x)");
  std::string out = prompt_call("info()");
  EXPECT_NE(out.find("tokens:         6 /  8192\n"), std::string::npos) << out;
  EXPECT_NE(out.find("chars:         14 / 65535\n"), std::string::npos) << out;
  EXPECT_NE(out.find("compressed: "), std::string::npos) << out;
  EXPECT_NE(out.find(" / 15616\n"), std::string::npos) << out;
}

TEST_F(Commands, LoadFromARunningCartStartsTheLoadedCart) {
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "z = 7");
  prompt_call("save('other')");
  // Replaces the code just saved, so that "z = 7" below can only have come from the load.
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "function _update() end");
  pstate.exec_mode = 0;  // in exec mode the loaded cart is not started
  // The done flag makes the load happen once, although _update may run again before the pending
  // command is taken up. The second argument becomes the label of the run chain's entry, the third
  // the parameter for the next run.
  cart("function _update() if not done then done = true r = load('other', 'bc', 'p=1') end end");
  frames(2);
  EXPECT_EQ(pstate.pending_command, 1);
  EXPECT_STREQ(pstate.next_run_param, "p=1");
  EXPECT_STREQ(cart_state.cart->code, "z = 7");
  EXPECT_EQ(run_chain_items, 1);
  EXPECT_STREQ(get_run_chain_label(), "bc");
  pstate.pending_command = 0;
  // The run chain is kept outside the fixture's own members, so it is emptied before the next
  // test.
  reset_run_chain();
}

TEST_F(Commands, StopWithAMessagePrintsIt) {
  cart("cls() stop('hi', 0, 0, 7) after = true");
  EXPECT_EQ(pstate.pending_command, 2);
  // stop() ends the chunk where it is called, so the assignment after it never runs.
  EXPECT_TRUE(is_nil("after"));
  int lit = 0;
  // Looks over the area of the two letters at the origin. Since cls() came first, pixels of colour
  // 7 there come from the message; only their presence is checked, not the letters' shapes.
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) lit += pixel(x, y) == 7;
  EXPECT_GT(lit, 0);
  pstate.pending_command = 0;
}

TEST_F(Commands, PrinthToTheClipboard) {
  // The name '@clip' sends the text to the clipboard as it is, without the newline that printh
  // adds on the console.
  cart("printh('copied text', '@clip')");
  char *clip = kelm_get_clipboard_text();
  ASSERT_NE(clip, nullptr);
  EXPECT_STREQ(clip, "copied text");
  // The returned text belongs to the caller and is released with the engine's own free function.
  kelm_free(clip);
}

TEST_F(Commands, PromptCommandsThatChangeTheMachineMode) {
  // Set beforehand so that the test can see reboot() clear it.
  app.start_in_browser = 1;
  prompt_call("reboot()");
  EXPECT_EQ(pstate.pending_command, 3);
  EXPECT_EQ(app.start_in_browser, 0);
  pstate.pending_command = 0;
  kelm_quit = 0;
  prompt_call("shutdown()");
  EXPECT_EQ(kelm_quit, 1);
  kelm_quit = 0;
  prompt_call("keyconfig()");
  EXPECT_EQ(pstate.overlay, 1);
  EXPECT_EQ(pstate.btn_blocked[0][4], 1);
  // Called while the key configuration is still up: browse replaces that overlay instead of
  // waiting for it to close.
  prompt_call("browse()");
  EXPECT_EQ(pstate.overlay, 2);
  pstate.overlay = 0;
  EXPECT_EQ(prompt_call("install_games()"), "installing games to /games/\n");
}
