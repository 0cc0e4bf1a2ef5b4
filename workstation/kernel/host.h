// The host layer: the one window with its renderer and streaming texture, how the 480x270
// picture is scaled into it, presenting and frame pacing, the audio device and its lock, the
// log, the per-user paths and the host globals of every process. Built on the engine's
// platform layer (audio device and lock, clipboard, threads, the desktop's opener); main
// thread only, except the audio callback and the worker threads it starts.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

struct HostRect {
  int32_t x, y, w, h;
};

constexpr int tvq_window_w = 480;
constexpr int tvq_window_h = 270;

extern int32_t preblit_scale;
extern int32_t sdl_window_w, sdl_window_h;

// Window and picture.
void os_apply_video_config();
void get_dest_rect(HostRect *r);
// Where the picture goes in a W x H window under the current settings (the rules of
// get_dest_rect on explicit sizes).
HostRect dest_rect_for(int win_w, int win_h);
// The texture's enlargement for a new W x H window.
int preblit_scale_for(int win_w, int win_h);
void blit_to_sdl_window_hardware(const uint32_t *pixels, int w, int h);
void end_frame();
void os_set_window_title(const char *title);
// The icon of the window now and of windows made later: 16x16 colour indices enlarged 8 times,
// index 0 transparent, others palette[i & 63]; NULL (or another size) switches it off.
void os_set_window_icon(const uint8_t *indices, int width, int height, const uint32_t *palette);
const uint32_t *os_window_icon();  // the 128x128 ARGB icon windows get, NULL when switched off
bool host_has_window();
uint32_t host_window_id();  // SDL's id of the window; 0 while there is none
// Brings the window to the front (focus gained, a file dropped on it).
void os_raise_window();
// Minimises a full-screen window, so that a program the desktop opens can be seen.
void os_minimise_fullscreen_window();

// Host services.
void os_system_init();
int64_t os_get_time();
// The host's physical memory in bytes (0 when the host does not say).
int64_t os_host_memory_bytes();
void os_sleep(int ms);
void os_lock_audio();
void os_unlock_audio();
// Worker threads (the network's HTTP jobs). os_create_thread starts a host thread named
// "tarvolin_worker" that runs function(job); NULL when none could start. os_destroy_thread
// detaches it (it runs on to its end by itself) and frees the handle; os_join_thread waits
// for its end and frees the handle, for the exit, so that no worker is still ending while the
// libraries it used are torn down. Both ignore NULL.
struct KelmThread;
using OsThread = KelmThread;
using OsThreadFunction = int (*)(void *job);
OsThread *os_create_thread(OsThreadFunction function, void *job);
void os_destroy_thread(OsThread *handle);
void os_join_thread(OsThread *handle);
// SDL's ids of the audio devices in use: -1 when none (no input device is ever opened), 0
// when opening the output device failed.
extern int32_t audio_output_device_id, audio_input_device_id;
// A device went away (SDL's id): the output device is closed and, while SDL's audio runs,
// the default one opened in its place; the input device is closed.
void os_audio_device_removed(uint32_t id);
// Detaches the synthesiser from the audio thread: the callback mixes nothing from then on.
void os_detach_audio();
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
void os_add_public_c_functions(tvlua::lua_State *L);
