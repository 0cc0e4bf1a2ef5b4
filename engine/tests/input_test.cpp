// The event pump, key states, key buffer, shortcuts and mouse, driven through the input
// seam (events take the same path as SDL's own) on SDL's dummy video driver.
#include <SDL.h>

#include "engine/program.h"
#include "engine/tests/platform_fixture.h"
#include "tests/support/program_end.h"

namespace {

class Input : public PlatformTest {
 protected:
  void SetUp() override { start(); }
  // A key event and the frame that reads it.
  void send_key(int scancode, int down) {
    kelm_seam_key(scancode, down);
    frame();
  }
};

TEST_F(Input, HeldKeyFiresOnPressThenRepeatsAfter500msThenEvery80ms) {
  kelm_seam_key(SDL_SCANCODE_A, 1);
  // Frame by frame, 20 ms apart: press at t=1000, the repeat timer armed on the first two
  // frames (last at t=1020), so the first repeat comes at t >= 1520, then every 80 ms.
  std::string states;
  std::vector<int> repeat_times;
  for (int i = 0; i < 40; i++) {
    kelm_handle_system_messages();
    const int s = kelm_get_key_state(SDL_SCANCODE_A);
    if (i < 3) states += std::to_string(s);
    if (s == 3 && i > 0) repeat_times.push_back(now_);
    advance(20);
  }
  EXPECT_EQ(states, "311");
  ASSERT_GE(repeat_times.size(), 3u);
  EXPECT_EQ(repeat_times[0], 1520);
  EXPECT_EQ(repeat_times[1], 1600);
  EXPECT_EQ(repeat_times[2], 1680);
  send_key(SDL_SCANCODE_A, 0);
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_A), 0);
}

TEST_F(Input, BlockedKeyReadsUpUntilReleasedAndPressedAgain) {
  send_key(SDL_SCANCODE_ESCAPE, 1);
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_ESCAPE), 3);
  block_kelmkey[SDL_SCANCODE_ESCAPE] = 1;
  for (int i = 0; i < 50; i++) {  // through the repeat time as well
    frame();
    ASSERT_EQ(kelm_get_key_state(SDL_SCANCODE_ESCAPE), 0) << i;
  }
  send_key(SDL_SCANCODE_ESCAPE, 0);
  send_key(SDL_SCANCODE_ESCAPE, 1);
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_ESCAPE), 3);
}

// A block set after the key's release (the menu that opens as a program ends blocks Escape)
// leaves the next press alone, also when that press is already down at the next pump. Held,
// the key's repeated downs from the seam (a page's auto-repeat) are no new presses.
TEST_F(Input, PressRightAfterABlockOfTheReleasedKeyIsSeen) {
  send_key(SDL_SCANCODE_ESCAPE, 1);
  send_key(SDL_SCANCODE_ESCAPE, 0);
  frame();
  block_kelmkey[SDL_SCANCODE_ESCAPE] = 1;
  send_key(SDL_SCANCODE_ESCAPE, 1);
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_ESCAPE), 3);
  const uint32_t pressed = kelm_key_press_serial(SDL_SCANCODE_ESCAPE);
  block_kelmkey[SDL_SCANCODE_ESCAPE] = 1;
  for (int i = 0; i < 50; i++) {
    send_key(SDL_SCANCODE_ESCAPE, 1);
    ASSERT_EQ(kelm_get_key_state(SDL_SCANCODE_ESCAPE), 0) << i;
  }
  EXPECT_EQ(kelm_key_press_serial(SDL_SCANCODE_ESCAPE), pressed);
}

TEST_F(Input, PseudoKeys) {
  // ctrl (-5) with only the left GUI key held reads that key: 3 on its first frame, then 1.
  send_key(SDL_SCANCODE_LGUI, 1);
  EXPECT_EQ(kelm_get_key_state(KELM_KEY_CTRL), 3);
  frame();
  EXPECT_EQ(kelm_get_key_state(KELM_KEY_CTRL), 1);
  EXPECT_EQ(kelm_get_key_state(KELM_KEY_GUI), 1);
  EXPECT_EQ(kelm_get_key_state(KELM_KEY_SHIFT), 0);
  send_key(SDL_SCANCODE_RSHIFT, 1);
  EXPECT_EQ(kelm_get_key_state(KELM_KEY_SHIFT), 3);
  EXPECT_EQ(kelm_get_key_state(512), 0);
  EXPECT_EQ(kelm_get_key_state(-7), 0);
  EXPECT_EQ(kelm_get_any_key_down(), SDL_SCANCODE_LGUI);  // the lowest held scancode
}

TEST_F(Input, RightAltClearsCtrlForTheFrameOfAKeyPress) {
  // Layouts that type with right alt report ctrl with it: such keys must not read as ctrl.
  kelm_seam_key(SDL_SCANCODE_LCTRL, 1);
  send_key(SDL_SCANCODE_RALT, 1);
  EXPECT_EQ(kelm_get_key_state(KELM_KEY_CTRL), 0);
  EXPECT_NE(kelm_get_key_state(SDL_SCANCODE_RALT), 0);
  frame();  // no key pressed: ctrl reads from the modifiers again
  EXPECT_NE(kelm_get_key_state(KELM_KEY_CTRL), 0);
  send_key(SDL_SCANCODE_Q, 1);
  EXPECT_EQ(kelm_get_key_state(KELM_KEY_CTRL), 0);
}

TEST_F(Input, TypedCharactersFillTheBufferAndTheThirtyThirdIsLost) {
  for (int i = 0; i < 33; i++) kelm_seam_text(i == 32 ? "z" : "a");
  frame();
  std::string got;
  int n = 0;
  while (kelm_keypressed()) {
    got += static_cast<char>(kelm_readkey());
    n++;
  }
  EXPECT_EQ(n, 32);
  EXPECT_EQ(got, std::string(32, 'a'));
  // Multi-byte text is not a character.
  kelm_seam_text("\xc3\xa9");
  frame();
  EXPECT_FALSE(kelm_keypressed());
}

// The 32-entry buffer filled to one short, full and one past: every character read comes out
// in the order typed, the one past is lost, and the buffer is empty after.
TEST_F(Input, TypedCharactersFillTheBufferAtItsEndsAndOnePast) {
  for (const int typed : {31, 32, 33}) {
    SCOPED_TRACE(typed);
    std::string sent;
    for (int i = 0; i < typed; i++) {
      sent += static_cast<char>('A' + i);
      kelm_seam_text(sent.substr(sent.size() - 1).c_str());
    }
    frame();
    std::string got;
    while (kelm_keypressed()) got += static_cast<char>(kelm_readkey());
    EXPECT_EQ(got, sent.substr(0, 32));
    EXPECT_EQ(kelmkey_buffer_pos, 0);
  }
  // Read from the empty buffer, a key waits for the character typed next.
  kelm_seam_text("q");
  EXPECT_EQ(kelm_readkey(), 'q');
  EXPECT_EQ(kelmkey_buffer_pos, 0);
  // Once the window is closed the wait ends: with the character that came, else with 0.
  kelm_seam_text("r");
  kelm_quit = 1;
  EXPECT_EQ(kelm_readkey(), 'r');
  EXPECT_EQ(kelm_readkey(), 0);
  EXPECT_EQ(kelmkey_buffer_pos, 0);
  kelm_quit = 0;
}

TEST_F(Input, KeysWithoutCharactersAndSpecialKeys) {
  // shift alone: -1.
  send_key(SDL_SCANCODE_LSHIFT, 1);
  EXPECT_EQ(drain_keys(), "-1 ");
  send_key(SDL_SCANCODE_LSHIFT, 0);
  // Enter, keypad Enter, backspace, escape, tab.
  struct Case {
    SDL_Scancode key;
    const char *want;
  };
  const Case cases[] = {{SDL_SCANCODE_RETURN, "13 "},
                        {SDL_SCANCODE_KP_ENTER, "13 "},
                        {SDL_SCANCODE_BACKSPACE, "8 "},
                        {SDL_SCANCODE_ESCAPE, "27 "},
                        {SDL_SCANCODE_TAB, "9 "}};
  for (const Case &c : cases) {
    send_key(c.key, 1);
    EXPECT_EQ(drain_keys(), c.want) << SDL_GetScancodeName(c.key);
    send_key(c.key, 0);
    advance(100);
  }
  // Arrows mark their scancode and give -1 (a key without a character).
  send_key(SDL_SCANCODE_LEFT, 1);
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_LEFT), 3);
  EXPECT_EQ(drain_keys(), "-1 ");
}

TEST_F(Input, TabRightAfterTheWindowGainsFocusGivesNothing) {
  SDL_Event ev{};
  ev.type = SDL_WINDOWEVENT;
  ev.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  kelm_seam_push_event(ev);
  frame(10);
  send_key(SDL_SCANCODE_TAB, 1);
  EXPECT_EQ(drain_keys(), "-1 ");  // the press still counts as a key without a character
}

TEST_F(Input, CtrlLetterGivesTheLowerCaseLetterAndFastRepeatsAreDropped) {
  send_key(SDL_SCANCODE_LCTRL, 1);
  drain_keys();
  advance(100);
  kelm_seam_key(SDL_SCANCODE_C, 1);
  frame(10);
  EXPECT_EQ(drain_keys(), "99 ");
  kelm_seam_key(SDL_SCANCODE_C, 0);
  kelm_seam_key(SDL_SCANCODE_V, 1);  // 10 ms later: dropped, so only a key without a character
  frame();
  EXPECT_EQ(drain_keys(), "-1 ");
}

TEST_F(Input, ScancodeMapReadsTheMappedKey) {
  cconfig.scancode_map[44] = 47;
  cconfig.reverse_scancode_map[47] = 44;
  send_key(44, 1);
  EXPECT_EQ(kelm_get_key_state(47), 3);
  EXPECT_EQ(kelm_get_key_state(44), 0);
  frame();
  EXPECT_EQ(kelm_get_key_state(47), 1);
}

TEST_F(Input, TextInputEmulationUsesTheUsLayout) {
  cconfig.emulate_textinput = 1;
  kelm_seam_text("x");  // real text input is ignored in this mode
  kelm_seam_key(SDL_SCANCODE_H, 1);
  kelm_seam_key(SDL_SCANCODE_LSHIFT, 1);
  kelm_seam_key(SDL_SCANCODE_1, 1);
  send_key(SDL_SCANCODE_SLASH, 1);
  EXPECT_EQ(drain_keys(), "104 33 63 ");
}

TEST_F(Input, AltEnterTogglesFullscreenOncePerPress) {
  open_window();
  ASSERT_EQ(kelm_get_windowed(), 1);
  send_key(SDL_SCANCODE_LALT, 1);
  send_key(SDL_SCANCODE_RETURN, 1);
  EXPECT_EQ(kelm_get_windowed(), 0);
  // Held through the repeat time: no second toggle, no character.
  for (int i = 0; i < 60; i++) frame();
  EXPECT_EQ(kelm_get_windowed(), 0);
  send_key(SDL_SCANCODE_RETURN, 0);
  send_key(SDL_SCANCODE_RETURN, 1);
  EXPECT_EQ(kelm_get_windowed(), 1);
  EXPECT_EQ(drain_keys().find("13"), std::string::npos);
}

// Alt down in one pump, then Enter pressed and both released before the next: the Enter event
// says Alt was down, so it is Alt+Enter (a toggle), not a press of Enter.
TEST_F(Input, AltEnterReleasedBeforeThePumpStillToggles) {
  open_window();
  ASSERT_EQ(kelm_get_windowed(), 1);
  kelm_seam_key(SDL_SCANCODE_LALT, 1);
  frame();
  kelm_seam_key(SDL_SCANCODE_RETURN, 1);
  kelm_seam_key(SDL_SCANCODE_RETURN, 0);
  kelm_seam_key(SDL_SCANCODE_LALT, 0);
  frame();
  EXPECT_EQ(kelm_get_windowed(), 0);
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_RETURN), 0);
  EXPECT_EQ(drain_keys().find("13"), std::string::npos);
}

TEST_F(Input, F11TogglesOncePerPress) {
  open_window();
  send_key(SDL_SCANCODE_F11, 1);
  EXPECT_EQ(kelm_get_windowed(), 0);
  for (int i = 0; i < 40; i++) frame();
  EXPECT_EQ(kelm_get_windowed(), 0);
}

TEST_F(Input, ClosingTheWindowOnlyAsksToQuit) {
  open_window();
  SDL_Event ev{};
  ev.type = SDL_WINDOWEVENT;
  ev.window.event = SDL_WINDOWEVENT_CLOSE;
  ev.window.windowID = SDL_GetWindowID(kelm_sdl::sdl_window);
  kelm_seam_push_event(ev);
  frame();
  EXPECT_EQ(kelm_quit, 1);
  EXPECT_NE(log_text().find("window closed (14)\n"), std::string::npos);
}

TEST_F(Input, FocusLossMakesTheAppInactive) {
  open_window();
  frame();  // SDL's own events of the new window
  SDL_Event ev{};
  ev.type = SDL_WINDOWEVENT;
  ev.window.windowID = SDL_GetWindowID(kelm_sdl::sdl_window);
  ev.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  kelm_seam_push_event(ev);
  frame();
  EXPECT_EQ(kelm_system_active, 0);
  ev.window.event = SDL_WINDOWEVENT_RESTORED;
  kelm_seam_push_event(ev);
  frame();
  EXPECT_EQ(kelm_system_active, 1);
}

TEST_F(Input, QuickClickRecordsTheSdlButtonNumber) {
  open_window();
  kelm_seam_mouse_button(SDL_BUTTON_RIGHT, 1);
  kelm_seam_mouse_button(SDL_BUTTON_RIGHT, 0);
  frame();
  EXPECT_EQ(kelm_state.last_click_button, 3);
  EXPECT_EQ(kelm_state.last_click_time, 1000);
  // A release without a press in the same pump is no quick click.
  kelm_state.last_click_button = 0;
  kelm_seam_mouse_button(SDL_BUTTON_LEFT, 1);
  frame();
  kelm_seam_mouse_button(SDL_BUTTON_LEFT, 0);
  frame();
  EXPECT_EQ(kelm_state.last_click_button, 0);
}

TEST_F(Input, TapsReadAsDownUntilAFrameIsDrawn) {
  open_window();
  const auto left_down = [] {
    int b = 0;
    kelm_get_mouse(nullptr, nullptr, &b);
    return (b & 1) != 0;
  };
  // Pressed and released between two pumps: down for the frame, pressed this frame.
  skip_frame = 0;
  kelm_seam_mouse_button(SDL_BUTTON_LEFT, 1);
  kelm_seam_mouse_button(SDL_BUTTON_LEFT, 0);
  kelm_seam_key(SDL_SCANCODE_Z, 1);
  kelm_seam_key(SDL_SCANCODE_Z, 0);
  frame();
  EXPECT_TRUE(left_down());
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_Z), 3);
  // The update skipped drawing that frame (no program step ran): still down for the next one.
  skip_frame = 1;
  frame();
  EXPECT_TRUE(left_down());
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_Z), 1);
  // Once a frame has been drawn the tap is over.
  skip_frame = 0;
  frame();
  frame();
  EXPECT_FALSE(left_down());
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_Z), 0);
  // A held button is unchanged by it: down while held, up once released.
  kelm_seam_mouse_button(SDL_BUTTON_LEFT, 1);
  frame();
  frame();
  EXPECT_TRUE(left_down());
  kelm_seam_mouse_button(SDL_BUTTON_LEFT, 0);
  frame();
  EXPECT_FALSE(left_down());
}

// A key tapped again before the next pump, while the last frame still read it as down (its
// own tap, kept over a frame without drawing, or a key held and blocked), was released in
// between: the new tap reads as a fresh press and frees the block. Auto-repeats are no taps.
TEST_F(Input, TapAfterAFrameWithTheKeyDownIsANewPress) {
  open_window();
  const auto tap = [](int scancode) {
    kelm_seam_key(scancode, 1);
    kelm_seam_key(scancode, 0);
  };
  struct Case {
    const char *what;
    bool kept;     // the frame before skipped its drawing, so the first tap was kept
    bool blocked;  // the key was blocked after the first tap
  } cases[] = {{"drawn", false, false}, {"kept", true, false}, {"blocked", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    skip_frame = 0;
    frame();
    frame();
    tap(SDL_SCANCODE_Z);
    frame();
    ASSERT_EQ(kelm_get_key_state(SDL_SCANCODE_Z), 3);
    const uint32_t first = kelm_key_press_serial(SDL_SCANCODE_Z);
    EXPECT_EQ(kelm_last_key_press_serial(), first);
    skip_frame = c.kept;
    if (c.blocked) block_kelmkey[SDL_SCANCODE_Z] = 1;
    tap(SDL_SCANCODE_Z);
    frame();
    EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_Z), 3);
    EXPECT_GT(kelm_key_press_serial(SDL_SCANCODE_Z), first);
  }
  // Held, the key's auto-repeat events leave its press number and state alone.
  skip_frame = 0;
  kelm_seam_key(SDL_SCANCODE_X, 1);
  frame();
  const uint32_t held = kelm_key_press_serial(SDL_SCANCODE_X);
  SDL_Event repeat{};
  repeat.type = SDL_KEYDOWN;
  repeat.key.state = SDL_PRESSED;
  repeat.key.repeat = 1;
  repeat.key.keysym.scancode = SDL_SCANCODE_X;
  repeat.key.keysym.sym = SDLK_x;
  kelm_seam_push_event(repeat);
  frame();
  EXPECT_EQ(kelm_key_press_serial(SDL_SCANCODE_X), held);
  EXPECT_EQ(kelm_get_key_state(SDL_SCANCODE_X), 1);
  kelm_seam_key(SDL_SCANCODE_X, 0);
  frame();
}

TEST_F(Input, MouseMapsThroughTheFrameRectangle) {
  // A 64x64 page in a 128x128 window: pixel-perfect scale 2.
  kelm_set_window_size(128, 128);
  ASSERT_EQ(kelm_set_screen(64, 64, 8, KELM_SCREEN_WINDOWED), 0);
  kelm_seam_mouse_move(100, 51);
  kelm_seam_mouse_button(SDL_BUTTON_LEFT, 1);
  kelm_seam_mouse_button(SDL_BUTTON_MIDDLE, 1);
  frame();
  int x = -1, y = -1, b = -1;
  kelm_get_mouse(&x, &y, &b);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 25);
  EXPECT_EQ(b, 1 | 4);
  // rmb_key held turns the left button into the right one; button keys add their bits.
  cconfig.rmb_key = SDL_SCANCODE_LALT;
  kelm_seam_key(SDL_SCANCODE_LALT, 1);
  kelm_state.mouse_button_keys[0] = SDL_SCANCODE_SPACE;
  send_key(SDL_SCANCODE_SPACE, 1);
  kelm_get_mouse(&x, &y, &b);
  EXPECT_EQ(b, 1 | 2 | 4);
  // A set position is reported unmapped until the pointer has moved on both axes.
  kelm_set_mouse(7, 9);
  kelm_get_mouse(&x, &y, nullptr);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);
  kelm_seam_mouse_move(100, 60);
  kelm_get_mouse(&x, &y, nullptr);
  EXPECT_EQ(x, 7);
  kelm_seam_mouse_move(20, 20);
  kelm_get_mouse(&x, &y, nullptr);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 10);
}

TEST_F(Input, WheelSumsAndLockedRelativeMotion) {
  open_window(64, 64);
  kelm_seam_mouse_wheel(0, 1);
  kelm_seam_mouse_wheel(1, 2);
  frame();
  EXPECT_EQ(kelm_state.mouse_wheel_x, 1);
  EXPECT_EQ(kelm_state.mouse_wheel_y, 3);
  EXPECT_EQ(kelm_state.mouse_wheel_copy_y, 3);
  kelm_seam_mouse_move(10, 10);
  frame();
  kelm_lock_mouse_cursor(1);
  kelm_seam_mouse_move(32 + 5, 32 - 3);  // the pointer sits at the centre while locked
  frame();
  EXPECT_EQ(kelm_state.mouse_motion_x, 5);
  EXPECT_EQ(kelm_state.mouse_motion_y, -3);
  int x, y;
  kelm_get_mouse(&x, &y, nullptr);
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, 7);
  kelm_lock_mouse_cursor(0);
  kelm_get_mouse(&x, &y, nullptr);
  EXPECT_EQ(x, 15);  // released at the virtual position
}

TEST_F(Input, DroppedFilePathIsCopiedAndCut) {
  open_window();
  SDL_Event ev{};
  ev.type = SDL_DROPFILE;
  std::string long_path(3000, 'p');
  ev.drop.file = SDL_strdup(long_path.c_str());
  kelm_seam_push_event(ev);
  frame();
  EXPECT_EQ(std::strlen(kelm_state.dropped_file), sizeof kelm_state.dropped_file - 1);
}

TEST_F(Input, KeyNamesAreUpperCase) {
  EXPECT_STREQ(kelm_get_key_name(SDL_SCANCODE_A), "A");
  EXPECT_STREQ(kelm_get_key_name(SDL_SCANCODE_RETURN), "RETURN");
  EXPECT_STREQ(kelm_get_key_name(SDL_SCANCODE_LCTRL), "LEFT CTRL");
}

TEST_F(Input, DefaultCursorIsACrossHairWithAnOpenCentre) {
  open_window();
  kelm_mouse_init();
  ASSERT_NE(kelm_mouse_bmp, nullptr);
  EXPECT_EQ(kelm_getpixel(kelm_mouse_bmp, 16, 8), 0xFFFFFFFFu);
  EXPECT_EQ(kelm_getpixel(kelm_mouse_bmp, 16, 9), 0xFFA0A0A0u);
  EXPECT_EQ(kelm_getpixel(kelm_mouse_bmp, 16, 12), 0xFFFFFFFFu);
  EXPECT_EQ(kelm_getpixel(kelm_mouse_bmp, 16, 16), 0u);
  EXPECT_EQ(kelm_getpixel(kelm_mouse_bmp, 0, 0), 0u);
}

TEST_F(Input, DrawnCursorSitsAtThePointerLessItsHotSpotAndOnlyWhileShown) {
  open_window(64, 64);
  kelm_mouse_init();
  kelm_set_mouse(20, 20);
  KelmBitmap *target = kelm_create_bitmap(64, 64, 32);
  ASSERT_NE(target, nullptr);
  // Sprites carry the colour, not the alpha byte.
  auto at = [&](int x, int y) { return kelm_getpixel(target, x, y) & 0xFFFFFFu; };
  // The default cross hair's hot spot is its centre: its top arm (16, 8) lands 8 above the pointer.
  kelm_draw_mouse_cursor(target);
  EXPECT_EQ(at(20, 12), 0xFFFFFFu);
  EXPECT_EQ(at(20, 20), 0u);  // the open centre
  // A chosen bitmap with its hot spot at its corner.
  KelmBitmap *own = kelm_create_bitmap(2, 2, 32);
  ASSERT_NE(own, nullptr);
  kelm_putpixel(own, 0, 0, 0xFF00FF00u);
  kelm_set_mouse_bmp(own);
  kelm_set_mouse_focus(0, 0);
  kelm_rectfill(target, 0, 0, 63, 63, 0);
  kelm_draw_mouse_cursor(target);
  EXPECT_EQ(at(20, 20), 0x00FF00u);
  kelm_rectfill(target, 0, 0, 63, 63, 0);
  kelm_hide_mouse();
  kelm_draw_mouse_cursor(target);
  EXPECT_EQ(at(20, 20), 0u);
  kelm_show_mouse();
  kelm_draw_mouse_cursor(target);
  EXPECT_EQ(at(20, 20), 0x00FF00u);
  // The movement since the position the frame driver noted last.
  kelm_last_mouse_x = 5;
  kelm_last_mouse_y = 28;
  int dx = 0, dy = 0;
  kelm_get_mouse_deltas(&dx, &dy);
  EXPECT_EQ(dx, 15);
  EXPECT_EQ(dy, -8);
  kelm_set_mouse_bmp(kelm_mouse_bmp);
  kelm_destroy_bitmap(own);
  kelm_destroy_bitmap(target);
}

}  // namespace

namespace {

// The quit shortcuts end through the program's end, installed here as a program's main does.
class InputQuit : public Input {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vt_test::install_program_end();
    Input::SetUp();
  }
  void TearDown() override {
    Input::TearDown();
    kelm_set_program_services(nullptr);
  }
};

TEST_F(InputQuit, AltF4AndCtrlQAndSdlQuitExitAtOnce) {
  EXPECT_EXIT(
      {
        send_key(SDL_SCANCODE_LALT, 1);
        send_key(SDL_SCANCODE_F4, 1);
        std::exit(3);  // not reached
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        kelm_seam_key(SDL_SCANCODE_RCTRL, 1);
        frame(100);
        send_key(SDL_SCANCODE_Q, 1);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        SDL_Event ev{};
        ev.type = SDL_QUIT;
        kelm_seam_push_event(ev);
        frame();
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  // ctrl+shift+Q is no quit shortcut.
  kelm_seam_key(SDL_SCANCODE_LCTRL, 1);
  kelm_seam_key(SDL_SCANCODE_LSHIFT, 1);
  frame(100);
  send_key(SDL_SCANCODE_Q, 1);
  SUCCEED();
}

}  // namespace
