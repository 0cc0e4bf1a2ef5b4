// The command prompt: line editing on the machine's own screen, the history, file-name
// completion, the paged file listing of `ls`, the yes/no questions, the console's line
// break and scrolling, the timed and hover messages, and script errors raised for API calls.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "console/carts/cart_files.h"
#include "console/carts/glyph.h"
#include "console/carts/working_cart.h"
#include "console/lua/lruntime.h"
#include "console/lua/lua.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/commands.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/sdl2.h"
#include "engine/text.h"

namespace {

char command_history[258][256];
int commands;
int command_history_pos;
KelmFindData listing_find;

constexpr int kEsc = 41, kDelete = 76, kHome = 74, kEnd = 77, kRight = 79, kLeft = 80, kDown = 81, kUp = 82;

bool down(int scancode) { return kelm_get_key_state(scancode) == KELM_KEYSTATE_PRESSED; }

int visual_width(const char *text) {
  int w = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
    w += *p >= 128 ? 2 : 1;
  return w;
}

void charge_scroll() { kqlua::spend_cpu(65536); }

// The console screen that the prompt and console output draw into.
KelmBitmap *console_screen() { return pstate.draw_target ? pstate.draw_target : pstate.displays[0]; }

// Moves the console screen up by n rows and clears the freed rows.
void scroll_screen(int n) {
  KelmBitmap *s = console_screen();
  if (!s || n <= 0) return;
  for (int y = 0; y + n < 128; y++) memcpy(s->rows[y], s->rows[y + n], 128);
  int from = 128 - n < 0 ? 0 : 128 - n;
  kelm_rectfill(s, 0, from, 127, 127, 0);
}

bool scrolling_blocked() {
  return zandev_cart_program_running() &&
         (zandev_peek(&pstate, pstate.ram_cart, REG_DRAW_OPTIONS) & DRAW_NO_SCROLL);
}

void clear_line_rows() {
  KelmBitmap *s = console_screen();
  if (!s) return;
  const int w = visual_width(pstate.command_line);
  for (int k = 0; k <= w / 30; k++) {
    int cells = w - 30 * k < 30 ? w - 30 * k : 30;
    int y = pstate.cursor_y + 6 * k;
    kelm_rectfill(s, 0, y, cells * 4 + 12, y + 5, 0);
  }
}

void set_line(const char *text) {
  snprintf(pstate.command_line, sizeof pstate.command_line, "%.255s", text);
  pstate.command_cursor = (int)strlen(pstate.command_line);
}

// Typing or pasting past the line's room says so, rather than dropping the characters
// unseen (a long file name would be saved cut short).
void tell_line_full() { show_message("line is full: 254 chars max", 1500); }

// Inserts c at the cursor; false when the line had no room for it, or lost its last character.
bool insert_char(int c) {
  char *line = pstate.command_line;
  if (pstate.command_cursor > 253) return false;
  int n = (int)strlen(line);
  const bool lost = n > 254;
  if (n > 254) n = 254;
  memmove(line + pstate.command_cursor + 1, line + pstate.command_cursor,
          (size_t)(n - pstate.command_cursor));
  line[n + 1] = 0;
  line[pstate.command_cursor] = (char)c;
  line[255] = 0;
  pstate.command_cursor++;
  return !lost;
}

void scroll_check(int *scrolls) {
  const int r = visual_width(pstate.command_line) / 30;
  while (pstate.cursor_y + 6 * r > 122 && *scrolls < 16) {
    pstate.cursor_y -= 6;
    scroll_screen(6);
    charge_scroll();
    (*scrolls)++;
  }
}

void history_back() {
  if (!pstate.awaiting_answer) clear_line_rows();
  if (command_history_pos == 0) snprintf(command_history[0], 256, "%s", pstate.command_line);
  command_history_pos = command_history_pos + 1 < commands ? command_history_pos + 1 : commands;
  if (command_history_pos < 0) command_history_pos = 0;
  set_line(command_history[command_history_pos]);
}

void history_forward() {
  if (!pstate.awaiting_answer) clear_line_rows();
  if (command_history_pos > commands)
    command_history_pos = commands;
  else
    command_history_pos = command_history_pos - 1 < 0 ? 0 : command_history_pos - 1;
  set_line(command_history[command_history_pos]);
}

void enter_line() {
  draw_command_string(0, 1);
  const int rows = visual_width(pstate.command_line) / 30 + 1;
  for (int i = 0; i < rows; i++) cursor_cr();
  char line[256];
  snprintf(line, sizeof line, "%s", pstate.command_line);
  store_command(line);
  pstate.command_line[0] = 0;
  pstate.command_cursor = 0;
  command_history_pos = 0;
  if (line[0] || app.single_step) run_prompt_line(line);
}

void set_timed(const char *text, int ms) {
  const int now = kelm_get_time();
  snprintf(shell.message_text, sizeof shell.message_text, "%s", text);
  shell.message_start_time = now;
  shell.message_end_time = now + ms;
  shell.message_colour = 15;
}

// One key of the control-key table (letters taken as lower case).
void control_key(int c) {
  if (c >= 'A' && c <= 'Z') c += 32;
  switch (c) {
    case 'r':
      draw_command_string(0, 1);
      cursor_cr();
      quick_load();
      pstate.pending_command = COMMAND_RUN;
      if (!pstate.next_run_param[0]) memcpy(pstate.next_run_param, pstate.run_param, sizeof pstate.run_param);
      break;
    case 's':
      quick_save();
      break;
    case 'l':
      kelm_clear_bitmap(console_screen());
      pstate.cursor_x = pstate.cursor_y = 0;
      break;
    case 'p':
      shell.puny_font_mode = !shell.puny_font_mode;
      set_timed(shell.puny_font_mode ? "puny font mode on (ctrl-p)" : "puny font mode off (ctrl-p)", 2400);
      break;
    case 'e':
      pstate.command_cursor = (int)strlen(pstate.command_line);
      break;
    case 'a':
    case 'w':
      pstate.command_cursor = 0;
      break;
    case 'u':
      if (!pstate.awaiting_answer) clear_line_rows();
      memmove(pstate.command_line, pstate.command_line + pstate.command_cursor,
              strlen(pstate.command_line + pstate.command_cursor) + 1);
      pstate.command_cursor = 0;
      break;
    case 'k':
      if (!pstate.awaiting_answer) clear_line_rows();
      pstate.command_line[pstate.command_cursor] = 0;
      break;
    case 'c': {
      const char *text = nullptr;
      const char *message = nullptr;
      if (pstate.command_line[0]) {
        text = pstate.command_line;
        message = "copied commandline text";
      } else if (app.error_log && app.error_log->size > 0) {
        text = reinterpret_cast<const char *>(app.error_log->data);
        message = "copied error message";
      }
      if (text) {
        // The error log is a byte stream; give the converter a terminated copy.
        size_t n = text == pstate.command_line ? strlen(text) : (size_t)app.error_log->size;
        char *copy = static_cast<char *>(kelm_malloc((int)n + 1));
        if (copy) {
          memcpy(copy, text, n);
          copy[n] = 0;
          char *escaped = convert_glyphs_to_escaped_ex(copy, nullptr, shell.puny_font_mode);
          if (escaped) {
            kelm_set_clipboard_text(escaped);
            kelm_free(escaped);
          }
          kelm_free(copy);
        }
        set_timed(message, 1900);
      }
      break;
    }
    case 'v':
      if (kelm_has_clipboard_text()) {
        char *clip = kelm_get_clipboard_text();
        char *glyphs = clip ? convert_escaped_to_glyphs_ex(clip, nullptr, shell.puny_font_mode) : nullptr;
        int scrolls = 0;
        bool whole = true;
        const char *p = glyphs;
        for (; p && *p && pstate.command_cursor <= 253; p++) {
          whole = insert_char((unsigned char)*p) && whole;
          scroll_check(&scrolls);
        }
        if (!whole || (p && *p)) tell_line_full();
        if (glyphs) kelm_free(glyphs);
        if (clip) kelm_free(clip);
      }
      break;
    default:
      break;
  }
}

void edit_line() {
  int scrolls = 0;
  while (kelm_keypressed()) {
    int c = kelm_readkey();
    // A control key ends this frame's keys; the ones still queued wait for the next frame.
    if (kelm_get_key_state(KELM_KEY_CTRL)) {
      control_key(c);
      return;
    }
    if (shell.puny_font_mode == 0) {
      if (c >= 'A' && c <= 'Z') c += 63;
    } else {
      if (c >= 'A' && c <= 'Z')
        c += 32;
      else if (c >= 'a' && c <= 'z')
        c -= 32;
    }
    draw_command_string(0, 1);
    if (down(kEsc)) {
      shell_set_view(std::clamp(pstate.last_editor_view, VIEW_CODE, VIEW_MUSIC));
    } else if (c == 9) {
      tab_completion();
    } else if (is_input_char(c) && pstate.command_cursor <= 253) {
      if (!insert_char(c)) tell_line_full();
    } else if (c == 8 || down(kDelete)) {
      char *line = pstate.command_line;
      if (down(kDelete)) {
        if (line[pstate.command_cursor])
          memmove(line + pstate.command_cursor, line + pstate.command_cursor + 1,
                  strlen(line + pstate.command_cursor));
      } else if (pstate.command_cursor > 0) {
        pstate.command_cursor--;
        memmove(line + pstate.command_cursor, line + pstate.command_cursor + 1,
                strlen(line + pstate.command_cursor));
      }
      // Clear one cell more than the text holds: the cell the deletion freed.
      const int w = visual_width(line) + 1;
      for (int k = 0; k <= w / 30; k++) {
        int cells = w - 30 * k < 30 ? w - 30 * k : 30;
        kelm_rectfill(console_screen(), 0, pstate.cursor_y + 6 * k, cells * 4 + 12,
                      pstate.cursor_y + 6 * k + 5, 0);
      }
      draw_command_string(0, 1);
    } else if (c == 13) {
      enter_line();
    } else {
      if (is_input_char(c)) tell_line_full();
      if (down(kHome)) pstate.command_cursor = 0;
      if (down(kEnd)) pstate.command_cursor = (int)strlen(pstate.command_line);
      if (down(kLeft) && pstate.command_cursor > 0) pstate.command_cursor--;
      if (down(kRight) && pstate.command_cursor <= 254 && pstate.command_line[pstate.command_cursor])
        pstate.command_cursor++;
      if (down(kUp)) history_back();
      if (down(kDown)) history_forward();
    }
    scroll_check(&scrolls);
    // Every queued key edits the line, except while a listing a command opened is shown.
    if (pstate.listing_state) break;
  }
}

void print_col(const char *text, int colour) { zan_print_col(text, colour); }

// Keys typed ahead of a question: kept out of the key queue while it waits, then put back at
// its front, in the order typed.
bool question_shown;
int typed_ahead[32];
int typed_ahead_count;

void hold_typed_ahead() {
  while (kelm_keypressed() && typed_ahead_count < (int)std::size(typed_ahead))
    typed_ahead[typed_ahead_count++] = kelm_readkey();
}

void release_typed_ahead() {
  if (!typed_ahead_count) return;
  const int room = (int)std::size(kelmkey_buffer);
  const int kept = std::min(kelmkey_buffer_pos, room - typed_ahead_count);
  memmove(kelmkey_buffer + typed_ahead_count, kelmkey_buffer, sizeof(int) * (size_t)std::max(kept, 0));
  memcpy(kelmkey_buffer, typed_ahead, sizeof(int) * (size_t)typed_ahead_count);
  kelmkey_buffer_pos = typed_ahead_count + std::max(kept, 0);
  typed_ahead_count = 0;
}

}  // namespace

int is_input_char(int code) { return code > 15 && code != 27; }

void store_command(const char *text) {
  if (!text || !text[0]) return;
  if (commands > 0 && strcmp(text, command_history[1]) == 0) return;
  for (int i = 256; i >= 1; i--) memcpy(command_history[i], command_history[i - 1], 256);
  snprintf(command_history[1], 256, "%s", text);
  command_history[0][0] = 0;
  commands = commands + 1 < 256 ? commands + 1 : 256;
}

int zandev_history_count() { return commands; }
const char *zandev_history_entry(int i) { return i >= 0 && i <= 256 ? command_history[i] : ""; }
void zandev_clear_history() {
  commands = 0;
  command_history_pos = 0;
}

void process_immediate_mode_keypresses() {
  if (pstate.overlay) {
    while (kelm_keypressed()) {
      int c = kelm_readkey();
      if (pstate.overlay == OVERLAY_KEY_CONFIG)
        zandev_menus().keyconfig_keypress(c);
      else if (pstate.overlay == OVERLAY_BROWSER)
        zandev_browser().browse_keypress(c);
      if (pstate.overlay == OVERLAY_NONE) {
        while (kelm_keypressed()) kelm_readkey();
        break;
      }
    }
    return;
  }
  if (pstate.listing_state) {
    if (pstate.listing_lines_left > 0 || !kelm_keypressed()) return;
    int c = kelm_readkey();
    pstate.cursor_y -= 6;
    kelm_rectfill(console_screen(), 0, pstate.cursor_y, 127, pstate.cursor_y + 5, 0);
    if (c == 27) {
      pstate.listing_state = LISTING_NONE;
      kelm_find_close(&listing_find);
      pstate.listing_find = nullptr;
      pstate.listing_lines_left = 0;
    } else {
      pstate.listing_lines_left = 17;
    }
    return;
  }
  // Back at the prompt: a backup kept while a cart ran, whose notice the cart's screen took
  // away, is named where the person looks now.
  if (!shell.player_mode) name_kept_backup();
  // The cart files keep the unsaved-changes question in a flag of their own: it is the
  // same question to the prompt.
  const bool carts_question =
      cart_state.unsaved_asked != 0 || cart_state.drive_change_asked == CART_SAVE_AT_PROMPT;
  if (carts_question) pstate.awaiting_answer = true;
  if (!pstate.awaiting_answer) {
    question_shown = false;
    release_typed_ahead();
  } else if (!question_shown) {
    // The question was raised since the last frame: the keys queued now were typed before
    // anyone could read it (with the line that raised it, or while it ran). None answers it:
    // they wait, and edit the line once the question is answered.
    question_shown = true;
    hold_typed_ahead();
  }
  if (pstate.awaiting_answer) {
    if (!kelm_keypressed()) return;
    int c = kelm_readkey();
    // Every such question replaces or drops something (a file written over, unsaved changes
    // left behind), so only y says yes; Enter, like n and Escape, keeps what is there.
    if (c == 'y' || c == 'n' || c == 27 || c == 13) {
      question_shown = false;
      release_typed_ahead();
    }
    if (c == 'y') {
      int i = command_history_pos + 1 < commands ? command_history_pos + 1 : commands;
      if (i < 0) i = 0;
      // The re-issued command finds the carts' flag raised and goes ahead.
      if (carts_question) pstate.awaiting_answer = false;
      run_prompt_line(command_history[i]);
    } else if (c == 'n' || c == 27 || c == 13) {
      pstate.awaiting_answer = false;
      cart_state.unsaved_asked = 0;
      if (cart_state.drive_change_asked == CART_SAVE_AT_PROMPT) working_cart_drive_question_dropped();
      zan_print("cancelled");
    }
    // The rest of the frame's keys edit the line, also while the question stays or the
    // re-issued command runs.
  }
  edit_line();
}

void draw_command_string(int with_cursor, int with_text) {
  if (pstate.machine_state != MACHINE_CONSOLE || pstate.listing_state || pstate.awaiting_answer ||
      shell.player_mode)
    return;
  KelmBitmap *s = console_screen();
  if (!s) return;
  clear_line_rows();
  if (with_text && pstate.console_font) {
    kelm_draw_text_ex(s, ">", pstate.console_font, 0, pstate.cursor_y, KELM_TEXT_ONE_COLOUR, 7);
    kelm_draw_text_ex(s, pstate.command_line, pstate.console_font, 8, pstate.cursor_y,
                      KELM_TEXT_ONE_COLOUR | KELM_TEXT_WRAP, 7);
  }
  if (with_cursor) {
    int wide = 0;
    for (int i = 0; i < pstate.command_cursor && pstate.command_line[i]; i++)
      if ((unsigned char)pstate.command_line[i] >= 128) wide++;
    int x = 8 + 4 * pstate.command_cursor + 4 * wide, y = pstate.cursor_y;
    while (x > 124) {
      x -= 120;
      y += 6;
    }
    pstate.prompt_cursor_x = x;
    pstate.prompt_cursor_y = y;
    if (kelm_is_app_active() && (kelm_get_time() & 256)) kelm_rectfill(s, x, y, x + 3, y + 4, 8);
  }
}

void tab_completion() {
  char *line = pstate.command_line;
  int pos = pstate.command_cursor;
  int len = (int)strlen(line);
  if (pos > len) pos = len;
  int sp = -1;
  for (int i = pos < len ? pos : len - 1; i >= 0; i--)
    if (line[i] == ' ') {
      sp = i;
      break;
    }
  if (sp <= 0) return;
  const char *word = line + sp + 1;
  if (!*word) return;
  // The word's folder: from the carts root for "/...", else from the current folder. A folder
  // whose path would not fit (or a folder part cut to fit) completes nothing.
  const char *w = word[0] == '/' ? word + 1 : word;
  char here[KELM_PATH_MAX], folder[KELM_PATH_MAX];
  if (!kelm_join_path(pstate.root_path, word[0] == '/' ? "" : pstate.current_folder, here)) return;
  char part[256] = "", prefix[256] = "";
  const char *slash = strrchr(w, '/');
  if (slash) {
    const int n = (int)(slash - w + 1);
    if (n >= (int)sizeof part) return;
    snprintf(part, sizeof part, "%.*s", n, w);
    snprintf(prefix, sizeof prefix, "%s", slash + 1);
  } else {
    snprintf(prefix, sizeof prefix, "%s", w);
  }
  if (!kelm_join_path(here, part, folder)) return;
  KelmFindData rec;
  memset(&rec, 0, sizeof rec);
  if (!kelm_directory_exists(folder)) return;
  int count = 0;
  char common[256] = "", only[256] = "";
  std::string names;
  const size_t plen = strlen(prefix);
  if (kelm_find_first(folder, "*", &rec, -1) == 0) {
    do {
      if (rec.name[0] == '.' || strncmp(rec.name, prefix, plen) != 0) continue;
      if (count == 0) {
        snprintf(common, sizeof common, "%s", rec.name);
        snprintf(only, sizeof only, "%s", rec.name);
      } else {
        size_t k = 0;
        while (common[k] && common[k] == rec.name[k]) k++;
        common[k] = 0;
      }
      names += rec.name;
      names += '\n';
      count++;
    } while (kelm_find_next(&rec) == 0);
  }
  kelm_find_close(&rec);
  if (count == 0) return;
  // Everything of the line up to the word's folder part stays.
  char head[512];
  snprintf(head, sizeof head, "%.*s%s", (int)(w - line), line, part);
  char result[1024];
  if (count == 1) {
    const bool is_folder = kelm_directory_exists(kelm_join_path(folder, only).c_str());
    snprintf(result, sizeof result, "%s%s", head,
             (is_folder ? kelm_folder_prefix(only) : std::string(only)).c_str());

  } else if (plen > 0 && strlen(common) > plen) {
    snprintf(result, sizeof result, "%s%s", head, common);
  } else {
    char text[32];
    snprintf(text, sizeof text, "%d files", count);
    print_col(text, 14);
    size_t start = 0;
    while (start < names.size()) {
      size_t end = names.find('\n', start);
      print_col(names.substr(start, end - start).c_str(), 6);
      start = end + 1;
    }
    return;
  }
  if (strcmp(result, line) != 0) {
    snprintf(line, 256, "%.255s", result);
    pstate.command_cursor = (int)strlen(line);
  }
}

namespace {

// The folders pass lists what really is a folder inside the carts folder (the host's mode
// bits of a socket or a device share the folder's bit), and no link that leads out of it.
bool listed_folder() {
  const char *name = listing_find.name;
  return strcmp(name, ".") && strcmp(name, "..") &&
         zandev_carts_entry(listing_find.folder, name) == CartsEntry::folder;
}

}  // namespace

void zandev_list_files(const char *path) {
  if (pstate.listing_lines_left <= 0) return;
  auto counted = [](const char *name, int colour) {
    print_col(name, colour);
    if (--pstate.listing_lines_left == 0 && pstate.listing_state) print_col("--more--", 12);
  };
  if (pstate.listing_state == LISTING_NONE) {
    if (!path) return;
    // "ls folder*" lists every file, not only carts
    const size_t len = strlen(path);
    snprintf(shell.list_filter, sizeof shell.list_filter, "%s", len && path[len - 1] == '*' ? "*" : "");
    // The folder named without the filter's "*".
    char named[1024], folder[KELM_PATH_MAX];
    snprintf(named, sizeof named, "%s", path);
    if (const size_t n = strlen(named); n && named[n - 1] == '*') named[n - 1] = 0;
    if (!zandev_carts_path(named, folder)) {
      print_col(kOutsideCartsFolder, 6);
      pstate.listing_lines_left = 0;
      return;
    }
    char console_path[1024];
    normalise_zandev_path(named, console_path);  // the folder listed, without its "*"
    char text[1100];
    snprintf(text, sizeof text, "directory: %s", console_path[0] ? console_path : "/");
    print_col(text, 12);
    if (!kelm_directory_exists(folder)) {
      print_col("not found", 6);
      pstate.listing_lines_left = 0;
      return;
    }
    memset(&listing_find, 0, sizeof listing_find);
    pstate.listing_find = &listing_find;
    int r = kelm_find_first(folder, "*", &listing_find, 0x4000);
    // The record keeps the folder for the file pass even when no subfolder matched.
    snprintf(listing_find.folder, sizeof listing_find.folder, "%s", folder);
    pstate.listing_state = LISTING_FOLDERS;
    if (r != 0) {
      pstate.listing_state = LISTING_FILES_START;
      if (pstate.listing_lines_left == 0) print_col("--more--", 12);
    } else if (listed_folder()) {
      counted(listing_find.name, 14);
    }
    return;
  }
  if (pstate.listing_state == LISTING_FOLDERS) {
    if (kelm_find_next(&listing_find) != 0) {
      pstate.listing_state = LISTING_FILES_START;
      if (pstate.listing_lines_left == 0) print_col("--more--", 12);
      return;
    }
    if (listed_folder()) counted(listing_find.name, 14);
    return;
  }
  // A pipe, socket or device is listed with its kind (it is never opened); a file that leads
  // out of the carts folder is not listed at all, and a folder (".", ".." too) was listed
  // with the folders, whatever the host's mode bits let through the files pass.
  char shown[300];
  auto file_entry = [&shown]() {
    const char *name = listing_find.name;
    // The filter first: a name it leaves out needs no look at the host.
    if (!strstr(name, ".kq") && strcmp(shell.list_filter, "*")) return -1;
    KelmHostKind kind;
    const CartsEntry entry = zandev_carts_entry(listing_find.folder, name, &kind);
    if (entry == CartsEntry::hidden || entry == CartsEntry::folder) return -1;
    snprintf(shown, sizeof shown, "%s", name);
    if (entry == CartsEntry::not_a_file) {
      snprintf(shown, sizeof shown, "%s (%s)", name, kelm_host_kind_name(kind));
      return 5;
    }
    return strstr(name, ".kq") ? 6 : 5;
  };
  // State 2 reopens the folder for the files (state 3); then one file a call until the end.
  bool more;
  if (pstate.listing_state == LISTING_FILES_START) {
    char folder[sizeof listing_find.folder];
    snprintf(folder, sizeof folder, "%s", listing_find.folder);
    kelm_find_close(&listing_find);
    memset(&listing_find, 0, sizeof listing_find);
    pstate.listing_state = LISTING_FILES;
    more = kelm_find_first(folder, "*", &listing_find, ~0x4000) == 0;
  } else {
    more = kelm_find_next(&listing_find) == 0;
  }
  if (!more) {
    kelm_find_close(&listing_find);
    pstate.listing_state = LISTING_NONE;
    pstate.listing_find = nullptr;
    return;
  }
  int colour = file_entry();
  if (colour >= 0) counted(shown, colour);
}

void cursor_cr() {
  pstate.cursor_y += pstate.line_height;
  if (pstate.cursor_y > pstate.camera_y + 122 && !scrolling_blocked()) {
    pstate.cursor_y -= 6;
    scroll_screen(6);
    charge_scroll();
  }
}

void scroll_immediate_mode_screen(int rows) {
  if (scrolling_blocked()) return;
  pstate.cursor_y -= rows;
  scroll_screen(rows);
  charge_scroll();
}

void show_message(const char *text, int extra_ms) {
  const int now = kelm_get_time();
  snprintf(shell.message_text, sizeof shell.message_text, "%s", text ? text : "");
  shell.message_start_time = now;
  shell.message_end_time = now + 400 + extra_ms;
  shell.message_colour = 15;
}

void show_message_2(const char *format, int extra_ms, int a, int b) {
  char text[256];
  snprintf(text, sizeof text, format ? format : "", a, b);
  show_message(text, extra_ms);
}

void show_message_hover(const char *format, int a, int b) {
  if (shell.message_end_time > kelm_get_time() + 10) return;
  snprintf(shell.hover_text, sizeof shell.hover_text, format ? format : "", a, b);
}

int zandev_runtime_error(const char *message) {
  if (reset_glitch_pending() || !L0) return 0;
  kqlua::lua_pushstring(L0, message ? message : "");
  return kqlua::lua_error(L0);
}
