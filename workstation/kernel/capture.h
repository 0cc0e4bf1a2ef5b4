// Captures of what the user sees and hears: screenshots as PNG files (or a cart's label as
// QOI), GIF recordings of the window manager's screen and recordings of the mixed audio as raw
// 16-bit stereo samples at 44,100 Hz. Processes ask through machine requests; the parameters
// of a screenshot or GIF come from the asking process's RAM. Files go to the desktop folder
// "/desktop/host" under the plain file name the process gave (any folders in it are dropped),
// numbered when the name is taken; they are written through the file layer's services.
//
// Screenshots and GIFs run on the main thread inside video out. The audio callback appends to
// the audio recording on the audio thread; starting and ending it take the audio lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "workstation/lua/lua.h"

struct Process;

// The screenshot request block of the current process (RAM 0x50..0x5F, name at 0x60..0x9F),
// read and clamped; the screenshot is then pending (a new request replaces a pending one).
void request_screenshot();
// Called with every picture of the window manager: takes a pending screenshot once its frames
// to skip have passed.
void update_screenshot(const uint32_t *picture);
// Writes the screenshot or label of the 480x270 picture now.
void capture_screenshot(const uint32_t *picture);

// Opens the GIF named by the current process's request block (RAM 0x40..0x4F, name at 0x60);
// 0 on success, 1 when no file could be opened (nothing records).
int gif_start();
// Called with every picture of the window manager while recording: one frame every second call
// once the frames to skip have passed. The window manager's framebuffer is read through its
// page table, with the palette and scanline banks of `display_pal`, so a frame whose pages are
// not one block is still recorded rather than dropped.
void update_gif_recording(Process *wm);
void gif_frame(Process *wm);
// Finishes and closes the GIF; 0, or 1 when it could not be written.
int gif_end();

// Audio recording: begin, and finish by writing "audio.raw" (the recording is dropped when no
// file can be stored). The audio thread's append takes stereo frames of the mixed output.
void audio_capture_start();
void audio_capture_end();
void capture_audio_append(const int16_t *samples, int frames);
// One hour; later samples are dropped, so a recording left running cannot use up the memory.
constexpr size_t kAudioCaptureLimit = 44100u * 4u * 3600u;

// Video out's hook: the window manager's picture of this frame (before a low-resolution mode
// is enlarged) for a pending screenshot and a running GIF.
void capture_video_frame(Process *wm, const uint32_t *picture);
// Ends a running GIF and audio recording, writing both (before a reboot or the exit).
void capture_finish_all();

// What start-up installs into the kernel's services, so the system API reaches the captures
// without linking video out and the host layer.
// The capture, button and desktop machine requests (audio capture, GIF, screenshot, button reset, desktop
// mount) of process `p`: 1 when the code was one of them.
int capture_signal(Process *p, int64_t code);
// The capture and button status values (STAT_GIF_RECORDING, STAT_GIF_FRAMES, STAT_AUDIO_CAPTURE,
// STAT_BUTTON_HELD): the number of results pushed, or -1 when the code is not one of them.
int capture_stat(tvlua::lua_State *L, int64_t code);
// Installs capture_signal and capture_stat into the kernel's current services.
void capture_install();

// The file name of a capture: "/desktop/host/<name><ext>", or <name>_1 .. <name>_255 when that
// exists. The name is reduced to its last path component (so a name given by a process cannot
// write outside the desktop folder); false when nothing usable is left
// (empty, "." or "..", control characters) or every number is taken.
bool capture_file_name(const char *name, const char *ext, char *out, size_t cap);
