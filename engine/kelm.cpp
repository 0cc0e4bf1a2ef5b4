// Engine state, command-line options and the log. The start-up that brings up the platform
// is start.cpp, so a program that uses none of it (the tools) takes none of it in.
#include "engine/kelm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/kmath.h"
#include "engine/path.h"
#include "engine/program.h"
#include "engine/platform/platform_seam.h"
#include "engine/services.h"
#include "engine/text.h"

KelmState kelm_state;
int kelm_quit;
int kelm_exit_status;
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
bool log_full = false;

constexpr size_t kMaxDebugText = 900;

template <size_t N>
void copy_text(char (&dest)[N], const char *src) {
  std::snprintf(dest, N, "%s", src ? src : "");
}

// ---------------------------------------------------------------------------------------
// Log

// The stand-in writer: the engine's own log.txt, time-stamped, with its nesting.
void write_engine_log(const char *text) {
  FILE *log = kelm_state.log;
  if (!log || !kelm_log_has_room(log, &log_full)) return;
  if (print_debug_timestamp) std::fprintf(log, "[%06d] ", kelm_get_time());
  size_t len = std::strlen(text);
  if (len > kMaxDebugText) {
    std::fputs("[debug string too long!]\n", log);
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

constexpr KelmLogServices kLogStandins = {write_engine_log};
constinit ServiceTable<KelmLogServices> log_services(kLogStandins);

}  // namespace

void kelm_set_log_services(const KelmLogServices *s) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_services.install(s);
}

void kelm_debug(const char *text) {
  if (!text) return;
  std::lock_guard<std::mutex> lock(log_mutex);
  log_services().write(text);
}

void kelm_debugf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(kelm_debug_string, sizeof kelm_debug_string, fmt, ap);
  va_end(ap);
  kelm_debug(kelm_debug_string);
}

void kelm_log_assert(const char *what) { kelm_debugf("\nAssertion failed: %s\n", what ? what : ""); }

// Opens log.txt for appending, so that every line lands after what is there, whoever else
// writes too. Each process holds a shared lock on it while it runs; one that finds no other
// holder starts the log afresh, while one started beside another (a command-line export next
// to a running console) adds its lines to the same log rather than cutting it from under it.
static FILE *open_log_file(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) != 0) {
    // left as it was: the lines go after the old ones
  }
  flock(fd, LOCK_SH);  // the exclusive lock, when taken, becomes a shared one
  FILE *log = fdopen(fd, "a");
  if (!log) close(fd);
  return log;
}

void kelm_open_log() {
  char path[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("log.txt", path);
  FILE *log = path[0] ? open_log_file(path) : nullptr;
  std::lock_guard<std::mutex> lock(log_mutex);
  kelm_state.log = log;
  log_full = false;
  print_debug_timestamp = 1;
  kelm_debug_indentation = 0;
}

void kelm_close_log() {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (kelm_state.log) std::fclose(kelm_state.log);
  kelm_state.log = nullptr;
}

// ---------------------------------------------------------------------------------------
// Titles, flags, timer (the window's title: start.cpp)

void kelm_set_application_title(const char *title) {
  copy_text(kelm_state.app_title, title);
  copy_text(app_title_pending, title);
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

enum class OptKind { Int, Path, DrawRect, Flag };

// An option and the field of cconfig it sets: integers (clamped to lo..hi), paths, the draw
// rectangle, and flags that set their field to 1 at once and take no value.
struct Option {
  const char *name;
  OptKind kind;
  int32_t KelmConfig::*field = nullptr;
  int32_t lo = INT32_MIN, hi = INT32_MAX;
  char (KelmConfig::*path)[1024] = nullptr;
};

// Matched in this order; a name matches when the option text begins with it, and the last
// match wins.
constexpr Option kOptions[] = {
    {"width", OptKind::Int, &KelmConfig::window_width},
    {"height", OptKind::Int, &KelmConfig::window_height},
    {"show_fps", OptKind::Int, &KelmConfig::show_fps},
    {"windowed", OptKind::Int, &KelmConfig::windowed},
    {"window_x", OptKind::Int, &KelmConfig::window_x},
    {"window_y", OptKind::Int, &KelmConfig::window_y},
    {"frameless", OptKind::Int, &KelmConfig::frameless},
    {"fullscreen_method", OptKind::Int, &KelmConfig::fullscreen_method},
    {"foreground_sleep_ms", OptKind::Int, &KelmConfig::foreground_sleep_ms},
    {"sound_volume", OptKind::Int, &KelmConfig::sound_volume},
    {"sound", OptKind::Int, &KelmConfig::sound_volume},
    {"music_volume", OptKind::Int, &KelmConfig::music_volume},
    {"music", OptKind::Int, &KelmConfig::music_volume},
    {"mix_buffer_size", OptKind::Int, &KelmConfig::mix_buffer_size},
    {"software_blit", OptKind::Int, &KelmConfig::software_blit},
    {"software_blitter", OptKind::Int, &KelmConfig::software_blit},
    {.name = "home", .kind = OptKind::Path, .path = &KelmConfig::home},
    {.name = "desktop", .kind = OptKind::Path, .path = &KelmConfig::desktop_path},
    {"pixel_perfect", OptKind::Int, &KelmConfig::pixel_perfect},
    {"draw_rect", OptKind::DrawRect},
    {"timeout", OptKind::Int, &KelmConfig::timeout, 1, 240},
    {"headless", OptKind::Flag, &KelmConfig::headless},
    {"perf_timing", OptKind::Int, &KelmConfig::perf_timing},
    {"framebuffer", OptKind::Flag, &KelmConfig::framebuffer},
    {"x", OptKind::Flag, &KelmConfig::headless},
    {"background_sleep_ms", OptKind::Int, &KelmConfig::background_sleep_ms},
    {"emulate_textinput", OptKind::Int, &KelmConfig::emulate_textinput},
    {"deferred_dealloc", OptKind::Int, &KelmConfig::deferred_dealloc},
    {"ext_display", OptKind::Int, &KelmConfig::ext_display},
    {"preblit_scale", OptKind::Int, &KelmConfig::preblit_scale, 0, 8},
    {"display", OptKind::Int, &KelmConfig::display},
    {"log_system_info", OptKind::Int, &KelmConfig::log_system_info},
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

void apply_value(const Option &o, const char *value) {
  KelmConfig &c = cconfig;
  switch (o.kind) {
    case OptKind::Int:
      c.*o.field = std::clamp(leading_int(value), o.lo, o.hi);
      break;
    case OptKind::Path:
      // Paths longer than the field are left out rather than cut into a different path.
      if (std::strlen(value) < sizeof(c.*o.path)) std::strcpy(c.*o.path, value);
      break;
    case OptKind::DrawRect:
      c.draw_rect_x = 0;
      c.draw_rect_y = 0;
      c.draw_rect_w = 4096;
      c.draw_rect_h = 4096;
      std::sscanf(value, "%d,%d,%d,%d", &c.draw_rect_x, &c.draw_rect_y, &c.draw_rect_w, &c.draw_rect_h);
      break;
    case OptKind::Flag:
      break;
  }
}

}  // namespace

bool kelm_engine_option(const char *name) {
  if (!name) return false;
  // The same rule the reading below follows: an option names a setting by its beginning.
  for (const Option &o : kOptions)
    if (std::strncmp(name, o.name, std::strlen(o.name)) == 0) return true;
  return std::strcmp(name, "scancodes") == 0;  // the key viewer, taken before the program starts
}

void kelm_process_arguments(int argc, char **argv) {
  if (argc < 2 || !argv) return;
  const Option *pending = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!arg) break;
    if (arg[0] == '&' || arg[0] == '|' || arg[0] == '>') break;
    if (arg[0] == '-') {
      const char *text = arg + 1;
      for (const Option &o : kOptions) {
        if (std::strncmp(text, o.name, std::strlen(o.name)) != 0) continue;
        if (o.kind == OptKind::Flag) {
          cconfig.*o.field = 1;
          pending = nullptr;
        } else {
          pending = &o;
        }
      }
      continue;
    }
    if (pending) apply_value(*pending, arg);
    pending = nullptr;
  }
  kelm_config_clamp();  // outside input: no later arithmetic on a setting may overflow
}

// ---------------------------------------------------------------------------------------
// The state a start begins from

void kelm_clear_state() {
  kelm_items_created = 0;
  {
    std::lock_guard<std::mutex> lock(log_mutex);  // download workers may be logging
    std::memset(&kelm_state, 0, sizeof kelm_state);
  }
  copy_text(kelm_state.app_title, app_title_pending);
  copy_text(kelm_state.window_title, app_title_pending);
  kelm_state.window_title_ptr = kelm_state.window_title;
}
