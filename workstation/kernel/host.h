// What the machine needs of its host, and the host's log and per-user paths. The host layer
// (workstation/host/: the window and how the 480x270 picture is scaled into it, presenting and
// pacing, the audio device and its lock, the event pump, keys, mouse and controllers, the
// clock and worker threads) sits above the kernel and installs its functions here at
// start-up; until then the stand-ins answer as a host without a window, sound or input. Main
// thread only, except the audio lock's callers and the worker threads.
#pragma once

#include <cstdint>

constexpr int tvq_window_w = 480;
constexpr int tvq_window_h = 270;

struct KelmThread;
namespace tvlua {
struct lua_State;
}
using OsThread = KelmThread;
using OsThreadFunction = int (*)(void *job);

// Stand-ins in brackets.
struct HostServices {
  // Frame: the event pump at its start, presenting and pacing at its end [nothing].
  void (*start_frame)();
  void (*end_frame)();
  // The window, made again after each reboot and each change of a video setting, and the
  // host's services started once [nothing].
  // The window system reached [false: "no host layer"]; the reason in `why` when not.
  bool (*start_video)(char *why, int size);
  void (*apply_video_config)();
  void (*system_init)();
  void (*set_window_title)(const char *title);
  void (*set_window_icon)(const uint8_t *indices, int width, int height, const uint32_t *palette);
  // Clock [a steady clock from the first call] and sleep [the thread sleeps].
  int64_t (*get_time)();
  void (*sleep)(int ms);
  // Worker threads [none can start: NULL; the others ignore every handle].
  OsThread *(*create_thread)(OsThreadFunction function, void *job);
  void (*destroy_thread)(OsThread *handle);
  void (*join_thread)(OsThread *handle);
  // The audio device's lock, nesting [no device: nothing to lock]; the synthesiser taken
  // off the audio thread [nothing].
  void (*lock_audio)();
  void (*unlock_audio)();
  void (*detach_audio)();
  // Keys [none down, no names], mouse [nothing], player buttons [no pressure].
  int (*key_state)(int scancode);
  const char *(*key_from_scancode)(int scancode);
  void (*lock_mouse_cursor)(int flags, int event_sensitivity, int move_sensitivity);
  void (*warp_mouse_pointer)(int x, int y);
  void (*get_button_states)(int player, uint8_t out[16]);
  void (*note_buttons_held)(int held);
  // The host globals of a new process (clipboard, host paths, ...) [none].
  void (*add_globals)(tvlua::lua_State *L);
  // One line of the machine's log [standard error].
  void (*log)(const char *text);
};
void host_set_services(const HostServices *s);  // nullptr restores the stand-ins
const HostServices &host_standin_services();
extern const HostServices &host_services;  // the table in force; set only through the call above

// The machine's names for the host's services (each calls host_services).
void start_frame();
void end_frame();
// The window system can be reached (a display is there); otherwise false and why.
bool os_start_video(char *why, int size);
void os_apply_video_config();
void os_system_init();
void os_set_window_title(const char *title);
// The icon of the window now and of windows made later: 16x16 colour indices enlarged 8 times,
// index 0 transparent, others palette[i & 63]; NULL (or another size) switches it off.
void os_set_window_icon(const uint8_t *indices, int width, int height, const uint32_t *palette);
int64_t os_get_time();
void os_sleep(int ms);
// Worker threads (the network's HTTP jobs). os_create_thread starts a host thread named
// "tarvolin_worker" that runs function(job); NULL when none could start. os_destroy_thread
// detaches it (it runs on to its end by itself) and frees the handle; os_join_thread waits
// for its end and frees the handle, for the exit, so that no worker is still ending while the
// libraries it used are torn down. Both ignore NULL.
OsThread *os_create_thread(OsThreadFunction function, void *job);
void os_destroy_thread(OsThread *handle);
void os_join_thread(OsThread *handle);
void os_lock_audio();
void os_unlock_audio();
// Detaches the synthesiser from the audio thread: the callback mixes nothing from then on.
void os_detach_audio();
// The key's state; -1: 1 when any key is down.
int os_key_state(int scancode);
const char *os_key_from_scancode(int scancode);
void os_lock_mouse_cursor(int flags, int event_sensitivity, int move_sensitivity);
void os_warp_mouse_pointer(int x, int y);
// One player's 16 button pressures (player 0 includes the keyboard); the caller clears `out`.
void os_get_button_states(int player, uint8_t out[16]);
// A button held past 64 counts as input now (the battery saver's last-input time); the flag
// is what the button-held status value reads.
void note_buttons_held(int held);

// The host's physical memory in bytes (0 when the host does not say).
int64_t os_host_memory_bytes();
// One log line with repeat folding, to log.txt in the per-user data folder. The machine's
// kelm_debug: the engine, which both programs link, owns that name for its own log, so this
// layer's log and paths carry host_ names.
void host_debug(const char *text);
void host_debugf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void host_close_log();
// Per-user data folder ("-home", else $HOME/.vantorel/Tarvolin, created) + name; 1,024 bytes.
// The engine keeps its own per-user files (file history, controller mappings) in the same
// folder: host_use_home, at start-up, gives it this program's name and the "-home" folder
// ("" for none).
void host_use_home(const char *home);
void host_appdata_path(const char *name, char *out);  // kelm_prefix_with_appdata_path
void host_desktop_path(const char *name, char *out);  // kelm_prefix_with_desktop_path
void host_program_path(const char *name, char *out);  // kelm_prefix_with_program_path
