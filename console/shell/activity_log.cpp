// The activity log: what the console was doing, a letter every three seconds, appended to
// "activity_log.txt" in the per-user data folder under a line per cart.
#include "console/shell/activity_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/datetime.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/input.h"

namespace {

std::string log_buffer;
bool log_started;
// The initial text differs from an ordinary filename, so the first entry writes a cart header.
char last_logged_cart[1024] = "***";
int last_mx = -1, last_my = -1, last_mb = -1;
// Latched between entries, so a brief press still marks the next letter as active.
bool input_seen;
int last_input_time, last_entry_time;

// Opens and closes the file on each call. When there is no path or the open fails, the text is
// dropped, because callers clear their buffer regardless.
void append_log_file(const std::string &text) {
  char path[1024];
  kelm_prefix_with_appdata_path("activity_log.txt", path);
  if (!path[0]) return;
  if (FILE *f = fopen(path, "a")) {
    fputs(text.c_str(), f);
    fclose(f);
  }
}

// Returns 0 for no entry, when an overlay is up and no program runs. The running test comes first,
// so a running program is logged even under an overlay.
char entry_character(bool active) {
  if (pstate.machine_state == MACHINE_RUNNING) {
    if (!active) return '_';
    return pstate.running_cart_lid[0] && pstate.running_cart ? 'p' : 'r';
  }
  if (pstate.overlay) return 0;
  if (!active) return '.';
  switch (pstate.editor_view) {
    case VIEW_PROMPT:
      return 'i';
    case VIEW_CODE:
      return 'c';
    case VIEW_SPRITES:
      return 'g';
    case VIEW_MAP:
      return 'm';
    case VIEW_SFX:
      return 's';
    case VIEW_MUSIC:
      return 't';
  }
  return '*';
}

}  // namespace

void log_activity() {
  if (!shell.record_activity_log) return;
  if (!log_started) {
    log_buffer.reserve(2048);
    log_started = true;
  }
  const int now = kelm_get_time();
  int mx = 0, my = 0, mb = 0;
  kelm_get_mouse(&mx, &my, &mb);
  bool input = mx != last_mx || my != last_my || mb != last_mb || kelm_get_any_key_down();
  for (int p = 0; p < 2 && !input; p++)
    for (int b = 0; b < 8; b++) input |= pstate.btnp_state[p][b] != 0;
  last_mx = mx, last_my = my, last_mb = mb;
  if (input) {
    input_seen = true;
    last_input_time = now;
  }
  if (now - last_entry_time < 3000 || pstate.machine_state == MACHINE_BOOTING) return;

  const char *current = cart_state.cart_filename;
  // Buffered letters go out before the new header, so they stay under the cart they belong to.
  if (strcmp(current, last_logged_cart) != 0) {
    append_log_file(log_buffer);
    log_buffer.clear();
    KelmDateTime t{};
    kelm_get_datetime(&t, 0);
    char header[1200];
    snprintf(header, sizeof header, "\n%4d-%02d-%02d %02d:%02d:%02d %s\n ", t.year, t.month, t.day, t.hour,
             t.minute, t.second, current);
    append_log_file(header);
    snprintf(last_logged_cart, sizeof last_logged_cart, "%s", current);
  }
  // Set before the skip below, so a skipped entry also uses up its three seconds.
  last_entry_time = now;
  const char c = entry_character(input_seen);
  // Idle marks stop once the last input is over 30 seconds old. A skip leaves input_seen set, so
  // input under an overlay counts for the next letter written.
  if (!c || now - last_input_time > 30000) return;
  input_seen = false;
  log_buffer += c;
  // The 80th buffered letter ends the row, about four minutes of entries.
  if (log_buffer.size() > 79) {
    log_buffer += "\n ";
    append_log_file(log_buffer);
    log_buffer.clear();
  }
}

// Writes a partial row without a line break, so later letters continue it in the file.
void flush_activity_log_buffer() {
  if (!shell.record_activity_log || !log_started) return;
  append_log_file(log_buffer);
  log_buffer.clear();
}

// Discards unwritten letters. Restoring the marker name makes the next entry write a header, even
// for the same cart.
void reset_activity_log() {
  log_buffer.clear();
  snprintf(last_logged_cart, sizeof last_logged_cart, "***");
  last_mx = last_my = last_mb = -1;
  input_seen = false;
  last_input_time = last_entry_time = 0;
}

void zandev_install_activity_log() {
  // Other providers fill the rest of this table: only this entry changes here.
  zandev_shell_tools.install_entries(
      [](ShellToolServices &tools) { tools.flush_activity_log = flush_activity_log_buffer; });
}
