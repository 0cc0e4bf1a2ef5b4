// The console machine: one statically allocated state record `pstate`, read directly by every
// console subsystem, and the three Lua handles that belong to it. The record's fields are
// grouped by subsystem, each group under the module that writes it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "console/lua/lua.h"

struct KelmBitmap;
struct KelmFile;
struct cvok;
struct zandev_cart;

using kqlua::lua_State;

constexpr int KQ_CODE_TABS = 16;

// What owns the machine (`machine_state`).
enum MachineState : int32_t {
  MACHINE_CONSOLE = 0,  // the prompt or an editor view
  MACHINE_RUNNING = 1,  // a program runs: the cart or a prompt command (RunningProgram)
  MACHINE_BOOTING = 2,  // the boot sequence
};

// The console's screen (`editor_view`): the prompt or one of the five editors.
enum EditorView : int32_t {
  VIEW_PROMPT = 0,
  VIEW_CODE = 1,
  VIEW_SPRITES = 2,
  VIEW_MAP = 3,
  VIEW_SFX = 4,
  VIEW_MUSIC = 5,
};

// The full-screen overlay over the console (`overlay`).
enum Overlay : int32_t {
  OVERLAY_NONE = 0,
  OVERLAY_KEY_CONFIG = 1,  // the key configuration opened from the prompt
  OVERLAY_BROWSER = 2,     // the cart browser
};

// A request carried out first thing in the shell's next update (`pending_command`).
enum PendingCommand : int32_t {
  COMMAND_NONE = 0,
  COMMAND_RUN = 1,      // run the working cart
  COMMAND_SUSPEND = 2,  // stop the program and return to the prompt
  COMMAND_REBOOT = 3,
};

// What runs while the machine runs a program (`running_cart`).
enum RunningProgram : int32_t {
  RUNNING_COMMAND = 0,  // a line typed at the prompt
  RUNNING_CART = 1,     // the working cart
};

// The running cart's main loop (`mainloop_exists`), as the footer finds it: the value is given
// by the footer's own text, which passes these numbers.
enum MainLoop : int32_t {
  MAINLOOP_NONE = 0,    // no main loop: the cart ends after its code
  MAINLOOP_CART = 1,    // the cart defines _mainloop
  MAINLOOP_FOOTER = 2,  // the footer made one from _update, _update60 and _draw
};

// The pause menu's page over a running cart (`pause_state` of app).
enum PauseState : int32_t {
  PAUSE_CLOSED = 0,
  PAUSE_MAIN_PAGE = 1,
  // 2 is free: no item leads to a key configuration in the menu
  PAUSE_CONTROLS_PAGE = 3,
  PAUSE_OPTIONS_PAGE = 4,
};

// How the console runs (`exec_mode`).
enum ExecMode : int32_t {
  EXEC_INTERACTIVE = 0,
  EXEC_HEADLESS = 1,  // a command-line run or export: console text goes to standard output and
                      // stopping the program quits
};

// Whether the host's capacity may lower a cart's frame rate (`host_framerate_control` of app,
// a setting of config.txt).
enum HostFramerateControl : int32_t {
  HOST_FRAMERATE_OFF = 0,
  HOST_FRAMERATE_AUTO = 1,
  HOST_FRAMERATE_BY_HOST = 2,  // the host's measured frame rate and time also decide
};

// How the cart browser meets a cart it started once that cart stops (`browser_return` of app).
enum BrowserReturn : int32_t {
  BROWSER_RETURN_NONE = 0,
  BROWSER_RETURN_CART_ENDED = 1,  // the cart ended by itself: the browser says so until a button
  BROWSER_RETURN_LEFT = 2,        // the pause menu or an update stops it: nothing to say
};

// The prompt's file listing (`listing_state`), one entry a step.
enum ListingState : int32_t {
  LISTING_NONE = 0,
  LISTING_FOLDERS = 1,      // the folders, first
  LISTING_FILES_START = 2,  // the folders are done; the files start at the next step
  LISTING_FILES = 3,
};

// Progress of a pending reset (`reset_glitch`): a counter the shell advances once per machine
// step while it is not idle; past the limit the cart runs again. While it is above idle, run,
// load and reset requests are ignored, pokes to 0x4300-0x5EFF are dropped and runtime errors go
// unreported.
enum ResetGlitch : int32_t {
  RESET_GLITCH_IDLE = 0,
  RESET_GLITCH_REQUESTED = 1,  // a reset was asked for (pause menu, Ctrl+R, extcmd "reset")
  RESET_GLITCH_SCRAMBLE = 2,   // the step after a request: memory is scrambled; the cart still
                               // runs its slices up to this stage
  RESET_GLITCH_RUN = 3,        // the `run` command or run(): no scramble, the cart stops at once
};
// The stage past which the counter restarts the cart, at 60 and at 30 frames per second.
constexpr int32_t kResetGlitchLimit60 = 12;
constexpr int32_t kResetGlitchLimit30 = 6;

// How the machine's screen is shown (`display_mode`, register 0x5F2C). The values from 128 are
// the whole-window transformations of the `transform_screen` setting; one table serves both.
// Bit 6 of a mode is ignored; 4, 128 and 132 change nothing.
enum DisplayMode : int32_t {
  DISPLAY_NORMAL = 0,
  DISPLAY_STRETCH_X = 1,   // the left half stretched over the width
  DISPLAY_STRETCH_Y = 2,   // the top half stretched over the height
  DISPLAY_STRETCH_XY = 3,  // the top-left quarter fills the screen
  DISPLAY_MIRROR_X = 5,    // the left half mirrored into the right half
  DISPLAY_MIRROR_Y = 6,    // the top half mirrored into the bottom half
  DISPLAY_MIRROR_XY = 7,   // the top-left quarter mirrored into all four
  DISPLAY_IGNORED_BIT = 0x40,
  DISPLAY_TRANSFORMS = 128,  // the first value of the window transformations
  DISPLAY_FLIP_X = 129,
  DISPLAY_FLIP_Y = 130,
  DISPLAY_FLIP_XY = 131,    // both flips: a half turn
  DISPLAY_ROTATE_90 = 133,  // a quarter turn clockwise
  DISPLAY_ROTATE_180 = 134,
  DISPLAY_ROTATE_270 = 135,  // three quarter turns clockwise
};
// The modes that the reset's memory scramble may pick at random: 0 to this count - 1.
constexpr int32_t kScrambledDisplayModes = 4;

// The machine record. Each group below is one subsystem's state, headed by the module that owns
// it ("Owner:", paths from console/); the group's comments name every other file that writes
// one of its fields, and why, and a comment on a field's line (or right above it) names the files
// that write that field alone. A file no comment names only reads the group; a write through the
// owner's functions (a poke through zandev_poke) is the owner's. tests/tools/owners.py checks the
// names against the writes of the sources, both ways.
//
// Two files write the whole record at once, byte-wise: zandev_machine_init
// (console/runtime/machine.cpp) zeroes it at start-up, and a reboot (reboot_machine,
// console/shell/update.cpp) clears it from `run_hash` up to `listing_state` by offset, so the
// groups before `run_hash` and from `listing_state` on survive a reboot and those between start
// over. A field moves between those three parts only with that in mind, and every field stays
// trivially copyable (a plain value, array or pointer; the static_assert below the record).
struct zandev_pstate {
  // --- Kept across a reboot ---

  // The step and tick counters. Owner: shell/update.cpp (one step a machine update, the
  // running cart's ticks). The boot sequence (shell/boot.cpp) sets step_count back for its own
  // timing; the footer's update call (runtime/api.cpp, kq_update_buttons) adds its ticks, and
  // reset_runtime_state (runtime/machine.cpp) sets them back to 0 for a run.
  int32_t step_count;
  int32_t ticks;  // 1/60 s ticks of the running program

  // The CPU charge of the frame. Owner: runtime/slice.cpp (charges and the saturating add;
  // runtime/machine.cpp's charge helper adds the same way). A run's start (runtime/run.cpp) and
  // flip (runtime/api.cpp) set cycles_since_flip back to 0; refund_allowed is the compiled
  // cart's choice, set by runtime/run.cpp.
  int32_t cycles_since_flip;  // cycles charged by API calls since the last flip
  int32_t refund_allowed;

  // The machine's bitmaps. Owner: runtime/machine.cpp (made at init, freed at exit).
  // runtime/gfx.cpp points draw_target at the display the draw-target register picks; the
  // editors (editors/views.cpp) and the browser (browser/input.cpp) make saved_console when
  // they first cover the console, and machine.cpp frees it.
  KelmBitmap *draw_target;
  KelmBitmap *page_bitmaps[4];
  KelmBitmap *displays[4];
  KelmBitmap *output_bitmap;
  KelmBitmap *saved_console;

  // The frame's hold. Owner: runtime/api.cpp (flip and holdframe); a run's start clears it
  // (runtime/run.cpp).
  int32_t holdframe;

  // A pending reset (ResetGlitch). Owner: shell/screen.cpp (update_reset_glitch counts it up
  // and ends it). Requests set it to REQUESTED or RUN: the pause menu (shell/pausemenu.cpp),
  // Ctrl+R and the glitch test (shell/update.cpp), run() and extcmd "reset"
  // (runtime/api_system.cpp); the update also drops a request it cannot serve.
  int32_t reset_glitch;

  // How the console runs. Owner: the command line (shell/arguments.cpp, -x); a command-line
  // export sets it too (shell/start.cpp).
  ExecMode exec_mode;

  // What start-up reads from the data file and makes for the shell's screens. Owner:
  // shell/data_file.cpp (read at start, freed by zandev_free_start for a restart); the scratch
  // bitmaps are made by set_up_screen (shell/start.cpp). The editors' selection layers of the
  // map, the sprite sheet and the 64 sfx live with the editors (their `dbmp` sets), since a
  // machine restart clears this record and they last as long as the program.
  cvok *data_file;
  void *boot_cart;
  cvok *resources;
  cvok *console_font;
  KelmBitmap *scratch_1x1, *scratch_8x8;

  // The code tabs. Owner: editors/code_tabs.cpp; init_editor_state (shell/start.cpp) sets
  // current_tab back to 0.
  void *code_tabs[KQ_CODE_TABS + 1];  // editors' text fields; slot 16 the tab being edited
  int32_t current_tab;

  // The console's folders. Owner: start-up (shell/start.cpp, from config.txt's settings; the
  // command line's -root_path and -cdata_path in shell/arguments.cpp). current_folder also
  // follows `cd` (shell/commands.cpp), the browser (browser/input.cpp), the boot
  // (shell/boot.cpp) and a reboot (shell/update.cpp).
  char root_path[1024];
  char current_folder[1024];
  char cdata_path[1024];
  // The working cart's file (host path) is `cart_state.cart_filename` of the cart files: the
  // loader and the saver set it, and the run, reload(), cstore(), backups and the window
  // title read it. One field, so they can never disagree.

  // --- Cleared by a reboot, from here to `listing_state` ---

  // The working cart's hash as it stood when it last ran. Owner: runtime/run.cpp.
  char run_hash[41];

  // The running cart's cart data. Owner: runtime/cdata.cpp (open, load, save). A poke to the
  // cart data's memory (runtime/mem.cpp) and dset (runtime/api_sound.cpp) write the words
  // through it; a run's start (runtime/run.cpp) forgets the earlier ids.
  char earlier_cartdata_ids[4][65];
  char cartdata_id[65];
  int32_t cartdata[64];
  int32_t cartdata_dirty;
  int32_t cartdata_save_time;  // runtime/slice.cpp saves a dirty set when it comes

  // The running cart and its run. Owner: runtime/run.cpp. reload_cart_name is set by a reload
  // from another cart (runtime/mem.cpp); next_run_param by whatever asks for the next run (run()
  // and extcmd in runtime/api_system.cpp, the prompt and the reset in shell/prompt.cpp and
  // shell/screen.cpp, the command line's parameter in shell/arguments.cpp, an error's re-run in
  // runtime/report.cpp). A cart the browser starts runs without a parameter
  // (browser/input.cpp clears run_param).
  char running_cart_lid[1024];
  char running_filename[1024];
  char reload_cart_name[1024];
  RunningProgram running_cart;
  char run_param[1025];
  char next_run_param[1025];
  int32_t compiling;
  int32_t token_overhead;

  // What owns the machine. Owner: runtime/run.cpp (a run starts and stops); the boot
  // (shell/boot.cpp), start-up (shell/start.cpp), the slicer's stop (runtime/slice.cpp) and the
  // update (shell/update.cpp) move it too.
  MachineState machine_state;
  // A request for the shell's next update. Owner: shell/update.cpp (process_command carries it
  // out and clears it). Others ask by setting it: the prompt (shell/prompt.cpp,
  // shell/commands.cpp), the editors' ctrl+r (editors/views.cpp), the browser
  // (browser/input.cpp), the pause menu (shell/pausemenu.cpp), the reset (shell/screen.cpp),
  // start-up and the boot (shell/start.cpp, shell/boot.cpp), the cart's calls (run(), stop()
  // and extcmd in runtime/api_system.cpp; a single step's flip in runtime/api.cpp) and an error
  // (runtime/report.cpp).
  PendingCommand pending_command;

  // The console's view. Owner: editors/views.cpp. Start-up and the boot (shell/start.cpp,
  // shell/boot.cpp) open the prompt; the sfx and music editors switch between themselves
  // (editors/music_editor.cpp), the undo snapshots restore the view they were taken in
  // (editors/snapshots.cpp), and the runtime's stand-in for the editors records the view it is
  // given (runtime/services.cpp).
  EditorView editor_view;
  EditorView last_editor_view;
  // Set by a handler that changes the layout (editors/code_tabs.cpp, editors/music_tracker.cpp,
  // editors/sfx_controls.cpp, editors/sfx_keys.cpp); the shell rebuilds the view at its next
  // step and clears it (shell/update.cpp).
  int32_t rebuild_view;

  // The frames of a cart swap (load() and reload() of another cart). Owner: shell/update.cpp;
  // started by runtime/mem.cpp, runtime/api_system.cpp, runtime/report.cpp and browser/hub.cpp;
  // a run's start ends the cooldown (runtime/run.cpp).
  int32_t cart_swap_frames;
  int32_t cart_swap_cooldown;

  // The prompt's line. Owner: shell/prompt.cpp.
  char command_line[256];
  int32_t command_cursor;
  int32_t prompt_cursor_x, prompt_cursor_y;

  // The draw state, mirrored in the draw-state registers of memory. Owner: runtime/gfxapi.cpp
  // (the drawing calls). A poke to a register writes its mirror (register_write,
  // runtime/mem.cpp); reset_runtime_state (runtime/machine.cpp) and a run's start
  // (runtime/run.cpp) set them to their start values; stop() puts the camera back
  // (runtime/api_system.cpp); the browser sets the clip of its own screen (browser/input.cpp)
  // and shows a cart's label in the label's palette (browser/screen.cpp); the help's examples
  // (shell/help.cpp) set their fill. pen_colour is also the console's text colour: a colour
  // code in printed text (runtime/printctl.cpp), an error's report (runtime/report.cpp), the
  // boot (shell/boot.cpp), the config command (shell/config_cmd.cpp) and a native export's
  // steps (shell/export_cmd.cpp) set it.
  int32_t draw_pal[16];
  int32_t screen_pal[16];
  int32_t secondary_pal[16];
  int32_t clip_rect[4];
  int32_t pen_colour;
  int32_t camera_x, camera_y;
  int32_t display_mode;  // DisplayMode; the reset's scramble (shell/screen.cpp) picks one too
  int32_t bitplane_masks;
  int32_t write_mask, read_mask;
  int32_t fill_pattern;
  int32_t line_x, line_y, line_no_start;
  int32_t colour_arg_mode;
  int32_t inverted_fill;
  int32_t tline_precision;

  // The print cursor. Owner: runtime/printctl.cpp and runtime/print.cpp (the printer). A poke
  // to the cursor's registers writes it (runtime/mem.cpp); cls() and cursor() place it
  // (runtime/gfxapi.cpp), and so do reset_runtime_state and the start values
  // (runtime/machine.cpp), a run's start and stop (runtime/run.cpp), reset() and a single
  // step's flip (runtime/api_system.cpp, runtime/api.cpp) and the runtime's stand-ins for the
  // shell (runtime/services.cpp).
  // The prompt, help, key configuration and browser screens place it for their own text
  // (shell/prompt.cpp, shell/help.cpp, shell/keyconfig.cpp, browser/input.cpp), and so do the
  // boot (shell/boot.cpp) and the update's line written over the one before (shell/update.cpp).
  int32_t cursor_x, cursor_y;
  int32_t print_home_x;
  int32_t line_height;

  // The devkit's pointer input. Owner: shell/update.cpp (what moved this frame); stat()
  // (runtime/stat.cpp) clears it as it reads it, and so does a run (reset_runtime_state,
  // runtime/machine.cpp).
  int32_t devkit_input;

  // The interpreter's memory in use. Owner: runtime/alloc.cpp.
  int32_t lua_memory;

  // Buttons, 8 buttons of 8 players. Owner: runtime/button.cpp. A poke to the button registers
  // sets btn_state (runtime/mem.cpp); the start values (runtime/machine.cpp) fill btn_unused.
  int32_t btn_state[8][8];
  int32_t btn_last[8][8];
  int32_t btn_blocked[8][8];
  int32_t btnp_state[8][8];
  int32_t wheel_x, wheel_y, pointer_dx, pointer_dy;
  int32_t btn_unused[8];
  int32_t btn_repeat[8][8];

  // The cart's main loop and its menu items. Owner: runtime/api.cpp (the footer's calls and
  // menuitem); a run's start clears the menu (runtime/run.cpp), reset_runtime_state
  // (runtime/machine.cpp) forgets the main loop, and the pause menu (shell/pausemenu.cpp) marks
  // the selected item.
  int32_t mainloop_exists;  // MainLoop
  char menu_labels[6][64];
  uint8_t menu_selected[6];
  uint8_t menu_button_filter[6];

  // Sound state a cart sets. Owner: runtime/api_sound.cpp (music's channel mask); the audio
  // effects' registers are written by pokes (runtime/mem.cpp) and cleared by a run
  // (runtime/run.cpp).
  int32_t music_channel_mask;
  int32_t audio_fx[4];

  // The machine's memory. Owner: runtime/mem.cpp (peek, poke and the block copies). The
  // memory cart is made by runtime/machine.cpp (and again by a reboot, shell/update.cpp);
  // runtime/gfx.cpp marks which pages are bitmaps and copies a bitmap page back into memory.
  // The map's pixels in upper memory (runtime/map_mapping.cpp), the GPIO pins, which are memory
  // bytes (shell/gpio.cpp), and the boot's clear of the screen (shell/boot.cpp) write it too.
  zandev_cart *ram_cart;
  uint8_t ram_image[65536];
  int32_t page_is_bitmap[4];

  // The frame rate and CPU load. Owner: runtime/slice.cpp. The footer's calls (runtime/api.cpp)
  // set the target rate and the CPU marks; a run's start (runtime/run.cpp) sets the rate; the
  // start values and reset_runtime_state (runtime/machine.cpp) set the rates and clear the drops
  // and strikes; the shell sets the rate back to 30 when no program runs (shell/update.cpp).
  int32_t fps_drops;
  int32_t last_drop_time;
  int32_t cpu_load_prev, cpu_load;
  int32_t fps_history[30];
  int32_t fps;
  int32_t target_fps;
  int32_t cpu_marks[3];
  int32_t cpu_mark_times[3];
  int32_t slice_again;  // runtime/alloc.cpp asks for it when a collection must finish first
  int32_t gc_strikes;

  // Errors. Owner: runtime/report.cpp; the allocator (runtime/alloc.cpp) skips the traceback
  // of an out-of-memory error, and stat() (runtime/stat.cpp) notes the devkit notice shown.
  int32_t devkit_notice_shown;
  int32_t skip_traceback;

  // The editors' state. Owner: the editors (console/editors/, editor_state through
  // editors/estate.h); init_editor_state (shell/start.cpp) sets it to its start, and the start
  // values (runtime/machine.cpp) set dragged_sfx and pointer_icon. The shell drops a dragged
  // sfx when the button is let go (shell/screen.cpp) and puts the pointer back every update
  // (shell/update.cpp).
  int32_t editor_state[122];
  int32_t dragged_sfx;
  int32_t pointer_icon;  // resource icon drawn as the mouse pointer this frame

  // --- Kept across a reboot, from here on ---

  // The prompt's listing and questions, and the overlay. Owner: shell/prompt.cpp (listing,
  // answers); ls() from the prompt starts a listing (runtime/api_system.cpp); the overlay is
  // opened by the commands that open one (shell/commands.cpp, shell/keyconfig.cpp, the boot in
  // shell/boot.cpp) and closed by the browser (browser/input.cpp); the busy steps are the
  // update's (shell/update.cpp).
  ListingState listing_state;
  int32_t listing_lines_left;
  void *listing_find;
  Overlay overlay;
  bool awaiting_answer;  // a yes/no question printed on the console waits for its answer
  int32_t busy_steps;

  // The message of a failed assert. Owner: runtime/report.cpp; reset_runtime_state
  // (runtime/machine.cpp) clears it for a run.
  char assert_message[256];

  // The keys typed for the cart. Owner: shell/update.cpp; stat() (runtime/stat.cpp) and the
  // pause menu (shell/pausemenu.cpp) take them, and reset_runtime_state (runtime/machine.cpp)
  // empties the buffer for a run.
  uint8_t key_buffer[256];
  int32_t key_buffer_len;

  // The display drawn to. Owner: runtime/gfx.cpp.
  int32_t draw_display;
  // The capture file name a cart sets with extcmd "set_filename" is the cart files'
  // `capture_filename`, which the capture namer reads: one field, not a copy.
};

// Start-up zeroes the record and a reboot clears part of it by offset, both byte-wise: that is
// sound only while every field is a plain value, array or pointer.
static_assert(std::is_trivially_copyable_v<zandev_pstate> && std::is_standard_layout_v<zandev_pstate>,
              "the machine record is cleared with memset and by offsetof");

extern zandev_pstate pstate;

// A reset or run request is under way (see ResetGlitch).
inline bool reset_glitch_pending() { return pstate.reset_glitch > RESET_GLITCH_IDLE; }

// The cart's Lua state, the prompt's command thread of it, and whichever of the two runs.
extern lua_State *L0_cart;
extern lua_State *L0_command;
extern lua_State *L0;

// One frame of the resource graph.
struct ResourceRecord {
  int32_t cpu;          // cycles used in the frame, 16.16 fraction of the frame budget
  int32_t colour;       // 6, 14 below the target frame rate, 7 after an overrun
  int32_t skipped;      // frames the shell skipped while this record was current
  int32_t accumulator;  // the shell's 16.16 step accumulator
  int32_t host_fps;
};

// The code editor's colours (`gui_theme` of app, a setting of config.txt and the config
// command's "theme").
enum GuiTheme : int32_t {
  THEME_AUTO = 0,     // dark blue background
  THEME_BLUE = 1,     // dark blue background
  THEME_DARK = 2,     // black background, set only in config.txt
  THEME_CLASSIC = 3,  // grey background
};
// From this theme on, highlighted text gets the second highlight colour.
constexpr int32_t kThemeSecondHighlight = THEME_DARK;
// The code editor's background colour under the `gui_theme` setting (the editor and the code
// picture of an export share it).
inline int32_t code_background_colour(int32_t theme) {
  switch (theme) {
    case THEME_AUTO:
    case THEME_BLUE:
      return 1;
    case THEME_CLASSIC:
      return 5;
    default:
      return 0;
  }
}

// Whether saving a GIF starts a new recording (`gif_reset_mode` of app).
enum GifResetMode : int32_t {
  GIF_KEEP_RECORDING = 0,  // the video ring goes on after a save
  GIF_RESET_AFTER_SAVE = 1,
};

// The outcome of the last foreground download of a library cart (`download_result` of app),
// which carts read.
enum DownloadResult : int32_t {
  DOWNLOAD_PICTURE_ERROR = -10,  // -10 - e: the downloaded cart picture did not read (error e)
  DOWNLOAD_FAILED = -3,          // the download failed or timed out, or no connection
  DOWNLOAD_NOT_FETCHED = -2,     // the library could not fetch the cart
  DOWNLOAD_NOT_FOUND = -1,       // the library has no such cart
  DOWNLOAD_NONE = 0,             // nothing asked for yet, or under way
  DOWNLOAD_FROM_CACHE = 5,       // the cart was taken from the cache
  DOWNLOAD_LOADED = 6,           // the cart picture was downloaded and loaded
};

// The fields of the shell record that the runtime reads and writes.
struct zandev_app {
  KelmFile *error_log;  // error lines printed since the last program start
  bool cart_has_draw;   // the compiled text contains " _draw"
  int32_t cart_resumable;
  int32_t cart_run_failed;  // the cart's last run did not compile or failed while running
  bool single_step;         // the cart is stepped frame by frame ("." at the prompt)
  int32_t global_api;
  PauseState pause_state;
  int32_t frame_overrun;
  int32_t draw_time_ms;
  int32_t step_accumulator;
  int32_t show_perf;
  int32_t host_framerate_control;  // HostFramerateControl
  int32_t record_on_flip;          // the cart's flips record the video, not the steps
  int32_t displays_x, displays_y;
  int32_t tv_frame;
  int32_t menu_callback_pending;
  ResourceRecord resource_history[64];
  int32_t resource_pos;
  // settings changed by the config command (saved at exit)
  int32_t gui_theme;  // GuiTheme
  int32_t draw_tabs;
  int32_t browse_filter;
  int32_t volume;
  int32_t gif_len;
  int32_t gif_reset_mode;  // GifResetMode
  int32_t sfx_filters;
  int32_t gif_scale;
  int32_t screenshot_scale;
  int32_t tab_width;
  int32_t aggressive_backups;
  // buttons and controllers (configuration)
  int32_t button_keys[25];
  int32_t joystick_index;
  int32_t merge_joysticks;
  // shell state read by the API
  int32_t glitch_test;
  int32_t start_in_browser;
  int32_t download_result;  // DownloadResult
  char *cart_clipboard_text;
  int32_t menu_item_count;
  int32_t menu_selection;  // the highlighted item
  // The cart browser's side of the pause menu: a newer version of the running library cart
  // was found (the menu offers it once), and the browser's return mode (2: left by the menu).
  int32_t update_offered;
  BrowserReturn browser_return;
  // Engine time (ms) when the sfx editor started a waveform preview, 0 for none: the shell
  // silences it half a second later.
  int32_t sfx_preview_time;
  // The engine's key states from before the keyboard cursor hid its keys from the rest of an
  // update; the shell puts them back at the update's end, so a held key stays held.
  uint8_t saved_key_state[512];
  int32_t saved_key_state_held;
  // Code tabs shown at the last tab-bar update: fewer now means empty tabs were removed.
  int32_t visible_tab_count;
};
extern zandev_app app;

// Start-up: zeroes the record, makes the displays, page bitmaps, output bitmap and the
// machine's own cart record, and hooks the runtime's services into the script language and
// the cart files. Safe to call again (everything is rebuilt).
void zandev_machine_init();
// The fields of the record that do not start at 0 (pointer, dragged sfx, frame rate, ...).
void set_machine_record_start_values();
// Frees what zandev_machine_init made and closes the Lua machine.
void zandev_machine_exit();

// Registers, cursor and run-time fields to their state for a new run.
void reset_runtime_state();
// Closes the cart's Lua state and makes a fresh one (allocator, command thread, API).
void reset_lua_machine();
lua_State *set_lua_thread(int n);
lua_State *get_current_L0();

// 1 when a cart from the cart library runs.
int zandev_library_cart_running();
