// Engine state, start-up, command-line options, the log and the timer origin.
#include "engine/kelm.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/kmath.h"
#include "engine/path.h"
#include "engine/platform_seam.h"
#include "engine/text.h"

KelmState kelm_state;
int kelm_quit;
int skip_frame;
int kelm_inited;
int kelm_console;
int kelm_processing_gui;
int kelm_last_mouse_x, kelm_last_mouse_y;
int kelm_argc;
char **kelm_argv;
char kelm_argv0[512];
char app_title_pending[256] = "kelm";
int kelm_start_time;
int kelm_items_created;
thread_local char kelm_debug_string[4096];

namespace {

// The log is written from the main thread and from download workers: one lock covers the
// stream, the time-stamp flag and the indentation.
std::mutex log_mutex;
int print_debug_timestamp = 1;
int kelm_debug_indentation = 0;

constexpr size_t kMaxDebugText = 900;

template <size_t N>
void copy_text(char (&dest)[N], const char *src) {
  std::snprintf(dest, N, "%s", src ? src : "");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Log

void kelm_debug(const char *text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  FILE *log = kelm_state.log;
  if (!log) return;
  if (print_debug_timestamp) std::fprintf(log, "[%06d] ", kelm_get_time());
  size_t len = std::strlen(text);
  if (len > kMaxDebugText) {
    std::fputs("[debug string too long!]\n", log);
    print_debug_timestamp = 1;
    std::fflush(log);
    return;
  }
  if (text[0] == '<') {
    text++;
    len--;
    if (kelm_debug_indentation > 0) kelm_debug_indentation--;
  }
  for (int i = 0; i < kelm_debug_indentation; i++) std::fputs("  ", log);
  if (text[0] == '>') {
    text++;
    len--;
    kelm_debug_indentation++;
  }
  std::fputs(text, log);
  print_debug_timestamp = len > 0 && text[len - 1] == '\n';
  std::fflush(log);
}

static void open_log() {
  char path[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("log.txt", path);
  FILE *log = path[0] ? std::fopen(path, "w") : nullptr;
  std::lock_guard<std::mutex> lock(log_mutex);
  kelm_state.log = log;
  print_debug_timestamp = 1;
  kelm_debug_indentation = 0;
}

void kelm_close_log() {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (kelm_state.log) std::fclose(kelm_state.log);
  kelm_state.log = nullptr;
}

// ---------------------------------------------------------------------------------------
// Titles, flags, timer

void kelm_set_application_title(const char *title) {
  copy_text(kelm_state.app_title, title);
  copy_text(app_title_pending, title);
}

void kelm_set_window_title(const char *title) {
  if (!title) {
    kelm_state.window_title_ptr = nullptr;
    return;
  }
  copy_text(kelm_state.window_title, title);
  kelm_state.window_title_ptr = kelm_state.window_title;
  update_sdl_window_title(kelm_state.window_title_ptr);
}

void kelm_set_argv0(const char *text) { copy_text(kelm_argv0, text); }
void kelm_skip_frame() { skip_frame = 1; }
void kelm_set_paused(int flag) { kelm_state.paused = flag; }

int kelm_console_program() {
  kelm_console = 1;
  return 0;
}

int kelm_reset_timer() {
  kelm_start_time = kelm_get_time();
  return kelm_start_time;
}

int kelm_get_elapsed_time() {
  int now = kelm_get_time();
  int elapsed = now - kelm_start_time;
  if (elapsed < 0) {
    kelm_start_time = now;
    return 0;
  }
  return elapsed;
}

// ---------------------------------------------------------------------------------------
// Command-line options

namespace {

enum class OptKind { Int, Text, Flag };

enum OptCode {
  OPT_NONE,
  OPT_WIDTH,
  OPT_HEIGHT,
  OPT_SHOW_FPS,
  OPT_WINDOWED,
  OPT_WINDOW_X,
  OPT_WINDOW_Y,
  OPT_FRAMELESS,
  OPT_FULLSCREEN_METHOD,
  OPT_FOREGROUND_SLEEP,
  OPT_SOUND_VOLUME,
  OPT_MUSIC_VOLUME,
  OPT_MIX_BUFFER,
  OPT_SOFTWARE_BLIT,
  OPT_HOME,
  OPT_DESKTOP,
  OPT_PIXEL_PERFECT,
  OPT_DRAW_RECT,
  OPT_TIMEOUT,
  OPT_HEADLESS,
  OPT_PERF_TIMING,
  OPT_FRAMEBUFFER,
  OPT_BACKGROUND_SLEEP,
  OPT_EMULATE_TEXTINPUT,
  OPT_DEFERRED_DEALLOC,
  OPT_EXT_DISPLAY,
  OPT_PREBLIT_SCALE,
  OPT_DISPLAY,
  OPT_LOG_SYSTEM_INFO,
};

struct Option {
  const char *name;
  OptCode code;
  OptKind kind;
};

// Matched in this order; a name matches when the option text begins with it, and the last
// match wins.
constexpr Option kOptions[] = {
    {"width", OPT_WIDTH, OptKind::Int},
    {"height", OPT_HEIGHT, OptKind::Int},
    {"show_fps", OPT_SHOW_FPS, OptKind::Int},
    {"windowed", OPT_WINDOWED, OptKind::Int},
    {"window_x", OPT_WINDOW_X, OptKind::Int},
    {"window_y", OPT_WINDOW_Y, OptKind::Int},
    {"frameless", OPT_FRAMELESS, OptKind::Int},
    {"fullscreen_method", OPT_FULLSCREEN_METHOD, OptKind::Int},
    {"foreground_sleep_ms", OPT_FOREGROUND_SLEEP, OptKind::Int},
    {"sound_volume", OPT_SOUND_VOLUME, OptKind::Int},
    {"sound", OPT_SOUND_VOLUME, OptKind::Int},
    {"music_volume", OPT_MUSIC_VOLUME, OptKind::Int},
    {"music", OPT_MUSIC_VOLUME, OptKind::Int},
    {"mix_buffer_size", OPT_MIX_BUFFER, OptKind::Int},
    {"software_blit", OPT_SOFTWARE_BLIT, OptKind::Int},
    {"software_blitter", OPT_SOFTWARE_BLIT, OptKind::Int},
    {"home", OPT_HOME, OptKind::Text},
    {"desktop", OPT_DESKTOP, OptKind::Text},
    {"pixel_perfect", OPT_PIXEL_PERFECT, OptKind::Int},
    {"draw_rect", OPT_DRAW_RECT, OptKind::Text},
    {"timeout", OPT_TIMEOUT, OptKind::Int},
    {"headless", OPT_HEADLESS, OptKind::Flag},
    {"perf_timing", OPT_PERF_TIMING, OptKind::Int},
    {"framebuffer", OPT_FRAMEBUFFER, OptKind::Flag},
    {"x", OPT_HEADLESS, OptKind::Flag},
    {"background_sleep_ms", OPT_BACKGROUND_SLEEP, OptKind::Int},
    {"emulate_textinput", OPT_EMULATE_TEXTINPUT, OptKind::Int},
    {"deferred_dealloc", OPT_DEFERRED_DEALLOC, OptKind::Int},
    {"ext_display", OPT_EXT_DISPLAY, OptKind::Int},
    {"preblit_scale", OPT_PREBLIT_SCALE, OptKind::Int},
    {"display", OPT_DISPLAY, OptKind::Int},
    {"log_system_info", OPT_LOG_SYSTEM_INFO, OptKind::Int},
};

// The leading decimal digits of a value (0 when there are none), saturating at INT_MAX.
int leading_int(const char *s) {
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Paths longer than the field are left out rather than cut into a different path.
void set_path_option(char (&field)[1024], const char *value) {
  if (std::strlen(value) < sizeof field) std::strcpy(field, value);
}

void apply_flag(OptCode code) {
  if (code == OPT_HEADLESS) cconfig.headless = 1;
  if (code == OPT_FRAMEBUFFER) cconfig.framebuffer = 1;
}

void apply_value(OptCode code, const char *value) {
  int v = leading_int(value);
  KelmConfig &c = cconfig;
  switch (code) {
    case OPT_WIDTH:
      c.window_width = v;
      break;
    case OPT_HEIGHT:
      c.window_height = v;
      break;
    case OPT_SHOW_FPS:
      c.show_fps = v;
      break;
    case OPT_WINDOWED:
      c.windowed = v;
      break;
    case OPT_WINDOW_X:
      c.window_x = v;
      break;
    case OPT_WINDOW_Y:
      c.window_y = v;
      break;
    case OPT_FRAMELESS:
      c.frameless = v;
      break;
    case OPT_FULLSCREEN_METHOD:
      c.fullscreen_method = v;
      break;
    case OPT_FOREGROUND_SLEEP:
      c.foreground_sleep_ms = v;
      break;
    case OPT_SOUND_VOLUME:
      c.sound_volume = v;
      break;
    case OPT_MUSIC_VOLUME:
      c.music_volume = v;
      break;
    case OPT_MIX_BUFFER:
      c.mix_buffer_size = v;
      break;
    case OPT_SOFTWARE_BLIT:
      c.software_blit = v;
      break;
    case OPT_HOME:
      set_path_option(c.home, value);
      break;
    case OPT_DESKTOP:
      set_path_option(c.desktop_path, value);
      break;
    case OPT_PIXEL_PERFECT:
      c.pixel_perfect = v;
      break;
    case OPT_DRAW_RECT:
      c.draw_rect_x = 0;
      c.draw_rect_y = 0;
      c.draw_rect_w = 4096;
      c.draw_rect_h = 4096;
      std::sscanf(value, "%d,%d,%d,%d", &c.draw_rect_x, &c.draw_rect_y, &c.draw_rect_w, &c.draw_rect_h);
      break;
    case OPT_TIMEOUT:
      c.timeout = clamp(v, 1, 240);
      break;
    case OPT_PERF_TIMING:
      c.perf_timing = v;
      break;
    case OPT_BACKGROUND_SLEEP:
      c.background_sleep_ms = v;
      break;
    case OPT_EMULATE_TEXTINPUT:
      c.emulate_textinput = v;
      break;
    case OPT_DEFERRED_DEALLOC:
      c.deferred_dealloc = v;
      break;
    case OPT_EXT_DISPLAY:
      c.ext_display = v;
      break;
    case OPT_PREBLIT_SCALE:
      c.preblit_scale = clamp(v, 0, 8);
      break;
    case OPT_DISPLAY:
      c.display = v;
      break;
    case OPT_LOG_SYSTEM_INFO:
      c.log_system_info = v;
      break;
    default:
      break;
  }
}

}  // namespace

void kelm_process_arguments(int argc, char **argv) {
  if (argc < 2 || !argv) return;
  OptCode pending = OPT_NONE;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!arg) break;
    if (arg[0] == '&' || arg[0] == '|' || arg[0] == '>') break;
    if (arg[0] == '-') {
      const char *text = arg + 1;
      for (const Option &o : kOptions) {
        if (std::strncmp(text, o.name, std::strlen(o.name)) != 0) continue;
        if (o.kind == OptKind::Flag) {
          apply_flag(o.code);
          pending = OPT_NONE;
        } else {
          pending = o.code;
        }
      }
      continue;
    }
    if (pending != OPT_NONE) apply_value(pending, arg);
    pending = OPT_NONE;
  }
}

// ---------------------------------------------------------------------------------------
// Start-up

namespace {

void run_step(const char *line, int (*step)()) {
  kelm_debug(line);
  step();
}

}  // namespace

int kelm_init() {
  if (kelm_inited) return 0;
  kelm_items_created = 0;
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::memset(&kelm_state, 0, sizeof kelm_state);
  }
  copy_text(kelm_state.app_title, app_title_pending);
  copy_text(kelm_state.window_title, app_title_pending);
  kelm_state.window_title_ptr = kelm_state.window_title;
  update_sdl_window_title(kelm_state.window_title_ptr);

  kelm_config_default();
  // A first pass over the options lets "-home" choose where log.txt and config.txt live.
  if (kelm_argc > 0 && kelm_argv) kelm_process_arguments(kelm_argc, kelm_argv);

  open_log();
  kelm_debug(">kelm_init\n");
  kelm_debug("platform: Linux\n");

  kelm_config_load();
  cconfig0 = cconfig;
  // The second pass makes the options win over config.txt, without reaching cconfig0.
  if (kelm_argc > 0 && kelm_argv) kelm_process_arguments(kelm_argc, kelm_argv);

  if (!kelm_console) {
    run_step("kelm_system_init\n", kelm_system_init);
    kelm_debug("kelm_reset_timer\n");
    kelm_start_time = kelm_get_time();
    run_step("kelm_gui_init\n", kelm_gui_init);
    run_step("kelm_keys_init\n", kelm_keys_init);
    kelm_debug("kelm_text_init\n");
    kelm_text_init();
    run_step("kelm_video_init\n", kelm_video_init);
    run_step("kelm_mouse_init\n", kelm_mouse_init);
    run_step("kelm_joystick_init\n", kelm_joystick_init);
  }

  kelm_srand(0);
  cconfig.sessions++;
  kelm_debug("<ok\n");
  kelm_inited = 1;
  return 0;
}
