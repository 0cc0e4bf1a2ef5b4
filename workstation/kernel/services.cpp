// The kernel's services table and its stand-ins (see services.h).
#include "workstation/kernel/services.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace {

int no_object_text(tvlua::lua_State *, int, Buffer *, int) { return -1; }
int no_object_read(tvlua::lua_State *, const char *, size_t) { return 0; }
void no_pid_work(int64_t) {}
void no_work() {}
void no_globals(tvlua::lua_State *) {}
int64_t monotonic_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}
void log_to_stderr(const char *text) {
  if (text != nullptr) fputs(text, stderr);
}
void no_mouse_lock(int, int, int) {}
int as_headless() { return 1; }
int full_rate() { return 0; }
void no_audio_data(Process *) {}

constexpr KernelServices kStandins = {
    .stringify_object = no_object_text,
    .destringify_object = no_object_read,
    .prune_process_mounts = no_pid_work,
    .prune_mounts = no_work,
    .sonq_kill_all_audio = no_work,
    .socket_add_public_c_functions = no_globals,
    .delete_sockets_by_process = no_pid_work,
    .remove_scoresub_refrences = no_pid_work,
    .update_all_sockets = no_work,
    .host_time_ms = monotonic_ms,
    .kelm_debug = log_to_stderr,
    .os_add_public_c_functions = no_globals,
    .set_mouse_lock = no_mouse_lock,
    .apps_may_run = as_headless,
    .half_rate_frame = full_rate,
    .reset_video_mode = no_work,
    .generate_default_audio_data = no_audio_data,
    .refresh_audio_mirror = no_work,
};
}  // namespace

KernelServices kernel_services = kStandins;

void kernel_set_services(const KernelServices *s) { kernel_services = s != nullptr ? *s : kStandins; }

const KernelServices &kernel_standin_services() { return kStandins; }

void klog(const char *fmt, ...) {
  char line[16384];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  kernel_services.kelm_debug(line);
}
