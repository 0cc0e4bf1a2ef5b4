// The code view's field: code coloured by token through a per-character colour cache, the
// selection, other occurrences of the searched text, the cursor and the prompt bar; the
// status line with the cart's limits; and the hook in front of the field's own handler.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "engine/compress.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/runtime/token.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/platform/platform_seam.h"
#include "engine/text.h"
#include "engine/platform/sdl2.h"
#include "engine/vok.h"

namespace {

constexpr int kCompressedLimit = 15616;
constexpr int kRightAltKey = 230;

struct SeenState {
  const ctext *field;
  int cursor, length, selection, undo_print;
};
SeenState seen[2];
bool seen_valid = false;

// One colour per character of the text last recoloured; it grows with the text. It lives here
// rather than in the runtime's app record: only the code editor reads it.
std::vector<uint8_t> colour_cache;
int current_tokens = 0;

int last_ctab_len = -1;
int code_compressed_size = 0;
int get_code_percent_result = 0;
int last_selected_tokens_count = 0;

KelmBitmap *glyph(int code) {
  return pstate.console_font
             ? static_cast<KelmBitmap *>(cvok_get_item(pstate.console_font, code, CVOK_TYPE_BITMAP))
             : nullptr;
}

int undo_fingerprint(const ctext *f) {
  if (!f->undo) return 0;
  const int redo = f->undo->redo ? f->undo->redo->size : 0, undo = f->undo->undo ? f->undo->undo->size : 0;
  return redo * 71717 + undo;
}

}  // namespace

int ctext_state_changed(const ctext *field, int slot) {
  if (!field) return 0;
  SeenState now = {field, field->cursor, ctext_length(field), field->sel_end - field->sel_start,
                   undo_fingerprint(field)};
  SeenState &s = seen[slot & 1];
  const bool same = seen_valid && s.field == now.field && s.cursor == now.cursor && s.length == now.length &&
                    s.selection == now.selection && s.undo_print == now.undo_print;
  if (!seen_valid) seen[0] = seen[1] = SeenState{};
  seen_valid = true;
  s = now;
  return same ? 0 : 1;
}

void invalidate_ctext_colors() { seen_valid = false; }
void invalidate_capacity_cache() { last_ctab_len = -1; }
int current_tab_tokens() { return current_tokens; }

void draw_code(KelmBitmap *target, int x, int y, int w, int h, ctext *f) {
  const bool changed = ctext_state_changed(f, 0);
  const bool has_sel = f->sel_start != f->sel_end;
  const bool focused = f->element && kelm_gui_get_keyboard_focus() == f->element;
  const bool cursor_on =
      focused && !f->prompt_active && !has_sel && kelm_is_app_active() && (kelm_get_time() & 256);
  const int s0 = std::min(f->sel_start, f->sel_end), s1 = std::max(f->sel_start, f->sel_end);
  std::string highlight;
  if (f->prompt_active) {
    highlight = f->search;
  } else if (has_sel && f->search_hit && s1 - s0 <= 255) {
    std::string sel(f->text + s0, (size_t)(s1 - s0));
    if (sel == f->search) highlight = sel;
  }
  kelm_set_clip(target, x, y, x + w, y + h);
  const int ox = x - f->scroll_x, oy = y - f->scroll_y;
  const char *t = f->text;
  const int len = ctext_length(f);
  if (changed) {
    if ((int)colour_cache.size() < len + 1) colour_cache.resize((size_t)len + 1);
    current_tokens = 0;
    const char *p = t;
    for (const char *end = *t ? get_first_token(t) : t; *p; end = get_next_token(p)) {
      if (!is_free_token(get_token())) current_tokens++;
      memset(colour_cache.data() + (p - t), get_token_color(), (size_t)(end - p));
      p = end;
    }
  }
  const int hl_colour = app.gui_theme >= kThemeSecondHighlight ? 1 : 2;
  int px = ox, py = oy, run = 0;
  for (int i = 0; i < len; i++) {
    const unsigned char c = (unsigned char)t[i];
    if (run == 0 && !highlight.empty() && strncmp(t + i, highlight.c_str(), highlight.size()) == 0)
      run = (int)std::min(highlight.size(), (size_t)(len - i));
    // Control codes have glyphs too (kana marks, small kana, symbols typed as raw codes).
    KelmBitmap *g = c != '\n' && c != '\t' ? glyph(c) : nullptr;
    // The pen moves by the field's own measure, which clicks, the cursor and scrolling use
    // too: the font's cells (4 pixels, 8 from code 128) already hold the gap between glyphs.
    const int advance = c == '\n' ? 0 : ctext_char_width(f, c, px - ox);
    // Only the rows in view are drawn; the pen still walks the whole text.
    const bool visible = py + 6 > y && py < y + h;
    if (visible) {
      const int back = std::max(advance, f->char_w);
      if (i >= s0 && i < s1)
        kelm_rectfill(target, px, py, px + back, py + 5, 10);
      else if (run > 0)
        kelm_rectfill(target, px, py, px + back, py + 5, (uint32_t)hl_colour);
      if (i == f->cursor && cursor_on) kelm_rectfill(target, px, py, px + 4, py + 5, 8);
    }
    if (c == '\n') {
      px = ox;
      py += f->line_h;
    } else {
      if (c == '\t' && app.draw_tabs && visible) kelm_line(target, px + 1, py + 1, px + 1, py + 5, 2);
      if (g && visible && px < x + w)
        kelm_draw_sprite_col(g, target, 0, 0, px + 1, py + 1, g->w, g->h, colour_cache[(size_t)i], 0);
      px += advance;
    }
    if (run > 0) run--;
  }
  if (f->prompt_active) {
    kelm_rectfill(target, 0, 8, 128, 16, 6);
    char text[300];
    snprintf(text, sizeof text, "%s:%s", f->prompt_is_line ? "line #" : "search", f->search);
    kelm_draw_text_ex(target, text, pstate.console_font, 1, 10, KELM_TEXT_ONE_COLOUR, 5);
    if (kelm_get_time() & 256) {
      int cx = 29 + 4 * f->prompt_cursor;
      for (int i = 0; i < f->prompt_cursor; i++) cx += (unsigned char)f->search[i] >= 128 ? 4 : 0;
      kelm_rectfill(target, cx, 10, cx + 3, 14, 8);
    }
  } else if (f->cursor >= len && cursor_on) {
    kelm_rectfill(target, px, py + 1, px + 3, py + 5, 8);
  }
  kelm_set_clip(target, 0, 0, target->w - 1, target->h - 1);
}

// ---- status line ----------------------------------------------------------------------------

// The status line's counter and warnings, and the entry modes, are editor state: they live in
// this layer rather than in the runtime's app record below it.
int status_mode = STATUS_TOKENS;
int limit_warnings = 1;
int puny_mode = 0;
int code_typed_at = -1;

namespace {

int get_code_percent() {
  const int r = get_code_percent_result, m = r % 100;
  const int len = ctext_length(current_code_tab());
  const int c = (m < 5 || m > 95) ? 1 : (m >= 13 && m <= 87) ? 16 : 4;
  const bool near = r >= 9900 && r <= 10199;
  int t;
  if (status_mode == STATUS_CAPACITY)
    t = near ? 1 : c;
  else
    t = (near || status_mode == STATUS_COMPRESSED_BYTES) ? 1
        : (r >= 9500 && r <= 10500)                      ? c
        : (r >= 8000 && r <= 12000)                      ? 512
                                                         : 2048;
  if (last_ctab_len != -1 && std::abs(len - last_ctab_len) < t) return r;
  last_ctab_len = len;
  merge_code_from_tabs();
  static std::vector<uint8_t> scratch(131072);
  const char *code = cart_state.cart ? cart_state.cart->code : "";
  code_compressed_size =
      vqa_compress(reinterpret_cast<const uint8_t *>(code), scratch.data(), (int)strlen(code));
  get_code_percent_result = code_percent_for_size(code_compressed_size);
  return get_code_percent_result;
}

}  // namespace

int code_percent_for_size(int bytes) {
  const int result = (int)((long long)bytes * 10000 / kCompressedLimit);
  // Any byte over the limit shows as over it.
  return bytes > kCompressedLimit && result < 10001 ? 10001 : result;
}

void format_code_percent(int percent, char *text, int size) {
  if (percent >= 9900 && percent <= 10100)
    snprintf(text, (size_t)size, "%d.%02d%%", percent / 100, percent % 100);
  else
    snprintf(text, (size_t)size, "%d%%", percent / 100);
}

// What a control code adds beyond its 1: nothing for tab, newline and a few blanks.
constexpr uint8_t twitter_char_weight[32] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1,
                                             1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1};

// Characters as a short message service counts them: glyphs weigh 2 (149 only 1), and control
// codes other than tab, newline and a few blanks weigh 2.
int tweet_length(const char *text, int n) {
  int sum = 0;
  for (int i = 0; i < n; i++) {
    const unsigned char c = (unsigned char)text[i];
    if (c >= 128)
      sum += c == 149 ? 1 : 2;
    else if (c == 127)
      sum += 2;
    else if (c < 32)
      sum += 1 + twitter_char_weight[c];
    else
      sum += 1;
  }
  return sum;
}

void draw_code_status(KelmBitmap *target) {
  ctext *f = current_code_tab();
  const int tokens = current_tokens + dormant_tokens();
  const int chars = total_code_length();
  const bool sel = f->sel_start != f->sel_end;
  const int s0 = std::min(f->sel_start, f->sel_end), s1 = std::max(f->sel_start, f->sel_end);
  char text[64];
  bool over = false;
  const int mode = status_mode;
  if (mode == STATUS_TOKENS) {
    if (sel) {
      if (ctext_state_changed(f, 1))
        last_selected_tokens_count = count_tokens(std::string(f->text + s0, (size_t)(s1 - s0)).c_str());
      snprintf(text, sizeof text, "%d tokens", last_selected_tokens_count);
    } else {
      snprintf(text, sizeof text, "%d/%d", tokens, kEditorTokenLimit);
    }
    over = tokens > kEditorTokenLimit;
  } else if (mode == STATUS_CHARS) {
    if (sel)
      snprintf(text, sizeof text, "%d chars", s1 - s0);
    else
      snprintf(text, sizeof text, "%d/%d", chars, kEditorCodeLimit);
    over = chars > kEditorCodeLimit - 1;
  } else if (mode == STATUS_TWEET_CHARS) {
    // Without a selection the count weighs the code of all tabs, as the cart joins it.
    int n = 0;
    if (sel)
      n = tweet_length(f->text + s0, s1 - s0);
    else
      for (int i = 0; i < KQ_CODE_TABS; i++) n += tweet_length(code_tab(i)->text, ctext_length(code_tab(i)));
    snprintf(text, sizeof text, "%d/280", n);
    over = n > 280;
  } else if (mode == STATUS_COMPRESSED_BYTES) {
    get_code_percent();
    snprintf(text, sizeof text, "%d/%d", code_compressed_size, kCompressedLimit);
  } else {
    const int p = get_code_percent();
    format_code_percent(p, text, (int)sizeof text);
    over = p > 10000;
  }
  const int n = (int)strlen(text);
  if (limit_warnings && over) kelm_rectfill(target, 120 - 4 * n, 121, 120, 127, 14);
  kelm_draw_text_ex(target, text, pstate.console_font, 121 - 4 * n, 122, KELM_TEXT_ONE_COLOUR, 2);
  const bool blink = kelm_get_time() % 1000 < 500;
  const bool overs[STATUS_COUNTS] = {tokens > kEditorTokenLimit, chars > kEditorCodeLimit - 1,
                                     get_code_percent_result > 10000};
  for (int k = 0; k < STATUS_COUNTS; k++) {
    // Only the three counts light their mark; a count taken the other way (tweet length,
    // compressed bytes) lights none, so every mark over its limit may blink.
    int colour = mode == k ? 6 : 2;
    if (mode != k && limit_warnings && overs[k]) colour = blink ? 9 : 2;
    kelm_line(target, 123, 122 + 2 * k, 125, 122 + 2 * k, (uint32_t)colour);
  }
}

// ---- the code view's field hook -------------------------------------------------------------

namespace {

// Undo and redo of the current tab, refused when the restored text would take the joined
// code past its limit (the tab's capacity): the history is stepped back again.
void undo_code(ctext *f, bool redo) {
  kelm_backup_ctext(f);
  KelmFile *state = redo ? kelm_redo(f->undo) : kelm_undo(f->undo);
  if (state && state->size - 25 > f->capacity) {
    if (redo)
      kelm_undo(f->undo);
    else
      kelm_redo(f->undo);
    state = nullptr;
  }
  if (!state) {
    zandev_shell().show_message(redo ? "nothing to redo" : "nothing to undo", 1000);
    return;
  }
  restore_undo_ctext_state(state, f);
}

}  // namespace

void vhand_ctextfield_zandev(guie *e, int x, int y, int buttons, int event) {
  ctext *f = e ? static_cast<ctext *>(e->data) : nullptr;
  if (!f) return;
  if (!kelm_get_key_state(kRightAltKey)) waiting_for_hex_code = 0;  // any event without right alt
  if (event == KELM_GUI_KEY) {
    if (x > 0) code_typed_at = kelm_get_time();
    if (x == 27) return;
    if (kelm_get_key_state(KELM_KEY_CTRL) && (x == 'z' || x == 'Z' || x == 'y' || x == 'Y') &&
        !f->prompt_active) {
      undo_code(f, (x | 32) == 'y' || kelm_get_key_state(225));
      ctext_bound_scrolling_to_cursor(f, 0);
      return;
    }
  }
  if (event == KELM_GUI_KEY && enter_typed_character(e, x, y, buttons)) return;
  vhand_ctextfield(e, x, y, buttons, event);
  if (event == KELM_GUI_DRAW && e->target) draw_code_status(e->target);
}
