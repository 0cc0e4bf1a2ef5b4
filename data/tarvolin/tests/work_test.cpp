// The user's work on the desktop, driven as a user would: an editor with unsaved changes asks
// before its window closes or the machine quits, a file or cart opens in one window only, a
// run saves every window of the cart first and replaces the run before, and a save that fails
// says why. The machine quits inside the test program, so what quits runs in a child of it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "data/tarvolin/tests/screen.h"
#include "engine/kelm.h"
#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/process.h"

namespace {

using namespace tv_screen;

constexpr uint32_t kOut = 0xf2f0d8, kPanel = 0x2b2b33, kDark = 0x1a1c2c, kWhite = 0xffffff;
constexpr uint32_t kDim = 0x9a9aa6, kTitle = 0x44444f, kCodeError = 0x3b2d5a, kWarn = 0xe86a5c;
constexpr uint32_t kMint = 0x4ad0a0, kTeal = 0x2a5f6e, kOrange = 0xf2b35a;
// the kit's dialog: its title bar and its panel
constexpr uint32_t kAccent = 0x3a6fd8, kDialogBg = 0x44444f;
constexpr const char *kQuitTitle = "Quit? These have unsaved changes:";

// Frames until `done` holds, looking every other frame; false when it never does.
bool wait_for(const std::function<bool()> &done, int most = 600) {
  for (int i = 0; i < most; i += 2) {
    if (done()) return true;
    frames(2);
  }
  return done();
}

bool shows(const std::string &s, uint32_t fg, uint32_t bg) { return find_text(s, fg, bg) >= 0; }

// The running processes of that name, or with that program (a run's program is its main.lua).
int processes_named(const std::string &name, bool by_program = false) {
  int n = 0;
  for (int i = 0; i < get_process_count(); i++) {
    const Process *p = get_process_by_index(i);
    if (p != nullptr && p->state == PROCESS_RUNNING && name == (by_program ? p->prog : p->name)) n++;
  }
  return n;
}

// The first terminal to the front, by its button on the top bar (the first: it opened first).
void to_terminal() {
  click(118, 4);
  frames(2);
}

class Work : public ::testing::Test {
 protected:
  static inline std::string user;
  static inline bool started = false;

  static void SetUpTestSuite() { user = shared_user("TV_WORK_HOME", "tvwork"); }

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(boot_desktop(user, &started));
  }

  static std::string drive(const std::string &rel) { return user + "/drive" + rel; }

  static void make_cart(const std::string &name, const std::string &code) {
    mkdir(drive("/" + name).c_str(), 0755);
    vt_test::write_file(drive("/" + name + "/main.lua"), code);
  }

  // `edit path` typed into the terminal; true once the editor's window shows `text` (on bg)
  static bool edit(const std::string &path, const std::string &text, uint32_t bg = kPanel) {
    to_terminal();
    type_line("edit " + path);
    return wait_for([&] { return shows(text, kOut, bg); });
  }

  // The code editor on a new file: `first` typed and saved, then `more` typed and not saved.
  static void code_with_unsaved(const std::string &path, const std::string &first, const std::string &more) {
    to_terminal();
    type_line("edit " + path);
    ASSERT_TRUE(wait_for([&] { return shows(path, kDim, kTitle); }));
    push_text(first);
    frames(2);
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
    ASSERT_TRUE(wait_for([&] { return vt_test::read_file(drive(path)).find(first) != std::string::npos; }));
    push_text(more);
    ASSERT_TRUE(wait_for([&] { return shows(path + " (changed)", kDim, kTitle); }));
  }

  // The cart window of /name with one pixel of sprite 1 (the one it starts on) drawn in colour 40 and not
  // saved; returns the window's corner.
  static std::pair<int, int> cart_with_unsaved_sprite(const std::string &name) {
    to_terminal();
    type_line("edit /" + name);
    if (!wait_for([] { return shows("bank 0/127", kOut, kPanel); })) return {-1, -1};
    const int at = find_text("bank 0/127", kOut, kPanel);
    const int wx = at % 480 - 232, wy = at / 480 - 16 - 11;
    click(wx + 336 + 6, wy + 11 + 14 + 5 * 13 + 6);  // colour 40
    click(wx + 4 + 6, wy + 11 + 14 + 6);             // pixel (0, 0)
    frames(4);
    return {wx, wy};
  }
};

// Every file below a host folder, as paths relative to it (folders end in "/").
std::set<std::string> tree(const std::string &folder) {
  std::set<std::string> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(folder)) {
    std::string rel = std::filesystem::relative(e.path(), folder).string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

// Ctrl+Q with an editor holding unsaved changes asks once, naming them; "save all" writes them
// and quits, "discard" quits and leaves the files as they were saved last. The same for a
// sprite drawn in a cart window. Each quit happens in a child of the test program.
TEST_F(Work, QuitAsksAndSavesOrDiscards) {
  struct Case {
    const char *what;
    bool cart;
    SDL_Scancode answer;
    bool kept;
  } cases[] = {
      {"code, save all", false, SDL_SCANCODE_S, true},
      {"code, discard", false, SDL_SCANCODE_D, false},
      {"cart sprite, save all (s)", true, SDL_SCANCODE_S, true},
      {"cart sprite, discard", true, SDL_SCANCODE_D, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "q" + std::to_string(++n);
    const std::string file = c.cart ? "/" + name + "/gfx/0.gfx" : "/" + name + ".lua";
    EXPECT_EXIT(
        {
          if (c.cart) {
            make_cart(name, "function _draw() cls() spr(1, 10, 10) end\n");
            if (cart_with_unsaved_sprite(name).first < 0) exit(4);
          } else {
            code_with_unsaved(file, "x = 1", " -- y = 2");
          }
          press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
          if (!wait_for([] { return shows(kQuitTitle, kWhite, kAccent); })) exit(5);
          if (!shows(file, kOut, kDialogBg)) exit(6);
          keep_shot(std::string("quit_asks_") + (c.cart ? "cart" : "code"));
          press(c.answer);
          frames(600);
          exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string saved = vt_test::read_file(drive(file));
    if (c.cart) {
      EXPECT_EQ(!saved.empty(), c.kept) << "the sprite's file";
    } else {
      EXPECT_NE(saved.find("x = 1"), std::string::npos) << saved;
      EXPECT_EQ(saved.find("y = 2") != std::string::npos, c.kept) << saved;
    }
    const std::string log = vt_test::read_file(user + "/log.txt");
    if (!c.kept) {
      EXPECT_NE(log.find("unsaved changes not saved: " + file), std::string::npos) << log;
    }
  }
}

// A path longer than the code editor's bottom line gives way at its start: the file's name and
// its changed mark stay in sight, and "~" says the path was cut.
TEST_F(Work, ALongPathKeepsItsNameAndChangedMarkInSight) {
  const std::string folder = "/projects_of_the_weekend/platformer_experiments/the_jumping_game/levels";
  std::filesystem::create_directories(drive(folder));
  vt_test::write_file(drive(folder + "/notes_for_level_one.lua"), "a = 1\n");
  to_terminal();
  type_line("edit " + folder + "/notes_for_level_one.lua");
  ASSERT_TRUE(wait_for([] { return shows("/notes_for_level_one.lua", kDim, kTitle); }));
  EXPECT_FALSE(shows("(changed)", kDim, kTitle));
  push_text("b = 2 ");
  ASSERT_TRUE(wait_for([] { return shows("/levels/notes_for_level_one.lua (changed)", kDim, kTitle); }));
  EXPECT_TRUE(shows("~", kDim, kTitle));
  keep_shot("code_long_path");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([&] {
    return vt_test::read_file(drive(folder + "/notes_for_level_one.lua")).find("b = 2 a = 1") !=
           std::string::npos;
  }));
}

// Every way to quit or close asks while something is unsaved, and cancel (escape, enter or n)
// keeps the desktop running with the change still there.
TEST_F(Work, EveryWayToQuitOrCloseAsksAndCancelKeepsRunning) {
  code_with_unsaved("/keep.lua", "a = 1", " -- b = 2");
  // the editor's close box, from where its bottom line stands (the window is 420x230)
  const int at = find_text("/keep.lua (changed)", kDim, kTitle);
  ASSERT_GE(at, 0);
  const int close_x = at % 480 - 2 + 420 - 4, close_y = at / 480 - 223 - 5;
  const std::function<void()> ways[] = {
      [] { press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL); },
      [] { press(SDL_SCANCODE_F4, SDL_SCANCODE_LALT); },
      [] {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        frames(2);
      },
      [] {
        to_terminal();
        type_line("shutdown");
      },
  };
  for (size_t i = 0; i < std::size(ways); i++) {
    SCOPED_TRACE(i);
    ways[i]();
    ASSERT_TRUE(wait_for([] { return shows(kQuitTitle, kWhite, kAccent); }));
    EXPECT_TRUE(shows("/keep.lua", kOut, kDialogBg));
    if (i == 2) keep_shot("quit_dialog");
    press(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(wait_for([] { return !shows(kQuitTitle, kWhite, kAccent); }));
  }
  ASSERT_EQ(processes_named("keep.lua"), 1);
  click(close_x, close_y);
  ASSERT_TRUE(wait_for([] { return shows("Close keep.lua? It has unsaved changes:", kWhite, kAccent); }));
  keep_shot("close_dialog");
  press(SDL_SCANCODE_ESCAPE);
  frames(4);
  EXPECT_EQ(processes_named("keep.lua"), 1);
  EXPECT_TRUE(shows("/keep.lua (changed)", kDim, kTitle));
  EXPECT_EQ(vt_test::read_file(drive("/keep.lua")), "--[[vok_format=\"raw\"]]\na = 1");
  // enter and n cancel too, whatever was pressed before them: no key but d discards
  for (SDL_Scancode cancel : {SDL_SCANCODE_RETURN, SDL_SCANCODE_N}) {
    click(close_x, close_y);
    ASSERT_TRUE(wait_for([] { return shows("Close keep.lua? It has unsaved changes:", kWhite, kAccent); }));
    press(SDL_SCANCODE_TAB);
    press(SDL_SCANCODE_RIGHT);
    press(SDL_SCANCODE_X);
    EXPECT_TRUE(shows("Close keep.lua? It has unsaved changes:", kWhite, kAccent)) << "other keys wait";
    press(cancel);
    ASSERT_TRUE(wait_for([] { return !shows("Close keep.lua? It has unsaved changes:", kWhite, kAccent); }));
    frames(4);
    EXPECT_EQ(processes_named("keep.lua"), 1);
  }
  // the desktop goes on
  to_terminal();
  type_line("6*7");
  EXPECT_TRUE(wait_for([] { return shows("42", kOut, kDark); }));
  // discard at the close box ends the editor and leaves the file
  click(close_x, close_y);
  ASSERT_TRUE(wait_for([] { return shows("Close keep.lua? It has unsaved changes:", kWhite, kAccent); }));
  press(SDL_SCANCODE_D);
  EXPECT_TRUE(wait_for([] { return processes_named("keep.lua") == 0; }));
  EXPECT_EQ(vt_test::read_file(drive("/keep.lua")), "--[[vok_format=\"raw\"]]\na = 1");
}

// The question names at most eight files and counts the rest; it names its keys, Enter takes
// the safe answer (cancel) whatever keys came before, and a click on a button answers.
TEST_F(Work, TheQuestionNamesEightFilesAndTakesKeysAndClicks) {
  // a program that tells the desktop it holds ten unsaved files, and says so again when asked
  vt_test::write_file(drive("/ten.lua"), R"lua(
local paths = {}
for i = 1, 10 do paths[i] = "/ten/f" .. i .. ".lua" end
send_message(3, { event = "work", holds = paths, unsaved = paths })
function _update()
  local m = _read_message()
  while m do
    if m.event == "work_query" then
      send_message(3, { event = "work", ticket = m.ticket, holds = paths, unsaved = paths })
    end
    m = _read_message()
  end
end
function _draw() cls(1) end
)lua");
  to_terminal();
  type_line("run /ten.lua");
  ASSERT_TRUE(wait_for([] { return processes_named("/ten.lua", true) == 1; }));
  frames(10);
  const char *title = kQuitTitle;
  press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([&] { return shows(title, kWhite, kAccent); }));
  // sorted as text: f1, f10, f2 .. f7 named, f8 and f9 counted
  for (const char *named : {"/ten/f1.lua", "/ten/f10.lua", "/ten/f7.lua", "and 2 more"})
    EXPECT_TRUE(shows(named, kOut, kDialogBg)) << named;
  EXPECT_FALSE(shows("/ten/f8.lua", kOut, kDialogBg));
  EXPECT_TRUE(shows("s save all   d discard   c, n, enter, escape cancel", kDim, kDialogBg));
  keep_shot("question_ten");
  press(SDL_SCANCODE_TAB);
  press(SDL_SCANCODE_RIGHT);
  press(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(wait_for([&] { return !shows(title, kWhite, kAccent); }));
  EXPECT_FALSE(shows("saving", kOut, kDark)) << "enter gave save all, not cancel";
  // the desktop goes on
  to_terminal();
  type_line("6*7");
  EXPECT_TRUE(wait_for([] { return shows("42", kOut, kDark); }));
  press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([&] { return shows(title, kWhite, kAccent); }));
  const int at = find_text("cancel", kWhite, 0x6c6c78);
  ASSERT_GE(at, 0);
  click(at % 480 + 2, at / 480 + 2);
  ASSERT_TRUE(wait_for([&] { return !shows(title, kWhite, kAccent); }));
  EXPECT_EQ(processes_named("/ten.lua", true), 1);
}

// "save all" that cannot write keeps the desktop running and says why: nothing is reported as
// saved, and the change is still there.
TEST_F(Work, ASaveAllThatFailsDoesNotQuit) {
  EXPECT_EXIT(
      {
        to_terminal();
        type_line("edit /wall/x.lua");
        if (!wait_for([] { return shows("/wall/x.lua", kDim, kTitle); })) exit(4);
        // a file put where its folder would go, once the editor is open
        vt_test::write_file(drive("/wall"), "a file");
        push_text("w = 1");
        frames(2);
        press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
        if (!wait_for([] { return shows(kQuitTitle, kWhite, kAccent); })) exit(5);
        press(SDL_SCANCODE_S);
        if (!wait_for([] {
              return shows("not saved, so not quitting: /wall/x.lua: could not write file", kOut, kDark);
            }))
          exit(6);
        keep_shot("save_all_failed");
        frames(60);
        exit(processes_named("x.lua") == 1 && shows("/wall/x.lua (changed) not saved", kWhite, kCodeError)
                 ? 7
                 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

// The refusal of a quit whose save failed is read whole at the desktop's foot, over the cart
// window's status line: which file, and why, broken between words over as many lines as it
// takes, none cut at the screen's edge.
TEST_F(Work, AQuitRefusalNamingALongPathIsReadWhole) {
  const std::string cart = "/projects_of_the_weekend/platformer_experiments/the_jumping_game";
  std::filesystem::create_directories(drive(cart));
  vt_test::write_file(drive(cart + "/main.lua"), "function _draw() cls() end\n");
  EXPECT_EXIT(
      {
        if (cart_with_unsaved_sprite(cart.substr(1)).first < 0) exit(4);
        // the cart's path beside its tabs is shown whole where there is room for it, and the
        // sprites' file, longer than its room, keeps its end
        if (!shows("cart " + cart, kDim, kTitle) || !shows("the_jumping_game/gfx/0.gfx", kOrange, kDark))
          exit(9);
        // a file put where the sprites' folder would go
        vt_test::write_file(drive(cart + "/gfx"), "a file");
        press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
        if (!wait_for([] { return shows(kQuitTitle, kWhite, kAccent); })) exit(5);
        press(SDL_SCANCODE_S);
        if (!wait_for([&] { return shows("not saved, so not quitting: could not save", kOut, kDark); }))
          exit(6);
        frames(2);
        keep_shot("quit_refusal_wrapped");
        // every line of it stands whole on the screen, the path on one of them
        const bool whole =
            shows(cart + "/gfx/0.gfx:", kOut, kDark) && shows("could not write file", kOut, kDark);
        exit(whole && processes_named("edit the_jumping_game") == 1 ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

// Killed with SIGTERM the machine asks nobody: the unsaved change stays unsaved, and the log
// names it. A host window close with no window manager there to ask quits the same way.
TEST_F(Work, ASignalQuitsWithoutSavingAndTheLogSaysSo) {
  EXPECT_EXIT(
      {
        code_with_unsaved("/close.lua", "c = 1", " -- d = 2");
        app_run.wm_asks_quit = 0;  // as a window manager that does not ask
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        frames(60);
        exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(vt_test::read_file(drive("/close.lua")), "--[[vok_format=\"raw\"]]\nc = 1");
  EXPECT_EXIT(
      {
        code_with_unsaved("/sig.lua", "s = 1", " -- t = 2");
        kelm_catch_quit_signals();
        raise(SIGTERM);
        frames(60);
        exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(vt_test::read_file(drive("/sig.lua")), "--[[vok_format=\"raw\"]]\ns = 1");
  const std::string log = vt_test::read_file(user + "/log.txt");
  EXPECT_NE(log.find("quit signal 15: quitting without asking"), std::string::npos) << log;
  EXPECT_NE(log.find("unsaved changes not saved: /sig.lua"), std::string::npos) << log;
}

// A file or cart that is open already is not opened twice: its window comes to the front, from
// the terminal and from the file browser alike; a part of an open cart opens in its window.
TEST_F(Work, AnOpenCartOrFileOpensInItsOneWindow) {
  make_cart("one", "function _draw() cls() end\n");
  ASSERT_TRUE(edit("/one", "bank 0/127"));
  const int at = find_text("bank 0/127", kOut, kPanel);
  const int wx = at % 480 - 232, wy = at / 480 - 16 - 11;
  EXPECT_EQ(processes_named("edit one"), 1);
  for (const char *again : {"/one", "one", "/one/gfx/0.gfx", "/one/map/0.map"}) {
    SCOPED_TRACE(again);
    to_terminal();
    type_line(std::string("edit ") + again);
    frames(10);
    EXPECT_EQ(processes_named("edit one"), 1);
    EXPECT_EQ(processes_named("0.gfx") + processes_named("0.map"), 0);
  }
  // the map tab came to the front for the map's file
  EXPECT_TRUE(shows("sprites 0+", kOut, kPanel));
  // the code tab twice: one code window, and a text file of the cart opens in it
  for (int i = 0; i < 2; i++) {
    click(wx + 6, wy + 5);
    frames(10);
  }
  keep_shot("one_window");
  EXPECT_EQ(processes_named("one code"), 1);
  to_terminal();
  type_line("edit /one/main.lua");
  frames(10);
  EXPECT_EQ(processes_named("main.lua"), 0);
  EXPECT_EQ(processes_named("one code"), 1);
  // the file browser's Enter on the cart
  to_terminal();
  type_line("files /");
  frames(10);
  for (int i = 0; i < 40 && !shows("one", kOut, 0x3a6fd8); i++) press(SDL_SCANCODE_DOWN);
  ASSERT_TRUE(shows("one", kOut, 0x3a6fd8)) << "the cart chosen in the file browser";
  press(SDL_SCANCODE_RETURN);
  frames(10);
  EXPECT_EQ(processes_named("edit one"), 1);
}

// Ctrl+R in the code window of a cart saves the sprite just drawn in the cart window and runs
// the cart, which shows it; a second Ctrl+R and `run` of the same cart as a picture file leave
// one copy of the game running.
TEST_F(Work, CtrlRFromTheCodeRunsTheUnsavedSpriteOnce) {
  make_cart("hop", "function _draw() cls(3) spr(1, 10, 10) end\n");
  const auto [wx, wy] = cart_with_unsaved_sprite("hop");
  ASSERT_GE(wx, 0);
  struct stat st {};
  ASSERT_NE(stat(drive("/hop/gfx/0.gfx").c_str(), &st), 0) << "not saved yet";
  EXPECT_TRUE(shows("graphics*", 0xf2b35a, kDark)) << "the tab with an unsaved change";
  click(wx + 6, wy + 5);  // the code tab
  ASSERT_TRUE(wait_for([] { return processes_named("hop code") == 1; }));
  frames(10);
  // a mint pixel alone on the game's teal: the sprite drawn at (10, 10)
  auto game_pixel = [] {
    for (int y = 1; y < 269; y++)
      for (int x = 1; x < 479; x++)
        if (pixel(x, y) == kMint && pixel(x - 1, y) == kTeal && pixel(x + 1, y) == kTeal &&
            pixel(x, y - 1) == kTeal && pixel(x, y + 1) == kTeal)
          return true;
    return false;
  };
  for (int round = 0; round < 2; round++) {
    press(SDL_SCANCODE_R, SDL_SCANCODE_LCTRL);
    ASSERT_TRUE(wait_for([&] { return processes_named("/hop/main.lua", true) == 1 && game_pixel(); }))
        << round;
    frames(10);
    EXPECT_EQ(processes_named("/hop/main.lua", true), 1) << round;
  }
  keep_shot("run_from_code");
  EXPECT_EQ(stat(drive("/hop/gfx/0.gfx").c_str(), &st), 0) << "the run saved the sprite";
  // a cart file of the same name is another cart: its run leaves this one running
  vt_test::write_file(drive("/hop.tvq"),
                      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n"
                      "--[[vok]]\n\"cls(3)\"\n:: [eoc]\n");
  to_terminal();
  type_line("run /hop.tvq");
  frames(10);
  EXPECT_EQ(processes_named("/hop/main.lua", true), 1);
  EXPECT_EQ(processes_named("/hop.tvq/main.lua", true), 1);
}

// The code tab of a cart window marks the cart's code while its code window holds unsaved
// changes, as the other tabs mark theirs, and drops the mark once the code is saved, or once
// the changes are discarded with the code window.
TEST_F(Work, TheCodeTabMarksUnsavedCode) {
  make_cart("star", "function _draw() cls() end\n");
  ASSERT_TRUE(edit("/star", "bank 0/127"));
  const int at = find_text("bank 0/127", kOut, kPanel);
  const int wx = at % 480 - 232, wy = at / 480 - 16 - 11;
  // the tab's name on the tab bar, and the cell after it: "*", or the bar where nothing is
  const auto code_tab = [&](const char *label) { return text_at(label, kOut, kPanel, wx + 6, wy + 4); };
  // the cart window's button on the top bar (the code window covers most of the cart window)
  const auto cart_to_front = [&] {
    const int button = find_text("edit star", 0xc9d4e8, kPanel);
    ASSERT_TRUE(button >= 0 && button / 480 < 9);
    click(button % 480 + 4, 4);
  };
  const auto code_to_front = [&] {
    click(wx + 6, wy + 5);  // the code tab brings the code window forward
    return wait_for([] { return processes_named("star code") == 1 && shows("star code", kWhite, kAccent); });
  };
  EXPECT_TRUE(code_tab("code "));
  ASSERT_TRUE(code_to_front());
  frames(10);
  push_text("-- more");
  frames(4);
  cart_to_front();
  EXPECT_TRUE(wait_for([&] { return code_tab("code*"); })) << "the code changed in its window";
  keep_shot("code_tab_unsaved");

  // saved in the code window
  ASSERT_TRUE(code_to_front());
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for(
      [&] { return vt_test::read_file(drive("/star/main.lua")).find("-- more") != std::string::npos; }));
  cart_to_front();
  EXPECT_TRUE(wait_for([&] { return code_tab("code "); })) << "saved: no mark";

  // changed again, then discarded as the code window closes
  ASSERT_TRUE(code_to_front());
  push_text("-- gone");
  frames(4);
  cart_to_front();
  ASSERT_TRUE(wait_for([&] { return code_tab("code*"); }));
  ASSERT_TRUE(code_to_front());
  // its title bar, below the top bar's button of the same name; then its close box
  int tx = -1, ty = 10;
  for (; ty < 260 && tx < 0; ty++)
    for (int x = 0; x < 440 && tx < 0; x++)
      if (text_at("star code", kWhite, kAccent, x, ty)) tx = x;
  ASSERT_GE(tx, 0);
  click(tx - 3 + 420 - 5, ty + 1);
  ASSERT_TRUE(wait_for([] { return shows("Close star code? It has unsaved changes:", kWhite, kAccent); }));
  press(SDL_SCANCODE_D);
  ASSERT_TRUE(wait_for([] { return processes_named("star code") == 0; }));
  // the cart window is in front again, with the focus
  ASSERT_TRUE(shows("edit star", kWhite, kAccent));
  EXPECT_TRUE(wait_for([&] { return code_tab("code "); })) << "discarded: no mark";
  EXPECT_EQ(vt_test::read_file(drive("/star/main.lua")).find("-- gone"), std::string::npos);
}

// A save makes the folders it needs; one that cannot write says why on the status line, and the
// file stays changed, in the code editor and the graphics editor alike.
TEST_F(Work, SavesMakeTheirFoldersOrSayWhyNot) {
  to_terminal();
  type_line("edit /new/folder/main.lua");
  ASSERT_TRUE(wait_for([] { return shows("/new/folder/main.lua", kDim, kTitle); }));
  push_text("n = 1");
  frames(2);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([&] {
    return vt_test::read_file(drive("/new/folder/main.lua")) == "--[[vok_format=\"raw\"]]\nn = 1";
  }));

  // a file put where a folder should be, once the editor is open, stops any user; a folder
  // without write permission stops all but the superuser
  mkdir(drive("/ro").c_str(), 0755);
  chmod(drive("/ro").c_str(), 0555);
  const bool ro_refuses = access(drive("/ro").c_str(), W_OK) != 0;
  for (const std::string path : {"/blocked/x.lua", "/ro/x.lua"}) {
    if (path == "/ro/x.lua" && !ro_refuses) continue;
    SCOPED_TRACE(path);
    to_terminal();
    type_line("edit " + path);
    ASSERT_TRUE(wait_for([&] { return shows(path, kDim, kTitle); }));
    if (path == "/blocked/x.lua") vt_test::write_file(drive("/blocked"), "a file");
    push_text("x = 1");
    frames(2);
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
    EXPECT_TRUE(wait_for(
        [&] { return shows(path + " (changed) not saved: could not write file", kWhite, kCodeError); }));
    keep_shot("save_failed");
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(wait_for([&] { return shows(path + " (changed)", kDim, kTitle); }));
  }
  chmod(drive("/ro").c_str(), 0755);

  // the graphics editor
  ASSERT_TRUE(edit("/gblock/gfx/0.gfx", "bank 0/127"));
  vt_test::write_file(drive("/gblock"), "a file");
  const int at = find_text("bank 0/127", kOut, kPanel);
  const int wx = at % 480 - 232, wy = at / 480 - 16;
  click(wx + 336 + 6, wy + 14 + 5 * 13 + 6);  // colour 40
  click(wx + 4 + 6, wy + 14 + 6);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] { return shows("could not save /gblock/gfx/0.gfx", kWarn, kPanel); }));
  EXPECT_TRUE(shows("(changed)", 0xf2b35a, kPanel));
  keep_shot("gfx_save_failed");
  frames(300);
  EXPECT_TRUE(shows("could not save /gblock/gfx/0.gfx", kWarn, kPanel)) << "the reason stays";
}

// A file holding something other than what its editor edits is not written over unasked: the
// code editor refuses one that holds no text (a save there would have emptied it), and the
// graphics, map and sound editors, which open it empty, say so; their first save leaves it as
// it was and says why, the one after replaces it.
TEST_F(Work, AFileHoldingSomethingElseIsNotSavedOverUnasked) {
  const auto stored = [](const std::string &path, const std::string &value) {
    to_terminal();
    type_line("store(\"" + path + "\", " + value + ")");
    EXPECT_TRUE(wait_for([&] { return !vt_test::read_file(drive(path)).empty(); })) << path;
    return vt_test::read_file(drive(path));
  };
  const std::string table = stored("/t.txt", "{a = 1, b = \"keep me\"}");
  type_line("edit /t.txt");
  EXPECT_TRUE(wait_for([] { return shows("not a text file: /t.txt", kWarn, kDark); }));
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  frames(10);
  EXPECT_EQ(processes_named("t.txt"), 0);
  EXPECT_EQ(vt_test::read_file(drive("/t.txt")), table);

  for (const std::string kind : {"gfx", "map", "sfx"}) {
    const std::string path = "/notes." + kind;
    SCOPED_TRACE(path);
    const std::string notes = stored(path, "\"my notes\"");
    type_line("edit " + path);
    ASSERT_TRUE(wait_for([&] { return shows(path + " does not hold", kWarn, kPanel); }));
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
    EXPECT_TRUE(wait_for([] { return shows("not saved over it; save again to replace it", kWarn, kPanel); }));
    frames(10);
    EXPECT_EQ(vt_test::read_file(drive(path)), notes);
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
    EXPECT_TRUE(wait_for([&] { return vt_test::read_file(drive(path)) != notes; }));
  }
  keep_shot("not_saved_over");
}

// Save as: the name proposed starts selected, so typing replaces it; a place inside a cart is
// refused, and an existing cart is replaced only by y: keys that answer nothing leave the
// question up, and Enter, Escape and n keep the cart there.
TEST_F(Work, SaveCartAsReplacesTheProposedNameAndAsksBeforeOverwriting) {
  make_cart("sa", "function _draw() cls() end\n");
  make_cart("third", "-- third's own code\n");
  ASSERT_TRUE(edit("/sa", "bank 0/127"));
  auto save_as = [](const std::string &name) {
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);
    EXPECT_TRUE(wait_for([] { return shows("/sa.tvq.png", kWhite, 0x5cc0e8); })) << "proposed, selected";
    push_text(name);
    frames(2);
    EXPECT_TRUE(shows(name, kOut, kPanel)) << "typed in place of the proposal";
    press(SDL_SCANCODE_RETURN);
    frames(4);
  };
  save_as("/sb.tvq");
  EXPECT_TRUE(wait_for([] { return shows("saved the cart as /sb.tvq", 0x9fc46b, kPanel); }));
  frames(40);
  EXPECT_NE(vt_test::read_file(drive("/sb.tvq")).find("main.lua"), std::string::npos);

  save_as("/sb.tvq/inner.tvq.png");
  EXPECT_TRUE(wait_for([] { return shows("/sb.tvq is a cart: a cart cannot go inside it", kWarn, kPanel); }));

  // a file or folder that is no cart is never turned into one, and the cart not onto itself
  vt_test::write_file(drive("/notes.txt"), "hello notes");
  mkdir(drive("/plain").c_str(), 0755);
  vt_test::write_file(drive("/plain/x.txt"), "x");
  const struct {
    const char *name, *says;
  } refused[] = {
      {"/notes.txt", "/notes.txt is a file, not a cart: choose another name"},
      {"/plain", "/plain is a folder, not a cart: choose another name"},
      {"/sa", "/sa is this cart itself: choose another name (Ctrl+S saves it in place)"},
      {"/sa/inner", "/sa/inner lies inside this cart: choose a place outside it"},
      // a message longer than the status line goes on above it: the naming rule is read whole
      {"/a-rather-long-folder-name/for-the-new-cart/and another", "not a name: and another: use"},
      {"/a-rather-long-folder-name/for-the-new-cart/and another", "letters, digits, - . _ (no . first)"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.name);
    save_as(r.name);
    EXPECT_TRUE(wait_for([&] { return shows(r.says, kWarn, kPanel); }));
  }
  keep_shot("save_as_long_refusal");
  keep_shot("save_as_onto_a_file");
  frames(20);
  EXPECT_EQ(vt_test::read_file(drive("/notes.txt")), "hello notes");
  EXPECT_EQ(tree(drive("/plain")), (std::set<std::string>{"x.txt"}));

  const char *question = "replace the cart /third (it holds main.lua)?";
  auto asked = [&] { return shows(question, 0xf2b35a, kPanel); };
  for (SDL_Scancode keep : {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_N}) {
    SCOPED_TRACE(keep);
    save_as("/third");
    ASSERT_TRUE(wait_for(asked));
    EXPECT_TRUE(shows("y replace   n, enter, escape keep it", kDim, kPanel));
    if (keep == SDL_SCANCODE_RETURN) keep_shot("save_as_replace");
    // typed as if the question were a name: no answer, the question stays
    for (SDL_Scancode k : {SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_C}) press(k);
    push_text("abc");
    frames(2);
    EXPECT_TRUE(asked()) << "a key that answers nothing leaves the question up";
    press(keep);
    EXPECT_TRUE(wait_for([] { return shows("not saved: the cart /third stays as it was", kOut, kPanel); }));
    frames(40);
    EXPECT_EQ(vt_test::read_file(drive("/third/main.lua")), "-- third's own code\n");
  }
  save_as("/third");
  ASSERT_TRUE(wait_for(asked));
  press(SDL_SCANCODE_Y);
  EXPECT_TRUE(wait_for([] { return shows("saved the cart as /third", 0x9fc46b, kPanel); }));
  EXPECT_TRUE(wait_for([&] {
    return vt_test::read_file(drive("/third/main.lua")).find("function _draw() cls() end") !=
           std::string::npos;
  }));
}

// Save as over a cart holding sprites and a map leaves exactly the cart saved: the code typed
// and not saved in the code window and the sprite drawn and not saved in the cart window, and
// nothing of the old cart; the source cart stays as it was on the drive, and its windows keep
// their changes. The code window saves the cart as another too (its F1 lists that key), and a
// cart open in another window is not replaced.
TEST_F(Work, SaveCartAsWritesWhatTheWindowsHoldIntoTheNewCartOnly) {
  make_cart("oc", "");
  mkdir(drive("/g").c_str(), 0755);
  make_cart("g/mapt", "-- mapt's code\n");
  for (const char *part : {"/g/mapt/gfx", "/g/mapt/map"}) mkdir(drive(part).c_str(), 0755);
  vt_test::write_file(drive("/g/mapt/gfx/0.gfx"), "old sprites");
  vt_test::write_file(drive("/g/mapt/map/0.map"), "old map");
  vt_test::write_file(drive("/g/mapt/map/1.map"), "another old map");
  code_with_unsaved("/oc/main.lua", "x = 1", " x = 'UNSAVEDCODE'");
  const auto [wx, wy] = cart_with_unsaved_sprite("oc");
  ASSERT_GE(wx, 0);
  // Ctrl+Shift+S in oc's cart window: the dialog proposes /oc.tvq.png, `target` is typed over it
  auto save_as = [](const std::string &target) {
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);
    ASSERT_TRUE(wait_for([] { return shows("/oc.tvq.png", kWhite, 0x5cc0e8); }));
    push_text(target);
    frames(2);
    press(SDL_SCANCODE_RETURN);
  };
  // the question whether to replace the cart at `target`, answered y
  auto replace = [](const std::string &target) {
    const std::string question = "replace the cart " + target + " (it holds";
    ASSERT_TRUE(wait_for([&] { return shows(question, 0xf2b35a, kPanel); }));
    press(SDL_SCANCODE_Y);
  };

  ASSERT_NO_FATAL_FAILURE(save_as("/g/mapt"));
  ASSERT_NO_FATAL_FAILURE(replace("/g/mapt"));
  ASSERT_TRUE(wait_for([] { return shows("saved the cart as /g/mapt", 0x9fc46b, kPanel); }));
  keep_shot("save_as_over_a_cart");
  EXPECT_EQ(tree(drive("/g/mapt")), (std::set<std::string>{"gfx/", "gfx/0.gfx", "main.lua"}));
  EXPECT_NE(vt_test::read_file(drive("/g/mapt/main.lua")).find("x = 1 x = 'UNSAVEDCODE'"), std::string::npos);
  EXPECT_EQ(vt_test::read_file(drive("/g/mapt/gfx/0.gfx")).find("old sprites"), std::string::npos);
  // the source as it was on the drive, its windows still holding their changes
  EXPECT_EQ(tree(drive("/oc")), (std::set<std::string>{"main.lua"}));
  EXPECT_EQ(vt_test::read_file(drive("/oc/main.lua")), "--[[vok_format=\"raw\"]]\nx = 1");
  EXPECT_TRUE(shows("graphics*", 0xf2b35a, kDark)) << "the sprite still unsaved in its window";

  // the code window: F1 lists its keys, with this one; Ctrl+Shift+S asks in a dialog
  click(wx + 6, wy + 5);  // the code tab brings the code window forward
  ASSERT_TRUE(wait_for([] { return shows("/oc/main.lua (changed)", kDim, kTitle); }));
  press(SDL_SCANCODE_F1);
  ASSERT_TRUE(wait_for([] { return shows("Code editor keys:", 0xf2b35a, kDark); }));
  press(SDL_SCANCODE_PAGEDOWN);
  EXPECT_TRUE(
      wait_for([] { return shows("save the whole cart as .tvq, .tvq.rom or .tvq.png", kOut, kDark); }));
  keep_shot("code_keys");
  press(SDL_SCANCODE_SPACE);
  EXPECT_TRUE(wait_for([] { return !shows("Code editor keys:", 0xf2b35a, kDark); }));
  // a refusal stays on the bottom line, whole, until the next result
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);
  frames(6);
  vt_test::write_file(drive("/g/notes.txt"), "hello notes");
  push_text("/g/notes.txt");
  frames(2);
  press(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(wait_for(
      [] { return shows("/g/notes.txt is a file, not a cart: choose another name", kWhite, kCodeError); }));
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);
  frames(6);
  push_text("/g/oc2");
  frames(2);
  keep_shot("code_save_as");
  press(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(drive("/g/oc2/gfx/0.gfx")); }));
  EXPECT_NE(vt_test::read_file(drive("/g/oc2/main.lua")).find("UNSAVEDCODE"), std::string::npos);
  EXPECT_TRUE(wait_for([] { return !shows("/g/notes.txt is a file", kWhite, kCodeError); }))
      << "the save that worked is the latest result";
  EXPECT_EQ(vt_test::read_file(drive("/g/notes.txt")), "hello notes");
  EXPECT_TRUE(shows("/oc/main.lua (changed)", kDim, kTitle));

  // a cart another window edits is not replaced
  make_cart("third", "-- third's own code\n");
  ASSERT_GE(cart_with_unsaved_sprite("third").first, 0);
  // oc's cart window forward by its button on the top bar, just before third's
  const int third_button = find_text("edit third", kWhite, kAccent);
  ASSERT_GE(third_button, 0);
  click(third_button % 480 - 24, 4);
  ASSERT_TRUE(wait_for([] { return shows("edit oc", kWhite, kAccent); }));
  ASSERT_NO_FATAL_FAILURE(save_as("/third"));
  EXPECT_TRUE(wait_for([] {
    return shows("cannot replace /third: /third/gfx/0.gfx is open in an editor (close that window first)",
                 kWarn, kPanel);
  }));
  keep_shot("save_as_over_an_open_cart");
  frames(10);
  EXPECT_EQ(tree(drive("/third")), (std::set<std::string>{"main.lua"}));

  // a cart that cannot be removed whole (a host file no path can name) stays as it was
  make_cart("g/keep", "-- keep's code\n");
  mkdir(drive("/g/keep/gfx").c_str(), 0755);
  vt_test::write_file(drive("/g/keep/gfx/0.gfx"), "keep's sprites");
  vt_test::write_file(drive("/g/keep/gfx/odd name.txt"), "no path names me");
  ASSERT_NO_FATAL_FAILURE(save_as("/g/keep"));
  ASSERT_NO_FATAL_FAILURE(replace("/g/keep"));
  EXPECT_TRUE(wait_for([] {
    return shows("not saved: /g/keep stays as it was; could not keep a copy of the old cart", kWarn, kPanel);
  }));
  keep_shot("save_as_cannot_replace");
  frames(40);
  EXPECT_EQ(tree(drive("/g/keep")),
            (std::set<std::string>{"gfx/", "gfx/0.gfx", "gfx/odd name.txt", "main.lua"}));
  EXPECT_EQ(vt_test::read_file(drive("/g/keep/main.lua")), "-- keep's code\n");
  EXPECT_EQ(vt_test::read_file(drive("/g/keep/gfx/0.gfx")), "keep's sprites");

  // a cart file replaced is the cart saved too
  vt_test::write_file(drive("/g/old.tvq"),
                      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n"
                      "--[[vok]]\n\"-- OLDCODE\"\n:: extra.txt\n--[[vok]]\n\"OLDEXTRA\"\n"
                      ":: [eoc]\n");
  ASSERT_NO_FATAL_FAILURE(save_as("/g/old.tvq"));
  ASSERT_NO_FATAL_FAILURE(replace("/g/old.tvq"));
  ASSERT_TRUE(wait_for([] { return shows("saved the cart as /g/old.tvq", 0x9fc46b, kPanel); }));
  ASSERT_TRUE(wait_for(
      [&] { return vt_test::read_file(drive("/g/old.tvq")).find("UNSAVEDCODE") != std::string::npos; }));
  const std::string cart_file = vt_test::read_file(drive("/g/old.tvq"));
  EXPECT_EQ(cart_file.find("OLD"), std::string::npos) << cart_file;
  EXPECT_NE(cart_file.find("gfx/0.gfx"), std::string::npos) << cart_file;
}

// export of a cart with unsaved changes in a window asks first: only c (and Enter, Escape, n)
// cancels, d ships what is on the drive and says so, s saves every window and ships that.
TEST_F(Work, ExportOfACartWithUnsavedChangesAsks) {
  const std::string cart =
      "tarvolin cartridge // tarvolin.example\nversion 2\n\n:: main.lua\n--[[vok]]\n"
      "\"-- ONDRIVE\"\n:: [eoc]\n";
  vt_test::write_file(drive("/ex.tvq"), cart);
  to_terminal();
  type_line("edit /ex.tvq/main.lua");
  ASSERT_TRUE(wait_for([] { return shows("/ex.tvq/main.lua", kDim, kTitle); }));
  press(SDL_SCANCODE_END, SDL_SCANCODE_LCTRL);
  push_text(" UNSAVEDX");
  ASSERT_TRUE(wait_for([] { return shows("/ex.tvq/main.lua (changed)", kDim, kTitle); }));
  const char *title = "Export /ex.tvq? These have unsaved changes:";
  const std::string sysrom = drive("/exports/ex/linux/sysrom.dat");
  auto export_asks = [&] {
    to_terminal();
    type_line("cls");
    type_line("export ex.tvq");
    return wait_for([&] { return shows(title, kWhite, kAccent); });
  };
  for (SDL_Scancode cancel : {SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_N, SDL_SCANCODE_C}) {
    SCOPED_TRACE(cancel);
    ASSERT_TRUE(export_asks());
    if (cancel == SDL_SCANCODE_RETURN) keep_shot("export_asks");
    press(cancel);
    to_terminal();
    EXPECT_TRUE(wait_for([] { return shows("export: cancelled: nothing was exported", kWarn, kDark); }));
  }
  struct stat st {};
  EXPECT_NE(stat(drive("/exports/ex").c_str(), &st), 0);

  ASSERT_TRUE(export_asks());
  press(SDL_SCANCODE_D);
  to_terminal();
  EXPECT_TRUE(
      wait_for([] { return shows("exporting /ex.tvq as it is on the drive, without the", kDim, kDark); }));
  ASSERT_TRUE(wait_for([] { return shows("exported ex to /exports/ex:", kOut, kDark); }, 1200));
  EXPECT_NE(vt_test::read_file(sysrom).find("ONDRIVE"), std::string::npos);
  EXPECT_EQ(vt_test::read_file(sysrom).find("UNSAVEDX"), std::string::npos);

  ASSERT_TRUE(export_asks());
  press(SDL_SCANCODE_S);
  to_terminal();
  ASSERT_TRUE(wait_for([] { return shows("exported ex to /exports/ex:", kOut, kDark); }, 1200));
  EXPECT_NE(vt_test::read_file(sysrom).find("UNSAVEDX"), std::string::npos);
  EXPECT_NE(vt_test::read_file(drive("/ex.tvq")).find("UNSAVEDX"), std::string::npos);
  keep_shot("export_saved_first");
}

// kill of an editor holding unsaved changes asks as its close box does; cancel keeps it
// running with its changes, and a process that edits nothing ends at once.
TEST_F(Work, KillOfAChangedEditorAsksFirst) {
  code_with_unsaved("/kk.lua", "a = 1", " -- not saved");
  const int64_t id = process_id_named("kk.lua");
  ASSERT_GT(id, 3);
  to_terminal();
  type_line("kill " + std::to_string(id));
  ASSERT_TRUE(wait_for([] { return shows("Close kk.lua? It has unsaved changes:", kWhite, kAccent); }));
  keep_shot("kill_asks");
  press(SDL_SCANCODE_ESCAPE);
  frames(10);
  EXPECT_EQ(processes_named("kk.lua"), 1);
  EXPECT_TRUE(shows("/kk.lua (changed)", kDim, kTitle)) << "the edit is still there";
  EXPECT_EQ(vt_test::read_file(drive("/kk.lua")), "--[[vok_format=\"raw\"]]\na = 1");
  // with nothing unsaved, or no editor at all, it ends at once
  vt_test::write_file(drive("/idle.lua"), "function _draw() end\n");
  to_terminal();
  type_line("run /idle.lua");
  ASSERT_TRUE(wait_for([] { return processes_named("idle") == 1; }));
  const int64_t idle = process_id_named("idle");
  to_terminal();
  type_line("kill " + std::to_string(idle));
  EXPECT_TRUE(wait_for([] { return processes_named("idle") == 0; }));
}

// A folder that holds a file open in an editor is not renamed from under it: the file browser
// refuses and names the open file, so the editor's save lands where the file is. A folder moved
// behind the machine's back is not made again by the next save unasked: that save says so, and
// the one after it writes the file anew.
TEST_F(Work, AFolderHoldingAnOpenFileIsNotMovedFromUnderItsEditor) {
  code_with_unsaved("/mv/new/dir/main.lua", "a = 1", " -- b = 2");
  to_terminal();
  type_line("files /mv");
  ASSERT_TRUE(wait_for([] { return shows("new/", kOut, 0x3a6fd8); }));
  for (SDL_Scancode doing : {SDL_SCANCODE_F2, SDL_SCANCODE_DELETE}) {
    press(doing);
    const std::string why = std::string("cannot ") + (doing == SDL_SCANCODE_F2 ? "rename" : "delete") +
                            ": /mv/new/dir/main.lua is open in an editor";
    EXPECT_TRUE(wait_for([&] { return shows(why, kWhite, 0x1e3a7a); })) << why;
    if (doing == SDL_SCANCODE_F2) keep_shot("rename_refused");
  }
  struct stat st {};
  EXPECT_EQ(stat(drive("/mv/new/dir/main.lua").c_str(), &st), 0);
  // the editor saves where its file is: nothing split
  ASSERT_EQ(processes_named("main.lua"), 1);
  click(182 + 4, 4);  // the editor's button on the top bar, after the terminal's
  frames(4);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([&] {
    return vt_test::read_file(drive("/mv/new/dir/main.lua")) == "--[[vok_format=\"raw\"]]\na = 1 -- b = 2";
  }));

  // moved on the host: the save says so, and makes nothing in the old place
  ASSERT_EQ(rename(drive("/mv/new").c_str(), drive("/mv/moved").c_str()), 0);
  push_text(" -- c = 3");
  frames(2);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] {
    return shows(
        "/mv/new/dir/main.lua is gone (moved or deleted): not saved; save again to write it there anew",
        kWhite, kCodeError);
  }));
  keep_shot("save_gone");
  frames(10);
  EXPECT_NE(stat(drive("/mv/new").c_str(), &st), 0) << "the old folder is not made again";
  EXPECT_EQ(vt_test::read_file(drive("/mv/moved/dir/main.lua")), "--[[vok_format=\"raw\"]]\na = 1 -- b = 2");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([&] {
    return vt_test::read_file(drive("/mv/new/dir/main.lua")) ==
           "--[[vok_format=\"raw\"]]\na = 1 -- b = 2 -- c = 3";
  }));
}

// A file changed on the drive since its editor read it (by a host program) is not saved over
// unasked: the save says so and leaves the drive's text, and the save after it replaces it; the
// editor's own saves are no change. The same for a cart's sprites.
TEST_F(Work, ASaveAfterTheFileChangedOnTheDriveAsksFirst) {
  const std::string header = "--[[vok_format=\"raw\"]]\n";
  vt_test::write_file(drive("/notes.txt"), "first line\n");
  to_terminal();
  type_line("edit /notes.txt");
  ASSERT_TRUE(wait_for([] { return shows("/notes.txt", kDim, kTitle); }));
  push_text("mine ");
  ASSERT_TRUE(wait_for([] { return shows("/notes.txt (changed)", kDim, kTitle); }));
  // as long as it was: only what it holds tells
  vt_test::write_file(drive("/notes.txt"), "host edit!\n");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] {
    return shows("/notes.txt changed on the drive since it was opened: save again to replace it", kWhite,
                 kCodeError);
  }));
  keep_shot("save_changed_on_drive");
  frames(10);
  EXPECT_EQ(vt_test::read_file(drive("/notes.txt")), "host edit!\n");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(
      wait_for([&] { return vt_test::read_file(drive("/notes.txt")) == header + "mine first line\n"; }));
  // what it saved is what it holds now: the next save writes at once
  push_text("more ");
  frames(2);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(
      wait_for([&] { return vt_test::read_file(drive("/notes.txt")) == header + "mine more first line\n"; }));

  // a cart's sprites, saved, then drawn on again while the drive's copy changed
  make_cart("dc", "function _draw() cls() spr(1, 10, 10) end\n");
  const auto [wx, wy] = cart_with_unsaved_sprite("dc");
  ASSERT_GE(wx, 0);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([&] { return !vt_test::read_file(drive("/dc/gfx/0.gfx")).empty(); }));
  click(wx + 4 + 6 + 8, wy + 11 + 14 + 6);  // another pixel
  frames(4);
  vt_test::write_file(drive("/dc/gfx/0.gfx"), "sprites from elsewhere");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] {
    return shows("/dc/gfx/0.gfx changed on the drive since it was opened: save again to replace it", kWarn,
                 kPanel);
  }));
  frames(10);
  EXPECT_EQ(vt_test::read_file(drive("/dc/gfx/0.gfx")), "sprites from elsewhere");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(
      wait_for([&] { return vt_test::read_file(drive("/dc/gfx/0.gfx")) != "sprites from elsewhere"; }));
}

// A cart file open in a cart window keeps what a host program changed in it: a save follows the
// cart file's other parts as they are on the drive now; where the part it saves itself changed
// there, the save says so and the save after replaces it. A cart file moved away on the drive
// is not made again in its old place, and a damaged one is never saved over.
TEST_F(Work, ACartFileChangedOnTheDriveKeepsItsChanges) {
  const std::string cart =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(\"bye\")\n:: x.lua\nx = 1\n:: [eoc]\n";
  vt_test::write_file(drive("/twin.tvq"), cart);
  const auto [wx, wy] = cart_with_unsaved_sprite("twin.tvq");
  ASSERT_GE(wx, 0);
  std::string edited = cart;
  edited.replace(edited.find("bye"), 3, "BYE");  // as long as it was: only what it holds tells
  vt_test::write_file(drive("/twin.tvq"), edited);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for(
      [&] { return vt_test::read_file(drive("/twin.tvq")).find(":: gfx/0.gfx") != std::string::npos; }));
  EXPECT_NE(vt_test::read_file(drive("/twin.tvq")).find("print(\"BYE\")"), std::string::npos);

  // the host changes the sprites themselves, and x.lua
  click(wx + 4 + 6 + 8, wy + 11 + 14 + 6);
  frames(4);
  const std::string theirs =
      "tarvolin cartridge // x\nversion 2\n\n:: gfx/\n:: main.lua\nprint(\"BYE\")\n:: x.lua\nx = 2\n:: "
      "gfx/0.gfx\nb64$AAAA\n:: [eoc]\n";
  vt_test::write_file(drive("/twin.tvq"), theirs);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] {
    return shows("/twin.tvq/gfx/0.gfx changed on the drive since it was opened: save again to replace it",
                 kWarn, kPanel);
  }));
  frames(20);
  EXPECT_EQ(vt_test::read_file(drive("/twin.tvq")), theirs);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(
      wait_for([&] { return vt_test::read_file(drive("/twin.tvq")).find("b64$AAAA") == std::string::npos; }));
  EXPECT_NE(vt_test::read_file(drive("/twin.tvq")).find(":: x.lua\nx = 2\n"), std::string::npos);

  // moved away on the drive: not made again, however often it is saved
  click(wx + 4 + 6 + 16, wy + 11 + 14 + 6);
  frames(4);
  std::filesystem::rename(drive("/twin.tvq"), drive("/moved.tvq"));
  const std::string moved = vt_test::read_file(drive("/moved.tvq"));
  for (int round = 0; round < 2; round++) {
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
    EXPECT_TRUE(
        wait_for([] { return shows("/twin.tvq is gone from the drive (moved or deleted)", kWarn, kPanel); }));
    frames(20);
    EXPECT_FALSE(std::filesystem::exists(drive("/twin.tvq"))) << round;
  }
  EXPECT_EQ(vt_test::read_file(drive("/moved.tvq")), moved);

  // a section's first line changed: the window says so when it opens, and no save writes over it
  const std::string damaged = "tarvolin cartridge // x\nversion 2\n\n:; main.lua\nprint(1)\n:: [eoc]\n";
  vt_test::write_file(drive("/dmg.tvq"), damaged);
  ASSERT_GE(cart_with_unsaved_sprite("dmg.tvq").first, 0);
  EXPECT_TRUE(
      wait_for([] { return shows("/dmg.tvq is damaged (it has lines outside any section", kWarn, kPanel); }));
  for (int round = 0; round < 2; round++) {
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
    EXPECT_TRUE(wait_for([] { return shows("/dmg.tvq is damaged", kWarn, kPanel); }));
    frames(20);
    EXPECT_EQ(vt_test::read_file(drive("/dmg.tvq")), damaged) << round;
  }
}

// A cart's code window saves what the person changed and nothing else: a part it holds
// unchanged (notes.txt) that a host program edited in the cart file keeps the host's text
// through two saves, without a question, and the tab shows the drive's text.
TEST_F(Work, AHostEditToAPartNotChangedHereSurvivesSaves) {
  const std::string cart =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(\"hi\")\n:: notes.txt\nsome "
      "notes\n:: [eoc]\n";
  vt_test::write_file(drive("/rmc.tvq"), cart);
  ASSERT_TRUE(edit("/rmc.tvq", "bank 0/127"));
  const int at = find_text("bank 0/127", kOut, kPanel);
  click(at % 480 - 232 + 6, at / 480 - 16 - 11 + 5);  // the code tab
  ASSERT_TRUE(wait_for(
      [] { return processes_named("rmc.tvq code") == 1 && shows("rmc.tvq code", kWhite, kAccent); }));
  frames(10);
  push_text("-- mine ");
  frames(4);
  std::string edited = cart;
  edited.replace(edited.find("some notes"), 10, "HOST3 NOTES");
  vt_test::write_file(drive("/rmc.tvq"), edited);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
    EXPECT_TRUE(wait_for([&] {
      const std::string now = vt_test::read_file(drive("/rmc.tvq"));
      return now.find("-- mine ") != std::string::npos && now.find("HOST3 NOTES") != std::string::npos;
    }));
    frames(20);
    EXPECT_FALSE(shows("changed on the drive", kWhite, kCodeError));
    const std::string now = vt_test::read_file(drive("/rmc.tvq"));
    EXPECT_NE(now.find(":: notes.txt\nHOST3 NOTES\n"), std::string::npos) << now;
    EXPECT_EQ(now.find("some notes"), std::string::npos) << now;
  }
}

// The cart window's Ctrl+S on a tab without changes writes nothing: a part a host program
// changed, or put there since the window opened, is read again, without a question, and saved
// again it stays as the host left it.
TEST_F(Work, CtrlSOnAnUnchangedTabTakesThePartFromTheDrive) {
  make_cart("ct", "function _draw() cls() end\n");
  ASSERT_TRUE(edit("/ct", "bank 0/127"));
  for (const char *theirs : {"--[[vok]]\n{}", "--[[vok]]\n{a=1}"}) {
    SCOPED_TRACE(theirs);
    mkdir(drive("/ct/gfx").c_str(), 0755);
    vt_test::write_file(drive("/ct/gfx/0.gfx"), theirs);
    for (int round = 0; round < 2; round++) {
      press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
      const std::string said = round == 0 ? "/ct/gfx/0.gfx changed on the drive: read again"
                                          : "no changes to save in /ct/gfx/0.gfx";
      EXPECT_TRUE(wait_for([&] { return shows(said, kOut, kPanel); })) << round;
      frames(20);
      EXPECT_EQ(vt_test::read_file(drive("/ct/gfx/0.gfx")), theirs) << round;
    }
  }
}

// Save all when the machine quits, after the file changed on the drive: the first says why and
// the machine goes on, the second replaces the file and quits.
TEST_F(Work, SaveAllOnQuitAsksFirstWhereTheFileChangedOnTheDrive) {
  const std::string header = "--[[vok_format=\"raw\"]]\n";
  EXPECT_EXIT(
      {
        code_with_unsaved("/qc.lua", "q = 1", " -- mine");
        vt_test::write_file(drive("/qc.lua"), "q = 'host'\n");
        for (int round = 0; round < 2; round++) {
          press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
          if (!wait_for([] { return shows(kQuitTitle, kWhite, kAccent); })) exit(4);
          press(SDL_SCANCODE_S);
          if (round == 1) break;
          if (!wait_for([] {
                return shows("not saved, so not quitting: /qc.lua changed on the drive since it was opened",
                             kOut, kDark);
              }))
            exit(5);
          keep_shot("quit_changed_on_drive");
          if (vt_test::read_file(drive("/qc.lua")) != "q = 'host'\n") exit(6);
        }
        frames(600);
        exit(7);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(vt_test::read_file(drive("/qc.lua")), header + "q = 1 -- mine");
}

// A cart whose changes its file cannot take is named by the quit question with why, and where
// its changes are kept when the machine quits: alone it asks quit or cancel, beside an editor's
// unsaved file it joins the usual question. Either way the quit keeps the cart's changes in the
// per-user folder's "unsaved" (and says so in its status).
TEST_F(Work, QuitNamesCartsWhoseChangesTheirFilesCannotTake) {
  // a picture cart given more than its picture holds, in a folder that was there already
  std::string noise(300 << 10, '\0');
  uint32_t x = 11;
  for (char &c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  mkdir(drive("/bigc").c_str(), 0755);
  vt_test::write_file(drive("/bigc/big.dat"), noise);
  std::filesystem::remove_all(user + "/unsaved");
  to_terminal();
  type_line(
      "mkdir(\"/pc\") store(\"/pc/main.lua\", \"print(1)\") cp(\"/pc\", \"/pc.tvq.png\") "
      "mkdir(\"/pc.tvq.png/sub\") print(\"pc made\")");
  ASSERT_TRUE(wait_for([] { return shows("pc made", kOut, kDark); }));
  type_line(
      "r = cp(\"/bigc\", \"/pc.tvq.png/sub\") print(r and r:find(\"held in memory only\", 1, true) and "
      "\"pc held\" or r)");
  ASSERT_TRUE(wait_for([] { return shows("pc held", kOut, kDark); }));
  const std::string file = vt_test::read_file(drive("/pc.tvq.png"));
  constexpr const char *kHeldTitle = "Quit? These carts' changes cannot be saved to their files:";
  const auto names_the_cart = [] {
    return shows("/pc.tvq.png (it is too large for its picture)", kOut, kDialogBg) &&
           shows("Their changes are kept in", kOut, kDialogBg);
  };
  EXPECT_EXIT(
      {
        pointer(470, 250, 0);  // the pointer away from the question's lines
        // cancel first: the machine goes on
        press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
        if (!wait_for([] { return shows(kHeldTitle, kWhite, kAccent); })) exit(4);
        if (!names_the_cart()) exit(5);
        keep_shot("quit_names_held_cart");
        press(SDL_SCANCODE_C);
        if (!wait_for([] { return !shows(kHeldTitle, kWhite, kAccent); })) exit(6);
        frames(10);
        press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
        if (!wait_for([] { return shows(kHeldTitle, kWhite, kAccent); })) exit(7);
        press(SDL_SCANCODE_Q);
        frames(600);
        exit(8);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(std::filesystem::exists(user + "/unsaved/pc.tvq.rom"));
  std::filesystem::remove_all(user + "/unsaved");
  EXPECT_EXIT(
      {
        code_with_unsaved("/hq.lua", "h = 1", " -- more");
        pointer(470, 250, 0);
        press(SDL_SCANCODE_Q, SDL_SCANCODE_LCTRL);
        if (!wait_for([] { return shows(kQuitTitle, kWhite, kAccent); })) exit(4);
        if (!shows("/hq.lua", kOut, kDialogBg) || !names_the_cart()) exit(5);
        keep_shot("quit_names_held_cart_and_file");
        press(SDL_SCANCODE_D);
        frames(600);
        exit(6);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(std::filesystem::exists(user + "/unsaved/pc.tvq.rom"));
  EXPECT_EQ(vt_test::read_file(drive("/pc.tvq.png")), file) << "the cart file as it was";
  EXPECT_EQ(vt_test::read_file(drive("/hq.lua")), "--[[vok_format=\"raw\"]]\nh = 1");
}

// A file put in the place of a new file open in an editor is not written over by the editor's
// next save: the terminal's mv and cp refuse to put it there, and one put there all the same
// (stored from the terminal's Lua) stays as it was through the first save, which says why; the
// save after that replaces it.
TEST_F(Work, AFilePutInPlaceOfAnOpenNewFileIsNotSavedOver) {
  vt_test::write_file(drive("/kept.lua"), "precious = 1\n");
  to_terminal();
  type_line("edit /fresh.lua");
  ASSERT_TRUE(wait_for([] { return shows("/fresh.lua", kDim, kTitle); }));
  push_text("n = 2");
  ASSERT_TRUE(wait_for([] { return shows("/fresh.lua (changed)", kDim, kTitle); }));
  to_terminal();
  for (const std::string how : {"mv", "cp"}) {
    type_line(how + " /kept.lua /fresh.lua");
    const std::string doing = how == "mv" ? "move" : "copy";
    EXPECT_TRUE(wait_for([&] {
      return shows(how + ": cannot " + doing + " onto it: /fresh.lua (not saved yet) is open in an editor",
                   kWarn, kDark);
    })) << how;
  }
  struct stat st {};
  EXPECT_NE(stat(drive("/fresh.lua").c_str(), &st), 0);
  EXPECT_EQ(vt_test::read_file(drive("/kept.lua")), "precious = 1\n");

  type_line("store(\"/fresh.lua\", \"precious\")");
  ASSERT_TRUE(wait_for([&] { return stat(drive("/fresh.lua").c_str(), &st) == 0; }));
  const std::string put = vt_test::read_file(drive("/fresh.lua"));
  type_line("edit /fresh.lua");  // its one window to the front
  ASSERT_TRUE(wait_for([] { return shows("/fresh.lua (changed)", kDim, kTitle); }));
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(
      wait_for([] { return shows("/fresh.lua was put there since it was opened", kWhite, kCodeError); }));
  frames(10);
  EXPECT_EQ(vt_test::read_file(drive("/fresh.lua")), put);
  keep_shot("not_saved_over_new");
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(
      wait_for([&] { return vt_test::read_file(drive("/fresh.lua")) == "--[[vok_format=\"raw\"]]\nn = 2"; }));
}

// A cart is a cart from its first file: a new cart whose sprite alone was saved opens again as
// a cart (its window brought forward by a second edit), and run and export say it has no
// main.lua; a new cart closed unsaved leaves no folder behind.
TEST_F(Work, ACartIsACartFromItsFirstFile) {
  struct stat st {};
  // a new cart: nothing on the drive until it saves; a second edit brings its one window
  const auto [wx, wy] = cart_with_unsaved_sprite("kk");
  ASSERT_GE(wx, 0);
  EXPECT_NE(stat(drive("/kk").c_str(), &st), 0) << "no folder before a save";
  EXPECT_TRUE(shows("edit kk", kWhite, kAccent)) << "the cart window's title";
  to_terminal();
  type_line("edit kk");
  frames(10);
  EXPECT_EQ(processes_named("edit kk"), 1);
  EXPECT_TRUE(shows("edit kk", kWhite, kAccent)) << "brought forward";
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([&] { return stat(drive("/kk/gfx/0.gfx").c_str(), &st) == 0; }));
  EXPECT_NE(stat(drive("/kk/main.lua").c_str(), &st), 0);
  // closed (nothing unsaved, no question) and opened again: the cart window, not an error
  click(wx + 448 - 5, wy - 5);
  ASSERT_TRUE(wait_for([] { return processes_named("edit kk") == 0; }));
  to_terminal();
  type_line("edit kk");
  ASSERT_TRUE(wait_for([] { return processes_named("edit kk") == 1 && shows("bank 0/127", kOut, kPanel); }));
  keep_shot("cart_from_its_sprite");
  to_terminal();
  type_line("edit /kk");
  frames(10);
  EXPECT_EQ(processes_named("edit kk"), 1);
  to_terminal();
  type_line("cls");
  type_line("run kk");
  EXPECT_TRUE(wait_for([] { return shows("/kk has no main.lua", kWarn, kDark); }));
  type_line("export kk");
  EXPECT_TRUE(wait_for([] { return shows("export: /kk has no main.lua", kWarn, kDark); }));
  type_line("export nothere");
  EXPECT_TRUE(wait_for([] { return shows("export: nothing at /nothere", kWarn, kDark); }));
  keep_shot("cart_without_main");

  // a new cart with a sprite drawn, closed and discarded: nothing left
  const auto [hx, hy] = cart_with_unsaved_sprite("hh");
  ASSERT_GE(hx, 0);
  click(hx + 448 - 5, hy - 5);
  ASSERT_TRUE(wait_for([] { return shows("Close edit hh? It has unsaved changes:", kWhite, kAccent); }));
  press(SDL_SCANCODE_D);
  ASSERT_TRUE(wait_for([] { return processes_named("edit hh") == 0; }));
  frames(40);
  EXPECT_NE(stat(drive("/hh").c_str(), &st), 0) << "a discarded new cart leaves no folder";
}

// A run that does not compile leaves its error alone on the editor's bottom line (the note
// that it was saving and running goes), and a program that fails at its start shows its error
// in a window wholly on the screen, every line of it.
TEST_F(Work, ARunsErrorStandsAloneAndItsWindowIsOnTheScreen) {
  to_terminal();
  type_line("edit /err.lua");
  ASSERT_TRUE(wait_for([] { return shows("/err.lua", kDim, kTitle); }));
  push_text("x = = 1");
  frames(2);
  press(SDL_SCANCODE_R, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([] { return shows("/err.lua:1: unexpected symbol near '='", kWhite, kCodeError); }));
  frames(4);
  EXPECT_FALSE(shows("saving and running", kWhite, 0x1e3a7a));
  keep_shot("run_compile_error");

  vt_test::write_file(drive("/err3.lua"), "function _init() local t = nil; t.x = 1 end\n");
  to_terminal();
  type_line("run /err3.lua");
  ASSERT_TRUE(wait_for([] { return shows("err3 (error)", kDim, kTitle); }));
  frames(10);
  for (const char *line : {"/err3.lua:1: attempt to index a nil value (local 't')",
                           "stack traceback:", "  /err3.lua:1: in function '_init'"}) {
    const int at = find_text(line, kWarn, kDark);
    EXPECT_GE(at, 0) << line;
    EXPECT_LE(at / 480 + 7, 270) << line;
  }
  keep_shot("run_error_window");
}

// Undo back to the state last saved leaves the editor unchanged: the code editor's "(changed)"
// and the cart window's go, after a save as well as for the text or sprite as it was opened.
TEST_F(Work, UndoBackToTheSavedStateIsUnchanged) {
  code_with_unsaved("/back.lua", "a = 1", " b = 2");
  press(SDL_SCANCODE_Z, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for(
      [] { return shows("/back.lua", kDim, kTitle) && !shows("/back.lua (changed)", kDim, kTitle); }));
  keep_shot("undo_to_saved_code");
  press(SDL_SCANCODE_Y, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] { return shows("/back.lua (changed)", kDim, kTitle); })) << "redo changes it again";

  make_cart("undone", "function _draw() cls(1) end\n");
  const auto [wx, wy] = cart_with_unsaved_sprite("undone");
  ASSERT_GE(wx, 0);
  EXPECT_TRUE(shows("(changed)", 0xf2b35a, kPanel));
  press(SDL_SCANCODE_Z, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] { return !shows("(changed)", 0xf2b35a, kPanel); })) << "back as it was opened";
  // saved, drawn on again, undone: as saved
  click(wx + 4 + 6, wy + 11 + 14 + 6);
  ASSERT_TRUE(wait_for([] { return shows("(changed)", 0xf2b35a, kPanel); }));
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([] { return !shows("(changed)", 0xf2b35a, kPanel); }));
  click(wx + 4 + 6 + 12, wy + 11 + 14 + 6);
  ASSERT_TRUE(wait_for([] { return shows("(changed)", 0xf2b35a, kPanel); }));
  press(SDL_SCANCODE_Z, SDL_SCANCODE_LCTRL);
  EXPECT_TRUE(wait_for([] { return !shows("(changed)", 0xf2b35a, kPanel); })) << "back as saved";
  keep_shot("undo_to_saved_sprite");
}

// Where the picture shows `s`, in whatever two colours, as pixel indices.
std::vector<int> all_places_of(const std::string &s) {
  std::vector<int> at;
  const auto &f = font();
  for (int y = 0; y + 5 <= 270; y++)
    for (int x = 0; x + 4 * static_cast<int>(s.size()) <= 480; x++) {
      const uint32_t bg = pixel(x + 3, y);
      uint32_t fg = bg;
      bool match = true;
      for (size_t i = 0; i < s.size() && match; i++)
        for (int r = 0; r < 5 && match; r++)
          for (int c = 0; c < 4 && match; c++) {
            const bool lit = c < 3 && ((f.at(s[i])[r] - '0') >> (2 - c) & 1);
            const uint32_t p = pixel(x + 4 * static_cast<int>(i) + c, y + r);
            if (lit && fg == bg) fg = p;
            match = lit ? p == fg && p != bg : p == bg;
          }
      if (match) at.push_back(y * 480 + x);
    }
  return at;
}

// A second file browser opened from the terminal, or from the top bar, does not open exactly
// over the first (both are placed beside the window in use): the foot lines of both show.
TEST_F(Work, ASecondFileBrowserOpensBesideTheFirst) {
  for (int n = 1; n <= 2; n++) {
    SCOPED_TRACE(n);
    to_terminal();
    type_line("files");
    ASSERT_TRUE(
        wait_for([&] { return all_places_of("right click: menu").size() >= static_cast<size_t>(n); }));
    frames(4);
  }
  keep_shot("two_file_browsers");
  const std::vector<int> at = all_places_of("right click: menu");
  ASSERT_EQ(at.size(), 2u) << "both browsers show";
  EXPECT_NE(at[0] % 480, at[1] % 480);
  EXPECT_NE(at[0] / 480, at[1] / 480);
  // and a third from the top bar while the terminal has the keys
  to_terminal();
  click(90, 4);
  EXPECT_TRUE(wait_for([] { return all_places_of("right click: menu").size() == 3; }));
}

// `edit path` typed into the terminal; true once the code editor's window names it
bool code_open(const std::string &path) {
  to_terminal();
  type_line("edit " + path);
  return wait_for([&] { return shows(path, kDim, kTitle); });
}

// What is read is what is written: Ctrl+S keeps the title and author a file's header carries
// and its CR LF line ends; a file whose tabs the editor shows as spaces is kept beside itself
// as it was at its first save, and the bottom line says where; a header this machine would not
// write is named on the bottom line as the file opens.
TEST_F(Work, TheCodeEditorSavesWhatItRead) {
  constexpr uint32_t kNote = 0x1e3a7a;
  const std::string meta = "--[[vok_format=\"raw\",author=\"ann\",title=\"hop\"]]\r\nx = 1\r\n";
  vt_test::write_file(drive("/meta.lua"), meta);
  ASSERT_TRUE(code_open("/meta.lua"));
  push_text("-- a");
  frames(2);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([&] { return vt_test::read_file(drive("/meta.lua")) != meta; }));
  EXPECT_EQ(vt_test::read_file(drive("/meta.lua")),
            "--[[vok_format=\"raw\",author=\"ann\",title=\"hop\"]]\r\n-- ax = 1\r\n");
  EXPECT_FALSE(std::filesystem::exists(drive("/meta_original.lua"))) << "all of it was carried";

  const std::string tabs = "--[[vok_format=\"raw\"]]\nif x then\n\ty = 1\nend\n";
  vt_test::write_file(drive("/tabs.lua"), tabs);
  vt_test::write_file(drive("/tabs_original.lua"), "someone's own");
  ASSERT_TRUE(code_open("/tabs.lua"));
  EXPECT_TRUE(wait_for([] { return shows("its tabs or line ends are not kept", 0xffffff, kNote); }));
  push_text("-- b");
  frames(2);
  press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL);
  ASSERT_TRUE(wait_for([&] { return vt_test::read_file(drive("/tabs.lua")) != tabs; }));
  EXPECT_EQ(vt_test::read_file(drive("/tabs_original_2.lua")), tabs) << "kept beside it, under a free name";
  EXPECT_EQ(vt_test::read_file(drive("/tabs_original.lua")), "someone's own");
  EXPECT_TRUE(wait_for([] { return shows("kept as /tabs_original_2.lua", 0xffffff, kNote); }));
  keep_shot("code_kept_original");

  vt_test::write_file(drive("/odd.lua"), "--[[vok_format=\"raw\"]x\nprint(1)\n");
  ASSERT_TRUE(code_open("/odd.lua"));
  EXPECT_TRUE(wait_for([] { return shows("does not end as one", 0xffffff, kNote); }));
}

// Save as over a damaged cart says so in its question, and a yes keeps the damaged cart's file
// beside it, as it was, before the cart saved replaces it.
TEST_F(Work, SaveCartAsOverADamagedCartKeepsItFirst) {
  make_cart("src", "function _draw() cls() end\n");
  const std::string cut = "tarvolin cartridge // x\nversion 2\n\n:: main.lua\n-- the old cart's code\n";
  vt_test::write_file(drive("/dmg.tvq"), cut);
  ASSERT_TRUE(edit("/src", "bank 0/127"));
  // Save as /dmg.tvq, up to the question.
  const auto ask = [] {
    press(SDL_SCANCODE_S, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT);
    if (!wait_for([] { return shows("/src.tvq.png", kWhite, 0x5cc0e8); })) return false;
    push_text("/dmg.tvq");
    frames(2);
    press(SDL_SCANCODE_RETURN);
    return wait_for([] { return shows("replace the damaged cart /dmg.tvq", 0xf2b35a, kPanel); });
  };
  ASSERT_TRUE(ask());
  keep_shot("save_as_over_damaged");
  press(SDL_SCANCODE_N);
  ASSERT_TRUE(
      wait_for([] { return shows("not saved: the damaged cart /dmg.tvq stays as it was", kOut, kPanel); }));
  EXPECT_EQ(vt_test::read_file(drive("/dmg.tvq")), cut);
  ASSERT_TRUE(ask());
  press(SDL_SCANCODE_Y);
  ASSERT_TRUE(wait_for([] { return shows("saved the cart as /dmg.tvq", 0x9fc46b, kPanel); }));
  EXPECT_EQ(vt_test::read_file(drive("/dmg_original.tvq")), cut) << "the damaged cart, kept as it was";
  EXPECT_TRUE(wait_for([&] {
    return vt_test::read_file(drive("/dmg.tvq")).find("function _draw() cls() end") != std::string::npos;
  }));
}

}  // namespace
