// The GUI element list: a fixed pool of rectangular elements with message handlers. Once
// per frame kelm_process_gui finds the element under the pointer and turns the mouse into
// messages; applications draw elements by broadcasting message 7 and route typed keys with
// kelm_gui_key_event. The list is cleared and rebuilt whenever a view changes.
#pragma once
#include <cstdint>

struct KelmBitmap;
struct cvok;
struct guie;

// Handler arguments: element, x, y (back-page pixels, or the message's own values), button
// mask (1 left, 2 right, 4 middle), message.
using KelmGuiHandler = void (*)(guie* e, int x, int y, int buttons, int message);

enum : int {
  KELM_GUI_ENTER = 1,
  KELM_GUI_LEAVE = 2,
  KELM_GUI_HOVER = 3,
  KELM_GUI_PRESS = 4,
  KELM_GUI_HELD = 5,
  KELM_GUI_RELEASE = 6,
  KELM_GUI_DRAW = 7,
  KELM_GUI_KEY = 9,
  KELM_GUI_DOUBLE_PRESS = 11,
  KELM_GUI_CLICK = 12,
  KELM_GUI_DOUBLE_CLICK = 15,
  KELM_GUI_WHEEL = 16,
  KELM_GUI_DROP = 17,
  KELM_GUI_TRIPLE_PRESS = 18,
};

enum : uint32_t {
  KELM_GUIE_HOVER = 1,
  KELM_GUIE_PRESSED = 2,
  KELM_GUIE_FOCUS = 0x10,
  KELM_GUIE_ON_TOP = 0x20,
};

enum : int {
  KELM_GUIE_KIND_ANY = 0,         // no special kind; to kelm_gui_broadcast, every kind
  KELM_GUIE_KIND_TEXT_FIELD = 4,  // gets keys only while focused
  KELM_GUIE_KIND_ALL_KEYS = 7,    // gets every typed key
};

// One element: a 96-byte record of the pool.
struct guie {
  int32_t kind;
  int32_t x, y, w, h;
  uint32_t flags;
  KelmBitmap* target;
  KelmGuiHandler handler;
  // Application data (zero when added).
  int32_t val[3];
  void* data;
  uint8_t app[32];
};
static_assert(sizeof(void*) != 8 || sizeof(guie) == 96, "GUI elements are 96-byte pool records");

constexpr int KELM_GUI_MAX_ELEMENTS = 1024;
extern cvok* kelm_gui;

int kelm_gui_init();
void kelm_gui_exit();
int kelm_add_guie(KelmBitmap* target, int x, int y, int w, int h, int kind, KelmGuiHandler handler);
void kelm_delete_guie(int index);
void kelm_gui_clear();
guie* kelm_get_gui_element(int index);
int kelm_gui_num_elements();
int kelm_gui_cursor_element();
// The element a pointer at (x, y) would be over, by the rule of the GUI pass: the last one
// added that contains the point, unless an element raised on top holds it first. Unlike the
// cursor element it answers for a position the pass has not seen yet.
guie* kelm_gui_element_at(int x, int y);
void kelm_gui_elevate_element(guie* e);
void kelm_gui_broadcast(int message, int kind);
void kelm_gui_message(int index, int message);
void kelm_gui_message_ex(int index, int message, int x, int y, int buttons);
void kelm_gui_key_event(int key);
void kelm_gui_set_keyboard_focus(guie* e);
guie* kelm_gui_get_keyboard_focus();
void kelm_process_gui();
