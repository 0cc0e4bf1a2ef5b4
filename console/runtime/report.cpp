// Console text, error reports and the run chain.
#include "console/runtime/report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/include.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/lua/lparser.h"
#include "console/lua/lua.h"
#include "console/runtime/api_system.h"
#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/text.h"

using kqlua::lua_getglobal;
using kqlua::lua_gettop;
using kqlua::lua_pcallk;
using kqlua::lua_settop;
using kqlua::lua_State;
using kqlua::lua_tolstring;
using kqlua::lua_type;
using kqlua::zandev_last_line_number;
using kqlua::zandev_runtime_line;

// The chain is a stack of carts to return to: entries 0 to run_chain_items - 1 are live and the
// newest is on top. Adding stops one short of RUN_CHAIN_CAPACITY, so the last slot stays empty.
RunChainItem run_chain_item[RUN_CHAIN_CAPACITY];
int run_chain_items;
int run_chain_flag;

namespace {

// Scratch for include expansion (one expansion at a time, main thread only).
char *flatten_buffer() {
  static char *buf = nullptr;
  // A failed calloc leaves buf null, so the next call tries again and callers must test the
  // result. Each call hands out the same memory, so flattened text lasts only until the next
  // expansion.
  if (!buf) buf = static_cast<char *>(calloc(KQ_FLATTEN_BUFFER, 1));
  return buf;
}

// Copies the text up to the closing quote (or the end), cut to fit `out`.
void copy_quoted(const char *s, char *out, size_t size) {
  // `s` must point just past the opening quote, and `size` must be at least 1 because size - 1 is
  // unsigned.
  const char *e = strchr(s, '\'');
  size_t n = e ? (size_t)(e - s) : strlen(s);
  if (n > size - 1) n = size - 1;
  memcpy(out, s, n);
  out[n] = 0;
}

}  // namespace

void zan_print_col(const char *text, int colour) {
  if (!text) text = "";
  // Headless, there is no screen to read: console text goes to standard output, also what the
  // running cart's own calls say (a refused save, a kept backup).
  if (pstate.exec_mode == EXEC_HEADLESS && (pstate.machine_state == MACHINE_CONSOLE || in_program_slice())) {
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    return;
  }
  // Rows of at most 32 cells, broken at the last space that fits (the space is dropped) or at
  // a line break; a word longer than a row (a long file name) runs on, cut where rows end. A glyph of the
  // upper half takes two cells.
  constexpr int kCells = 32;
  const char *p = text;
  // The body runs at least once, so an empty text still moves the cursor on by one row.
  do {
    // `take` counts bytes and `cells` the width they need; `space` is the index of the last space
    // in the row, or -1.
    int take = 0, cells = 0, space = -1;
    while (p[take] && p[take] != '\n') {
      const int w = (uint8_t)p[take] >= 0x80 ? 2 : 1;
      if (cells + w > kCells) break;
      if (p[take] == ' ') space = take;
      cells += w;
      take++;
    }
    const bool cut = p[take] && p[take] != '\n';
    int shown = take;
    // The word the row would cut moves to the next row whole, when a row can hold it.
    const size_t word = space >= 0 ? strcspn(p + space + 1, " \n") : 0;
    // With 30 letters, a space and "abc", the row fills at take = 32, inside "abc". The space is
    // at 30 and the word has 3 letters, so the row shrinks to 30 and "abc" opens the next one. A
    // space at index 0 does not count, since breaking there would give an empty row.
    if (cut && p[take] != ' ' && space > 0 && word <= (size_t)kCells) shown = take = space;
    // Every byte takes at least one cell, so a row never holds more than 32 bytes and the
    // terminator fits.
    char row[kCells + 1];
    memcpy(row, p, (size_t)shown);
    row[shown] = 0;
    KelmBitmap *t = pstate.draw_target;
    if (t && *text) {
      // The strip is painted over first, or the new glyphs would mix with whatever the row showed
      // before.
      kelm_rectfill(t, 0, pstate.cursor_y, 127, pstate.cursor_y + 5, 0);
      if (pstate.console_font)
        kelm_draw_text_ex(t, row, pstate.console_font, pstate.cursor_x, pstate.cursor_y, 1 | 16,
                          (uint32_t)colour);
    }
    zandev_shell().cursor_cr();
    p += take;
    // Only one separator is skipped: "a\n" gives one row, while "a\n\n" gives a second, blank one.
    if (*p == ' ' || *p == '\n') p++;
  } while (*p);
}

void zan_print(const char *text) { zan_print_col(text, 6); }

void zan_print_2_col(const char *format, int a, int b, int colour) {
  // The result lives in the shared global_str, so `format` must not point into it. It has to
  // consume exactly two ints.
  snprintf(global_str, sizeof(global_str), format, a, b);
  zan_print_col(global_str, colour);
}

void zan_print_2(const char *format, int a, int b) { zan_print_2_col(format, a, b, 6); }

// When set, a headless run sends cart notes to standard error instead of the console text.
bool cart_notes_on_stderr = false;

void report_cart_notes(const CartNotes &notes) {
  const bool in_editor = pstate.editor_view != VIEW_PROMPT;
  const bool headless =
      pstate.exec_mode == EXEC_HEADLESS && (pstate.machine_state == MACHINE_CONSOLE || in_program_slice());
  for (int i = 0; i < notes.count; i++) {
    const CartNote &n = notes.note[i];
    if (headless && cart_notes_on_stderr) {
      // Messages and editor-only notes are dropped here. CART_NOTE_NOT_IN_EDITOR is not looked at
      // on this path, so such a note is written whatever view is set.
      if (n.flags & (CART_NOTE_MESSAGE | CART_NOTE_EDITOR_ONLY)) continue;
      fprintf(stderr, "%s\n", cart_note_text(notes, i));
      fflush(stderr);
      continue;
    }
    if ((n.flags & CART_NOTE_NOT_IN_EDITOR) && in_editor) continue;
    if ((n.flags & CART_NOTE_EDITOR_ONLY) && !in_editor) continue;
    // A message note goes to the shell with its own duration; the others become console text,
    // where a negative colour stands for the default 6.
    if (n.flags & CART_NOTE_MESSAGE)
      zandev_shell().show_message(cart_note_text(notes, i), n.ms);
    else
      zan_print_col(cart_note_text(notes, i), n.colour < 0 ? 6 : n.colour);
  }
}

namespace {

// FNV-1a of the console screen's pixels, never 0.
uint32_t console_screen_fingerprint() {
  const KelmBitmap *s = pstate.displays[0];
  if (!s) return 1;
  uint32_t h = 2166136261u;
  for (int y = 0; y < s->h; y++)
    for (int x = 0; x < s->w; x++) h = (h ^ s->rows[y][x]) * 16777619u;
  // Zero is kept free because kept_backup_screen uses it for "no screen noted".
  return h ? h : 1;
}

}  // namespace

// Call this after the lines naming the backup are drawn and before anything else changes the
// screen; name_kept_backup compares against this picture.
void note_kept_backup_in_sight() {
  if (cart_state.kept_backup[0]) cart_state.kept_backup_screen = console_screen_fingerprint();
}

// Returns true only when it prints the name. Either way the name is cleared, so one backup is
// announced at most once.
bool name_kept_backup() {
  if (!cart_state.kept_backup[0]) return false;
  // Nothing has drawn over the lines that named it: they are in sight still, said once.
  if (cart_state.kept_backup_screen && cart_state.kept_backup_screen == console_screen_fingerprint()) {
    cart_state.kept_backup[0] = 0;
    cart_state.kept_backup_screen = 0;
    return false;
  }
  cart_state.kept_backup_screen = 0;
  zan_print_col(
      cart_state.kept_backup_heading[0] ? cart_state.kept_backup_heading : "unsaved changes kept as", 6);
  zan_print_col(cart_state.kept_backup, 6);
  cart_state.kept_backup[0] = 0;
  return true;
}

// Prints like zan_print_col and also appends the line to app.error_log, created on first use. If
// the log cannot be created the text is still printed. `text` must not be null, as strlen reads
// it.
void error_zan_print_col(const char *text, int colour) {
  zan_print_col(text, colour);
  if (!app.error_log) app.error_log = kelm_create_buffer(16);
  if (app.error_log) {
    kelm_fwrite(text, 1, (int)strlen(text), app.error_log);
    kelm_fwrite("\n", 1, 1, app.error_log);
  }
}

// ---- code tabs -------------------------------------------------------------------------

const char *zandev_tab_text(int i) {
  if (const char *text = zandev_editors().zandev_code_tab_text(i)) return text;
  // While the editors hold no tabs, the tabs are the parts of the working cart's code.
  static char *tab = nullptr;
  // This buffer is reused, so text returned from here lasts only until the next call that gets
  // this far.
  if (!tab) tab = static_cast<char *>(calloc(KQ_CODE_BUFFER, 1));
  tab[0] = 0;
  const char *code = cart_state.cart ? cart_state.cart->code : nullptr;
  if (!code) return tab;
  for (int t = 0; t < i; t++) {
    const char *sep = strstr(code, "\n-->8\n");
    if (!sep) return tab;
    // The separator is six characters, counting the line break on both sides, so neither break
    // belongs to a tab's text. Asking for a tab past the last part gives an empty string.
    code = sep + 6;
  }
  // The last possible tab takes all remaining code, including further separators.
  const char *end = i < KQ_CODE_TABS - 1 ? strstr(code, "\n-->8\n") : nullptr;
  size_t n = end ? (size_t)(end - code) : strlen(code);
  if (n > KQ_CODE_BUFFER - 1) n = KQ_CODE_BUFFER - 1;
  memcpy(tab, code, n);
  tab[n] = 0;
  return tab;
}

int find_tab_line(int line, int *tab_out) {
  int a = line - 2;
  for (int i = 0; i < KQ_CODE_TABS; i++) {
    const char *text = zandev_tab_text(i);
    bool has_includes = strstr(text, "#include") != nullptr;
    int included = 0;
    if (has_includes) {
      char *buf = flatten_buffer();
      CartNotes notes;
      if (buf && zandev_flatten_includes(text, buf, &notes) == 0) {
        // Chunk lines number the expanded code, so the tab must be counted in its expanded form
        // too. If expansion fails, the raw text is counted.
        text = buf;
        included = last_included_files();
      }
      report_cart_notes(notes);
    }
    int n = 0;
    for (int k = 0; text[k] && k < 1048576; k++)
      if (text[k] == '\n') n++;
    if (n + 2 >= a) {
      if (tab_out) *tab_out = i;
      int result = a;
      for (int j = 0; j < included; j++) {
        int s = included_start(j), e = included_end(j);
        if (s < a && a <= e) {
          char msg[512];
          snprintf(msg, sizeof msg, "%s line %d\n", included_name(j), a - s);
          zan_print_col(msg, 9);
          return result + s - a + 1;
        }
        if (e < a) result += s - e + 1;
      }
      return result;
    }
    a -= n + 2;
  }
  // The line lies past every tab; report_compile_error takes the 0 as "no position".
  if (tab_out) *tab_out = 0;
  return 0;
}

void navigate_to_error_line(int line, int tab) {
  if (line <= 0) return;
  zandev_editors().zandev_navigate_code_editor(line, tab, 52);
}

// Returns line n of `text`, counted from 1. The result belongs to this function and is freed by
// the next call, also through either wrapper, so callers that keep it must copy it.
const char *get_nth_line_ex(const char *text, int n, int expand) {
  static char *nth_line_buffer = nullptr;
  free(nth_line_buffer);
  nth_line_buffer = nullptr;
  if (!text) {
    nth_line_buffer = static_cast<char *>(calloc(32, 1));
    return nth_line_buffer;
  }
  if (expand && strstr(text, "#include")) {
    char *buf = flatten_buffer();
    CartNotes notes;
    if (buf && zandev_flatten_includes(text, buf, &notes) == 0) text = buf;
    report_cart_notes(notes);
  }
  size_t len = strlen(text);
  // The spare 32 bytes make room for "<eof>" even when the text is empty.
  nth_line_buffer = static_cast<char *>(malloc(len + 32));
  const char *p = text;
  for (int i = 1; n >= 1 && i < n && p; i++) {
    p = strchr(p, '\n');
    if (p) p++;
  }
  if (n < 1 || !p) {
    strcpy(nth_line_buffer, "<eof>");
    return nth_line_buffer;
  }
  const char *e = strchr(p, '\n');
  size_t m = e ? (size_t)(e - p) : strlen(p);
  memcpy(nth_line_buffer, p, m);
  nth_line_buffer[m] = 0;
  return nth_line_buffer;
}

const char *get_nth_line(const char *text, int n) { return get_nth_line_ex(text, n, 1); }
const char *get_nth_line_raw(const char *text, int n) { return get_nth_line_ex(text, n, 0); }

void zandev_assert_message(const char *message) {
  pstate.assert_message[0] = 0;
  if (message) snprintf(pstate.assert_message, sizeof pstate.assert_message, "%.254s", message);
}

// ---- errors ----------------------------------------------------------------------------

const char *extract_syntax_error(const char *message, int with_position) {
  static char syntax_error_buffer[1024];
  if (!message) return nullptr;
  if (strstr(message, "_end_of_program")) return nullptr;
  const char *close = strstr(message, "to close '");
  if (close) {
    int line = 0, tab = 0;
    const char *at = strstr(message, "at line ");
    if (at) sscanf(at + 8, "%d (tab %d)", &line, &tab);
    char name[256];
    copy_quoted(close + 10, name, sizeof name);
    char msg[512];
    if (with_position)
      snprintf(msg, sizeof msg, "unclosed %s at line %d (tab %d)\n", name, line, tab);
    else
      snprintf(msg, sizeof msg, "unclosed %s", name);
    error_zan_print_col(msg, 6);
    if (line > 0) navigate_to_error_line(line, tab);
    return nullptr;
  }
  // Messages read "chunk:line: detail"; the detail follows the last ':' and its space.
  const char *colon = strrchr(message, ':');
  const char *detail = message;
  // Steps over the colon and the space, but not past the terminator when the colon is the last
  // character.
  if (colon) detail = colon[1] ? colon + 2 : colon + 1;
  copy_text(syntax_error_buffer, sizeof syntax_error_buffer, detail);
  return syntax_error_buffer;
}

void report_compile_error(const char *message, int as_command, const char *program) {
  pstate.pen_colour = 6;
  int tab = 0, line = 0;
  // A typed command is not part of any tab, so no position is looked up for it.
  if (!as_command) line = find_tab_line(zandev_last_line_number, &tab);
  if (as_command || line == 0) {
    error_zan_print_col("syntax error", 14);
    const char *detail = extract_syntax_error(message, as_command ? 0 : 1);
    if (detail) error_zan_print_col(detail, 6);
    return;
  }
  navigate_to_error_line(line, tab);
  char head[128];
  snprintf(head, sizeof head, "syntax error line %d (tab %d)", line, tab);
  error_zan_print_col(head, 14);
  // The 2 removes the header lines. The expanding variant is needed because the parser's line
  // number counts included lines.
  const char *src = get_nth_line(program, zandev_last_line_number - 2);
  char source[1024];
  copy_text(source, sizeof source, src);
  error_zan_print_col(source, 7);
  const char *detail = extract_syntax_error(message, 0);
  if (detail) {
    // The parser can complain about an 'end' that the shown source line does not contain; it is
    // then worded as the line stopping too early.
    if (!strcmp(detail, "unexpected symbol near 'end'") && !strstr(source, "end"))
      error_zan_print_col("unexpected end of line", 6);
    else
      error_zan_print_col(detail, 6);
  }
}

void extract_runtime_error(const char *message) {
  if (!message) return;
  // Such a message carries the chunk's own header text, so only recognised parts are printed and
  // the rest is left out.
  if (strstr(message, "-- zandev header")) {
    if (strstr(message, "assertion failed")) {
      error_zan_print_col("assertion failed", 6);
      if (pstate.assert_message[0]) error_zan_print_col(pstate.assert_message, 7);
    }
    const char *p = strstr(message, "position out of bounds");
    if (p) {
      char msg[512];
      copy_text(msg, sizeof msg, p);
      size_t n = strlen(msg);
      if (n) msg[n - 1] = 0;
      error_zan_print_col(msg, 6);
    }
    return;
  }
  if (strcmp(message, "not enough memory") != 0) error_zan_print_col(message, 6);
}

void print_traceback(lua_State *thread) {
  lua_State *L = L0 ? L0 : thread;
  if (!L) return;
  int top = lua_gettop(L);
  lua_getglobal(L, "__trace");
  if (lua_pcall(L, 0, 1, 0) != 0 || lua_type(L, -1) != LUA_TSTRING) {
    lua_settop(L, top);
    return;
  }
  const char *tb = lua_tostring(L, -1);
  // Copied before the stack is restored, since Lua may free the string once it is popped.
  char *text = strdup(tb ? tb : "");
  lua_settop(L, top);
  // The running chunk's last line is its footer (the frame loop that calls _update and _draw),
  // and a cart's first two lines are the header's: those frames are the console's own code,
  // never a line of the cart, so they are left out.
  int footer_line = 0;
  for (const char *c = zandev_last_chunk(); *c; c++)
    if (*c == '\n') footer_line++;
  const int first_line = pstate.running_cart == RUNNING_CART ? 3 : 1;
  char *p = text;
  // The limit counts lines read, including skipped ones, so fewer than ten frames may be printed.
  for (int count = 0; count < 10 && p && *p; count++) {
    char line[512];
    char *nl = strchr(p, '\n');
    size_t n = nl ? (size_t)(nl - p) : strlen(p);
    size_t m = n < sizeof line - 1 ? n : sizeof line - 1;
    memcpy(line, p, m);
    line[m] = 0;
    p = nl ? nl + 1 : nullptr;
    if (strstr(line, "stack traceback") || strstr(line, "'_mainloop")) continue;
    const char *colon = strchr(line, ':');
    // The number after the first colon is the chunk line. Without a colon it is 0, which the range
    // test below rejects.
    int a = colon ? atoi(colon + 1) : 0;
    if (a < first_line || a >= footer_line) continue;
    int tab = 0;
    const char *fn = strstr(line, "in function '");
    if (fn) {
      char name[256];
      copy_quoted(fn + 13, name, sizeof name);
      int tline = find_tab_line(a, &tab);
      char msg[600];
      snprintf(msg, sizeof msg, "in %s line %d (tab %d)", name, tline, tab);
      zan_print_col(msg, 13);
    } else if (strstr(line, "in main chunk")) {
      int tline = find_tab_line(a, &tab);
      if (tline >= 0) {
        char msg[128];
        snprintf(msg, sizeof msg, "at line %d (tab %d)", tline, tab);
        error_zan_print_col(msg, 13);
      }
    }
  }
  free(text);
}

void report_runtime_error(const char *message) {
  if (!pstate.running_cart) {
    error_zan_print_col("runtime error", 14);
  } else {
    int line = zandev_runtime_line;
    // An error in the two header lines gets no heading or source line, only the message further
    // down.
    if (line > 2) {
      const char *code = cart_state.cart ? cart_state.cart->code : "";
      char source[1024];
      copy_text(source, sizeof source, get_nth_line(code, line - 2));
      int tab = 0;
      int tline = find_tab_line(line, &tab);
      int visible = zandev_editors().count_visible_tabs();
      // The position and source line are shown only for a tab the editor counts as visible;
      // otherwise the heading stays bare.
      if (tab < visible) {
        char head[128];
        snprintf(head, sizeof head, "runtime error line %d tab %d", tline, tab);
        error_zan_print_col(head, 14);
        error_zan_print_col(source, 7);
        if (tline > 0) navigate_to_error_line(tline, tab);
      } else {
        error_zan_print_col("runtime error", 14);
      }
    }
  }
  extract_runtime_error(message);
  if (pstate.assert_message[0]) error_zan_print_col(pstate.assert_message, 6);
  // The flag works once: it suppresses this traceback and is cleared for the next error.
  if (pstate.skip_traceback)
    pstate.skip_traceback = 0;
  else if (pstate.running_cart)
    print_traceback(L0);
}

// ---- run chain -------------------------------------------------------------------------

void add_run_chain_item(const char *filename, const char *label, int pending) {
  // A full chain drops the new entry silently.
  if (run_chain_items >= RUN_CHAIN_CAPACITY - 1) return;
  RunChainItem &it = run_chain_item[run_chain_items];
  memset(&it, 0, sizeof it);
  copy_text(it.filename, 256, filename);
  copy_text(it.label, 17, label);
  // The entry keeps the parameter string of the current run, so that follow_current_breadcrumb can
  // hand it back later.
  copy_text(it.param, 1025, pstate.run_param);
  it.pending = pending;
  run_chain_items++;
}

// Old entries need no wiping, because add_run_chain_item clears a slot before filling it.
void reset_run_chain() {
  run_chain_items = 0;
  run_chain_flag = 0;
  pstate.devkit_notice_shown = 0;
}

// Returns how many entries remain; on an empty chain it changes nothing and returns 0.
int pop_run_chain() {
  if (run_chain_items > 0) run_chain_items--;
  return run_chain_items;
}

const char *get_run_chain_label() {
  return run_chain_items ? run_chain_item[run_chain_items - 1].label : nullptr;
}

// Gives the whole top entry, or null when the chain is empty. The pointer refers to the slot
// itself, which a later add may overwrite once the entry is popped.
const RunChainItem *get_run_chain_filename() {
  return run_chain_items ? &run_chain_item[run_chain_items - 1] : nullptr;
}

const char *get_run_chain_param_str() {
  return run_chain_items ? run_chain_item[run_chain_items - 1].param : nullptr;
}

// Removes the top entry only while it is still pending; after run_chain_confirm_pending this has
// no effect.
void run_chain_cancel_pending() {
  if (run_chain_items && run_chain_item[run_chain_items - 1].pending) run_chain_items--;
}

void run_chain_confirm_pending() {
  if (run_chain_items && run_chain_item[run_chain_items - 1].pending)
    run_chain_item[run_chain_items - 1].pending = 0;
}

// Goes back to the cart on top of the chain: loads it, queues a run with its saved parameter and
// closes the pause menu.
void follow_current_breadcrumb() {
  if (!run_chain_items) return;
  const RunChainItem &it = run_chain_item[run_chain_items - 1];
  CartNotes notes;
  load_working_cart(it.filename, &notes);
  report_cart_notes(notes);
  pstate.pending_command = COMMAND_RUN;
  copy_text(pstate.next_run_param, sizeof pstate.next_run_param, it.param);
  pstate.cart_swap_frames = 20;
  // The entry is dropped last because `it` still refers to its slot above.
  run_chain_items--;
  app.pause_state = PAUSE_CLOSED;
}

// ---- rate limits -----------------------------------------------------------------------

void reset_rate_limits() {
  static bool noted = false;
  static int noted_time = 0;
  int now = kelm_get_time();
  // The first call only starts the clock.
  if (!noted) {
    noted = true;
    noted_time = now;
    return;
  }
  // The gap must exceed 60000: noted at 1000, a call at 61000 does nothing and one at 61001 resets
  // the limits.
  if (now - noted_time > 60000) {
    reset_cstore_files();
    reset_command_rate_limits();  // printh's files and bytes, extcmd's folder count
    noted_time = now;
  }
}
