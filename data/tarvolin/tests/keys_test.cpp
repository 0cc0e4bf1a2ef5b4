// The keys of the desktop and its apps, written once as the rows of KEYS in
// data/tarvolin/system/lib/keys.lua: every app binds its rows when it starts (a row without its
// function, or a function without its row, stops the app), the terminal's `help keys` lists
// every row, and the README's block of keys is what `help keys` prints. The code editor's and the
// file browser's keys do what their rows say.
// TV_DESKTOP_SHOTS=folder keeps a PNG of each screen checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/tarvolin/tests/screen.h"
#include "programs/tarvolin_wiring.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/process.h"

namespace {

using namespace tv_screen;

constexpr uint32_t kOut = 0xf2f0d8, kTerminalBg = 0x1a1c2c;

// The machine's own word on its keys: key_help(KEYS_ORDER), every app's section, and the rows of
// each section, printed by a program run headless ("help LINE" and "rows NAME COUNT" lines).
struct MachineKeys {
  std::vector<std::string> help;    // key_help(KEYS_ORDER), line by line
  std::map<std::string, int> rows;  // each section's number of rows
  std::string failure;              // what went wrong running the program, if anything
};

const MachineKeys &machine_keys() {
  static const MachineKeys keys = [] {
    MachineKeys k;
    const std::string home = vt_test::make_temp_dir("tvkeys");
    vt_test::write_file(home + "/tarvolin_config.txt", "mount / " + home +
                                                           "/drive\nweb_host http://127.0.0.1:9\n"
                                                           "channel_host http://127.0.0.1:9\n");
    mkdir((home + "/drive").c_str(), 0755);
    vt_test::write_file(home + "/drive/keys.lua", R"lua(
load(fetch("/system/lib/keys.lua"), "@/system/lib/keys.lua")()
for _, line in ipairs(key_help(KEYS_ORDER)) do printh("help " .. line) end
for _, name in ipairs(KEYS_ORDER) do printh("rows " .. name .. " " .. #KEYS[name]) end
_signal(SIG.quit)
)lua");
    vt_test::RunOptions o;
    o.args = {"-x", "-home", home, home + "/drive/keys.lua"};
    o.home = home;
    o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
    const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("tarvolin"), o);
    if (r.exit_status != 0)
      k.failure = "the program exited with " + std::to_string(r.exit_status) + ": " + r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("help ", 0) == 0) k.help.push_back(line.substr(5));
      std::istringstream words(line);
      std::string tag, name;
      int count = 0;
      if (words >> tag >> name >> count && tag == "rows") k.rows[name] = count;
    }
    if (k.failure.empty() && (k.help.empty() || k.rows.empty()))
      k.failure = "no keys printed: " + r.out + r.err;
    vt_test::remove_tree(home);
    return k;
  }();
  return keys;
}

class Keys : public ::testing::Test {
 protected:
  static inline std::string home, user;
  static inline bool started = false;

  static void SetUpTestSuite() {
    user = shared_user("TV_KEYS_HOME", "tvkeysdesk");
    home = user.substr(0, user.rfind('/'));
  }

  void SetUp() override { ASSERT_TRUE(boot_desktop(user, &started)); }
};

// Every app of the system cartridge started at once; each binds its keys as it starts, so one
// whose rows and functions disagree is a process stopped with an error.
TEST_F(Keys, EveryAppBindsItsKeysAtStart) {
  mkdir((user + "/drive/k").c_str(), 0755);
  type_line(
      R"(browse("/k") for _, f in ipairs({"/k/a.lua", "/k/a.gfx", "/k/a.map", "/k/a.sfx", "/k/cart"}) do edit_file(f) end)");
  const std::set<std::string> apps = {"terminal", "code", "files", "gfxed", "maped", "sfxed", "cart"};
  // the apps running, by the name of their file
  auto started_apps = [] {
    std::set<std::string> seen;
    for (int i = 0; i < get_process_count(); i++) {
      const Process *p = get_process_by_index(i);
      const std::string prog = p->prog;
      const size_t slash = prog.rfind('/'), dot = prog.rfind(".lua");
      if (prog.rfind("/system/apps/", 0) == 0 && dot != std::string::npos)
        seen.insert(prog.substr(slash + 1, dot - slash - 1));
    }
    return seen;
  };
  std::set<std::string> seen;
  for (int f = 0; f < 600 && seen.size() < apps.size(); f++) {
    frames(1);
    seen = started_apps();
  }
  frames(30);  // their first frames, the keys bound
  seen = started_apps();
  keep_shot("keys_every_app");
  std::string running;  // every process and the log's errors, for a failure's message
  for (int i = 0; i < get_process_count(); i++) {
    const Process *p = get_process_by_index(i);
    running += std::string("\n  ") + p->prog + (p->state == PROCESS_RUNNING ? "" : " (stopped)");
  }
  std::istringstream log(vt_test::read_file(user + "/log.txt"));
  for (std::string line; std::getline(log, line);)
    if (line.find("ERROR: ") != std::string::npos) running += "\n" + line;
  for (const std::string &app : apps)
    EXPECT_TRUE(seen.count(app)) << app << " did not start; the processes and errors:" << running;
  for (int i = 0; i < get_process_count(); i++)
    EXPECT_EQ(get_process_by_index(i)->state, PROCESS_RUNNING) << get_process_by_index(i)->prog << running;
}

// The code editor's keys, each case from the same three lines, the cursor at the end of the
// last: the keys, then the text saved (Ctrl+S) after them.
TEST_F(Keys, TheCodeEditorsKeysDoWhatTheirRowsSay) {
  constexpr SDL_Scancode kCtrl = SDL_SCANCODE_LCTRL, kShift = SDL_SCANCODE_LSHIFT;
  struct Step {
    SDL_Scancode sc = SDL_SCANCODE_UNKNOWN, mod = SDL_SCANCODE_UNKNOWN, mod2 = SDL_SCANCODE_UNKNOWN;
    const char *text = nullptr;  // typed instead of a key; with a key, the text that key types
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    const char *saved;
  } cases[] = {
      {"tab indents the selected lines",
       {{SDL_SCANCODE_HOME, kCtrl},
        {SDL_SCANCODE_DOWN, kShift},
        {SDL_SCANCODE_DOWN, kShift},
        {SDL_SCANCODE_TAB}},
       "  one\n    two\n    three"},
      {"shift+tab unindents them",
       {{SDL_SCANCODE_HOME, kCtrl},
        {SDL_SCANCODE_DOWN, kShift},
        {SDL_SCANCODE_DOWN, kShift},
        {SDL_SCANCODE_TAB, kShift}},
       "one\ntwo\nthree"},
      {"shift+tab unindents this line", {{SDL_SCANCODE_TAB, kShift}}, "one\n  two\nthree"},
      {"tab alone puts two spaces", {{SDL_SCANCODE_TAB}}, "one\n  two\n  three  "},
      {"home goes to the text, then to the line's start",
       {{SDL_SCANCODE_HOME}, {SDL_SCANCODE_HOME}, {SDL_SCANCODE_BACKSPACE}},
       "one\n  two  three"},
      {"shift+backspace deletes too", {{SDL_SCANCODE_BACKSPACE, kShift}}, "one\n  two\n  thre"},
      {"delete joins the next line",
       {{SDL_SCANCODE_HOME, kCtrl}, {SDL_SCANCODE_END}, {SDL_SCANCODE_DELETE}},
       "one  two\n  three"},
      {"left ends a selection at its start",
       {{SDL_SCANCODE_LEFT, kShift}, {SDL_SCANCODE_LEFT, kShift}, {SDL_SCANCODE_LEFT}, {.text = "x"}},
       "one\n  two\n  thrxee"},
      {"escape drops the selection",
       {{SDL_SCANCODE_LEFT, kShift}, {SDL_SCANCODE_ESCAPE}, {.text = "x"}},
       "one\n  two\n  threxe"},
      {"cut and paste",
       {{SDL_SCANCODE_HOME, kCtrl},
        {SDL_SCANCODE_END, kShift},
        {SDL_SCANCODE_X, kCtrl},
        {SDL_SCANCODE_END, kCtrl},
        {SDL_SCANCODE_V, kCtrl}},
       "\n  two\n  threeone"},
      {"copy, then paste over all",
       {{SDL_SCANCODE_HOME, kCtrl},
        {SDL_SCANCODE_END, kShift},
        {SDL_SCANCODE_C, kCtrl},
        {SDL_SCANCODE_A, kCtrl},
        {SDL_SCANCODE_V, kCtrl}},
       "one"},
      {"undo, then redo with ctrl+y",
       {{SDL_SCANCODE_BACKSPACE}, {SDL_SCANCODE_Z, kCtrl}, {SDL_SCANCODE_Y, kCtrl}},
       "one\n  two\n  thre"},
      {"undo, then redo with ctrl+shift+z",
       {{SDL_SCANCODE_BACKSPACE}, {SDL_SCANCODE_Z, kCtrl}, {SDL_SCANCODE_Z, kCtrl, kShift}},
       "one\n  two\n  thre"},
      {"undo alone", {{SDL_SCANCODE_BACKSPACE}, {SDL_SCANCODE_Z, kCtrl}}, "one\n  two\n  three"},
      {"find selects what it found",
       {{SDL_SCANCODE_F, kCtrl},
        {.text = "two"},
        {SDL_SCANCODE_RETURN},
        {SDL_SCANCODE_ESCAPE},
        {.text = "2"}},
       "one\n  2\n  three"},
      {"f3 finds the next while the field is open",
       {{SDL_SCANCODE_F, kCtrl},
        {.text = "t"},
        {SDL_SCANCODE_RETURN},
        {SDL_SCANCODE_F3},
        {SDL_SCANCODE_ESCAPE},
        {.text = "T"}},
       "one\n  two\n  Three"},
      {"ctrl+g goes to a line",
       {{SDL_SCANCODE_G, kCtrl}, {.text = "2"}, {SDL_SCANCODE_RETURN}, {.text = "x"}},
       "one\nx  two\n  three"},
      {"shift+pageup selects a window up", {{SDL_SCANCODE_PAGEUP, kShift}, {SDL_SCANCODE_BACKSPACE}}, "one"},
      {"ctrl+shift+home selects to the start", {{SDL_SCANCODE_HOME, kCtrl, kShift}, {.text = "x"}}, "x"},
      {"shift+end selects to the line's end",
       {{SDL_SCANCODE_HOME}, {SDL_SCANCODE_END, kShift}, {.text = "x"}},
       "one\n  two\n  x"},
      {"enter keeps the indentation", {{SDL_SCANCODE_RETURN}, {.text = "x"}}, "one\n  two\n  three\n  x"},
      {"the key that closes the f1 sheet types nothing",
       {{SDL_SCANCODE_F1}, {.sc = SDL_SCANCODE_Q, .text = "q"}, {.text = "x"}},
       "one\n  two\n  threex"},
      {"and the key after it types as ever",
       {{SDL_SCANCODE_F1}, {.sc = SDL_SCANCODE_Q, .text = "q"}, {.sc = SDL_SCANCODE_W, .text = "w"}},
       "one\n  two\n  threew"},
  };
  type_line("edit /keys.lua");
  frames(10);
  const std::string header = "--[[vok_format=\"raw\"]]\n";
  for (const Case &c : cases) {
    press(SDL_SCANCODE_A, kCtrl);
    for (const char *line : {"one", "  two", "three"}) {  // enter indents "three" as "  two"
      if (line[0] != 'o') press(SDL_SCANCODE_RETURN);
      push_text(line);
      frames(2);
    }
    for (const Step &s : c.steps) {
      if (s.text != nullptr && s.sc != SDL_SCANCODE_UNKNOWN) {
        // a key that types: its text comes with it, as from a keyboard
        push_key(s.sc);
        push_text(s.text);
        frames(2);
        push_key(s.sc, false);
        frames(2);
      } else if (s.text != nullptr) {
        push_text(s.text);
        frames(2);
      } else {
        press(s.sc, s.mod, s.mod2);
      }
    }
    press(SDL_SCANCODE_S, kCtrl);
    const std::string want = header + c.saved;
    for (int f = 0; f < 120 && vt_test::read_file(user + "/drive/keys.lua") != want; f++) frames(1);
    EXPECT_EQ(vt_test::read_file(user + "/drive/keys.lua"), want) << c.what;
  }
  keep_shot("keys_code_editor");
}

// Alt+Up in the file browser goes to the folder above, as Backspace does, with the folder it
// came from selected.
TEST_F(Keys, TheFileBrowserGoesUpOnAltUp) {
  constexpr uint32_t kSelected = 0x3a6fd8;  // the list's selection while it has the focus
  mkdir((user + "/drive/kf").c_str(), 0755);
  mkdir((user + "/drive/kf/sub").c_str(), 0755);
  vt_test::write_file(user + "/drive/kf/a.txt", "a");
  vt_test::write_file(user + "/drive/kf/sub/x.txt", "x");
  type_line("files /kf/sub");
  frames(10);
  EXPECT_TRUE(find_text("x.txt", kOut, kSelected) >= 0);
  press(SDL_SCANCODE_UP, SDL_SCANCODE_LALT);
  frames(2);
  EXPECT_TRUE(find_text("sub/", kOut, kSelected) >= 0) << "alt+up: the folder above";
  keep_shot("keys_files_alt_up");
  press(SDL_SCANCODE_RETURN);
  frames(2);
  EXPECT_TRUE(find_text("x.txt", kOut, kSelected) >= 0);
  press(SDL_SCANCODE_BACKSPACE);
  frames(2);
  EXPECT_TRUE(find_text("sub/", kOut, kSelected) >= 0) << "backspace: the folder above";
}

// `help keys` in the terminal lists every row of every app's keys, as key_help lays them out
// (read from the terminal's window, a half window at a time from the top).
TEST_F(Keys, HelpKeysListsEveryRow) {
  const MachineKeys &keys = machine_keys();
  ASSERT_EQ(keys.failure, "");
  // Until the terminal's own keys are rows of KEYS, its `help keys` is a text written by hand
  // and cannot list the rows as key_help lays them out.
  if (keys.rows.at("terminal") == 0) GTEST_SKIP() << "the terminal's keys are not rows of KEYS yet";
  type_line("cls");
  type_line("help keys");
  for (int i = 0; i < 40; i++) press(SDL_SCANCODE_PAGEUP);
  // the lines not seen yet, in their order (a line twice in the list is looked for once)
  std::vector<std::string> missing;
  for (const std::string &line : keys.help)
    if (std::find(missing.begin(), missing.end(), line) == missing.end()) missing.push_back(line);
  for (int page = 0; page < 60 && !missing.empty(); page++) {
    std::erase_if(missing, [](const std::string &line) { return find_text(line, kOut, kTerminalBg) >= 0; });
    if (page == 0) keep_shot("keys_help_top");
    press(SDL_SCANCODE_PAGEDOWN);
  }
  std::string list;
  for (const std::string &line : missing) list += "\n" + line;
  EXPECT_TRUE(missing.empty()) << "help keys leaves out these lines of key_help(KEYS_ORDER):" << list;
}

// The README's block of keys (an indented block that begins with the first title) is exactly
// key_help(KEYS_ORDER): on a difference the block to paste is printed.
TEST(KeysReadme, TheReadmeBlockIsWhatHelpKeysPrints) {
  // the machine is a program of its own here, run the same whatever drives the desktop's window
  if (getenv("TV_TEST_VIDEO") != nullptr) GTEST_SKIP() << "run once, with the dummy driver";
  const MachineKeys &keys = machine_keys();
  ASSERT_EQ(keys.failure, "");
  std::string expected;
  for (const std::string &line : keys.help) expected += "    " + line + "\n";

  std::istringstream readme(vt_test::read_file(vt_test::source_path("README.md")));
  std::string block;
  bool in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (!in_block && line == "    " + keys.help.front()) in_block = true;
    if (in_block && line.rfind("    ", 0) != 0) break;
    if (in_block) block += line + "\n";
  }
  EXPECT_TRUE(block == expected) << "README.md's block of keys (an indented block beginning with \""
                                 << keys.help.front() << "\") should be:\n"
                                 << expected << "and it is:\n"
                                 << block;
}

}  // namespace
