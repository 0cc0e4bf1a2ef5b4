// What the process table needs from modules it cannot link: the file layer above it (object
// text, mounts), the synthesiser and the network services beside it, and the machine's own
// upper modules that are built on the scheduler (host layer, start-up, video out, audio
// ownership). Each installs its entries at start-up with kernel_set_services; until then the
// stand-ins below answer, each doing the least that keeps the scheduler sound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "workstation/lua/lua.h"

struct Buffer;
struct Process;

struct KernelServices {
  // Object text (file layer). Appends the text of the value at `index` to `out` with the
  // writer flags; 0 on success, -1 when nothing was written.
  // Stand-in: writes nothing and returns -1, so every message is dropped.
  int (*stringify_object)(tvlua::lua_State *L, int index, Buffer *out, int flags);
  // Pushes the value read from the text (and the metadata table when there is a header) and
  // returns the number of values pushed; 0 when the text cannot be read.
  // Stand-in: pushes nothing and returns 0, so every message reads as nothing.
  int (*destringify_object)(tvlua::lua_State *L, const char *text, size_t len);

  // Mounts (file layer). Stand-ins: nothing to drop.
  void (*prune_process_mounts)(int64_t pid);  // the RAM mounts of an ended process
  void (*prune_mounts)();                     // once per frame
  // The file globals of a new process (store, fetch, ls, ...). Stand-in: registers none.
  void (*fs_add_public_c_functions)(tvlua::lua_State *L);

  // Synthesiser. Stand-in: nothing sounds, so nothing to stop.
  void (*sonq_kill_all_audio)();
  // The rest of the synthesiser the audio calls reach, all made with the audio lock held.
  // Stand-ins: a synthesiser that is not there: the mirror writes and every control are
  // dropped, nothing is playing and no track finds a channel (-1).
  void (*sonq_memcpy)(uint32_t addr, const void *src, uint32_t count);
  void (*sonq_memset)(uint32_t addr, uint8_t value, uint32_t count);
  int32_t (*sonq_anything_is_playing)();
  void (*sonq_set_note)(int32_t channel, int32_t pitch, int32_t instrument, int32_t volume, int32_t effect,
                        int32_t param, int32_t retrigger, int32_t pan);
  int32_t (*sonq_play_track)(int32_t track, int32_t channel, int32_t row_offset, int32_t row_count,
                             int32_t keep_state, int32_t pan, int32_t mix_vol, int32_t base_addr,
                             int32_t tick_offset);
  void (*sonq_play_music)(int32_t pattern, int32_t fade_ms, int32_t channel_mask, int32_t base_addr,
                          int32_t tick_offset);
  void (*sonq_fade_out_music)(int32_t ms);
  void (*sonq_set_channel_mix_vol)(int32_t channel, int32_t volume);
  void (*sonq_set_channel_base_addr)(int32_t channel, int32_t addr);

  // Network services. Stand-ins: no sockets and no score channels exist.
  void (*socket_add_public_c_functions)(tvlua::lua_State *L);  // registers nothing
  void (*delete_sockets_by_process)(int64_t pid);
  void (*remove_scoresub_refrences)(int64_t pid);
  void (*update_all_sockets)();

  // Host layer. host_time_ms: milliseconds of the host clock (stand-in: a monotonic clock
  // from the first call). kelm_debug: one line of the machine's log (stand-in: standard
  // error). os_add_public_c_functions: the host globals of a new process (stand-in: none).
  // set_mouse_lock: the window manager's lock request, its RAM bytes 0x5F2D, 0x5F28, 0x5F29
  // (stand-in: ignored).
  int64_t (*host_time_ms)();
  void (*kelm_debug)(const char *text);
  void (*os_add_public_c_functions)(tvlua::lua_State *L);
  void (*set_mouse_lock)(int flags, int event_x, int event_y);
  // The audio device's counted lock, held around every change the mixer can see (stand-in:
  // nothing to lock, as there is no audio thread).
  void (*os_lock_audio)();
  void (*os_unlock_audio)();

  // Start-up and video out. apps_may_run: 1 when processes above 3 may get slices (the
  // machine runs headless, the window manager's picture was shown, or boot time passed
  // 1,249 ms); stand-in: 1, as headless. half_rate_frame: 1 in a half-rate frame of the
  // battery saver; stand-in: 0. reset_video_mode: video mode 0 at boot; stand-in: nothing.
  int (*apps_may_run)();
  int (*half_rate_frame)();
  void (*reset_video_mode)();

  // Audio ownership. generate_default_audio_data: the wave tables and instrument 0 in a new
  // process's RAM (stand-in: the RAM stays zero). refresh_audio_mirror: copies the audio
  // owner's changed RAM into the synthesiser's mirror (stand-in: nothing).
  void (*generate_default_audio_data)(Process *p);
  void (*refresh_audio_mirror)();
};

// Replaces the services; nullptr restores every stand-in. A caller that installs only some
// entries starts from kernel_standin_services() and overrides those.
void kernel_set_services(const KernelServices *s);
const KernelServices &kernel_standin_services();
extern KernelServices kernel_services;  // set only through kernel_set_services

// One line of the machine's log, formatted (bounded: longer text is cut).
void klog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
