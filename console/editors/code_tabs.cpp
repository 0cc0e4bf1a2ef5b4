// The 16 code tabs: the current tab, the capacity rule that keeps the joined code within its
// limit, the tab buttons with their preview, and the search that continues across tabs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/carts/cart.h"
#include "console/editors/audio_clip.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/editors/layers.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/token.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/text.h"

namespace {

constexpr int kTabCapacity = KQ_CODE_BUFFER;  // each tab's storage; the capacity rule bounds the sum

ctext *tabs[KQ_CODE_TABS];
int dormant_token_count = 0;

void show(const char *text, int ms) { zandev_shell().show_message(text, ms); }

int tab_width_pixels() { return app.tab_width > 0 ? 4 * std::min(app.tab_width, 4) : 4; }

}  // namespace

ctext *code_tab(int n) {
  if (n < 0 || n >= KQ_CODE_TABS) return nullptr;
  if (!tabs[n]) {
    tabs[n] = kelm_create_ctext(nullptr, kTabCapacity);
    tabs[n]->char_w = 4;
    tabs[n]->line_h = 6;
    tabs[n]->tab_w = tab_width_pixels();
    tabs[n]->draw = draw_code;
  }
  // The machine record is zeroed when the console starts again; the tabs live on.
  pstate.code_tabs[n] = tabs[n];
  return tabs[n];
}

ctext *current_code_tab() {
  const int n = std::clamp((int)pstate.current_tab, 0, KQ_CODE_TABS - 1);
  ctext *t = code_tab(n);
  pstate.code_tabs[KQ_CODE_TABS] = t;
  return t;
}

// The help lookup reads the tab being edited where the machine record holds it (its last slot,
// kept by every change of tab), as the shell sees it.
bool code_cursor_word(std::string *word) {
  const ctext *f = static_cast<const ctext *>(pstate.code_tabs[KQ_CODE_TABS]);
  if (!f) return false;
  int start = 0, end = 0;
  ctext_word_at(f, f->cursor, &start, &end);
  const int n = std::min(end - start, 255);
  if (n <= 0 || f->text[start] == '\n') return false;
  word->assign(f->text + start, static_cast<size_t>(n));
  return true;
}

void detach_code_tabs() {
  for (ctext *t : tabs)
    if (t) t->element = nullptr;
}

int total_code_length() {
  int sum = 0;
  for (int i = 0; i < KQ_CODE_TABS; i++) sum += ctext_length(code_tab(i));
  return sum;
}

int count_visible_tabs() {
  for (int i = KQ_CODE_TABS - 1; i > 0; i--)
    if (code_tab(i)->text[0] || i == pstate.current_tab) return i + 1;
  return 1;
}

void calculate_dormant_tokens() {
  dormant_token_count = 0;
  for (int i = 0; i < KQ_CODE_TABS; i++)
    if (i != pstate.current_tab) dormant_token_count += count_tokens(code_tab(i)->text);
}

int dormant_tokens() { return dormant_token_count; }

void set_code_tab(int n) {
  pstate.current_tab = std::clamp(n, 0, KQ_CODE_TABS - 1);
  current_code_tab();
  invalidate_capacity_cache();
  const int total = total_code_length();
  for (int i = 0; i < KQ_CODE_TABS; i++) {
    ctext *t = code_tab(i);
    t->capacity = std::max(0, kEditorCodeLimit - (total - ctext_length(t)));
  }
  calculate_dormant_tokens();
}

void vhand_code_tab(guie *e, int, int, int, int event) {
  const int visible = count_visible_tabs();
  if (visible <= app.visible_tab_count - 2)
    show("removed empty tabs", 1000);
  else if (visible == app.visible_tab_count - 1)
    show("removed empty tab", 1000);
  app.visible_tab_count = visible;
  const int n = e->val[0];
  if (n > visible) return;
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    const bool add = n == visible;
    const int fill = add ? 8 : (n == pstate.current_tab && visible >= 2) ? 7 : 14;
    const int label = add ? 14 : 8;
    kelm_rectfill(t, e->x + 2, e->y + 1, e->x + e->w - 2, e->y + e->h - 1, (uint32_t)fill);
    kelm_line(t, e->x, e->y + 3, e->x, e->y + e->h - 1, (uint32_t)fill);
    kelm_line(t, e->x + 1, e->y + 2, e->x + 1, e->y + e->h - 1, (uint32_t)fill);
    char text[4];
    snprintf(text, sizeof text, add ? "+" : "%x", n);
    kelm_draw_text_ex(t, text, pstate.console_font, e->x + 3, e->y + 2, KELM_TEXT_ONE_COLOUR,
                      (uint32_t)label);
    if (e->val[1] && n != visible - 1) {
      kelm_putpixel(t, e->x + 10, e->y + 4, 14);
      kelm_putpixel(t, e->x + 12, e->y + 4, 14);
    }
  } else if (event == KELM_GUI_CLICK) {
    set_code_tab(n);
    pstate.rebuild_view = 1;
  }
}

void draw_code_tab_preview() {
  if (pstate.editor_view != VIEW_CODE) return;
  const int i = kelm_gui_cursor_element();
  const guie *e = i >= 0 ? kelm_get_gui_element(i) : nullptr;
  if (!e || e->handler != vhand_code_tab || e->val[0] >= count_visible_tabs()) return;
  const char *text = code_tab(e->val[0])->text;
  auto line_of = [&](int n) {
    const int s = ctext_get_pos_for_line_number(text, n);
    return std::string(text + s, (size_t)(ctext_line_end(text, s) - s));
  };
  std::string line = line_of(0);
  if (line.size() < 3) line = line_of(1);
  if (line.compare(0, 2, "--") != 0) return;
  KelmBitmap *d = pstate.displays[0];
  kelm_rectfill(d, 0, 8, 127, 16, 14);
  kelm_draw_text_ex(d, line.c_str(), pstate.console_font, 1, 10, KELM_TEXT_ONE_COLOUR, 15);
}

void search_across_tabs() {
  ctext *cur = current_code_tab();
  if (!cur->search[0]) return;
  if (ctext_find(cur->text, cur->search, cur->cursor + 2) >= 0) {
    ctext_search_for_string(cur, 1);
    return;
  }
  const int visible = count_visible_tabs();
  for (int i = 1; i <= visible; i++) {
    const int n = (pstate.current_tab + i) % visible;
    ctext *t = code_tab(n);
    const int hit = ctext_find(t->text, cur->search, 0);
    if (hit < 0) continue;
    if (t != cur) memcpy(t->search, cur->search, sizeof t->search);
    set_code_tab(n);
    t->cursor = t->sel_start = hit;
    t->sel_end = hit + (int)strlen(t->search);
    t->search_hit = 1;
    ctext_bound_scrolling_to_cursor(t, 52);
    pstate.rebuild_view = 1;
    return;
  }
  show("not found", 1000);
}

void reset_editor_state() {
  reset_saved_sfx_cursors();
  // Selections index the cart they were made on: kept, they would act on the new one's cells.
  drop_picture_selections();
  drop_sfx_selections();
  forget_built_view();
  status_mode = STATUS_TOKENS;
  limit_warnings = 1;
}

// ---- the machine's view of the tabs ---------------------------------------------------------

namespace {

const char *tab_text(int n) { return n >= 0 && n < KQ_CODE_TABS ? code_tab(n)->text : nullptr; }

void set_tab_text(int n, const char *text) {
  if (n < 0 || n >= KQ_CODE_TABS) return;
  ctext *t = code_tab(n);
  t->capacity = kTabCapacity;
  ctext_set_text(t, text);
  // A cart filling the tabs is no removal of tabs.
  app.visible_tab_count = 0;
  if (n == KQ_CODE_TABS - 1) set_code_tab(pstate.current_tab);
}

void reset_cursor() {
  ctext *t = current_code_tab();
  t->cursor = t->sel_start = t->sel_end = 0;
  t->scroll_x = t->scroll_y = 0;
}

// Lines count from 1 here, as error messages give them; the field counts them from 0.
int navigate(int line, int tab, int margin) {
  const ctext *editing = current_code_tab();
  // only the error's own tab can already be there: the same line number in another tab is not
  if (pstate.current_tab == tab && ctext_get_line_number_for_pos(editing->text, editing->cursor) + 1 == line)
    return 0;
  set_code_tab(tab);
  ctext *t = current_code_tab();
  t->cursor = t->sel_start = t->sel_end = ctext_get_pos_for_line_number(t->text, std::max(0, line - 1));
  ctext_bound_scrolling_to_cursor(t, margin);
  return 1;
}

void set_tab_stop_width(int pixels) {
  for (int i = 0; i < KQ_CODE_TABS; i++) code_tab(i)->tab_w = pixels;
}

}  // namespace

void zandev_install_editor_services() {
  static const EditorServices services = {
      .set_view = set_view,
      .process_editor_keypresses = process_editor_keypresses,
      .draw_code_tab_preview = draw_code_tab_preview,
      .invalidate_capacity_cache = invalidate_capacity_cache,
      .reset_editor_state = reset_editor_state,
      .invalidate_ctext_colors = invalidate_ctext_colors,
      .zandev_code_tab_text = tab_text,
      .zandev_set_code_tab_text = set_tab_text,
      .count_visible_tabs = count_visible_tabs,
      .reset_code_tab_cursor = reset_cursor,
      .zandev_navigate_code_editor = navigate,
      .zandev_set_tab_stop_width = set_tab_stop_width,
      .map_deselect = map_deselect,
      .map_drop_floating = map_drop_floating,
  };
  zandev_editors.install(&services);
}

void zandev_start_code_tabs() {
  detach_code_tabs();
  reset_code_tabs();
}

// The tab objects are kept and emptied rather than made again: GUI elements and the machine
// record point at them, and an emptied tab is the same as a new one. (No token counts here:
// at start-up the tokeniser's keyword table is built only once the API names are registered.)
void reset_code_tabs() {
  for (int i = 0; i < KQ_CODE_TABS; i++) {
    ctext *t = code_tab(i);
    t->capacity = kEditorCodeLimit;  // no tab may hold more than the code limit a cart takes
    ctext_set_text(t, "");
    t->search[0] = 0;
    t->search_hit = t->prompt_active = t->prompt_is_line = t->prompt_cursor = 0;
  }
  pstate.current_tab = 0;
  current_code_tab();
  dormant_token_count = 0;
  app.visible_tab_count = 0;
}
