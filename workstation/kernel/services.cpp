// The kernel's services table and its stand-ins (see services.h).
#include "workstation/kernel/services.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "engine/kelm.h"
#include "workstation/kernel/buffer.h"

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

Buffer *no_path(const char *) { return nullptr; }
Buffer *path_unchanged(const char *s, int, int) { return create_buffer_from_str(s != nullptr ? s : ""); }
int no_folder(const char *) { return 0; }
void no_mount(const char *, const char *) {}
int32_t no_channel_state(int32_t channel, int32_t field, int16_t *) {
  return channel == -1 && field == -1 ? 0 : -1;
}
int32_t no_active_channels() { return 0; }
int32_t no_music_state(int32_t) { return -1; }
int no_sockets(int64_t) { return 0; }
int no_workers(int64_t) { return 0; }
const char *no_session_field(int) { return nullptr; }
const char *no_loaded_session(int) { return nullptr; }

void no_setting(const char *, int) {}
void no_pointer(int, int) {}
void no_title(const char *) {}
void no_icon(const uint8_t *, int, int, const uint32_t *) {}

int no_capture_file(const char *) { return 0; }
int no_capture_store(const char *, const void *, size_t) { return -1; }
int no_host_file(const char *, char *, size_t) { return 0; }
uint8_t *no_qoi(const uint8_t *, int, int, size_t *) { return nullptr; }
void no_digest(const void *, size_t, char out[33]) { out[0] = 0; }
void no_buttons(int, uint8_t *) {}
void no_input_note(int) {}
int no_capture_request(Process *, int64_t) { return 0; }
int no_capture_stat(tvlua::lua_State *, int64_t) { return -1; }

constexpr KernelServices kStandins = {
    .stringify_object = no_object_text,
    .destringify_object = no_object_read,
    .normalise_tarvolin_path = no_path,
    .collapse_path = path_unchanged,
    .directory_exists = no_folder,
    .mount_p_path = no_mount,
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
    .sonq_get_channel_state = no_channel_state,
    .sonq_get_active_channels = no_active_channels,
    .sonq_get_music_state = no_music_state,
    .socket_add_public_c_functions = no_globals,
    .delete_sockets_by_process = no_pid_work,
    .remove_scoresub_refrences = no_pid_work,
    .update_all_sockets = no_work,
    .count_sockets = no_sockets,
    .count_sockbufs = no_sockets,
    .active_session_field = no_session_field,
    .loaded_session_user_id = no_loaded_session,
    .end_network_workers = no_workers,
    .host_time_ms = monotonic_ms,
    .kelm_debug = log_to_stderr,
    .os_add_public_c_functions = no_globals,
    .set_mouse_lock = no_mouse_lock,
    .apply_setting = no_setting,
    .apply_settings = no_work,
    .warp_mouse = no_pointer,
    .set_window_title = no_title,
    .set_window_icon = no_icon,
    .os_lock_audio = no_work,
    .os_unlock_audio = no_work,
    .apps_may_run = as_headless,
    .half_rate_frame = full_rate,
    .reset_video_mode = no_work,
    .generate_default_audio_data = no_audio_data,
    .refresh_audio_mirror = no_work,
    .capture_file_exists = no_capture_file,
    .capture_write_file = no_capture_store,
    .capture_host_file = no_host_file,
    .qoi_encode = no_qoi,
    .md5 = no_digest,
    .os_get_button_states = no_buttons,
    .note_buttons_held = no_input_note,
    .capture_signal = no_capture_request,
    .capture_stat = no_capture_stat,
};
}  // namespace

KernelServices kernel_services = kStandins;

void kernel_set_services(const KernelServices *s) { kernel_services = s != nullptr ? *s : kStandins; }

const KernelServices &kernel_standin_services() { return kStandins; }

void klog(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  kelm_vlogf(kernel_services.kelm_debug, fmt, ap);
  va_end(ap);
}
