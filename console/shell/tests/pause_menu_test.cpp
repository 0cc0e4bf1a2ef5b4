// The pause menu, the key configuration and the capture keys in the console started in this
// process, driven with injected keys.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart_files.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/shell/capture.h"
#include "console/shell/menu.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/config.h"
#include "engine/platform/input.h"

namespace {

using shell_test::kCartHeader;

// SDL scancodes of the built-in keys of player 0.
constexpr int kLeft = 80, kRight = 79, kUp = 82, kDown = 81, kO = 29, kPause = 19, kEscape = 41;

class PauseMenu : public shell_test::Console {
 protected:
  void run_cart(const std::string &code) {
    write_file(root + "game.kq", std::string(kCartHeader) + code);
    start({"-run", root + "game.kq"});
    ASSERT_TRUE(frames_until([] { return pstate.machine_state == MACHINE_RUNNING; }));
    shell.run_at_boot = 0;  // as a cart run from the prompt: no "shutdown" item
    for (int i = 0; i < 3; i++) frame();
  }
  // A key held for a few steps, then released for a few.
  void tap(int scancode) {
    kelm_seam_key(scancode, 1);
    for (int i = 0; i < 3; i++) frame();
    kelm_seam_key(scancode, 0);
    for (int i = 0; i < 3; i++) frame();
  }
  // A cart that does nothing, paused, with the menu's options page open.
  void open_options_page() {
    run_cart("function _update() end\n");
    tap(kPause);
    tap(kDown);
    tap(kDown);
    tap(kO);
  }
  // True when bmp shows text at (x, y) in the colour (any background).
  static bool shows_text(KelmBitmap *bmp, const char *text, int x, int y, int colour) {
    KelmBitmap *scratch = kelm_create_bitmap(128, 128, 8);
    draw_text(scratch, text, x, y, 1);
    bool same = true;
    for (int py = y; py < y + 5 && py < 128; py++)
      for (int px = x; px < x + 4 * (int)strlen(text) && px < 128; px++)
        same &= (scratch->rows[py][px] != 0) == (bmp->rows[py][px] == colour);
    kelm_destroy_bitmap(scratch);
    return same;
  }
  std::vector<std::string> items() {
    std::vector<std::string> v;
    for (int i = 0; i < app.menu_item_count; i++) v.push_back(paused_menu_item[i].label);
    return v;
  }
  // The text the back page shows at (x, y), read glyph by glyph.
  std::string back_page_text(int x, int y, int chars) {
    std::string s;
    for (int i = 0; i < chars; i++) s += glyph_at(kelm_back_page, x + 4 * i, y);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

TEST_F(PauseMenu, PauseOpensTheMainPageAndContinueResumes) {
  run_cart("n = 0\nfunction _update() n += 1 end\nfunction _draw() cls() end\n");
  tap(kPause);
  ASSERT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
  EXPECT_EQ(items(), (std::vector<std::string>{"continue", "favourite", "options", "reset cart"}));
  // The menu is drawn into the back page, the cart's screen is untouched.
  EXPECT_EQ(back_page_text(35, 70 - 20, 8), "continue");
  EXPECT_EQ(back_page_text(34, 70 - 20 + 24, 10), "reset cart");
  EXPECT_EQ(pstate.displays[0]->rows[60][60], 0);
  const double frozen = global_number("n");
  for (int i = 0; i < 5; i++) frame();
  EXPECT_EQ(global_number("n"), frozen);
  // Up on the first item selects the last, down wraps back.
  tap(kUp);
  EXPECT_EQ(app.menu_selection, 3);
  tap(kDown);
  EXPECT_EQ(app.menu_selection, 0);
  tap(kO);
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
  for (int i = 0; i < 5; i++) frame();
  EXPECT_GT(global_number("n"), frozen);
}

// A cart item's callback gets 1 for left, 2 for right, 0x70 for O; left and right reopen the menu.
TEST_F(PauseMenu, CartItemsPassTheButtonsToTheirCallbacks) {
  run_cart(
      "got = {}\nmenuitem(1, \"foo\", function(b) add(got, b) end)\n"
      "function _update() end\nfunction _draw() cls() end\n");
  tap(kPause);
  ASSERT_EQ(items()[1], "foo");
  tap(kDown);
  tap(kLeft);
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);  // reopened with the selection kept
  EXPECT_EQ(app.menu_selection, 1);
  tap(kRight);
  for (int i = 0; i < 3; i++) frame();
  tap(kO);
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
  // Left and O in the same step: O has the last word.
  tap(kPause);
  if (app.menu_selection != 1) tap(kDown);
  ASSERT_EQ(app.menu_selection, 1);
  kelm_seam_key(kLeft, 1);
  kelm_seam_key(kO, 1);
  for (int i = 0; i < 3; i++) frame();
  kelm_seam_key(kLeft, 0);
  kelm_seam_key(kO, 0);
  for (int i = 0; i < 6; i++) frame();
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
  kqlua::lua_getglobal(L0_cart, "got");
  std::vector<int> got;
  for (int i = 1; i <= (int)kqlua::lua_rawlen(L0_cart, -1); i++) {
    kqlua::lua_rawgeti(L0_cart, -1, i);
    got.push_back((int)(kqlua::lua_tonumberx(L0_cart, -1, nullptr) >> 16));
    kqlua::lua_settop(L0_cart, -2);
  }
  kqlua::lua_settop(L0_cart, -2);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 0x70, 0x70}));
}

TEST_F(PauseMenu, OptionsPageSetsSoundAndVolume) {
  open_options_page();
  ASSERT_EQ(app.pause_state, PAUSE_OPTIONS_PAGE);
  ASSERT_GE(items().size(), 5u);
  EXPECT_EQ(items()[0], "sound:on");
  EXPECT_EQ(items().back(), "back");
  app.volume = cconfig.sound_volume = 32;
  tap(kDown);
  tap(kLeft);
  EXPECT_EQ(app.volume, 8);
  EXPECT_EQ(items()[1], std::string("volume: ") + "--------");
  tap(kRight);
  EXPECT_EQ(app.volume, 40);
  EXPECT_EQ(items()[1], std::string("volume: ") + "\x10-------");
  // Muting keeps the volume.
  tap(kUp);
  tap(kO);
  EXPECT_EQ(cconfig.sound_volume, 0);
  EXPECT_EQ(items()[0], "sound:off");
  EXPECT_EQ(app.volume, 40);
  tap(kO);
  EXPECT_EQ(cconfig.sound_volume, 40);
  // Escape closes the whole menu.
  tap(kEscape);
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
}

// Ctrl+M and the volume keys while the options page is open: the page shows the change at
// once, and the pause button's state plays no part in it.
TEST_F(PauseMenu, MuteAndVolumeKeysRebuildTheOpenOptionsPage) {
  open_options_page();
  ASSERT_EQ(app.pause_state, PAUSE_OPTIONS_PAGE);
  app.volume = cconfig.sound_volume = 256;
  ctrl(16);  // M
  EXPECT_EQ(cconfig.sound_volume, 0);
  EXPECT_EQ(items()[0], "sound:off");
  EXPECT_STREQ(shell.message_text, "sound off (ctrl-m)");
  ctrl(16);
  EXPECT_EQ(items()[0], "sound:on");
  ctrl(45);  // minus
  EXPECT_EQ(app.volume, 224);
  EXPECT_EQ(items()[1], std::string("volume: ") + std::string(7, '\x10') + "-");
  EXPECT_EQ(app.pause_state, PAUSE_OPTIONS_PAGE);
}

// The items carry the fixed action codes, the main page's and the options page's.
TEST_F(PauseMenu, ItemsCarryTheirActionCodes) {
  run_cart("menuitem(2, \"bar\", function() end)\nfunction _update() end\n");
  tap(kPause);
  const auto actions = [] {
    std::vector<int> v;
    for (int i = 0; i < app.menu_item_count; i++) v.push_back(paused_menu_item[i].action);
    return v;
  };
  EXPECT_EQ(actions(), (std::vector<int>{0, 258, 2, 8, 1}));
  tap(kDown);
  tap(kDown);
  tap(kDown);
  tap(kO);  // options
  ASSERT_EQ(app.pause_state, PAUSE_OPTIONS_PAGE);
  EXPECT_EQ(actions(), (std::vector<int>{9, 19, 10, 13, 11}));
}

// The update prompt after half a day of uptime (its animation angle wraps with the clock), and
// "update cart" with nothing to update leaves the prompt up.
TEST_F(PauseMenu, UpdatePromptAfterLongUptimeStaysWhenThereIsNothingToUpdate) {
  run_cart("function _update() end\n");
  clock = 43000000;  // 50 * t is past 2^31
  app.update_offered = 1;
  for (int i = 0; i < 3; i++) frame();
  ASSERT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
  ASSERT_EQ(items(), (std::vector<std::string>{"update cart", "skip"}));
  EXPECT_EQ(paused_menu_item[0].action, 7);
  std::string shown;
  for (int i = 0; i < 21; i++) shown += glyph_in(kelm_back_page, 22 + 4 * i, 34, 7);
  EXPECT_EQ(shown, "a new version of this");
  tap(kO);
  EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
  EXPECT_EQ(items()[0], "update cart");
  tap(kDown);
  tap(kO);  // skip
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
}

// Poking 1 into 0x5F30 swallows one pause press; holding the button still opens the menu.
TEST_F(PauseMenu, CartCanSwallowOnePressButNotAHold) {
  run_cart("poke(0x5f30, 1)\nfunction _update() end\n");
  tap(kPause);
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
  EXPECT_EQ(pstate.ram_image[0x5F30], 0);
  // Swallowed again, then held: more than 5 updates and 500 ms.
  frame();
  kelm_seam_key(kPause, 1);
  for (int i = 0; i < 20 && app.pause_state == PAUSE_CLOSED; i++) frame();
  kelm_seam_key(kPause, 0);
  EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
}

// Enter pressed and released between two host frames, at display rates where the open menu
// (30 steps a second) steps on some frames only: each tap opens or closes the menu. Taps fall
// on frames with a step and on frames without, as the count of frames between them is odd.
// A player who taps again as soon as a drawn frame shows the last toggle (as a page's script
// does) gives the console no frame with Enter up between the two taps.
TEST_F(PauseMenu, InstantTapsOfEnterToggleTheMenu) {
  constexpr int kEnter = 40;
  struct Case {
    const char *cart;
    int frame_ms;
    bool at_once;  // the next tap right after the frame that shows the toggle
  } cases[] = {
      {"function _update() end\n", 16, false},  {"function _update60() end\n", 17, false},
      {"function _update() end\n", 7, false},   {"function _update() end\n", 16, true},
      {"function _update60() end\n", 17, true}, {"function _update() end\n", 7, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.cart) + " every " + std::to_string(c.frame_ms) + " ms" +
                 (c.at_once ? ", at once" : ""));
    if (&c != cases) kelm_exit();  // the console of the case before
    run_cart(c.cart);
    // One host frame; true when it was drawn.
    const auto host_frame = [&] {
      clock += c.frame_ms;
      kelm_seam_set_time(clock);
      kelm_handle_messages();
      skip_frame = 0;
      kelm_main_update();
      if (!skip_frame) kelm_main_draw();
      return !skip_frame;
    };
    int toggles = 0;
    for (int tap = 0; tap < 10; tap++) {
      const int before = app.pause_state;
      kelm_seam_key(kEnter, 1);
      kelm_seam_key(kEnter, 0);
      if (c.at_once) {
        for (int f = 0; f < 100; f++)
          if (host_frame() && (app.pause_state != PAUSE_CLOSED) != (before != 0)) break;
      } else {
        for (int f = 0; f < ((100 / c.frame_ms) | 1); f++) host_frame();
      }
      toggles += (app.pause_state != PAUSE_CLOSED) != (before != 0);
    }
    EXPECT_EQ(toggles, 10);
  }
}

TEST_F(PauseMenu, ControlsPageShowsTheKeys) {
  run_cart("function _update() end\n");
  tap(kPause);
  tap(kDown);
  tap(kDown);
  tap(kO);
  tap(kDown);
  tap(kDown);
  tap(kDown);
  tap(kO);  // controls
  ASSERT_EQ(app.pause_state, PAUSE_CONTROLS_PAGE);
  // The page's picture (96 x 88) centred and framed, the key hints and the joystick count on
  // it clear of the button indicators, which lie inside the frame.
  KelmBitmap *page = resource_bitmap(246);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->w, 96);
  ASSERT_EQ(page->h, 88);
  kelm_seam_key(kLeft, 1);
  frame();
  KelmBitmap *bp = kelm_back_page;
  EXPECT_EQ(bp->rows[20][16], 7);
  EXPECT_EQ(bp->rows[107][111], 7);
  const auto shown_in = [&](int x, int y, int colour, int chars) {
    std::string s;
    for (int i = 0; i < chars; i++) s += glyph_in(bp, x + 4 * i, y, colour);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  EXPECT_EQ(shown_in(76, 34, 13, 7), "cursors");
  EXPECT_EQ(shown_in(76, 44, 13, 7), "z x/c v");
  EXPECT_EQ(shown_in(76, 61, 13, 7), "s f e d");
  EXPECT_EQ(shown_in(76, 72, 13, 7), "tab q w");
  EXPECT_EQ(shown_in(21, 100, 13, 20), "0 joysticks detected");
  // Player 1's left is held: its indicator is the pressed picture with the glyph a row lower.
  KelmBitmap *held = resource_bitmap(248), *up = resource_bitmap(247);
  ASSERT_TRUE(held && up);
  EXPECT_EQ(bp->rows[34 + 6][34 + 3], held->rows[6][3]);
  EXPECT_EQ(bp->rows[34 + 6][42 + 3], up->rows[6][3]);
  EXPECT_EQ(bp->rows[34 + 1][34 + 3], 7);  // the glyph's top row, lowered
  kelm_seam_key(kLeft, 0);
  char hint[8];
  controls_key_hint(0, hint);
  EXPECT_STREQ(hint, "cursors");
  app.button_keys[0] = 80, app.button_keys[1] = 79, app.button_keys[2] = 82, app.button_keys[3] = 81;
  controls_key_hint(0, hint);
  EXPECT_STREQ(hint, "cursors");
  app.button_keys[4] = 44;  // space: a long name
  app.button_keys[5] = 4;   // a
  controls_key_hint(1, hint);
  EXPECT_STREQ(hint, "\x10 a    ");
  frame();
  // The pause button closes the page and the menu.
  tap(kPause);
  EXPECT_EQ(app.pause_state, PAUSE_CLOSED);
}

TEST_F(PauseMenu, KeyConfigurationCapturesOneKeyPerPress) {
  boot_to_prompt();
  kelm_seam_key(4, 1);  // held when the screen opens: ignored until released
  enter("keyconfig");
  ASSERT_EQ(pstate.overlay, OVERLAY_KEY_CONFIG);
  for (int i = 0; i < 4; i++) frame();
  EXPECT_EQ(keyconfig_key_index(), 0);
  kelm_seam_key(4, 0);
  for (int i = 0; i < 3; i++) frame();
  press(5);   // b: p1 left
  press(76);  // delete: p1 right keeps the built-in keys
  EXPECT_EQ(keyconfig_key_index(), 2);
  EXPECT_EQ(app.button_keys[0], 5);
  EXPECT_EQ(app.button_keys[1], 0);
  EXPECT_TRUE(shows_text(pstate.displays[0], "press key for:", 60, 12, 6));
  EXPECT_TRUE(shows_text(pstate.displays[0], "p1 up", 60, 19, 7));
  // Escape restores every entry captured since the screen opened.
  kelm_seam_text("\x1b");
  frame();
  EXPECT_EQ(pstate.overlay, OVERLAY_NONE);
  EXPECT_EQ(app.button_keys[0], 0);

  enter("keyconfig");
  for (int i = 0; i < 3; i++) frame();
  for (int k = 0; k < 13; k++) press(4 + k);  // a, b, c ...
  EXPECT_EQ(keyconfig_key_index(), 13);
  for (int k = 0; k < 13; k++) EXPECT_EQ(app.button_keys[k], 4 + k) << k;
  frame();
  EXPECT_TRUE(shows_text(pstate.displays[0], "saved config.", 60, 12, 11));
  EXPECT_TRUE(shows_text(pstate.displays[0], "p1 left     : a", 10, 44, 5));

  type("q");  // any key closes the finished screen
  EXPECT_EQ(pstate.overlay, OVERLAY_NONE);
}

// Ctrl+9 saves the video ring as a GIF on the desktop: it decodes to the recorded frames.
// An exported player (native, or a web page) takes only the keys its carts need: Ctrl+R
// restarts nothing (the menu's "reset cart" does) and the capture keys capture nothing, where
// the console takes both. Keypad Enter pauses as Enter does in both.
TEST_F(PauseMenu, APlayerTakesNoRestartOrCaptureKeys) {
  constexpr int kCtrl = 224, kR = 21, kF6 = 63, kF7 = 64, kF9 = 66, kSix = 35, kNine = 38, kKeypadEnter = 88;
  for (const bool player : {false, true}) {
    SCOPED_TRACE(player ? "a player" : "the console");
    if (player) kelm_exit();  // the console of the round before
    run_cart("n = 0\nfunction _update() n += 1 end\nfunction _draw() cls() end\n");
    shell.player_mode = player;
    shell.allow_function_keys = 1;
    const struct {
      int modifier, key;
    } captures[] = {{0, kF6}, {0, kF7}, {0, kF9}, {kCtrl, kSix}, {kCtrl, kNine}};
    for (const auto &c : captures) {
      shell.message_text[0] = 0;
      if (c.modifier) kelm_seam_key(c.modifier, 1);
      tap(c.key);
      if (c.modifier) kelm_seam_key(c.modifier, 0);
      EXPECT_EQ(shell.message_text[0] != 0, !player) << "key " << c.key << ": " << shell.message_text;
    }
    for (int i = 0; i < 20; i++) frame();
    const double before = global_number("n");
    kelm_seam_key(kCtrl, 1);
    tap(kR);
    kelm_seam_key(kCtrl, 0);
    ASSERT_TRUE(frames_until(
        [] { return pstate.reset_glitch == RESET_GLITCH_IDLE && zandev_cart_program_running(); }));
    frame();
    if (player)
      EXPECT_GT(global_number("n"), before);
    else
      EXPECT_LT(global_number("n"), before);  // it started over
    tap(kKeypadEnter);
    EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
    shell.player_mode = 0;
  }
}

TEST_F(PauseMenu, CaptureKeySavesTheRecentFramesAsAGif) {
  run_cart("function _draw() cls(t() * 30 % 16) end\n");
  const std::string first = get_output_filename("gif", 0);
  mkdir(first.substr(0, first.rfind('/')).c_str(), 0755);
  kelm_seam_key(224, 1);  // left ctrl
  tap(37);                // 8: the recording starts here
  const int from = video_frame_count();
  for (int i = 0; i < 20; i++) frame();
  tap(38);  // 9: save
  kelm_seam_key(224, 0);
  const int frames = video_frame_count();
  EXPECT_GE(frames, 20);
  EXPECT_LE(from, 6);
  // The message gives the length in seconds.
  EXPECT_EQ(std::string(shell.message_text),
            "saved " + std::to_string(get_current_gif_len()) + " second gif to desktop");
  int err = 0;
  GifFileType *gif = DGifOpenFileName(first.c_str(), &err);
  ASSERT_NE(gif, nullptr) << first;
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_GE(gif->ImageCount, frames - 6);
  EXPECT_LE(gif->ImageCount, frames);
  EXPECT_EQ(gif->SWidth, 128 * (app.gif_scale >= 1 ? std::min(app.gif_scale, 8) : 1));
  DGifCloseFile(gif, &err);
}

}  // namespace

namespace {

// The cart opens its own pause menu; a callback that renames its item is shown renamed when the
// menu reopens.
TEST_F(PauseMenu, CartOpensTheMenuAndRenamesItsItem) {
  run_cart(
      "on = false\nfunction flip_item() menuitem(1, on and \"sound on\" or \"sound off\", "
      "function() on = not on flip_item() return true end) end\nflip_item()\n"
      "function _update() if btnp(5) then extcmd(\"pause\") end end\n");
  tap(27);  // X: the cart asks for the menu
  for (int i = 0; i < 2; i++) frame();
  ASSERT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
  ASSERT_EQ(items()[1], "sound off");
  tap(kDown);
  tap(kO);
  for (int i = 0; i < 4; i++) frame();
  EXPECT_EQ(app.pause_state, PAUSE_MAIN_PAGE);
  EXPECT_EQ(items()[1], "sound on");
}

}  // namespace
