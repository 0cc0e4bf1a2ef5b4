// The system functions of the API (load, run, stop, reset, ls, printh, extcmd, scoresub) on a
// temporary root folder: prompt calls are made as the prompt makes them, cart calls from a
// running cart. The prompt's own commands are tested with the shell.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_text.h"
#include "console/carts/glyph.h"
#include "console/carts/working_cart.h"
#include "console/runtime/api_system.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/report.h"
#include "console/runtime/tests/api_fixture.h"
#include "console/runtime/tests/audio_standin.h"
#include "console/runtime/tests/commands_fixture.h"
#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "tests/support/run_program.h"

using commands_test::exists;
using commands_test::opened;
using commands_test::touch;

class Commands : public commands_test::CommandsOn<api_test::Api> {
 protected:
  void SetUp() override {
    CommandsOn::SetUp();
    audio_standin::messages().clear();
  }
  // Writes the working cart's code as a text cart in the root folder.
  void write_cart(const std::string &name, const std::string &code) {
    zandev_cart *c = kelm_create_zandev_cart();
    snprintf(c->code, KQ_CODE_BUFFER, "%s", code.c_str());
    ASSERT_EQ(kelm_save_zandev_cart(c, (root + "/" + name).c_str()), 0);
    kelm_destroy_zandev_cart(c);
  }
};

TEST_F(Commands, PrinthToStandardOutput) {
  std::string out =
      rt_test::console_output([&] { cart("printh('hello') printh(1.5) printh(nil) printh(true) printh()"); });
  EXPECT_EQ(out, "hello\n1.5\n[nil]\ntrue\n");
}

// Every glyph escapes to UTF-8 on the host, and a text of the widest escapes still fits.
TEST_F(Commands, PrinthEscapesEveryGlyphInFull) {
  std::string glyphs;
  for (int c = 16; c < 256; c++) glyphs += static_cast<char>(c);
  std::string text = glyphs + glyphs + glyphs;
  char *escaped = convert_glyphs_to_escaped_ex(text.c_str(), nullptr, 1);
  ASSERT_NE(escaped, nullptr);
  std::string expected = std::string(escaped) + "\n";
  kelm_free(escaped);
  std::string out = rt_test::console_output(
      [&] { cart("local s = '' for i = 16, 255 do s = s .. chr(i) end printh(s .. s .. s)"); });
  EXPECT_EQ(out, expected);
}

TEST_F(Commands, PrinthLogFilesStayInTheRootAndFollowTheNameRules) {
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
  // Any "..", even one that stays inside the root.
  const char *refused[] = {"'Bad.txt'", "'../a.txt'", "'games/../../x'", "'a:b'",
                           "'x\\\\y'",  "'a..b.txt'", "'a`b'",           "'a{b'"};
  for (const char *name : refused) {
    cart(std::string("printh('x', ") + name + ")");
    EXPECT_NE(error_log().find("printh: bad log file name"), std::string::npos) << name << "\n"
                                                                                << error_log();
  }
  EXPECT_FALSE(exists(base + "/a.txt.kql"));
  EXPECT_FALSE(exists(base + "/a.txt"));
  EXPECT_FALSE(exists(root + "/a..b.txt"));
}

TEST_F(Commands, PrinthLimitsTheNumberOfFiles) {
  cart("for i = 1, 64 do printh('x', 'f' .. i) end printh('again', 'f1') ok = true printh('x', 'f65')");
  EXPECT_EQ(text("ok"), "true") << error_log();
  EXPECT_NE(error_log().find("too many printh files"), std::string::npos) << error_log();
  EXPECT_FALSE(exists(root + "/f65.kql"));
  EXPECT_EQ(vt_test::read_file(root + "/f1.kql"), "x\nagain\n");
  char path[1024];
  EXPECT_EQ(get_kql_log_file_name("ok.txt", path, 1023, 0), 0);
  EXPECT_EQ(std::string(path), root + "/ok.txt");
  EXPECT_EQ(get_kql_log_file_name("ok.txt", path, 1024, 0), 1);  // buffers above 1,023 are refused
  EXPECT_EQ(get_kql_log_file_name(nullptr, path, 1023, 0), 1);
}

// A log file's name is held at 127 characters (a longer one is no name: nothing is written, and
// nothing said); the carts folder, the current folder, the name and four more at 1,022; the
// fourth argument writes on the desktop.
TEST_F(Commands, PrinthNamesAndPathsAtTheirBounds) {
  reset_command_rate_limits();
  snprintf(cconfig.desktop_path, sizeof cconfig.desktop_path, "%s/desktop_folder", base.c_str());
  const std::string name127 = std::string(123, 'n') + ".txt";
  cart("printh('long', '" + name127 + "') printh('longer', 'n" + name127 +
       "') printh('desk', 'd.txt', false, true) done = true");
  ASSERT_EQ(text("done"), "true") << error_log();
  EXPECT_EQ(vt_test::read_file(root + "/" + name127), "long\n");
  EXPECT_FALSE(exists(root + "/n" + name127));
  EXPECT_EQ(vt_test::read_file(base + "/desktop_folder/d.txt"), "desk\n");
  EXPECT_FALSE(exists(root + "/d.txt"));

  // A current folder that leaves room for a name of 100 characters and no more.
  const size_t room = 1022 - 4 - 100 - zandev_root_folder().size();
  std::string folder;
  while (folder.size() < room) {
    const size_t left = room - folder.size();
    folder += std::string(left > 201 ? 200 : left - 1, 'f') + "/";
    ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0) << folder.size();
  }
  snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", folder.c_str());
  const std::string name100 = std::string(96, 'm') + ".txt";
  cart("printh('fits', '" + name100 + "') done2 = true printh('too long', 'm" + name100 + "')");
  EXPECT_EQ(text("done2"), "true") << error_log();
  EXPECT_EQ(vt_test::read_file(root + "/" + folder + name100), "fits\n");
  EXPECT_NE(error_log().find("printh: bad log file name"), std::string::npos) << error_log();
  EXPECT_FALSE(exists(root + "/" + folder + "m" + name100));

  // The lengths on the way in and the path on the way out are held to the buffer it is given.
  char path[1024];
  const size_t need = 6 + zandev_root_folder().size() + folder.size() + 4;  // "ok.txt"
  EXPECT_EQ(get_kql_log_file_name("ok.txt", path, need, 0), 1);
  EXPECT_EQ(get_kql_log_file_name("ok.txt", path, need + 1, 0), 0);
  const std::string on_desk = base + "/desktop_folder/ok.txt";
  pstate.current_folder[0] = 0;
  ASSERT_GT(on_desk.size(), 6 + zandev_root_folder().size() + 4);
  // The path and its terminator fill the buffer given; one byte less refuses it, and nothing is
  // written past the size given.
  for (size_t size : {on_desk.size(), on_desk.size() + 1, on_desk.size() + 2}) {
    SCOPED_TRACE(size);
    memset(path, '#', sizeof path);
    EXPECT_EQ(get_kql_log_file_name("ok.txt", path, size, 1), size > on_desk.size() ? 0 : 1);
    if (size > on_desk.size()) {
      EXPECT_EQ(std::string(path), on_desk);
    }
    EXPECT_EQ(path[size], '#');
  }
  cconfig.desktop_path[0] = 0;
}

// The log files of a session take at most 10,485,759 bytes of text: the write that reaches it
// exactly is kept, a byte more is refused.
TEST_F(Commands, PrinthTakesTenMegabytesASession) {
  reset_command_rate_limits();
  cart(
      "s = 'x' for i = 1, 16 do s ..= s end"
      " for i = 1, 159 do printh(s, 'big') end printh(sub(s, 2), 'big') full = true"
      " printh('y', 'big') after = true");
  EXPECT_EQ(text("full"), "true") << error_log();
  EXPECT_TRUE(is_nil("after"));
  EXPECT_NE(error_log().find("printh: too much log data (10mb max)"), std::string::npos) << error_log();
  struct stat st {};
  ASSERT_EQ(stat((root + "/big.kql").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 159 * 65537 + 65536);
  reset_command_rate_limits();
}

TEST_F(Commands, ExtcmdFolderOpensAtMostTenTimes) {
  cart("for i = 1, 11 do extcmd('folder') end");
  EXPECT_EQ(opened().size(), 10u);
}

TEST_F(Commands, LsFromACartListsFoldersThenCarts) {
  mkdir((root + "/sub").c_str(), 0755);
  mkdir((root + "/.hid").c_str(), 0755);
  touch(root + "/a.kq");
  touch(root + "/b.txt");
  touch(root + "/c~.kq");
  touch(base + "/outside.kq");
  cart(
      "t = ls() s = '' for n in all(t) do s ..= n .. ';' end"
      " u = ls('..') s2 = '' for n in all(u) do s2 ..= n .. ';' end");
  EXPECT_EQ(text("s"), "games/;sub/;a.kq;");
  EXPECT_EQ(text("s2"), "");  // ".." above the root lists nothing
  cart("function _update() n = select('#', ls()) end");
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "1234");  // a library cart
  frames(1);
  EXPECT_EQ(text("n"), "0");
  pstate.running_cart_lid[0] = 0;
}

TEST_F(Commands, LoadOnTheRoot) {
  write_cart("out.kq", "y = 42");
  EXPECT_EQ(prompt_call("raw_load('__x')"), "could not load\n");
  // Without the shell a bad library id is a Lua error in the calling state.
  EXPECT_EQ(prompt_call("raw_load('#a.b')"), "downloading.. \nerror: bad cartridge id\n");
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "changed");
  // The working cart has unsaved changes and no one is asked here: a cart that loads in its
  // place has them kept in a backup first, named.
  const std::string loaded = prompt_call("r = raw_load('out')");
  EXPECT_EQ(loaded.rfind("unsaved changes kept as\n@backup/", 0), 0u) << loaded;
  EXPECT_NE(loaded.find(".kq\nloaded out.kq (6 chars)\n"), std::string::npos) << loaded;
  EXPECT_EQ(text("r"), "true");
  EXPECT_STREQ(cart_state.cart->code, "y = 42");
  EXPECT_EQ(std::string(cart_state.cart_filename), root + "/out.kq");
  // A file beside the root cannot be reached with "..".
  touch(base + "/outside.kq", "");
  EXPECT_EQ(prompt_call("r = raw_load('../outside')"), "could not load: outside the carts folder\n");
  EXPECT_EQ(text("r"), "false");
}

// A load that fails says "could not load" at the prompt, naming only a newer version and code
// over the size limit; a running cart's load() prints nothing and answers false, and the
// working cart stays.
TEST_F(Commands, FailedLoadsAtThePromptAndFromACart) {
  touch(root + "/empty.kq", "");
  const std::string signature = "\x89PNG\r\n\x1a\n";
  touch(root + "/broken.kq.png", signature + std::string(64, '\x01'));
  touch(root + "/future.kq", "zandev cartridge // x\nversion 99\n__lua__\na = 1\n");
  touch(root + "/long.kq", "zandev cartridge // x\nversion 43\n__lua__\n" + std::string(70000, 'a') + "\n");
  ASSERT_EQ(mkdir((root + "/folder.kq").c_str(), 0755), 0);
  struct Case {
    const char *name, *said;
  } cases[] = {
      {"nothing", "could not load\n"},
      {"empty", "could not load\n"},
      {"broken.kq.png", "could not load\n"},
      {"folder.kq", "could not load\n"},
      {"future", "could not load: future version\n"},
      {"long", "could not load: code size > 64k\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(prompt_call(("r = raw_load('" + std::string(c.name) + "')").c_str()), c.said) << c.name;
    EXPECT_EQ(text("r"), "false") << c.name;
  }
  for (const Case &c : cases) {
    const std::string code = "r = load('" + std::string(c.name) + "')";
    EXPECT_EQ(rt_test::console_output([&] { cart(code, 3); }), "") << c.name;  // a load takes its frame
    EXPECT_EQ(text("r"), "false") << c.name;
    EXPECT_EQ(std::string(cart_state.cart_filename).find(c.name), std::string::npos) << c.name;
    EXPECT_EQ(audio_standin::messages().size(), 0u) << c.name;  // nothing over the cart's screen
  }
}

TEST_F(Commands, ScoresubSaysOnceThatThereAreNoHighScores) {
  cart("a, b = scoresub() c, d = scoresub()");
  EXPECT_EQ(text("a"), "<nil>");
  EXPECT_EQ(text("b"), "0");
  ASSERT_EQ(audio_standin::messages().size(), 1u);
  EXPECT_EQ(audio_standin::messages()[0], "high scores not implemented yet!|2000");
}

TEST_F(Commands, ExtcmdWords) {
  cart("extcmd('set_filename', 'shot.x') extcmd('breadcrumb') extcmd('nonsense') extcmd(#'x')", 3);
  EXPECT_STREQ(capture_filename, "shot");
  std::vector<std::string> want = {"unknown extcmd:breadcrumb|2000", "unknown extcmd:nonsense|2000"};
  EXPECT_EQ(audio_standin::messages(), want);
  cart("extcmd('set_filename')");
  EXPECT_STREQ(capture_filename, "");
  cart("extcmd('reset') a = 1");
  EXPECT_EQ(pstate.reset_glitch, RESET_GLITCH_REQUESTED);
  pstate.reset_glitch = RESET_GLITCH_IDLE;
  // The time of the last restart is the shell's, shared with the restart key: a restart less
  // than 500 ms after it is held off.
  EXPECT_EQ(kelm_get_time() - *zandev_shell().last_reset_time() <= 500, true);
  cart("extcmd('reset') a = 1");
  EXPECT_EQ(pstate.reset_glitch, RESET_GLITCH_IDLE);
  *zandev_shell().last_reset_time() -= 1000;
  cart("extcmd('reset') a = 1");
  EXPECT_EQ(pstate.reset_glitch, RESET_GLITCH_REQUESTED);
  pstate.reset_glitch = RESET_GLITCH_IDLE;
  // On a clock the test sets: 500 ms after the last restart is too soon, 501 is not.
  kelm_seam_set_time(100000);
  for (const int since : {500, 501}) {
    *zandev_shell().last_reset_time() = 100000 - since;
    cart("extcmd('reset') a = 1");
    EXPECT_EQ(pstate.reset_glitch, since > 500 ? RESET_GLITCH_REQUESTED : RESET_GLITCH_IDLE) << since;
    pstate.reset_glitch = RESET_GLITCH_IDLE;
  }
  kelm_seam_clear_time();
  // One breadcrumb is a way back.
  write_cart("menu.kq", "m = 1");
  add_run_chain_item((root + "/menu.kq").c_str(), "menu", 0);
  cart("extcmd('go_back')");
  EXPECT_EQ(run_chain_items, 0);
  EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
  EXPECT_STREQ(cart_state.cart->code, "m = 1");
  pstate.pending_command = COMMAND_NONE;
  cart("extcmd('pause')");
  EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
  app.pause_state = PAUSE_CLOSED;
}

// The name a cart sets is the name its captures get (the command once wrote a field that the
// capture namer never read), and a new run forgets it.
TEST_F(Commands, SetFilenameNamesTheCartsCaptures) {
  cart("extcmd('set_filename', 'my shot.png') extcmd('screen', 1, 1)");
  EXPECT_TRUE(exists(root + "/my shot.png"));
  EXPECT_EQ(audio_standin::messages().back(), "saved image|1500");
  cart("extcmd('screen', 1, 1)");
  EXPECT_STREQ(capture_filename, "");
  EXPECT_FALSE(exists(root + "/my shot_0.png"));
}

TEST_F(Commands, RunStopAndReset) {
  prompt_call("run('p1')");
  EXPECT_EQ(pstate.reset_glitch, RESET_GLITCH_RUN);
  EXPECT_STREQ(pstate.next_run_param, "p1");
  prompt_call("run()");  // a restart is under way: nothing happens
  EXPECT_STREQ(pstate.next_run_param, "p1");
  pstate.reset_glitch = RESET_GLITCH_IDLE;
  snprintf(pstate.run_param, sizeof pstate.run_param, "old");
  prompt_call("run()");
  EXPECT_STREQ(pstate.next_run_param, "");
  EXPECT_STREQ(pstate.run_param, "");
  pstate.reset_glitch = RESET_GLITCH_IDLE;
  cart("function _update() n = (n or 0) + 1 if n == 2 then stop() end end", 3);
  EXPECT_EQ(pstate.pending_command, COMMAND_SUSPEND);
  pstate.pending_command = COMMAND_NONE;
  cart("poke(0x5F25, 9) cursor_before = 1 reset() c = peek(0x5F25)");
  EXPECT_EQ(number("c"), peek(0x5F25));
  EXPECT_EQ(peek(0x5F25), 6);  // the initial pen colour
}

// A breadcrumb of two characters or more is a way back; one of a single character is none.
TEST_F(Commands, LoadFromARunningCartStartsTheLoadedCart) {
  const struct {
    const char *args;
    int crumbs;
    const char *param;
  } loads[] = {{"'bc', 'p=1'", 1, "p=1"}, {"'bc'", 1, ""}, {"'b'", 0, ""}};
  for (const auto &l : loads) {
    SCOPED_TRACE(l.args);
    write_cart("other.kq", "z = 7");
    snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "function _update() end");
    pstate.exec_mode = EXEC_INTERACTIVE;  // in exec mode the loaded cart is not started
    cart(std::string("function _update() if not done then done = true r = load('other', ") + l.args +
         ") end end");
    frames(2);
    EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
    EXPECT_STREQ(pstate.next_run_param, l.param);
    EXPECT_STREQ(cart_state.cart->code, "z = 7");
    EXPECT_EQ(run_chain_items, l.crumbs);
    if (l.crumbs) {
      EXPECT_STREQ(get_run_chain_label(), "bc");
    }
    pstate.pending_command = COMMAND_NONE;
    reset_run_chain();
  }
}

// A load at the prompt without a breadcrumb forgets the way back.
TEST_F(Commands, LoadAtThePromptForgetsTheBreadcrumbs) {
  write_cart("other.kq", "z = 7");
  add_run_chain_item((root + "/menu.kq").c_str(), "menu", 0);
  ASSERT_EQ(run_chain_items, 1);
  prompt_call("load('other')");
  EXPECT_STREQ(cart_state.cart->code, "z = 7");
  EXPECT_EQ(run_chain_items, 0);
}

TEST_F(Commands, StopWithAMessagePrintsIt) {
  cart("cls() stop('hi', 0, 0, 7) after = true");
  EXPECT_EQ(pstate.pending_command, COMMAND_SUSPEND);
  EXPECT_TRUE(is_nil("after"));
  int lit = 0;
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) lit += pixel(x, y) == 7;
  EXPECT_GT(lit, 0);
  pstate.pending_command = COMMAND_NONE;
  // A message alone is printed at the cursor in the pen colour.
  cart("cls() cursor(0, 0, 7) stop('hi')");
  lit = 0;
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) lit += pixel(x, y) == 7;
  EXPECT_GT(lit, 0);
  pstate.pending_command = COMMAND_NONE;
}

TEST_F(Commands, PrinthToTheClipboard) {
  cart("printh('copied text', '@clip')");
  char *clip = kelm_get_clipboard_text();
  ASSERT_NE(clip, nullptr);
  EXPECT_STREQ(clip, "copied text");
  kelm_free(clip);
}

// A library id at each end of its length and of each range of its characters, and one past: 1 to
// 63 letters, digits, '-' and '_' are fetched; an empty id, 64 characters, or any character just
// outside the ranges is refused (some already as a file name).
TEST_F(Commands, LibraryIdsAtEachBoundAndOnePast) {
  const struct {
    std::string id;
    bool fetched;
  } cases[] = {
      {"", false},
      {"a", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"`", false},
      {"z", true},
      {"{", false},
      {"@", false},
      {"A", true},
      {"Z", true},
      {"[", false},
      {"/", false},
      {"0", true},
      {"9", true},
      {"a-_", true},
  };
  for (const auto &c : cases) {
    const std::string said = prompt_call(("r = raw_load('#" + c.id + "')").c_str());
    const bool refused = said.find("bad cartridge id") != std::string::npos ||
                         said.find("illegal filename") != std::string::npos;
    EXPECT_EQ(!refused, c.fetched) << c.id << ": " << said;
  }
}

// Names at the length limits and one past: 512 characters in all, 255 after the last '/'.
TEST_F(Commands, LongNamesAtEachBoundAndOnePast) {
  const struct {
    std::string name;
    bool refused;
  } cases[] = {
      {std::string(255, 'a'), false},
      {std::string(256, 'a'), true},
      {"d/" + std::string(255, 'a'), false},
      {"d/" + std::string(256, 'a'), true},
      {std::string(256, 'd') + "/" + std::string(255, 'a'), false},
      {std::string(257, 'd') + "/" + std::string(255, 'a'), true},
  };
  for (const auto &c : cases) {
    bool refused = false;
    rt_test::console_output([&] { refused = zandev_refuse_long_name("load", c.name.c_str()); });
    EXPECT_EQ(refused, c.refused) << c.name.size();
  }
}

// stop puts the camera's four register bytes back to 0 and leaves the register after them; reset
// puts the whole register page back, its last byte too.
TEST_F(Commands, StopAndResetPutBackTheirRegistersToTheLast) {
  const int last = peek(0x5F7F);
  cart("camera(-1, -1) poke(0x5f2c, 1) stop()");
  for (int a = 0x5F28; a < 0x5F2C; a++) EXPECT_EQ(peek(a), 0) << std::hex << a;
  EXPECT_EQ(peek(0x5F2C), 1);
  cart("poke(0x5f7f, 0x5a) reset() v = peek(0x5f7f)");
  EXPECT_EQ(number("v"), last);
}
