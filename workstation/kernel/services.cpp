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
void no_mirror_copy(uint32_t, const void *, uint32_t) {}
void no_mirror_fill(uint32_t, uint8_t, uint32_t) {}
int32_t nothing_playing() { return 0; }
void no_note(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
int32_t no_channel_for_track(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t) {
  return -1;
}
void no_music(int32_t, int32_t, int32_t, int32_t, int32_t) {}
void no_fade(int32_t) {}
void no_channel_setting(int32_t, int32_t) {}

constexpr KernelServices kStandins = {
    .stringify_object = no_object_text,
    .destringify_object = no_object_read,
    .prune_process_mounts = no_pid_work,
    .prune_mounts = no_work,
    .fs_add_public_c_functions = no_globals,
    .sonq_kill_all_audio = no_work,
    .sonq_memcpy = no_mirror_copy,
    .sonq_memset = no_mirror_fill,
    .sonq_anything_is_playing = nothing_playing,
    .sonq_set_note = no_note,
    .sonq_play_track = no_channel_for_track,
    .sonq_play_music = no_music,
    .sonq_fade_out_music = no_fade,
    .sonq_set_channel_mix_vol = no_channel_setting,
    .sonq_set_channel_base_addr = no_channel_setting,
    .socket_add_public_c_functions = no_globals,
    .delete_sockets_by_process = no_pid_work,
    .remove_scoresub_refrences = no_pid_work,
    .update_all_sockets = no_work,
    .host_time_ms = monotonic_ms,
    .kelm_debug = log_to_stderr,
    .os_add_public_c_functions = no_globals,
    .set_mouse_lock = no_mouse_lock,
    .os_lock_audio = no_work,
    .os_unlock_audio = no_work,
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
