// The console application: the four callbacks the engine's frame driver calls (start-up,
// per-frame update, draw, exit), the console's section of config.txt and its command line,
// the fixed-step machine update, screen output, the command prompt, the boot sequence and
// the installers of the carts packed in zandev.dat.
//
// The runtime keeps its share of the application record in `app` (console/runtime/machine.h);
// everything else the shell needs lives in `shell` below.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

enum EditorView : int32_t;  // console/runtime/machine.h

struct KelmBitmap;
struct KelmFile;
struct zandev_cart;

struct ZandevShell {
  // Settings of config.txt (the runtime's `app` holds the rest: volume, joystick_index,
  // merge_joysticks, button_keys, gui_theme, gif_len, gif_scale, screenshot_scale, tab_width,
  // draw_tabs, browse_filter, host_framerate_control, aggressive_backups, gif_reset_mode).
  int32_t live_notes;
  int32_t cursor_snap;
  int32_t boot_to_browse;
  int32_t record_activity_log;
  int32_t allow_function_keys;
  int32_t check_for_cart_updates;
  int32_t flip_ampersand;
  int32_t auto_hide_mouse_cursor;
  int32_t periodic_backups;
  int32_t transform_screen;
  int32_t gfx_grid_lines;
  int32_t capture_timestamps;
  int32_t max_prefetch_threads;

  // Start-up and command line.
  int32_t keyboard_cursor;
  int32_t gpio_base;
  // start_in_browser and glitch_test are in the runtime's `app`.
  char cart_argument[1024];
  int32_t cart_argument_loaded;
  int32_t run_at_boot;
  int32_t kiosk_mode;
  int32_t glitch_test_shots;
  char export_spec[1024];
  FILE *serial_in_file;
  FILE *serial_out_file;
  char url_code[2048];
  char url_gfx[2048];
  int32_t loaded_from_url;
  // 1 when the program plays the carts of a "data.vok" beside it (an exported player).
  int32_t player_mode;
  // 1 while only the first items of the console's data file are read (see load_whole_data_file).
  int32_t data_file_partial;

  // Run-time fields of the update and the draw.
  char message_text[256];
  int32_t message_start_time, message_end_time;
  int32_t message_colour;
  char hover_text[256];
  // 1 while a cart started from the cart browser runs (the browser stays the open overlay).
  int32_t browser_cart_running;
  int32_t last_reset_time;
  int32_t pointer_hidden_until;
  int32_t extpal_glitch_until;
  KelmBitmap *video_frame;
  // The library slot's DownloadState while it holds the shell's own download (`load #id`),
  // DL_IDLE otherwise.
  int32_t download_state;
  char download_title[128];  // sanitised title of the cart `load #id` downloads
  int32_t puny_font_mode;
  char list_filter[1024];
  int32_t boot_anim;  // the boot sequence's animation counter
};
extern ZandevShell shell;

constexpr const char *ZANDEV_VERSION_TEXT = "0.2.7";

// True when text begins with prefix (the shell matches its words and keys this way).
inline bool starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The application's callbacks, which the program installs for the engine's frame loop
// (engine/program.h). kelm_main_init returns KELM_STARTED, or the exit status its start ended
// with (--help 0, an unknown option 2, no window or a cart that does not load 1, a
// command-line export 0 or 1).
int kelm_main_init(int argc, char **argv);
void kelm_main_update();
void kelm_main_draw();
void kelm_main_exit();
// A quit (Ctrl+Q, Alt+F4, the window's close, a quit command) first keeps the unsaved changes
// in a backup; where none can be written, a person at the keys is told and the console runs
// on. kelm_main_may_quit answers the engine's quit shortcuts (0: stay); the update calls
// hold_quit_for_unsaved_work for a quit asked for in its frame.
int kelm_main_may_quit();
void hold_quit_for_unsaved_work();

// Start-up, step by step. A step that ends the start (no window to run in, a headless run
// whose cart did not load, a command-line export) returns the exit status instead of going on;
// kelm_main_init hands it to the program's main.
using StartEnd = std::optional<int>;

// Start-up, configuration and command line.
void set_default_app_config();
// config.txt's settings around the command line: remembered as config.txt gave them (and held
// within their ranges), then those the command line changed noted, so that the end writes back
// what config.txt held unless the run itself changed them.
void remember_config_settings();
void clamp_console_settings();
void note_command_line_settings();
void note_one_run_settings();
void restore_one_run_settings();
// The folder text of a "root_path"/"cdata_path" line or option, normalised into dst (1024 bytes).
void set_folder_setting(char *dst, const char *text);
// --help anywhere on the line prints the options and ends the start (status 0) before any
// window is opened; an option neither the console nor the engine reads is named, with the
// options (status 2).
StartEnd command_line_usage(int argc, char **argv);
// A headless run needs a cart to run: without one the command line is wrong (status 2).
StartEnd headless_run_without_cart();
// The data file read at start (false, having said why, when it cannot be read), and the font's
// '&' mirrored for flip_ampersand.
bool load_data_file();
void flip_ampersand_glyph();
// A start keeps no memory of the backups an earlier start kept.
void forget_quit_backups();
// Frees what the last start made (the data file, the shell's bitmaps): a restart in this
// process runs start-up again.
void zandev_free_start();
void zandev_load_config(const char *line);
void zandev_save_config(KelmFile *f);
void process_arguments(int argc, char **argv);
int init_editor_state();
void init_path(char *folder, const char *default_subfolder);
void set_untitled_filename();
// The back-page size start-up chooses for the display settings.
void zandev_back_page_size(int *w, int *h);
// The console's data file in whole: at start only the items before the players that exports
// build on are read; this reads the rest when an export asks for them. False when the file
// can no longer be read (the items read at start stay).
bool load_whole_data_file();

// Frame update.
void process_command();
// The quick keys (ctrl-s, ctrl-r): the working cart saved over its file, or the changes made to
// its file elsewhere taken in; the answer goes to the message bar.
// The name of the backup that the last quit made of unsaved changes, into out; the note is then
// gone, so each start after such a quit says it once. False when there is none.
bool take_quit_backup_note(char *out, int capacity);
void quick_save();
void quick_load();
void reboot_machine();
void process_running_keypresses();
// One call of the fixed-step rule: adds dt ms at `rate` steps a second to the accumulator
// and caps it (exposed for tests).
int32_t zandev_step_accumulate(int32_t acc, int dt, int rate, int fps);

// Screen output.
void blit_zandev_back_page_to_zandev_screen(int display);
void apply_draw_mode(KelmBitmap *bmp, int mode);
void update_reset_glitch();
void activate_extpal_glitch();
void zandev_convert_screen_to_output();
void draw_extpal_glitch(KelmBitmap *bmp);
// An image of the data file's resource container (null when it has none), and console-font
// text in one colour: what the shell's own screens are drawn with.
KelmBitmap *resource_bitmap(int n);
void draw_text(KelmBitmap *bmp, const char *text, int x, int y, int colour);

// Command prompt.
void process_immediate_mode_keypresses();
void draw_command_string(int with_cursor, int with_text);
void tab_completion();
void store_command(const char *text);
void zandev_list_files(const char *path);
void cursor_cr();
void scroll_immediate_mode_screen(int rows);
int is_input_char(int code);
void show_message(const char *text, int extra_ms);
void show_message_2(const char *format, int extra_ms, int a, int b);
void show_message_hover(const char *format, int a, int b);
int zandev_runtime_error(const char *message);
// The command history, newest first (index 1 = newest); for tests.
int zandev_history_count();
const char *zandev_history_entry(int i);
void zandev_clear_history();

// Boot and installers.
void boot_init();
void move_boot();
void install_demo_carts();
void install_preloaded_hub_carts();
extern const char *const zandev_demo_names[13];

// The shell's services to the machine (console/runtime/services.h) and to the editors
// (console/editors/services.h), installed with every other table by programs/zandev_wiring.h.
void zandev_install_shell_services();
void zandev_reset_editors_for_cart(zandev_cart *cart);
void update_window_title();
void clear_download_state();
// The output bitmap becomes the working cart's label.
void set_cart_label();
// Switches the console view through the editors (while there are none it is only recorded).
void shell_set_view(EditorView view);
