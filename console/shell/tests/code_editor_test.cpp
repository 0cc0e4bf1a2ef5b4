// The code editor as the console runs it: start-up under SDL's dummy video driver, keys typed
// through the engine's input seam, the working cart's code and the screen read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/lua/lua.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/shell.h"
#include "engine/compress.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/platform_seam.h"
#include "console/shell/tests/console_fixture.h"
#include "tests/support/run_program.h"

namespace {

constexpr int kEsc = 41, kReturn = 40, kBackspace = 42, kTab = 43, kLeft = 80, kUp = 82, kLeftShift = 225;

class CodeEditor : public shell_test::Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    boot_to_prompt();
  }
  // Typed text, with a line break pressing Return.
  void type(const std::string &text) {
    for (char c : text) {
      if (c == '\n')
        press(kReturn);
      else
        Console::type(std::string(1, c));
    }
  }
  std::string code() { return current_code_tab()->text; }
  // Tabs 0 and 1 holding code, one of them current, and the code view open on it.
  void open_on_two_tabs(const char *tab0, const char *tab1, int current) {
    const EditorServices &editors = zandev_editors();
    editors.zandev_set_code_tab_text(0, tab0);
    editors.zandev_set_code_tab_text(1, tab1);
    set_code_tab(current);
    press(kEsc);
  }
  // A tab switch as the tab buttons make it: the view is rebuilt on the new tab.
  void switch_tab(int n) {
    set_code_tab(n);
    pstate.rebuild_view = 1;
    frame();
  }
  double global_number(const char *name) {
    kqlua::lua_getglobal(L0_cart, name);
    double v = kqlua::lua_tonumberx(L0_cart, -1, nullptr) / 65536.0;
    kqlua::lua_settop(L0_cart, -2);
    return v;
  }
  // Colours found in a rectangle of the console screen.
  bool has_colour(int x0, int y0, int x1, int y1, int colour) {
    KelmBitmap *s = pstate.displays[0];
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++)
        if (s->rows[y][x] == colour) return true;
    return false;
  }
};

TEST_F(CodeEditor, EscapeOpensTheEditorAndReturnsToThePrompt) {
  type("print(1)");
  press(kReturn);
  frame();
  std::vector<uint8_t> prompt(pstate.displays[0]->rows[0], pstate.displays[0]->rows[0] + 128 * 6);
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_CODE);
  // The frame: the five view tabs and the code field over the whole screen.
  EXPECT_GE(kelm_gui_num_elements(), 1 + 5 + 8 + 1);
  press(kEsc);
  EXPECT_EQ(pstate.editor_view, VIEW_PROMPT);
  EXPECT_EQ(pstate.last_editor_view, VIEW_CODE);
  frame();
  // The prompt's screen comes back.
  std::vector<uint8_t> back(pstate.displays[0]->rows[0], pstate.displays[0]->rows[0] + 128 * 6);
  EXPECT_EQ(back, prompt);
  // And the next Esc opens the editor again.
  press(kEsc);
  EXPECT_EQ(pstate.editor_view, VIEW_CODE);
}

TEST_F(CodeEditor, TypedCodeRunsFromThePrompt) {
  press(kEsc);
  type("x=6*7\ny=x+1");
  EXPECT_EQ(code(), "x=6*7\ny=x+1");
  press(kEsc);
  type("run");
  press(kReturn);
  for (int i = 0; i < 40 && !(pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART);
       i++)
    frame();
  frame();
  frame();
  EXPECT_EQ(global_number("x"), 42);
  EXPECT_EQ(global_number("y"), 43);
  EXPECT_STREQ(cart_state.cart->code, "x=6*7\ny=x+1");
}

TEST_F(CodeEditor, EditingKeys) {
  press(kEsc);
  type("abc");
  press(kLeft);
  press(kBackspace);
  EXPECT_EQ(code(), "ac");
  EXPECT_EQ(current_code_tab()->cursor, 1);
  // Shift+Left selects; a typed character replaces the selection.
  press(kLeft, kLeftShift);
  type("Z");
  EXPECT_EQ(code(),
            "\x99"
            "c");  // capital letters are the glyph letters (Z + 63)
  // Enter keeps the indentation; Up returns to the remembered column.
  ctrl(4);  // ctrl+a
  press(kBackspace);
  type("  if a then");
  press(kReturn);
  EXPECT_EQ(code(), "  if a then\n  ");
  // Shift+Enter after "then" closes the block.
  ctrl(4);
  press(kBackspace);
  type("  if a then");
  press(kReturn, kLeftShift);
  EXPECT_EQ(code(), "  if a then\n  \t\n  end");
  press(kUp);
  EXPECT_EQ(current_code_tab()->cursor, 3);  // the column of the tab's end, 12 pixels
}

// A run that stops with an error puts the cursor at the start of the error's line, unless the
// cursor already lies on that line.
TEST_F(CodeEditor, AnErrorPutsTheCursorOnItsLine) {
  press(kEsc);
  type("a=1\nb=2\nc=nil+1\nd=4");
  auto run_to_the_error = [&] {
    if (pstate.editor_view != VIEW_PROMPT) press(kEsc);
    type("run");
    press(kReturn);
    for (int i = 0; i < 40 && pstate.machine_state != MACHINE_CONSOLE; i++) frame();
    frame();
  };
  ASSERT_EQ(code(), "a=1\nb=2\nc=nil+1\nd=4");
  current_code_tab()->cursor = 0;
  run_to_the_error();
  EXPECT_EQ(current_code_tab()->cursor, 8);  // "c=nil+1", line 3
  current_code_tab()->cursor = current_code_tab()->sel_start = current_code_tab()->sel_end = 11;
  run_to_the_error();
  EXPECT_EQ(current_code_tab()->cursor, 11);  // already on that line: it stays
}

TEST_F(CodeEditor, UndoStepsByWordsAndRefusesAnEmptyHistory) {
  press(kEsc);
  type("hello world");
  ctrl(29);  // ctrl+z
  EXPECT_EQ(code(), "hello ");
  ctrl(29);
  EXPECT_EQ(code(), "hello");
  ctrl(29);
  EXPECT_EQ(code(), "");
  EXPECT_STREQ(ctrl_message(29), "nothing to undo");
  ctrl(28);  // ctrl+y
  EXPECT_EQ(code(), "hello");
  ctrl(28);
  ctrl(28);
  EXPECT_EQ(code(), "hello world");
  EXPECT_STREQ(ctrl_message(28), "nothing to redo");
}

TEST_F(CodeEditor, TabsShareTheCodeLimit) {
  const EditorServices &editors = zandev_editors();
  const std::string big(65530, 'a');
  editors.zandev_set_code_tab_text(0, big.c_str());
  editors.zandev_set_code_tab_text(1, "b");
  set_code_tab(1);
  EXPECT_EQ(count_visible_tabs(), 2);
  EXPECT_EQ(current_code_tab()->capacity, 5);
  press(kEsc);
  ctrl(kTab);  // ctrl+tab cycles to tab 0 ...
  EXPECT_EQ(pstate.current_tab, 0);
  ctrl(kTab);  // ... and back to tab 1
  EXPECT_EQ(pstate.current_tab, 1);
  type("cdefghij");
  EXPECT_EQ(code(), "cdefb");  // the joined code stops at 65,535 characters
  EXPECT_EQ(total_code_length(), 65535);
  // An undo that would bring back more than the tab may now hold is refused.
  ctrl(4);
  press(kBackspace);
  EXPECT_EQ(code(), "");
  switch_tab(0);
  type("xyzw");
  EXPECT_EQ(code().substr(0, 5), "xyzwa");
  switch_tab(1);
  ctrl(29);
  EXPECT_EQ(code(), "");
  EXPECT_STREQ(shell.message_text, "nothing to undo");
  // The joined code stays within the cart's code buffer.
  merge_code_from_tabs();
  EXPECT_LE(strlen(cart_state.cart->code), 65537u);
}

// A paste the code cannot hold is refused before anything changes, and says why; one that fits
// replaces the selection.
TEST_F(CodeEditor, APasteTooBigIsRefusedWithItsSize) {
  press(kEsc);
  type("keep");
  ctrl(4);  // ctrl+a: the paste would replace all of it
  const std::string huge(300000, 'x');
  kelm_set_clipboard_text(huge.c_str());
  EXPECT_STREQ(ctrl_message(25), "too big to paste: 300000 > 65535");  // ctrl+v
  EXPECT_EQ(code(), "keep");
  EXPECT_EQ(current_code_tab()->sel_end - current_code_tab()->sel_start, 4);
  // Exactly the room there is fits.
  const std::string fits(65535, 'y');
  kelm_set_clipboard_text(fits.c_str());
  ctrl(25);
  EXPECT_EQ(code(), fits);
  kelm_set_clipboard_text("z");
  EXPECT_STREQ(ctrl_message(25), "too big to paste: 1 > 0");
  EXPECT_EQ(code(), fits);
}

// Tabs that a user empties are reported when they drop out of sight; a cart filling the tabs
// anew removes none.
TEST_F(CodeEditor, EmptiedTabsAreReportedButALoadedCartIsNot) {
  const EditorServices &editors = zandev_editors();
  open_on_two_tabs("a=1", "b=2", 1);
  switch_tab(0);
  EXPECT_EQ(count_visible_tabs(), 2);  // tab 1 still holds code
  EXPECT_STRNE(shell.message_text, "removed empty tab");
  switch_tab(1);
  ctrl(4);  // ctrl+a
  press(kBackspace);
  EXPECT_EQ(code(), "");
  switch_tab(0);
  EXPECT_STREQ(shell.message_text, "removed empty tab");

  for (int i = 0; i < 3; i++) editors.zandev_set_code_tab_text(i, "c=3");
  switch_tab(2);
  EXPECT_EQ(count_visible_tabs(), 3);
  shell.message_text[0] = 0;
  for (int i = 0; i < 16; i++) editors.zandev_set_code_tab_text(i, i == 0 ? "d=4" : "");
  switch_tab(0);
  frame();
  EXPECT_EQ(count_visible_tabs(), 1);
  EXPECT_STREQ(shell.message_text, "");
}

TEST_F(CodeEditor, SearchAndSearchAcrossTabs) {
  open_on_two_tabs("a=1\nfoo=2\nfoo=3", "-- more\nbar=foo", 0);
  ctrl(9);  // ctrl+f
  type("foo");
  press(kReturn);
  ctext *f = current_code_tab();
  EXPECT_EQ(f->sel_start, 4);
  EXPECT_EQ(f->sel_end, 7);
  EXPECT_EQ(f->cursor, 4);  // the cursor waits at the start of the match
  ctrl(10);                 // ctrl+g: find next in the tab
  EXPECT_EQ(f->sel_start, 10);
  ctrl(10);  // none after it: back to the first
  EXPECT_EQ(f->sel_start, 4);
  ctrl(10);
  ctrl(11);  // ctrl+h: continues in the next tab
  EXPECT_EQ(pstate.current_tab, 1);
  EXPECT_EQ(current_code_tab()->sel_start, 12);
  current_code_tab()->search[0] = 'q';
  EXPECT_STREQ(ctrl_message(11), "not found");
  // An empty line prompt leaves the cursor and the match where they are.
  ctrl(15);  // ctrl+l
  press(kReturn);
  EXPECT_EQ(current_code_tab()->cursor, 12);
  EXPECT_EQ(current_code_tab()->sel_start, 12);
  EXPECT_EQ(current_code_tab()->sel_end, 15);
  // Esc with the prompt open only closes the prompt.
  ctrl(9);
  press(kEsc);
  EXPECT_EQ(pstate.editor_view, VIEW_CODE);
  EXPECT_EQ(current_code_tab()->prompt_active, 0);
}

TEST_F(CodeEditor, CodeViewPixels) {
  press(kEsc);
  type("if x");
  frame();
  KelmBitmap *s = pstate.displays[0];
  // Keyword colour 14 for "if", identifier colour 6 for "x", on the theme's background.
  EXPECT_TRUE(has_colour(1, 9, 8, 14, 14));
  EXPECT_FALSE(has_colour(1, 9, 8, 14, 6));
  EXPECT_TRUE(has_colour(13, 9, 16, 14, 6));
  // The status line counts two tokens.
  (void)s;
  EXPECT_EQ(current_tab_tokens(), 2);
  // A selection is drawn on colour 10.
  ctrl(4);
  frame();
  EXPECT_TRUE(has_colour(0, 8, 20, 14, 10));
  // The tab buttons: tab 0 and the add button "+" (fill 8).
  EXPECT_TRUE(has_colour(5, 1, 10, 7, 14));
  EXPECT_TRUE(has_colour(14, 1, 19, 7, 8));
}

// The status line's three marks (x 123-125 at y 122, 124, 126) stand for the token,
// character and capacity counts: the count shown lights its mark (6); the tweet length (mode 9)
// and the compressed bytes (mode 10) light none. A mark whose count is over its limit blinks,
// 9 in the first half of each second and 2 in the second, unless its count is the one shown.
TEST_F(CodeEditor, StatusLineMarksOnlyTheThreeCounts) {
  press(kEsc);
  type("a=1");
  KelmBitmap *s = pstate.displays[0];
  const auto marks = [s] {
    return std::vector<int>{s->rows[122][124], s->rows[124][124], s->rows[126][124]};
  };
  // The status text, drawn in colour 2 and ending at x 121.
  const auto status = [this](const std::string &text) {
    return text_at(121 - 4 * (int)text.size(), 122, 2, (int)text.size());
  };
  // A frame drawn in the first or the second half of a second.
  const auto frame_in_half = [this](bool first) {
    frame();
    while ((clock % 1000 < 500) != first) frame();
  };
  uint8_t packed[1024];
  const int bytes = vqa_compress(reinterpret_cast<const uint8_t *>("a=1"), packed, 3);
  const struct {
    int mode;
    std::string text;
    std::vector<int> marks;
  } within[] = {{STATUS_TOKENS, "3/8192", {6, 2, 2}},
                {STATUS_CHARS, "3/65535", {2, 6, 2}},
                {STATUS_CAPACITY, "0%", {2, 2, 6}},
                {STATUS_TWEET_CHARS, "3/280", {2, 2, 2}},
                {STATUS_COMPRESSED_BYTES, std::to_string(bytes) + "/15616", {2, 2, 2}}};
  for (const auto &c : within) {
    status_mode = c.mode;
    frame_in_half(true);
    EXPECT_EQ(status(c.text), c.text) << "mode " << c.mode;
    EXPECT_EQ(marks(), c.marks) << "mode " << c.mode;
  }

  // Two more tabs of scattered letters take every count over its limit: tokens, characters,
  // and the compressed size.
  std::string scattered;
  for (uint32_t r = 1; scattered.size() < 40000;) {
    r = r * 1103515245u + 12345u;
    scattered += (r >> 16) % 4 == 0 ? ' ' : (char)('a' + (r >> 18) % 26);
  }
  zandev_editors().zandev_set_code_tab_text(1, scattered.c_str());
  zandev_editors().zandev_set_code_tab_text(2, scattered.c_str());
  switch_tab(0);
  const struct {
    int mode;
    std::vector<int> first_half, second_half;
  } over[] = {{STATUS_TOKENS, {6, 9, 9}, {6, 2, 2}},
              {STATUS_CHARS, {9, 6, 9}, {2, 6, 2}},
              {STATUS_CAPACITY, {9, 9, 6}, {2, 2, 6}},
              {STATUS_TWEET_CHARS, {9, 9, 9}, {2, 2, 2}},
              {STATUS_COMPRESSED_BYTES, {9, 9, 9}, {2, 2, 2}}};
  for (const auto &c : over) {
    status_mode = c.mode;
    frame_in_half(true);
    EXPECT_EQ(marks(), c.first_half) << "mode " << c.mode;
    frame_in_half(false);
    EXPECT_EQ(marks(), c.second_half) << "mode " << c.mode;
  }
}

TEST_F(CodeEditor, ALoadedCartStartsOnItsFirstTabWithNoTabsRemoved) {
  write_file(root + "three.kq", std::string(shell_test::kCartHeader) + "a=1\n-->8\nb=2\n-->8\nc=3\n");
  write_file(root + "one.kq", std::string(shell_test::kCartHeader) + "d=4\n");
  // The prompt takes Esc a few frames after the load's line has been printed.
  const auto settle = [this] {
    frames_until([] { return pstate.listing_state == LISTING_NONE && !pstate.pending_command; }, 60);
    for (int i = 0; i < 10; i++) frame();
  };
  enter("load three");
  settle();
  if (pstate.awaiting_answer) {  // code left by an earlier test in this process
    type("y");
    settle();
  }
  ASSERT_EQ(cart_state.cart->code, std::string("a=1\n-->8\nb=2\n-->8\nc=3"));
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_CODE);
  switch_tab(2);
  EXPECT_EQ(count_visible_tabs(), 3);
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_PROMPT);
  enter("load one");
  settle();
  shell.message_text[0] = 0;
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_CODE);
  frame();
  EXPECT_EQ(pstate.current_tab, 0);
  EXPECT_EQ(code(), "d=4");
  EXPECT_EQ(current_code_tab()->cursor, 0);
  // The new cart's single tab is not the earlier cart's tabs being removed.
  EXPECT_STREQ(shell.message_text, "");
  press(kEsc);
  settle();
}

// Raw codes typed with right alt: control codes below 32 (other than tab and newline) show
// their glyphs like any other character.
TEST_F(CodeEditor, RawCodesShowTheirGlyphs) {
  constexpr int kRightAlt = 230;
  press(kEsc);
  frame();
  const uint8_t background = pstate.displays[0]->rows[60][60];
  kelm_seam_key(kRightAlt, 1);
  type("16");
  kelm_seam_key(kRightAlt, 0);
  frame();
  ASSERT_EQ(code(), "\x16");
  bool glyph = false;
  for (int y = 9; y <= 14; y++)
    for (int x = 1; x <= 3; x++) glyph |= pstate.displays[0]->rows[y][x] != background;
  EXPECT_TRUE(glyph);
}

TEST_F(CodeEditor, RebootEmptiesTheTabs) {
  press(kEsc);
  type("x=1");
  switch_tab(1);
  type("y=2");
  switch_tab(2);
  type("z=3");
  frame();
  ASSERT_GE(app.visible_tab_count, 2);
  // a search and an open prompt, which the new tabs know nothing of
  snprintf(code_tab(1)->search, sizeof code_tab(1)->search, "z");
  code_tab(1)->search_hit = code_tab(1)->prompt_active = code_tab(1)->prompt_cursor = 1;
  press(kEsc);
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "abc12");
  pstate.fps_drops = 3;
  type("reboot");
  press(kReturn);
  type("y");  // past the question about the unsaved code
  ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_CONSOLE; }));
  EXPECT_EQ(code(), "");
  EXPECT_EQ(count_visible_tabs(), 1);
  EXPECT_EQ(pstate.current_tab, 0);
  EXPECT_EQ(dormant_tokens(), 0);
  EXPECT_STREQ(code_tab(1)->search, "");
  EXPECT_EQ(code_tab(1)->search_hit + code_tab(1)->prompt_active + code_tab(1)->prompt_cursor, 0);
  // The run's identity and bookkeeping start over with the machine.
  EXPECT_STREQ(pstate.running_cart_lid, "");
  EXPECT_EQ(pstate.fps_drops, 0);
  EXPECT_EQ(pstate.dragged_sfx, -1);
  EXPECT_EQ(pstate.target_fps, 30);
  // The fresh machine remembers no tabs, so opening the editor says nothing was removed.
  press(kEsc);
  frame();
  EXPECT_EQ(std::string(shell.message_text).find("removed empty"), std::string::npos) << shell.message_text;
  EXPECT_EQ(app.visible_tab_count, 1);
}

// The code view draws a character where the field measures it: 4 pixels for an ordinary one, 8
// for a glyph of code 128 and above, the cells of the console font. Clicks, the cursor and
// scrolling therefore land on the glyph drawn.
class CodeGlyphs : public shell_test::EditorWindow {
 protected:
  static constexpr int kEnd = 77;
  std::string code() { return current_code_tab()->text; }
  // Whether the font's glyph of `code` is drawn with its top-left corner at (x, y): its ink
  // columns (all but the last of its cell, which is the gap) match the screen's.
  bool glyph_drawn_at(int code, int x, int y, uint8_t background) {
    KelmBitmap *g = static_cast<KelmBitmap *>(cvok_get_item(pstate.console_font, code, CVOK_TYPE_BITMAP));
    KelmBitmap *s = pstate.displays[0];
    if (!g) return false;
    for (int dy = 0; dy < 5; dy++)
      for (int dx = 0; dx + 1 < g->w; dx++)
        if ((g->rows[dy][dx] != 0) != (s->rows[y + dy][x + dx] != background)) return false;
    return true;
  }
};

TEST_F(CodeGlyphs, AClickLandsBeforeTheGlyphDrawnUnderIt) {
  open_view(VIEW_CODE);
  const uint8_t background = pstate.displays[0]->rows[60][60];
  type("ABCDEFGHIJKL");  // the glyph letters 128-139
  ASSERT_EQ(code().size(), 12u);
  move_to(100, 100);  // the pointer drawn away from the line
  frame();
  for (int n = 0; n < 12; n++)
    EXPECT_TRUE(glyph_drawn_at(128 + n, 8 * n + 1, 9, background)) << "glyph " << n;
  // The left half, then the right half of a glyph puts the cursor before it.
  const struct {
    int x, cursor;
  } clicks[] = {{8 * 6 + 2, 6}, {8 * 6 + 6, 6}, {8 * 11 + 3, 11}, {8 * 2 + 1, 2}};
  for (const auto &c : clicks) {
    click(c.x, 10);
    EXPECT_EQ(current_code_tab()->cursor, c.cursor) << "click at x " << c.x;
  }
  click(8 * 6 + 2, 10);
  type("w");
  EXPECT_EQ(code().find('w'), 6u);
}

TEST_F(CodeGlyphs, EndOnALongLineOfGlyphsShowsItsEnd) {
  open_view(VIEW_CODE);
  const uint8_t background = pstate.displays[0]->rows[60][60];
  type("ABCDEFGHIJKLMNOPQRSTUVWXYZ end");
  current_code_tab()->cursor = current_code_tab()->sel_start = current_code_tab()->sel_end = 0;
  current_code_tab()->scroll_x = 0;
  press(kEnd);
  move_to(10, 100);
  frame();
  // 26 glyphs and 4 ordinary characters: the end lies 224 pixels in; the last 4 pixels of the
  // view are the cursor's.
  EXPECT_EQ(current_code_tab()->scroll_x, 224 - 124);
  const auto ink = [background](uint8_t p) { return p != background; };
  std::string end;
  for (int k = 0; k < 3; k++) end += glyph_of(pstate.displays[0], 113 + 4 * k, 9, ink);
  EXPECT_EQ(end, "end");
  EXPECT_TRUE(glyph_drawn_at(128 + 25, 8 * 25 - 100 + 1, 9, background));
}

}  // namespace
