// The terminal as a user types into it: paths as people type them (relative, with . and ..)
// in its commands and in the machine's file functions, and long output that shows as it comes
// and stops on Ctrl+C. TV_DESKTOP_SHOTS=folder keeps a PNG of each screen checked.
#include <gtest/gtest.h>
#include <SDL_syswm.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "tests/support/file_size_limit.h"
#include "workstation/host/host.h"

namespace {

using namespace tv_screen;

constexpr uint32_t kOut = 0xf2f0d8, kIn = 0x9fc46b, kDim = 0x9a9aa6, kErr = 0xe86a5c, kTerminalBg = 0x1a1c2c;

class Terminal : public ::testing::Test {
 protected:
  static inline std::string user;
  static inline bool started = false;

  static void SetUpTestSuite() { user = shared_user("TV_TERMINAL_HOME", "tvterm"); }

  void SetUp() override { ASSERT_TRUE(boot_desktop(user, &started)); }
};

bool on_terminal(const std::string &s, uint32_t fg = kOut) { return find_text(s, fg, kTerminalBg) >= 0; }

// cd, ls, cat, edit, files and run take paths relative to the terminal's folder, with . and ..
// folded and never above /; a command name followed by such a path is never read as Lua.
TEST_F(Terminal, CommandsTakePathsAsTyped) {
  mkdir((user + "/drive/g").c_str(), 0755);
  mkdir((user + "/drive/g/sub").c_str(), 0755);
  vt_test::write_file(user + "/drive/g/a.lua", "-- the a file\n");
  vt_test::write_file(user + "/drive/top.txt", "the top note");
  type_line("cd /g/sub");
  type_line("cd ..");
  EXPECT_TRUE(on_terminal("/g> ", kIn)) << "cd .. goes up a folder";
  EXPECT_FALSE(on_terminal("line 1: syntax error near '..'", kErr));
  type_line("cls");
  type_line("ls ..");
  EXPECT_TRUE(on_terminal("g/"));
  EXPECT_TRUE(on_terminal("top.txt"));
  type_line("ls ./sub/..");
  EXPECT_TRUE(on_terminal("a.lua"));
  type_line("cat ../top.txt");
  EXPECT_TRUE(on_terminal("the top note"));
  keep_shot("terminal_paths");
  type_line("cd ../");
  EXPECT_TRUE(on_terminal("/> ", kIn));
  type_line("cd g/sub/../../../..");
  EXPECT_TRUE(on_terminal("/> ", kIn)) << "never above /";
  type_line("cd ./g");
  type_line("cls");

  type_line("edit ./a.lua");
  // the editor opens in front with the keys; the terminal gets them back by a click
  EXPECT_TRUE(wait_until([] { return find_text("/g/a.lua", kDim, 0x44444f) >= 0; }, 60));
  keep_shot("terminal_edit_relative");
  click(30, 150);
  frames(4);
  EXPECT_TRUE(on_terminal("editing /g/a.lua", kDim));
  EXPECT_FALSE(on_terminal("<name> expected near '/'", kErr));

  // the machine's file functions take the same paths from a line of Lua
  type_line("cls");
  type_line("mkdir(\"./new\") store(\"new/../b.txt\", \"bee\", \"\") cp(\"./a.lua\", \"../c.lua\")");
  type_line("fetch(\"./b.txt\"), fstat(\"../c.lua\"), fstat(\"/g/new\"), #ls(\"..\") > 0");
  EXPECT_TRUE(wait_until([] { return on_terminal("bee  file  folder  true"); }));
  EXPECT_EQ(vt_test::read_file(user + "/drive/c.lua"), "-- the a file\n");
  // a command name followed by a call, an index or an assignment is still Lua
  type_line("ls.x, type(cd)");
  EXPECT_TRUE(wait_until(
      [] { return on_terminal("line 1: attempt to index a function value (global 'ls')", kErr); }));
  type_line("cd /");
}

// A pipe in a folder holds nothing up: ls (which asks each entry's kind) lists the folder at
// once and the clock goes on, and reading the pipe is refused with its kind.
TEST_F(Terminal, AFolderHoldingAPipeIsListedAtOnce) {
  const std::string folder = user + "/drive/pipes";
  mkdir(folder.c_str(), 0755);
  ASSERT_EQ(mkfifo((folder + "/fifo.txt").c_str(), 0644), 0);
  vt_test::write_file(folder + "/later.txt", "x");
  type_line("cls");
  type_line("ls /pipes");
  EXPECT_TRUE(wait_until([] { return on_terminal("later.txt"); }));
  EXPECT_TRUE(on_terminal("fifo.txt"));
  type_line("select(3, fetch(\"/pipes/fifo.txt\"))");
  EXPECT_TRUE(wait_until([] { return on_terminal("fetch: /pipes/fifo.txt is a pipe, not a file"); }));
  keep_shot("terminal_pipe");
  type_line("cls");
  unlink((folder + "/fifo.txt").c_str());
}

// mkdir, cp, mv and rm typed as commands, with paths as typed: each says what it did, and
// refuses what would lose something (writing over a file, a name that would be hidden, a file
// open in an editor) with why; rm of a folder asks first and only y deletes. cd to a file and
// cat of nothing say what to do.
TEST_F(Terminal, FileCommandsSayWhatTheyDidAndRefuseWhatWouldLoseWork) {
  const std::string d = user + "/drive";
  mkdir((d + "/f").c_str(), 0755);
  mkdir((d + "/f/sub").c_str(), 0755);
  vt_test::write_file(d + "/f/a.lua", "A");
  vt_test::write_file(d + "/f/b.lua", "B");
  vt_test::write_file(d + "/f/sub/x.txt", "X");
  struct stat st {};
  auto exists = [&](const std::string &rel) { return stat((d + rel).c_str(), &st) == 0; };
  type_line("cd /f");
  struct Case {
    const char *line, *says;
    bool refused;
  };
  const Case cases[] = {
      {"mkdir g", "made the folder /f/g", false},
      {"mkdir g", "mkdir: /f/g is there already", true},
      {"mkdir .secret", "mkdir: not a name: .secret: use letters, digits, - . _ (no . first)", true},
      {"mkdir no/such/x", "mkdir: no folder /f/no/such to make it in", true},
      {"cd a.lua", "cd: /f/a.lua is a file, not a folder", true},
      {"cat", "cat: which file? (cat notes.txt)", true},
      {"cp a.lua g", "copied /f/a.lua to /f/g/a.lua", false},
      {"cp a.lua b.lua", "cp: /f/b.lua is there already: nothing is", true},
      {"cp nothere.lua c.lua", "cp: nothing at /f/nothere.lua", true},
      {"cp a.lua .hidden.lua", "cp: not a name: .hidden.lua", true},
      {"mv b.lua ../b2.lua", "moved /f/b.lua to /b2.lua", false},
      {"mv a.lua g", "mv: /f/g/a.lua is there already: nothing is", true},
      {"mv sub sub/in", "mv: a folder cannot go inside itself", true},
      {"rm g/a.lua", "deleted /f/g/a.lua", false},
      {"rm missing", "rm: nothing at /f/missing", true},
      {"rm /", "rm: / is the whole drive: not deleted", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    type_line("cls");
    type_line(c.line);
    EXPECT_TRUE(wait_until([&] { return on_terminal(c.says, c.refused ? kErr : kDim); }, 60));
    EXPECT_FALSE(on_terminal("syntax error", kErr));
  }
  EXPECT_TRUE(exists("/f/g") && exists("/f/a.lua") && exists("/b2.lua"));
  EXPECT_FALSE(exists("/f/b.lua") || exists("/f/g/a.lua") || exists("/f/.secret"));
  EXPECT_EQ(vt_test::read_file(d + "/b2.lua"), "B");

  // a folder goes only after a question, and only y deletes it
  type_line("cls");
  type_line("rm sub");
  ASSERT_TRUE(wait_until([] { return on_terminal("delete the folder /f/sub and all it holds?", kIn); }, 60));
  EXPECT_TRUE(on_terminal("y delete   n, enter, escape keep it", kIn));
  keep_shot("terminal_rm_asks");
  press(SDL_SCANCODE_A);
  push_text("a");
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(wait_until([] { return on_terminal("kept /f/sub", kDim); }, 60));
  EXPECT_TRUE(exists("/f/sub/x.txt"));
  type_line("rm ../f/sub");
  ASSERT_TRUE(wait_until([] { return on_terminal("delete the folder /f/sub and all it holds?", kIn); }, 60));
  press(SDL_SCANCODE_Y);
  EXPECT_TRUE(wait_until([] { return on_terminal("deleted /f/sub", kDim); }, 60));
  EXPECT_FALSE(exists("/f/sub"));

  // a file open in an editor is not removed, moved or copied onto
  type_line("edit a.lua");
  ASSERT_TRUE(wait_until([] { return find_text("/f/a.lua", kDim, 0x44444f) >= 0; }, 120));
  click(30, 150);
  frames(4);
  type_line("cls");
  const Case open_cases[] = {
      {"rm a.lua", "rm: cannot delete it: /f/a.lua is open in an", true},
      {"mv a.lua z.lua", "mv: cannot move it: /f/a.lua is open in an", true},
      {"cp(\"/b2.lua\", \"a.lua\")", "cp: cannot copy onto it: /f/a.lua is open", false},
  };
  for (const Case &c : open_cases) {
    SCOPED_TRACE(c.line);
    type_line("cls");
    type_line(c.line);
    EXPECT_TRUE(wait_until([&] { return on_terminal(c.says, c.refused ? kErr : kOut); }, 60));
  }
  keep_shot("terminal_open_refused");
  EXPECT_EQ(vt_test::read_file(d + "/f/a.lua"), "A");
  EXPECT_FALSE(exists("/f/z.lua"));

  // help lists them, and tells more of each
  type_line("cls");
  type_line("help rm");
  EXPECT_TRUE(wait_until([] { return on_terminal("rm NAME"); }, 60));
  type_line("cd /");
}

// A key as the host sends it: down, the text it types (in the same frame, or in the next one
// when `later`), up.
void type_key(SDL_Scancode sc, const char *text, bool later) {
  push_key(sc);
  if (!later) push_text(text);
  frames(1);
  if (later) push_text(text);
  frames(2);
  push_key(sc, false);
  frames(2);
}

// The key that answers one of the terminal's questions types nothing into the next line, whether
// the host sends its text in the key's frame or in the next one.
TEST_F(Terminal, TheKeyThatAnswersAQuestionTypesNothing) {
  const std::string d = user + "/drive";
  struct Case {
    SDL_Scancode sc;
    const char *text;
    bool later, deletes;
  };
  const Case cases[] = {{SDL_SCANCODE_Y, "y", false, true},
                        {SDL_SCANCODE_N, "n", false, false},
                        {SDL_SCANCODE_Y, "y", true, true},
                        {SDL_SCANCODE_N, "n", true, false}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.later ? ", its text a frame later" : ""));
    const std::string name = "asked" + std::to_string(n++);
    mkdir((d + "/" + name).c_str(), 0755);
    vt_test::write_file(d + "/" + name + "/x.txt", "X");
    type_line("cls");
    type_line("rm /" + name);
    ASSERT_TRUE(wait_until(
        [&] { return on_terminal("delete the folder /" + name + " and all it holds?", kIn); }, 60));
    type_key(c.sc, c.text, c.later);
    EXPECT_TRUE(
        wait_until([&] { return on_terminal((c.deletes ? "deleted /" : "kept /") + name, kDim); }, 60));
    EXPECT_TRUE(on_terminal("/> ", kIn));
    EXPECT_FALSE(on_terminal(std::string("/> ") + c.text, kIn)) << "the answer was typed into the next line";
    type_line("print(\"next\" .. 1)");
    EXPECT_TRUE(wait_until([] { return on_terminal("next1"); }, 60));
    EXPECT_TRUE(on_terminal("> print(\"next\" .. 1)", kIn));
  }
}

// Every word typed after a command counts: one too many is refused and named, and nothing is
// done with the rest; quotes make one word. A missing path is said one way by every command,
// a dot name is refused by edit with the naming rule, and norm refuses a path it cannot fold
// without naming another file.
TEST_F(Terminal, EveryTypedWordCountsAndEachRefusalSaysWhy) {
  const std::string d = user + "/drive";
  mkdir((d + "/w").c_str(), 0755);
  mkdir((d + "/w/box").c_str(), 0755);
  mkdir((d + "/w/small").c_str(), 0755);
  vt_test::write_file(d + "/w/b.lua", "B");
  vt_test::write_file(d + "/w/small/main.lua", "-- a cart\n");
  const std::string twin =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\n--[[vok]]\n\"cls(3)\"\n:: [eoc]\n";
  vt_test::write_file(d + "/w/twin.tvq", twin);
  struct stat st {};
  auto exists = [&](const std::string &rel) { return stat((d + rel).c_str(), &st) == 0; };
  type_line("cd /w");
  struct Case {
    const char *line, *says;
    uint32_t colour;
  };
  const Case cases[] = {
      {"cp b.lua c d.lua", "cp: too many words: d.lua (cp FROM TO takes two; a name holds no blanks)", kErr},
      {"mv b.lua e f g", "mv: too many words: f g (mv FROM TO takes two", kErr},
      {"cd box sub", "cd: too many words: sub (cd FOLDER takes one", kErr},
      {"mkdir my dir", "mkdir: too many words: dir (mkdir NAME takes one", kErr},
      {"edit a b.lua", "edit: too many words: b.lua (edit FILE takes one", kErr},
      {"pwd now", "pwd: too many words: now (pwd takes none)", kErr},
      {"kill 5 6", "kill: too many words: 6 (kill ID takes one)", kErr},
      {"mkdir \"my dir\"", "mkdir: not a name: my dir: use letters, digits, - . _ (no . first)", kErr},
      {"cp b.lua \"g h\"", "cp: not a name: g h: use letters", kErr},
      {"cat \"b.lua", "cat: a quote (\") is not closed", kErr},
      {"mkdir \"q\"", "made the folder /w/q", kDim},
      // a word that starts with - is an option, which no command takes; ./ makes it a name
      {"mkdir -x",
       "mkdir: unknown option -x: no command here takes options (a name that starts with - is typed ./-x)",
       kErr},
      {"rm -r", "rm: unknown option -r: no command here takes options", kErr},
      {"ls -l", "ls: unknown option -l: no command here takes options", kErr},
      {"kill -9", "kill: unknown option -9: no command here takes options (kill ID ends one process", kErr},
      {"mkdir ./-x", "made the folder /w/-x", kDim},
      {"ls", "-x/", kOut},
      {"mkdir", "mkdir: which folder? (mkdir games)", kErr},
      {"mkdir .", "mkdir: /w is there already", kErr},
      {"mkdir /", "mkdir: / is there already", kErr},
      {"cat nothing.txt", "cat: nothing at /w/nothing.txt", kErr},
      {"cd nothing", "cd: nothing at /w/nothing", kErr},
      {"ls nothing", "ls: nothing at /w/nothing", kErr},
      {"files nothing", "files: nothing at /w/nothing", kErr},
      {"export nothing", "export: nothing at /w/nothing", kErr},
      {"edit .x.lua", "edit: cannot open /w/.x.lua: not a name: .x.lua: use letters, digits", kErr},
      {"edit .cart", "edit: cannot open /w/.cart: not a name: .cart", kErr},
      {"edit box/.h/x.lua", "edit: cannot open /w/box/.h/x.lua: not a name: .h", kErr},
      {"cp b.lua small", "cp: /w/small is a cart: nothing goes into a cart or over it", kErr},
      // nor into one, at any depth, in any form
      {"cp b.lua small/extra.lua", "cp: /w/small/extra.lua is in the cart /w/small: nothing goes into a",
       kErr},
      {"mv b.lua small/sub/b.lua", "mv: /w/small/sub/b.lua is in the cart /w/small: nothing goes into", kErr},
      {"cp b.lua twin.tvq/x.lua", "cp: /w/twin.tvq/x.lua is in the cart /w/twin.tvq: nothing goes into",
       kErr},
      {"norm(\"/a/\" .. string.rep(\"n\", 300) .. \"/b\")", "nil  bad path: a name of 255 characters or more",
       kOut},
      {"norm(\"/a\\0/b\")", "nil  bad path: it holds a NUL character", kOut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    type_line("cls");
    type_line(c.line);
    EXPECT_TRUE(wait_until([&] { return on_terminal(c.says, c.colour); }, 60));
  }
  keep_shot("terminal_words");
  // nothing was done with part of a line
  EXPECT_TRUE(exists("/w/b.lua"));
  EXPECT_TRUE(exists("/w/-x"));
  for (const char *rel : {"/w/c", "/w/-r", "/w/-l", "/w/e", "/w/my", "/w/g h", "/w/my dir", "/w/.x.lua",
                          "/w/small/b.lua", "/w/small/extra.lua", "/w/small/sub"})
    EXPECT_FALSE(exists(rel)) << rel;
  EXPECT_EQ(vt_test::read_file(d + "/w/twin.tvq"), twin);
  type_line("cd /");
}

// A path the terminal cannot follow is refused with why, and the terminal stays where its prompt
// says: a folder path of 256 characters (one more than the working folder holds), a path under
// a file, a folder that is not there; the Lua cd answers nil and the same reason. Control
// characters in a typed path are shown escaped, on the message's one line.
TEST_F(Terminal, PathsItCannotFollowAreRefusedWithWhy) {
  const std::string d = user + "/drive", c200(200, 'c'), d54(54, 'd');
  const std::string deep256 = "/" + c200 + "/" + d54;  // one character more than the folder holds
  mkdir((d + "/" + c200).c_str(), 0755);
  mkdir((d + deep256).c_str(), 0755);
  vt_test::write_file(d + "/note.txt", "n");
  type_line("cd /");
  type_line("cls");
  type_line("cd " + deep256);
  EXPECT_TRUE(wait_until(
      [] {
        return on_terminal("cd: path too long: 256 characters (the working folder holds at most 255)", kErr);
      },
      60));
  keep_shot("terminal_cd_too_long");
  EXPECT_TRUE(on_terminal("/> ", kIn)) << "the terminal stays where it was";
  // what is typed next acts in the folder the prompt shows
  type_line("edit here95.lua");
  ASSERT_TRUE(wait_until([] { return find_text("/here95.lua", kDim, 0x44444f) >= 0; }, 120));
  click(30, 150);
  frames(4);
  EXPECT_TRUE(on_terminal("editing /here95.lua", kDim));
  struct Case {
    std::string line;
    const char *says;
    uint32_t colour;
  };
  const Case cases[] = {
      {"cd(\"" + deep256 + "\")", "path not found", kOut},
      {"cd note.txt/x/y", "cd: nothing at /note.txt/x/y: /note.txt is a file, not a folder", kErr},
      {"cd(\"note.txt/x\")", "path not found", kOut},
      {"cd(\"nowhere\")", "path not found", kOut},
      {"cd note.txt", "cd: /note.txt is a file, not a folder", kErr},
      {"cat(\"a\\tb\\nc\\1\")", "cat: not a name: a\\tb\\nc\\1: use letters", kErr},
      {"cp(\"/no\\nfile\", \"/x.txt\")", "cp: not a name: no\\nfile: use letters", kOut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    type_line("cls");
    type_line(c.line);
    EXPECT_TRUE(wait_until([&] { return on_terminal(c.says, c.colour); }, 60));
    EXPECT_TRUE(on_terminal("/> ", kIn));
  }
  keep_shot("terminal_cd_refused");
}

// One open-file rule for the terminal's Lua cp as for its commands: nothing is copied onto a file
// an editor holds, and a cart window holds its cart's code (main.lua) as well as its parts. A
// link (which no listing shows) is not deleted, and rm says it is a link.
TEST_F(Terminal, LuaCpKeepsOffAnOpenCartsCodeAndRmOfALinkSaysSo) {
  const std::string d = user + "/drive";
  mkdir((d + "/k95").c_str(), 0755);
  vt_test::write_file(d + "/k95/main.lua", "-- the cart's own code\n");
  vt_test::write_file(d + "/n95.txt", "a note");
  unlink((d + "/l95.txt").c_str());
  ASSERT_EQ(symlink((d + "/n95.txt").c_str(), (d + "/l95.txt").c_str()), 0);
  mkdir((d + "/lk95").c_str(), 0755);
  vt_test::write_file(d + "/lk95/shown.txt", "s");
  unlink((d + "/lk95/link.txt").c_str());
  ASSERT_EQ(symlink((d + "/n95.txt").c_str(), (d + "/lk95/link.txt").c_str()), 0);
  // names no path can name only, and both kinds together
  std::filesystem::remove_all(d + "/nm95");
  std::filesystem::remove_all(d + "/both95");
  mkdir((d + "/nm95").c_str(), 0755);
  vt_test::write_file(d + "/nm95/a b.txt", "x");
  vt_test::write_file(d + "/nm95/c'd.txt", "x");
  mkdir((d + "/both95").c_str(), 0755);
  vt_test::write_file(d + "/both95/e f.txt", "x");
  for (const char *link : {"/both95/l1", "/both95/l2.txt", "/both95/l3"})
    ASSERT_EQ(symlink((d + "/n95.txt").c_str(), (d + link).c_str()), 0);
  type_line("cd /");
  type_line("edit k95");
  frames(30);
  if (find_text("terminal", 0xffffff, 0x3a6fd8) < 0) click(118, 4);  // the terminal in front again
  frames(4);
  ASSERT_TRUE(wait_until([] { return on_terminal("editing /k95", kDim); }, 120));
  struct Case {
    const char *line, *says;
    uint32_t colour;
  };
  const Case cases[] = {
      {"cp(\"/n95.txt\", \"/k95/main.lua\")", "cp: cannot copy onto it: /k95/main.lua is open in an editor",
       kOut},
      {"cp(\"/n95.txt\", \"k95/./main.lua\")", "cp: cannot copy onto it: /k95/main.lua is open in an editor",
       kOut},
      {"rm k95/main.lua", "rm: cannot delete it: /k95/main.lua is open in an editor", kErr},
      // nothing goes into a cart, and the refusal says this one is open
      {"cp n95.txt k95/extra.lua", "cp: /k95/extra.lua is in the cart /k95, which is open in an editor",
       kErr},
      {"mv n95.txt k95", "mv: /k95 is a cart: nothing goes into a cart or over it", kErr},
      {"mv n95.txt k95/n.txt", "mv: /k95/n.txt is in the cart /k95, which is open in an editor", kErr},
      {"rm l95.txt", "rm: /l95.txt is a link: not deleted", kErr},
      {"rm(\"/l95.txt\")", "rm: /l95.txt is a link: not deleted", kErr},
      // a link is left out of a listing, which says so as its reason (its name is a valid one);
      // a name no path can name is left out for that, and both are told apart
      {"ls /lk95", "1 host entry not shown: a link (links are not listed or followed)", kDim},
      {"ls /nm95", "2 host entries not shown: names no path can name (a name holds only letters,", kDim},
      {"ls /both95",
       "4 host entries not shown: 3 links (links are not listed or followed) and a name no path", kDim},
      // the help of a file function names every result it gives
      {"help fetch", "  reads a file: two results, the value stored there (or its text) and second its",
       kDim},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    type_line("cls");
    type_line(c.line);
    EXPECT_TRUE(wait_until([&] { return on_terminal(c.says, c.colour); }, 60));
    EXPECT_FALSE(on_terminal("rm: rm:", kErr) || on_terminal("rm: delete:", kErr))
        << "the prefix is said once";
  }
  keep_shot("terminal_cart_code_open");
  type_line("cls");
  type_line("ls /lk95");
  ASSERT_TRUE(wait_until([] { return on_terminal("shown.txt"); }, 60));
  EXPECT_FALSE(on_terminal("link.txt"));
  EXPECT_FALSE(on_terminal("a name holds only letters", kDim)) << "the naming rule is no reason for a link";
  type_line("ls /both95");
  EXPECT_TRUE(wait_until([] { return on_terminal("and does not start with .)", kDim); }, 60))
      << "the note goes on, broken between words";
  keep_shot("terminal_ls_left_out");
  EXPECT_EQ(vt_test::read_file(d + "/k95/main.lua"), "-- the cart's own code\n");
  EXPECT_FALSE(std::filesystem::exists(d + "/k95/extra.lua") || std::filesystem::exists(d + "/k95/n.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(d + "/l95.txt"));
  EXPECT_EQ(vt_test::read_file(d + "/n95.txt"), "a note");
}

// A move whose copy fails part way moves nothing: the source stays whole, the destination keeps
// what it held and loses every part of the copy, and mv says, in the copy's words, which file
// could not be written and the host's reason (broken between words where it is long). Once the
// drive takes the file, the same move goes through.
TEST_F(Terminal, AMoveThatCannotCopyEverythingMovesNothing) {
  const std::string d = user + "/drive", big(1 << 20, 'b');
  std::filesystem::remove_all(d + "/ms");
  std::filesystem::remove_all(d + "/md");
  mkdir((d + "/ms").c_str(), 0755);
  mkdir((d + "/ms/sub").c_str(), 0755);
  mkdir((d + "/md").c_str(), 0755);
  vt_test::write_file(d + "/ms/a.txt", "A");
  vt_test::write_file(d + "/ms/z.txt", "Z");
  vt_test::write_file(d + "/ms/sub/b.txt", "B");
  vt_test::write_file(d + "/ms/sub/big.txt", big);
  vt_test::write_file(d + "/md/keep.txt", "K");
  // what a folder holds: each path below it, a file with its first byte
  auto tree = [](const std::string &at) {
    std::set<std::string> lines;
    for (const auto &e : std::filesystem::recursive_directory_iterator(at))
      lines.insert(e.path().string().substr(at.size()) +
                   (e.is_directory() ? "/" : " " + vt_test::read_file(e.path()).substr(0, 1)));
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
  };
  const std::string source = tree(d + "/ms"), target = tree(d + "/md");
  type_line("cd /");
  struct Case {
    const char *line, *says;
  };
  const Case cases[] = {
      {"mv ms md",
       "mv: 1 entry of /ms could not be copied: could not write /md/ms/sub/big.txt: file too large; nothing"},
      {"mv ms/sub/big.txt md",
       "mv: could not copy /ms/sub/big.txt to /md/big.txt: file too large; nothing moved"},
      {"mv(\"/ms\", \"/md/moved\")",
       "mv: 1 entry of /ms could not be copied: could not write /md/moved/sub/big.txt: file too large;"},
      // cp says the same of what it could not copy, and keeps what it did
      {"cp ms/sub/big.txt md", "cp: could not copy /ms/sub/big.txt to /md/big.txt: file too large"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    type_line("cls");
    bool said = false;
    {
      vt_test::FileSizeLimit limit(256 * 1024);
      ASSERT_TRUE(limit.ok());
      type_line(c.line);
      said = wait_until([&] { return on_terminal(c.says, kErr); }, 120);
    }
    EXPECT_TRUE(said);
    if (c.line[0] == 'c') continue;
    EXPECT_TRUE(on_terminal("moved", kErr)) << "nothing moved, said whole, broken between words";
    EXPECT_FALSE(on_terminal("cp:", kErr)) << "a move's failure is said as the move's";
    EXPECT_EQ(tree(d + "/ms"), source);
    EXPECT_EQ(tree(d + "/md"), target) << "the destination keeps only what it held";
  }
  keep_shot("terminal_mv_failed");
  EXPECT_TRUE(vt_test::read_file(d + "/ms/sub/big.txt") == big);

  // a link inside is not copied (nor followed), so the folder does not move either
  ASSERT_EQ(symlink((d + "/md/keep.txt").c_str(), (d + "/ms/sub/link.txt").c_str()), 0);
  type_line("cls");
  type_line("mv ms md");
  EXPECT_TRUE(wait_until(
      [] {
        return on_terminal(
            "mv: 1 entry of /ms could not be copied: /ms/sub/link.txt is a link: links are not followed; "
            "nothing",
            kErr);
      },
      120));
  EXPECT_EQ(tree(d + "/md"), target);
  EXPECT_TRUE(std::filesystem::is_symlink(d + "/ms/sub/link.txt"));
  unlink((d + "/ms/sub/link.txt").c_str());
  EXPECT_EQ(tree(d + "/ms"), source);

  // a move stopped on the way (Ctrl+C) moves nothing either; the copy goes a piece a frame, so
  // the key comes long before its end
  mkdir((d + "/ms/many").c_str(), 0755);
  for (int i = 0; i < 6; i++) vt_test::write_file(d + "/ms/many/f" + std::to_string(i) + ".txt", big + big);
  const std::string with_many = tree(d + "/ms");
  type_line("cls");
  push_text("mv(\"/ms\", \"/md\")");
  frames(1);
  press(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(d + "/md/ms"); }, 120));
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_until([] { return on_terminal("mv: stopped; nothing moved", kErr); }, 120));
  EXPECT_EQ(tree(d + "/md"), target);
  EXPECT_EQ(tree(d + "/ms"), with_many);
  std::filesystem::remove_all(d + "/ms/many");

  // with room for it, the same move goes through
  type_line("cls");
  type_line("mv ms md");
  EXPECT_TRUE(wait_until([] { return on_terminal("moved /ms to /md/ms", kDim); }, 120));
  EXPECT_TRUE(vt_test::read_file(d + "/md/ms/sub/big.txt") == big);
  EXPECT_EQ(vt_test::read_file(d + "/md/keep.txt"), "K");
  EXPECT_FALSE(std::filesystem::exists(d + "/ms"));
}

// The terminal's folder follows it when it is moved, and goes to the nearest folder there when
// it is deleted; either way it says where it is now.
TEST_F(Terminal, TheFolderFollowsAMoveOrRemoval) {
  const std::string d = user + "/drive";
  mkdir((d + "/mbox").c_str(), 0755);
  mkdir((d + "/mbox/sub").c_str(), 0755);
  mkdir((d + "/mbox/sub/in").c_str(), 0755);
  type_line("cd mbox/sub/in");
  type_line("mv .. ../../sub2");
  EXPECT_TRUE(wait_until(
      [] { return on_terminal("the current folder /mbox/sub/in moved: now in /mbox/sub2/in", kDim); }, 60));
  EXPECT_TRUE(on_terminal("/mbox/sub2/in> ", kIn));
  type_line("mkdir y");
  EXPECT_TRUE(wait_until([] { return on_terminal("made the folder /mbox/sub2/in/y", kDim); }, 60));
  keep_shot("terminal_folder_moved");
  type_line("cls");
  type_line("rm /mbox/sub2");
  ASSERT_TRUE(
      wait_until([] { return on_terminal("delete the folder /mbox/sub2 and all it holds?", kIn); }, 60));
  press(SDL_SCANCODE_Y);
  EXPECT_TRUE(wait_until(
      [] { return on_terminal("the current folder /mbox/sub2/in is gone: now in /mbox", kDim); }, 60));
  EXPECT_TRUE(on_terminal("/mbox> ", kIn));
  type_line("ls");
  EXPECT_FALSE(on_terminal("nothing at", kErr));
  type_line("cd /");
}

// What goes wrong says what is wrong and what to do: a run of a file that is no program, an
// edit of a cart whose part another window has open (said here, not only at the desktop's
// foot), a move that names the open part as not saved yet, an edit of a path under a file, a
// shutdown cancelled, and help text broken between words.
TEST_F(Terminal, MessagesSayWhatIsWrongAndWhatToDo) {
  const std::string d = user + "/drive";
  mkdir((d + "/m").c_str(), 0755);
  mkdir((d + "/m/sa1").c_str(), 0755);
  vt_test::write_file(d + "/m/mark.txt", "a note, not a program");
  vt_test::write_file(d + "/m/sa1/main.lua", "function _draw() cls(1) end\n");
  type_line("cd /m");
  // the terminal's window back in front, by its button on the top bar
  auto to_terminal = [] {
    if (find_text("terminal", 0xffffff, 0x3a6fd8) < 0) click(118, 4);
    frames(4);
  };
  // the cart's sprites alone in the graphics editor, new and not saved yet; a text typed and
  // not saved, so a shutdown asks
  type_line("edit sa1/gfx/0.gfx");
  frames(30);
  to_terminal();
  ASSERT_TRUE(wait_until([] { return on_terminal("editing /m/sa1/gfx/0.gfx", kDim); }, 120));
  type_line("edit n.lua");
  ASSERT_TRUE(wait_until([] { return find_text("/m/n.lua", kDim, 0x44444f) >= 0; }, 120));
  push_text("x = 1");
  ASSERT_TRUE(wait_until([] { return find_text("/m/n.lua (changed)", kDim, 0x44444f) >= 0; }, 60));
  to_terminal();
  struct Case {
    const char *line, *says;
    uint32_t colour;
    const char *not_said;
  };
  const Case cases[] = {
      {"run mark.txt", "/m/mark.txt is not a program: run takes a .lua file or a cart", kErr, "syntax error"},
      {"edit sa1", "edit: /m/sa1/gfx/0.gfx is open in another window: close that one first", kErr,
       "editing /m/sa1"},
      {"mv sa1 sa2", "mv: cannot move it: /m/sa1/gfx/0.gfx (not saved yet) is open", kErr, "map/0.map"},
      // a file under a file could never be saved: refused when typed, not at the save
      {"edit mark.txt/x.lua", "edit: cannot open /m/mark.txt/x.lua: /m/mark.txt is a file, not a folder",
       kErr, "editing /m/mark.txt"},
      {"help api", "  system processes draw start-up lua drawstate text files history math", kOut, nullptr},
      {"help api", "arrays", kOut, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    to_terminal();
    type_line("cls");
    type_line(c.line);
    // (an edit refused brings the window that has the file to the front)
    frames(10);
    to_terminal();
    EXPECT_TRUE(wait_until([&] { return on_terminal(c.says, c.colour); }, 60));
    if (c.not_said) {
      EXPECT_FALSE(on_terminal(c.not_said, kErr));
      EXPECT_FALSE(on_terminal(c.not_said, kDim));
    }
  }
  keep_shot("terminal_messages");
  // no word of help is cut at the window's edge: "arrays" stands whole above
  to_terminal();
  type_line("cls");
  type_line("shutdown");
  ASSERT_TRUE(wait_until(
      [] { return find_text("Quit? These have unsaved changes:", 0xffffff, 0x3a6fd8) >= 0; }, 120));
  EXPECT_FALSE(on_terminal("shutting down", kDim)) << "nothing is said before it is sure";
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_TRUE(wait_until(
      [] { return on_terminal("shutdown: cancelled: nothing was closed, the machine goes on", kDim); }, 60));
  keep_shot("terminal_shutdown_cancelled");
  type_line("cd /");
}

// cat of a 1 MB file shows its first lines at once and goes on a part a frame; Ctrl+C stops it
// and the prompt comes back with the rest never shown.
TEST_F(Terminal, LongOutputShowsAsItComesAndStopsOnCtrlC) {
  const std::string text = numbered_text(1 << 20);
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1, 12);  // "line 00xxxxx"
  vt_test::write_file(user + "/drive/big.txt", text);
  type_line("cls");
  push_text("cat /big.txt");
  frames(1);
  press(SDL_SCANCODE_RETURN);
  // the lines come while the machine runs on: the first are there while the end is still far
  ASSERT_TRUE(wait_until([] { return on_terminal("of a long text, kept as it is"); }, 60));
  EXPECT_FALSE(on_terminal(last));
  EXPECT_FALSE(on_terminal("/> ", kIn)) << "no prompt while the output comes";
  keep_shot("terminal_cat_coming");
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_until([] { return on_terminal("stopped", kErr); }, 4));
  ASSERT_TRUE(wait_until([] { return on_terminal("/> ", kIn); }));
  keep_shot("terminal_cat_stopped");
  // the rest is gone, not just late
  frames(60);
  EXPECT_FALSE(on_terminal(last));
  EXPECT_TRUE(on_terminal("stopped", kErr));

  // what is printed after it shows as before
  type_line("cls");
  type_line("40 + 2");
  EXPECT_TRUE(on_terminal("42"));
  // a line that prints much is stopped the same way
  type_line("for i = 1, 100000 do print(\"row \" .. i) end");
  ASSERT_TRUE(wait_until([] { return on_terminal("row 3"); }, 60));
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  // (a line that keeps the terminal busy hears the key once its slice gives way)
  ASSERT_TRUE(wait_until([] { return on_terminal("stopped", kErr); }, 60));
  frames(30);
  EXPECT_FALSE(on_terminal("row 100000"));
}

// Typing that outruns the frames: a line typed a character an event, its last character with
// shift held, Enter straight behind it and the next line begun, all between two frames. The
// Enter ends the line as typed (after the shift went up, before the next line's text), and
// the next line starts a new one.
TEST_F(Terminal, EnterRightBehindFastTypingEndsTheLineAsTyped) {
  type_line("cls");
  const std::string as(45, 'a');
  for (char c : "print(\"" + as + "\"") push_text(std::string(1, c));
  push_key(SDL_SCANCODE_LSHIFT);
  push_key(SDL_SCANCODE_0);
  push_text(")");
  push_key(SDL_SCANCODE_0, false);
  push_key(SDL_SCANCODE_LSHIFT, false);
  push_key(SDL_SCANCODE_RETURN);
  push_key(SDL_SCANCODE_RETURN, false);
  for (char c : std::string("print(7*")) push_text(std::string(1, c));
  frames(4);
  EXPECT_TRUE(on_terminal("> print(\"" + as + "\")", kIn));
  EXPECT_TRUE(on_terminal(as));
  EXPECT_TRUE(on_terminal("/> print(7*", kIn)) << "the next line is begun on its own";
  push_text("6)");
  frames(1);
  press(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(wait_until([] { return on_terminal("42"); }, 10));
  EXPECT_TRUE(on_terminal("> print(7*6)", kIn));
}

// Lines typed and entered while a line runs each wait their turn, shown as waiting, and run as
// commands of their own, in the order typed; never joined into one line. All of it is typed
// between two frames, so the first line is still running when the others are entered.
TEST_F(Terminal, LinesEnteredWhileALineRunsRunInTurn) {
  type_line("cls");
  vt_test::write_file(user + "/drive/turn.txt", "turn");
  const char *typed[] = {"local s = 0 for i = 1, 3e6 do s = s + i end print(\"first \" .. s)",
                         "print(\"second\")", "rm /turn.txt", "print(\"third\")"};
  for (const char *line : typed) {
    push_text(line);
    push_key(SDL_SCANCODE_RETURN);
    push_key(SDL_SCANCODE_RETURN, false);
  }
  EXPECT_TRUE(wait_until([] { return on_terminal("waiting: print(\"third\")", kDim); }, 30));
  keep_shot("terminal_lines_waiting");
  ASSERT_TRUE(wait_until([] { return on_terminal("third") && on_terminal("/> ", kIn); }, 1200));
  EXPECT_FALSE(on_terminal("waiting:", kDim));
  EXPECT_FALSE(on_terminal("print(\"second\")print", kIn));
  EXPECT_TRUE(on_terminal("first 4500001500000"));
  EXPECT_FALSE(std::filesystem::exists(user + "/drive/turn.txt"));
  // each echoed as its own line, in the order typed, with what it printed after it
  const int echoes[] = {
      find_text("> local s = 0", kIn, kTerminalBg),       find_text("first 4500001500000", kOut, kTerminalBg),
      find_text("> print(\"second\")", kIn, kTerminalBg), find_text("> rm /turn.txt", kIn, kTerminalBg),
      find_text("deleted /turn.txt", kDim, kTerminalBg),  find_text("> print(\"third\")", kIn, kTerminalBg)};
  for (size_t i = 0; i < std::size(echoes); i++) {
    EXPECT_GE(echoes[i], 0) << i;
    if (i > 0) {
      EXPECT_GT(echoes[i] / 480, echoes[i - 1] / 480) << i;
    }
  }

  // Ctrl+C stops the running line and what waits behind it
  type_line("cls");
  push_text("while true do end");
  push_key(SDL_SCANCODE_RETURN);
  push_key(SDL_SCANCODE_RETURN, false);
  push_text("print(\"after\")");
  push_key(SDL_SCANCODE_RETURN);
  push_key(SDL_SCANCODE_RETURN, false);
  ASSERT_TRUE(wait_until([] { return on_terminal("waiting: print(\"after\")", kDim); }, 30));
  press(SDL_SCANCODE_C, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_until([] { return on_terminal("stopped; the 1 line waiting did not run", kErr); }, 60));
  frames(10);
  EXPECT_FALSE(on_terminal("> print(\"after\")", kIn));
}

// Lines typed with real key events, through the X server as a keyboard sends them, while a
// line runs: each line's end (Return, or the Linefeed a typed newline comes as) ends one line,
// which waits its turn shown as waiting and then runs on its own, in the order typed. The
// first line runs until the test lets it end, so the others are typed while it runs however
// fast the machine is. Only under a real X server with xdotool.
TEST_F(Terminal, LinesTypedWithRealKeysWhileALineRunsRunInTurn) {
  type_line("cls");
  std::filesystem::remove(user + "/drive/go");
  const std::string xdotool = real_keyboard();
  if (xdotool.empty()) GTEST_SKIP() << "needs a real X server and xdotool";
  // the first line ended with the Return key, the others with newlines, as a tool types them
  // (the window system's Linefeed key)
  ASSERT_EQ(run_beside_frames(
                xdotool, {"type", "--delay", "20", "while not fstat(\"/go\") do end print(\"slow done\")"}),
            0);
  ASSERT_EQ(run_beside_frames(xdotool, {"key", "Return"}), 0);
  ASSERT_EQ(
      run_beside_frames(xdotool, {"type", "--delay", "20", "q1 = 5\nprint(q1 * 2)\nprint(\"third\")\n"}), 0);
  EXPECT_TRUE(wait_until([] { return on_terminal("waiting: print(\"third\")", kDim); }, 120));
  EXPECT_TRUE(on_terminal("waiting: q1 = 5", kDim));
  EXPECT_TRUE(on_terminal("waiting: print(q1 * 2)", kDim));
  keep_shot("terminal_real_keys_waiting");
  vt_test::write_file(user + "/drive/go", "");
  ASSERT_TRUE(wait_until([] { return on_terminal("third") && on_terminal("/> ", kIn); }, 600));
  keep_shot("terminal_real_keys_ran");
  EXPECT_FALSE(on_terminal("malformed number", kErr));
  const int rows[] = {
      find_text("slow done", kOut, kTerminalBg),         find_text("> q1 = 5", kIn, kTerminalBg),
      find_text("> print(q1 * 2)", kIn, kTerminalBg),    find_text("10", kOut, kTerminalBg),
      find_text("> print(\"third\")", kIn, kTerminalBg), find_text("third", kOut, kTerminalBg)};
  for (size_t i = 0; i < std::size(rows); i++) {
    EXPECT_GE(rows[i], 0) << i;
    if (i > 0) {
      EXPECT_GT(rows[i] / 480, rows[i - 1] / 480) << i;
    }
  }
  std::filesystem::remove(user + "/drive/go");
}

// rm deletes only what its question asked about: a folder replaced by a file, a folder given
// more to hold, a file in it written (its size the same), a folder swapped for another holding
// the same, or a cart file replaced by another while the question is up stays, with why;
// asked again, the yes deletes what is there now.
TEST_F(Terminal, RmDeletesOnlyWhatItAskedAbout) {
  const std::string d = user + "/drive";
  const std::string cart = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n:: [eoc]\n";
  const std::string other = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(2)\n:: [eoc]\n";
  struct Case {
    const char *name;
    std::function<void(const std::string &)> make, replace;
    const char *asks;
  };
  const auto folder = [](const std::string &p) {
    mkdir(p.c_str(), 0755);
    vt_test::write_file(p + "/x.txt", "X");
  };
  // (the same names and sizes as folder's)
  const auto same_sizes = [](const std::string &p) { vt_test::write_file(p + "/x.txt", "Y"); };
  const auto same_again = [&](const std::string &p) {
    std::filesystem::remove_all(p);
    folder(p);
  };
  const Case cases[] = {
      {"fold2", folder,
       [](const std::string &p) {
         std::filesystem::remove_all(p);
         vt_test::write_file(p, "precious\n");
       },
       "delete the folder"},
      {"fold3", folder, [](const std::string &p) { vt_test::write_file(p + "/new.txt", "new"); },
       "delete the folder"},
      {"fold4", folder, same_sizes, "delete the folder"},
      // a folder swapped for another holding the same is another all the same
      {"fold5", folder, same_again, "delete the folder"},
      {"c2.tvq", [&](const std::string &p) { vt_test::write_file(p, cart); },
       [&](const std::string &p) { vt_test::write_file(p, other); }, "delete the cart"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = d + "/" + c.name, shown = std::string("/") + c.name;
    c.make(path);
    type_line("cls");
    type_line("rm " + shown);
    ASSERT_TRUE(wait_until(
        [&] { return on_terminal(std::string(c.asks) + " " + shown + " and all it holds?", kIn); }, 60));
    c.replace(path);
    press(SDL_SCANCODE_Y);
    EXPECT_TRUE(wait_until(
        [&] { return on_terminal("rm: " + shown + " changed while asked: nothing deleted", kErr); }, 60));
    EXPECT_FALSE(on_terminal("deleted " + shown, kDim));
    EXPECT_TRUE(std::filesystem::exists(path));
    // asked again: its yes deletes what is there now
    type_line("cls");
    type_line("rm " + shown);
    if (std::filesystem::is_directory(path) || std::string(c.asks) == "delete the cart") {
      ASSERT_TRUE(wait_until([&] { return on_terminal(" and all it holds?", kIn); }, 60));
      press(SDL_SCANCODE_Y);
    }
    EXPECT_TRUE(wait_until([&] { return on_terminal("deleted " + shown, kDim); }, 60));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// A cart that could not be read whole is read-only to the terminal's commands: a folder made,
// a file deleted or moved in it is refused with the reason its store gives, never said done;
// ls says it is damaged and why; and edit of a picture cart whose bytes do not read as a cart
// says so.
TEST_F(Terminal, NothingChangesInADamagedCart) {
  // (cut short: its end is missing)
  const std::string damaged =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n:: x.lua\nx = 1\n";
  vt_test::write_file(user + "/drive/d2.tvq", damaged);
  for (const char *line : {"mkdir /d2.tvq/sub2", "rm /d2.tvq/main.lua", "mv /d2.tvq/main.lua /out.lua"}) {
    SCOPED_TRACE(line);
    type_line("cls");
    type_line(line);
    EXPECT_TRUE(wait_until([] { return on_terminal("/d2.tvq is damaged", kErr); }, 60));
    EXPECT_FALSE(on_terminal("made the folder", kDim));
    EXPECT_FALSE(on_terminal("deleted", kDim));
    EXPECT_FALSE(on_terminal("moved", kDim));
  }
  EXPECT_EQ(vt_test::read_file(user + "/drive/d2.tvq"), damaged);
  EXPECT_FALSE(std::filesystem::exists(user + "/drive/out.lua"));
  // its listing says so, with why, above what could be read
  type_line("cls");
  type_line("ls /d2.tvq");
  EXPECT_TRUE(wait_until([] { return on_terminal("ls: /d2.tvq is damaged (", kErr); }, 60));
  EXPECT_TRUE(on_terminal("main.lua"));
  keep_shot("terminal_ls_damaged_cart");
  // a picture cart whose bytes do not read as a cart: edit says so, not that no editor edits it
  vt_test::write_file(user + "/drive/hdr.tvq.png", std::string(600, 'x'));
  type_line("cls");
  type_line("edit /hdr.tvq.png");
  EXPECT_TRUE(wait_until(
      [] { return on_terminal("edit: cannot open /hdr.tvq.png: its bytes do not read as a cart", kErr); },
      60));
}

// A damaged cart of every form is named as damaged by run and edit, also where its damage
// left no main.lua to run (a picture cart with a changed byte, a ROM cart cut short, a text cart
// cut before its code), never as a cart without code or a file no editor opens.
TEST_F(Terminal, RunAndEditNameTheDamageOfEveryCartForm) {
  // whole carts of the picture and ROM forms, as the machine writes them
  type_line("mkdir('/g.tvq.png') store('/g.tvq.png/main.lua', 'print(1)')");
  // (with a file that does not pack small, so that the ROM is longer than it is cut to)
  type_line("mkdir('/g.tvq.rom') store('/g.tvq.rom/main.lua', 'print(1)')");
  type_line(
      "t = {} srand(3) for i = 1, 1500 do t[i] = chr(flr(rnd(90)) + 32) end "
      "store('/g.tvq.rom/noise.txt', table.concat(t))");
  const std::string drive = user + "/drive";
  ASSERT_TRUE(wait_until([&] {
    return vt_test::read_file(drive + "/g.tvq.png").size() > 100 &&
           vt_test::read_file(drive + "/g.tvq.rom").size() > 200;
  }));
  std::string png = vt_test::read_file(drive + "/g.tvq.png");
  png[png.size() / 2] = static_cast<char>(png[png.size() / 2] ^ 0x20);  // a byte of its picture
  // what run and edit say of each, after the path (bytes that do not begin as a cart of their
  // form are not opened as a folder at all: no window opens for them)
  const std::string kNoCart = ": its bytes do not read as a cart";
  const std::string kCartEditor = "/system/apps/cart.lua";
  const struct {
    const char *name;
    std::string bytes;
    std::string run, edit;
  } kCases[] = {
      {"bad.tvq.png", png, " is damaged (its picture", " is damaged (its picture"},
      {"cut.tvq.rom", vt_test::read_file(drive + "/g.tvq.rom").substr(0, 200), " is damaged (",
       " is damaged ("},
      {"cut.tvq", "tarvolin cartridge // x\nversion 2\n\n:: notes.txt\nhi\n", " is damaged (",
       " is damaged ("},
      {"noise.tvq.png", std::string(600, 'x'), " cannot run" + kNoCart, kNoCart},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string shown = std::string("/") + c.name;
    vt_test::write_file(drive + shown, c.bytes);
    type_line("cls");
    type_line("run " + shown);
    EXPECT_TRUE(wait_until([&] { return on_terminal(shown + c.run, kErr); }, 60));
    EXPECT_FALSE(on_terminal("has no main.lua", kErr));
    EXPECT_FALSE(on_terminal("is not a program", kErr));
    EXPECT_FALSE(on_terminal("started ", kDim));
    type_line("cls");
    type_line("edit " + shown);
    if (c.edit != kNoCart) {
      // its cart window opens in front, read-only, saying why; closed again, it leaves the
      // terminal in front
      int64_t editor = 0;
      ASSERT_TRUE(wait_until([&] {
        for (int i = 0; i < get_process_count(); i++)
          if (const Process *p = get_process_by_index(i); p != nullptr && std::string(p->prog) == kCartEditor)
            editor = p->id;
        return editor != 0;
      }));
      // its bottom line says why, and the way out once
      constexpr uint32_t kPanel = 0x2b2b33;
      EXPECT_TRUE(wait_until([&] { return find_text(shown + " is damaged", kErr, kPanel) >= 0; }, 60));
      EXPECT_EQ(count_text("Ctrl+Shift+S", kErr, kPanel), 1);
      keep_shot(std::string("terminal_damaged_window_") + c.name);
      kill_process_by_id(editor);
      EXPECT_TRUE(wait_until([&] { return on_terminal("editing " + shown, kDim); }, 60));
    }
    EXPECT_TRUE(on_terminal((c.edit == kNoCart ? "edit: cannot open " : "") + shown + c.edit, kErr));
    EXPECT_FALSE(on_terminal("no editor for", kErr));
    keep_shot(std::string("terminal_damaged_") + c.name);
    EXPECT_EQ(vt_test::read_file(drive + shown), c.bytes) << "the damaged cart was written over";
  }
  // A text cart's first line is not read: one that names no cart reads as a cart without a
  // note, runs, and a change written into it keeps that line.
  for (const char *first : {"hello world, not a cart header", "tarvolin cartridge"}) {
    SCOPED_TRACE(first);
    vt_test::write_file(drive + "/hw.tvq",
                        std::string(first) + "\nversion 2\n\n:: main.lua\nprint(1)\n:: [eoc]\n");
    type_line("cls");
    type_line("ls /hw.tvq");
    EXPECT_TRUE(wait_until([] { return on_terminal("main.lua"); }, 60));
    type_line("run /hw.tvq");
    EXPECT_TRUE(wait_until([] { return on_terminal("started hw as process", kDim); }, 60));
    EXPECT_LT(find_text("hw.tvq", kErr, kTerminalBg), 0) << "a note on a cart that reads whole";
    type_line("store('/hw.tvq/x.txt', 'x')");
    EXPECT_TRUE(wait_until(
        [&] { return vt_test::read_file(drive + "/hw.tvq").find(":: x.txt") != std::string::npos; }));
    EXPECT_TRUE(vt_test::read_file(drive + "/hw.tvq").starts_with(std::string(first) + "\nversion 2\n"));
    std::filesystem::remove(drive + "/hw.tvq");
  }
}

}  // namespace
