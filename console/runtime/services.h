// What the machine calls of the subsystems above it (the shell, the editors, the browser, the
// pause menu, the serial and GPIO channels, captures, the online cart library) and of the sound
// engine, which a program may run without. The program's wiring (programs/zandev_wiring.h)
// installs every table at start-up (`zandev_sound.install(&table)`); an entry left null, and
// every table nobody installs, keeps the stand-in described with the table. Callers read the
// table in force (`zandev_sound().kelm_stop_all_sounds()`). The subsystems above the machine
// use the same tables for each other's services: the shell, for one, asks the editors for a
// view through them.
//
// Entries carry the names of the functions that provide them.
#pragma once

#include <cstdint>

#include "engine/services.h"
#include "console/lua/lua.h"

enum EditorView : int32_t;  // machine.h

struct zandev_cart;
struct sfx_record;
struct KelmBitmap;

// The shell: the prompt's line break and scrolling, runtime errors of API functions, the
// message bar, the window title, screen effects and output, the download state, the prompt's
// file listing, the editors' state for a new working cart, the cart label, the restart time and
// a cart that stopped. (What only the editors call of the shell is their own table,
// console/editors/services.h.)
// Stand-ins: the cursor moves one line down (the screen never scrolls) or the draw target
// scrolls; errors are raised in the calling Lua state (logged when there is none); the rest does
// nothing.
struct ShellServices {
  void (*cursor_cr)();
  void (*scroll_immediate_mode_screen)(int rows);
  // Raises a runtime error in the running program; may drop it (then 0 is returned).
  int (*zandev_runtime_error)(kqlua::lua_State *L, const char *message);
  void (*show_message)(const char *text, int extra_ms);
  void (*update_window_title)();
  void (*activate_extpal_glitch)();
  void (*clear_download_state)();
  void (*zandev_convert_screen_to_output)();  // the shown screen into pstate.output_bitmap
  void (*zandev_list_files)(const char *path);
  void (*zandev_reset_editors_for_cart)(zandev_cart *cart);
  void (*set_cart_label)();  // the output bitmap becomes the working cart's label
  // When the last restart began (engine ms), shared by extcmd "reset" and the restart key so
  // either holds the other off. Stand-in: a value of the runtime's own.
  int32_t *(*last_reset_time)();
  // Told when the running cart has stopped by itself (its code ended or it called stop): a
  // player of exported carts, which has no prompt to go back to, opens the cart's pause menu
  // over its last screen. Stand-in: nothing.
  void (*hold_stopped_cart)();
};
extern ServiceTable<ShellServices> zandev_shell;

// The sound engine. Stand-ins: nothing plays, so nothing stops; a play request answers -1 (no
// channel), the readings answer "nothing playing" (0, -1, null).
struct SoundServices {
  int (*kelm_sound_init)(int rate, int channels);  // 0 or the device's error
  void (*kelm_set_post_mix_func)(void (*hook)(int16_t *samples, int count));
  void (*kelm_stop_all_sounds)();
  int (*kelm_play_sfx)(sfx_record *sfx, zandev_cart *cart);
  int (*kelm_play_sfx_ex)(sfx_record *sfx, int first_note, int note_count, zandev_cart *cart, int channel);
  void (*kelm_stop_sfx)(sfx_record *sfx);
  void (*kelm_release_looping_zandev_channel)(int channel);
  void (*kelm_play_zandev_song)(zandev_cart *cart, int pattern, int fade_ms);
  void (*cmusic_stop)(void *music, int fade_ms);
  int (*kelm_music_is_playing)();
  int (*kelm_get_zandev_song_ticks)();
  int (*kelm_get_zandev_song_pattern)();
  int (*kelm_get_zandev_patterns_played)();
  int (*kelm_get_sfx_playing_note)(sfx_record *sfx);
  sfx_record *(*kelm_get_zandev_channel_sfx)(int slot);
  void (*kelm_audio_rec)();
  int (*kelm_any_sound_is_playing)();
  // Mixes `ticks` ticks into a scratch buffer under the audio lock, so that playback started
  // just before runs ahead (the music editor starts a song part-way into its pattern).
  void (*kelm_run_mixer_ahead)(int ticks);
};
extern ServiceTable<SoundServices> zandev_sound;

// The editors: their views and keys, the code editor's tabs, the map editor's cell selection.
// Stand-ins: there are no tabs (zandev_code_tab_text answers null, so the working cart's code is
// the only copy), all 16 tabs count as visible, setting a view only records it in
// pstate.editor_view, and the rest does nothing.
struct EditorServices {
  void (*set_view)(EditorView view);
  void (*process_editor_keypresses)();
  void (*draw_code_tab_preview)();
  void (*invalidate_capacity_cache)();
  // The editors' own state that a new cart or a reboot starts over: the note cursor kept for
  // each sfx, the code view's status counter (back to tokens) and its limit warnings (on).
  void (*reset_editor_state)();
  void (*invalidate_ctext_colors)();
  // The text of code tab 0-15, or null when the editors hold no tabs at all.
  const char *(*zandev_code_tab_text)(int tab);
  void (*zandev_set_code_tab_text)(int tab, const char *text);
  int (*count_visible_tabs)();
  void (*reset_code_tab_cursor)();
  // Puts the cursor of code tab `tab` at the start of `line` (from 1) and makes that tab current;
  // 0 when the tab being edited already has its cursor on that line, so nothing moved.
  int (*zandev_navigate_code_editor)(int line, int tab, int margin);
  void (*zandev_set_tab_stop_width)(int pixels);
  void (*map_deselect)();
  void (*map_drop_floating)();
};
extern ServiceTable<EditorServices> zandev_editors;

// The cart browser and its favourites. Stand-ins: there is no browser; nothing happens.
struct BrowserServices {
  void (*browse_init)();
  void (*browse_enter)();
  void (*browse_update)();  // one machine step while the browser is the open overlay
  void (*browse_keypress)(int key);
  void (*browse_draw)();
  void (*reset_browse_animation)();
  void (*save_browse_favourites)();
  void (*reload_favourites)();
  // The pause menu's favourite item and update offer: the running cart by library id and file.
  void (*browse_toggle_favourite_ingame)(const char *lid, const char *filename);
  int (*is_favourite)(const char *lid, const char *filename);  // 0 without a browser
  void (*browse_update_cartridge_to_newer_version)();
};
extern ServiceTable<BrowserServices> zandev_browser;

// The pause menu and the key configuration screen. Stand-ins: there is no menu; nothing
// happens, and the menu's item count (app.menu_item_count) stays as it is.
struct MenuServices {
  void (*build_paused_menu)();
  void (*update_paused_menu)();
  void (*draw_paused_menu)();
  void (*zandev_set_menu_selection)(int item);
  void (*keyconfig_enter)();
  void (*keyconfig_keypress)(int key);
  void (*keyconfig_draw)();
};
extern ServiceTable<MenuServices> zandev_menus;

// The serial channels and the GPIO pins (0x5F80-0x5FFF). Stand-ins: no pins, so a pin reads as
// the memory byte beneath it and a write goes nowhere; no channels, so nothing is written or
// waiting (0 bits moved, nothing buffered) and the sound passes unchanged.
struct DeviceServices {
  int (*gpio_read)(int pin);
  void (*gpio_write)(int pin, int value);
  void (*gpio_open)();
  void (*gpio_close)();
  void (*serial_init_runtime)();
  void (*serial_end_frame)();
  void (*set_serial_parameters)(int channel, const char *params);
  int (*write_to_serial_channel)(int channel, int address, int bits);  // bits moved
  int (*serial_sound_buffer_len)();
  int (*get_serial_file_remaining)();
  int (*get_serial_image_file_remaining)();
  void (*mix_serial_sound_buffer)(int16_t *samples, int count);
};
extern ServiceTable<DeviceServices> zandev_devices;

// Video and audio captures. Stand-ins: nothing is recorded; saving a video fails (1).
struct CaptureServices {
  void (*record_video_frame)(KelmBitmap *frame);
  void (*restart_video_recording)();
  // 0 saved, 9 nothing recorded, else failed; *seconds gets the length.
  int (*save_gif_video)(int scale, int in_current_folder, int *seconds);
  int (*save_stream_wav)(int in_current_folder);
};
extern ServiceTable<CaptureServices> zandev_captures;

// The online cart library, dropped carts and clipboard carts. Stand-ins: nothing is downloaded
// or dropped; the hex conversions of clipboard carts fail (1).
// What a finished library download is for (the `kind` of download_file).
enum : int {
  KQ_DOWNLOAD_LIST_OR_CART = 0,    // the browser's lists and carts
  KQ_DOWNLOAD_UPDATE_CHECK = 1,    // cart info: is there a newer version of the running cart
  KQ_DOWNLOAD_MEND_FAVOURITE = 2,  // cart info: complete the selected item's details
  KQ_DOWNLOAD_LOAD_INFO = 3,       // cart info of `load #id`, finished by the shell
  KQ_DOWNLOAD_LOAD_CART = 4,       // the cart of `load #id`, finished by the shell
};

struct LibraryServices {
  // Starts the one foreground download; a download of the console's own (load #id) replaces
  // whatever ran before. 0 started.
  int (*download_file)(const char *url, const char *path, int kind);
  const char *(*get_hub_cart_filename_nfo)(const char *id);  // null: no such file
  zandev_cart *(*zandev_take_dropped_cart)();
  int (*zandev_hex_to_binary_file)(const char *text, const char *path);      // 0 written
  int (*zandev_binary_to_hex_file)(const char *path, const char *hex_path);  // 0 written
  // The online library that `load #id` asks for a cart's info: the one the browser is set to
  // (stand-in: the default library's host).
  const char *(*library_host)();
};
extern ServiceTable<LibraryServices> zandev_library;
