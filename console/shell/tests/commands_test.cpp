// The prompt's commands on a temporary root folder, called as the prompt calls them (no program
// running) and from a running cart, with the shell's own services installed in the machine.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "engine/path.h"
#include "console/runtime/api_system.h"
#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "console/runtime/tests/commands_fixture.h"
#include "console/shell/shell.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/compress.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "tests/support/run_program.h"

using commands_test::exists;
using commands_test::opened;
using commands_test::touch;

using Commands = commands_test::CommandsOn<shell_test::ShellMachine>;

TEST_F(Commands, CdStaysInsideTheRootOnWholeComponents) {
  EXPECT_EQ(prompt_call("cd('..')"), "cd: failed\noutside the carts folder\n");
  EXPECT_EQ(prompt_call("cd('../carts2')"),
            "cd: failed\noutside the carts folder\n");  // sibling folder sharing the prefix
  EXPECT_EQ(prompt_call("cd('games/../../carts2')"), "cd: failed\noutside the carts folder\n");
  EXPECT_EQ(prompt_call("cd('/../carts2')"), "cd: failed\noutside the carts folder\n");
  EXPECT_EQ(prompt_call("cd('nope')"), "directory not found\n");
  // "games" is empty: its listing still holds "." and "..", so it is a folder to go to.
  EXPECT_EQ(prompt_call("cd('games')"), "/games/\n");
  EXPECT_STREQ(pstate.current_folder, "games/");
  EXPECT_STREQ(cart_state.current_folder, "games/");
  EXPECT_EQ(prompt_call("cd()"), "directory: /games/\n");
  EXPECT_EQ(prompt_call("cd('..')"), "/\n");
  EXPECT_EQ(prompt_call("cd('games')"), "/games/\n");
  EXPECT_EQ(prompt_call("cd('/')"), "/\n");
  EXPECT_STREQ(pstate.current_folder, "");
  // From a cart outside exec mode the command does nothing.
  pstate.exec_mode = EXEC_INTERACTIVE;
  cart("cd('games')");
  EXPECT_STREQ(pstate.current_folder, "");
}

TEST_F(Commands, MkdirAndFolder) {
  EXPECT_EQ(prompt_call("mkdir()"), "mkdir [name]\n");
  EXPECT_EQ(prompt_call("mkdir('con')"), "mkdir failed: illegal path name\n");
  EXPECT_EQ(prompt_call("mkdir('old~tmp-1-2')"), "mkdir failed: illegal path name\n");
  // A name the file-name filter refuses, in mkdir's own words.
  for (const char *name : {"a:b", "-x", "a*b"}) {
    EXPECT_EQ(prompt_call(std::string("mkdir('") + name + "')"), "mkdir failed: illegal path name\n") << name;
    EXPECT_FALSE(exists(root + "/" + name)) << name;
  }
  EXPECT_EQ(prompt_call("mkdir('a\\0b')"), "mkdir failed: illegal path name\n");
  EXPECT_FALSE(exists(root + "/a"));
  EXPECT_EQ(prompt_call("mkdir('new')"), "");
  EXPECT_TRUE(exists(root + "/new"));
  EXPECT_EQ(prompt_call("mkdir('../escape')"), "mkdir failed: outside the carts folder\n");
  EXPECT_FALSE(exists(base + "/escape"));
  EXPECT_FALSE(exists(root + "/escape"));

  prompt_call("folder()");
  prompt_call("folder('desktop')");
  ASSERT_EQ(opened().size(), 2u);
  EXPECT_EQ(opened()[0], root + "/");
  EXPECT_NE(opened()[1].find("esktop"), std::string::npos) << opened()[1];
  EXPECT_EQ(opened()[1].back() == '/', false);
  EXPECT_EQ(prompt_call("folder('elsewhere')"),
            "useage: folder [location]\nlocations:\nbackups config hub desktop\n");
  EXPECT_EQ(opened().size(), 2u);
  // A location name of 127 characters is looked up (and named no location), one of 128 is not.
  EXPECT_EQ(prompt_call("folder('" + std::string(127, 'l') + "')"),
            "useage: folder [location]\nlocations:\nbackups config hub desktop\n");
  EXPECT_EQ(prompt_call("folder('" + std::string(128, 'l') + "')"), "");
  // A location's folder drops its closing slash, down to one of two characters; the root alone
  // keeps it.
  const std::string home = cconfig.home;
  for (const auto &[folder, shown] : {std::pair<const char *, const char *>{"/", "/"}, {".", "."}}) {
    snprintf(cconfig.home, sizeof cconfig.home, "%s", folder);
    prompt_call("folder('config')");
    EXPECT_EQ(opened().back(), shown) << folder;
  }
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
}

TEST_F(Commands, SaveOnTheRoot) {
  EXPECT_EQ(prompt_call("save('-x')"), "* save failed *\nillegal filename:\n-x\n");
  EXPECT_EQ(prompt_call("save('a:b')"), "* save failed *\nillegal filename:\na:b\n");
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "y = 42");
  EXPECT_EQ(prompt_call("save('out')"), "saved out.kq\n");
  EXPECT_TRUE(exists(root + "/out.kq"));
  EXPECT_EQ(std::string(cart_state.cart_filename), root + "/out.kq");
  // The shell raises a bad library id as a runtime error of the running program.
  EXPECT_EQ(prompt_call("raw_load('#a.b')"), "downloading.. \nerror: bad cartridge id\n");
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "changed");
  // The changes are kept in a backup, named, before the loaded cart takes their place.
  const std::string loaded = prompt_call("r = raw_load('out')");
  EXPECT_EQ(loaded.rfind("unsaved changes kept as\n@backup/", 0), 0u) << loaded;
  EXPECT_NE(loaded.find(".kq\nloaded out.kq (6 chars)\n"), std::string::npos) << loaded;
  EXPECT_EQ(text("r"), "true");
  EXPECT_STREQ(cart_state.cart->code, "y = 42");
  // Outside exec mode an existing file raises the overwrite question first.
  pstate.exec_mode = EXEC_INTERACTIVE;
  pstate.awaiting_answer = false;
  prompt_call("save('out')");
  EXPECT_TRUE(pstate.awaiting_answer);
  prompt_call("save('out')");  // answered: saves
  EXPECT_FALSE(pstate.awaiting_answer);
}

// A save that cannot go ahead says why and changes nothing: a read-only cart keeps its bytes
// (the question to replace it answered yes), a missing folder is not made.
TEST_F(Commands, SaveOntoAReadOnlyCartOrIntoNoFolderSaysWhy) {
  touch(root + "/ro.kq", "kept");
  chmod((root + "/ro.kq").c_str(), 0444);
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "y = 42");
  EXPECT_EQ(prompt_call("save('ro')"), "the file is read-only\ncould not save\n");
  struct stat st;
  ASSERT_EQ(stat((root + "/ro.kq").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(prompt_call("save('nofolder/x')"), "no such folder: mkdir makes one\ncould not save\n");
  EXPECT_FALSE(exists(root + "/nofolder"));
  EXPECT_EQ(prompt_call("save('out')"), "saved out.kq\n");
  // Saving the cart under its own name again (the editors' Ctrl+S) says so too.
  chmod((root + "/out.kq").c_str(), 0444);
  EXPECT_EQ(prompt_call("save()"), "the file is read-only\n");
}

// A folder link in the carts folder that leads out is no way out: save refuses it, by any
// name, and neither the prompt's ls nor a cart's lists what lies behind it.
TEST_F(Commands, SaveAndLsRefuseLinksOutOfTheCartsFolder) {
  const std::string outside = base + "/outside";
  mkdir(outside.c_str(), 0755);
  touch(outside + "/private.kq");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  prompt_call("cd('games')");
  for (const char *name : {"../link/x.kq", "/link/x.kq", "/games/../link/x"}) {
    EXPECT_EQ(prompt_call((std::string("save('") + name + "')").c_str()),
              std::string("* save failed *\noutside the carts folder:\n") + name + "\n");
  }
  EXPECT_FALSE(exists(outside + "/x.kq"));
  EXPECT_EQ(prompt_call("ls('../link')"), "outside the carts folder\n");
  cart("n = #ls('../link')");
  EXPECT_EQ(text("n"), "0");
  prompt_call("cd('/')");
}

// One rule for every path in the carts folder: with a folder link and a cart link that lead
// out of it, each command refuses with the reason, whatever form the path takes (through the
// folder link, the cart link reached by the name without its extension), and a cart's calls
// in exec mode leave the place behind the links as it was.
TEST_F(Commands, LinksOutOfTheCartsFolderAreRefusedByEveryCommand) {
  const std::string outside = base + "/outside";
  mkdir(outside.c_str(), 0755);
  touch(outside + "/secret.kq", "zandev cartridge // x\nversion 43\n__lua__\nsecret = 1\n");
  touch(outside + "/pic.png", "not read");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret.kq").c_str(), (root + "/other.kq").c_str()), 0);
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "mine = 1");
  const struct {
    const char *call, *said;
  } cases[] = {
      {"mkdir('link/mm2')", "mkdir failed: outside the carts folder\n"},
      {"cd('link')", "cd: failed\noutside the carts folder\n"},
      {"cd('/link/')", "cd: failed\noutside the carts folder\n"},
      {"r = raw_load('link/secret.kq')", "could not load: outside the carts folder\n"},
      {"r = raw_load('link/secret')", "could not load: outside the carts folder\n"},
      {"r = raw_load('other')", "could not load: outside the carts folder\n"},
      {"ls('link')", "outside the carts folder\n"},
      {"ls('link/*')", "outside the carts folder\n"},
      {"save('link/x')", "* save failed *\noutside the carts folder:\nlink/x\n"},
      {"save('other')", "* save failed *\noutside the carts folder:\nother\n"},
      {"export('link/x.png')", "export failed: outside the carts folder\n"},
      {"export('link/x.kq.rom')", "export failed: outside the carts folder\n"},
      {"import('link/pic.png')", "import failed: outside the carts folder\nFAILED TO IMPORT: link/pic.png\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(prompt_call(c.call), c.said) << c.call;
  EXPECT_EQ(text("r"), "false");
  EXPECT_STREQ(pstate.current_folder, "");
  EXPECT_STREQ(cart_state.cart->code, "mine = 1");

  // A cart's calls: folders, carts read and written by name, log files.
  cart(
      "poke(0, 7) mkdir('link/mm2') cd('link') mkdir('mm3') n = #ls('link') "
      "reload(0, 0, 16, 'link/secret.kq') m = peek(0) cstore(0, 0, 16, 'link/c.kq') done = true "
      "printh('x', 'link/log')");
  EXPECT_STREQ(pstate.current_folder, "");
  expect_texts({{"n", "0"}, {"m", "7"}, {"done", "true"}});
  EXPECT_NE(error_log().find("printh: outside the carts folder"), std::string::npos) << error_log();
  for (const char *made : {"mm2", "mm3", "x.kq", "x.png", "x.kq.rom", "c.kq", "log.kql"})
    EXPECT_FALSE(exists(outside + "/" + made)) << made;
}

// ".." takes one rule at every depth: a path that climbs above the carts folder at any step is
// refused whole, with a message, by every command that takes a path; one that stays inside is
// taken as written.
TEST_F(Commands, DotDotAboveTheRootIsRefusedAtEveryDepth) {
  const std::string deep = "../../../../../elsewhere/x";
  struct Case {
    const char *folder, *name;
    bool refused;
    const char *lands;  // where an accepted save lands, from the root
  } cases[] = {
      {"", "../escape", true, nullptr},
      {"", "../../escape", true, nullptr},
      {"", deep.c_str(), true, nullptr},
      {"", "/../escape", true, nullptr},
      {"", "games/../../escape", true, nullptr},
      {"", "games/../kept", false, "/kept.kq"},
      {"games/", "../up", false, "/up.kq"},
      {"games/", "../../up", true, nullptr},
      {"games/", "./../games/../../up", true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
    prompt_call((std::string("cd('/") + c.folder + "')").c_str());
    const std::string n = c.name;
    if (c.refused) {
      EXPECT_EQ(prompt_call(("save('" + n + "')").c_str()),
                "* save failed *\noutside the carts folder:\n" + n + "\n");
      EXPECT_EQ(prompt_call(("load('" + n + "')").c_str()), "could not load: outside the carts folder\n");
      EXPECT_EQ(prompt_call(("mkdir('" + n + "')").c_str()), "mkdir failed: outside the carts folder\n");
      EXPECT_EQ(prompt_call(("ls('" + n + "')").c_str()), "outside the carts folder\n");
      cart(("n = #ls('" + n + "')").c_str());
      EXPECT_EQ(text("n"), "0");
      EXPECT_EQ(prompt_call(("export('" + n + ".kq')").c_str()), "export failed: outside the carts folder\n");
    } else {
      EXPECT_EQ(prompt_call(("save('" + n + "')").c_str()), "saved " + n.substr(n.rfind('/') + 1) + ".kq\n");
      EXPECT_TRUE(exists(root + c.lands));
      const std::string said = prompt_call(("r = load('" + n + "')").c_str());
      EXPECT_EQ(text("r"), "true") << said;
    }
  }
  EXPECT_FALSE(exists(base + "/escape.kq"));
  EXPECT_FALSE(exists(root + "/escape.kq"));
  EXPECT_FALSE(exists(base + "/up.kq"));
  prompt_call("cd('/')");
}

// One file-name filter for every command and cart call that names a file: a NUL (which would
// cut the name short and name another file) or any byte the filter refuses stops the call
// with "illegal filename:" and the name as given (mkdir in its own words), and no file is
// read, written or made.
TEST_F(Commands, ANameHoldingANulIsRefusedByEveryFileCall) {
  touch(root + "/a.kq", "the cart a");
  touch(root + "/b.txt", "the log b");
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "mine = 1");
  const struct {
    const char *call, *command, *shown;
  } cases[] = {
      {"save('a\\0zzz.kq')", "save", "a\\0zzz.kq"},   {"save('a.kq\\0')", "save", "a.kq\\0"},
      {"save('@clip\\0x')", "save", "@clip\\0x"},     {"save('a\\10b')", "save", "a\\10b"},
      {"r = raw_load('a\\0zzz')", "load", "a\\0zzz"}, {"r = raw_load('#ab\\0c')", "load", "#ab\\0c"},
      {"r = raw_load('a~b')", "load", "a~b"},         {"cd('games\\0x')", "cd", "games\\0x"},
      {"ls('games\\0x')", "ls", "games\\0x"},         {"export('a\\0x.kq.png')", "export", "a\\0x.kq.png"},
      {"export('a$.png')", "export", "a$.png"},       {"import('a\\0x.png')", "import", "a\\0x.png"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(prompt_call(c.call),
              std::string("* ") + c.command + " failed *\nillegal filename:\n" + c.shown + "\n")
        << c.call;
  for (const char *call : {"mkdir('new\\0x')", "mkdir('new!')"})
    EXPECT_EQ(prompt_call(call), "mkdir failed: illegal path name\n") << call;
  EXPECT_TRUE(is_nil("r"));  // no result: refused before any load
  EXPECT_STREQ(pstate.current_folder, "");
  EXPECT_FALSE(exists(root + "/new"));
  EXPECT_STREQ(cart_state.cart->code, "mine = 1");

  // A cart's calls, headless: the refusal is on standard output, and nothing is written.
  const std::string said = rt_test::console_output([&] {
    cart(
        "save('a\\0zzz.kq') r1 = cstore(0, 0, 16, 'a\\0zzz.kq') r2 = reload(0, 0, 16, 'a\\0') "
        "n = #ls('games\\0') printh('x', 'b.txt\\0zz')");
  });
  for (const char *command : {"save", "cstore", "reload", "ls"})
    EXPECT_NE(said.find(std::string("* ") + command + " failed *\nillegal filename:\n"), std::string::npos)
        << command << "\n"
        << said;
  expect_texts({{"r1", "0"}, {"r2", "0"}, {"n", "0"}});
  EXPECT_NE(error_log().find("printh: bad log file name"), std::string::npos) << error_log();
  EXPECT_EQ(commands_test::read(root + "/a.kq"), "the cart a");
  EXPECT_EQ(commands_test::read(root + "/b.txt"), "the log b");
}

// Only a file is written in place of what is there: a pipe or a socket stays what it was and
// is never opened (nothing waits on it), a read-only folder takes no new file, and each
// refusal says why, at the prompt and, from a cart, on standard output when headless.
TEST_F(Commands, OnlyFilesAreWrittenAndEveryRefusalSaysWhy) {
  for (const char *pipe : {"/fifo.kq", "/fifo2.kq.png", "/fifo.txt"})
    ASSERT_EQ(mkfifo((root + pipe).c_str(), 0644), 0) << pipe;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (root + "/sock.kq").c_str());
  const bool have_socket = sock >= 0 && bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  mkdir((root + "/locked").c_str(), 0555);
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "y = 42");

  EXPECT_EQ(prompt_call("save('fifo')"), "fifo.kq is a pipe, not a file\ncould not save\n");
  EXPECT_EQ(prompt_call("export('fifo2.kq.png')"), "export failed: fifo2.kq.png is a pipe, not a file\n");
  EXPECT_EQ(prompt_call("save('locked/x')"), "the folder is read-only\ncould not save\n");
  if (have_socket) {
    EXPECT_EQ(prompt_call("save('sock')"), "sock.kq is a socket, not a file\ncould not save\n");
  }

  const std::string said = rt_test::console_output(
      [&] { cart("save('fifo') r = cstore(0, 0, 16, 'fifo.kq') printh('x', 'fifo.txt') done = true"); });
  EXPECT_NE(said.find("fifo.kq is a pipe, not a file\ncould not save\n"), std::string::npos) << said;
  EXPECT_NE(said.find("cstore: fifo.kq is a pipe, not a file\n"), std::string::npos) << said;
  EXPECT_NE(said.find("printh: fifo.txt is a pipe, not a file\n"), std::string::npos) << said;
  expect_texts({{"r", "0"}, {"done", "true"}});
  // A cart's ls gives only what it can open: no pipe, no socket.
  cart("s = '' for n in all(ls()) do s ..= n .. ';' end");
  EXPECT_EQ(text("s"), "games/;locked/;");
  for (const char *pipe : {"/fifo.kq", "/fifo2.kq.png", "/fifo.txt"})
    EXPECT_EQ(kelm_host_kind((root + pipe).c_str()), KELM_HOST_PIPE) << pipe;
  if (have_socket) {
    EXPECT_EQ(kelm_host_kind((root + "/sock.kq").c_str()), KELM_HOST_SOCKET);
  }
  if (sock >= 0) close(sock);
  EXPECT_FALSE(exists(root + "/locked/x.kq"));
  chmod((root + "/locked").c_str(), 0755);
}

// Saved from a program in exec mode, the cart takes the memory's cart data, its last byte
// (0x42ff) too.
TEST_F(Commands, SaveInExecModeTakesTheCartDataToItsLastByte) {
  cart("poke(0, 9) poke(0x42ff, 7) save('mem')");
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0), 9);
  EXPECT_EQ(zandev_cart_peek(cart_state.cart, 0x42ff), 7);
}

TEST_F(Commands, SaveFromARunningCartOutsideExecMode) {
  pstate.exec_mode = EXEC_INTERACTIVE;
  cart("save('x')");
  EXPECT_FALSE(exists(root + "/x.kq"));
}

TEST_F(Commands, HelpLoginAndPromptOnlyCommands) {
  std::string help = prompt_call("help()");
  EXPECT_EQ(help.rfind("\ncommands\n\nload <filename>  save <filename>\nrun (or ctrl-r)  resume\n"
                       "shutdown         reboot\ninstall_demos    ls\ncd <dirname>     mkdir <dirname>\n"
                       "cd ..      to go up a directory\nkeyconfig  to choose buttons\n"
                       "browse     to explore cartridges\n",
                       0),
            0u)
      << help;
  EXPECT_NE(help.find("\nhelp <topic>\ngfx data audio system math lua\nbackup export\n\n"
                      "press esc to toggle editor view\n"
                      "alt+enter to toggle fullscreen\nalt+f4 or ctrl-q to fastquit\n"
                      "ctrl-m/-/+ to adjust volume \n\n"),
            std::string::npos)
      << help;
  // The front page and the page it points to name every word the prompt takes, each line
  // within the screen's 32 columns.
  EXPECT_NE(help.find("browse     to explore cartridges\nall commands: help system\nhelp <topic>\n"),
            std::string::npos)
      << help;
  const std::string system = prompt_call("help('system')");
  std::set<std::string> named;
  std::string word;
  for (char c : help + system + "\n") {
    if ((c >= 'a' && c <= 'z') || c == '_') {
      word += c;
    } else if (!word.empty()) {
      named.insert(word);
      word.clear();
    }
  }
  for (const char *w :
       {"load",          "save",   "run",    "resume", "shutdown", "exit",      "reboot", "install_demos",
        "install_games", "ls",     "dir",    "cd",     "mkdir",    "keyconfig", "browse", "s",
        "info",          "import", "export", "backup", "folder",   "config",    "cls",    "reset",
        "login",         "help",   "man"})
    EXPECT_TRUE(named.count(w)) << w << "\n" << help << system;
  for (const std::string &page : {help, system})
    for (size_t at = 0, end; (end = page.find('\n', at)) != std::string::npos; at = end + 1)
      EXPECT_LE(end - at, 32u) << page.substr(at, end - at);
  EXPECT_EQ(prompt_call("help(3)"), "try: help <topic> instead. e.g.\nhelp gfx\n");
  EXPECT_EQ(prompt_call("a = select('#', login()) b = tostr(login())"),
            "login unavailable\nlogin unavailable\n");
  EXPECT_EQ(text("a"), "1");
  EXPECT_EQ(text("b"), "[nil]");
  pstate.exec_mode = EXEC_INTERACTIVE;
  kelm_quit = 0;
  cart("help() reboot() shutdown() mkdir('z')");
  EXPECT_FALSE(exists(root + "/z"));
  EXPECT_NE(pstate.pending_command, COMMAND_REBOOT);
  EXPECT_EQ(kelm_quit, 0);
}

TEST_F(Commands, InfoReportsTheLimits) {
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "x = 1\nprint(x)");
  std::string out = prompt_call("info()");
  EXPECT_NE(out.find("tokens:         6 /  8192\n"), std::string::npos) << out;
  EXPECT_NE(out.find("chars:         14 / 65535\n"), std::string::npos) << out;
  EXPECT_NE(out.find("compressed: "), std::string::npos) << out;
  EXPECT_NE(out.find(" / 15616\n"), std::string::npos) << out;
}

// A text of letters that compresses to exactly `want` bytes, or "" when none of its first
// lengths does.
std::string text_compressing_to(int want) {
  std::string s;
  uint32_t x = 1;
  for (int i = 0; i < 60000; i++) {
    x = x * 1103515245u + 12345u;
    s += (char)('a' + (x >> 16) % 26);
  }
  std::vector<uint8_t> out(200000);
  auto size = [&](int n) {
    return compress_mini(reinterpret_cast<const uint8_t *>(s.data()), out.data(), n);
  };
  int lo = 0, hi = (int)s.size();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (size(mid) < want)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int n = lo; n < lo + 64 && n <= (int)s.size(); n++)
    if (size(n) == want) return s.substr(0, (size_t)n);
  return "";
}

// Each limit info reports is red past it and not at it: 8192 tokens, 65535 characters, 15616
// compressed bytes, drawn with the console's font as at the prompt.
TEST_F(Commands, InfoTurnsRedOnePastEachLimit) {
  ASSERT_TRUE(load_data_file());
  pstate.exec_mode = EXEC_INTERACTIVE;
  std::string tokens;
  for (int i = 0; i < 2730; i++) tokens += "x=1 ";
  struct Case {
    std::string code;
    bool red;
  };
  const std::string at = text_compressing_to(15616), past = text_compressing_to(15617);
  ASSERT_FALSE(at.empty());
  ASSERT_FALSE(past.empty());
  const Case cases[] = {{tokens + "x=", false},
                        {tokens + "x=1", true},
                        {"--" + std::string(65533, 'a'), false},
                        {"--" + std::string(65534, 'a'), true},
                        {at, false},
                        {past, true}};
  for (const Case &c : cases) {
    snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "%s", c.code.c_str());
    prompt_call("cls()");
    ASSERT_EQ(count_colour(9), 0);
    const std::string out = prompt_call("info()");
    EXPECT_EQ(count_colour(9) > 0, c.red) << c.code.size() << out;
  }
}

TEST_F(Commands, PromptCommandsThatChangeTheMachineMode) {
  app.start_in_browser = 1;
  prompt_call("reboot()");
  EXPECT_EQ(pstate.pending_command, COMMAND_REBOOT);
  EXPECT_EQ(app.start_in_browser, 0);
  pstate.pending_command = COMMAND_NONE;
  kelm_quit = 0;
  prompt_call("shutdown()");
  EXPECT_EQ(kelm_quit, 1);
  kelm_quit = 0;
  prompt_call("keyconfig()");
  EXPECT_EQ(pstate.overlay, OVERLAY_KEY_CONFIG);
  EXPECT_EQ(pstate.btn_blocked[0][4], 1);
  prompt_call("browse()");
  EXPECT_EQ(pstate.overlay, OVERLAY_BROWSER);
  pstate.overlay = OVERLAY_NONE;
  EXPECT_EQ(prompt_call("install_games()"), "installing games to /games/\n");
}

namespace {

// A cart's file calls follow the prompt's rules and say why they refuse: a pipe or a device is
// never read (nothing waits on it) and is named with its kind, a name too long for the host is
// said to be, and a folder is called a folder, before any question.
TEST_F(Commands, ACartsFileCallsSayWhyTheyRefuse) {
  ASSERT_EQ(mkfifo((root + "/fifo.kq").c_str(), 0644), 0);
  const bool have_device = mknod((root + "/zero.kq").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
  mkdir((root + "/dir.kq").c_str(), 0755);
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "y = 42");
  hash_cart(cart_state.cart, cart_state.saved_cart_hash);

  const std::string said =
      rt_test::console_output([&] { cart("b = reload(0, 0, 16, 'fifo.kq') done = true"); });
  EXPECT_EQ(said, "reload: fifo.kq is a pipe, not a file\n");
  expect_texts({{"b", "0"}, {"done", "true"}});
  const std::string load_said = rt_test::console_output([&] { cart("a = tostr(load('fifo.kq'))"); });
  EXPECT_NE(load_said.find("fifo.kq is a pipe, not a file\n"), std::string::npos) << load_said;
  if (have_device) {
    const std::string dev = rt_test::console_output([&] { cart("a = tostr(load('zero.kq'))"); });
    EXPECT_NE(dev.find("zero.kq is a device, not a file\n"), std::string::npos) << dev;
  }

  // A file the cart could not read whole is kept in a backup it names before cstore writes it.
  const std::string damaged = "zandev cartridge // x\nversion 43\nstray\n__lua__\nz=1\n";
  ASSERT_TRUE(vt_test::write_file(root + "/damaged.kq", damaged));
  const std::string kept = rt_test::console_output([&] { cart("r = cstore(0, 0, 16, 'damaged.kq')"); });
  const size_t named = kept.find("original damaged.kq kept as\n@backup/");
  ASSERT_NE(named, std::string::npos) << kept;
  const std::string load_name =
      kept.substr(kept.find('@', named), kept.find('\n', kept.find('@', named)) - kept.find('@', named));
  char backup[KELM_PATH_MAX];
  ASSERT_TRUE(backup_load_path(load_name.c_str(), backup)) << load_name;
  EXPECT_EQ(commands_test::read(backup), damaged);
  EXPECT_EQ(text("r"), "16");
  EXPECT_NE(commands_test::read(root + "/damaged.kq"), damaged);

  // A reserved device name gets one answer: refused by name, and not listed.
  ASSERT_TRUE(vt_test::write_file(root + "/nul.kq", "zandev cartridge // x\nversion 43\n__lua__\n"));
  EXPECT_EQ(prompt_call("load('nul')"), "* load failed *\nillegal filename:\nnul\n");
  cart("s = '' for n in all(ls()) do s ..= n .. ';' end");
  EXPECT_EQ(text("s").find("nul"), std::string::npos) << text("s");

  const std::string name(300, 'd');
  EXPECT_EQ(prompt_call("mkdir('" + name + "')"),
            "* mkdir failed *\nfilename too long:\nat most 255 characters with the extension\n");
  EXPECT_EQ(prompt_call("mkdir('games')"), "mkdir failed: it exists already\n");

  EXPECT_EQ(prompt_call("save('dir')"), "dir.kq is a folder, not a file\ncould not save\n");
  EXPECT_FALSE(pstate.awaiting_answer);
  EXPECT_EQ(prompt_call("load('dir')"), "could not load\n");
}

// Every refused file call of a cart prints its reason where the cart's lines go, with the
// result a cart expects: a name too long for the host (300 bytes) or for any command (600),
// a name the console keeps for itself, and a load of a cart that is not there, such as an
// absolute host path, which names a place inside the carts folder.
TEST_F(Commands, EveryRefusedCartFileCallSaysWhy) {
  const std::string too_long =
      "* %s failed *\nfilename too long:\nat most 255 characters with the extension\n";
  auto failed = [&](const char *command) {
    char line[160];
    snprintf(line, sizeof line, too_long.c_str(), command);
    return std::string(line);
  };
  const std::string d300(300, 'd'), d600(600, 'd');
  const struct {
    std::string code, said;
    const char *result;
  } cases[] = {
      {"r = cstore(0, 0, 16, '" + d300 + "')", failed("cstore"), "0"},
      {"r = cstore(0, 0, 16, '" + d300 + ".kq')", failed("cstore"), "0"},
      {"r = cstore(0, 0, 16, 'games/" + d300 + "')", failed("cstore"), "0"},
      {"r = reload(0, 0, 16, '" + d300 + "')", failed("reload"), "0"},
      {"r = cstore(0, 0, 16, '" + d600 + "')", failed("cstore"), "0"},
      {"r = cstore(0, 0, 16, '__own.kq')", "cstore: names beginning __ are the console's\n", "0"},
      {"r = reload(0, 0, 16, '__own.kq')", "reload: names beginning __ are the console's\n", "0"},
      {"r = load('/some/absolute/path.kq')", "", "false"},  // a cart learns it from the answer
      // One wording for one refusal, whichever call meets it.
      {"r = load('" + d300 + "')", failed("load"), "false"},
      {"r = load('" + d600 + "')", failed("load"), "false"},
      {"r = reload(0, 0, 16, '/some/absolute/path.kq')", "reload: no such cart\n", "0"},
      {"r = reload(0, 0, 16, 'games')", "reload: it is a folder\n", "0"},
      {"r = cstore(0, 0, 16, '/some/absolute/path.kq')", "cstore: no such folder: mkdir makes one\n", "0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(rt_test::console_output([&] { cart(c.code, 3); }), c.said);  // a load takes its frame
    EXPECT_EQ(text("r"), c.result);
  }
  EXPECT_FALSE(exists(root + "/" + d300));
}

// A headless run whose cstore() into its own file cannot write it (a full disk) has the stored
// bytes in the working cart only: the run's end keeps them in a backup and names it on standard
// error, with what the store said, while standard output holds only what the cart printed.
TEST_F(Commands, AHeadlessRunNamesTheBackupItsEndKeeps) {
  const std::string code = "poke(0, 7) cstore(0, 0, 1) printh('stored')";
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "%s", code.c_str());
  ASSERT_EQ(prompt_call("save('w')"), "saved w.kq\n");
  forget_quit_backups();
  kelm_save_fault = [](const char *path, KelmSaveStep) { return strstr(path, "/w.kq") != nullptr; };
  cart_notes_on_stderr = true;  // as a -x run sets it
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cart(code);
  kelm_main_may_quit();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  cart_notes_on_stderr = false;
  kelm_save_fault = nullptr;
  EXPECT_EQ(out, "stored\n") << err;
  EXPECT_NE(err.find("cstore: could not write w.kq\n"), std::string::npos) << err;
  const std::string kept = std::string("zandev: unsaved changes to w.kq kept as ") + kBackupLoadPrefix;
  const size_t at = err.find(kept);
  ASSERT_NE(at, std::string::npos) << err;
  const std::string name = err.substr(at + kept.size() - strlen(kBackupLoadPrefix));
  char path[KELM_PATH_MAX];
  ASSERT_TRUE(backup_load_path(name.substr(0, name.find('\n')).c_str(), path)) << name;
  zandev_cart *backup = kelm_load_zandev_cart(path);
  ASSERT_NE(backup, nullptr) << path;
  EXPECT_EQ(zandev_cart_peek(backup, 0), 7);
  kelm_destroy_zandev_cart(backup);
}

// A cart's load() that loads nothing, where no backup of the unsaved work could be written
// (a read-only backup folder): the work stays, and the cart has its answer, false; nothing is
// put over what the cart draws.
TEST_F(Commands, ACartsLoadThatCannotKeepTheWorkLeavesIt) {
  ASSERT_TRUE(vt_test::write_file(root + "/other.kq", "zandev cartridge // x\nversion 43\n__lua__\no = 1\n"));
  kelm_save_fault = [](const char *path, KelmSaveStep) {
    return strstr(path, (std::string("/") + kBackupFolder + "/").c_str()) != nullptr;
  };
  pstate.exec_mode = EXEC_INTERACTIVE;  // a cart on the console's screen
  const char *code = "function _update() if not done then done = true r = load('other.kq') end end";
  run(code);
  memset(cart_state.saved_cart_hash, '0', KQ_HASH_LEN);  // the working cart has unsaved changes
  frames(3);
  pstate.exec_mode = EXEC_HEADLESS;
  kelm_save_fault = nullptr;
  EXPECT_EQ(text("r"), "false");
  EXPECT_STREQ(cart_state.cart->code, code);
  EXPECT_STREQ(shell.message_text, "");
}

}  // namespace
