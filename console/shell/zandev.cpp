// Start-up and exit of the console, its section of config.txt and its command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/sdl2.h"
#include "engine/text.h"
#include "engine/video.h"
#include "engine/vok.h"

ZandevShell shell;

// Neighbours that are later work: the sound device, the serial-audio hook, the export and
// the web-address carts, the editors' views. Each is used when the program has it.
void kelm_sound_init(int rate, int channels) __attribute__((weak));
void kelm_set_post_mix_func(void (*hook)(int16_t *, int)) __attribute__((weak));
void mix_serial_sound_buffer(int16_t *samples, int count) __attribute__((weak));
void do_export(const char *argument) __attribute__((weak));
void set_view(int view) __attribute__((weak));  // the editors
void gpio_close() __attribute__((weak));
void flush_activity_log() __attribute__((weak));
void invalidate_capacity_cache() __attribute__((weak));
void invalidate_ctext_colors() __attribute__((weak));

namespace {

template <size_t N>
void copy_text(char (&dst)[N], const char *src) {
  snprintf(dst, N, "%s", src ? src : "");
}

// Reads " %d" after a key; leaves the field as it was when no number follows.
void read_int(const char *text, int32_t *field) {
  int v;
  if (sscanf(text, " %d", &v) == 1) *field = v;
}

bool starts_with(const char *line, const char *key) { return strncmp(line, key, strlen(key)) == 0; }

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

}  // namespace

void set_default_app_config() {
  app.volume = cconfig.sound_volume ? cconfig.sound_volume : 256;
  app.joystick_index = 0;
  app.merge_joysticks = 0;
  memset(app.button_keys, 0, sizeof app.button_keys);
  shell.live_notes = 0;
  shell.cursor_snap = 0;
  app.gui_theme = 0;
  app.screenshot_scale = 3;
  app.gif_scale = 3;
  app.gif_len = 16;
  app.gif_reset_mode = 0;
  app.host_framerate_control = 1;
  app.browse_filter = 0;
  shell.boot_to_browse = 0;
  app.tab_width = 1;
  app.draw_tabs = 0;
  shell.record_activity_log = 1;
  shell.allow_function_keys = 1;
  shell.check_for_cart_updates = 1;
  shell.flip_ampersand = 0;
  shell.auto_hide_mouse_cursor = 5;
  app.aggressive_backups = 0;
  shell.periodic_backups = 20;
  shell.transform_screen = 0;
  shell.gfx_grid_lines = 0;
  shell.capture_timestamps = 0;
  shell.max_prefetch_threads = 4;
  shell.accept_future = 0;
}

void zandev_load_config(const char *line) {
  if (!line) return;
  if (starts_with(line, "root_path") && strlen(line) > 9) set_folder(pstate.root_path, line + 10);
  if (starts_with(line, "cdata_path") && strlen(line) > 10) set_folder(pstate.cdata_path, line + 11);
  if (starts_with(line, "joystick_index")) read_int(line + 14, &app.joystick_index);
  if (starts_with(line, "merge_joysticks")) read_int(line + 15, &app.merge_joysticks);
  if (starts_with(line, "button_keys")) {
    const char *p = line + 11;
    for (int i = 0; i < 25; i++) {
      int v, n = 0;
      if (sscanf(p, " %d%n", &v, &n) != 1) break;
      app.button_keys[i] = v;
      p += n;
    }
  }
  if (starts_with(line, "live_notes")) read_int(line + 10, &shell.live_notes);
  if (starts_with(line, "cursor_snap")) read_int(line + 11, &shell.cursor_snap);
  if (starts_with(line, "gif_len")) read_int(line + 7, &app.gif_len);
  if (starts_with(line, "volume")) {
    read_int(line + 6, &app.volume);
    // A muted engine stays muted.
    if (cconfig.sound_volume != 0) cconfig.sound_volume = app.volume;
  }
  if (starts_with(line, "gui_theme")) read_int(line + 9, &app.gui_theme);
  if (starts_with(line, "screenshot_scale")) read_int(line + 16, &app.screenshot_scale);
  if (starts_with(line, "gif_scale")) read_int(line + 9, &app.gif_scale);
  if (starts_with(line, "host_framerate_control")) read_int(line + 22, &app.host_framerate_control);
  if (starts_with(line, "content_filter")) {
    int32_t v = -1;
    read_int(line + 14, &v);
    if (v != -1) app.browse_filter = v == 2 ? 1 : 0;
  }
  struct IntKey {
    const char *key;
    int32_t *field;
  };
  const IntKey keys[] = {
      {"browse_filter", &app.browse_filter},
      {"boot_to_browse", &shell.boot_to_browse},
      {"tab_width", &app.tab_width},
      {"draw_tabs", &app.draw_tabs},
      {"record_activity_log", &shell.record_activity_log},
      {"allow_function_keys", &shell.allow_function_keys},
      {"check_for_cart_updates", &shell.check_for_cart_updates},
      {"flip_ampersand", &shell.flip_ampersand},
      {"auto_hide_mouse_cursor", &shell.auto_hide_mouse_cursor},
      {"aggressive_backups", &app.aggressive_backups},
      {"periodic_backups", &shell.periodic_backups},
      {"transform_screen", &shell.transform_screen},
      {"gfx_grid_lines", &shell.gfx_grid_lines},
      {"capture_timestamps", &shell.capture_timestamps},
      {"max_prefetch_threads", &shell.max_prefetch_threads},
  };
  for (const IntKey &k : keys)
    if (starts_with(line, k.key)) read_int(line + strlen(k.key), k.field);
  if (starts_with(line, "accept_future")) {
    read_int(line + 13, &shell.accept_future);
    cconfig.accept_future = shell.accept_future;
  }
}

void zandev_save_config(KelmFile *f) {
  if (!f) return;
  auto s = [f](const char *text) { kelm_fprintf_1s(f, "%s", text); };
  auto d = [f](const char *format, int v) { kelm_fprintf_1d(f, format, v); };
  kelm_fprintf_1s(f, "version %s\n\n", ZANDEV_VERSION_TEXT);
  s("// audio volume: 0..256 \n");
  d("volume %d\n\n", app.volume);
  s("\n// Location of zandev's root folder\n");
  kelm_fprintf_1s(f, "root_path %s\n\n", pstate.root_path);
  s("\n// Location of cartridge save data\n");
  kelm_fprintf_1s(f, "cdata_path %s\n\n", pstate.cdata_path);
  s("\n// Specify which player index joystick control begins at (0..7)\n");
  d("joystick_index %d\n\n", app.joystick_index);
  s("\n// Treat the first n controllers as if they were a single merged controller\n");
  s("// e.g. merge_joysticks 2 --> P0 gets controllers 0,1, P1 gets controller 2..\n");
  d("merge_joysticks %d\n\n", app.merge_joysticks);
  s("\n// Custom keyboard scancodes for buttons. player0 0..6, player1 0..5, menu_button, player2 0..5, "
    "player3 0..5\n");
  s("button_keys ");
  for (int k : app.button_keys) d("%d ", k);
  s("\n\n");
  s("// Play notes as they are plotted in frequency mode\n");
  d("live_notes %d\n\n", shell.live_notes);
  s("// iff 1: when using keyboard cursor, snap to closest pixel / map cel\n");
  d("cursor_snap %d\n\n", shell.cursor_snap);
  s("// 0 default  1 dark blue background in code editor  2 black background in code editor   3 gray "
    "background in code editor   \n");
  d("gui_theme %d\n\n", app.gui_theme);
  s("// scale of screenshots and gifs // 2 means 256x256\n");
  d("screenshot_scale %d\n", app.screenshot_scale);
  d("gif_scale %d\n\n", app.gif_scale);
  s("// maximum gif length in seconds (0..120; 0 means no gif recording)\n");
  d("gif_len %d\n\n", app.gif_len);
  s("// when 1, reset the recording when pressing ctrl-9 (useful for creating a non-overlapping sequence)\n");
  d("gif_reset_mode %d\n\n", app.gif_reset_mode);
  s("// 0 for off. 1 for auto. 2 to allow control of a cart's framerate due to host machine's cpu "
    "capacity\n");
  d("host_framerate_control %d\n\n", app.host_framerate_control);
  s("// filter browser cartridges\n");
  s("// 0 off   1 on (exclude cartridge tagged as 'mature' by community)\n");
  d("browse_filter %d\n\n", app.browse_filter);
  s("// 0 off   1 on: always start in browser (same as zandev -browse)\n");
  d("boot_to_browse %d\n\n", shell.boot_to_browse);
  s("// tab display width (1 ~ 4 spaces)\n");
  d("tab_width %d\n\n", app.tab_width);
  s("// 0 off 1 on: draw tab characters as small vertical lines\n");
  d("draw_tabs %d\n\n", app.draw_tabs);
  s("// 0 off 1 on: record the current cartridge and editor view every 3 seconds (see "
    "[appdata]/activity.log.txt)\n");
  d("record_activity_log %d\n\n", shell.record_activity_log);
  s("// 0 off 1 on: allow F6..F9 (alternative: ctrl 6..9)\n");
  d("allow_function_keys %d\n\n", shell.allow_function_keys);
  s("// 0 off 1 on: automatically check for a newer version of a hub cart each time it is run.\n");
  d("check_for_cart_updates %d\n\n", shell.check_for_cart_updates);
  if (shell.flip_ampersand) s("flip_ampersand 1\n\n");
  s("// hide mouse cursor for n seconds when typing.\n");
  d("auto_hide_mouse_cursor %d\n\n", shell.auto_hide_mouse_cursor);
  s("// 0 off 1 on: backup with a new timestamped filename on every run\n");
  s("// normally not needed -- was used for debugging crash-on-run\n");
  d("aggressive_backups %d\n\n", app.aggressive_backups);
  s("// back up cartridge in editor every n minutes when not idle (0 for no periodic backups)\n");
  d("periodic_backups %d\n\n", shell.periodic_backups);
  s("// global screen transformations:\n");
  s("//  129 flip horizontally\n");
  s("//  130 flip vertically\n");
  s("//  133 rotate CW 90 degrees\n");
  s("//  134 rotate CW 180 degrees\n");
  s("//  135 rotate CW 270 degrees\n");
  d("transform_screen %d\n\n", shell.transform_screen);
  s("// 0 off  > 1: colour to draw pixel grid in the gfx editor at zoom:8 and zoom:4 (16 for black)\n");
  d("gfx_grid_lines %d\n\n", shell.gfx_grid_lines);
  s("// file naming for screenshot / gif / wav captures\n");
  s("// 0 sequential (foo_0.png, foo_1.png)    1 timestamp (foo_20240115_120823.png)\n");
  d("capture_timestamps %d\n\n", shell.capture_timestamps);
  s("// how many threads to use for downloading carts in the background while in browser\n");
  s("// 0 to turn off pre-fetching -> carts are only downloaded once they are selected\n");
  d("max_prefetch_threads %d\n\n", shell.max_prefetch_threads);
  s("// 1 to allow cartridges to load even if created by a future version of Zandev\n");
  d("accept_future %d\n\n", shell.accept_future);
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
        pstate.exec_mode = 1;
        shell.run_at_boot = 1;
        app.start_in_browser = 0;
        cconfig.headless = 1;
      } else {
        static const char *const valued[] = {
            "joystick",       "gif_len", "gui_theme", "screenshot_scale", "gif_scale",  "gpio_base",
            "glitch_test",    "param",   "p",         "browse_filter",    "root_path",  "cdata_path",
            "accept_future",  "export",  "volume",    "tv_frame",         "displays_x", "displays_y",
            "gif_reset_mode", "i",       "o",         "url_code",         "url_gfx",    "cid"};
        for (const char *v : valued)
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
      if (!strcmp(o, "joystick"))
        app.joystick_index = n;
      else if (!strcmp(o, "gif_len"))
        app.gif_len = n;
      else if (!strcmp(o, "gui_theme"))
        app.gui_theme = n;
      else if (!strcmp(o, "screenshot_scale"))
        app.screenshot_scale = n;
      else if (!strcmp(o, "gif_scale"))
        app.gif_scale = n;
      else if (!strcmp(o, "gpio_base"))
        shell.gpio_base = n;
      else if (!strcmp(o, "glitch_test"))
        app.glitch_test = n;
      else if (!strcmp(o, "param") || !strcmp(o, "p"))
        copy_text(pstate.next_run_param, a);
      else if (!strcmp(o, "browse_filter"))
        app.browse_filter = n;
      else if (!strcmp(o, "root_path"))
        set_folder(pstate.root_path, a);
      else if (!strcmp(o, "cdata_path"))
        set_folder(pstate.cdata_path, a);
      else if (!strcmp(o, "accept_future"))
        shell.accept_future = n;
      else if (!strcmp(o, "export"))
        copy_text(shell.export_spec, a);
      else if (!strcmp(o, "volume")) {
        app.volume = n < 0 ? 0 : n > 256 ? 256 : n;
        if (cconfig.sound_volume != 0) cconfig.sound_volume = app.volume;
      } else if (!strcmp(o, "tv_frame"))
        app.tv_frame = n;
      else if (!strcmp(o, "displays_x"))
        app.displays_x = n;
      else if (!strcmp(o, "displays_y"))
        app.displays_y = n;
      else if (!strcmp(o, "gif_reset_mode"))
        app.gif_reset_mode = n;
      else if (!strcmp(o, "i")) {
        if (!shell.serial_in_file) shell.serial_in_file = fopen(a, "rb");
      } else if (!strcmp(o, "o")) {
        if (!shell.serial_out_file) shell.serial_out_file = fopen(a, "wb");
      } else if (!strcmp(o, "url_code"))
        copy_text(shell.url_code, a);
      else if (!strcmp(o, "url_gfx"))
        copy_text(shell.url_gfx, a);
      // "cid" is accepted and not used.
      continue;
    }
    if (!have_cart) {
      copy_text(shell.cart_argument, a);
      have_cart = true;
    }
  }
}

int init_editor_state() {
  memset(pstate.editor_state, 0, sizeof pstate.editor_state);
  // Current sprite 1 at sheet position (8, 0); sfx octave 2, note volume 5. The editors own
  // the layout of editor_state; these slots are the ones they agreed to read.
  pstate.editor_state[0] = 1;
  pstate.editor_state[1] = 8;
  pstate.editor_state[2] = 0;
  pstate.editor_state[3] = 2;
  pstate.editor_state[4] = 5;
  pstate.current_tab = 0;
  if (invalidate_capacity_cache) invalidate_capacity_cache();
  if (invalidate_ctext_colors) invalidate_ctext_colors();
  pstate.code_view_redraw = 1;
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
  snprintf(pstate.current_filename, sizeof pstate.current_filename, "%s",
           resolve_to_host_filename("/untitled.kq"));
  for (int i = 1; i <= 1000 && kelm_file_exists(pstate.current_filename); i++) {
    snprintf(name, sizeof name, "/untitled_%d.kq", i);
    snprintf(pstate.current_filename, sizeof pstate.current_filename, "%s", resolve_to_host_filename(name));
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

// The shell's share of the per-user folders and paths: kept in step with the cart files'
// notion of the root and current folders.
static void sync_cart_paths() {
  snprintf(cart_state.root_folder, sizeof cart_state.root_folder, "%s", pstate.root_path);
  snprintf(cart_state.current_folder, sizeof cart_state.current_folder, "%s", pstate.current_folder);
}

static void load_data_file() {
  char path[KELM_PATH_MAX];
  kelm_prefix_with_program_path("zandev.dat", path);
  if (pstate.exec_mode) {
    printf("RUNNING: %s\n", shell.cart_argument);
    fflush(stdout);
  }
  pstate.data_file = kelm_load_vok(path);
  if (!pstate.data_file) {
    printf("couldn't load %s\n", path);
    fflush(stdout);
    exit(0);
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
  f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, 2, CVOK_TYPE_FILE));
  if (f) {
    kelm_fseek(f, 0, SEEK_SET);
    pstate.console_font = kelm_load_vok_file("font", f);
  }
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
static void free_previous_start() {
  if (pstate.boot_cart) kelm_destroy_zandev_cart(static_cast<zandev_cart *>(pstate.boot_cart));
  if (pstate.resources) kelm_destroy_vok(pstate.resources);
  if (pstate.console_font) kelm_destroy_vok(pstate.console_font);
  if (pstate.data_file) kelm_destroy_vok(pstate.data_file);
  pstate.boot_cart = nullptr;
  pstate.resources = pstate.console_font = pstate.data_file = nullptr;
  pstate.scratch_1x1 = kelm_destroy_bitmap(pstate.scratch_1x1);
  pstate.scratch_8x8 = kelm_destroy_bitmap(pstate.scratch_8x8);
  shell.video_frame = kelm_destroy_bitmap(shell.video_frame);
}

int kelm_main_init(int argc, char **argv) {
  free_previous_start();
  // zandev_machine_init zeroes the machine record and makes its bitmaps and memory cart;
  // the runtime's part of the application record is zeroed with it.
  shell = ZandevShell{};
  app = zandev_app{};
  set_default_app_config();

  kelm_set_application_title("zandev");
  kelm_set_load_config_func(zandev_load_config);
  kelm_set_save_config_func(zandev_save_config);

  zandev_machine_init();
  app.error_line = -1;
  kelm_init();
  // The console font's glyphs carry their own gap column (4-pixel cells, 32 to a row).
  kelm_set_text_spacing(0);

  app.start_in_browser = shell.boot_to_browse;
  shell.gpio_base = -1;
  process_arguments(argc, argv);
  if (kelm_set_post_mix_func && mix_serial_sound_buffer) kelm_set_post_mix_func(mix_serial_sound_buffer);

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

  char cwd[KELM_PATH_MAX];
  if (getcwd(cwd, sizeof cwd - 2)) {
    size_t n = strlen(cwd);
    if (n == 0 || cwd[n - 1] != '/') strcat(cwd, "/");
    size_t r = strlen(pstate.root_path);
    if (r && strncmp(cwd, pstate.root_path, r) == 0 && strlen(cwd) > r + 1)
      snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", cwd + r);
  }
  sync_cart_paths();

  init_editor_state();
  // The memory cart was made by zandev_machine_init.
  load_data_file();
  if (shell.flip_ampersand) flip_ampersand_glyph();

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

  if (!cart_state.cart) cart_state.cart = kelm_create_zandev_cart();

  boot_init();

  set_untitled_filename();
  update_window_title();
  hash_cart(cart_state.cart, pstate.saved_hash);
  // The cart files judge unsaved changes by their own copy of the hash.
  memcpy(cart_state.saved_cart_hash, pstate.saved_hash, sizeof cart_state.saved_cart_hash);

  if (kelm_sound_init) {
    kelm_sound_init(22050, 1);
    cconfig.mixer_mode = 1;
  }

  if (pstate.exec_mode || shell.export_spec[0]) {
    char path[KELM_PATH_MAX];
    kelm_resolve_filename(shell.cart_argument, path);
    if (!shell.cart_argument[0] || load_working_cart(path) != 0) {
      printf("could not load %s\n", shell.cart_argument);
      fflush(stdout);
      exit(1);
    }
    shell.cart_argument_loaded = 1;
    if (shell.export_spec[0]) {
      pstate.exec_mode = 1;
      char saved_root[1024];
      snprintf(saved_root, sizeof saved_root, "%s", pstate.root_path);
      snprintf(pstate.root_path, sizeof pstate.root_path, "./");
      pstate.current_folder[0] = 0;
      sync_cart_paths();
      // Without the exporter in the program the export cannot happen: say so and fail
      // rather than report success.
      const bool exported = do_export != nullptr;
      if (exported)
        do_export(shell.export_spec);
      else
        printf("export: not available\n");
      snprintf(pstate.root_path, sizeof pstate.root_path, "%s", saved_root);
      fflush(stdout);
      exit(exported ? 0 : 1);
    }
    pstate.machine_state = 0;
    pstate.editor_view = 0;
    shell_set_view(0);
    pstate.pending_command = 1;
  }

  shell.play_source = 2;
  cconfig.accept_future = shell.accept_future;
  if (shell.url_code[0] || shell.url_gfx[0]) {
    load_data_from_url(cart_state.cart, shell.url_code, shell.url_gfx);
    shell.loaded_from_url = 1;
  }
  return 0;
}

void kelm_main_exit() {
  save_cdata();
  if (flush_activity_log) flush_activity_log();
  if (cart_state.cart && detect_unsaved_changes()) save_backup(pstate.current_filename, 0);
  if (pstate.listing_state && pstate.listing_find) {
    kelm_find_close(static_cast<KelmFindData *>(pstate.listing_find));
  }
  if (gpio_close) gpio_close();
  if (shell.serial_in_file) fclose(shell.serial_in_file);
  if (shell.serial_out_file) fclose(shell.serial_out_file);
  shell.serial_in_file = shell.serial_out_file = nullptr;
  kelm_exit();
}

// Services the carts and the runtime call.
int zandev_editor_view() { return pstate.editor_view; }

void zandev_reset_editors_for_cart(zandev_cart *) { init_editor_state(); }

void update_window_title() {
  char title[2100] = "Zandev";
  if (pstate.current_filename[0] && pstate.overlay != 2) {
    char folder[KELM_PATH_MAX], name[KELM_PATH_MAX], ext[KELM_PATH_MAX], hub[KELM_PATH_MAX];
    kelm_split_filename_ex(pstate.current_filename, folder, name, ext, 1);
    kelm_prefix_with_appdata_path("hub/", hub);
    const bool library = hub[0] && strncmp(folder, hub, strlen(hub)) == 0;
    if (library)
      snprintf(title, sizeof title, "#%s (Zandev)", name);
    else
      snprintf(title, sizeof title, "%s%s (Zandev)", name, ext);
    for (char *c = title; *c; c++)
      if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 32);
  }
  kelm_set_window_title(title);
}
