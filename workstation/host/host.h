// The workstation's host layer over SDL2: the one window with its renderer and streaming
// texture, how the 480x270 picture is scaled into it, presenting and frame pacing, the audio
// device and its lock, the clock and worker threads; the event pump, keys, mouse and
// controllers are input.h's. Built on the engine's platform layer (audio device and lock,
// controllers, clipboard, threads, the desktop's opener) for what both programs do alike.
// host_install gives the kernel these functions (workstation/kernel/host.h). Main thread only,
// except the audio callback and the worker threads it starts.
#pragma once

#include <cstdint>
#include <vector>

#include "workstation/kernel/host.h"
#include "workstation/lua/lua.h"

namespace tvhost {

struct HostRect {
  int32_t x, y, w, h;
};

extern int32_t preblit_scale;
extern int32_t sdl_window_w, sdl_window_h;

// Installs the host's functions into the kernel's host services, and the host globals into
// the kernel's services.
void host_install();
// The host globals of every process: the clipboard and the desktop's opener.
void host_add_public_c_functions(tvlua::lua_State *L);
// Whether the host's opener may start now (milliseconds on host_get_time's clock): at most once
// a second for the whole machine; a yes counts as the start.
bool host_opener_allowed(int64_t now);

// Window and picture.
void host_apply_video_config();
void get_dest_rect(HostRect *r);
// Where the picture goes in a W x H window under the current settings (the rules of
// get_dest_rect on explicit sizes).
HostRect dest_rect_for(int win_w, int win_h);
// The texture's enlargement for a new W x H window.
int preblit_scale_for(int win_w, int win_h);
// The W x H picture enlarged K times each way into *out, which is made exactly its size (the
// texture's rows, K * W wide).
void enlarge_picture(const uint32_t *pixels, int w, int h, int k, std::vector<uint32_t> *out);
void blit_to_sdl_window_hardware(const uint32_t *pixels, int w, int h);
void host_end_frame();
void host_set_window_title(const char *title);
void host_set_window_icon(const uint8_t *indices, int width, int height, const uint32_t *palette);
const uint32_t *host_window_icon();  // the 128x128 ARGB icon windows get, NULL when switched off
bool host_has_window();
uint32_t host_window_id();  // SDL's id of the window; 0 while there is none
// Brings the window to the front (focus gained, a file dropped on it).
void host_raise_window();
void host_minimise_fullscreen_window();

// Host services.
void host_system_init();
int64_t host_get_time();  // SDL's milliseconds since its start
void host_sleep(int ms);
void host_lock_audio();
void host_unlock_audio();
OsThread *host_create_thread(OsThreadFunction function, void *job);
void host_destroy_thread(OsThread *handle);
void host_join_thread(OsThread *handle);
// SDL's ids of the audio devices in use: -1 when none (no input device is ever opened), 0
// when opening the output device failed.
extern int32_t audio_output_device_id, audio_input_device_id;
// A device went away (SDL's id): the output device is closed and, while SDL's audio runs,
// the default one opened in its place; the input device is closed.
void host_audio_device_removed(uint32_t id);
void host_detach_audio();

}  // namespace tvhost
