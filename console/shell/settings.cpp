// The console's section of config.txt: one table of its settings, read line by line and written
// at exit, the ranges every setting is held within, and the settings the command line gives for
// one run only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/volume.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/path.h"

namespace {

// Reads " %d" after a key; leaves the field as it was when no number follows.
void read_int(const char *text, int32_t *field) {
  int v;
  if (sscanf(text, " %d", &v) == 1) *field = v;
}

// The console's section of config.txt, one row per setting in the order it is written: the key,
// where its value lives, its default, and the comment lines written above it. A few keys read
// or write more than one number or a folder; `kind` says which.
enum class SettingKind : uint8_t {
  number,          // one number
  folder,          // a folder name (root_path, cdata_path)
  keys,            // the 25 numbers of app.button_keys
  content_filter,  // read only: 2 sets browse_filter, anything else clears it
  host,            // read only: a library host, "http://" or "https://" and a host name
};
constexpr uint8_t kRead = 1;          // config.txt sets it when read
constexpr uint8_t kWritten = 2;       // written at exit
constexpr uint8_t kWrittenIfSet = 4;  // written at exit only when not 0, with no comment
constexpr uint8_t kNoBlankLine = 8;   // no blank line after it (the next setting shares its comment)

struct Setting {
  const char *key;
  SettingKind kind;
  int32_t *number;  // number: the field; keys: the first of the 25
  char *folder;     // folder: the 1024-byte path; host: the 256-byte address
  int32_t fallback;
  uint8_t io;
  const char *comment;
};

constexpr uint8_t kBoth = kRead | kWritten;

// Most settings: one number, read and written, under its comment.
constexpr Setting numeric(const char *key, int32_t *field, int32_t fallback, const char *comment) {
  return {key, SettingKind::number, field, nullptr, fallback, kBoth, comment};
}

const Setting settings[] = {
    numeric("volume", &app.volume, 256, "// audio volume: 0..256 \n"),
    {"root_path", SettingKind::folder, nullptr, pstate.root_path, 0, kBoth,
     "\n// Location of zandev's root folder\n"},
    {"cdata_path", SettingKind::folder, nullptr, pstate.cdata_path, 0, kBoth,
     "\n// Location of cartridge save data\n"},
    numeric("joystick_index", &app.joystick_index, 0,
            "\n// Specify which player index joystick control begins at (0..7)\n"),
    numeric("merge_joysticks", &app.merge_joysticks, 0,
            "\n// Treat the first n controllers as if they were a single merged controller\n"
            "// e.g. merge_joysticks 2 --> P0 gets controllers 0,1, P1 gets controller 2..\n"),
    {"button_keys", SettingKind::keys, app.button_keys, nullptr, 0, kBoth,
     "\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5, menu_button, player2 0..5, "
     "player3 0..5\n"},
    numeric("live_notes", &shell.live_notes, 0, "// Play notes as they are plotted in frequency mode\n"),
    numeric("cursor_snap", &shell.cursor_snap, 0,
            "// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n"),
    numeric("gui_theme", &app.gui_theme, THEME_AUTO,
            "// 0 default  1 dark blue background in code editor  2 black background in code editor   3 gray "
            "background in code editor   \n"),
    {"screenshot_scale", SettingKind::number, &app.screenshot_scale, nullptr, 3, kBoth | kNoBlankLine,
     "// scale of screenshots and gifs // 2 means 256x256\n"},
    numeric("gif_scale", &app.gif_scale, 3, ""),
    numeric("gif_len", &app.gif_len, 16,
            "// maximum gif length in seconds (0..120; 0 means no gif recording)\n"),
    // Written but not read back: it lasts only while the program runs (or comes from the
    // command line).
    {"gif_reset_mode", SettingKind::number, &app.gif_reset_mode, nullptr, GIF_KEEP_RECORDING, kWritten,
     "// when 1, reset the recording when pressing ctrl-9 (useful for creating a non-overlapping "
     "sequence)\n"},
    numeric("host_framerate_control", &app.host_framerate_control, HOST_FRAMERATE_AUTO,
            "// 0 for off. 1 for auto. 2 to allow control of a cart's framerate due to host machine's cpu "
            "capacity\n"),
    {"content_filter", SettingKind::content_filter, nullptr, nullptr, 0, kRead, ""},
    numeric("browse_filter", &app.browse_filter, 0,
            "// filter browser cartridges\n"
            "// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n"),
    numeric("boot_to_browse", &shell.boot_to_browse, 0,
            "// 0 off   1 on: always start in browser (same as zandev -browse)\n"),
    numeric("tab_width", &app.tab_width, 1, "// tab display width (1 ~ 4 spaces)\n"),
    numeric("draw_tabs", &app.draw_tabs, 0, "// 0 off 1 on: draw tab characters as small vertical lines\n"),
    numeric("record_activity_log", &shell.record_activity_log, 1,
            "// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
            "[appdata]/activity.log.txt)\n"),
    numeric("allow_function_keys", &shell.allow_function_keys, 1,
            "// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n"),
    numeric("check_for_cart_updates", &shell.check_for_cart_updates, 1,
            "// 0 off 1 on: automatically check for a newer version of a hub cart each time it is run.\n"),
    {"flip_ampersand", SettingKind::number, &shell.flip_ampersand, nullptr, 0, kRead | kWrittenIfSet, ""},
    numeric("auto_hide_mouse_cursor", &shell.auto_hide_mouse_cursor, 5,
            "// hide mouse cursor for n seconds when typing.\n"),
    numeric("aggressive_backups", &app.aggressive_backups, 0,
            "// 0 off 1 on: backup with a new timestamped filename on every run\n"
            "// normally not needed -- was used for debugging crash-on-run\n"),
    numeric("periodic_backups", &shell.periodic_backups, 20,
            "// back up cartridge in editor every n minutes when not idle (0 for no periodic backups)\n"),
    numeric("transform_screen", &shell.transform_screen, 0,
            "// global screen transformations:\n//  129 flip horizontally\n//  130 flip vertically\n"
            "//  133 rotate CW 90 degrees\n//  134 rotate CW 180 degrees\n//  135 rotate CW 270 degrees\n"),
    numeric(
        "gfx_grid_lines", &shell.gfx_grid_lines, 0,
        "// 0 off  > 1: colour to draw pixel grid in the gfx editor at zoom:8 and zoom:4 (16 for black)\n"),
    numeric("capture_timestamps", &shell.capture_timestamps, 0,
            "// file naming for screenshot / gif / wav captures\n"
            "// 0 sequential (foo_0.png, foo_1.png)    1 timestamp (foo_20240115_120823.png)\n"),
    numeric("max_prefetch_threads", &shell.max_prefetch_threads, 4,
            "// how many threads to use for downloading carts in the background while in browser\n"
            "// 0 to turn off pre-fetching -> carts are only downloaded once they are selected\n"),
    numeric("accept_future", &cart_accept_future, 0,
            "// 1 to allow cartridges to load even if created by a future version of Zandev\n"),
    // The cart library's hosts; https unless set otherwise here.
    {"browse_web_host", SettingKind::host, nullptr, browse_web_host, 0, kBoth | kNoBlankLine,
     "// the cart library: its web host (lists, cart info, carts) and its cart file host\n"},
    {"browse_file_host", SettingKind::host, nullptr, browse_file_host, 0, kBoth, ""},
};

// A setting as it stood at some moment: its number, or its text for folders and hosts.
struct SettingValue {
  int32_t number = 0;
  std::string text;
  bool operator==(const SettingValue &) const = default;
};

SettingValue setting_value(const Setting &s) {
  SettingValue v;
  if (s.kind == SettingKind::number) v.number = *s.number;
  if (s.kind == SettingKind::folder || s.kind == SettingKind::host) v.text = s.folder;
  return v;
}

void set_setting_value(const Setting &s, const SettingValue &v) {
  if (s.kind == SettingKind::number) *s.number = v.number;
  if (s.kind == SettingKind::folder) snprintf(s.folder, 1024, "%s", v.text.c_str());
  if (s.kind == SettingKind::host) snprintf(s.folder, 256, "%s", v.text.c_str());
}

// Settings given on the command line last for that run: config.txt gets back what it held,
// unless the setting was changed while the program ran (saved as given, one `-volume 0` would
// silence every later run).
struct OneRunSetting {
  const Setting *setting;
  SettingValue from_config, from_start;
};
OneRunSetting one_run[std::size(settings)];
SettingValue config_values[std::size(settings)];
int32_t config_sound_volume, start_sound_volume;

// Every setting within the range its users can take; applied to what config.txt and the
// command line gave, before anything uses it.
struct SettingRange {
  int32_t *field;
  int32_t lo, hi;
};
const SettingRange setting_ranges[] = {
    {&app.volume, 0, 256},
    {&app.joystick_index, 0, 7},
    {&app.merge_joysticks, 0, 8},
    {&app.gui_theme, THEME_AUTO, THEME_CLASSIC},
    {&app.screenshot_scale, 1, 8},
    {&app.gif_scale, 1, 8},
    {&app.gif_len, 0, 120},
    {&app.gif_reset_mode, GIF_KEEP_RECORDING, GIF_RESET_AFTER_SAVE},
    {&app.host_framerate_control, HOST_FRAMERATE_OFF, HOST_FRAMERATE_BY_HOST},
    {&app.tab_width, 0, 8},
    {&shell.auto_hide_mouse_cursor, 0, 120},
    {&shell.periodic_backups, 0, 10000},
    {&shell.gfx_grid_lines, 0, 16},
    {&shell.max_prefetch_threads, 0, 64},
    {&app.glitch_test, 0, 12},
    {&app.tv_frame, 0, 1},
    {&app.displays_x, 0, 8},
    {&app.displays_y, 0, 8},
};

// A host is taken only as a plain address: it ends up in URLs and on a command line.
void set_host(char *dst, const char *text) {
  std::string v = text;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\r' || v.back() == '\n' || v.back() == '/'))
    v.pop_back();
  const bool scheme = starts_with(v.c_str(), "https://") || starts_with(v.c_str(), "http://");
  const bool plain = v.find_first_of(" \t\"'`\\?#&;|<>$") == std::string::npos;
  if (scheme && plain && v.size() < 256 && v.find("://") + 3 < v.size()) snprintf(dst, 256, "%s", v.c_str());
}

}  // namespace

// The folder text of a "root_path"/"cdata_path" line or option, normalised.
void set_folder_setting(char *dst, const char *text) {
  char fixed[KELM_PATH_MAX];
  kelm_fix_path_string(text, fixed);
  snprintf(dst, 1024, "%s", fixed);
}

void clamp_console_settings() {
  for (const SettingRange &r : setting_ranges) *r.field = std::clamp(*r.field, r.lo, r.hi);
}

void remember_config_settings() {
  clamp_console_settings();
  for (size_t i = 0; i < std::size(settings); i++) config_values[i] = setting_value(settings[i]);
  config_sound_volume = cconfig.sound_volume;
}

// After the command line: which settings it changed.
void note_command_line_settings() {
  for (size_t i = 0; i < std::size(settings); i++) {
    const bool changed = !(setting_value(settings[i]) == config_values[i]);
    one_run[i] = {changed ? &settings[i] : nullptr, config_values[i], {}};
  }
}

// At the end of start-up: the values those settings start the run with.
void note_one_run_settings() {
  for (OneRunSetting &o : one_run)
    if (o.setting) o.from_start = setting_value(*o.setting);
  start_sound_volume = cconfig.sound_volume;
}

void restore_one_run_settings() {
  for (const OneRunSetting &o : one_run)
    if (o.setting && setting_value(*o.setting) == o.from_start) set_setting_value(*o.setting, o.from_config);
  // The engine keeps its own copy of the volume, which it writes itself.
  if (console_sound_volume() == start_sound_volume) console_restore_sound_volume(config_sound_volume);
}

void set_default_app_config() {
  for (const Setting &s : settings) {
    if (s.kind == SettingKind::number) *s.number = s.fallback;
    if (s.kind == SettingKind::keys) std::fill_n(s.number, std::size(app.button_keys), s.fallback);
  }
  // The console volume starts as the engine's.
  if (cconfig.sound_volume) app.volume = cconfig.sound_volume;
}

void zandev_load_config(const char *line) {
  if (!line) return;
  for (const Setting &s : settings) {
    if (!(s.io & kRead) || !starts_with(line, s.key)) continue;
    const char *value = line + strlen(s.key);
    switch (s.kind) {
      case SettingKind::number:
        read_int(value, s.number);
        break;
      case SettingKind::folder:
        if (*value) set_folder_setting(s.folder, value + 1);
        break;
      case SettingKind::keys:
        for (int i = 0, n = 0, v; i < (int)std::size(app.button_keys); i++, value += n)
          if (sscanf(value, " %d%n", &v, &n) == 1)
            s.number[i] = v;
          else
            break;
        break;
      case SettingKind::host:
        if (*value) set_host(s.folder, value + 1);
        break;
      case SettingKind::content_filter: {
        int32_t v = -1;
        read_int(value, &v);
        if (v != -1) app.browse_filter = v == 2 ? 1 : 0;
        break;
      }
    }
  }
  // The engine keeps a copy of the volume (a muted engine stays muted).
  if (starts_with(line, "volume")) console_set_volume(app.volume);
}

void zandev_save_config(KelmFile *f) {
  if (!f) return;
  kelm_fprintf_1s(f, "version %s\n\n", ZANDEV_VERSION_TEXT);
  for (const Setting &s : settings) {
    if (s.io & kWrittenIfSet) {
      if (*s.number) kelm_fprintf_1s(f, "%s 1\n\n", s.key);
      continue;
    }
    if (!(s.io & kWritten)) continue;
    kelm_fprintf_1s(f, "%s", s.comment);
    kelm_fprintf_1s(f, "%s ", s.key);
    switch (s.kind) {
      case SettingKind::number:
        kelm_fprintf_1d(f, "%d", *s.number);
        break;
      case SettingKind::folder:
        kelm_fprintf_1s(f, "%s", s.folder);
        break;
      case SettingKind::keys:
        for (size_t i = 0; i < std::size(app.button_keys); i++) kelm_fprintf_1d(f, "%d ", s.number[i]);
        break;
      case SettingKind::host:
        kelm_fprintf_1s(f, "%s", s.folder);
        break;
      case SettingKind::content_filter:
        break;
    }
    kelm_fprintf_1s(f, "%s", s.io & kNoBlankLine ? "\n" : "\n\n");
  }
}
