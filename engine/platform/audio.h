// The audio device (opened with the program's mixer as its callback) and the engine's
// counted audio lock. The mixer runs on SDL's audio thread; the main thread changes mixer
// state only while it holds the lock, which nests: the first level takes SDL's lock,
// deeper levels only count.
#pragma once
#include <cstdint>
#include <cstdio>

// Fills `len` bytes of `stream` with the device's next samples; runs on the audio thread.
using KelmMixerCallback = void (*)(void *userdata, uint8_t *stream, int len);

extern int kelm_audio_is_locked;  // nesting depth, touched by the main thread only
extern int kelm_sound_inited;     // 1 once the device is open and running

// The mixer the device calls (null: the device plays silence, and says so in the log when
// it opens). Any time, also while the device runs.
void kelm_set_mixer_callback(KelmMixerCallback callback, void *userdata);
// Opens the device: signed 16-bit samples, the given rate and channel count, buffers of
// `mix_buffer_size` samples (0: no device at all, nothing else happens). Failures are logged;
// the program runs on without sound. Then the program's configured volumes are applied
// (engine/program.h), after a failure as well. Returns 0.
// While a headless run's device waits for the first frame (kelm_sound_deferred,
// engine/platform/sdl2.h) the request is only noted, and kelm_open_requested_sound opens it then.
int kelm_sound_init_plat(int rate, int channels);
// A headless run has no speaker, so it opens no device, unless the user names an audio driver
// that makes something of the sound (the "disk" driver writes it to a file): then the run's
// sound goes there as it would to a speaker. The silent "dummy" driver is no such request.
bool kelm_headless_sound_requested();
void kelm_open_requested_sound();
// For a program that runs on without sound once no device opened: ends the host's sound system
// (nothing while a device is open or waits for the first frame). Some of its drivers keep a
// low-priority thread that looks for new devices every few seconds; starved on a busy machine,
// such a thread would hold up the end of the process by seconds, for devices nobody opens. The
// end is made on a thread of its own, which the next device start and the sound shut-down wait
// for.
void kelm_end_unused_sound_system();
// The sound shut-down closes the device (the sound stops at once): the mixer it calls is torn
// down with the program, and the audio thread must not outlive it into the exit.
int kelm_sound_exit_plat();
void kelm_close_sound_device();
// SDL's id of the open device, as its device events name it; 0 while none is open.
uint32_t kelm_sound_device_id();
// A headless run with a sound device keeps time with the device: the engine time in ms that
// the sound taken so far amounts to, counted from the engine time when it opened. False when
// no device keeps the time.
bool kelm_device_clock_ms(int *ms);
// While one lives, the process's standard error goes to a temporary file, and what was written
// there goes to the log when it ends: the sound libraries' own messages about the devices they
// probe (several lines for a machine without a sound card) belong in the log, not the
// terminal. Held only around the calls that probe.
struct KelmStderrToLog {
  KelmStderrToLog();
  ~KelmStderrToLog();
  KelmStderrToLog(const KelmStderrToLog &) = delete;
  KelmStderrToLog &operator=(const KelmStderrToLog &) = delete;
  FILE *held = nullptr;
  int saved = -1;
};
// One line on standard error (and in the log) that the program runs without sound; said once
// per process, whichever way the device failed.
void kelm_report_no_sound_device();
void kelm_lock_audio_plat();
void kelm_unlock_audio_plat();
