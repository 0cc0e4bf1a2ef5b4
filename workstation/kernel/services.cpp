// The kernel's services table and its stand-ins (see services.h).
#include "workstation/kernel/services.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "engine/kelm.h"
#include "engine/program.h"
#include "engine/services.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"

namespace {

// The stand-ins that do more than nothing; every other entry does nothing and answers 0 or NULL.

// No object text is written, so every message is dropped.
int no_object_text(tvlua::lua_State *, int, Buffer *, int) { return -1; }
// The path as it is: with no file layer there is nothing to fold it against.
Buffer *path_unchanged(const char *s, int, int) { return create_buffer_from_str(s != nullptr ? s : ""); }
// No track finds a channel.
int32_t no_channel_for_track(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) {
  return -1;
}
// No channel answers (-1); the last mixed output is empty (0 samples).
int32_t no_channel_state(int32_t channel, int32_t field, int16_t *) {
  return channel == -1 && field == -1 ? 0 : -1;
}
// No music plays.
int32_t no_music_state(int32_t) { return -1; }
// Processes may run at once, as in a headless machine.
int as_headless() { return 1; }
// No capture is stored.
int no_capture_store(const char *, const void *, size_t, const char *) { return -1; }
void text_unchanged(const char *text, size_t len, int, std::string &out) { out.append(text, len); }
// An empty text, no digest.
void no_digest(const void *, size_t, char out[33]) { out[0] = 0; }
// Without a file layer nothing is mounted.
const char *no_mount(const char *, const char *) { return "mount: could not mount"; }
// No status code is taken, so it acts as an unknown one.
int no_capture_stat(tvlua::lua_State *, int64_t) { return -1; }

constexpr FileServices kFileStandins = [] {
  FileServices t = doing_nothing<FileServices>();
  t.stringify_object = no_object_text;
  t.collapse_path = path_unchanged;
  t.mount_p_path = no_mount;
  t.convert_host_text = text_unchanged;
  t.capture_write_file = no_capture_store;
  t.md5 = no_digest;
  return t;
}();

constexpr SynthServices kSynthStandins = [] {
  SynthServices t = doing_nothing<SynthServices>();
  t.sonq_play_track = no_channel_for_track;
  t.sonq_get_channel_state = no_channel_state;
  t.sonq_get_music_state = no_music_state;
  return t;
}();

constexpr NetServices kNetStandins = doing_nothing<NetServices>();

constexpr StartupServices kStartupStandins = [] {
  StartupServices t = doing_nothing<StartupServices>();
  t.apps_may_run = as_headless;
  t.capture_stat = no_capture_stat;
  return t;
}();

constexpr DrawingServices kDrawingStandins = doing_nothing<DrawingServices>();

constinit ServiceTable<FileServices> file_table(kFileStandins);
constinit ServiceTable<SynthServices> synth_table(kSynthStandins);
constinit ServiceTable<NetServices> net_table(kNetStandins);
constinit ServiceTable<StartupServices> startup_table(kStartupStandins);
constinit ServiceTable<DrawingServices> drawing_table(kDrawingStandins);
}  // namespace

constinit const FileServices &file_services = file_table();
constinit const SynthServices &synth_services = synth_table();
constinit const NetServices &net_services = net_table();
constinit const StartupServices &startup_services = startup_table();
constinit const DrawingServices &drawing_services = drawing_table();

void kernel_set_file_services(const FileServices *s) { file_table.install(s); }
const FileServices &kernel_standin_file_services() { return kFileStandins; }
void kernel_set_synth_services(const SynthServices *s) { synth_table.install(s); }
const SynthServices &kernel_standin_synth_services() { return kSynthStandins; }
void kernel_set_net_services(const NetServices *s) { net_table.install(s); }
const NetServices &kernel_standin_net_services() { return kNetStandins; }
void kernel_set_startup_services(const StartupServices *s) { startup_table.install(s); }
const StartupServices &kernel_standin_startup_services() { return kStartupStandins; }

ServiceTable<FileServices> &kernel_file_table() { return file_table; }
ServiceTable<SynthServices> &kernel_synth_table() { return synth_table; }
ServiceTable<NetServices> &kernel_net_table() { return net_table; }
ServiceTable<StartupServices> &kernel_startup_table() { return startup_table; }

void kernel_reset_services() { KernelTables{}.install(); }

void KernelTables::install() const {
  kernel_set_file_services(&files);
  kernel_set_synth_services(&synth);
  kernel_set_net_services(&net);
  kernel_set_startup_services(&startup);
  host_set_services(&host);
}

void kernel_set_drawing_services(const DrawingServices *s) { drawing_table.install(s); }

void machine_fatal_exit(int status) {
  startup_services.fatal_exit(status);
  kelm_end_program(status);  // the stand-in, or an end that returned
}

void machine_out_of_memory(const char *what) {
  // A second failure while the first one's exit keeps the user's work cannot be gone on from.
  static bool ending = false;
  fprintf(stderr, "** out of memory: %s\n", what);
  fflush(stderr);
  if (ending) _exit(1);
  ending = true;
  machine_fatal_exit(1);
}

void kernel_assert_failed(const char *what, const char *module, int line, const char *function) {
  printf("\n** ASSERT failed: %s :: %s:%d in %s()\n\n", what, module, line, function);
  fflush(stdout);
  klog("\n** ASSERT failed: %s :: %s:%d in %s()\n\n", what, module, line, function);
}

void klog(const char *fmt, ...) {
  char line[16384];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  // every message is one whole line of the log
  const size_t n = strlen(line);
  if (n == 0 || line[n - 1] != '\n') memcpy(line + n, "\n", 2);
  // a sandbox's texts (its names, paths, errors) show no controls there either
  if (cproc != nullptr && cproc->sandboxed) {
    host_services.log(sandbox_host_text(line).c_str());
    return;
  }
  host_services.log(line);
}
