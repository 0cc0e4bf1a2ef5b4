// The editor keys as the console runs them: text-entry modes, view switching, layouts, the
// wheel zoom and the undo of the sprite and map views, driven by keys typed through the
// engine's input seam.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/lua/lua.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/shell.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/platform/platform_seam.h"
#include "tests/support/run_program.h"

namespace {

constexpr int kEsc = 41, kEnter = 40, kTab = 43, kLeft = 80, kRight = 79, kDelete = 76, kLeftShift = 225,
              kLeftAlt = 226;

class EditorKeys : public shell_test::Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    boot_to_prompt();
  }
  std::string code() { return current_code_tab()->text; }
  // Moves the pointer to a console screen position: the window's scale and border are found
  // from two probes.
  void point_at(int sx, int sy) {
    int scale, left, top;
    window_probe(scale, left, top);
    kelm_seam_mouse_move(left + sx * scale + scale / 2, top + sy * scale + scale / 2);
    frame();
    int mx, my;
    kelm_get_mouse(&mx, &my, nullptr);
    ASSERT_EQ(mx, sx);
    ASSERT_EQ(my, sy);
  }
};

TEST_F(EditorKeys, TextEntryModes) {
  press(kEsc);
  ctrl(13);  // ctrl+j: hiragana
  EXPECT_STREQ(shell.message_text, "hiragana mode (ctrl-j)");
  type("kka");
  EXPECT_EQ(code(), "\xc8\x9f");  // small tsu, ka
  type("kx");  // no romaji begins with kx: nothing is typed, and the bar says so for a second
  EXPECT_EQ(code(), "\xc8\x9f");
  EXPECT_STREQ(shell.message_text, "no char found: kx");
  EXPECT_EQ(shell.message_end_time - shell.message_start_time, 1000);
  ctrl(14);  // ctrl+k: katakana
  EXPECT_STREQ(shell.message_text, "katakana mode (ctrl-k)");
  type("kya");
  EXPECT_EQ(code(), "\xc8\x9f\xd2\xfb");
  EXPECT_STREQ(ctrl_message(14), "katakana mode: off");
  ctrl(19);  // ctrl+p: puny font
  EXPECT_STREQ(shell.message_text, "puny font mode (ctrl-p)");
  type("a");
  EXPECT_EQ(code().back(), 'A');
  EXPECT_STREQ(ctrl_message(19), "puny font: off");
  type("A");
  EXPECT_EQ((unsigned char)code().back(), 128);
}

TEST_F(EditorKeys, TypingHidesThePointer) {
  press(kEsc);
  point_at(60, 60);
  shell.auto_hide_mouse_cursor = 5;
  type("a");
  frame();
  EXPECT_GT(shell.pointer_hidden_until, clock + 4000);
  point_at(61, 61);  // moving the mouse shows it again
  EXPECT_EQ(shell.pointer_hidden_until, 0);
  shell.auto_hide_mouse_cursor = -1;  // a negative setting never hides it
  type("b");
  frame();
  EXPECT_EQ(shell.pointer_hidden_until, 0);
}

TEST_F(EditorKeys, AltArrowsCycleTheViewsAndEscapeReturnsFromAny) {
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_CODE);
  press(kLeft, kLeftAlt);
  EXPECT_EQ(pstate.editor_view, VIEW_MUSIC);
  press(kRight, kLeftAlt);
  EXPECT_EQ(pstate.editor_view, VIEW_CODE);
  press(kRight, kLeftAlt);
  EXPECT_EQ(pstate.editor_view, VIEW_SPRITES);
  EXPECT_EQ(code(), "");  // the arrow did not reach the code
  press(kEsc);
  EXPECT_EQ(pstate.editor_view, VIEW_PROMPT);
  EXPECT_EQ(pstate.last_editor_view, VIEW_SPRITES);
  press(kEsc);
  EXPECT_EQ(pstate.editor_view, VIEW_SPRITES);
}

TEST_F(EditorKeys, FirstVisitInTheMapViewSelectsOneSpriteAndThePencil) {
  // As a cart load leaves the editor state.
  ed::sel_w() = ed::sel_h() = 2;
  ed::tool() = 0;
  pstate.last_editor_view = VIEW_MAP;
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_MAP);
  EXPECT_EQ(ed::tool(), 1);
  EXPECT_EQ(ed::sel_w(), 1);
  EXPECT_EQ(ed::sel_h(), 1);
}

TEST_F(EditorKeys, TabCyclesTheLayouts) {
  pstate.last_editor_view = VIEW_SPRITES;
  press(kEsc);
  ASSERT_EQ(pstate.editor_view, VIEW_SPRITES);
  std::vector<int> seen;
  const int keys[][2] = {{kTab, 0}, {kTab, 0}, {kTab, kLeftShift}, {kTab, 0}, {kTab, 0}, {kTab, kLeftShift}};
  for (const auto &k : keys) {
    press(k[0], k[1]);
    seen.push_back(ed::at(ed::kGfxLayout));
  }
  // Large, normal; shift: whole screen, remembered by plain Tab; shift from a large layout
  // goes back to the large canvas and forgets it.
  EXPECT_EQ(seen, std::vector<int>({1, 0, 3, 0, 3, 1}));
}

// Ctrl+Tab steps through the code tabs from every view, and then goes on as Tab.
TEST_F(EditorKeys, CtrlTabCyclesTheCodeTabsFromEveryView) {
  const EditorServices &editors = zandev_editors();
  editors.zandev_set_code_tab_text(0, "a = 1");
  editors.zandev_set_code_tab_text(1, "b = 2");
  set_code_tab(0);
  int expected = 0;
  for (EditorView v : {VIEW_CODE, VIEW_SPRITES, VIEW_MAP, VIEW_SFX, VIEW_MUSIC}) {
    pstate.last_editor_view = v;
    press(kEsc);
    ASSERT_EQ(pstate.editor_view, v);
    ctrl(kTab);
    expected = 1 - expected;
    EXPECT_EQ(pstate.current_tab, expected) << "view " << v;
    if (v == 2) {
      EXPECT_EQ(ed::at(ed::kGfxLayout), 1);  // Tab's own work: the large canvas
    }
    press(kEsc);
  }
}

// Enter in the map view puts the lifted cells down where they were carried and drops the map
// selection.
TEST_F(EditorKeys, EnterInTheMapViewDropsTheSelectionAndPutsDownLiftedCells) {
  zandev_cart *cart = cart_state.cart;
  kelm_clear_bitmap(cart->map);
  cart->map->rows[1][1] = 11;
  pstate.last_editor_view = VIEW_MAP;
  press(kEsc);
  map_select(1, 1, 2, 2);
  press(kRight);  // lifts the selected cells and carries them a cell to the right
  ASSERT_NE(map_layers()->floating, nullptr);
  EXPECT_EQ(cart->map->rows[1][1], 0);
  press(kEnter);
  EXPECT_EQ(map_layers()->floating, nullptr);
  EXPECT_EQ(cart->map->rows[1][2], 11);
  int x0, y0, x1, y1;
  EXPECT_NE(get_selected_area(map_layers(), &x0, &y0, &x1, &y1), 1);
  EXPECT_STREQ(shell.message_text, "cleared selection");
  EXPECT_EQ(shell.message_end_time - shell.message_start_time, 400 + 1000);
  // The working cart outlives the console: its map history goes with the test.
  kelm_clear_undo_stack(cart->undo[1]);
}

TEST_F(EditorKeys, WheelZoomsTheSpriteView) {
  pstate.last_editor_view = VIEW_SPRITES;
  press(kEsc);
  point_at(64, 40);
  kelm_seam_mouse_wheel(0, 1);  // up at zoom 0: stays
  frame();
  frame();
  EXPECT_EQ(ed::at(ed::kGfxZoom), 0);
  EXPECT_EQ(ed::sel_w(), 1);
  kelm_seam_mouse_wheel(0, -2);
  frame();
  frame();
  EXPECT_EQ(ed::at(ed::kGfxZoom), 2);
  EXPECT_EQ(ed::sel_w(), 4);
  EXPECT_EQ(ed::sel_h(), 4);
}

TEST_F(EditorKeys, DeleteAndUndoInTheSpriteView) {
  zandev_cart *cart = cart_state.cart;
  cart->gfx->rows[2][9] = 7;  // in sprite 1, the current one
  cart->gfx->rows[2][20] = 5;
  cart->flags[1] = 3;
  pstate.last_editor_view = VIEW_SPRITES;
  press(kEsc);
  press(kDelete);
  EXPECT_EQ(cart->gfx->rows[2][9], 0);
  EXPECT_EQ(cart->gfx->rows[2][20], 5);  // outside the sprite block
  EXPECT_EQ(cart->flags[1], 0);
  ctrl(29);  // ctrl+z
  EXPECT_EQ(cart->gfx->rows[2][9], 7);
  EXPECT_EQ(cart->flags[1], 3);
  ctrl(28);  // ctrl+y
  EXPECT_EQ(cart->gfx->rows[2][9], 0);
  EXPECT_STREQ(ctrl_message(28), "nothing to redo");
}

TEST_F(EditorKeys, SpriteKeysWithTheirSnapshots) {
  zandev_cart *cart = cart_state.cart;
  cart->gfx->rows[0][8] = 7;  // sprite 1, the current one
  pstate.last_editor_view = VIEW_SPRITES;
  press(kEsc);
  type("f");  // flip: a snapshot is taken before the key
  EXPECT_EQ(cart->gfx->rows[0][15], 7);
  EXPECT_EQ(cart->gfx->rows[0][8], 0);
  ctrl(29);
  EXPECT_EQ(cart->gfx->rows[0][8], 7);
  type("w");  // the next sprite
  EXPECT_EQ(ed::current_sprite(), 2);
  ctrl(4);  // ctrl+a: the top half
  EXPECT_STREQ(shell.message_text, "selected top half");
  EXPECT_STREQ(ctrl_message(4), "selected all (including shared)");
}

TEST_F(EditorKeys, DeleteAndUndoInTheMapViewKeepTheSharedHalf) {
  zandev_cart *cart = cart_state.cart;
  cart->map->rows[4][3] = 9;
  cart->map->rows[40][0] = 0x21;  // the shared half
  pstate.last_editor_view = VIEW_MAP;
  press(kEsc);
  press(kDelete);  // the view's area: cells 0-16 x 0-8
  EXPECT_EQ(cart->map->rows[4][3], 0);
  // Every key copies the map's shared half into the sheet.
  EXPECT_EQ(cart->gfx->rows[80][0], 1);
  EXPECT_EQ(cart->gfx->rows[80][1], 2);
  ctrl(29);
  EXPECT_EQ(cart->map->rows[4][3], 9);
  ctrl(29);
  EXPECT_STREQ(ctrl_message(29), "nothing to undo");
}

TEST_F(EditorKeys, KeyboardPointer) {
  shell.keyboard_cursor = 1;
  shell.cursor_snap = 0;
  pstate.last_editor_view = VIEW_SPRITES;
  press(kEsc);
  point_at(30, 30);
  const auto mouse = [] {
    int x, y;
    kelm_get_mouse(&x, &y, nullptr);
    return std::vector<int>({x, y});
  };
  kelm_seam_key(kRight, 1);
  frame();
  kelm_seam_key(kRight, 0);
  frame();
  EXPECT_EQ(mouse(), std::vector<int>({31, 30}));
  // With ctrl held the arrows leave the pointer alone.
  press(81, 224);
  EXPECT_EQ(mouse(), std::vector<int>({31, 30}));
  // Snapping: the pointer keeps to the canvas cells (8 pixels at zoom 0, from x 8, y 11).
  shell.cursor_snap = 1;
  press(81);
  EXPECT_EQ(mouse(), std::vector<int>({27, 38}));
  // A held arrow moves the snapped pointer one cell, then waits for the key's repeat: the
  // key stays held for the engine although the pointer took it from the editors.
  kelm_seam_key(kRight, 1);
  for (int i = 0; i < 5; i++) frame();
  kelm_seam_key(kRight, 0);
  frame();
  EXPECT_EQ(mouse(), std::vector<int>({35, 38}));
  shell.keyboard_cursor = 0;
}

// A pointer that steps onto a canvas with snapping on lands on the middle of its cell at once,
// unless that would put it on the canvas' last row or column.
TEST_F(EditorKeys, KeyboardPointerSteppingOntoACanvasSnaps) {
  constexpr int kUp = 82, kDown = 81;
  struct Case {
    EditorView view;
    int x, y, key, to_x, to_y;
  } const cases[] = {
      {VIEW_SPRITES, 7, 30, kRight, 11, 30},  // the sprite canvas starts at x 8: cell 8-15 of row 27-34
      {VIEW_MAP, 20, 7, kDown, 19, 11},       // the map canvas starts at y 8
      {VIEW_MAP, 20, 76, kUp, 20, 75},        // its last row, 75, is a partial cell: no snap
  };
  shell.keyboard_cursor = 1;
  shell.cursor_snap = 1;
  pstate.last_editor_view = VIEW_SPRITES;
  press(kEsc);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << c.view << " from " << c.x << "," << c.y);
    ed::at(ed::kGfxZoom) = ed::at(ed::kMapZoom) = 0;
    ed::at(ed::kGfxLayout) = ed::at(ed::kMapLayout) = 0;
    pstate.editor_view = c.view;
    pstate.rebuild_view = 1;
    point_at(c.x, c.y);
    kelm_seam_key(c.key, 1);
    frame();
    kelm_seam_key(c.key, 0);
    frame();
    int x, y;
    kelm_get_mouse(&x, &y, nullptr);
    EXPECT_EQ(x, c.to_x);
    EXPECT_EQ(y, c.to_y);
  }
  shell.keyboard_cursor = 0;
}

TEST_F(EditorKeys, CtrlRRunsTheCartFromAnyView) {
  press(kEsc);
  type("x=5");
  const int prompt_row = pstate.cursor_y;
  ASSERT_NE(pstate.saved_console, nullptr);
  kelm_clear_bitmap(pstate.saved_console);  // the console screen holds only what ctrl+r draws
  ctrl(21);                                 // ctrl+r
  EXPECT_EQ(pstate.editor_view, VIEW_PROMPT);
  EXPECT_EQ(pstate.last_editor_view, VIEW_CODE);
  // the command line is drawn where the cursor was, and the run starts on the next line
  EXPECT_EQ(screen_lines()[prompt_row / 6].substr(0, 1), ">") << screen_text();
  EXPECT_GT(pstate.cursor_y, prompt_row);
  for (int i = 0; i < 40 && !(pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART);
       i++)
    frame();
  frame();
  frame();
  EXPECT_EQ(global_number("x"), 5);
}

TEST_F(EditorKeys, CtrlUPrintsHelpForTheWordAtTheCursor) {
  press(kEsc);
  type("x=sqrt(2)");
  current_code_tab()->cursor = 4;  // inside "sqrt"
  ctrl(24);                        // ctrl+u
  EXPECT_EQ(pstate.editor_view, VIEW_PROMPT);
  EXPECT_EQ(pstate.last_editor_view, VIEW_CODE);
  // The page starts on a cleared screen: the boot text is gone and the heading is on top.
  const std::vector<std::string> lines = screen_lines();
  EXPECT_EQ(lines[0], "?? sqrt(x)");  // the wide heading glyph reads as two cells
  EXPECT_EQ(screen_text().find("zandev"), std::string::npos);
  press(kEsc);
  EXPECT_EQ(pstate.editor_view, VIEW_CODE);
  EXPECT_EQ(code(), "x=sqrt(2)");  // ctrl+u typed nothing
}

TEST_F(EditorKeys, CtrlUWithoutAWordStaysInTheEditor) {
  press(kEsc);
  // An empty tab, then the cursor on a line break.
  for (const char *text : {"", "a\n\nb"}) {
    SCOPED_TRACE(text);
    type(text);
    current_code_tab()->cursor = text[0] ? 2 : 0;
    ctrl(24);
    EXPECT_EQ(pstate.editor_view, VIEW_CODE);
    EXPECT_STREQ(shell.message_text, "no help topic under cursor");
    shell.message_text[0] = 0;
  }
}

TEST_F(EditorKeys, CtrlGTogglesGridLinesInTheSpriteViewOnly) {
  shell.gfx_grid_lines = 0;
  press(kEsc);
  ctrl(10);  // ctrl+g in the code view: not a grid key
  EXPECT_EQ(shell.gfx_grid_lines, 0);
  press(kRight, kLeftAlt);
  ASSERT_EQ(pstate.editor_view, VIEW_SPRITES);
  ctrl(10);
  EXPECT_EQ(shell.gfx_grid_lines, 1);
  EXPECT_STREQ(shell.message_text, "gridlines on (ctrl-g)");
  ctrl(10);
  EXPECT_EQ(shell.gfx_grid_lines, 0);
  EXPECT_STREQ(shell.message_text, "gridlines off (ctrl-g)");
}

}  // namespace
