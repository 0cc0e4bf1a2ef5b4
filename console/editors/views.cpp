// The editor frame: the view switch that rebuilds the GUI element list of a view, the frame
// element under every view, the image buttons, and the keys that belong to the editors as a
// whole. The sprite, map, sfx and music views hold the frame, the tabs and their mode and
// layout buttons so far.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/carts/cart.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/gfx_clipboard.h"
#include "console/editors/layers.h"
#include "console/editors/services.h"
#include "console/editors/snapshots.h"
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

// The view buttons: two icons each (drawn, pressed), the code view's first.
constexpr int kCodeViewIcon = 69, kMusicViewIcon = kCodeViewIcon + 2 * (VIEW_MUSIC - VIEW_CODE);
bool is_view_icon(int n) { return n >= kCodeViewIcon && n <= kMusicViewIcon; }
EditorView view_of_icon(int n) { return static_cast<EditorView>(VIEW_CODE + (n - kCodeViewIcon) / 2); }

constexpr int kEsc = KELM_KEY_ESCAPE, kRight = KELM_KEY_RIGHT, kLeft = KELM_KEY_LEFT, kDown = KELM_KEY_DOWN,
              kUp = KELM_KEY_UP, kDelete = KELM_KEY_DELETE, kMinus = KELM_KEY_MINUS,
              kEquals = KELM_KEY_EQUALS;

int last_view_generated = -1;

KelmBitmap *icon(int n) { return editor_icon(n); }

void show(const char *text, int ms) { zandev_shell().show_message(text, ms); }

bool ctrl_held() { return kelm_get_key_state(KELM_KEY_CTRL) != 0; }
bool shift_held() { return kelm_get_key_state(KELM_KEY_SHIFT) != 0; }
bool key_pressed(int scancode) { return kelm_get_key_state(scancode) == KELM_KEYSTATE_PRESSED; }

void clear_wheel() { kelm_state.mouse_wheel_copy_x = kelm_state.mouse_wheel_copy_y = 0; }

sfx_record *current_sfx_record() {
  return cart_state.cart ? &cart_state.cart->sfx[std::clamp(ed::at(ed::kCurrentSfx), 0, 63)] : nullptr;
}

void build_code_view() {
  const int n = count_visible_tabs();
  const int current = pstate.current_tab;
  int first = n < 7 ? 0 : std::clamp(current - 6, 0, n - 7);
  if (code_tab(KQ_CODE_TABS - 1)->text[0] || current == KQ_CODE_TABS - 1)
    first = std::clamp(first, 0, std::max(0, n - 8));
  for (int k = 0; k < 8; k++)
    add_view_element(3 + 9 * k, 0, 9, 8, vhand_code_tab, first + k, k == 7 && first + k < n ? 1 : 0);
  ctext *f = current_code_tab();
  if (const char *mode = text_entry_message()) show(mode, 2000);
  const int i = kelm_gui_add_ctext_field(pstate.displays[0], 0, 8, 128, 113, f);
  if (guie *e = kelm_get_gui_element(i)) e->handler = vhand_ctextfield_zandev;
  f->draw = draw_code;
  ctext_bound_scrolling_to_cursor(f, 0);
}

// The sprite and map views' parts that exist so far: the two layout buttons and the canvas.
void build_canvas_view(int layout, KelmGuiHandler canvas, int normal_x, int normal_y, int normal_w,
                       int normal_h) {
  add_view_element(4, 0, 8, 8, vhand_button, 83);
  add_view_element(12, 0, 8, 8, vhand_button, 85);
  if (layout == ed::kLayoutFullScreen) {
    add_view_element(0, 0, 128, 128, canvas);
  } else if (layout == ed::kLayoutLarge) {
    add_view_element(0, canvas == vhand_map_editor ? 8 : 9, 128, 112, canvas);
  } else {
    // Later elements lie on top for hit tests and draw later: the order is the layout's.
    const bool sheet = canvas == vhand_gfx_spriter;
    add_view_element(normal_x, normal_y, normal_w, normal_h, canvas);
    if (sheet) add_view_element(80, 11, 40, 36, vhand_gfx_palette);
    if (!sheet) add_view_element(0, 80, 128, 8, vhand_map_info);
    // The sprite chooser under the canvas serves both editors.
    for (int k = 0; k < 6; k++) add_view_element(8 + 10 * k, 77, 8, 8, vhand_tool_button, k + 1);
    if (sheet) {
      add_view_element(79, 51, 7, 7, vhand_brush);
      for (ed::Slot s : {ed::kBrushSize, ed::kGfxZoom})
        if (guie *e = kelm_get_gui_element(
                add_view_element(89, s == ed::kBrushSize ? 51 : 60, 32, 7, vhand_cute_slider)))
          e->data = &ed::at(s);
      for (int f = 0; f < 8; f++) add_view_element(78 + 6 * f, 68, 7, 9, vhand_sprite_prop_toggle, f);
    }
    add_view_element(79, 78, 22, 8, vhand_current_sprite);
    add_view_element(0, 88, 128, 32, vhand_gfx_navigator);
    for (int b = 0; b < 4; b++) add_view_element(95 + 8 * b, 78, 9, 9, vhand_gfx_bank_button, b);
  }
}

void build_music_view() {
  add_view_element(4, 0, 10, 8, vhand_button, 13);
  add_view_element(14, 0, 10, 8, vhand_button, 15);
  if (ed::at(ed::kMusicMode) == ed::kMusicOverview) add_view_element(32, 0, 38, 8, vhand_button, 17);
  add_music_view_elements();
}

// Tab's layouts of the sprite and map views: normal, large canvas or the whole screen;
// shift+Tab goes to the whole screen and is remembered.
void cycle_layout(int32_t &layout) {
  int32_t &choice = ed::at(ed::kFullScreenChoice);
  if (!shift_held()) {
    layout = layout != ed::kLayoutNormal ? ed::kLayoutNormal
             : choice                    ? ed::kLayoutFullScreen
                                         : ed::kLayoutLarge;
  } else if (layout == ed::kLayoutNormal) {
    choice = 1;
    layout = ed::kLayoutFullScreen;
  } else {
    layout = choice ? ed::kLayoutLarge : ed::kLayoutFullScreen;
    choice = !choice;
  }
}

void snapshot_before_key(int view) {
  if (view == VIEW_SPRITES) backup_gfx();
  if (view == VIEW_MAP) push_map_undo(0);
}

// The keys of the sprite and map views that step the current sprite, colour and zoom, and
// the animation loop marks.
void sprite_and_map_keys(int c) {
  if (ctrl_held() && (c == 'h' || c == 'H')) ed::at(ed::kHexMode) = !ed::at(ed::kHexMode);
  if (key_pressed(kMinus)) switch_sprite(shift_held() ? -16 : -1);
  if (key_pressed(kEquals)) switch_sprite(shift_held() ? 16 : 1);
  if (!ctrl_held()) {
    const int step = c == 'q' || c == 'a'   ? -1
                     : c == 'w' || c == 'z' ? 1
                     : c == 'Q' || c == 'A' ? -16
                     : c == 'W' || c == 'Z' ? 16
                                            : 0;
    if (step) switch_sprite(step);
    if (c == '1' || c == '2')
      ed::at(ed::kCurrentColour) = (ed::at(ed::kCurrentColour) + (c == '1' ? 15 : 1)) & 15;
  }
  if (c == '<') switch_zoom(1);
  if (c == '>') switch_zoom(-1);
  if (c == 'l' || c == 'L') {
    int32_t &start = ed::at(ed::kAnimLoopStart), &end = ed::at(ed::kAnimLoopEnd);
    const int cs = ed::current_sprite();
    char text[48];
    if (start < 0 || end >= 0) {
      start = cs;
      end = -1;
      snprintf(text, sizeof text, "set loop start: sprite %d", cs);
    } else if (start < cs) {
      end = cs;
      snprintf(text, sizeof text, "set loop end: sprite %d", cs);
    } else {
      start = end = -1;
      snprintf(text, sizeof text, "set loop: off");
    }
    show(text, 2000);
  }
  // Enter drops the sprite selection in both views; in the map view it also puts down the
  // lifted cells and drops the map selection.
  if (c == 13) {
    kelm_clear_bitmap(gfx_layers()->selection);
    if (pstate.editor_view == VIEW_MAP) map_deselect();
    show("cleared selection", pstate.editor_view == VIEW_MAP ? 1000 : 1800);
  }
}

}  // namespace

void clear_selected_region() {
  zandev_cart *cart = cart_state.cart;
  const int view = pstate.editor_view;
  if (!cart || (view != VIEW_SPRITES && view != VIEW_MAP)) return;
  int x0, y0, x1, y1;
  get_selected_area(view == VIEW_SPRITES ? gfx_layers() : map_layers(), &x0, &y0, &x1, &y1);
  KelmBitmap *b = view == VIEW_SPRITES ? cart->gfx : cart->map;
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, b->w - 1), y1 = std::min(y1, b->h - 1);
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++) b->rows[y][x] = 0;
  if (view == VIEW_SPRITES)
    for (int sy = y0 / 8; sy <= y1 / 8; sy++)
      for (int sx = x0 / 8; sx <= x1 / 8; sx++) cart->flags[sy * 16 + sx] = 0;
}

int add_view_element(int x, int y, int w, int h, KelmGuiHandler handler, int v0, int v1, int v2) {
  const int i = kelm_add_guie(pstate.displays[0], x, y, w, h, 0, handler);
  if (guie *e = kelm_get_gui_element(i)) {
    e->val[0] = v0;
    e->val[1] = v1;
    e->val[2] = v2;
  }
  return i;
}

void forget_built_view() { last_view_generated = -1; }

void set_view(EditorView v) {
  // The sfx view shows the same sfx when it is entered again. Leaving it hands copy and paste
  // in the music view to the pattern range. A rebuild of the sfx view itself (a speed change,
  // a toggle) keeps its note selection: otherwise the next copy or delete would act on whole
  // sfx instead of the notes the user selected.
  if (last_view_generated == VIEW_SFX) {
    ed::at(ed::kShownSfx) = std::clamp(ed::at(ed::kCurrentSfx), 0, 63);
    if (v != VIEW_SFX) ed::at(ed::kRangeSelected) = 1;
  } else if (v == VIEW_SFX) {
    set_current_sfx(ed::at(ed::kShownSfx));
  }
  last_view_generated = v;
  detach_code_tabs();
  kelm_gui_clear();
  ed::at(ed::kAnimLoopStart) = ed::at(ed::kAnimLoopEnd) = -1;
  if (pstate.editor_view == VIEW_PROMPT && pstate.displays[0]) {
    if (!pstate.saved_console) pstate.saved_console = kelm_create_bitmap(128, 128, 8);
    if (pstate.saved_console) kelm_blit(pstate.displays[0], pstate.saved_console, 0, 0, 0, 0, 128, 128);
  }
  if (v <= 0) {
    if (pstate.editor_view != VIEW_PROMPT) {
      if (pstate.saved_console && pstate.displays[0])
        kelm_blit(pstate.saved_console, pstate.displays[0], 0, 0, 0, 0, 128, 128);
      if (cart_state.cart && zandev_peek(&pstate, pstate.ram_cart, REG_KEEP_MEMORY) != 1)
        zandev_reload(&pstate, cart_state.cart, 0, 0, 0x4300);
    }
    if (ed::tool() == 0) ed::tool() = 1;
    pstate.editor_view = VIEW_PROMPT;
    clear_wheel();
    return;
  }
  v = std::min(v, VIEW_MUSIC);
  if (ed::tool() == 0) {
    ed::tool() = 1;
    if (v == VIEW_MAP) ed::sel_w() = ed::sel_h() = 1;  // the first visit lands in the map editor
  }
  pstate.editor_view = static_cast<EditorView>(v);
  add_view_element(0, 0, 128, 128, vhand_editor_frame);
  for (int k = 0; k <= VIEW_MUSIC - VIEW_CODE; k++)
    add_view_element(82 + 9 * k, 0, 9, 8, vhand_button, kCodeViewIcon + 2 * k);
  if (v == VIEW_CODE) build_code_view();
  if (v == VIEW_SPRITES) {
    const int zoom = ed::at(ed::kGfxZoom);
    ed::sel_w() = ed::sel_h() = zoom < 0 ? 1 : 1 << std::min(zoom, 3);
    build_canvas_view(ed::at(ed::kGfxLayout), vhand_gfx_spriter, 8, 11, 64, 64);
  }
  if (v == VIEW_MAP) {
    ed::sel_w() = std::max(1, (int)ed::sel_w());
    ed::sel_h() = std::max(1, (int)ed::sel_h());
    build_canvas_view(ed::at(ed::kMapLayout), vhand_map_editor, 0, 8, 128, 68);
  }
  if (v == VIEW_SFX) build_sfx_editor_view();
  if (v == VIEW_MUSIC) build_music_view();
  clear_wheel();
}

void vhand_button(guie *e, int, int, int buttons, int event) {
  const int n = e->val[0];
  KelmBitmap *pic = icon(n);
  if (!pic) return;  // a button without its picture is neither drawn nor clickable
  const int view = pstate.editor_view;
  if (e->flags & KELM_GUIE_HOVER) pstate.pointer_icon = buttons ? 94 : 93;
  if (event == KELM_GUI_DRAW) {
    bool active = (e->flags & KELM_GUIE_HOVER) && (e->flags & KELM_GUIE_PRESSED);
    const sfx_record *sfx = current_sfx_record();
    if (is_view_icon(n)) active |= view == view_of_icon(n);
    if ((n == 61 || n == 63) && sfx)
      active |= sfx->editor_mode == (n == 61 ? SFX_EDIT_PITCH : SFX_EDIT_TRACKER);
    if (n == 13 || n == 15)
      active |= ed::at(ed::kMusicMode) == (n == 13 ? ed::kMusicPatterns : ed::kMusicOverview);
    if ((n == 83 || n == 85) && (view == VIEW_SPRITES || view == VIEW_MAP))
      active |= ed::at(view == VIEW_SPRITES ? ed::kGfxLayout : ed::kMapLayout) ==
                (n == 83 ? ed::kLayoutNormal : ed::kLayoutLarge);
    if (n == 17) active = ed::at(ed::kOverviewShowsSfx) != 0;
    // The tracker button of a waveform instrument shows the wave's pictures.
    const int m = n == 63 && sfx && (sfx->loop_start & 128) && icon(11) ? 11 : n;
    KelmBitmap *shown = active && icon(m + 1) ? icon(m + 1) : icon(m);
    kelm_draw_sprite(shown, e->target, 0, 0, e->x, e->y, shown->w, shown->h);
  } else if (event == KELM_GUI_CLICK) {
    if (view == VIEW_SFX) {
      const int step = ctrl_held() ? 4 : 1;
      if (n == 49 || n == 51) set_current_sfx(ed::at(ed::kCurrentSfx) + (n == 49 ? -step : step));
      const int now = ed::at(ed::kCurrentSfx);
      ed::at(ed::kSelectedSfxLast) = now;
      if (!shift_held()) {
        ed::at(ed::kSelectedSfxFirst) = now;
      } else if (ed::at(ed::kSelectedSfxFirst) != now) {
        char text[40];
        snprintf(text, sizeof text, "selected sfx %d..%d", (int)ed::at(ed::kSelectedSfxFirst), now);
        show(text, 1000);
      }
    }
    if (view == VIEW_MUSIC && (n == 49 || n == 51)) {
      int32_t &scroll = ed::at(ed::kPatternScroll);
      scroll = std::clamp(scroll + (n == 49 ? -1 : 1) * (ctrl_held() ? 4 : 1), 0, 59);
    }
    if ((n == 61 || n == 63) && current_sfx_record())
      current_sfx_record()->editor_mode = n == 61 ? SFX_EDIT_PITCH : SFX_EDIT_TRACKER;
    if ((n == 83 || n == 85) && (view == VIEW_SPRITES || view == VIEW_MAP)) {
      ed::at(view == VIEW_SPRITES ? ed::kGfxLayout : ed::kMapLayout) =
          n == 83 ? ed::kLayoutNormal : ed::kLayoutLarge;
      if (n == 85) ed::at(ed::kFullScreenChoice) = 0;
    }
    if (is_view_icon(n)) pstate.editor_view = view_of_icon(n);
    if (n == 13 || n == 15) ed::at(ed::kMusicMode) = n == 13 ? ed::kMusicPatterns : ed::kMusicOverview;
    if (n == 17) ed::at(ed::kOverviewShowsSfx) = !ed::at(ed::kOverviewShowsSfx);
    pstate.rebuild_view = 1;
  }
}

void vhand_editor_frame(guie *, int x, int y, int buttons, int event) {
  const int view = pstate.editor_view;
  if (view == VIEW_SPRITES || view == VIEW_MAP) {
    // The wheel reaches the frame as its event, with the vertical steps (up positive) in y.
    const int w = event == KELM_GUI_WHEEL ? y : 0;
    if (w != 0) switch_zoom(-w);
    return;
  }
  if (view != VIEW_CODE) return;
  const bool status_area = x > 64 && y > 120;
  if (event == KELM_GUI_CLICK && status_area) {
    if (buttons & 2) {
      limit_warnings = !limit_warnings;
      show(limit_warnings ? "limit warnings: on" : "limit warnings: off", 700);
    } else if (ctrl_held() && (status_mode & STATUS_COUNT_MASK) != STATUS_TOKENS) {
      status_mode ^= STATUS_OTHER_WAY;
    } else {
      status_mode = (status_mode + 1) % STATUS_COUNTS;
    }
  }
  if (event != KELM_GUI_DRAW) return;
  int mx = 0, my = 0;
  kelm_get_mouse(&mx, &my, nullptr);
  char text[48];
  if (mx > 64 && my > 120) {
    static const char *const names[STATUS_COUNTS] = {"token count", "char count", "compressed capacity"};
    const char *name = status_mode == STATUS_TWEET_CHARS ? "tweet char count"
                       : status_mode == STATUS_COMPRESSED_BYTES
                           ? "compressed bytes"
                           : names[std::clamp(status_mode, 0, STATUS_COUNTS - 1)];
    kelm_draw_text_ex(pstate.displays[0], name, pstate.console_font, 1, 122, KELM_TEXT_ONE_COLOUR, 15);
  } else {
    const ctext *f = current_code_tab();
    snprintf(text, sizeof text, "line %d/%d", ctext_get_line_number_for_pos(f->text, f->cursor) + 1,
             ctext_get_line_number_for_pos(f->text, ctext_length(f)) + 1);
    kelm_draw_text_ex(pstate.displays[0], text, pstate.console_font, 1, 122, KELM_TEXT_ONE_COLOUR, 2);
  }
}

namespace {

// The word under the code cursor goes to the prompt's help; true when the prompt took over.
bool help_for_cursor_word() {
  std::string word;
  if (!code_cursor_word(&word)) {
    show("no help topic under cursor", 1500);
    return false;
  }
  pstate.last_editor_view = VIEW_CODE;
  set_view(VIEW_PROMPT);
  editor_shell().print_help_topic(nullptr);  // no topic: the word under the code cursor
  return true;
}

}  // namespace

namespace {

// What a key's handler did with it: left it to the keys after (the view's own included), took
// it (the next key follows), or ended the frame's keys (the view changed).
enum class KeyTaken { no, yes, frame_ends };

// Shows each note of a quick load or save.
void show_notes(const CartNotes &notes) {
  for (int i = 0; i < notes.count; i++) show(cart_note_text(notes, i), notes.note[i].ms);
}

// Ctrl-tab: the next code tab (with shift the one before); the views still see the tab key.
KeyTaken next_code_tab(EditorView, int) {
  const int visible = count_visible_tabs();
  set_code_tab((pstate.current_tab + (shift_held() ? visible - 1 : 1)) % visible);
  return KeyTaken::no;
}

// Ctrl-j, ctrl-k, ctrl-p: hiragana, katakana and puny font entry, each a toggle.
KeyTaken text_entry_key(EditorView, int k) {
  const bool was_kana = kana_mode, was_katakana = kana_katakana, was_puny = puny_mode;
  set_text_entry_mode(k);
  if (k == 'p' && was_puny)
    show("puny font: off", 1500);
  else if (k != 'p' && was_kana && !kana_mode)
    show(was_katakana ? "katakana mode: off" : "hiragana mode: off", 1500);
  if (const char *mode = text_entry_message()) show(mode, 2000);
  return KeyTaken::yes;
}

// Ctrl-r: load the cart again from its file and run it from the prompt.
KeyTaken quick_run(EditorView view, int) {
  CartNotes notes;
  do_quick_load(&notes);
  show_notes(notes);
  pstate.pending_command = COMMAND_RUN;
  pstate.last_editor_view = view;
  set_view(VIEW_PROMPT);
  editor_shell().draw_command_line();
  zandev_shell().cursor_cr();
  return KeyTaken::frame_ends;
}

KeyTaken quick_save(EditorView, int) {
  CartNotes notes;
  do_quick_save(0, &notes);
  show_notes(notes);
  // A version of the file kept before the save is named again at the prompt.
  if (remember_kept_backup(notes)) show("saved; drive's file kept in backup", 1500);
  return KeyTaken::yes;
}

// The answer to "file changed on drive. save? y/n": y keeps the drive's file and saves; n,
// Escape, Enter and every other key save nothing (those three are taken by the answer).
KeyTaken drive_change_answer(EditorView view, int c) {
  if (c == 'y' || c == 'Y') return quick_save(view, c);  // the same save again is the yes
  const bool escape = c == 27 || kelm_get_key_state(kEsc) == KELM_KEYSTATE_PRESSED;
  if (c < 0 && !escape) return KeyTaken::no;  // a key with no character (shift) answers nothing
  working_cart_drive_question_dropped();
  show("not saved", 0);
  return c == 'n' || c == 'N' || c == 13 || escape ? KeyTaken::yes : KeyTaken::no;
}

KeyTaken search_tabs(EditorView, int) {
  search_across_tabs();
  return KeyTaken::yes;
}

KeyTaken grid_lines(EditorView, int) {
  show(editor_shell().toggle_gfx_grid_lines() ? "gridlines on (ctrl-g)" : "gridlines off (ctrl-g)", 1500);
  return KeyTaken::yes;
}

KeyTaken cursor_word_help(EditorView, int) {
  return help_for_cursor_word() ? KeyTaken::frame_ends : KeyTaken::yes;
}

// No editor's keys come at the prompt, so it stands for every editor view in the table below.
constexpr EditorView kEveryView = VIEW_PROMPT;

// The keys held with ctrl in every editor or in one view; letters in lower case, tab by its code.
constexpr struct {
  int key;
  EditorView view;
  KeyTaken (*run)(EditorView view, int key);
} kControlKeys[] = {
    {9, kEveryView, next_code_tab},    {'j', kEveryView, text_entry_key}, {'k', kEveryView, text_entry_key},
    {'p', kEveryView, text_entry_key}, {'r', kEveryView, quick_run},      {'s', kEveryView, quick_save},
    {'h', VIEW_CODE, search_tabs},     {'g', VIEW_SPRITES, grid_lines},   {'u', VIEW_CODE, cursor_word_help},
};

KeyTaken control_key(EditorView view, int k) {
  for (const auto &entry : kControlKeys)
    if (entry.key == k && (entry.view == kEveryView || entry.view == view)) return entry.run(view, k);
  return KeyTaken::no;
}

// Escape closes the code view's prompt line, else goes back to the prompt.
KeyTaken escape_key(EditorView view) {
  ctext *f = current_code_tab();
  if (view == VIEW_CODE && f->prompt_active) {
    f->prompt_active = 0;
    return KeyTaken::yes;
  }
  pstate.last_editor_view = view;
  set_view(VIEW_PROMPT);
  while (kelm_keypressed()) kelm_readkey();
  return KeyTaken::frame_ends;
}

// Alt with left or right: the view before or after, round from music to code.
bool cycle_view(EditorView view) {
  if (!key_pressed(kLeft) && !key_pressed(kRight)) return false;
  const bool left = key_pressed(kLeft);
  pstate.editor_view = static_cast<EditorView>(left ? (view == VIEW_CODE ? VIEW_MUSIC : view - 1)
                                                    : (view == VIEW_MUSIC ? VIEW_CODE : view + 1));
  block_kelmkey[left ? kLeft : kRight] = 1;
  pstate.rebuild_view = 1;
  return true;
}

// Tab changes each view's layout or mode.
void tab_key(EditorView view) {
  if (view == VIEW_SPRITES) cycle_layout(ed::at(ed::kGfxLayout));
  if (view == VIEW_MAP) cycle_layout(ed::at(ed::kMapLayout));
  if (view == VIEW_SFX && current_sfx_record()) current_sfx_record()->editor_mode ^= 1;
  if (view == VIEW_MUSIC) ed::at(ed::kMusicMode) ^= 1;
  pstate.rebuild_view = 1;
}

void sprite_and_map_view_key(EditorView view, int c, int k, bool ctrl) {
  sprite_and_map_keys(c);
  const bool sprites = view == VIEW_SPRITES;
  if (ctrl && (k == 'z' || k == 'y')) (sprites ? undo_gfx : undo_map)(k == 'y' || (k == 'z' && shift_held()));
  if (ctrl && k == 'a') (sprites ? sprite_select_all : map_select_all)();
  if (ctrl && (k == 'c' || k == 'x')) (sprites ? sprite_copy : map_copy)(k == 'x');
  if (sprites && ctrl && (k == 'v' || k == 'b')) sprite_paste(k == 'b');
  if (!sprites && ctrl && k == 'v') map_paste_move();
  const bool arrow_key = key_pressed(kLeft) || key_pressed(kRight) || key_pressed(kUp) || key_pressed(kDown);
  const bool alt = kelm_get_key_state(KELM_KEY_ALT);
  if (sprites && !ctrl && !alt && (k == 'f' || k == 'h' || k == 'r' || k == 'v' || arrow_key)) sprite_op(k);
  if (!sprites && !alt && arrow_key) map_op(k);
  if (!ctrl && (c == 8 || key_pressed(kDelete))) {
    dbmp *map = map_layers();
    if (sprites) {
      backup_gfx();
      clear_selected_region();
    } else if (map->floating) {
      push_map_undo(0);
      map->floating = kelm_destroy_bitmap(map->floating);
      kelm_clear_bitmap(map->selection);
    } else {
      push_map_undo(0);
      clear_selected_region();
    }
  }
  if (sprites)
    sync_shared_gfx_to_map();
  else
    sync_shared_map_to_gfx();
}

// One key of the editor shown: the ctrl keys, Escape, the view cycling, tab, then the view's own.
KeyTaken editor_key(EditorView view, int c) {
  if (cart_state.drive_change_asked == CART_SAVE_IN_EDITOR)
    if (const KeyTaken taken = drive_change_answer(view, c); taken != KeyTaken::no) return taken;
  const bool ctrl = ctrl_held();
  const int k = c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (ctrl)
    if (const KeyTaken taken = control_key(view, k); taken != KeyTaken::no) return taken;
  if (kelm_get_key_state(kEsc) == KELM_KEYSTATE_PRESSED && (c < 0 || c == 27)) return escape_key(view);
  if (!ctrl && kelm_get_key_state(KELM_KEY_ALT) && cycle_view(view)) return KeyTaken::yes;
  if (c == 9) tab_key(view);
  if (view == VIEW_CODE) {
    kelm_gui_key_event(c);
  } else if (view == VIEW_SPRITES || view == VIEW_MAP) {
    sprite_and_map_view_key(view, c, k, ctrl);
  } else {
    if (ctrl && (k == 'z' || k == 'y')) undo_audio(k == 'y' || (k == 'z' && shift_held()));
    audio_view_key(c);
  }
  return KeyTaken::yes;
}

}  // namespace

void process_editor_keypresses() {
  bool snapshot = true;
  audio_keys_frame_start();
  while (kelm_keypressed()) {
    const int c = kelm_readkey();
    const EditorView view = pstate.editor_view;
    if (view == VIEW_PROMPT) continue;
    // One snapshot before each key of the sprite and map views, until a key that makes its
    // own undo step (or a key without a character) turns them off for the rest of the frame.
    if (c == 's' || c == ' ' || c == 'y' || c == 'z' || c == 'h' || c == -1 ||
        (view == VIEW_MAP && (c == 'v' || c == 'x')))
      snapshot = false;
    if (snapshot) snapshot_before_key(view);
    if (editor_key(view, c) == KeyTaken::frame_ends) return;
  }
}
