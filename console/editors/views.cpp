// The editor frame: the view switch that rebuilds the GUI element list of a view, the frame
// element under every view, the image buttons, and the keys that belong to the editors as a
// whole. The sprite, map, sfx and music views hold only the frame and the tabs for now.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/text.h"
#include "engine/vok.h"

namespace {

constexpr int kEsc = 41, kLeft = 80, kRight = 79;

int last_view_generated = -1;

// The sprite and map editors' drawing tool lives in the editor ints; 0 until first opened.
int &tool() { return pstate.editor_state[5]; }

KelmBitmap *icon(int n) {
  return pstate.resources ? static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, n, CVOK_TYPE_BITMAP))
                          : nullptr;
}

void show(const char *text, int ms) { zandev_shell().show_message(text, ms); }

bool ctrl_held() { return kelm_get_key_state(KELM_KEY_CTRL) != 0; }

int add(int x, int y, int w, int h, KelmGuiHandler handler, int v0 = 0, int v1 = 0) {
  const int i = kelm_add_guie(pstate.displays[0], x, y, w, h, 0, handler);
  if (guie *e = kelm_get_gui_element(i)) {
    e->val[0] = v0;
    e->val[1] = v1;
  }
  return i;
}

void clear_wheel() { kelm_state.mouse_wheel_copy_x = kelm_state.mouse_wheel_copy_y = 0; }

void build_code_view() {
  const int n = count_visible_tabs();
  const int current = pstate.current_tab;
  int first = n < 7 ? 0 : std::clamp(current - 6, 0, n - 7);
  if (code_tab(KQ_CODE_TABS - 1)->text[0] || current == KQ_CODE_TABS - 1)
    first = std::clamp(first, 0, std::max(0, n - 8));
  for (int k = 0; k < 8; k++)
    add(3 + 9 * k, 0, 9, 8, vhand_code_tab, first + k, k == 7 && first + k < n ? 1 : 0);
  ctext *f = current_code_tab();
  const int i = kelm_gui_add_ctext_field(pstate.displays[0], 0, 8, 128, 113, f);
  if (guie *e = kelm_get_gui_element(i)) e->handler = vhand_ctextfield_zandev;
  f->draw = draw_code;
  ctext_bound_scrolling_to_cursor(f, 0);
  if (puny_mode) show("puny font mode (ctrl-p)", 2000);
}

}  // namespace

void set_view(int v) {
  last_view_generated = v;
  detach_code_tabs();
  kelm_gui_clear();
  if (pstate.editor_view == 0 && pstate.displays[0]) {
    if (!pstate.saved_console) pstate.saved_console = kelm_create_bitmap(128, 128, 8);
    if (pstate.saved_console) kelm_blit(pstate.displays[0], pstate.saved_console, 0, 0, 0, 0, 128, 128);
  }
  if (v <= 0) {
    if (pstate.editor_view != 0) {
      if (pstate.saved_console && pstate.displays[0])
        kelm_blit(pstate.saved_console, pstate.displays[0], 0, 0, 0, 0, 128, 128);
      if (cart_state.cart && zandev_peek(&pstate, pstate.ram_cart, 0x5F37) != 1)
        zandev_reload(&pstate, cart_state.cart, 0, 0, 0x4300);
    }
    if (tool() == 0) tool() = 1;
    pstate.editor_view = 0;
    clear_wheel();
    return;
  }
  v = std::min(v, 5);
  if (tool() == 0) tool() = 1;
  pstate.editor_view = v;
  add(0, 0, 128, 128, vhand_editor_frame);
  for (int k = 0; k < 5; k++) add(82 + 9 * k, 0, 9, 8, vhand_button, 69 + 2 * k);
  if (v == 1) build_code_view();
  clear_wheel();
}

void vhand_button(guie *e, int, int, int buttons, int event) {
  const int n = e->val[0];
  KelmBitmap *pic = icon(n);
  if (!pic) return;  // a button without its picture is neither drawn nor clickable
  if (e->flags & KELM_GUIE_HOVER) pstate.pointer_sprite = buttons ? 94 : 93;
  if (event == KELM_GUI_DRAW) {
    bool active = (e->flags & KELM_GUIE_HOVER) && (e->flags & KELM_GUIE_PRESSED);
    if (n >= 69 && n <= 77) active |= pstate.editor_view == (n - 67) / 2;
    KelmBitmap *shown = active && icon(n + 1) ? icon(n + 1) : pic;
    kelm_draw_sprite(shown, e->target, 0, 0, e->x, e->y, shown->w, shown->h);
  } else if (event == KELM_GUI_CLICK) {
    if (n >= 69 && n <= 77) pstate.editor_view = (n - 67) / 2;
    pstate.view_rebuild_pending = 1;
  }
}

void vhand_editor_frame(guie *, int x, int y, int buttons, int event) {
  if (pstate.editor_view != 1) return;
  const bool status_area = x > 64 && y > 120;
  if (event == KELM_GUI_CLICK && status_area) {
    if (buttons & 2) {
      limit_warnings = !limit_warnings;
      show(limit_warnings ? "limit warnings: on" : "limit warnings: off", 700);
    } else if (ctrl_held() && (status_mode & 7) != 0) {
      status_mode ^= 8;
    } else {
      status_mode = (status_mode + 1) % 3;
    }
  }
  if (event != KELM_GUI_DRAW) return;
  int mx = 0, my = 0;
  kelm_get_mouse(&mx, &my, nullptr);
  char text[48];
  if (mx > 64 && my > 120) {
    static const char *const names[] = {"token count", "char count", "compressed capacity"};
    const char *name = status_mode == 9    ? "tweet char count"
                       : status_mode == 10 ? "compressed bytes"
                                           : names[std::clamp(status_mode, 0, 2)];
    kelm_draw_text_ex(pstate.displays[0], name, pstate.console_font, 1, 122, KELM_TEXT_ONE_COLOUR, 15);
  } else {
    const ctext *f = current_code_tab();
    snprintf(text, sizeof text, "line %d/%d", ctext_get_line_number_for_pos(f->text, f->cursor) + 1,
             ctext_get_line_number_for_pos(f->text, ctext_length(f)) + 1);
    kelm_draw_text_ex(pstate.displays[0], text, pstate.console_font, 1, 122, KELM_TEXT_ONE_COLOUR, 2);
  }
}

void process_editor_keypresses() {
  while (kelm_keypressed()) {
    const int c = kelm_readkey();
    const int view = pstate.editor_view;
    if (view == 0) continue;
    if (ctrl_held()) {
      const int k = c >= 'A' && c <= 'Z' ? c + 32 : c;
      if (c == 9 && view == 1) {
        const int visible = count_visible_tabs();
        const int shift = kelm_get_key_state(KELM_KEY_SHIFT) != 0;
        set_code_tab((pstate.current_tab + (shift ? visible - 1 : 1)) % visible);
        pstate.view_rebuild_pending = 1;
      } else if (k == 's') {
        CartNotes notes;
        do_quick_save(0, &notes);
        for (int i = 0; i < notes.count; i++) show(cart_note_text(notes, i), notes.note[i].ms);
        continue;
      } else if (k == 'p') {
        puny_mode = !puny_mode;
        show(puny_mode ? "puny font mode (ctrl-p)" : "puny font: off", puny_mode ? 2000 : 1500);
        continue;
      } else if (k == 'h' && view == 1) {
        search_across_tabs();
        continue;
      }
    }
    if (kelm_get_key_state(kEsc) == 3 && (c < 0 || c == 27)) {
      ctext *f = current_code_tab();
      if (view == 1 && f->prompt_active) {
        f->prompt_active = 0;
      } else {
        pstate.last_editor_view = view;
        set_view(0);
        while (kelm_keypressed()) kelm_readkey();
        return;
      }
      continue;
    }
    if (!ctrl_held() && kelm_get_key_state(KELM_KEY_ALT)) {
      if (kelm_get_key_state(kLeft) == 3 || kelm_get_key_state(kRight) == 3) {
        const bool left = kelm_get_key_state(kLeft) == 3;
        pstate.editor_view = left ? (view == 1 ? 5 : view - 1) : (view == 5 ? 1 : view + 1);
        block_kelmkey[left ? kLeft : kRight] = 1;
        pstate.view_rebuild_pending = 1;
        continue;
      }
    }
    if (c == 9) pstate.view_rebuild_pending = 1;
    if (view == 1) kelm_gui_key_event(c);
  }
}
