// The GUI element list and its per-frame message pass.
#include "engine/gui.h"

#include <cstring>

#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/audio.h"
#include "engine/platform/input.h"
#include "engine/vok.h"

// Null until kelm_gui_init. Records sit in block by slot number, while index maps a list position
// to a slot; the two numbers need not agree.
cvok *kelm_gui = nullptr;

namespace {

// Buttons as the previous pass left them, for telling a new press from a held one. lmb_drop
// follows lmb but stays 0 while drops are suppressed.
int lmb, lmb_drop;
// click1 is the last press, click1b the last double press, and click2 the last completed click.
// The far negative times keep a clock near 0 from pairing the first press with one that never
// happened.
int click1_t = -100000, click1_x, click1_y, click1b_t = -100000;
int click2_t = -100000, click2_x, click2_y;
// Raised whenever elements are removed: a handler that rebuilds the list ends the pass.
unsigned generation;
bool drop_suppressed;  // after a clear: no drop until the buttons have been released
unsigned clears;       // kelm_gui_clear calls, so a pass can tell that a handler cleared the list
// Keeps a full list from logging again on later failed adds.
bool full_logged;

guie *slot_record(int slot) {
  return reinterpret_cast<guie *>(kelm_gui->block + size_t(slot) * kelm_gui->item_size);
}

// The element at list position i (0 .. count-1).
guie *live(int i) { return slot_record(kelm_gui->index[i]); }

// The distance stays squared, so limits compared with it are squared too: 399 admits 19 pixels
// (361) but not 20 (400).
int64_t dist2(int x0, int y0, int x1, int y1) {
  const int64_t dx = x0 - x1, dy = y0 - y1;
  return dx * dx + dy * dy;
}

// Right and bottom edges are exclusive, so adjoining elements never share a pixel and an element
// of zero size is never hit.
bool contains(const guie *e, int x, int y) {
  return x >= e->x && x < e->x + e->w && y >= e->y && y < e->y + e->h;
}

// A handler may delete elements or clear the list, so code in a pass must test stale() before
// touching the element again.
void send(guie *e, int x, int y, int b, int message) {
  if (e->handler) e->handler(e, x, y, b, message);
}

// Mouse, time and list generation as they were when the pass began. d1 is the squared distance
// from the pointer to the last press recorded before this pass.
struct Pass {
  int x, y, b, now;
  int64_t d1;
  unsigned gen;
  bool stale() const { return gen != generation; }
};

void click_step(Pass &p, guie *e) {
  if (p.now - click2_t <= 399 && dist2(p.x, p.y, click2_x, click2_y) <= 399)
    send(e, p.x, p.y, lmb, KELM_GUI_DOUBLE_CLICK);
  if (p.stale()) return;
  // Recorded after the double-click test, or each click would pair with itself. A third fast click
  // therefore counts as another double click.
  click2_t = p.now;
  click2_x = p.x;
  click2_y = p.y;
  if ((e->flags & KELM_GUIE_PRESSED) && p.b) send(e, p.x, p.y, p.b, KELM_GUI_HELD);
}

void quick_click_step(Pass &p, guie *e) {
  if (p.now - kelm_state.last_click_time <= 499) {
    // The button is already up, so the one from the record is put into lmb for the click messages;
    // a pass that ends without a clear overwrites it.
    lmb = kelm_state.last_click_button;
    send(e, p.x, p.y, lmb, KELM_GUI_CLICK);
    if (!p.stale()) click_step(p, e);
  } else if ((e->flags & KELM_GUIE_PRESSED) && p.b) {
    send(e, p.x, p.y, p.b, KELM_GUI_HELD);
  }
}

void target_messages(Pass &p, guie *e) {
  if (p.b) {
    // Needing lmb == 0 means a button pressed elsewhere and dragged onto this element does not
    // press it.
    if (!(e->flags & KELM_GUIE_PRESSED) && lmb == 0) {
      e->flags |= KELM_GUIE_PRESSED;
      send(e, p.x, p.y, p.b, KELM_GUI_PRESS);
      if (p.stale()) return;
      // The allowed drift grows with the target bitmap: 640 pixels wide gives 10, so d1 must be
      // below 100. With no target, or one narrower than 64, near is 0 and no double or triple
      // press can occur.
      const int64_t near = e->target ? e->target->w / 64 : 0;
      // Tested before the double press, which sets click1b_t; in the other order a second press
      // would at once count as a third.
      if (p.now - click1b_t <= 399 && p.d1 < near * near) send(e, p.x, p.y, p.b, KELM_GUI_TRIPLE_PRESS);
      if (p.stale()) return;
      if (p.now - click1_t <= 399 && p.d1 < near * near) {
        send(e, p.x, p.y, p.b, KELM_GUI_DOUBLE_PRESS);
        if (p.stale()) return;
        click1b_t = p.now;
      }
      click1_t = p.now;
      click1_x = p.x;
      click1_y = p.y;
    }
  } else if (!(e->flags & KELM_GUIE_PRESSED)) {
    send(e, p.x, p.y, 0, KELM_GUI_HOVER);
    if (p.stale()) return;
  }
  if (!(e->flags & KELM_GUIE_HOVER)) {
    e->flags |= KELM_GUIE_HOVER;
    send(e, p.x, p.y, p.b, KELM_GUI_ENTER);
    if (p.stale()) return;
  }
  if (kelm_state.mouse_wheel_x || kelm_state.mouse_wheel_y) {
    const int wx = kelm_state.mouse_wheel_x, wy = kelm_state.mouse_wheel_y;
    // Zeroed before sending so the movement is delivered once. The handler receives the wheel
    // amounts in place of the pointer position.
    kelm_state.mouse_wheel_x = kelm_state.mouse_wheel_y = 0;
    send(e, wx, wy, p.b, KELM_GUI_WHEEL);
  }
}

void element_pass(Pass &p, guie *e, guie *target) {
  if (e == target) {
    target_messages(p, e);
  } else {
    if (e->flags & KELM_GUIE_HOVER) {
      e->flags &= ~KELM_GUIE_HOVER;
      send(e, p.x, p.y, p.b, KELM_GUI_LEAVE);
    }
    // Elevation lasts only while the element is the one under the pointer.
    e->flags &= ~KELM_GUIE_ON_TOP;
  }
  if (p.stale()) return;
  // Taken after target_messages, so a press made in this pass already shows here and is followed
  // by a HELD message in the same pass.
  const uint32_t f = e->flags;
  // A click that came and went within one frame reads as held for a frame (the event pump
  // keeps the press), so it is pressed and released like any other: taken as a click alone, a
  // touchpad's tap would never reach what acts on a press (a canvas paints, a palette picks).
  // The quick-click record serves only a pass that sees no button down.
  const bool quick = kelm_state.last_click_button != 0 && !p.b;
  // Keyed on the pressed flag and not on the pointer, so an element still gets its release after
  // the pointer has moved off it.
  if ((f & KELM_GUIE_PRESSED) && !p.b) {
    e->flags &= ~KELM_GUIE_PRESSED;
    send(e, p.x, p.y, 0, KELM_GUI_RELEASE);
    if (p.stale()) return;
    if (p.now - click1_t <= 399 && p.d1 <= 399) {
      // p.b is 0 by now; lmb still holds the button from the previous pass.
      send(e, p.x, p.y, lmb, KELM_GUI_CLICK);
      if (p.stale()) return;
      click_step(p, e);
    }
  } else if (f & KELM_GUIE_PRESSED) {
    if ((f & KELM_GUIE_HOVER) && quick)
      quick_click_step(p, e);
    else
      send(e, p.x, p.y, p.b, KELM_GUI_HELD);
  } else if ((f & KELM_GUIE_HOVER) && quick) {
    quick_click_step(p, e);
  }
  if (p.stale()) return;
  // A drop goes to the element under the pointer when the button comes up, wherever the press
  // began.
  if ((e->flags & KELM_GUIE_HOVER) && lmb_drop && !p.b) send(e, p.x, p.y, 0, KELM_GUI_DROP);
}

}  // namespace

int kelm_gui_init() {
  // A second call keeps the existing list and resets just the click and button state.
  if (!kelm_gui) kelm_gui = kelm_create_pea_vok(KELM_GUI_MAX_ELEMENTS, sizeof(guie));
  lmb = lmb_drop = 0;
  click1_t = click1b_t = click2_t = -100000;
  click1_x = click1_y = click2_x = click2_y = 0;
  drop_suppressed = false;
  return 0;
}

void kelm_gui_exit() {
  kelm_destroy_vok(kelm_gui);
  kelm_gui = nullptr;
  // Makes a running pass stale, so its loop stops before reading the list that is gone.
  generation++;
}

int kelm_add_guie(KelmBitmap *target, int x, int y, int w, int h, int kind, KelmGuiHandler handler) {
  if (!kelm_gui) return 0;
  const int slot = cvok_get_free_item(kelm_gui);
  if (slot < 0) {
    if (!full_logged) kelm_debug("kelm_add_guie: the element list is full\n");
    full_logged = true;
    return 0;
  }
  guie *e = slot_record(slot);
  // Slots are reused; without this a new element could inherit flags such as pressed or focus.
  std::memset(e, 0, sizeof *e);
  e->kind = kind;
  e->x = x;
  e->y = y;
  e->w = w;
  e->h = h;
  e->target = target;
  e->handler = handler;
  return slot;
}

void kelm_delete_guie(int index) {
  if (!kelm_gui || index < 0 || index >= KELM_GUI_MAX_ELEMENTS) return;
  if (!cvok_get_item(kelm_gui, index, 0)) return;
  cvok_delete_item_soft(kelm_gui, index);
  // Deleting from inside a handler ends the current pass, so elements not yet visited get no
  // messages until the next one.
  generation++;
}

void kelm_gui_clear() {
  if (kelm_gui) cvok_clear(kelm_gui);
  generation++;
  clears++;
  // Pretends a button was down, so one still held from before the clear does not press an element
  // of the new list.
  lmb = 1;
  lmb_drop = 0;
  drop_suppressed = true;
}

guie *kelm_get_gui_element(int index) {
  // Checks the range only; the slot may hold no live element.
  if (!kelm_gui || index < 0 || index >= KELM_GUI_MAX_ELEMENTS) return nullptr;
  return slot_record(index);
}

int kelm_gui_num_elements() { return kelm_gui ? kelm_gui->count : 0; }

int kelm_gui_cursor_element() {
  if (!kelm_gui) return -1;
  for (int slot = kelm_gui->count - 1; slot >= 0; slot--)
    if (slot_record(slot)->flags & KELM_GUIE_HOVER) return slot;
  return -1;
}

guie *kelm_gui_element_at(int x, int y) {
  if (!kelm_gui) return nullptr;
  guie *found = nullptr;
  for (int i = 0; i < kelm_gui->count; i++) {
    guie *e = live(i);
    // Later elements cover earlier ones, so the search runs on to the end, unless an elevated
    // element has been found, which then keeps its place.
    if (contains(e, x, y) && !(found && (found->flags & KELM_GUIE_ON_TOP))) found = e;
  }
  return found;
}

void kelm_gui_elevate_element(guie *e) {
  if (e) e->flags |= KELM_GUIE_ON_TOP;
}

void kelm_gui_broadcast(int message, int kind) {
  if (!kelm_gui) return;
  int x = 0, y = 0, b = 0;
  kelm_get_mouse(&x, &y, &b);
  for (int i = 0; i < kelm_gui->count; i++) {
    guie *e = live(i);
    if (kind == KELM_GUIE_KIND_ANY || e->kind == kind) send(e, x, y, b, message);
  }
}

void kelm_gui_message(int index, int message) {
  int x = 0, y = 0, b = 0;
  kelm_get_mouse(&x, &y, &b);
  kelm_gui_message_ex(index, message, x, y, b);
}

void kelm_gui_message_ex(int index, int message, int x, int y, int buttons) {
  if (!kelm_gui || index < 0 || index >= kelm_gui->count) return;
  send(slot_record(index), x, y, buttons, message);
}

void kelm_gui_key_event(int key) {
  if (!kelm_gui) return;
  for (int i = 0; i < kelm_gui->count; i++) {
    guie *e = live(i);
    if (e->kind == KELM_GUIE_KIND_ALL_KEYS ||
        (e->kind == KELM_GUIE_KIND_TEXT_FIELD && (e->flags & KELM_GUIE_FOCUS)))
      send(e, key, 0, 0, KELM_GUI_KEY);
  }
}

// Leaves at most one element focused; null, or an element not in the list, clears the focus.
void kelm_gui_set_keyboard_focus(guie *focus) {
  if (!kelm_gui) return;
  for (int i = 0; i < kelm_gui->count; i++) {
    guie *e = live(i);
    if (e == focus)
      e->flags |= KELM_GUIE_FOCUS;
    else
      e->flags &= ~KELM_GUIE_FOCUS;
  }
}

guie *kelm_gui_get_keyboard_focus() {
  if (!kelm_gui) return nullptr;
  for (int i = 0; i < kelm_gui->count; i++)
    if (live(i)->flags & KELM_GUIE_FOCUS) return live(i);
  return nullptr;
}

void kelm_process_gui() {
  if (!kelm_gui || kelm_gui->count == 0) return;
  Pass p{};
  kelm_get_mouse(&p.x, &p.y, &p.b);
  p.now = kelm_get_time();
  p.d1 = dist2(p.x, p.y, click1_x, click1_y);
  p.gen = generation;
  const unsigned clears_before = clears;
  // Held while handlers run. A new return below this point would have to unlock first.
  kelm_lock_audio_plat();
  // Chosen once, so a handler that moves or elevates elements does not change the target halfway
  // through the pass.
  guie *target = kelm_gui_element_at(p.x, p.y);
  for (int i = kelm_gui->count - 1; i >= 0 && !p.stale(); i--) {
    if (i >= kelm_gui->count) continue;
    element_pass(p, live(i), target);
  }
  // Cleared even if no element took the click, so it cannot fire in a later pass.
  kelm_state.last_click_button = 0;
  // A list cleared by a handler keeps the clear's settings: no new press, no drop.
  if (clears == clears_before) {
    // After a clear with the button held, lmb_drop stays 0 until a pass sees the button up; that
    // release gives no drop, and the next press works normally.
    if (!p.b) drop_suppressed = false;
    lmb = p.b;
    lmb_drop = drop_suppressed ? 0 : p.b;
  }
  kelm_unlock_audio_plat();
}
