// The GUI element list: message sequences from injected mouse input, through the event
// pump and kelm_process_gui, as the frame driver runs them.
#include <SDL.h>

#include <string>
#include <vector>

#include "engine/tests/platform_fixture.h"
#include "engine/vok.h"

namespace {

struct Msg {
  int element, message, x, y, buttons;
};
std::vector<Msg> msgs;
KelmBitmap *target_bmp;

void record(guie *e, int x, int y, int b, int m) { msgs.push_back({e->val[0], m, x, y, b}); }

// "element:message" for every message of the pass, hover (3) left out.
std::string seq(bool with_hover = false) {
  std::string out;
  for (const Msg &m : msgs) {
    if (m.message == KELM_GUI_HOVER && !with_hover) continue;
    out += std::to_string(m.element) + ":" + std::to_string(m.message) + " ";
  }
  msgs.clear();
  return out;
}

class Gui : public PlatformTest {
 protected:
  void SetUp() override {
    start();
    open_window(128, 128);
    msgs.clear();
    // A 1280-wide target: double presses count within 20 pixels.
    target_bmp = kelm_create_bitmap(1280, 4, 8);
  }
  void TearDown() override {
    kelm_destroy_bitmap(target_bmp);
    PlatformTest::TearDown();
  }
  int add(int id, int x, int y, int w, int h, int kind = 0) {
    int i = kelm_add_guie(target_bmp, x, y, w, h, kind, record);
    kelm_get_gui_element(i)->val[0] = id;
    return i;
  }
  void move(int x, int y) { kelm_seam_mouse_move(x, y); }
  void press(int b = SDL_BUTTON_LEFT) { kelm_seam_mouse_button(b, 1); }
  void release(int b = SDL_BUTTON_LEFT) { kelm_seam_mouse_button(b, 0); }
  void pass(int ms = 16) { frame(ms, true); }
};

TEST_F(Gui, PressAndReleaseInDifferentFrames) {
  add(1, 10, 10, 20, 20);
  move(15, 15);
  pass();
  EXPECT_EQ(seq(true), "1:3 1:1 ");
  press();
  pass();
  EXPECT_EQ(seq(), "1:4 1:5 ");  // pressed and held in the same pass
  pass();
  EXPECT_EQ(seq(), "1:5 ");
  release();
  pass();
  EXPECT_EQ(seq(), "1:6 1:12 1:17 ");
  EXPECT_EQ(kelm_gui_cursor_element(), 0);
}

TEST_F(Gui, ReleaseAfter400msIsNoClick) {
  add(1, 10, 10, 20, 20);
  move(15, 15);
  pass();
  press();
  pass(400);
  seq();
  release();
  pass();
  EXPECT_EQ(seq(), "1:6 1:17 ");
}

TEST_F(Gui, PressAndReleaseInOneFrameIsAPressThenOneClick) {
  add(1, 10, 10, 20, 20);
  move(15, 15);
  pass();
  seq();
  // A tap: pressed (and held) in its frame, released with one click in the next.
  press(SDL_BUTTON_RIGHT);
  release(SDL_BUTTON_RIGHT);
  pass();
  EXPECT_EQ(kelm_state.last_click_button, 0);  // the pass took the quick click's record
  const std::vector<Msg> pressed = msgs;
  EXPECT_EQ(seq(), "1:4 1:5 ");
  ASSERT_FALSE(pressed.empty());
  EXPECT_EQ(pressed.front().buttons, 2);  // the right button
  pass();
  EXPECT_EQ(seq(), "1:6 1:12 1:17 ");
  pass();
  EXPECT_EQ(seq(), "");
}

TEST_F(Gui, QuickClickRecordAloneIsAClick) {
  // A quick click that a pass sees with no button down (the record made by a pump that the
  // pass did not follow) is a click of that button.
  add(1, 10, 10, 20, 20);
  move(15, 15);
  pass();
  seq();
  kelm_state.last_click_button = 3;
  kelm_state.last_click_time = now_;
  kelm_process_gui();
  const std::vector<Msg> m = msgs;
  EXPECT_EQ(seq(), "1:12 ");
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back().buttons, 3);  // the quick click's SDL button number
}

TEST_F(Gui, DoubleClickAndDoublePress) {
  add(1, 10, 10, 20, 20);
  move(15, 15);
  pass();
  seq();
  // Steps 50 ms apart: the button down or up, then the events since the last step checked.
  const struct {
    bool down;
    const char *events;  // null: checked with the next step
  } steps[] = {
      {true, nullptr},
      {false, "1:4 1:5 1:6 1:12 1:17 "},
      {true, "1:4 1:11 1:5 "},
      {false, "1:6 1:12 1:15 1:17 "},
      {true, "1:4 1:18 1:11 1:5 "},
  };
  for (const auto &step : steps) {
    if (step.down)
      press();
    else
      release();
    pass(50);
    if (step.events) {
      EXPECT_EQ(seq(), step.events);
    }
  }
}

TEST_F(Gui, OverlappingElementsAndElevation) {
  const int a = add(1, 0, 0, 50, 50);
  add(2, 20, 20, 50, 50);
  move(30, 30);
  press();
  pass();
  EXPECT_EQ(seq(), "2:4 2:1 2:5 ");
  release();
  pass();
  seq();
  kelm_gui_elevate_element(kelm_get_gui_element(a));
  pass(500);  // long enough for the next press not to be a double press
  EXPECT_EQ(seq(), "2:2 1:1 ");
  press();
  pass();
  EXPECT_EQ(seq(), "1:4 1:5 ");
}

TEST_F(Gui, MovingFromOneElementToAnother) {
  add(1, 0, 0, 10, 10);
  add(2, 20, 0, 10, 10);
  move(5, 5);
  pass();
  seq();
  move(25, 5);
  pass();
  EXPECT_EQ(seq(), "2:1 1:2 ");  // walked from the last element to the first
  EXPECT_EQ(kelm_gui_cursor_element(), 1);
}

TEST_F(Gui, WheelGoesToTheElementUnderThePointer) {
  add(1, 0, 0, 10, 10);
  move(50, 50);  // over nothing: the sums wait
  kelm_seam_mouse_wheel(0, 1);
  pass();
  EXPECT_EQ(kelm_state.mouse_wheel_y, 1);
  move(5, 5);
  kelm_seam_mouse_wheel(0, 2);
  pass();
  ASSERT_EQ(seq(), "1:1 1:16 ");
  EXPECT_EQ(kelm_state.mouse_wheel_y, 0);
  EXPECT_EQ(kelm_state.mouse_wheel_copy_y, 3);
}

TEST_F(Gui, ClearWhileTheButtonIsHeldGivesNoPressAndNoDrop) {
  add(1, 0, 0, 50, 50);
  move(5, 5);
  press();
  pass();
  seq();
  kelm_gui_clear();
  add(2, 0, 0, 50, 50);
  pass();
  pass();
  EXPECT_EQ(seq(), "2:1 ");
  release();
  pass(500);
  EXPECT_EQ(seq(), "");
  press();
  pass();
  EXPECT_EQ(seq(), "2:4 2:5 ");
}

TEST_F(Gui, HandlerThatRebuildsTheListEndsThePass) {
  static int rebuilt;
  rebuilt = 0;
  kelm_add_guie(target_bmp, 0, 0, 50, 50, 0, [](guie *, int, int, int, int m) {
    if (m == KELM_GUI_PRESS) {
      kelm_gui_clear();
      for (int i = 0; i < 3; i++) kelm_add_guie(nullptr, 0, 0, 1, 1, 0, nullptr);
      rebuilt++;
    }
  });
  move(5, 5);
  press();
  pass();
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(kelm_gui_num_elements(), 3);
}

TEST_F(Gui, KeysBroadcastAndFocus) {
  const int field = add(1, 0, 0, 10, 10, KELM_GUIE_KIND_TEXT_FIELD);
  add(2, 0, 0, 10, 10, KELM_GUIE_KIND_ALL_KEYS);
  add(3, 0, 0, 10, 10, KELM_GUIE_KIND_TEXT_FIELD);
  kelm_gui_key_event('k');
  EXPECT_EQ(seq(), "2:9 ");
  kelm_gui_set_keyboard_focus(kelm_get_gui_element(field));
  kelm_gui_key_event('k');
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].x, 'k');
  EXPECT_EQ(seq(), "1:9 2:9 ");
  EXPECT_EQ(kelm_gui_get_keyboard_focus(), kelm_get_gui_element(field));
  kelm_gui_broadcast(KELM_GUI_DRAW, KELM_GUIE_KIND_ANY);
  EXPECT_EQ(seq(), "1:7 2:7 3:7 ");
  kelm_gui_broadcast(KELM_GUI_DRAW, KELM_GUIE_KIND_ALL_KEYS);
  EXPECT_EQ(seq(), "2:7 ");
}

TEST_F(Gui, MessageToOneElementAndDeletingFreesItsSlot) {
  add(1, 0, 0, 10, 10);
  add(2, 0, 0, 10, 10);
  add(3, 0, 0, 10, 10);
  move(5, 6);
  pass();
  msgs.clear();
  // A message to one element carries the pointer's position; an index past the list is ignored.
  kelm_gui_message(1, KELM_GUI_DRAW);
  kelm_gui_message(3, KELM_GUI_DRAW);
  kelm_gui_message(-1, KELM_GUI_DRAW);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].x, 5);
  EXPECT_EQ(msgs[0].y, 6);
  EXPECT_EQ(seq(), "2:7 ");
  // A deleted element gets no more messages, deleting it again changes nothing, and the next
  // element added takes its slot.
  kelm_delete_guie(0);
  kelm_delete_guie(0);
  kelm_delete_guie(KELM_GUI_MAX_ELEMENTS);
  EXPECT_EQ(kelm_gui_num_elements(), 2);
  kelm_gui_broadcast(KELM_GUI_DRAW, KELM_GUIE_KIND_ANY);
  EXPECT_EQ(seq(), "3:7 2:7 ");
  EXPECT_EQ(add(4, 0, 0, 10, 10), 0);
  EXPECT_EQ(kelm_gui_num_elements(), 3);
}

TEST_F(Gui, FullListAddsNothing) {
  for (int i = 0; i < KELM_GUI_MAX_ELEMENTS; i++)
    ASSERT_EQ(kelm_add_guie(nullptr, 0, 0, 1, 1, 0, nullptr), i);
  EXPECT_EQ(kelm_add_guie(nullptr, 0, 0, 1, 1, 0, nullptr), 0);
  EXPECT_EQ(kelm_gui_num_elements(), KELM_GUI_MAX_ELEMENTS);
  EXPECT_EQ(kelm_get_gui_element(-1), nullptr);
  EXPECT_EQ(kelm_get_gui_element(KELM_GUI_MAX_ELEMENTS), nullptr);
}

}  // namespace
