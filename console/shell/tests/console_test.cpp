// The console as the engine drives it, in this process: start-up with a window under SDL's
// dummy video driver, frames on a test clock, keys typed through the engine's input seam, and
// the console text read back from the screen through the console font.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "console/runtime/print.h"
#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/carts/cart_text.h"
#include "console/carts/cart_files.h"
#include "console/carts/working_cart.h"
#include "console/lua/lua.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/platform_seam.h"
#include "engine/vok.h"
#include "tests/support/run_program.h"

#include "console/shell/tests/console_fixture.h"
#include "engine/tests/save_fault.h"

namespace {

using shell_test::Console;
using shell_test::kCartHeader;

TEST_F(Console, BootsToThePrompt) {
  kelm_set_axis_rest_limit(8191);  // what another program of the engine would have set
  start();
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING);
  // A controller's axis counts once it has read within half its travel of the centre.
  EXPECT_EQ(kelm_axis_rest_limit(), 16383);
  ASSERT_NE(pstate.console_font, nullptr);
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
  // The boot reaches the prompt at frame 46, 61 steps after it began at -15.
  EXPECT_GE(pstate.step_count, 46);
  EXPECT_LE(pstate.step_count, 48);
  frame();
  const std::string text = screen_text();
  EXPECT_NE(text.find("zandev 0.2.7"), std::string::npos) << text;
  EXPECT_NE(text.find("type help for help"), std::string::npos) << text;
  // The prompt mark sits on the row after the last line.
  auto lines = screen_lines();
  EXPECT_EQ(lines[pstate.cursor_y / 6], ">") << text;
  EXPECT_EQ(pstate.editor_view, VIEW_PROMPT);
}

// The window title names the working cart: a library cart by "#" and its id, also while the
// browser is open, which otherwise shows only the program's name; all upper case.
TEST_F(Console, WindowTitleNamesTheWorkingCart) {
  boot_to_prompt();
  char hub[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("hub/carts/", hub);
  struct Case {
    std::string file;
    Overlay overlay;
    const char *title;
  };
  for (const Case &c :
       {Case{"", OVERLAY_NONE, "Zandev"}, Case{root + "jump.kq.png", OVERLAY_NONE, "JUMP.KQ.PNG (ZANDEV)"},
        Case{root + "jump.kq", OVERLAY_BROWSER, "ZANDEV"},
        Case{std::string(hub) + "abc-1.kq.png", OVERLAY_BROWSER, "#ABC-1 (ZANDEV)"}}) {
    snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s", c.file.c_str());
    pstate.overlay = c.overlay;
    update_window_title();
    EXPECT_STREQ(kelm_state.window_title, c.title) << c.file << " " << c.overlay;
  }
  pstate.overlay = OVERLAY_NONE;
}

TEST_F(Console, TypedLinesRunAndAreRemembered) {
  boot_to_prompt();
  type("x = 6 * 7");
  auto lines = screen_lines();
  // ">" in the first cell, the line from x = 8, then the cursor block (when it blinks on).
  EXPECT_EQ(lines[pstate.cursor_y / 6].rfind("> x = 6 * 7", 0), 0u) << lines[pstate.cursor_y / 6];
  press(40);
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }, 20));
  EXPECT_EQ(global_number("x"), 42);
  EXPECT_EQ(zandev_history_count(), 1);
  EXPECT_STREQ(pstate.command_line, "");
  // Up brings the line back; editing keys work on it.
  press(82);
  EXPECT_STREQ(pstate.command_line, "x = 6 * 7");
  press(42);  // Backspace
  press(42);
  type("1");
  EXPECT_STREQ(pstate.command_line, "x = 6 *1");
  press(74);  // Home
  type("y");
  EXPECT_STREQ(pstate.command_line, "yx = 6 *1");
  press(81);  // Down: back to the line being edited (empty)
  EXPECT_STREQ(pstate.command_line, "");
}

// Saving to the clipboard warns of a blank label: none, or one of a single colour.
TEST_F(Console, SavingToTheClipboardWarnsOfABlankLabel) {
  boot_to_prompt();
  auto warned = [this] { return screen_text().find("warning: label is blank") != std::string::npos; };
  kelm_destroy_bitmap(cart_state.cart->label);
  cart_state.cart->label = kelm_create_bitmap(128, 128, 8);
  kelm_rectfill(cart_state.cart->label, 0, 0, 127, 127, 3);
  enter("save @clip");
  settle();
  EXPECT_TRUE(warned()) << screen_text();
  clear_screen();
  kelm_putpixel(cart_state.cart->label, 5, 5, 9);
  enter("save @clip");
  settle();
  EXPECT_FALSE(warned()) << screen_text();
}

// The palette glitch shows at most once a run: a new run may show it again.
TEST_F(Console, EveryCartRunMayShowThePaletteGlitchAgain) {
  write_file(root + "still.kq", std::string(kCartHeader) + "function _update() end\n");
  boot_to_prompt();
  enter("load still");
  settle();
  shell.extpal_glitch_until = 1;  // shown by an earlier run
  enter("run");
  ASSERT_TRUE(frames_until(
      [] { return pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART; }, 30));
  EXPECT_EQ(shell.extpal_glitch_until, 0);
}

// Items of the data file written out by a command keep the old files when the disk fails.
TEST_F(Console, AnInstallThatCannotWriteKeepsTheOldFiles) {
  mkdir((root + "demos").c_str(), 0755);
  write_file(root + "demos/hello.kq", "the user's own hello");
  boot_to_prompt();
  {
    SaveFault fault;
    enter("install_demos");
    settle();
    EXPECT_EQ(SaveFault::failed, 1);  // the first failure stops the install
  }
  EXPECT_NE(screen_text().find("could not write to disk"), std::string::npos) << screen_text();
  EXPECT_EQ(vt_test::read_file(root + "demos/hello.kq"), "the user's own hello");
  std::vector<std::string> left;  // no temporary file either
  for (const auto &e : std::filesystem::directory_iterator(root + "demos"))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"hello.kq"});
}

// A file in the carts folder named like a save's temporary (a date, a number that is no running
// process) is the user's: saved, listed and kept through a restart. What an interrupted save
// left (its process gone) goes at the next start, before anything lists the folder.
TEST_F(Console, FilesNamedLikeTemporariesStayAndAbandonedTemporariesGo) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  mkdir((root + "sub").c_str(), 0755);
  write_file(root + "x.tmp-2024-12", "the user's own");
  const std::string stale = root + "sub/old.kq~tmp-" + std::to_string(gone) + "-3";
  write_file(stale, "half a save");
  boot_to_prompt();
  EXPECT_FALSE(kelm_file_exists(stale.c_str()));
  enter("save notes.kq.tmp-3999999-7");
  settle();
  ASSERT_TRUE(kelm_file_exists((root + "notes.kq.tmp-3999999-7").c_str())) << screen_text();
  auto listed = [this] {
    clear_screen();
    enter("ls *");
    settle();
    const std::string t = screen_text();
    return t.find("x.tmp-2024-12") != std::string::npos &&
           t.find("notes.kq.tmp-3999999-7") != std::string::npos;
  };
  EXPECT_TRUE(listed()) << screen_text();
  kelm_exit();
  boot_to_prompt();
  EXPECT_TRUE(listed()) << screen_text();
  EXPECT_EQ(vt_test::read_file(root + "x.tmp-2024-12"), "the user's own");
  EXPECT_TRUE(kelm_file_exists((root + "notes.kq.tmp-3999999-7").c_str()));
}

// A carts folder whose host path is longer than 255 characters works as any other: a folder made
// there is entered, a cart is saved in it and listed.
TEST_F(Console, ACartsFolderOfALongPathTakesAndListsCarts) {
  for (const char c : {'a', 'b'}) {
    root += std::string(150, c) + "/";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  }
  ASSERT_GT(root.size(), 300u);
  boot_to_prompt();
  for (const char *line : {"mkdir games", "cd games", "save mine"}) {
    enter(line);
    settle();
  }
  EXPECT_TRUE(kelm_file_exists((root + "games/mine.kq").c_str())) << screen_text();
  clear_screen();
  enter("ls");
  settle();
  EXPECT_NE(screen_text().find("directory: /games"), std::string::npos) << screen_text();
  EXPECT_NE(screen_text().find("mine.kq"), std::string::npos) << screen_text();
}

// The console commands typed at the prompt, each checked by what it leaves on the screen
// and on disk.
TEST_F(Console, TypedCommands) {
  write_file(root + "spin.kq", std::string(kCartHeader) + "a = 0\nfunction _update() a += 1 end\n");
  write_file(root + "notes.txt", "not a cart");
  boot_to_prompt();
  auto has = [this](const std::string &t) { return screen_text().find(t) != std::string::npos; };

  enter("install_demos");
  settle();
  EXPECT_TRUE(has("installing demo carts to /demos/")) << screen_text();
  EXPECT_TRUE(has("beep.kq")) << screen_text();
  EXPECT_TRUE(kelm_file_exists((root + "demos/snake.kq").c_str()));

  clear_screen();
  enter("ls");
  settle();
  auto lines = screen_lines();
  EXPECT_EQ(lines[1], "directory: /") << screen_text();
  EXPECT_TRUE(has("demos")) << screen_text();
  EXPECT_TRUE(has("spin.kq")) << screen_text();
  EXPECT_FALSE(has("notes.txt")) << screen_text();  // only carts, unless asked for every file
  clear_screen();
  enter("ls *");
  settle();
  EXPECT_TRUE(has("notes.txt")) << screen_text();
  EXPECT_TRUE(has("spin.kq")) << screen_text();

  enter("load spin");
  settle();
  EXPECT_NE(std::string(cart_state.cart->code).find("a += 1"), std::string::npos) << screen_text();
  EXPECT_TRUE(has("spin.kq")) << screen_text();

  // Unsaved changes raise the yes/no question: "n" cancels, "y" issues the line again.
  // The code editor's tabs hold the code being edited.
  zandev_editors().zandev_set_code_tab_text(0, "-- edited");
  enter("load spin");
  settle();
  EXPECT_TRUE(pstate.awaiting_answer || cart_state.unsaved_asked == 1);
  EXPECT_TRUE(has("continue with load? [y/n]")) << screen_text();
  type("n");
  settle();
  EXPECT_FALSE(pstate.awaiting_answer);
  EXPECT_TRUE(has("cancelled")) << screen_text();
  EXPECT_STREQ(zandev_editors().zandev_code_tab_text(0), "-- edited");
  zandev_editors().zandev_set_code_tab_text(0, "-- edited again");
  enter("load spin");
  settle();
  type("y");
  settle();
  EXPECT_FALSE(pstate.awaiting_answer);
  EXPECT_NE(std::string(cart_state.cart->code).find("a += 1"), std::string::npos) << screen_text();

  enter("save copy");
  settle();
  EXPECT_TRUE(kelm_file_exists((root + "copy.kq").c_str())) << screen_text();

  enter("help");
  settle();
  EXPECT_TRUE(has("commands")) << screen_text();

  enter("run");
  ASSERT_TRUE(frames_until(
      [] { return pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART; }, 30));
  for (int i = 0; i < 5; i++) frame();
  EXPECT_GE(global_number("a"), 3);
  press(41);
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
}

// A cart that cannot load (an include that fails) or compile never runs: the prompt's run says
// why and the prompt is back.
TEST_F(Console, RunSaysWhenTheCartCannotStart) {
  write_file(root + "inc.kq", std::string(kCartHeader) + "ran = 1\n#include nothere.lua\n");
  write_file(root + "syn.kq", std::string(kCartHeader) + "ran = 1\nif x then\n");
  boot_to_prompt();
  const struct {
    const char *cart, *says;
  } cases[] = {
      {"inc", "could not #include file:\nnothere.lua\n"},
      {"syn", "syntax error line 2 (tab 0)\nif x then\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cart);
    enter(std::string("load ") + c.cart);
    settle();
    clear_screen();
    enter("run");
    settle();
    EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
    EXPECT_EQ(app.cart_run_failed, 1);
    EXPECT_EQ(global_number("ran"), 0);
    const std::string text = screen_text();
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // the prompt takes the next line
    enter("x = 6 * 7");
    settle();
    EXPECT_EQ(global_number("x"), 42);
  }
}

// A question whose yes replaces a file or drops unsaved changes takes that yes from y alone:
// Enter, Escape and n keep everything, and another key leaves the question up.
TEST_F(Console, OnlyYReplacesAtAQuestion) {
  const std::string kept = std::string(kCartHeader) + "-- the cart on disk\n";
  write_file(root + "keep.kq", kept);
  boot_to_prompt();
  struct Answer {
    const char *name;
    int scancode;  // a key pressed, or 0 for the text
    const char *text;
  } answers[] = {{"enter", 40, nullptr}, {"escape", 41, nullptr}, {"n", 0, "n"}};
  for (const Answer &a : answers) {
    SCOPED_TRACE(a.name);
    // the working cart saved over another file
    enter("save keep.kq");
    settle();
    ASSERT_TRUE(pstate.awaiting_answer) << screen_text();
    type("x");  // a stray key: the question stays
    EXPECT_TRUE(pstate.awaiting_answer);
    if (a.scancode) {
      press(a.scancode);
    } else {
      type(a.text);
    }
    settle();
    EXPECT_FALSE(pstate.awaiting_answer);
    EXPECT_EQ(vt_test::read_file(root + "keep.kq"), kept);
    pstate.command_line[0] = 0;
    pstate.command_cursor = 0;
    // unsaved changes left behind by a load
    zandev_editors().zandev_set_code_tab_text(0, "-- edited");
    enter("load keep");
    settle();
    ASSERT_TRUE(pstate.awaiting_answer || cart_state.unsaved_asked == 1) << screen_text();
    if (a.scancode) {
      press(a.scancode);
    } else {
      type(a.text);
    }
    settle();
    EXPECT_STREQ(zandev_editors().zandev_code_tab_text(0), "-- edited");
    pstate.command_line[0] = 0;
    pstate.command_cursor = 0;
  }
  enter("save keep.kq");
  settle();
  type("y");
  settle();
  EXPECT_NE(vt_test::read_file(root + "keep.kq"), kept);
}

// The keys typed in the same frame as a question's answer go on to edit the line. Each key is
// its own text event: the engine's pump takes only text of one byte.
TEST_F(Console, KeysAfterAnAnswerInTheSameFrameEditTheLine) {
  write_file(root + "spin.kq", std::string(kCartHeader) + "a = 0\nfunction _update() a += 1 end\n");
  boot_to_prompt();
  enter("load spin");
  settle();
  if (pstate.awaiting_answer || cart_state.unsaved_asked) {  // changes left by an earlier test
    type("y");
    settle();
  }
  struct Case {
    const char *keys;
    bool asking_after;  // the question still waits
    bool loaded;        // the line that raised the question was issued again
  } cases[] = {{"xab", true, false}, {"nab", false, false}, {"yab", false, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.keys);
    zandev_editors().zandev_set_code_tab_text(0, "-- edited");
    enter("load spin");
    settle();
    ASSERT_TRUE(pstate.awaiting_answer || cart_state.unsaved_asked == 1) << screen_text();
    for (const char *c = k.keys; *c; c++) {
      const char one[2] = {*c, 0};
      kelm_seam_text(one);
    }
    frame();
    EXPECT_STREQ(pstate.command_line, "ab");
    EXPECT_EQ(pstate.command_cursor, 2);
    EXPECT_EQ(pstate.awaiting_answer, k.asking_after);
    if (k.asking_after) {
      // While the question waits the line is kept but not drawn; the answer shows it.
      EXPECT_EQ(screen_lines()[pstate.cursor_y / 6], "") << screen_text();
      type("n");
      EXPECT_FALSE(pstate.awaiting_answer);
      EXPECT_STREQ(pstate.command_line, "ab");
    }
    settle();
    EXPECT_EQ(std::string(zandev_editors().zandev_code_tab_text(0)) == "-- edited", !k.loaded);
    EXPECT_STREQ(pstate.command_line, "ab");
    EXPECT_EQ(screen_lines()[pstate.cursor_y / 6].rfind("> ab", 0), 0u) << screen_text();
    // Clear the line for the next case.
    press(42);
    press(42);
    ASSERT_STREQ(pstate.command_line, "");
  }
}

// A question takes only keys pressed after it is shown: a "y" typed right after the line that
// raises it (queued with that line's Return) does not answer it, and waits for the line; the "y"
// pressed once the question shows does.
TEST_F(Console, AKeyTypedAheadDoesNotAnswerAQuestion) {
  write_file(root + "spin.kq", std::string(kCartHeader) + "a = 0\nfunction _update() a += 1 end\n");
  boot_to_prompt();
  zandev_editors().zandev_set_code_tab_text(0, "-- edited");
  const auto asking = [] { return pstate.awaiting_answer || cart_state.unsaved_asked == 1; };
  // "y" queued with the Return, or typed in any frame while the line runs, up to the one in
  // which it ends and leaves its question on the screen: never an answer.
  for (int ahead = 0; ahead < 3; ahead++) {
    SCOPED_TRACE(ahead);
    type("load spin");
    kelm_seam_key(40, 1);
    for (int f = 0; f <= ahead; f++) {
      if (f == ahead) kelm_seam_text("y");
      frame();
      kelm_seam_key(40, 0);
    }
    settle();
    ASSERT_TRUE(asking()) << screen_text();
    EXPECT_STREQ(zandev_editors().zandev_code_tab_text(0), "-- edited");
    type("n");
    settle();
    ASSERT_FALSE(asking());
    pstate.command_line[0] = 0;
    pstate.command_cursor = 0;
  }
  // The "y" pressed once the question shows answers it.
  enter("load spin");
  settle();
  ASSERT_TRUE(asking()) << screen_text();
  type("y");
  settle();
  EXPECT_STRNE(zandev_editors().zandev_code_tab_text(0), "-- edited");
  EXPECT_FALSE(pstate.awaiting_answer);
}

TEST_F(Console, ControlKeysAtThePrompt) {
  write_file(root + "spin.kq", std::string(kCartHeader) + "a = 0\nfunction _update() a += 1 end\n");
  boot_to_prompt();
  ASSERT_EQ(load_working_cart((root + "spin.kq").c_str(), nullptr), 0);
  auto ctrl = [this](int scancode) {
    kelm_seam_key(224, 1);
    kelm_seam_key(scancode, 1);
    frame();
    kelm_seam_key(scancode, 0);
    kelm_seam_key(224, 0);
    frame();
  };
  // ctrl-M mutes and says so in the message bar; again unmutes.
  const int volume = cconfig.sound_volume;
  ctrl(16);
  EXPECT_EQ(cconfig.sound_volume, 0);
  EXPECT_STREQ(shell.message_text, "sound off (ctrl-m)");
  ctrl(16);
  EXPECT_EQ(cconfig.sound_volume, volume ? volume : 256);
  EXPECT_STREQ(shell.message_text, "sound on (ctrl-m)");
  // The capture keys, each with its message.
  const struct {
    int scancode;
    const char *message;
  } captures[] = {{35, "saved screenshot to desktop"}, {36, "captured label image"},
                  {37, "set video starting point"},    {38, "saved 0 second gif to desktop"},
                  {39, "keyboard cursor: on"},         {39, "keyboard cursor: off"}};
  for (const auto &c : captures) {
    ctrl(c.scancode);
    EXPECT_STREQ(shell.message_text, c.message) << c.scancode;
  }
  // ctrl-R reloads the cart and runs it.
  ctrl(21);
  ASSERT_TRUE(frames_until(
      [] { return pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART; }, 10));
  frame();
  frame();
  EXPECT_GE(global_number("a"), 1);
}

// A reset (Ctrl+R while the cart runs) puts the machine back into its state for a new run but
// keeps the print cursor's row, with the column back at the left edge: a cart that prints one
// line, moves the cursor right and waits shows its line once more, one row lower, per reset.
TEST_F(Console, ResetKeepsThePrintRow) {
  write_file(root + "end.kq", std::string(kCartHeader) +
                                  "print(\"the end\")\ncursor(60, peek(0x5f27))\nfunction _update() end\n");
  boot_to_prompt();
  enter("load end.kq");
  settle();
  enter("run");
  ASSERT_TRUE(frames_until([] { return zandev_cart_program_running(); }));
  frame();
  const std::string first = screen_text();
  ASSERT_NE(first.find("the end"), std::string::npos) << first;
  const int first_y = pstate.cursor_y;
  ASSERT_EQ(pstate.cursor_x, 60);
  for (int reset = 1; reset <= 3; reset++) {
    while (clock - shell.last_reset_time <= 500) frame();  // the key restarts at most twice a second
    ctrl(21);
    ASSERT_TRUE(frames_until(
        [] { return pstate.reset_glitch == RESET_GLITCH_IDLE && zandev_cart_program_running(); }));
    frame();
    EXPECT_EQ(pstate.cursor_y, first_y + 6 * reset) << reset;
  }
  // Each line starts at the left edge: the column the last run left is not kept.
  size_t lines = 0;
  for (const std::string &l : screen_lines()) lines += l == "the end";
  EXPECT_EQ(lines, 4u) << screen_text();
}

// Console lines break at the last space inside the screen's 32 columns: a loaded cart's line
// and an error keep their words whole, and nothing runs past the right edge.
TEST_F(Console, LinesWrapAtWordsInsideTheScreen) {
  write_file(root + "a_rather_long_cart_name.kq", std::string(kCartHeader) + "zz=1\n");
  boot_to_prompt();
  clear_screen();
  enter("load a_rather_long_cart_name");
  settle();
  enter("qq.field=1");
  settle();
  enter("load nosuchcart");
  settle();
  const std::string text = screen_text();
  EXPECT_NE(text.find("\ncould not load\n"), std::string::npos) << text;
  // With ZANDEV_SHOTS set to a folder, the screen is written there to be looked at.
  if (const char *shots = getenv("ZANDEV_SHOTS")) {
    KelmBitmap *s = pstate.displays[0], *shot = kelm_create_bitmap(128, 128, 8);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++)
        shot->rows[y][x] = s->rows[y][x] ? s->rows[y][x] : 16;  // black made opaque
    kelm_save_png((std::string(shots) + "/wrapped_lines.png").c_str(), shot);
    kelm_destroy_bitmap(shot);
  }
  EXPECT_NE(text.find("loaded\na_rather_long_cart_name.kq (4\nchars)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("attempt to index global 'qq' (a\nnil value)\n"), std::string::npos) << text;
}

// A control key ends the frame's key handling; the keys queued behind it are handled in the
// next frame, not dropped.
TEST_F(Console, KeysQueuedBehindAControlKeyWaitForTheNextFrame) {
  boot_to_prompt();
  type("bc");
  ASSERT_STREQ(pstate.command_line, "bc");
  // ctrl-A, then "a" typed 50 ms later (the engine drops a character within 39 ms of another
  // while ctrl is held), both queued before the prompt sees either.
  frame();
  frame();
  kelm_seam_key(224, 1);
  kelm_seam_key(4, 1);
  kelm_handle_messages();
  clock += 50;
  kelm_seam_set_time(clock);
  kelm_seam_key(4, 0);
  kelm_seam_text("a");
  kelm_handle_messages();
  ASSERT_TRUE(kelm_keypressed());
  frame();
  EXPECT_EQ(pstate.command_cursor, 0);
  EXPECT_STREQ(pstate.command_line, "bc");  // the "a" waits while ctrl is held
  EXPECT_TRUE(kelm_keypressed());
  kelm_seam_key(224, 0);
  frame();
  EXPECT_STREQ(pstate.command_line, "abc");
  EXPECT_EQ(pstate.command_cursor, 1);
}

// A print left paused by an earlier run in this process does not carry into a new start.
TEST_F(Console, StartClearsAPausedPrint) {
  print_context.wait_frames = 7;
  print_context.outline_mask = 0xFF;
  print_context.char_delay = 3;
  boot_to_prompt();
  EXPECT_EQ(print_context.text, nullptr);
  EXPECT_EQ(print_context.wait_frames, 0);
  EXPECT_EQ(print_context.outline_mask, 0);
  EXPECT_EQ(print_context.char_delay, 0);
}

// With the screen mapped elsewhere by a prompt command, the command line is drawn there, where
// console output and scrolling go.
TEST_F(Console, CommandLineDrawsOnTheMappedScreen) {
  boot_to_prompt();
  enter("poke(0x5f55, 0)");
  for (int i = 0; i < 3; i++) frame();
  ASSERT_NE(pstate.draw_target, pstate.displays[0]);
  ASSERT_NE(pstate.draw_target, nullptr);
  type("ab");
  EXPECT_EQ(glyph_in(pstate.draw_target, 8, pstate.cursor_y, 7), 'a');
  EXPECT_EQ(glyph_in(pstate.draw_target, 12, pstate.cursor_y, 7), 'b');
  EXPECT_NE(glyph_in(pstate.displays[0], 8, pstate.cursor_y, 7), 'a');
}

TEST_F(Console, ResetGlitchRestartsWithTheSameParameter) {
  boot_to_prompt();
  pstate.fps = 30;
  snprintf(pstate.run_param, sizeof pstate.run_param, "again");
  pstate.next_run_param[0] = 0;
  pstate.reset_glitch = RESET_GLITCH_REQUESTED;  // a reset: scramble, then 5 more steps at 30 fps
  for (int i = 0; i < 5; i++) {
    update_reset_glitch();
    EXPECT_EQ(pstate.pending_command, COMMAND_NONE) << i;
  }
  update_reset_glitch();
  EXPECT_EQ(pstate.reset_glitch, RESET_GLITCH_IDLE);
  EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
  EXPECT_STREQ(pstate.next_run_param, "again");
  pstate.pending_command = COMMAND_NONE;
  pstate.fps = 60;
  pstate.reset_glitch = RESET_GLITCH_RUN;  // run(): no scramble, 10 steps at 60 fps
  for (int i = 0; i < 9; i++) update_reset_glitch();
  EXPECT_EQ(pstate.pending_command, COMMAND_NONE);
  update_reset_glitch();
  EXPECT_EQ(pstate.pending_command, COMMAND_RUN);
  pstate.pending_command = COMMAND_NONE;
}

// A reset glitch lets the running cart go on for its first steps; a cart that ends in them
// is over until the glitch runs it afresh: its thread is not resumed again (resuming an
// ended thread fails it and piles its messages on its stack).
TEST_F(Console, ACartEndingWhileTheResetGlitchPlaysIsNotResumed) {
  write_file(root + "short.kq", std::string(kCartHeader) + "flip() done = 1\n");
  boot_to_prompt();
  ASSERT_EQ(load_working_cart((root + "short.kq").c_str(), nullptr), 0);
  enter("run");
  ASSERT_TRUE(frames_until(
      [] { return pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART; }, 30));
  kqlua::lua_State *thread = L0;
  pstate.reset_glitch = RESET_GLITCH_REQUESTED;
  ASSERT_TRUE(frames_until(
      [] { return pstate.reset_glitch == RESET_GLITCH_IDLE || pstate.reset_glitch > RESET_GLITCH_SCRAMBLE; },
      30));
  ASSERT_EQ(L0, thread);
  EXPECT_EQ(global_number("done"), 1);
  EXPECT_EQ(kqlua::lua_status(thread), LUA_OK);
  // Nothing the cart left stays on its stack, but the command thread keeps its slot.
  EXPECT_EQ(kqlua::lua_gettop(thread), thread == L0_cart ? 1 : 0);
  // Once the glitch is over the cart runs afresh and ends as usual.
  ASSERT_TRUE(frames_until(
      [] { return pstate.pending_command == COMMAND_NONE && pstate.reset_glitch == RESET_GLITCH_IDLE; }, 60));
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }, 60));
}

TEST_F(Console, ShiftedLettersBecomeWideGlyphs) {
  boot_to_prompt();
  type("aB");
  EXPECT_EQ((unsigned char)pstate.command_line[0], 'a');
  EXPECT_EQ((unsigned char)pstate.command_line[1], 'B' + 63);
}

TEST_F(Console, EscapeAtThePromptOpensTheCodeEditor) {
  boot_to_prompt();
  press(41);
  EXPECT_EQ(pstate.editor_view, VIEW_CODE);
}

TEST_F(Console, CartArgumentWithRunRunsAfterBoot) {
  write_file(root + "count.kq", std::string(kCartHeader) + "n = 0\nfunction _update() n += 1 end\n");
  start({"-run", root + "count.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  EXPECT_EQ(pstate.running_cart, RUNNING_CART);
  for (int i = 0; i < 10; i++) frame();
  EXPECT_GE(global_number("n"), 8);
  // Escape stops the cart and returns to the prompt.
  press(41);
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
}

// A cart that loops on flip() has no main loop of the footer's to do the frame's button
// bookkeeping: the shell's machine step does it, so btnp sees each new press once.
TEST_F(Console, BtnpInACartThatLoopsOnFlip) {
  write_file(root + "flip.kq",
             std::string(kCartHeader) + "n = 0\nwhile true do if btnp(4) then n += 1 end flip() end\n");
  start({"-run", root + "flip.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  for (int i = 0; i < 3; i++) frame();
  for (int press = 1; press <= 2; press++) {
    kelm_seam_key(29, 1);  // Z: player 0's O
    for (int i = 0; i < 4; i++) frame();
    kelm_seam_key(29, 0);
    for (int i = 0; i < 3; i++) frame();
    EXPECT_EQ(global_number("n"), press);
  }
}

// The cart named on the command line is the working cart's file: cstore() without a name
// writes it (not a new untitled cart), reload() with a name looks beside it, and the window
// title names it.
TEST_F(Console, CartNamedOnTheCommandLineKeepsItsName) {
  mkdir((root + "levels").c_str(), 0755);
  write_file(root + "levels/level.kq", std::string(kCartHeader) + "-- a level\n__gff__\n07\n");
  write_file(root + "levels/game.kq",
             std::string(kCartHeader) +
                 "poke(0x3000, 42) stored = cstore(0x3000, 0x3000, 1)\n"
                 "loaded = reload(0x3001, 0x3000, 1, \"level.kq\") v = peek(0x3001)\n"
                 "function _update() end\n");
  start({"-run", root + "levels/game.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(std::string(cart_state.cart_filename), root + "levels/game.kq");
  EXPECT_STREQ(pstate.running_filename, "levels/game.kq");
  EXPECT_EQ(global_number("stored"), 1);
  EXPECT_EQ(global_number("loaded"), 1);
  EXPECT_EQ(global_number("v"), 7);
  EXPECT_FALSE(kelm_file_exists((root + "untitled.kq").c_str()));
  zandev_cart *saved = kelm_load_zandev_cart((root + "levels/game.kq").c_str());
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->flags[0], 42);
  kelm_destroy_zandev_cart(saved);
  EXPECT_STREQ(kelm_state.window_title, "GAME.KQ (ZANDEV)");
}

// A light in the top right corner shows a running cart reading or writing another cart file:
// a first read lights it for about half a second, a read of the same file again does not, a
// switch to another file right after one lights it only faintly, and a cstore() lights it. The
// test asks for each access through the first GPIO pin, which the cart clears when done.
TEST_F(Console, AnotherCartFilesAccessShowsALight) {
  for (const char *name : {"a.kq", "b.kq", "c.kq"})
    write_file(root + name, std::string(kCartHeader) + "-- data\n");
  write_file(root + "game.kq",
             std::string(kCartHeader) +
                 "function _update() local k = peek(0x5f80)\n"
                 " if k == 1 or k == 2 then reload(0x3000, 0x3000, 1, 'a.kq') end\n"
                 " if k == 3 then reload(0x3000, 0x3000, 1, 'b.kq') reload(0, 0, 1, 'c.kq') end\n"
                 " if k == 4 then cstore(0x3000, 0x3000, 1, 'c.kq') end\n"
                 " if k > 0 then poke(0x5f80, 0) end end\n"
                 "function _draw() cls(1) end\n");
  // The light of an access an earlier test made in this process is out.
  cart_access = {};
  start({"-run", root + "game.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  auto light = [] { return (int)kelm_back_page->rows[3][123]; };
  // Asks for an access, then counts the frames the light shows and notes its colours.
  auto access = [&](int k, int *first, int *last) {
    pstate.ram_image[REG_GPIO] = (uint8_t)k;
    EXPECT_TRUE(frames_until([] { return pstate.ram_image[REG_GPIO] == 0; }));
    int lit = 0;
    for (int i = 0; i < 60; i++) {
      frame();
      if (light() != 1) {
        if (!lit && first) *first = light();
        if (last) *last = light();
        lit++;
      }
    }
    return lit;
  };
  frame();
  EXPECT_EQ(light(), 1);  // the cart's own screen: no light
  int first = -1, last = -1;
  const int read = access(1, &first, &last);
  EXPECT_GE(read, 20);
  EXPECT_LE(read, 30);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(access(2, nullptr, nullptr), 0);  // the same file again
  const int faint = access(3, nullptr, nullptr);
  EXPECT_GE(faint, 1);
  EXPECT_LE(faint, 2);
  EXPECT_GE(access(4, nullptr, nullptr), 20);
}

// A downloaded cart run by its path is a library cart: its cstore() goes to the sandboxed
// file, never into the downloaded file.
TEST_F(Console, DownloadedCartRunByPathIsSandboxed) {
  const std::string zhome = home + "/z/";
  mkdir(zhome.c_str(), 0755);
  mkdir((zhome + "hub").c_str(), 0755);
  mkdir((zhome + "hub/carts").c_str(), 0755);
  const std::string cart = zhome + "hub/carts/mygame.kq";
  const std::string text = std::string(kCartHeader) + "poke(0x3000, 42) stored = cstore(0x3000, 0x3000, 1)\n";
  write_file(cart, text);
  start({"-home", zhome, "-run", cart});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  EXPECT_STREQ(pstate.running_cart_lid, "mygame");
  frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }, 10);
  EXPECT_EQ(global_number("stored"), 1);
  std::ifstream in(cart);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), text);
  // Under the cart's own hash, where its next load looks.
  char hash[41];
  zandev_cart *as_read = kelm_load_zandev_cart(cart.c_str());
  ASSERT_NE(as_read, nullptr);
  hash_cart(as_read, hash);
  kelm_destroy_zandev_cart(as_read);
  EXPECT_STREQ(working_cart_patch_name(), get_sandboxed_cstore_filename(hash));
  zandev_cart *patch = kelm_load_zandev_cart(get_sandboxed_cstore_filename(hash));
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->flags[0], 42);
  kelm_destroy_zandev_cart(patch);
}

// Ctrl+V while a cart runs hands the clipboard's text to the cart as stat(4).
TEST_F(Console, PasteIntoARunningCart) {
  write_file(root + "paste.kq", std::string(kCartHeader) + "function _update() s = stat(4) end\n");
  start({"-run", root + "paste.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  kelm_set_clipboard_text("hello");
  frame();
  kelm_seam_key(224, 1);  // left Ctrl
  kelm_seam_key(25, 1);   // V
  frame();
  kelm_seam_key(25, 0);
  kelm_seam_key(224, 0);
  for (int i = 0; i < 3; i++) frame();
  kqlua::lua_getglobal(L0_cart, "s");
  const char *s = kqlua::lua_tolstring(L0_cart, -1, nullptr);
  EXPECT_STREQ(s ? s : "<nil>", "hello");
  kqlua::lua_settop(L0_cart, -2);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
  free(app.cart_clipboard_text);  // start-up zeroes the record without freeing it
  app.cart_clipboard_text = nullptr;
}

// Ctrl+R while a cart runs: one reset however often it is pressed within half a second, and
// the key still reaches the cart's key buffer as its control glyph.
TEST_F(Console, CtrlRResetsTheRunningCartOnce) {
  write_file(root + "reset.kq", std::string(kCartHeader) + "function _update() end\n");
  start({"-run", root + "reset.kq"});
  ASSERT_TRUE(frames_until(
      [] { return pstate.machine_state == MACHINE_RUNNING && pstate.reset_glitch == RESET_GLITCH_IDLE; }));
  for (int i = 0; i < 3; i++) frame();
  pstate.key_buffer_len = 0;
  kelm_seam_key(224, 1);  // left Ctrl
  kelm_seam_key(21, 1);   // R
  frame();
  kelm_seam_key(21, 0);
  ASSERT_TRUE(reset_glitch_pending());
  const int reset_at = shell.last_reset_time;
  ASSERT_GE(pstate.key_buffer_len, 1);
  EXPECT_EQ(pstate.key_buffer[pstate.key_buffer_len - 1], 'r' + 95);
  kelm_seam_key(21, 1);  // again, 34 ms later, with the reset under way
  frame();
  kelm_seam_key(21, 0);
  kelm_seam_key(224, 0);
  EXPECT_EQ(shell.last_reset_time, reset_at);
  EXPECT_EQ(pstate.key_buffer[pstate.key_buffer_len - 1], 'r' + 95);
}

// While a cart swap stalls a running cart, its corner shows the busy animation, or the
// download animation while the message bar still says the download failed.
TEST_F(Console, StalledCartShowsTheDownloadAnimationAfterAFailedDownload) {
  write_file(root + "stall.kq", std::string(kCartHeader) + "function _update() end\n");
  start({"-run", root + "stall.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
  const auto corner_with = [](int icon) {
    KelmBitmap *expected = kelm_create_bitmap(128, 128, 8);
    kelm_blit(pstate.output_bitmap, expected, 0, 0, 0, 0, 128, 128);
    kelm_draw_sprite(resource_bitmap(icon), expected, 0, 0, 3, 3, 12, 12);
    bool same = true;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) same &= expected->rows[y][x] == kelm_back_page->rows[y][x];
    kelm_destroy_bitmap(expected);
    return same;
  };
  pstate.cart_swap_frames = 20;
  pstate.busy_steps = 4;
  kelm_main_draw();
  EXPECT_TRUE(corner_with(212 + 2));
  EXPECT_FALSE(corner_with(229 + 2));
  show_message("download failed", 1500);
  kelm_main_draw();
  EXPECT_TRUE(corner_with(229 + 2));
  // So it does while the cart browser fetches a library cart.
  shell.message_text[0] = 0;
  snprintf(browse_dl.dl_path, sizeof browse_dl.dl_path, "%s", get_hub_cart_filename("abc12"));
  browse_dl.dl_purpose = KQ_DOWNLOAD_LIST_OR_CART;
  browse_dl.dl_state = DL_RUNNING;
  kelm_main_draw();
  EXPECT_TRUE(corner_with(229 + 2));
  browse_dl.dl_state = DL_IDLE;
}

// Without its data file the program cannot start: it says so and ends with a failure status.
TEST(ConsoleStart, MissingDataFileEndsWithAFailure) {
  const std::string dir = vt_test::make_temp_dir("kqnodat");
  const std::string program = dir + "/zandev";
  ASSERT_TRUE(vt_test::write_file(program, vt_test::read_file(vt_test::bin_path("zandev"))));
  chmod(program.c_str(), 0755);
  vt_test::RunOptions o;
  o.args = {"-x", "a.kq"};
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  vt_test::RunResult r = vt_test::run_program(program, o);
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("RUNNING: a.kq\ncouldn't load " + dir + "/zandev.dat"), std::string::npos) << r.out;
  vt_test::remove_tree(dir);
  vt_test::remove_tree(r.home);
}

// A headless run tells by its exit status whether the cart ran: 0 when it ends or stops, 1
// when it cannot load, does not compile or fails while running. No headless run touches the
// last-run copy a person's run keeps.
TEST(ConsoleStart, HeadlessRunExitStatusSaysWhetherTheCartRan) {
  const std::string dir = vt_test::make_temp_dir("kqstatus");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home + "/.vantorel/zandev/backup");
  const std::string last_run = home + "/.vantorel/zandev/" + kBackupFolder + "/last_run.kq";
  ASSERT_TRUE(vt_test::write_file(last_run, "a person's last run"));
  struct Case {
    const char *name, *code;  // code: nullptr, no file at all
    int status;
  } cases[] = {
      {"ends.kq", "printh('done')\n", 0},
      {"stops.kq", "function _update() stop('game over') end\n", 0},
      {"updates.kq", "n=0 function _update() n+=1 if n==3 then printh('three') stop() end end\n", 0},
      {"fails.kq", "function _update() local t=nil print(t.x) end\n", 1},
      {"fails_at_once.kq", "local t=nil print(t.x)\n", 1},
      {"syntax.kq", "b=2\nc=3 +\n", 1},
      {"missing.kq", nullptr, 1},
      {"not_a_cart.kq", "", 1},
      // a cart that cannot load with its includes never runs
      {"include_ok.kq", "#include one.lua\nprinth(one)\n", 0},
      {"include_missing.kq", "#include nothere.lua\nprinth('main')\n", 1},
      {"include_too_long.kq", "#include big.lua\n#include big.lua\n", 1},
      {"include_too_many.kq", nullptr, 1},
      {"include_refused.kq", "#include ../secret.lua\nprinth('main')\n", 1},
      {"too_many_tokens.kq", nullptr, 1},
  };
  ASSERT_TRUE(vt_test::write_file(dir + "/one.lua", "one = 1"));
  ASSERT_TRUE(vt_test::write_file(dir + "/big.lua", std::string(40000, '-')));
  std::string many, tokens;
  for (int i = 0; i < 257; i++) many += "#include one.lua\n";
  for (int i = 0; i < 2800; i++) tokens += "x=1\n";
  ASSERT_TRUE(vt_test::write_file(dir + "/include_too_many.kq", shell_test::kCartHeader + many));
  ASSERT_TRUE(vt_test::write_file(dir + "/too_many_tokens.kq", shell_test::kCartHeader + tokens));
  for (const Case &c : cases) {
    if (c.code) {
      ASSERT_TRUE(vt_test::write_file(dir + "/" + c.name,
                                      c.code[0] ? std::string(shell_test::kCartHeader) + c.code : "x"));
    }
    vt_test::RunOptions o;
    o.args = {"-home", home, "-x", dir + "/" + c.name};
    o.home = home;
    vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("main\n"), std::string::npos) << c.name << "\n" << r.out;
  }
  EXPECT_EQ(vt_test::read_file(last_run), "a person's last run");
  vt_test::remove_tree(dir);
}

// A headless run of a cart with lines its reader cannot take as they stand says what the load
// did with them on standard error, and runs what the cart holds, whose output alone is on
// standard output: a code line with a NUL runs whole, and the sprite rows after a misspelt
// header are not run as code.
TEST(ConsoleStart, HeadlessRunSaysWhatTheLoadDidWithLinesItCouldNotTake) {
  const std::string dir = vt_test::make_temp_dir("kqlines");
  const std::string home = dir + "/home", row(128, '7');
  const struct {
    const char *name;
    std::string code, said, ran;
  } cases[] = {
      {"zero.kq", "printh(\"a1\") printh(\"x\")" + std::string(1, '\0') + "printh(\"after nul\")\n",
       "1 code line read without its NUL bytes, first at line 4\n", "a1\nx\nafter nul\n"},
      {"header.kq", "printh('ran')\n__gfx_\n" + row + "\n" + row + "\n",
       "3 lines ignored, first at line 5\n 2 outside any section\n 1 misspelt section header\n", "ran\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vt_test::write_file(dir + "/" + c.name, std::string(shell_test::kCartHeader) + c.code));
    vt_test::RunOptions o;
    o.args = {"-home", home, "-x", dir + "/" + c.name};
    o.home = home;
    vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "RUNNING: " + dir + "/" + c.name + "\n" + c.ran) << r.err;
  }
  vt_test::remove_tree(dir);
}

// A cart in the carts folder includes what lies in it, and nothing that a ".." or a link
// reaches outside it: such a cart cannot load, says why, and the headless run ends with 1.
TEST(ConsoleStart, IncludesKeepToTheCartsFolder) {
  const std::string dir = vt_test::make_temp_dir("kqinclude");
  const std::string home = dir + "/home", carts = home + "/carts";
  std::filesystem::create_directories(carts + "/games");
  std::filesystem::create_directories(dir + "/elsewhere");
  ASSERT_TRUE(vt_test::write_file(dir + "/elsewhere/secret.lua", "printh('secret')"));
  ASSERT_TRUE(vt_test::write_file(home + "/secret.lua", "printh('secret')"));
  ASSERT_TRUE(vt_test::write_file(carts + "/lib.lua", "printh('lib')"));
  std::filesystem::create_symlink(dir + "/elsewhere", carts + "/games/lnk");
  struct Case {
    const char *include;
    const char *out;  // after the RUNNING line
    const char *err;  // what the load said of the cart file
    int status;
  } cases[] = {
      {"../lib.lua", "lib\nmain\n", "", 0},
      {"/lib.lua", "lib\nmain\n", "", 0},
      {"../../secret.lua", "", "could not #include file:\n../../secret.lua\noutside the carts folder\n", 1},
      {"/../secret.lua", "", "could not #include file:\n/../secret.lua\noutside the carts folder\n", 1},
      {"lnk/secret.lua", "", "could not #include file:\nlnk/secret.lua\noutside the carts folder\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.include);
    ASSERT_TRUE(vt_test::write_file(
        carts + "/games/inc.kq",
        std::string(shell_test::kCartHeader) + "#include " + c.include + "\nprinth('main')\n"));
    vt_test::RunOptions o;
    o.args = {"-home", home, "-x", carts + "/games/inc.kq"};
    o.home = home;
    vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, "RUNNING: " + carts + "/games/inc.kq\n" + c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  vt_test::remove_tree(dir);
}

// A headless cart's file calls keep to the name and the file they are given: a name holding a
// NUL is refused whole (the cart it would have named stays as it was), a pipe is not replaced
// (and never waited on), a cart's load() over unsaved changes keeps a backup, and each says so
// on standard output.
TEST(ConsoleStart, HeadlessFileCallsSayWhatTheyRefuseAndKeep) {
  const std::string dir = vt_test::make_temp_dir("kqfiles");
  const std::string home = dir + "/home";
  std::filesystem::create_directories(home);
  const std::string a = std::string(shell_test::kCartHeader) + "-- the cart a\n";
  ASSERT_TRUE(vt_test::write_file(dir + "/a.kq", a));
  ASSERT_TRUE(
      vt_test::write_file(dir + "/b.kq", std::string(shell_test::kCartHeader) + "printh('b runs')\n"));
  ASSERT_EQ(mkfifo((dir + "/fifo.kq").c_str(), 0644), 0);
  ASSERT_TRUE(
      vt_test::write_file(dir + "/t.kq", std::string(shell_test::kCartHeader) +
                                             "poke(0, 7)\nsave('a\\0zzz.kq')\nsave('fifo.kq')\nsave('" +
                                             std::string(300, 'm') + "')\nload('b')\nprinth('loaded')\n"));
  vt_test::RunOptions o;
  o.args = {"-home", home, "-root_path", dir, "-x", dir + "/t.kq"};
  o.home = home;
  vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  for (const char *said :
       {"* save failed *\nillegal filename:\na\\0zzz.kq\n", "fifo.kq is a pipe, not a file\ncould not save\n",
        "* save failed *\nfilename too long:\nat most 255 characters with the extension\n", "loaded\n"})
    EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
  // The backup kept before load('b') is named beside the cart's output, on standard error.
  EXPECT_NE(r.err.find(std::string("unsaved changes kept as\n") + kBackupLoadPrefix), std::string::npos)
      << r.err;
  EXPECT_EQ(vt_test::read_file(dir + "/a.kq"), a);
  EXPECT_EQ(kelm_host_kind((dir + "/fifo.kq").c_str()), KELM_HOST_PIPE);
  vt_test::remove_tree(dir);
}

// --help and -h print the options and end with status 0, without a display too (no video
// driver at all); an unknown option is named, with the options, and ends with status 2.
TEST(ConsoleStart, HelpPrintsTheOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *named;  // in standard error
  } cases[] = {
      {{"--help"}, 0, nullptr},
      {{"-h"}, 0, nullptr},
      {{"-x", "--help"}, 0, nullptr},
      {{"-nosuch", "cart.kq"}, 2, "zandev: unknown option -nosuch\n"},
      // a headless run of nothing
      {{"-x"}, 2, "zandev: -x needs a cart to run\n"},
  };
  for (const Case &c : cases) {
    vt_test::RunOptions o;
    o.args = c.args;
    o.env = {"SDL_VIDEODRIVER=nosuchdriver", "SDL_AUDIODRIVER=dummy"};
    vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
    EXPECT_EQ(r.exit_status, c.status) << c.args[0] << r.out << r.err;
    const std::string &usage = c.status == 0 ? r.out : r.err;
    EXPECT_EQ(usage.find("usage: zandev [options] [cart]\n"), c.named ? strlen(c.named) : 0) << usage;
    EXPECT_NE(usage.find("-x CART"), std::string::npos) << usage;
    EXPECT_NE(usage.find("-root_path DIR"), std::string::npos) << usage;
    EXPECT_EQ(r.err.find("cannot open a window"), std::string::npos) << r.err;
    vt_test::remove_tree(r.home);
  }
}

// The key viewer ends through the program's own end, which the console's main installs: status 0
// (with none installed, the engine's stand-in would abort).
TEST(ConsoleStart, TheKeyViewerEndsThroughTheProgramsEnd) {
  vt_test::RunOptions o;
  o.args = {"-scancodes", "-headless"};
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  o.timeout_seconds = 60;
  vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("                   A:004   "), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("kelm_end_program"), std::string::npos) << r.err;
  vt_test::remove_tree(r.home);
}

TEST_F(Console, CartArgumentWithoutRunOpensTheEditor) {
  write_file(root + "edit.kq", std::string(kCartHeader) + "-- just code\n");
  start({root + "edit.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
  EXPECT_EQ(pstate.editor_view, VIEW_CODE);
  EXPECT_STREQ(cart_state.cart->code, "-- just code");
}

TEST_F(Console, MissingCartArgumentSaysSoAndBootsToPrompt) {
  start({"-run", root + "nothing.kq"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
  frame();
  const std::string text = screen_text();
  EXPECT_NE(text.find("could not load"), std::string::npos) << text;
  EXPECT_EQ(pstate.editor_view, VIEW_PROMPT);
}

TEST_F(Console, DemoCartsInstallAndPlay) {
  boot_to_prompt();
  install_demo_carts();
  frame();
  const std::string text = screen_text();
  EXPECT_NE(text.find("installing demo carts to /demos/"), std::string::npos) << text;
  for (int i = 0; zandev_demo_names[i]; i++) {
    std::string path = root + "demos/" + zandev_demo_names[i];
    ASSERT_TRUE(kelm_file_exists(path.c_str())) << path;
    ASSERT_EQ(load_working_cart(path.c_str(), nullptr), 0) << path;
    pstate.pending_command = COMMAND_RUN;
    for (int f = 0; f < 40; f++) frame();
    // A demo keeps running (it has a game loop) and reports no error.
    EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING) << zandev_demo_names[i];
    std::string errors = app.error_log ? std::string(reinterpret_cast<const char *>(app.error_log->data),
                                                     (size_t)app.error_log->size)
                                       : "";
    EXPECT_EQ(errors, "") << zandev_demo_names[i];
    press(41);
    ASSERT_EQ(pstate.machine_state, MACHINE_CONSOLE);
  }
}

TEST_F(Console, PreloadedCartsInstallAsPictureCarts) {
  boot_to_prompt();
  install_preloaded_hub_carts();
  int found = 0;
  KelmFindData rec{};
  std::string games = root + "games/";
  if (kelm_find_first(games.c_str(), "*.png", &rec, -1) == 0) {
    do {
      found++;
      // Each one is a picture cart that loads as the working cart.
      EXPECT_EQ(load_working_cart((games + rec.name).c_str(), nullptr), 0) << rec.name;
    } while (kelm_find_next(&rec) == 0);
  }
  kelm_find_close(&rec);
  EXPECT_EQ(found, 7);
  char cache[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("hub/carts/zdv01.kq.png", cache);
  EXPECT_TRUE(kelm_file_exists(cache)) << cache;
}

// When the library cache cannot be written the install stops before naming the cart.
TEST_F(Console, PreloadedCartsStopAtAnUnwritableCache) {
  boot_to_prompt();
  char cache[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("hub/carts", cache);
  vt_test::remove_tree(cache);
  write_file(cache, "not a folder");
  clear_screen();
  install_preloaded_hub_carts();
  frame();
  EXPECT_EQ(screen_lines()[0], "could not write to disk") << screen_text();
  EXPECT_FALSE(kelm_file_exists((root + "games/tumble.kq.png").c_str()));
}

// The installed games show in the prompt's listing, which names the files holding ".kq".
TEST_F(Console, InstalledGamesShowInTheListing) {
  boot_to_prompt();
  enter("install_games");
  settle();
  enter("cd games");
  settle();
  clear_screen();
  enter("ls");
  settle();
  const auto lines = screen_lines();
  std::vector<std::string> games;
  for (const auto &l : lines)
    if (l.size() > 7 && l.compare(l.size() - 7, 7, ".kq.png") == 0) games.push_back(l);
  std::sort(games.begin(), games.end());  // the folder's own order
  EXPECT_EQ(games,
            (std::vector<std::string>{"cavern.kq.png", "drift.kq.png", "ember.kq.png", "lantern.kq.png",
                                      "orbit.kq.png", "pulse.kq.png", "tumble.kq.png"}))
      << screen_text();
}

TEST_F(Console, ListingPagesEvery17Lines) {
  for (int i = 0; i < 20; i++) write_file(root + "c" + std::to_string(10 + i) + ".kq", kCartHeader);
  write_file(root + "notes.txt", "x");
  boot_to_prompt();
  clear_screen();
  pstate.listing_lines_left = 17;
  zandev_list_files("");
  for (int i = 0; i < 30 && pstate.listing_lines_left > 0; i++) frame();
  auto lines = screen_lines();
  EXPECT_EQ(lines[0], "directory: /");
  EXPECT_EQ(lines[18], "--more--");
  EXPECT_EQ(pstate.listing_state, LISTING_FILES);
  // A key wipes "--more--" and lists the rest; notes.txt is not a cart and is skipped.
  kelm_seam_text(" ");
  for (int i = 0; i < 10; i++) frame();
  lines = screen_lines();
  EXPECT_EQ(pstate.listing_state, LISTING_NONE);
  int carts = 0;
  for (auto &l : lines) carts += l.size() > 3 && l.compare(l.size() - 3, 3, ".kq") == 0;
  EXPECT_EQ(carts, 20);
  EXPECT_EQ(screen_text().find("notes.txt"), std::string::npos);
}

// ls lists the folders first, then the carts, each in the order the folder itself gives them
// (nothing is sorted): the same order a directory walk of the host folder meets them in.
TEST_F(Console, ListingKeepsTheFoldersOrder) {
  for (const char *name : {"mmm.kq", "bbb.kq", "zzz.kq", "aaa.kq", "qqq.kq"})
    write_file(root + name, kCartHeader);
  for (const char *name : {"yy", "cc", "nn"}) mkdir((root + name).c_str(), 0755);
  write_file(root + "notes.txt", "x");
  std::vector<std::string> folders, carts;
  for (const auto &e : std::filesystem::directory_iterator(root)) {
    const std::string n = e.path().filename().string();
    if (e.is_directory())
      folders.push_back(n);
    else if (n.find(".kq") != std::string::npos)
      carts.push_back(n);
  }
  boot_to_prompt();
  // Boot may add folders of its own (the demos): only the ones made here are compared.
  clear_screen();
  enter("ls");
  settle();
  std::vector<std::string> listed;
  for (const std::string &l : screen_lines())
    for (const auto *list : {&folders, &carts})
      if (std::find(list->begin(), list->end(), l) != list->end()) listed.push_back(l);
  std::vector<std::string> expected = folders;
  expected.insert(expected.end(), carts.begin(), carts.end());
  EXPECT_EQ(listed, expected) << screen_text();
}

TEST_F(Console, TabCompletesFileNames) {
  write_file(root + "game1.kq", kCartHeader);
  write_file(root + "game2.kq", kCartHeader);
  mkdir((root + "levels").c_str(), 0755);
  boot_to_prompt();
  type("load ga\t");
  EXPECT_STREQ(pstate.command_line, "load game");
  type("\t");
  EXPECT_STREQ(pstate.command_line, "load game");
  EXPECT_NE(screen_text().find("2 files"), std::string::npos);
  pstate.command_line[0] = 0;
  pstate.command_cursor = 0;
  type("cd lev\t");
  EXPECT_STREQ(pstate.command_line, "cd levels/");
  pstate.command_line[0] = 0;
  pstate.command_cursor = 0;
  type("lev\t");  // no space: nothing to complete
  EXPECT_STREQ(pstate.command_line, "lev");
}

// The listing shows what the commands can open: a pipe is named with its kind, a link that
// leads out of the carts folder (a folder or a cart) is left out, as load and cd refuse it.
TEST_F(Console, ListingMarksPipesAndLeavesOutLinksThatLeadOut) {
  const std::string outside = home + "/outside/";
  mkdir(outside.c_str(), 0755);
  write_file(outside + "secret.kq", kCartHeader);
  write_file(root + "mine.kq", kCartHeader);
  ASSERT_EQ(mkfifo((root + "pipe.kq").c_str(), 0644), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "away").c_str()), 0);
  ASSERT_EQ(symlink((outside + "secret.kq").c_str(), (root + "gone.kq").c_str()), 0);
  mkdir((root + "levels").c_str(), 0755);
  boot_to_prompt();
  clear_screen();
  enter("ls");
  settle();
  const std::string text = screen_text();
  for (const char *shown : {"\nlevels\n", "\nmine.kq\n", "\npipe.kq (pipe)\n"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  for (const char *left_out : {"away", "gone"}) EXPECT_EQ(text.find(left_out), std::string::npos) << text;
  // Listing every file lists a folder once, with the folders, and never "." or "..".
  mkdir((root + "levels/deep").c_str(), 0755);
  write_file(root + "levels/notes.txt", "x");
  clear_screen();
  for (const char *line : {"cd levels", "ls *"}) {
    enter(line);
    settle();
  }
  const std::string all = screen_text();
  EXPECT_NE(all.find("\nnotes.txt\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("\ndeep\n"), all.rfind("\ndeep\n")) << all;
  for (const char *dots : {"\n.\n", "\n..\n"})
    EXPECT_EQ(all.find(dots), std::string::npos) << dots << "\n" << all;
}

// A line typed or pasted past the prompt's room says so in the message bar instead of
// dropping the rest unseen.
TEST_F(Console, AFullLineSaysSo) {
  boot_to_prompt();
  type(std::string(260, 'a'));
  EXPECT_EQ(strlen(pstate.command_line), 254u);
  EXPECT_STREQ(shell.message_text, "line is full: 254 chars max");
  pstate.command_line[0] = 0;
  pstate.command_cursor = 0;
  shell.message_text[0] = 0;
  type(std::string(100, 'b'));
  EXPECT_STREQ(shell.message_text, "");
}

// A cart that loads another over unsaved edits has them kept in a backup; the next cart's
// screen takes the notice away, so the prompt names the backup when the person comes back.
TEST_F(Console, TheBackupOfACartsLoadIsNamedAtThePromptAfterEscape) {
  write_file(root + "ld.kq", std::string(kCartHeader) + "load('game')\n");
  write_file(root + "game.kq", std::string(kCartHeader) + "function _draw() cls() print('playing') end\n");
  boot_to_prompt();
  enter("load ld");
  settle();
  zandev_editors().zandev_set_code_tab_text(0, "load('game') -- edited");
  enter("run");
  ASSERT_TRUE(frames_until([] {
    return std::string(cart_state.cart_filename).ends_with("game.kq") &&
           pstate.machine_state == MACHINE_RUNNING;
  }));
  ASSERT_TRUE(frames_until([&] { return screen_text().find("playing") != std::string::npos; }, 90));
  const std::string kept = cart_state.kept_backup;
  ASSERT_EQ(kept.rfind("@backup/", 0), 0u) << kept;
  EXPECT_EQ(screen_text().find("kept as"), std::string::npos);  // the game's cls took it away
  press(41);                                                    // Escape
  settle();
  const std::string text = screen_text();
  EXPECT_NE(text.find("unsaved changes kept as\n" + kept + "\n"), std::string::npos) << text;
  EXPECT_NE(vt_test::read_file(home + "/.vantorel/zandev/" + kBackupFolder + "/" +
                               kept.substr(strlen(kBackupLoadPrefix)))
                .find("-- edited"),
            std::string::npos);
  // Named once: the next frames at the prompt do not repeat it.
  clear_screen();
  settle();
  EXPECT_EQ(screen_text().find("kept as"), std::string::npos);
}

TEST_F(Console, MessagesShowInTheBottomBar) {
  boot_to_prompt();
  show_message("hello bar", 1500);
  EXPECT_EQ(shell.message_end_time - shell.message_start_time, 1900);
  show_message_hover("hover %d", 1, 0);
  EXPECT_STREQ(shell.hover_text, "");
  for (int i = 0; i < 8; i++) frame();  // past the slide-in
  // The bar is drawn on the back page, in colour 8 with the text in colour 15.
  EXPECT_EQ(kelm_back_page->rows[121][127], 8);
  bool ink = false;
  for (int x = 1; x < 40; x++) ink |= kelm_back_page->rows[123][x] == 15;
  EXPECT_TRUE(ink);
}

TEST_F(Console, UntitledCartsGetTheNextFreeName) {
  write_file(root + "untitled.kq", kCartHeader);
  write_file(root + "untitled_1.kq", kCartHeader);
  start();
  EXPECT_EQ(std::string(cart_state.cart_filename), root + "untitled_2.kq");
  EXPECT_STREQ(kelm_state.window_title, "UNTITLED_2.KQ (ZANDEV)");
}

TEST_F(Console, TvFrameCentresTheScreen) {
  start({"-tv_frame", "1"});
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
  frame();
  ASSERT_EQ(kelm_back_page->w, 144);
  ASSERT_EQ(kelm_back_page->h, 136);
  // The screen sits at (8, 4); the bars use the rewritten palette entries 16-47 and 144-175.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      ASSERT_EQ(kelm_back_page->rows[4 + y][8 + x], pstate.output_bitmap->rows[y][x]);
  EXPECT_EQ(kelm_back_page->rows[68][1], 16 + 68 * 32 / 136);
  EXPECT_EQ(kelm_back_page->rows[68][142], 144 + 68 * 32 / 136);
  EXPECT_EQ(kelm_back_page->rows[0][0], 172);
  EXPECT_EQ(kelm_palette->rgb[255 * 3], 73);
}

TEST_F(Console, RebootStartsTheBootSequenceAgain) {
  boot_to_prompt();
  enter("x = 1");
  pstate.pending_command = COMMAND_REBOOT;
  frame();
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING);
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
  EXPECT_EQ(zandev_history_count(), 0);
}

// The boot starts from a blank screen: the shown image too, not only the screen bitmap.
TEST_F(Console, BootClearsTheShownImage) {
  boot_to_prompt();
  enter("rectfill(0, 0, 127, 127, 8)");
  frame();
  auto lit = [] {
    int n = 0;
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++) n += pstate.output_bitmap->rows[y][x] != 0;
    return n;
  };
  ASSERT_GT(lit(), 0);
  boot_init();
  EXPECT_EQ(lit(), 0);
  EXPECT_EQ(pstate.machine_state, MACHINE_BOOTING);
}

// A window's renderer loads the GL driver and closing the window unloads it again; the leak
// checker of this toolchain can then crash at exit reading the unloaded library's
// thread-local block. Programs in a real window run without it: the console's own leaks are
// checked by the headless runs.
const char *const kWindowLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// A child process of this test, started with extra environment entries. Its error output
// goes to `errors` when given (a sanitizer's report names what went wrong), else nowhere.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &errors = "") {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    int err = errors.empty() ? devnull : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(devnull, 1);
    dup2(err < 0 ? devnull : err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// An X server of the test's own. It picks a display number no other server holds, so tests
// that run at the same time never share one, and it is ready once it has written that number.
struct XServer {
  pid_t pid = -1;
  std::string display;  // ":N"; empty when the server did not start
};

XServer start_x_server(const std::vector<std::string> &extra = {}) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]),
                                   "-screen",       "0",          "800x600x24",
                                   "-nolisten",     "tcp"};
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t pid = spawn(args, {});  // the server inherits the pipe
  close(ready[1]);
  XServer x{pid, ""};
  char number[16];
  ssize_t n;
  while ((n = read(ready[0], number, sizeof number - 1)) > 0) {
    number[n] = 0;
    x.display += number;
    if (x.display.find('\n') != std::string::npos) break;
  }
  close(ready[0]);
  while (!x.display.empty() && !isdigit(static_cast<unsigned char>(x.display.back()))) x.display.pop_back();
  if (!x.display.empty()) x.display = ":" + x.display;
  return x;
}

// Stops a child and returns its exit status (-1 when a signal ended it); with `errors`, the
// child's error output is shown when the status is not 0.
int stop_child(pid_t pid, const std::string &errors = "") {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0 && !errors.empty()) {
    std::ifstream f(errors);
    std::cerr << "error output of the stopped program:\n" << f.rdbuf() << "\n";
  }
  return code;
}

// The X server's screen, from the dump file its -fbdir option keeps up to date (XWD layout:
// a big-endian header, the colour map, then 32-bit pixels).
struct Screenshot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  bool read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.size() < 100) return false;
    auto be = [&d](int i) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(d.data()) + 4 * i;
      return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    };
    uint32_t header = be(0), bpp = be(11), bpl = be(12), ncolors = be(19);
    w = (int)be(4);
    h = (int)be(5);
    size_t off = header + ncolors * 12;
    if (bpp != 32 || d.size() < off + (size_t)bpl * h) return false;
    px.assign((size_t)w * h, 0);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        uint32_t v;
        memcpy(&v, d.data() + off + (size_t)y * bpl + 4 * x, 4);
        px[(size_t)y * w + x] = v & 0xFFFFFF;
      }
    return true;
  }
  uint32_t at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h ? px[(size_t)y * w + x] : 0; }
};

}  // namespace

// The program in a real window (Xvfb): it boots to the prompt, and the window shows the same
// console picture as the console started in this process.
TEST_F(Console, WindowShowsThePromptUnderXvfb) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  boot_to_prompt();
  uint8_t expected[128][128];
  for (int y = 0; y < 128; y++) memcpy(expected[y], pstate.output_bitmap->rows[y], 128);
  const int cx = pstate.prompt_cursor_x, cy = pstate.prompt_cursor_y;
  KelmPalette pal = *static_cast<KelmPalette *>(cvok_get_item(pstate.resources, 1, CVOK_TYPE_PALETTE));
  auto in_cursor = [&](int x, int y) { return x >= cx && x <= cx + 3 && y >= cy && y <= cy + 4; };
  int ex0 = 128, ex1 = -1, ey0 = 128, ey1 = -1;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++)
      if (expected[y][x] && !in_cursor(x, y)) {
        ex0 = std::min(ex0, x), ex1 = std::max(ex1, x), ey0 = std::min(ey0, y), ey1 = std::max(ey1, y);
      }
  ASSERT_GT(ex1, ex0);

  const std::string fb = home + "/fb";
  mkdir(fb.c_str(), 0755);
  const XServer x = start_x_server({"-fbdir", fb});
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const std::string &display = x.display;
  const std::string zhome = home + "/zhome";
  mkdir(zhome.c_str(), 0755);
  pid_t zandev =
      spawn({vt_test::bin_path("zandev")}, {"DISPLAY=" + display, "HOME=" + zhome, "SDL_AUDIODRIVER=dummy",
                                            "SDL_VIDEODRIVER=x11", kWindowLeakCheck});
  // Poll the screen until it shows the prompt picture (the boot takes about two seconds, far
  // longer on a busy machine: the bound only guards against a program that never shows it).
  int best_mismatch = 1 << 30, compared = 0;
  for (int attempt = 0; attempt < 240 && best_mismatch > 0; attempt++) {
    usleep(250000);
    Screenshot shot;
    if (!shot.read(fb + "/Xvfb_screen0")) continue;
    auto bright = [](uint32_t c) {
      return ((c >> 16) & 255) > 40 || ((c >> 8) & 255) > 40 || (c & 255) > 40;
    };
    int sx0 = shot.w, sx1 = -1, sy0 = shot.h, sy1 = -1;
    for (int y = 0; y < shot.h; y++)
      for (int x = 0; x < shot.w; x++)
        if (bright(shot.at(x, y)))
          sx0 = std::min(sx0, x), sx1 = std::max(sx1, x), sy0 = std::min(sy0, y), sy1 = std::max(sy1, y);
    if (sx1 <= sx0) continue;
    // Scale and place from the bounding boxes (the cursor's row lies inside the text's box).
    const double kx = (sx1 + 1 - sx0) / double(ex1 + 1 - ex0), ky = (sy1 + 1 - sy0) / double(ey1 + 1 - ey0);
    if (kx < 1 || ky < 1) continue;
    int mismatch = 0;
    compared = 0;
    for (int y = ey0; y <= ey1; y++)
      for (int x = ex0; x <= ex1; x++) {
        if (in_cursor(x, y)) continue;
        uint32_t c = shot.at(sx0 + (int)((x - ex0 + 0.5) * kx), sy0 + (int)((y - ey0 + 0.5) * ky));
        int best = 0;
        long best_d = -1;
        for (int i = 0; i < 16; i++) {
          long dr = (long)((c >> 16) & 255) - pal.rgb[3 * i],
               dg = (long)((c >> 8) & 255) - pal.rgb[3 * i + 1], db = (long)(c & 255) - pal.rgb[3 * i + 2];
          long d = dr * dr + dg * dg + db * db;
          if (best_d < 0 || d < best_d) best_d = d, best = i;
        }
        compared++;
        mismatch += best != (expected[y][x] & 15);
      }
    best_mismatch = std::min(best_mismatch, mismatch);
    if (mismatch * 100 <= compared) break;  // scaled presentation may blur a few edge pixels
  }
  EXPECT_EQ(stop_child(zandev), 0);
  stop_child(x.pid);
  ASSERT_GT(compared, 1000);
  EXPECT_LE(best_mismatch * 100, compared) << best_mismatch << " of " << compared << " pixels differ";
}

// In a window the sound device opens at the console's sound start-up, before the first frame:
// a program ended right after that frame (KELM_EXIT_AFTER_FIRST_FRAME, for timing the start)
// has opened it already, and one left running plays on and ends cleanly.
TEST_F(Console, WindowOpensTheSoundDeviceAtSoundStartUp) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  const XServer x = start_x_server();
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const std::string &display = x.display;
  const std::string zhome = home + "/zhome";
  mkdir(zhome.c_str(), 0755);
  auto env = [&](const std::string &sound) {
    return std::vector<std::string>{"DISPLAY=" + display,         "HOME=" + zhome,
                                    "SDL_VIDEODRIVER=x11",        "SDL_AUDIODRIVER=disk",
                                    "SDL_DISKAUDIOFILE=" + sound, kWindowLeakCheck};
  };
  auto file_size = [](const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1L;
  };

  const std::string first = home + "/first.raw";
  std::vector<std::string> first_env = env(first);
  first_env.push_back("KELM_EXIT_AFTER_FIRST_FRAME=1");
  pid_t quick = spawn({vt_test::bin_path("zandev")}, first_env);
  int status = 0;
  waitpid(quick, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(file_size(first), 0L) << "the device had not opened by the first frame";

  const std::string running = home + "/running.raw";
  const std::string errors = home + "/running.err";
  pid_t zandev = spawn({vt_test::bin_path("zandev")}, env(running), errors);
  // Waits for the sound file to grow; the bounds only guard against a device that never does.
  for (int i = 0; i < 600 && file_size(running) <= 0; i++) usleep(100000);
  const long taken = file_size(running);
  EXPECT_GT(taken, 0L) << "the device takes no sound";
  for (int i = 0; i < 300 && file_size(running) <= taken; i++) usleep(100000);
  EXPECT_GT(file_size(running), taken) << "the device stopped taking sound";
  EXPECT_EQ(stop_child(zandev, errors), 0);
  stop_child(x.pid);
}

// Without a sound device the console runs on without sound and says so in one line: the sound
// library's own complaints (several lines of them for a device that is not there) go to the
// log, and a sound driver that is not there at all is no reason to stop.
TEST_F(Console, WithoutASoundDeviceOneLineSaysSo) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  const XServer x = start_x_server();
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const std::vector<std::vector<std::string>> without_sound = {
      {"SDL_AUDIODRIVER=missing"},
      {"SDL_AUDIODRIVER=alsa", "AUDIODEV=no_such_device"},
  };
  for (const auto &sound : without_sound) {
    const std::string zhome = home + "/nosound_" + std::to_string(&sound - without_sound.data());
    mkdir(zhome.c_str(), 0755);
    std::vector<std::string> env = {"DISPLAY=" + x.display, "HOME=" + zhome, "SDL_VIDEODRIVER=x11",
                                    "KELM_EXIT_AFTER_FIRST_FRAME=1", kWindowLeakCheck};
    env.insert(env.end(), sound.begin(), sound.end());
    const std::string errors = zhome + "/errors.txt";
    pid_t zandev = spawn({vt_test::bin_path("zandev")}, env, errors);
    int status = 0;
    waitpid(zandev, &status, 0);
    const std::string said = vt_test::read_file(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sound[0] << ":\n" << said;
    EXPECT_EQ(said, "no sound device: running without sound\n") << sound[0];
    const std::string log = vt_test::read_file(zhome + "/.vantorel/zandev/log.txt");
    EXPECT_NE(log.find("no sound device: running without sound\n"), std::string::npos) << log;
  }
  // The library's own lines are in the log instead.
  EXPECT_NE(vt_test::read_file(home + "/nosound_1/.vantorel/zandev/log.txt").find("no_such_device"),
            std::string::npos);
  stop_child(x.pid);
}

// The threads of a running console, by name.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto &t : std::filesystem::directory_iterator(tasks, ec)) {
    std::string name = vt_test::read_file(t.path().string() + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// Without a sound device nothing of the host's sound system outlives the start: its ALSA driver
// keeps a low-priority thread that looks for new devices, and on a busy machine such a thread,
// starved, held up the end of the process by seconds after a quit. The console runs on, and its
// quit ends it the orderly way.
TEST_F(Console, WithoutASoundDeviceNoSoundThreadHoldsTheQuit) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  const XServer x = start_x_server();
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  const std::string zhome = home + "/nosound";
  mkdir(zhome.c_str(), 0755);
  const std::string errors = zhome + "/errors.txt", log = zhome + "/.vantorel/zandev/log.txt";
  const pid_t zandev = spawn({vt_test::bin_path("zandev")},
                             {"DISPLAY=" + x.display, "HOME=" + zhome, "SDL_VIDEODRIVER=x11",
                              "SDL_AUDIODRIVER=alsa", "AUDIODEV=no_such_device", kWindowLeakCheck},
                             errors);
  // Waits for the sound system's end, or for the console to end without it (a console that
  // keeps it is given two minutes, far more than any start takes).
  bool ended = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!ended && waitpid(zandev, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < give_up) {
    ended = vt_test::read_file(log).find("sound system ended: no device is open\n") != std::string::npos;
    if (!ended) usleep(20 * 1000);
  }
  ASSERT_TRUE(ended) << vt_test::read_file(log);
  for (const std::string &name : thread_names(zandev))
    EXPECT_EQ(name.find("SDLHotplug"), std::string::npos) << name;
  EXPECT_EQ(stop_child(zandev, errors), 0);
  const std::string text = vt_test::read_file(log);
  EXPECT_NE(text.find("kelm_sound_exit\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] ok\n", text.find("kelm_sound_exit\n")), std::string::npos) << text;
  stop_child(x.pid);
}
