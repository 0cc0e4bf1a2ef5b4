// The kernel's side of the host: the table the host layer installs, its stand-ins, and the
// host's log and per-user paths, which need no window.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/services.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"

namespace {

int32_t standin_lock_level;

// Lambdas without captures convert to plain function pointers, which lets the table be a constant.
// Every slot is filled because the forwarders below call without testing for null; designated
// initialisers must keep the order of HostServices.
constexpr HostServices standin_services = {
    .start_frame = [] {},
    .end_frame = [] {},
    .start_video =
        [](char *why, int size) {
          snprintf(why, static_cast<size_t>(size), "no host layer");
          return false;
        },
    .apply_video_config = [] {},
    .system_init = [] {},
    .set_window_title = [](const char *) {},
    .set_window_icon = [](const uint8_t *, int, int, const uint32_t *) {},
    .get_time =
        [] {
          // Set once, on the first call, so time counts from about 0: a call 1.5 seconds later
          // gives 1500.
          static const auto start = std::chrono::steady_clock::now();
          return static_cast<int64_t>(
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                  .count());
        },
    .sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
    .create_thread = [](OsThreadFunction, void *) -> OsThread * { return nullptr; },
    .destroy_thread = [](OsThread *) {},
    .join_thread = [](OsThread *) {},
    .lock_audio = [] { standin_lock_level++; },
    .unlock_audio =
        [] {
          // Stops at 0, so an extra unlock cannot leave the level negative and swallow a later
          // lock.
          if (standin_lock_level > 0) standin_lock_level--;
        },
    .detach_audio = [] {},
    .key_state = [](int) { return 0; },
    .key_from_scancode = [](int) -> const char * { return nullptr; },
    .lock_mouse_cursor = [](int, int, int) {},
    .warp_mouse_pointer = [](int, int) {},
    .get_button_states = [](int, uint8_t *) {},
    .note_buttons_held = [](int) {},
    .add_globals = [](tvlua::lua_State *) {},
    .log =
        [](const char *text) {
          if (text != nullptr) fputs(text, stderr);
        },
};

// log state
FILE *log_file;
// The last line written, without its leading marks. A line longer than 16,383 bytes is cut here
// and so never matches itself: its repeats are written out in full.
char last_message[16384];
int repeat_count;
bool log_full;

constinit ServiceTable<HostServices> host_table(standin_services);

}  // namespace

// Bound once, and a reference cannot be rebound: an installed table shows here only because this
// same object's contents change. constinit has it ready before any dynamic initialiser runs.
constinit const HostServices &host_services = host_table();

void host_set_services(const HostServices *s) { host_table.install(s); }

const HostServices &host_standin_services() { return standin_services; }

void start_frame() { host_services.start_frame(); }
void end_frame() { host_services.end_frame(); }
bool os_start_video(char *why, int size) { return host_services.start_video(why, size); }
void os_apply_video_config() { host_services.apply_video_config(); }
void os_system_init() { host_services.system_init(); }
void os_set_window_title(const char *title) { host_services.set_window_title(title); }
void os_set_window_icon(const uint8_t *indices, int width, int height, const uint32_t *palette) {
  host_services.set_window_icon(indices, width, height, palette);
}
int64_t os_get_time() { return host_services.get_time(); }
void os_sleep(int ms) { host_services.sleep(ms); }
OsThread *os_create_thread(OsThreadFunction function, void *job) {
  return host_services.create_thread(function, job);
}
void os_destroy_thread(OsThread *handle) { host_services.destroy_thread(handle); }
void os_join_thread(OsThread *handle) { host_services.join_thread(handle); }
void os_lock_audio() { host_services.lock_audio(); }
void os_unlock_audio() { host_services.unlock_audio(); }
void os_detach_audio() { host_services.detach_audio(); }
int os_key_state(int scancode) { return host_services.key_state(scancode); }
const char *os_key_from_scancode(int scancode) { return host_services.key_from_scancode(scancode); }
void os_lock_mouse_cursor(int flags, int event_sensitivity, int move_sensitivity) {
  host_services.lock_mouse_cursor(flags, event_sensitivity, move_sensitivity);
}
void os_warp_mouse_pointer(int x, int y) { host_services.warp_mouse_pointer(x, y); }
void os_get_button_states(int player, uint8_t out[16]) { host_services.get_button_states(player, out); }
void note_buttons_held(int held) { host_services.note_buttons_held(held); }

void host_debug(const char *text) {
  if (text == nullptr) return;
  // Opened on demand and tried again on the next line after a failure. Mode "w" empties the file,
  // so a line logged after host_close_log starts a new log.
  if (log_file == nullptr) {
    char path[1024];
    host_appdata_path("log.txt", path);
    log_file = fopen(path, "w");
    if (log_file == nullptr) return;
  }
  if (!kelm_log_has_room(log_file, &log_full)) return;
  // Drops one '>' and then one '<' before the comparison, so ">ready" and "ready" fold together.
  if (*text == '>') text++;
  if (*text == '<') text++;
  if (strcmp(text, last_message) == 0) {
    repeat_count++;
    return;
  }
  const long long pid = cproc != nullptr ? static_cast<long long>(cproc->id) : 0;
  // Repeats are only counted until a different line arrives: "a" three times and then "b" writes
  // a, a line marked x 0002 for a, then b. The id shown is that of the process logging now.
  if (repeat_count > 0) fprintf(log_file, "[x %04d %03lld] %s", repeat_count, pid, last_message);
  fprintf(log_file, "[%06lld %03lld] %s", static_cast<long long>(os_get_time()), pid, text);
  // Flushed for each line, so that what was logged survives a crash of the program.
  fflush(log_file);
  snprintf(last_message, sizeof last_message, "%s", text);
  repeat_count = 0;
}

void host_debugf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  kelm_vlogf(host_debug, fmt, ap);
  va_end(ap);
}

// Repeats still being counted are dropped, not written. Clearing last_message keeps the next log's
// first line from being folded into this one.
void host_close_log() {
  if (log_file != nullptr) fclose(log_file);
  log_file = nullptr;
  log_full = false;
  last_message[0] = 0;
  repeat_count = 0;
}

// home must not be null; an empty string leaves the folder unset.
void host_use_home(const char *home) {
  kelm_set_application_title("Tarvolin");
  snprintf(cconfig.home, sizeof cconfig.home, "%s", home);
  for (char *c = cconfig.home; *c; c++)
    if (*c == '\\') *c = '/';
}

// Must not log through host_debug, which calls it while log_file is still null and would recurse
// without end.
void host_appdata_path(const char *name, char *out) {
  char folder[1024];
  // A folder set here is used as it stands; only the default one below is created.
  if (config.home[0] != 0 && config.home[0] != ' ') {
    snprintf(folder, sizeof folder, "%s", config.home);
    for (char *c = folder; *c; c++)
      if (*c == '\\') *c = '/';
  } else {
    const char *home = getenv("HOME");
    if (home == nullptr || *home == 0) {
      snprintf(out, 1024, "%s", name);
      return;
    }
    // mkdir makes one level at a time, so the parent comes first. Its result is ignored, as the
    // folder usually exists already.
    kelm_join_path(home, ".vantorel", folder);
    mkdir(folder, 0755);
    kelm_join_path(home, ".vantorel/Tarvolin", folder);
    mkdir(folder, 0755);
  }
  kelm_join_path(folder, name, out);  // a path that does not fit names nothing
}

void host_desktop_path(const char *name, char *out) {
  const char *home = getenv("HOME");
  if (home == nullptr || *home == 0)
    snprintf(out, 1024, "%s", name);
  else
    kelm_join_path(kelm_join_path(home, "Desktop").c_str(), name,
                   out);  // a path that does not fit names nothing
}

void host_program_path(const char *name, char *out) {
  char exe[1024];
  // On Linux this link names the running executable whatever the working directory. readlink adds
  // no ending NUL, hence the byte kept back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    host_debug("** ERROR: kelm_prefix_with_program_path failed.\n");
    snprintf(out, 1024, "./%s", name);
    return;
  }
  exe[n] = 0;
  char *slash = strrchr(exe, '/');
  // Keeps the slash: "/opt/tv/app" becomes "/opt/tv/", and "/app" becomes "/".
  if (slash != nullptr) slash[1] = 0;
  kelm_join_path(exe, name, out);  // a path that does not fit names nothing
}
int64_t os_host_memory_bytes() {
  // sysconf gives -1 for a value it cannot tell, which ends as 0. With 4,194,304 pages of 4,096
  // bytes the result is 17,179,869,184.
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  return pages > 0 && page_size > 0 ? static_cast<int64_t>(pages) * page_size : 0;
}
