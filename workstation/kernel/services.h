// What the process table needs from modules it cannot link: the file layer above it (object
// text, mounts), the synthesiser and the network services beside it, and the machine's own
// upper modules that are built on the scheduler (host layer, start-up, video out, audio
// ownership). Each installs its entries at start-up with kernel_set_services; until then the
// stand-ins below answer, each doing the least that keeps the scheduler sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "workstation/lua/lua.h"

struct Buffer;
struct Process;
struct userdata;

enum : int { SESSION_USER_ID, SESSION_NAME, SESSION_DATA, SESSION_LOGIN_TOKEN, SESSION_ENDPOINT };

struct KernelServices {
  // Object text (file layer). Appends the text of the value at `index` to `out` with the
  // writer flags; 0 on success, -1 when nothing was written, -2 when the size limit flag of
  // message.h refused the value.
  // Stand-in: writes nothing and returns -1, so every message is dropped.
  int (*stringify_object)(tvlua::lua_State *L, int index, Buffer *out, int flags);
  // Pushes the value read from the text (and the metadata table when there is a header) and
  // returns the number of values pushed; 0 when the text cannot be read.
  // Stand-in: pushes nothing and returns 0, so every message reads as nothing.
  int (*destringify_object)(tvlua::lua_State *L, const char *text, size_t len);

  // Paths and mounts (file layer), for the working folder and the path globals.
  // normalise_tarvolin_path: the canonical absolute path (relative paths join the current
  // process's working folder) in a new Buffer, or NULL for an illegal path; stand-in: NULL, as
  // without a file layer no path leads anywhere. collapse_path: "//", "." and ".." folded
  // (with `trace`, each step printed to standard output), never NULL; stand-in: the text
  // unchanged. directory_exists: 1 for a folder, mount points included; stand-in: 0.
  // mount_p_path: mounts the mount point onto whatever the target resolves to: null, or why
  // it did not; stand-in: mounts nothing and says so.
  Buffer *(*normalise_tarvolin_path)(const char *path);
  Buffer *(*collapse_path)(const char *path, int capacity, int trace);
  int (*directory_exists)(const char *path);
  const char *(*mount_p_path)(const char *mount_point, const char *target);
  // The number of file records in use; stand-in: 0.
  int (*count_file_records)();
  // Text between the machine's 8-bit characters and the host's UTF-8 (to_host 1: into UTF-8),
  // appended to `out`; stand-in: the bytes unchanged.
  void (*convert_host_text)(const char *text, size_t len, int to_host, std::string &out);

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
  // The synthesiser's state for the status values, read with the audio lock held. Stand-ins:
  // no channel answers (-1), none is active, no music plays (-1), nothing was mixed (0).
  // Channel -1 with field -1 copies the last mixed output (2n samples) and returns n.
  int32_t (*sonq_get_channel_state)(int32_t channel, int32_t field, int16_t *buffer);
  int32_t (*sonq_get_active_channels)();
  int32_t (*sonq_get_music_state)(int32_t which);

  // Network services. Stand-ins: no sockets and no score channels exist.
  void (*socket_add_public_c_functions)(tvlua::lua_State *L);  // registers nothing
  void (*delete_sockets_by_process)(int64_t pid);
  void (*remove_scoresub_references)(int64_t pid);
  void (*update_all_sockets)();
  // Sockets and UDP receive buffers of a process (0: of all processes). Stand-ins: 0.
  int (*count_sockets)(int64_t pid);
  int (*count_sockbufs)(int64_t pid);
  // The active user session's fields (SESSION_*), NULL without an active session; and the
  // user id of loaded session `index` from 0, NULL past the last. Stand-ins: no sessions.
  const char *(*active_session_field)(int field);
  const char *(*loaded_session_user_id)(int index);
  // At exit: aborts the network's running transfers and joins their worker threads, waiting at
  // most `wait_ms`; how many are still running then. Stand-in: no workers exist (0).
  int (*end_network_workers)(int64_t wait_ms);

  // Host layer. host_time_ms: milliseconds of the host clock (stand-in: a monotonic clock
  // from the first call). kelm_debug: one line of the machine's log (stand-in: standard
  // error). os_add_public_c_functions: the host globals of a new process (stand-in: none).
  // set_mouse_lock: the window manager's lock request, its RAM bytes 0x5F2D, 0x5F28, 0x5F29
  // (stand-in: ignored).
  int64_t (*host_time_ms)();
  void (*kelm_debug)(const char *text);
  void (*os_add_public_c_functions)(tvlua::lua_State *L);
  void (*set_mouse_lock)(int flags, int event_x, int event_y);
  // Settings and the host window, for the system's own Lua code. apply_setting stores one
  // setting by its key, apply_settings puts the stored ones into effect (stand-ins: nothing
  // to set). warp_mouse: the pointer to (x, y) in picture pixels (stand-in: no pointer).
  // set_window_title / set_window_icon: the host window's title, and its icon from 16x16
  // colour indices through a 64-entry palette, NULL switching the custom icon off
  // (stand-ins: no window).
  void (*apply_setting)(const char *key, int value);
  void (*apply_settings)();
  void (*warp_mouse)(int x, int y);
  void (*set_window_title)(const char *title);
  void (*set_window_icon)(const uint8_t *indices, int width, int height, const uint32_t *palette);
  // The audio device's counted lock, held around every change the mixer can see (stand-in:
  // nothing to lock, as there is no audio thread).
  void (*os_lock_audio)();
  void (*os_unlock_audio)();

  // The end of the machine for a fault it cannot go on from (the root or the window manager
  // stopped by an error, the host out of memory): what the exit keeps is kept (every dirty
  // cart written back, or copied into "unsaved" and named), then the program exits with
  // `status`. Start-up installs it. Stand-in: nothing to keep.
  void (*fatal_exit)(int status);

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

  // Files of the captures and the MD5 digest (file layer). capture_file_exists: 1 when a file
  // is at the path (stand-in: 0). capture_write_file: the bytes stored as the whole file,
  // opened with the file layer's mode ("wf" also writes over a cartridge mounted at the path),
  // 0 done, -1 not stored (stand-in: -1, so every capture reports that it could not be stored).
  // capture_host_file: the host path behind a path that lives on a host mount, 1 then
  // (stand-in: 0, no host mounts). qoi_encode: a malloc'd QOI image of w x h RGBA pixels with
  // colour-space byte 1 (stand-in: NULL). md5: 32 hexadecimal digits and a NUL (stand-in: an
  // empty text, no digest).
  int (*capture_file_exists)(const char *path);
  int (*capture_write_file)(const char *path, const void *data, size_t len, const char *mode);
  int (*capture_host_file)(const char *path, char *host_path, size_t cap);
  uint8_t *(*qoi_encode)(const uint8_t *rgba, int w, int h, size_t *len);
  void (*md5)(const void *data, size_t len, char out[33]);

  // Host input for the buttons: one player's 16 pressures written into `out` (which the caller
  // clears), and whether any button is now held past 64 (it then counts as the user's input).
  // Stand-ins: no pressures; nothing noted.
  void (*os_get_button_states)(int player, uint8_t out[16]);
  void (*note_buttons_held)(int held);
  // The machine requests and status values of the captures, the button reset and the desktop
  // mount (video out, the audio device, the host's desktop folder). capture_signal: 1 when it
  // took the _signal code; capture_stat: the number of results pushed, -1 for another code.
  // Stand-ins: take nothing (0 and -1), so those codes act as unknown ones.
  int (*capture_signal)(Process *p, int64_t code);
  int (*capture_stat)(tvlua::lua_State *L, int64_t code);
};

// What the kernel needs of the drawing layer above it (workstation/gfx, built on processes and
// their RAM): the drawing globals of a new process, the end of a process's print, and the
// text of the boot screen. gfx_install installs them; until then the stand-ins answer as a
// machine that cannot draw. Kept apart from KernelServices, whose reset leaves them in place.
struct DrawingServices {
  // The drawing and printing globals of a new process, set through api_set_globals so that
  // the system API's order places them. Stand-in: registers none.
  void (*add_drawing_globals)(tvlua::lua_State *L);
  // Frees the print of a process that ends: its pending text and its record. Stand-in:
  // nothing, as only the drawing layer makes a print.
  void (*release_print)(Process *p);
  // cproc's clip cache derived from its clip words, and its shape masks loaded. Stand-ins:
  // nothing; the cache and the masks stay as they are.
  void (*refresh_clip_cache)();
  void (*get_masks_shape)();
  // Sets up cproc, a private record, to print the machine's own text with the built-in font,
  // and prints a text into `target` for it (flags and colours as the printer takes them).
  // Stand-ins: nothing is set up and nothing printed (0).
  void (*lil_font_prepare_process)();
  int (*print_kqscii)(userdata *target, const char *text, size_t len, int flags, int colours);
};
void kernel_set_drawing_services(const DrawingServices *s);  // nullptr restores the stand-ins
extern DrawingServices drawing_services;                     // set only through kernel_set_drawing_services

// Replaces the services; nullptr restores every stand-in. A caller that installs only some
// entries starts from kernel_standin_services() and overrides those.
void kernel_set_services(const KernelServices *s);
const KernelServices &kernel_standin_services();
extern KernelServices kernel_services;  // set only through kernel_set_services

// Ends the program through kernel_services.fatal_exit with `status`; never returns.
[[noreturn]] void machine_fatal_exit(int status);
// The host could not give `what` (a text naming the request): said on standard error, then
// the machine's fatal end with status 1.
[[noreturn]] void machine_out_of_memory(const char *what);

// One line of the machine's log, formatted (bounded: longer text is cut).
void klog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// An internal invariant found broken: "\n** ASSERT failed: %s :: %s:%d in %s()\n\n" (the
// invariant, the module, the line, the function) on standard output and in the log. The caller
// goes on with a safe value.
void kernel_assert_failed(const char *what, const char *module, int line, const char *function);
