// The stand-ins of the machine's service tables, and the tables in force.
#include "console/runtime/services.h"

#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/services.h"
#include "console/lua/lruntime.h"
#include "console/runtime/machine.h"
#include "engine/gfx.h"

namespace {

// ---- shell -------------------------------------------------------------------------------

// Without the shell the cursor moves down a line; nothing scrolls it back into view.
void next_line() { pstate.cursor_y += pstate.line_height; }

// Without the shell the draw target scrolls up by the given rows by the shell's rule.
void scroll_draw_target(int rows) {
  if (pstate.running_cart == 1 && pstate.machine_state == 1 && (pstate.ram_image[0x5F36] & 0x40)) return;
  KelmBitmap *t = pstate.draw_target;
  pstate.cursor_y -= rows;
  if (t && rows > 0) {
    const int h = t->h;
    for (int y = 0; y + rows < h; y++) memcpy(t->rows[y], t->rows[y + rows], (size_t)t->w);
    for (int y = (h - rows > 0 ? h - rows : 0); y < h; y++) memset(t->rows[y], 0, (size_t)t->w);
  }
  kqlua::spend_cpu(65536);
}

// Without the shell an API error is a Lua error of the message in the calling state; with no
// state to raise it in, it is only logged.
int raise_in_caller(kqlua::lua_State *L, const char *message) {
  if (!L) {
    fprintf(stderr, "runtime error: %s\n", message ? message : "");
    return 0;
  }
  kqlua::lua_pushstring(L, message ? message : "");
  return kqlua::lua_error(L);
}

void no_text(const char *) {}
void no_message(const char *, int) {}
void nothing() {}
void no_cart(zandev_cart *) {}
void no_hover_text(const char *, int, int) {}
int grid_lines_off() { return 0; }
void no_audio_clipboard(const zandev_cart *, int, int) {}
zandev_cart *no_audio_code(int *, int *) { return nullptr; }
int live_notes_off() { return 0; }
void no_gfx_clipboard(const KelmBitmap *) {}
KelmBitmap *no_gfx_code() { return nullptr; }
int no_grid_lines() { return 0; }

constexpr ShellServices standin_shell = {
    .cursor_cr = next_line,
    .scroll_immediate_mode_screen = scroll_draw_target,
    .zandev_runtime_error = raise_in_caller,
    .show_message = no_message,
    .update_window_title = nothing,
    .activate_extpal_glitch = nothing,
    .clear_download_state = nothing,
    .zandev_convert_screen_to_output = nothing,
    .zandev_list_files = no_text,
    .zandev_reset_editors_for_cart = no_cart,
    .set_cart_label_from_display = nothing,
    .print_editor_help_topic = no_text,
    .toggle_gfx_grid_lines = grid_lines_off,
    .show_message_hover = no_hover_text,
    .put_audio_clipboard = no_audio_clipboard,
    .take_audio_clipboard = no_audio_code,
    .live_notes = live_notes_off,
    .put_gfx_clipboard = no_gfx_clipboard,
    .take_gfx_clipboard = no_gfx_code,
    .gfx_grid_lines = no_grid_lines,
};

// ---- sound engine ------------------------------------------------------------------------

int no_device(int, int) { return 0; }
void no_mixer(void (*)(int16_t *, int)) {}
int no_channel_for(sfx_record *, zandev_cart *) { return -1; }
int no_channel_for_ex(sfx_record *, int, int, zandev_cart *, int) { return -1; }
void no_sfx(sfx_record *) {}
void no_channel(int) {}
void nothing_to_run_ahead(int) {}
void no_song(zandev_cart *, int, int) {}
void no_music(void *, int) {}
int zero() { return 0; }
int no_note(sfx_record *) { return -1; }
sfx_record *no_sfx_on(int) { return nullptr; }

constexpr SoundServices standin_sound = {
    .kelm_sound_init = no_device,
    .kelm_set_post_mix_func = no_mixer,
    .kelm_stop_all_sounds = nothing,
    .kelm_play_sfx = no_channel_for,
    .kelm_play_sfx_ex = no_channel_for_ex,
    .kelm_stop_sfx = no_sfx,
    .kelm_release_looping_zandev_channel = no_channel,
    .kelm_play_zandev_song = no_song,
    .cmusic_stop = no_music,
    .kelm_music_is_playing = zero,
    .kelm_get_zandev_song_ticks = zero,
    .kelm_get_zandev_song_pattern = zero,
    .kelm_get_zandev_patterns_played = zero,
    .kelm_get_sfx_playing_note = no_note,
    .kelm_get_zandev_channel_sfx = no_sfx_on,
    .kelm_audio_rec = nothing,
    .kelm_any_sound_is_playing = zero,
    .kelm_run_mixer_ahead = nothing_to_run_ahead,
};

// ---- editors -----------------------------------------------------------------------------

void view_only_recorded(int view) { pstate.editor_view = view; }
const char *no_tabs(int) { return nullptr; }
void no_tab_text(int, const char *) {}
int all_tabs_visible() { return KQ_CODE_TABS; }
void no_navigation(int, int, int) {}
void no_width(int) {}

constexpr EditorServices standin_editors = {
    .set_view = view_only_recorded,
    .process_editor_keypresses = nothing,
    .draw_code_tab_preview = nothing,
    .invalidate_capacity_cache = nothing,
    .invalidate_ctext_colors = nothing,
    .zandev_code_tab_text = no_tabs,
    .zandev_set_code_tab_text = no_tab_text,
    .count_visible_tabs = all_tabs_visible,
    .reset_code_tab_cursor = nothing,
    .zandev_navigate_code_editor = no_navigation,
    .zandev_set_tab_stop_width = no_width,
    .map_deselect = nothing,
};

// ---- browser, menus ----------------------------------------------------------------------

void no_key(int) {}

constexpr BrowserServices standin_browser = {
    .browse_init = nothing,
    .browse_enter = nothing,
    .browse_update = nothing,
    .browse_keypress = no_key,
    .browse_draw = nothing,
    .reset_browse_animation = nothing,
    .save_browse_favourites = nothing,
    .reload_favourites = nothing,
    .browse_toggle_favourite_ingame = [](const char *, const char *) {},
    .is_favourite = [](const char *, const char *) { return 0; },
    .browse_update_cartridge_to_newer_version = nothing,
};
constexpr MenuServices standin_menus = {
    .build_paused_menu = nothing,
    .update_paused_menu = nothing,
    .draw_paused_menu = nothing,
    .zandev_set_menu_selection = no_key,
    .keyconfig_enter = nothing,
    .keyconfig_keypress = no_key,
    .keyconfig_draw = nothing,
};

// ---- serial and GPIO ---------------------------------------------------------------------

int memory_beneath(int pin) { return pstate.ram_image[0x5F80 + (pin & 127)]; }
void no_pin(int, int) {}
void no_parameters(int, const char *) {}
int nothing_moved(int, int, int) { return 0; }
void sound_unchanged(int16_t *, int) {}

constexpr DeviceServices standin_devices = {
    .gpio_read = memory_beneath,
    .gpio_write = no_pin,
    .gpio_open_for_run = nothing,
    .gpio_close = nothing,
    .serial_init_runtime = nothing,
    .serial_end_frame = nothing,
    .set_serial_parameters = no_parameters,
    .write_to_serial_channel = nothing_moved,
    .serial_sound_buffer_len = zero,
    .get_serial_file_remaining = zero,
    .get_serial_image_file_remaining = zero,
    .mix_serial_sound_buffer = sound_unchanged,
};

// ---- captures, library -------------------------------------------------------------------

void no_frame(KelmBitmap *) {}
int no_video(int, int, int *) { return 1; }
int no_wav(int) { return 0; }

constexpr CaptureServices standin_captures = {
    .record_video_frame = no_frame,
    .restart_video_recording = nothing,
    .save_gif_video = no_video,
    .save_stream_wav = no_wav,
};

int no_download(const char *, const char *, int) { return 1; }
const char *no_file(const char *) { return nullptr; }
zandev_cart *no_dropped_cart() { return nullptr; }
int no_conversion(const char *, const char *) { return 1; }

constexpr LibraryServices standin_library = {
    .download_file = no_download,
    .get_hub_cart_filename_nfo = no_file,
    .zandev_take_dropped_cart = no_dropped_cart,
    .zandev_hex_to_binary_file = no_conversion,
    .zandev_binary_to_hex_file = no_conversion,
};

}  // namespace

constinit ServiceTable<ShellServices> zandev_shell(standin_shell);
constinit ServiceTable<SoundServices> zandev_sound(standin_sound);
constinit ServiceTable<EditorServices> zandev_editors(standin_editors);
constinit ServiceTable<BrowserServices> zandev_browser(standin_browser);
constinit ServiceTable<MenuServices> zandev_menus(standin_menus);
constinit ServiceTable<DeviceServices> zandev_devices(standin_devices);
constinit ServiceTable<CaptureServices> zandev_captures(standin_captures);
constinit ServiceTable<LibraryServices> zandev_library(standin_library);
