// Start-up of the console, step by step, and what its steps set up: the shell's record, the
// per-user folders, the screen, the working cart and the boot.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/runtime/api_system.h"
#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "console/runtime/print.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "console/shell/activity_log.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/controller.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/video.h"
#include "engine/program.h"
#include "engine/save.h"
#include "engine/text.h"
#include "engine/vok.h"

ZandevShell shell;

// The records start empty: code tabs, the shell and application records, the machine.
static void reset_records() {
  forget_quit_backups();
  cart_state.backup_hash[0] = 0;
  // What waited to be said at the prompt belongs to the last start's carts.
  cart_state.kept_backup[0] = cart_state.kept_backup_heading[0] = 0;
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
  static const char *const folders[] = {"carts/", "cdata/",     "cstore/",     "plates/",
                                        "hub/",   "hub/carts/", "hub/labels/", kBackupFolder};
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

  char here[KELM_PATH_MAX];
  if (getcwd(here, sizeof here - 2)) {
    const std::string cwd = kelm_folder_prefix(here);
    size_t r = strlen(pstate.root_path);
    if (r && strncmp(cwd.c_str(), pstate.root_path, r) == 0 && cwd.size() > r + 1)
      snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", cwd.c_str() + r);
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
  // The cart files judge unsaved changes, and name a library cart's saves, by their own hashes.
  working_cart_made_new();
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
  // A cart run headless: what the cart prints is standard output's alone.
  cart_notes_on_stderr = pstate.exec_mode && !shell.export_spec[0];
  if (!pstate.exec_mode && !shell.export_spec[0] && !shell.player_mode) return std::nullopt;
  char path[KELM_PATH_MAX];
  // A player's own carts are found by their mounted names, not beside the working folder.
  if (shell.player_mode && get_embedded_cart_hash_for_filename(shell.cart_argument, 0))
    copy_text(path, sizeof path, shell.cart_argument);
  else
    kelm_resolve_filename(shell.cart_argument, path);
  // An export is a headless run from here on: what its load says goes to standard output.
  if (shell.export_spec[0] && !shell.player_mode) pstate.exec_mode = EXEC_HEADLESS;
  CartNotes notes;
  const bool loaded = shell.cart_argument[0] && load_working_cart(path, &notes) == 0;
  // A headless run leaves the boot here: what the loader said goes to standard output.
  pstate.machine_state = MACHINE_CONSOLE;
  report_cart_notes(notes);
  if (!loaded) {
    // and why: "no such cart", "not a cart" ...
    printf("could not load %s\n%s\n", shell.cart_argument, cart_failure_reason(working_cart_load_failure));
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
