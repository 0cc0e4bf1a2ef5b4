// The engine's configuration record and config.txt.
//
// Filled in three layers: defaults (kelm_config_default), the file config.txt in the
// per-user data folder (kelm_config_load), then the command-line options. `cconfig0` is the
// copy taken right after the file was read, before the options; kelm_config_save writes
// some keys from it, so most command-line overrides do not persist.
//
// The audio thread reads the volume fields; it does so through std::atomic_ref.
#pragma once
#include <cstdint>

struct KelmFile;

// How the window covers the screen when full screen (config.txt "fullscreen_method").
enum FullscreenMethod : int32_t {
  FULLSCREEN_MAXIMISED_WINDOW = 0,  // a maximised borderless window at desktop size (linux)
  FULLSCREEN_DESKTOP_WINDOW = 1,    // a borderless desktop-sized window: the default
  FULLSCREEN_HARDWARE = 2,          // the display's own full-screen mode
};

// How frames reach the window (config.txt "blit_method"); software and hardware also set or
// clear the software-blit flag as the file is read.
enum BlitMethod : int32_t {
  BLIT_AUTO = 0,      // left to the options and to whether a renderer can be made
  BLIT_SOFTWARE = 1,  // slower but sometimes more reliable
  BLIT_HARDWARE = 2,  // can do filtered scaling
};

// Which chunk forms the vok writer uses; the application chooses around its exports.
enum VokChunkForm : int32_t {
  VOK_CHUNKS_PLAIN = 0,       // the uncompressed forms
  VOK_CHUNKS_COMPRESSED = 1,  // the compressed forms
};

// The console's own settings "mixer mode" and "accept future" live in the console
// (`zandev_sound_state.mixer_mode`, `cart_accept_future`): this layer holds no field of either
// program.
struct KelmConfig {
  int32_t screen_width, screen_height;
  int32_t window_width, window_height;
  int32_t windowed;
  int32_t sound_volume;         // 0..256
  int32_t music_volume;         // 0..256
  int32_t foreground_sleep_ms;  // 0..200
  int32_t background_sleep_ms;  // 0..200
  int32_t emulate_textinput;
  int32_t read_controllers_in_background;
  int32_t frameless;
  int32_t window_x, window_y;  // -1: let the window manager decide
  int32_t display;             // -1: default
  int32_t mix_buffer_size;     // 512..8192
  int32_t windib;
  int32_t opengl_blit;
  int32_t show_fps;
  int32_t compress_vok_chunks;  // VokChunkForm, set by the application
  int32_t large_window;
  int32_t rmb_key;
  int32_t fullscreen_method;  // FullscreenMethod
  int32_t blit_method;        // BlitMethod
  int32_t software_blit;
  int32_t preblit_scale;  // 0..8
  int32_t pixel_perfect;  // -1 automatic
  int32_t draw_rect_x, draw_rect_y, draw_rect_w, draw_rect_h;
  int32_t sessions;
  int32_t timeout;  // download time-out in seconds, 1..240
  int32_t headless;
  int32_t framebuffer;
  int32_t perf_timing;  // frames per timing line, 0 = off
  char home[1024];      // replaces the per-user data folder when set
  char desktop_path[1024];
  int32_t deferred_dealloc;  // 1 = kelm_free does nothing
  int32_t ext_display;
  int32_t log_system_info;
  char config_path[1024];             // the config.txt that was read
  char config_digest[41];             // its SHA-1, 40 lower-case hex characters, or empty
  int32_t scancode_map[512];          // a -> b: pressing a produces b (0 = unmapped)
  int32_t reverse_scancode_map[512];  // b -> a
  int32_t use_wget;
};

extern KelmConfig cconfig;
extern KelmConfig cconfig0;
extern int kelm_config_loaded;

using KelmLoadConfigFunc = void (*)(const char *line);
using KelmSaveConfigFunc = void (*)(KelmFile *f);
extern KelmLoadConfigFunc kelm_load_config_func;
extern KelmSaveConfigFunc kelm_save_config_func;

void kelm_config_default();
void kelm_config_load();
// Brings every integer setting into its valid range (volumes 0..256, sleeps 0..200, window
// sizes and positions within 16,384, flags 0 or 1, methods and indices within their tables,
// a run count that can still be counted up). The file and the command line both pass here,
// so no later arithmetic on a setting can overflow.
void kelm_config_clamp();
// Rewrites config.txt (an atomic save, engine/save.h). 0 written; 1 skipped because
// the file changed on disk since it was read; -1 the file could not be written.
int kelm_config_save();
void kelm_set_load_config_func(KelmLoadConfigFunc f);
void kelm_set_save_config_func(KelmSaveConfigFunc f);
