// The configuration record: defaults, config.txt on the way in and on the way out.
#include "engine/config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/platform_seam.h"
#include "engine/save.h"
#include "engine/sha1.h"

KelmConfig cconfig;
// write_engine_keys takes part of the settings from this record instead of cconfig, so a change
// made only in cconfig to one of those, such as window_width, does not reach config.txt.
KelmConfig cconfig0;
// Set once a config.txt has been opened, after which kelm_config_load returns at once. It stays 0
// when none was found, so a later call looks again.
int kelm_config_loaded;
KelmLoadConfigFunc kelm_load_config_func;
KelmSaveConfigFunc kelm_save_config_func;

void kelm_set_load_config_func(KelmLoadConfigFunc f) { kelm_load_config_func = f; }
void kelm_set_save_config_func(KelmSaveConfigFunc f) { kelm_save_config_func = f; }

// Belongs before kelm_config_load: the clearing also wipes config_path, config_digest and the
// scancode maps, and since kelm_config_loaded is not reset, loading again after a successful load
// would not bring them back.
void kelm_config_default() {
  std::memset(&cconfig, 0, sizeof cconfig);
  KelmConfig &c = cconfig;
  c.sound_volume = 256;
  c.music_volume = 256;
  c.foreground_sleep_ms = 2;
  c.background_sleep_ms = 10;
  // -1, -1 leaves the position to the window manager; the 0 left by the clearing would be a real
  // position.
  c.window_x = -1;
  c.window_y = -1;
  c.display = -1;
  c.mix_buffer_size = 1024;
  c.windib = -1;
  c.fullscreen_method = FULLSCREEN_DESKTOP_WINDOW;
  c.pixel_perfect = -1;
  c.timeout = 30;
}

namespace {

// SHA-1 text of the file at path, or false when it cannot be read.
bool file_digest(const char *path, char *out) {
  KelmFile *f = kelm_load_file(path);
  if (!f) return false;
  kelm_sha1(f->data, static_cast<uint32_t>(f->size), out);
  kelm_destroy_buffer(f);
  return true;
}

// "44=47,80=89," sets scancode_map[44] to 47 and scancode_map[80] to 89, then stops at the last
// comma because no digit follows it. write_engine_keys ends its list with just such a comma. A
// blank after a comma ends the list too.
void read_scancode_map(const char *text) {
  KelmConfig &c = cconfig;
  while (*text == ' ' || *text == '\t') text++;
  while (*text >= '0' && *text <= '9') {
    int a = 0, b = 0;
    std::sscanf(text, "%d=%d", &a, &b);
    // In the map 0 means "not mapped", so b starts at 1. A pair without "=" and a second number
    // leaves b at 0 and is dropped. The bounds also keep both numbers usable as indices.
    if (a >= 0 && a < 512 && b >= 1 && b < 512) c.scancode_map[a] = b;
    while (*text && *text != ',') text++;
    if (text[0] != ',' || !(text[1] >= '0' && text[1] <= '9')) break;
    text++;
  }
  // When two scancodes map to the same target, the higher one wins here: "44=47,80=47" leaves
  // reverse_scancode_map[47] at 80.
  for (int a = 0; a < 512; a++)
    if (c.scancode_map[a] > 0) c.reverse_scancode_map[c.scancode_map[a]] = a;
}

// Reads " %d" as sscanf would (blanks, a sign, digits), saturating at the ends of the 32-bit
// range instead of wrapping; a field is left unchanged when no number is there.
bool read_number(const char *&v, int32_t *field) {
  // The scan runs on a copy and v moves only on success, which lets read_pair read its second
  // number from where the first ended.
  const char *s = v;
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  if (*s < '0' || *s > '9') return false;
  int64_t n = 0;
  // The cap is one above INT32_MAX because that is the magnitude of INT32_MIN, so "-2147483648"
  // comes through exactly. Capping at each digit keeps n * 10 within 64 bits however many digits
  // follow; "99999999999" ends as 2147483647.
  for (; *s >= '0' && *s <= '9'; s++) n = std::min<int64_t>(n * 10 + (*s - '0'), int64_t{INT32_MAX} + 1);
  n = negative ? -n : std::min<int64_t>(n, INT32_MAX);
  *field = static_cast<int32_t>(n);
  v = s;
  return true;
}

void read_int(const char *v, int32_t *field) { read_number(v, field); }
void read_pair(const char *v, int32_t *a, int32_t *b) {
  // The second number is tried only after the first was found: "window_size 800" changes the width
  // alone, and "window_size x 600" changes nothing.
  if (read_number(v, a)) read_number(v, b);
}

// One line of config.txt; false when no engine key matched it.
bool apply_config_line(const char *line) {
  KelmConfig &c = cconfig;
  struct IntKey {
    const char *key;
    int32_t *field;
  };
  // Keys in matching order; a key matches when the line begins with it.
  auto match = [&](const char *key) { return std::strncmp(line, key, std::strlen(key)) == 0; };
  auto value = [&](const char *key) { return line + std::strlen(key); };

  // Sets window and screen alike. Lines apply in file order, so a later window_size or screen_size
  // line replaces its own half.
  if (match("video_mode")) {
    read_pair(value("video_mode"), &c.window_width, &c.window_height);
    c.screen_width = c.window_width;
    c.screen_height = c.window_height;
    return true;
  }
  // The comma operator reports the key as matched even when no number followed it, so such a line
  // does not go on to the load hook.
  if (match("window_size")) return read_pair(value("window_size"), &c.window_width, &c.window_height), true;
  if (match("screen_size")) return read_pair(value("screen_size"), &c.screen_width, &c.screen_height), true;
  const IntKey first_ints[] = {
      {"windowed", &c.windowed},
      {"foreground_sleep_ms", &c.foreground_sleep_ms},
      {"background_sleep_ms", &c.background_sleep_ms},
      {"sound_volume", &c.sound_volume},
      {"music_volume", &c.music_volume},
      {"mix_buffer_size", &c.mix_buffer_size},
      {"windib", &c.windib},
      {"opengl_blit", &c.opengl_blit},
      {"show_fps", &c.show_fps},
      {"large_window", &c.large_window},
      {"frameless", &c.frameless},
  };
  for (const IntKey &k : first_ints)
    if (match(k.key)) return read_int(value(k.key), k.field), true;
  if (match("window_position")) {
    read_pair(value("window_position"), &c.window_x, &c.window_y);
    char line_out[96];
    std::snprintf(line_out, sizeof line_out, "new window position: %d, %d\n", c.window_x, c.window_y);
    kelm_debug(line_out);
    return true;
  }
  if (match("sessions")) return read_int(value("sessions"), &c.sessions), true;
  if (match("rmb_key")) return read_int(value("rmb_key"), &c.rmb_key), true;
  if (match("desktop_path")) {
    const char *v = value("desktop_path");
    // Skips the one separator after the key; the test keeps a bare "desktop_path" from stepping
    // past its terminating zero. The whole rest of the line is the path, so a trailing "//" note
    // would become part of it, while number keys ignore one.
    kelm_fix_path_string(*v ? v + 1 : v, c.desktop_path);
    return true;
  }
  if (match("fullscreen_method")) return read_int(value("fullscreen_method"), &c.fullscreen_method), true;
  if (match("blit_method")) {
    read_int(value("blit_method"), &c.blit_method);
    // BLIT_AUTO leaves software_blit as it was; only the two explicit methods decide it.
    if (c.blit_method == BLIT_SOFTWARE) c.software_blit = 1;
    if (c.blit_method == BLIT_HARDWARE) c.software_blit = 0;
    return true;
  }
  if (match("read_controllers_in_background"))
    return read_int(value("read_controllers_in_background"), &c.read_controllers_in_background), true;
  if (match("map_scancodes")) return read_scancode_map(value("map_scancodes")), true;
  if (match("use_wget")) return read_int(value("use_wget"), &c.use_wget), true;
  return false;
}

}  // namespace

// Pulls each listed field of cconfig into its inclusive range; a field without a row, such as
// windib, is left alone. Where a default is -1 the range must include it, as for display and
// pixel_perfect, or the default would not survive loading.
void kelm_config_clamp() {
  struct Range {
    int32_t KelmConfig::*field;
    int32_t lo, hi;
  };
  constexpr int32_t kSide = 16384;  // the largest window, screen or offset the platform takes
  static constexpr Range kRanges[] = {
      {&KelmConfig::screen_width, 0, kSide},
      {&KelmConfig::screen_height, 0, kSide},
      {&KelmConfig::window_width, 0, kSide},
      {&KelmConfig::window_height, 0, kSide},
      {&KelmConfig::windowed, 0, 1},
      {&KelmConfig::sound_volume, 0, 256},
      {&KelmConfig::music_volume, 0, 256},
      {&KelmConfig::foreground_sleep_ms, 0, 200},
      {&KelmConfig::background_sleep_ms, 0, 200},
      {&KelmConfig::emulate_textinput, 0, 1},
      {&KelmConfig::read_controllers_in_background, 0, 1},
      {&KelmConfig::frameless, 0, 1},
      {&KelmConfig::window_x, -kSide, kSide},
      {&KelmConfig::window_y, -kSide, kSide},
      {&KelmConfig::display, -1, 63},
      // 0 opens no audio device; the device takes at most 8,192 samples a block
      {&KelmConfig::mix_buffer_size, 0, 8192},
      {&KelmConfig::show_fps, 0, 1},
      {&KelmConfig::rmb_key, 0, 511},
      {&KelmConfig::fullscreen_method, FULLSCREEN_MAXIMISED_WINDOW, FULLSCREEN_HARDWARE},
      {&KelmConfig::blit_method, BLIT_AUTO, BLIT_HARDWARE},
      {&KelmConfig::software_blit, 0, 1},
      {&KelmConfig::preblit_scale, 0, 8},
      {&KelmConfig::pixel_perfect, -1, 1},
      {&KelmConfig::draw_rect_x, -kSide, kSide},
      {&KelmConfig::draw_rect_y, -kSide, kSide},
      {&KelmConfig::draw_rect_w, 0, kSide},
      {&KelmConfig::draw_rect_h, 0, kSide},
      // kelm_init counts this run: the stored count stays below the largest value
      {&KelmConfig::sessions, 0, INT32_MAX - 1},
      {&KelmConfig::timeout, 1, 240},
      {&KelmConfig::perf_timing, 0, INT32_MAX},
      {&KelmConfig::deferred_dealloc, 0, 1},
      {&KelmConfig::ext_display, 0, 63},
      {&KelmConfig::log_system_info, 0, 1},
      {&KelmConfig::use_wget, 0, 1},
  };
  for (const Range &r : kRanges) cconfig.*r.field = std::clamp(cconfig.*r.field, r.lo, r.hi);
}

void kelm_config_load() {
  if (kelm_config_loaded) return;
  cconfig.config_path[0] = 0;
  cconfig.config_digest[0] = 0;
  char path[KELM_PATH_MAX];
  // The application data folder comes first and the program's folder is the fallback.
  // kelm_config_save writes only to the first, so settings read from the program's folder are
  // saved as a separate file that is found first next time.
  kelm_prefix_with_appdata_path("config.txt", path);
  KelmFile *f = kelm_fopen(path, "r");
  if (!f) {
    kelm_prefix_with_program_path("config.txt", path);
    f = kelm_fopen(path, "r");
  }
  if (!f) return;
  kelm_config_loaded = 1;
  std::snprintf(cconfig.config_path, sizeof cconfig.config_path, "%s", path);
  kelm_debug("Found config.txt\n");
  kelm_debug(">\n");

  char line[256];
  int number = 0;
  while (kelm_fgets(line, 255, f)) {
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    if (len > 0 && line[0] != '/') {
      char logged[300];
      std::snprintf(logged, sizeof logged, "%02d %s\n", ++number, line);
      kelm_debug(logged);
    }
    // Blank and "//" lines match no engine key, so they reach the hook as well, though they are
    // neither logged nor numbered above. The hook must expect them.
    if (!apply_config_line(line) && kelm_load_config_func) kelm_load_config_func(line);
  }
  kelm_debug("<\n");
  KelmConfig &c = cconfig;
  c.sound_volume = std::clamp(c.sound_volume, 0, 256);
  c.music_volume = std::clamp(c.music_volume, 0, 256);
  c.foreground_sleep_ms = std::clamp(c.foreground_sleep_ms, 0, 200);
  c.background_sleep_ms = std::clamp(c.background_sleep_ms, 0, 200);
  // An unusable size goes back to the default, not to the nearest limit. This has to precede
  // kelm_config_clamp: 9000 becomes 1024 here, but clamped first it would be 8192 and pass this
  // test. It also turns a 0 from the file into 1024, though the clamp itself allows 0.
  if (c.mix_buffer_size < 512 || c.mix_buffer_size > 8192) c.mix_buffer_size = 1024;
  kelm_config_clamp();
  kelm_fclose(f);
  // Remembers the file's content as loaded, for kelm_config_save to compare. An empty digest
  // switches that comparison off.
  if (!file_digest(cconfig.config_path, cconfig.config_digest)) cconfig.config_digest[0] = 0;
}

namespace {

// Writes the text as it stands, so a percent sign is just a character here; put1 and put2 take
// format strings, where it is not.
void put(KelmFile *f, const char *text) { kelm_fwrite(text, 1, static_cast<int>(std::strlen(text)), f); }
void put1(KelmFile *f, const char *format, int a) { kelm_fprintf_1d(f, format, a); }
// The two zeros fill the arguments that a format with two numbers does not use.
void put2(KelmFile *f, const char *format, int a, int b) { kelm_fprintf_4x(f, format, a, b, 0, 0); }

constexpr const char *kRule = "// - - - - - - - - - - - - - - - - - - - - - - - - - - - -\n";

// Each key must be spelled as apply_config_line tests it, or the setting is lost at the next
// start. The notes after the numbers are harmless there, because reading stops at the end of the
// number.
void write_engine_keys(KelmFile *f) {
  const KelmConfig &live = cconfig;
  const KelmConfig &snap = cconfig0;
  const char *title = kelm_state.app_title;
  put(f, kRule);
  kelm_fprintf_1s(f, "// Configuration for %s\n// \n", title);
  put(f, "// config.txt is read on startup and saved on exit.\n");
  put(f, "// To generate the default config.txt, delete this file.\n// \n");
  put(f, kRule);
  put(f, "\n\n// :: Video Settings\n\n");
  put2(f, "window_size %d %d // window width, height\n", snap.window_width, snap.window_height);
  put2(f, "screen_size %d %d // screen width, height (stretched to window) \n", snap.screen_width,
       snap.screen_height);
  put1(f, "show_fps %d // Draw frames per second in the corner\n", snap.show_fps);
  put(f, "\n\n// :: Window Settings\n\n");
  put1(f, "windowed %d // 1 to start up in windowed mode\n", live.windowed);
  put2(f, "window_position %d %d // x and y position of window (-1, -1 to let the window manager decide)\n",
       live.window_x, live.window_y);
  put1(f, "frameless %d // 1 to use a window with no frame\n", snap.frameless);
  put1(f,
       "fullscreen_method %d // 0 maximized window (linux)  1 borderless desktop-sized window  2 hardware "
       "fullscreen (warning: erratic behaviour under some drivers)\n",
       live.fullscreen_method);
  put1(f,
       "blit_method %d  // 0 auto  1 software (slower but sometimes more reliable)  2 hardware (can do "
       "filtered "
       "scaling) \n\n",
       snap.blit_method);
  put(f, "\n\n// :: System Settings\n\n");
  put1(f,
       "foreground_sleep_ms %d // number of milliseconds to sleep each frame. Try 10 to conserve battery "
       "power\n\n",
       snap.foreground_sleep_ms);
  put1(f,
       "background_sleep_ms %d // number of milliseconds to sleep each frame when running in the "
       "background\n\n",
       snap.background_sleep_ms);
  put1(f, "sessions %d // number of times program has been run\n\n", live.sessions);
  put(f, "// (scancode) hold this key down and left-click to simulate right-click\n");
  put1(f, "rmb_key %d // 0 for none  226 for LALT\n\n", snap.rmb_key);
  put(f, "// Desktop for saving screenshots etc. Defaults to $HOME/Desktop\n");
  kelm_fprintf_1s(f, "desktop_path %s\n\n", snap.desktop_path);
  put(f, "// 1 to allow controller input even when application is in background\n");
  put1(f, "read_controllers_in_background %d\n\n", live.read_controllers_in_background);
  put(f, "\n\n// :: Audio Settings (use \"volume\" for Zandev)\n\n");
  put1(f, "sound_volume %d // 0..256\n", live.sound_volume);
  put1(f, "music_volume %d // 0..256\n", live.music_volume);
  put(f, "\n\n// :: usually 1024. Try 2048 if you get choppy sound\n\n");
  put1(f, "mix_buffer_size %d\n", live.mix_buffer_size);
  put(f,
      "\n\n// :: map scancodes. Format: 44=47,80=89,..  (scancode a, scancode b -- when press a, generates "
      "b)\n");
  put(f, "// run the program with -scancodes to determine which scancodes to use\n");
  put(f, "map_scancodes ");
  // Writes only mapped entries, under the same bounds on b as the reader. With none, the key
  // stands alone and read_scancode_map finds no digit to start on.
  for (int a = 0; a < 512; a++) {
    int b = live.scancode_map[a];
    if (b >= 1 && b < 512) put2(f, "%d=%d,", a, b);
  }
  put(f, "\n");
  put1(f, "\n\nuse_wget %d // (Linux) 1 to use wget for downloads instead of libcurl (must be installed)\n\n",
       snap.use_wget);
  kelm_fprintf_1s(f, "\n\n// :: %s \n\n", title);
}

}  // namespace

// Returns 0 when the file was written, 1 when a changed file was left in place, and -1 when there
// is no path or when beginning or committing the save fails.
int kelm_config_save() {
  char path[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("config.txt", path);
  if (!path[0]) return -1;
  // A file changed on disk since it was read wins over this run's settings.
  char digest[41];
  // Writing goes ahead when the file cannot be read, for instance because it does not exist yet,
  // or when no digest was remembered; only two known and different digests stop it.
  if (file_digest(path, digest) && cconfig.config_digest[0] &&
      std::strcmp(digest, cconfig.config_digest) != 0)
    return 1;
  KelmSave save;
  if (kelm_save_begin(&save, path) != 0) return -1;
  // Fetches the present window state before write_engine_keys, which writes this field from
  // cconfig.
  cconfig.windowed = kelm_get_windowed();
  write_engine_keys(save.f);
  // The hook's lines follow the engine's own and must go in before the commit. At the next start
  // they come back through the load hook only if they do not begin with an engine key, since
  // apply_config_line takes those first.
  if (kelm_save_config_func) kelm_save_config_func(save.f);
  if (kelm_save_commit(&save) != 0) return -1;
  // The file is now ours again: a later save in this run must not take it for a foreign edit.
  if (!file_digest(path, cconfig.config_digest)) cconfig.config_digest[0] = 0;
  return 0;
}
