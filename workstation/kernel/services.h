// What the process table needs from modules it cannot link, one table for each neighbour: the
// file layer above it (object text, paths, mounts, the captures' files), the synthesiser and
// the network services beside it, and the machine's own start-up, video out, audio ownership
// and captures, which are built on the scheduler. The host is reached through its own table
// (workstation/kernel/host.h) and nowhere else. Each provider installs its entries at start-up
// with its table's setter; until then, and for each entry a provider leaves null, the
// stand-ins below answer, each doing the least that keeps the scheduler sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/services.h"
#include "workstation/kernel/host.h"
#include "workstation/lua/lua.h"

struct Buffer;
struct Process;
struct userdata;

// The active session's fields; SESSION_PUBLIC_NAME and SESSION_PUBLIC_DATA are the user's name
// and icon as the online service publishes them (none until it has), not as the session holds them.
enum : int {
  SESSION_USER_ID,
  SESSION_NAME,
  SESSION_DATA,
  SESSION_LOGIN_TOKEN,
  SESSION_ENDPOINT,
  SESSION_PUBLIC_NAME,
  SESSION_PUBLIC_DATA
};

// The file layer.
struct FileServices {
  // Object text. Appends the text of the value at `index` to `out` with the
  // writer flags; 0 on success, -1 when nothing was written, -2 when the size limit flag of
  // message.h refused the value.
  // Stand-in: writes nothing and returns -1, so every message is dropped.
  int (*stringify_object)(tvlua::lua_State *L, int index, Buffer *out, int flags);
  // Pushes the value read from the text (and the metadata table when there is a header) and
  // returns the number of values pushed; 0 when the text cannot be read.
  // Stand-in: pushes nothing and returns 0, so every message reads as nothing.
  int (*destringify_object)(tvlua::lua_State *L, const char *text, size_t len);

  // Paths and mounts, for the working folder and the path globals.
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

  // Mounts. Stand-ins: nothing to drop.
  void (*prune_process_mounts)(int64_t pid);  // the RAM mounts of an ended process
  void (*prune_mounts)();                     // once per frame
  // The file globals of a new process (store, fetch, ls, ...). Stand-in: registers none.
  void (*fs_add_public_c_functions)(tvlua::lua_State *L);

  // Files of the captures and the working folder, and the MD5 digest. file_exists: 1 when a
  // file is at the path (stand-in: 0). capture_write_file: the bytes stored as the whole file, opened with
  // the file layer's mode ("wf" also writes over a cartridge mounted at the path), 0 done, -1 not stored
  // (stand-in: -1, so every capture reports that it could not be stored). capture_host_file: the host path
  // behind a path that lives on a host mount, 1 then (stand-in: 0, no host mounts). md5: 32 hexadecimal
  // digits and a NUL (stand-in: an empty text, no digest).
  int (*file_exists)(const char *path);
  int (*capture_write_file)(const char *path, const void *data, size_t len, const char *mode);
  // The sandbox's folder rule of every write: 1 when a sandboxed program whose program path is
  // `home_prog` may write `path` (it lies in that program's own folder). Captures and the
  // program paths of a sandboxed process's children are held to it. Stand-in: 0, so without
  // a file layer nothing is a sandbox's own.
  int (*sandbox_may_write)(const char *home_prog, const char *path);
  // The own folder of a sandboxed program whose program path is `home_prog` (the cart it lies
  // in, or else its folder), written into `out`: 1 then, 0 when it has none. The mark of what
  // the sandbox shows (process_mark). Stand-in: 0, so the mark is the path's folder.
  int (*sandbox_folder)(const char *home_prog, char *out, size_t cap);
  int (*capture_host_file)(const char *path, char *host_path, size_t cap);
  void (*md5)(const void *data, size_t len, char out[33]);
};
void kernel_set_file_services(const FileServices *s);  // nullptr restores the stand-ins
const FileServices &kernel_standin_file_services();
extern const FileServices &file_services;  // set only through kernel_set_file_services
// The table itself, for a provider of some of its entries: `.install_entries(fill)` keeps the rest.
ServiceTable<FileServices> &kernel_file_table();

// The synthesiser, every call made with the audio lock held.
struct SynthServices {
  // Stand-in: nothing sounds, so nothing to stop.
  void (*sonq_kill_all_audio)();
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
  // The synthesiser's state for the status values. Stand-ins: no channel answers (-1), none is
  // active, no music plays (-1), nothing was mixed (0). Channel -1 with field -1 copies the
  // last mixed output (2n samples) and returns n.
  int32_t (*sonq_get_channel_state)(int32_t channel, int32_t field, int16_t *buffer);
  int32_t (*sonq_get_active_channels)();
  int32_t (*sonq_get_music_state)(int32_t which);
};
void kernel_set_synth_services(const SynthServices *s);  // nullptr restores the stand-ins
const SynthServices &kernel_standin_synth_services();
extern const SynthServices &synth_services;  // set only through kernel_set_synth_services
// The table itself, for a provider of some of its entries: `.install_entries(fill)` keeps the rest.
ServiceTable<SynthServices> &kernel_synth_table();

// The network services. Stand-ins: no sockets and no score channels exist.
struct NetServices {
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
};
void kernel_set_net_services(const NetServices *s);  // nullptr restores the stand-ins
const NetServices &kernel_standin_net_services();
extern const NetServices &net_services;  // set only through kernel_set_net_services
// The table itself, for a provider of some of its entries: `.install_entries(fill)` keeps the rest.
ServiceTable<NetServices> &kernel_net_table();

// Start-up, video out, audio ownership and the captures: the machine's own modules built on the
// scheduler.
struct StartupServices {
  // Settings, for the system's own Lua code: apply_setting stores one setting by its key,
  // apply_settings puts the stored ones into effect (stand-ins: nothing to set).
  void (*apply_setting)(const char *key, int value);
  void (*apply_settings)();

  // The end of the machine for a fault it cannot go on from (the root or the window manager
  // stopped by an error, the host out of memory): what the exit keeps is kept (every dirty
  // cart written back, or copied into "unsaved" and named), then the program's own end
  // (engine/program.h) ends it with `status`. Stand-in: nothing to keep.
  void (*fatal_exit)(int status);

  // apps_may_run: 1 when processes after the window manager may get slices (the machine runs
  // headless, the window manager's picture was shown, or boot time passed 1,249 ms);
  // stand-in: 1, as headless. half_rate_frame: 1 in a half-rate frame of the battery saver;
  // stand-in: 0.
  int (*apps_may_run)();
  int (*half_rate_frame)();

  // Audio ownership. generate_default_audio_data: the wave tables and instrument 0 in a new
  // process's RAM (stand-in: the RAM stays zero). refresh_audio_mirror: copies the audio
  // owner's changed RAM into the synthesiser's mirror (stand-in: nothing).
  void (*generate_default_audio_data)(Process *p);
  void (*refresh_audio_mirror)();

  // The captures. qoi_encode: a malloc'd QOI image of w x h RGBA pixels with colour-space
  // byte 1 (stand-in: NULL). capture_signal: 1 when it took the _signal code; capture_stat:
  // the number of results pushed, -1 for another code (the machine requests and status values
  // of the captures, the button reset and the desktop mount). Stand-ins: take nothing (0 and
  // -1), so those codes act as unknown ones.
  uint8_t *(*qoi_encode)(const uint8_t *rgba, int w, int h, size_t *len);
  int (*capture_signal)(Process *p, int64_t code);
  int (*capture_stat)(tvlua::lua_State *L, int64_t code);
};
void kernel_set_startup_services(const StartupServices *s);  // nullptr restores the stand-ins
const StartupServices &kernel_standin_startup_services();
extern const StartupServices &startup_services;  // set only through kernel_set_startup_services
// The table itself, for a provider of some of its entries: `.install_entries(fill)` keeps the rest.
ServiceTable<StartupServices> &kernel_startup_table();

// Every table of this file and the host's back to its stand-ins.
void kernel_reset_services();

// The tables together, starting from the stand-ins, for a caller that installs several at once
// (a test's machine, a benchmark).
struct KernelTables {
  FileServices files = kernel_standin_file_services();
  SynthServices synth = kernel_standin_synth_services();
  NetServices net = kernel_standin_net_services();
  StartupServices startup = kernel_standin_startup_services();
  HostServices host = host_standin_services();
  void install() const;
};

// What the kernel needs of the drawing layer above it (workstation/gfx, built on processes and
// their RAM): the drawing globals of a new process, the end of a process's print, and the
// text of the boot screen. gfx_install installs them; until then the stand-ins answer as a
// machine that cannot draw. kernel_reset_services leaves them in place.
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
extern const DrawingServices &drawing_services;              // set only through kernel_set_drawing_services

// Ends the program through startup_services.fatal_exit with `status`; when that returns (the
// stand-in, with nothing to keep), through the program's own end (engine/program.h), which the
// program's main installs. Never returns.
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
