// Start-up and exit of the console, its section of config.txt and its command line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/services.h"
#include "console/runtime/api_system.h"
#include "console/runtime/api_values.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/print.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "console/shell/commands.h"
#include "console/shell/export_cmd.h"
#include "console/shell/services.h"
#include "console/shell/capture.h"
#include "console/shell/drop.h"
#include "console/shell/help.h"
#include "console/shell/menu.h"
#include "console/shell/activity_log.h"
#include "console/shell/clipboard_codes.h"
#include "console/shell/player.h"
#include "console/shell/serial.h"
#include "console/shell/shell.h"
#include "console/shell/sound_engine.h"
#include "console/runtime/volume.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/program.h"
#include "engine/platform/controller.h"
#include "engine/mem.h"
#include "engine/platform/misc_plat.h"
#include "engine/path.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/video.h"
#include "engine/save.h"
#include "engine/text.h"
#include "engine/vok.h"

ZandevShell shell;

namespace {

// Reads " %d" after a key; leaves the field as it was when no number follows.
void read_int(const char *text, int32_t *field) {
  int v;
  if (sscanf(text, " %d", &v) == 1) *field = v;
}

// The folder text of a "root_path"/"cdata_path" line or option, normalised.
void set_folder(char *dst, const char *text) {
  char fixed[KELM_PATH_MAX];
  kelm_fix_path_string(text, fixed);
  snprintf(dst, 1024, "%s", fixed);
}

int parse_number(const char *text) {
  int v = 0;
  if (sscanf(text, "%d", &v) != 1) return 0;
  return v;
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

// A host is taken only as a plain address: it ends up in URLs and on a command line.
void set_host(char *dst, const char *text) {
  std::string v = text;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\r' || v.back() == '\n' || v.back() == '/'))
    v.pop_back();
  const bool scheme = starts_with(v.c_str(), "https://") || starts_with(v.c_str(), "http://");
  const bool plain = v.find_first_of(" \t\"'`\\?#&;|<>$") == std::string::npos;
  if (scheme && plain && v.size() < 256 && v.find("://") + 3 < v.size()) snprintf(dst, 256, "%s", v.c_str());
}

// Command-line options whose value is a number stored as it is.
struct NumberOption {
  const char *name;
  int32_t *field;
};
const NumberOption number_options[] = {
    {"joystick", &app.joystick_index},       {"gif_len", &app.gif_len},
    {"gui_theme", &app.gui_theme},           {"screenshot_scale", &app.screenshot_scale},
    {"gif_scale", &app.gif_scale},           {"gpio_base", &shell.gpio_base},
    {"glitch_test", &app.glitch_test},       {"browse_filter", &app.browse_filter},
    {"accept_future", &cart_accept_future},  {"tv_frame", &app.tv_frame},
    {"displays_x", &app.displays_x},         {"displays_y", &app.displays_y},
    {"gif_reset_mode", &app.gif_reset_mode},
};

const NumberOption *find_number_option(const char *name) {
  for (const NumberOption &o : number_options)
    if (!strcmp(name, o.name)) return &o;
  return nullptr;
}

// The other options that take a value.
constexpr const char *other_valued[] = {"param", "p", "root_path", "cdata_path", "export", "volume",
                                        "i",     "o", "url_code",  "url_gfx",    "cid"};

}  // namespace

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
        if (*value) set_folder(s.folder, value + 1);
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

void process_arguments(int argc, char **argv) {
  // The option waiting for its value ("" none); an unknown option swallows one value.
  const char *pending = "";
  bool pending_unknown = false;
  bool after_export = false;
  bool have_cart = false;
  for (int i = 1; i < argc && argv && argv[i]; i++) {
    const char *a = argv[i];
    if (a[0] == '&' || a[0] == '|' || a[0] == '>') break;
    // A negative number is the value of a waiting option ("-volume -4"), not an option.
    const bool negative_value = *pending && a[0] == '-' && a[1] >= '0' && a[1] <= '9';
    if (a[0] == '-' && !after_export && !negative_value) {
      const char *name = a + 1;
      pending = "";
      pending_unknown = false;
      if (!strcmp(name, "run")) {
        shell.run_at_boot = 1;
        app.start_in_browser = 0;
      } else if (!strcmp(name, "browse")) {
        app.start_in_browser = 1;
        shell.run_at_boot = 0;
      } else if (!strcmp(name, "global_api")) {
        app.global_api = 1;
      } else if (!strcmp(name, "kiosk")) {
        app.start_in_browser = 1;
        shell.kiosk_mode = 1;
      } else if (!strcmp(name, "x") || !strcmp(name, "exec")) {
        pstate.exec_mode = EXEC_HEADLESS;
        shell.run_at_boot = 1;
        app.start_in_browser = 0;
        cconfig.headless = 1;
      } else {
        if (const NumberOption *number = find_number_option(name)) pending = number->name;
        for (const char *v : other_valued)
          if (!strcmp(name, v)) pending = v;
        if (!*pending) pending_unknown = true;
        if (!strcmp(name, "export")) {
          after_export = true;
          cconfig.headless = 1;
        }
      }
      continue;
    }
    after_export = false;
    if (pending_unknown) {
      pending_unknown = false;
      continue;
    }
    if (*pending) {
      const char *o = pending;
      pending = "";
      int n = parse_number(a);
      if (const NumberOption *number = find_number_option(o))
        *number->field = n;
      else if (!strcmp(o, "param") || !strcmp(o, "p"))
        copy_text(pstate.next_run_param, sizeof pstate.next_run_param, a);
      else if (!strcmp(o, "root_path"))
        set_folder(pstate.root_path, a);
      else if (!strcmp(o, "cdata_path"))
        set_folder(pstate.cdata_path, a);
      else if (!strcmp(o, "export"))
        copy_text(shell.export_spec, sizeof shell.export_spec, a);
      else if (!strcmp(o, "volume")) {
        app.volume = n < 0 ? 0 : n > 256 ? 256 : n;
        console_set_volume(app.volume);
      } else if (!strcmp(o, "i")) {
        if (!shell.serial_in_file) shell.serial_in_file = fopen(a, "rb");
      } else if (!strcmp(o, "o")) {
        if (!shell.serial_out_file) shell.serial_out_file = fopen(a, "wb");
      } else if (!strcmp(o, "url_code"))
        copy_text(shell.url_code, sizeof shell.url_code, a);
      else if (!strcmp(o, "url_gfx"))
        copy_text(shell.url_gfx, sizeof shell.url_gfx, a);
      // "cid" is accepted and not used.
      continue;
    }
    if (!have_cart) {
      copy_text(shell.cart_argument, sizeof shell.cart_argument, a);
      have_cart = true;
    }
  }
}

int init_editor_state() {
  memset(pstate.editor_state, 0, sizeof pstate.editor_state);
  // Current sprite 1 at sheet position (8, 0); sfx octave 2, note volume 5.
  ed::at(ed::kCurrentSprite) = 1;
  ed::at(ed::kGfxViewX) = 8;
  ed::at(ed::kGfxViewY) = 0;
  ed::at(ed::kCurrentOctave) = 2;
  ed::at(ed::kCurrentVolume) = 5;
  pstate.current_tab = 0;
  zandev_editors().reset_editor_state();
  zandev_editors().invalidate_capacity_cache();
  zandev_editors().invalidate_ctext_colors();
  return 0;
}

void init_path(char *folder, const char *default_subfolder) {
  if (folder[0]) {
    KelmFindData rec;
    memset(&rec, 0, sizeof rec);
    // Listing an empty folder reports "none" too; what counts is that it can be opened.
    kelm_find_first(folder, "*", &rec, -1);
    bool opened = kelm_directory_exists(folder);
    kelm_find_close(&rec);
    if (opened) return;
  }
  char path[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path(default_subfolder, path);
  snprintf(folder, 1024, "%s", path);
}

void set_untitled_filename() {
  char name[64];
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s",
           resolve_to_host_filename("/untitled.kq"));
  for (int i = 1; i <= 1000 && kelm_file_exists(cart_state.cart_filename); i++) {
    snprintf(name, sizeof name, "/untitled_%d.kq", i);
    snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s", resolve_to_host_filename(name));
  }
}

void zandev_back_page_size(int *w, int *h) {
  if (app.tv_frame) {
    *w = 144;
    *h = 136;
    return;
  }
  int dx = app.displays_x, dy = app.displays_y;
  if (dx <= 1 && dy <= 1) {
    *w = *h = 128;
    return;
  }
  *w = dx <= 0 ? 128 : 128 * (dx < 8 ? dx : 8);
  *h = dy <= 0 ? 128 : 128 * (dy < 8 ? dy : 8);
}

// The console's data file holds, after what every start uses, the players that exports build
// on (item 7, most of the file's megabytes): those are read when an export needs them.
constexpr int kDataItemsAtStart = 7;

static void data_file_path(char *path) { kelm_prefix_with_program_path("zandev.dat", path); }

bool load_whole_data_file() {
  if (!shell.data_file_partial) return pstate.data_file != nullptr;
  char path[KELM_PATH_MAX];
  data_file_path(path);
  cvok *whole = kelm_load_vok(path);
  if (!whole) return false;
  // Nothing keeps pointers into the data file's items: the boot cart, resources and font are
  // containers of their own, read from it at start.
  kelm_destroy_vok(pstate.data_file);
  pstate.data_file = whole;
  shell.data_file_partial = 0;
  return true;
}

// False when the data file cannot be read: the program cannot start, and says why.
static bool load_data_file() {
  char path[KELM_PATH_MAX];
  // An exported player carries its own data file, which also holds the carts it plays.
  shell.player_mode = player_data_file_path(path);
  if (!shell.player_mode) data_file_path(path);
  shell.data_file_partial = !shell.player_mode;
  pstate.data_file = shell.player_mode ? kelm_load_vok(path) : kelm_load_vok_head(path, kDataItemsAtStart);
  if (shell.player_mode) {
    char first[sizeof shell.cart_argument];
    mount_player_carts(pstate.data_file, first, sizeof first);
    if (!shell.cart_argument[0]) copy_text(shell.cart_argument, sizeof shell.cart_argument, first);
  }
  // A player whose data file is damaged has no cart to name: only the reason follows.
  if (pstate.exec_mode && shell.cart_argument[0]) {
    printf("RUNNING: %s\n", shell.cart_argument);
    fflush(stdout);
  }
  if (!pstate.data_file) {
    report_unreadable_data_file(path, shell.player_mode);
    return false;
  }
  KelmFile *f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, 0, CVOK_TYPE_FILE));
  if (f) {
    kelm_fseek(f, 0, SEEK_SET);
    pstate.boot_cart = kelm_load_zandev_cart_from_file(f);
  }
  f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, 1, CVOK_TYPE_FILE));
  if (f) {
    kelm_fseek(f, 0, SEEK_SET);
    pstate.resources = kelm_load_vok_file("resources", f);
  }
  // Saved picture carts are drawn on the resources' cart template.
  zandev_cart_template =
      pstate.resources ? static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, 145, CVOK_TYPE_BITMAP))
                       : nullptr;
  f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, 2, CVOK_TYPE_FILE));
  if (f) {
    kelm_fseek(f, 0, SEEK_SET);
    pstate.console_font = kelm_load_vok_file("font", f);
  }
  return true;
}

// Mirrors the '&' glyph: in each of its 5 rows the first and third pixel change places.
static void flip_ampersand_glyph() {
  if (!pstate.console_font) return;
  KelmBitmap *g = static_cast<KelmBitmap *>(cvok_get_item(pstate.console_font, 38, CVOK_TYPE_BITMAP));
  if (!g || g->w < 3) return;
  for (int y = 0; y < 5 && y < g->h; y++) {
    uint8_t t = g->rows[y][0];
    g->rows[y][0] = g->rows[y][2];
    g->rows[y][2] = t;
  }
}

// A restart (kelm_restart) runs start-up again: the data file and the shell's bitmaps of the
// previous start go first.
void zandev_free_start() {
  if (pstate.boot_cart) kelm_destroy_zandev_cart(static_cast<zandev_cart *>(pstate.boot_cart));
  if (pstate.resources) kelm_destroy_vok(pstate.resources);
  if (pstate.console_font) kelm_destroy_vok(pstate.console_font);
  if (pstate.data_file) kelm_destroy_vok(pstate.data_file);
  pstate.boot_cart = nullptr;
  pstate.resources = pstate.console_font = pstate.data_file = nullptr;
  zandev_cart_template = nullptr;
  pstate.scratch_1x1 = kelm_destroy_bitmap(pstate.scratch_1x1);
  pstate.scratch_8x8 = kelm_destroy_bitmap(pstate.scratch_8x8);
  shell.video_frame = kelm_destroy_bitmap(shell.video_frame);
  // The application record is zeroed next; the error lines of the last run go first.
  kelm_destroy_buffer(app.error_log);
  app.error_log = nullptr;
}

void zandev_install_shell_services() {
  static const ShellServices services = {
      .cursor_cr = cursor_cr,
      .scroll_immediate_mode_screen = scroll_immediate_mode_screen,
      .zandev_runtime_error = [](kqlua::lua_State *,
                                 const char *message) { return zandev_runtime_error(message); },
      .show_message = show_message,
      .update_window_title = update_window_title,
      .activate_extpal_glitch = activate_extpal_glitch,
      .clear_download_state = clear_download_state,
      .zandev_convert_screen_to_output = zandev_convert_screen_to_output,
      .zandev_list_files = zandev_list_files,
      .zandev_reset_editors_for_cart = zandev_reset_editors_for_cart,
      .set_cart_label = set_cart_label,
      .last_reset_time = [] { return &shell.last_reset_time; },
      .hold_stopped_cart = hold_stopped_cart,
  };
  zandev_shell.install(&services);
  static const EditorShellServices editor_services = {
      .draw_command_line = [] { draw_command_string(0, 1); },
      .print_help_topic = print_help_topic,
      .show_message_hover = show_message_hover,
      .put_audio_clipboard =
          [](const zandev_cart *clip, int count, int patterns) {
            if (patterns)
              convert_patterns_to_hub_code(clip, count, nullptr, 0, 0);
            else
              convert_sfxes_to_hub_code(clip, count, nullptr, 0, 0);
          },
      .take_audio_clipboard =
          [](int *sfx_count, int *pattern_count) {
            char *text = kelm_get_clipboard_text();
            zandev_cart *cart = convert_hub_code_to_song(text, sfx_count, pattern_count);
            kelm_free(text);
            return cart;
          },
      .put_gfx_clipboard = [](const KelmBitmap *bmp) { convert_bmp_to_hub_code(bmp, nullptr, 0, 0); },
      .take_gfx_clipboard =
          [] {
            char *text = kelm_get_clipboard_text();
            KelmBitmap *bmp = convert_hub_code_to_bmp(text);
            kelm_free(text);
            return bmp;
          },
      .live_notes = [] { return (int)shell.live_notes; },
      .gfx_grid_lines = [] { return (int)shell.gfx_grid_lines; },
      .toggle_gfx_grid_lines = [] { return shell.gfx_grid_lines = !shell.gfx_grid_lines; },
  };
  editor_shell.install(&editor_services);
}

// Start-up, step by step. A step that ends the start (no window to run in, a headless run
// whose cart did not load, a command-line export) returns the exit status instead of going on;
// kelm_main_init hands it to the program's main.
using StartEnd = std::optional<int>;

// The records start empty: code tabs, the shell and application records, the machine.
// The hash of the working cart as the quit's backup last kept it: the shut-down that follows
// does not keep the same changes twice.
static char quit_kept_hash[41];

static void reset_records() {
  // A start keeps no memory of the backups an earlier start kept.
  quit_kept_hash[0] = 0;
  cart_state.backup_hash[0] = 0;
  // The service tables are installed before this (programs/zandev_wiring.h); a restart begins
  // with empty code tabs.
  zandev_start_code_tabs();
  zandev_free_start();
  reset_activity_log();  // the last start flushed what it logged
  // zandev_machine_init zeroes the machine record and makes its bitmaps and memory cart;
  // the runtime's part of the application record is zeroed with it.
  shell = ZandevShell{};
  app = zandev_app{};
  set_default_app_config();

  kelm_set_application_title("zandev");
  kelm_set_load_config_func(zandev_load_config);
  kelm_set_save_config_func(zandev_save_config);

  zandev_machine_init();
  // A print paused by the last run (a restart in the same process) must not carry over.
  init_print_context();
}

static StartEnd open_window() {
  if (kelm_init() != 0) {
    // No display (a shell over ssh, say): a console nobody can see must not run on unseen.
    std::fprintf(stderr, "zandev: cannot open a window: %s, use -x to run headless\n", kelm_window_failure());
    return 1;
  }
  // The console font's glyphs carry their own gap column (4-pixel cells, 32 to a row).
  kelm_set_text_spacing(0);
  // A controller's axis counts once it has read within half its travel of the centre.
  kelm_set_axis_rest_limit(16383);
  // The first eight devices are connected and read.
  kelm_set_controller_slots(8);
  return std::nullopt;
}

// config.txt (read by kelm_init), then the command line over it.
static void read_settings(int argc, char **argv) {
  app.start_in_browser = shell.boot_to_browse;
  shell.gpio_base = -1;
  remember_config_settings();
  process_arguments(argc, argv);
  clamp_console_settings();
  note_command_line_settings();
  zandev_sound().kelm_set_post_mix_func(zandev_devices().mix_serial_sound_buffer);
}

// The per-user folders, the window's size, and the console's root and cart data folders with
// the current folder when the program was started inside the root.
static void make_folders() {
  static const char *const folders[] = {"carts/",  "backup/", "cdata/",     "cstore/",
                                        "plates/", "hub/",    "hub/carts/", "hub/labels/"};
  for (const char *f : folders) {
    char path[KELM_PATH_MAX];
    kelm_prefix_with_appdata_path(f, path);
    if (path[0]) kelm_mkdir(path);
  }

  if (cconfig.screen_width < 32 || cconfig.screen_height < 32) {
    cconfig.screen_width = 580;
    cconfig.screen_height = 540;
  }
  if (!cconfig.headless) kelm_set_window_size(cconfig.window_width, cconfig.window_height);

  init_path(pstate.root_path, "carts/");
  init_path(pstate.cdata_path, "cdata/");
  // what saves interrupted by an earlier run left (a process gone mid-save) goes at the start
  kelm_remove_stale_save_temps(pstate.root_path, 8);
  kelm_remove_stale_save_temps(pstate.cdata_path, 8);

  char cwd[KELM_PATH_MAX];
  if (getcwd(cwd, sizeof cwd - 2)) {
    size_t n = strlen(cwd);
    if (n == 0 || cwd[n - 1] != '/') strcat(cwd, "/");
    size_t r = strlen(pstate.root_path);
    if (r && strncmp(cwd, pstate.root_path, r) == 0 && strlen(cwd) > r + 1)
      snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", cwd + r);
  }
  zandev_sync_cart_paths();
}

// The editors' state and the data file (boot cart, resources, font); without a readable data
// file the start ends with a failure, never a clean exit.
static StartEnd load_data() {
  init_editor_state();
  // The memory cart was made by zandev_machine_init.
  if (!load_data_file()) return 1;
  if (shell.flip_ampersand) flip_ampersand_glyph();
  return std::nullopt;
}

// The window's title, back page, icon and palette.
static void set_up_screen() {
  kelm_set_window_title("Zandev");
  int bw, bh;
  zandev_back_page_size(&bw, &bh);
  kelm_set_screen(bw, bh, 8, KELM_SCREEN_KEEP_MODE);
  if (bw == 128 && bh == 128) cconfig.display = -1;
  if (pstate.resources) {
    KelmBitmap *icon = static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, 0, CVOK_TYPE_BITMAP));
    if (icon && !cconfig.headless) kelm_set_window_icon(icon);
    KelmPalette *pal = static_cast<KelmPalette *>(cvok_get_item(pstate.resources, 1, CVOK_TYPE_PALETTE));
    if (pal) kelm_set_palette(pal);
  }
  shell.video_frame = kelm_create_bitmap(128, 128, 8);
  pstate.scratch_1x1 = kelm_create_bitmap(1, 1, 8);
  pstate.scratch_8x8 = kelm_create_bitmap(8, 8, 8);
}

// A new, empty working cart, and the boot sequence begins.
static void start_working_cart() {
  // A restart runs start-up again in this process: it too begins with a new, empty working cart
  // and empty code tabs, not the last run's.
  if (cart_state.cart) kelm_destroy_zandev_cart(cart_state.cart);
  cart_state.cart = kelm_create_zandev_cart();
  reset_code_tabs();

  boot_init();

  set_untitled_filename();
  update_window_title();
  hash_cart(cart_state.cart, pstate.saved_hash);
  // The cart files judge unsaved changes by their own copy of the hash.
  memcpy(cart_state.saved_cart_hash, pstate.saved_hash, sizeof cart_state.saved_cart_hash);
}

static void start_sound() {
  zandev_sound().kelm_sound_init(22050, 1);
  // The console's music always plays at full level; nothing changes it after this.
  cconfig.music_volume = 256;
}

// The export named on the command line, from the root folder "./"; its exit status.
static int export_from_command_line() {
  pstate.exec_mode = EXEC_HEADLESS;
  char saved_root[1024];
  snprintf(saved_root, sizeof saved_root, "%s", pstate.root_path);
  snprintf(pstate.root_path, sizeof pstate.root_path, "./");
  pstate.current_folder[0] = 0;
  zandev_sync_cart_paths();
  // Without the exporter in the program the export cannot happen: say so and fail
  // rather than report success.
  const int exported = zandev_shell_tools().do_export(shell.export_spec);
  if (exported == -1) printf("export: not available\n");
  snprintf(pstate.root_path, sizeof pstate.root_path, "%s", saved_root);
  return exported == 0 ? 0 : 1;
}

// A headless run, an export or a player skips the boot: the cart named on the command line
// loads now, then is exported, or runs.
static StartEnd start_without_boot() {
  if (!pstate.exec_mode && !shell.export_spec[0] && !shell.player_mode) return std::nullopt;
  char path[KELM_PATH_MAX];
  // A player's own carts are found by their mounted names, not beside the working folder.
  if (shell.player_mode && get_embedded_cart_hash_for_filename(shell.cart_argument, 0))
    copy_text(path, sizeof path, shell.cart_argument);
  else
    kelm_resolve_filename(shell.cart_argument, path);
  CartNotes notes;
  const bool loaded = shell.cart_argument[0] && load_working_cart(path, &notes) == 0;
  // A headless run leaves the boot here: what the loader said goes to standard output.
  pstate.machine_state = MACHINE_CONSOLE;
  report_cart_notes(notes);
  if (!loaded) {
    // why, and what to do, as the prompt says it: "no such cart" / "ls lists the carts here"
    const char *why[2];
    working_cart_failure_lines(why);
    // The prompt's hint for a missing cart speaks of its ls; the command line names the path.
    if (working_cart_load_failure == LOAD_FAILED_NOT_FOUND) why[1] = "check the path: no cart file there";
    printf("could not load %s\n%s\n%s\n", shell.cart_argument, why[0] + strlen("could not load: "), why[1]);
    return 1;
  }
  shell.cart_argument_loaded = 1;
  if (shell.export_spec[0]) return export_from_command_line();
  pstate.machine_state = MACHINE_CONSOLE;
  pstate.editor_view = VIEW_PROMPT;
  shell_set_view(VIEW_PROMPT);
  pstate.pending_command = COMMAND_RUN;
  if (shell.player_mode) update_window_title();
  return std::nullopt;
}

// The command line's options, for --help and for an option the console does not know.
static void print_usage(FILE *to) {
  std::fputs(
      "usage: zandev [options] [cart]\n"
      "  -x CART, -exec CART   run CART headless: the exit status is 0 when it ends or stops,\n"
      "                        1 when it cannot load, does not compile or fails while running\n"
      "  -export \"NAME [-i N] [-s N] ...\"  export CART (as the export command) and exit\n"
      "  -run                  run CART at start     -browse  start in the cart browser\n"
      "  -kiosk                the cart browser only, on the favourites\n"
      "  -p TEXT, -param TEXT  the cart's run parameter\n"
      "  -root_path DIR        the carts folder      -cdata_path DIR  where cartdata is kept\n"
      "  -home DIR             the per-user folder   -desktop DIR  the desktop folder\n"
      "  -volume N             console volume 0..256 -global_api  the API in the global table\n"
      "  -i FILE, -o FILE      serial input and output files\n"
      "  -width N -height N -windowed 0|1 -sound N -music N -timeout N  window and sound\n"
      "  -h, -help, --help     print this and exit\n"
      "  and a number N after any of:\n   ",
      to);
  int column = 3;
  for (const NumberOption &o : number_options) {
    if (column + (int)strlen(o.name) + 2 > 80) {
      std::fputs("\n   ", to);
      column = 3;
    }
    column += std::fprintf(to, " -%s", o.name);
  }
  std::fputs("\n", to);
}

// --help anywhere on the line prints the options and ends the start (status 0) before any
// window is opened; an option neither the console nor the engine reads is named, with the
// options (status 2).
static StartEnd command_line_usage(int argc, char **argv) {
  bool after_export = false;
  for (int i = 1; i < argc && argv && argv[i]; i++) {
    const char *a = argv[i];
    if (a[0] == '&' || a[0] == '|' || a[0] == '>') break;
    const char *name = a + 1;
    if (!strcmp(a, "-h") || !strcmp(a, "-help") || !strcmp(a, "--help")) {
      print_usage(stdout);
      return 0;
    }
    // The export's own options follow it in one word or several; numbers are values.
    const bool option = a[0] == '-' && !after_export && !(a[1] >= '0' && a[1] <= '9');
    after_export = option && !strcmp(name, "export");
    if (!option) continue;
    bool known = !strcmp(name, "run") || !strcmp(name, "browse") || !strcmp(name, "global_api") ||
                 !strcmp(name, "kiosk") || !strcmp(name, "x") || !strcmp(name, "exec") ||
                 find_number_option(name) || kelm_engine_option(name);
    for (const char *v : other_valued) known = known || !strcmp(name, v);
    if (!known) {
      std::fprintf(stderr, "zandev: unknown option %s\n", a);
      print_usage(stderr);
      return 2;
    }
  }
  return std::nullopt;
}

// A headless run needs a cart to run (a player's data file names its first cart): without one
// the command line is wrong, and says how it goes (status 2).
static StartEnd headless_run_without_cart() {
  if (!pstate.exec_mode || shell.cart_argument[0]) return std::nullopt;
  std::fputs("zandev: -x needs a cart to run\n", stderr);
  print_usage(stderr);
  return 2;
}

int kelm_main_init(int argc, char **argv) {
  reset_records();
  StartEnd end = command_line_usage(argc, argv);
  if (!end) end = open_window();
  if (!end) {
    read_settings(argc, argv);
    make_folders();
    end = load_data();
  }
  if (!end) end = headless_run_without_cart();
  if (!end) {
    set_up_screen();
    start_working_cart();
    start_sound();
    end = start_without_boot();
  }
  // The status goes back to the program's main, which ends with it.
  if (end) return *end;
  note_one_run_settings();
  if (shell.url_code[0] || shell.url_gfx[0]) {
    load_data_from_url(cart_state.cart, shell.url_code, shell.url_gfx);
    shell.loaded_from_url = 1;
  }
  return KELM_STARTED;
}

// A quit asks nothing (Ctrl+Q, Alt+F4, the window's close): unsaved changes go to a backup, and
// this note in the per-user folder names it until the next start has said so on the prompt.
constexpr const char *kQuitBackupNote = "unsaved_backup.txt";

static void note_quit_backup(const char *backup) {
  char note[KELM_PATH_MAX], folder[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path(kQuitBackupNote, note);
  kelm_prefix_with_appdata_path("", folder);
  // Named from the per-user folder on, where backup/ lies.
  const size_t n = strlen(folder);
  const char *shown = n && strncmp(backup, folder, n) == 0 ? backup + n : backup;
  if (note[0]) kelm_save_bytes(note, shown, strlen(shown));
}

bool take_quit_backup_note(char *out, int capacity) {
  if (capacity <= 0) return false;
  out[0] = 0;
  char note[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path(kQuitBackupNote, note);
  KelmFile *f = note[0] ? kelm_fopen(note, "rb") : nullptr;
  if (!f) return false;
  const int n = kelm_fread(out, 1, capacity - 1, f);
  kelm_fclose(f);
  out[n > 0 ? n : 0] = 0;
  kelm_remove(note);
  return out[0] != 0;
}

namespace {

// Keeps the unsaved changes for a quit in a backup named at the next start. 0 kept or nothing
// to keep, 1 they could not be written. A player's carts are not the user's work: a player
// keeps no backups.
int keep_work_for_quit() {
  if (!cart_state.cart || shell.player_mode || !detect_unsaved_changes()) return 0;
  char h[41];
  hash_cart(cart_state.cart, h);
  if (strcmp(h, quit_kept_hash) == 0) return 0;
  CartNotes notes;
  char kept[KELM_PATH_MAX];
  const int failed = save_backup(cart_state.cart_filename, 0, &notes, kept);
  report_cart_notes(notes);
  if (failed) return 1;
  note_quit_backup(kept);
  memcpy(quit_kept_hash, h, sizeof h);
  return 0;
}

}  // namespace

int kelm_main_may_quit() {
  if (keep_work_for_quit() == 0) return 1;
  // A signal is not refused, nor a run no person watches: the shut-down tells what was lost.
  if (kelm_quit_signal() || pstate.exec_mode || cconfig.headless) return 1;
  zan_print_col(kBackupFailedLine, 8);
  zan_print_col("not quitting: save the cart first", 8);
  zandev_shell().show_message("could not back up: not quitting", 2500);
  return 0;
}

void hold_quit_for_unsaved_work() {
  if (kelm_quit && !kelm_main_may_quit()) kelm_quit = 0;
}

void kelm_main_exit() {
  save_cdata();
  // A run no person watches tells how the cart's run went by its exit status.
  if ((pstate.exec_mode || shell.player_mode) && app.cart_run_failed) kelm_exit_status = 1;
  zandev_shell_tools().flush_activity_log();
  if (keep_work_for_quit() != 0) {
    // Nothing is left to ask: the end names what could not be kept, and fails.
    fprintf(stderr, "zandev: unsaved changes to %s could not be kept (no backup could be written)\n",
            cart_state.cart_filename[0] ? cart_state.cart_filename : "the untitled cart");
    fflush(stderr);
    kelm_exit_status = 1;
  }
  if (pstate.listing_state && pstate.listing_find) {
    kelm_find_close(static_cast<KelmFindData *>(pstate.listing_find));
  }
  zandev_devices().gpio_close();
  free_video_ring();
  serial_exit();
  if (shell.serial_in_file) fclose(shell.serial_in_file);
  if (shell.serial_out_file) fclose(shell.serial_out_file);
  shell.serial_in_file = shell.serial_out_file = nullptr;
  // A library download still under way must not outlive the program, nor hold up its end.
  end_browse_download_worker(1000);
  restore_one_run_settings();
  kelm_exit();
}

// Services the machine calls.
void zandev_reset_editors_for_cart(zandev_cart *) {
  init_editor_state();
  set_code_tab(0);  // a new working cart opens on its first tab
}

void update_window_title() {
  char title[2100] = "Zandev";
  // A player's window keeps the title it was exported with, whichever of its carts runs.
  if (shell.player_mode) {
    get_embedded_cart_title(pstate.resources, title, sizeof title);
    if (title[0]) {
      kelm_set_window_title(title);
      return;
    }
    snprintf(title, sizeof title, "Zandev");
  }
  if (cart_state.cart_filename[0]) {
    char folder[KELM_PATH_MAX], name[KELM_PATH_MAX], ext[KELM_PATH_MAX];
    // The name is the host's file name, UTF-8 already: converting it again would garble it.
    kelm_split_filename_ex(cart_state.cart_filename, folder, name, ext, 1);
    if (is_hub_cart_file(cart_state.cart_filename))
      snprintf(title, sizeof title, "#%s (Zandev)", name);
    else if (pstate.overlay != OVERLAY_BROWSER)
      snprintf(title, sizeof title, "%s%s (Zandev)", name, ext);
    for (char *c = title; *c; c++)
      if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 32);
  }
  kelm_set_window_title(title);
}
