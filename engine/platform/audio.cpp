// The audio device and the counted audio lock.
#include "engine/platform/audio.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/program.h"

int kelm_audio_is_locked = 0;
int kelm_sound_inited = 0;

namespace {

bool unbalanced_logged = false;
// A device request that waits for the first frame: its rate and channels (0: none).
int requested_rate = 0, requested_channels = 0;
bool sdl_locked = false;  // whether the outermost level took SDL's lock (the device may open later)

// The program's mixer. Changed only under SDL's audio lock once the device runs, so the
// audio thread never sees a callback with another callback's user data.
KelmMixerCallback mixer = nullptr;
void *mixer_userdata = nullptr;

// The device's clock: how much sound it has taken, for a headless run that keeps time with
// it. Written by the audio thread at each buffer, read by the main thread.
struct DeviceClock {
  std::mutex lock;
  int64_t frames_before = 0;                          // sample frames handed out before the latest buffer
  int64_t buffer_frames = 0;                          // sample frames of the latest buffer
  std::chrono::steady_clock::time_point buffer_time;  // when the device took it
  int rate = 0, frame_bytes = 0;
  int base_ms = 0;  // the engine time when the device opened
};
DeviceClock device_clock;
std::atomic<bool> device_keeps_time{false};

using Clock = std::chrono::steady_clock;

// Ends the sound system when no device opened (kelm_end_unused_sound_system).
std::thread sound_system_ender;

void finish_ending_sound_system() {
  if (sound_system_ender.joinable()) sound_system_ender.join();
}

void callback(void *, Uint8 *stream, int len) {
  if (mixer)
    mixer(mixer_userdata, stream, len);
  else if (len > 0)
    SDL_memset(stream, 0, static_cast<size_t>(len));
  if (device_keeps_time.load(std::memory_order_relaxed) && len > 0) {
    std::lock_guard hold(device_clock.lock);
    device_clock.frames_before += device_clock.buffer_frames;
    device_clock.buffer_frames = len / std::max(1, device_clock.frame_bytes);
    device_clock.buffer_time = Clock::now();
  }
}

void apply_volumes() {
  const KelmProgramServices &program = kelm_program_services();
  program.kelm_set_sound_volume(cconfig.sound_volume);
  program.kelm_set_music_volume(cconfig.music_volume);
}

void log_drivers() {
  kelm_sdl::log_driver_list("audio", SDL_GetNumAudioDrivers(), SDL_GetAudioDriver);
  const char *current = SDL_GetCurrentAudioDriver();
  kelm_debugf("Current audio driver: %s\n", current ? current : "none");
}

}  // namespace

KelmStderrToLog::KelmStderrToLog() {
  std::fflush(stderr);
  held = std::tmpfile();
  if (!held) return;
  saved = dup(STDERR_FILENO);
  if (saved < 0 || dup2(fileno(held), STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    saved = -1;
    std::fclose(held);
    held = nullptr;
  }
}

KelmStderrToLog::~KelmStderrToLog() {
  if (!held) return;
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  // What was said goes to the log line by line, as much of it as a log line holds.
  std::rewind(held);
  char line[512];
  for (int lines = 0; lines < 64 && std::fgets(line, sizeof line, held); lines++) {
    const size_t n = std::strlen(line);
    kelm_debugf(" %s%s", line, n && line[n - 1] == '\n' ? "" : "\n");
  }
  std::fclose(held);
}

void kelm_report_no_sound_device() {
  static bool said = false;
  if (said) return;
  said = true;
  kelm_debug("no sound device: running without sound\n");
  std::fputs("no sound device: running without sound\n", stderr);
}

void kelm_set_mixer_callback(KelmMixerCallback callback, void *userdata) {
  const bool running = kelm_sound_inited != 0;
  if (running) SDL_LockAudio();
  mixer = callback;
  mixer_userdata = userdata;
  if (running) SDL_UnlockAudio();
}

int kelm_sound_init_plat(int rate, int channels) {
  if (cconfig.mix_buffer_size == 0) return 0;
  if (kelm_sound_deferred()) {
    kelm_debug("kelm_sound_init: the device opens after the first frame\n");
    requested_rate = rate;
    requested_channels = channels;
    return 0;
  }
  requested_rate = requested_channels = 0;
  finish_ending_sound_system();
  int init;
  {
    KelmStderrToLog quiet;
    init = SDL_InitSubSystem(SDL_INIT_AUDIO);
  }
  kelm_debug("kelm_sound_init\n");
  if (init < 0) {
    kelm_debugf(" %s\n", SDL_GetError());
    kelm_report_no_sound_device();
    apply_volumes();
    return 0;
  }
  kelm_debug("SDL_INIT_AUDIO ok\n");
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(channels);
  want.silence = 0;
  want.samples = static_cast<Uint16>(cconfig.mix_buffer_size);
  want.callback = callback;
  want.userdata = nullptr;
  int opened;
  {
    KelmStderrToLog quiet;  // a sound library that finds no device says so at length
    opened = SDL_OpenAudio(&want, nullptr);
  }
  if (opened < 0) {
    kelm_debug("SDL_OpenAudio failed\n");
    kelm_debugf(" %s\n", SDL_GetError());
    kelm_report_no_sound_device();
  } else {
    kelm_debug("SDL_OpenAudio ok\n");
    // Without an obtained spec SDL converts to the requested format, so the request holds.
    kelm_state.obtained_rate = want.freq ? want.freq : rate;
    kelm_state.obtained_channels = want.channels ? want.channels : channels;
    kelm_debugf(" freq:%d\n channels:%d\n", kelm_state.obtained_rate, kelm_state.obtained_channels);
    if (cconfig.headless) {
      // Without a screen to wait for, a headless run would race ahead of the device and end
      // long before its sound has been taken: from here on its clock is the device's.
      std::lock_guard hold(device_clock.lock);
      device_clock.frames_before = device_clock.buffer_frames = 0;
      device_clock.buffer_time = Clock::now();
      device_clock.rate = kelm_state.obtained_rate;
      device_clock.frame_bytes = 2 * kelm_state.obtained_channels;
      device_clock.base_ms = kelm_get_time();
      kelm_sdl::install_host_clock();
      device_keeps_time = true;
    }
    if (!mixer) kelm_debug(" no mixer installed: the device plays silence\n");
    SDL_PauseAudio(0);
    kelm_sound_inited = 1;
  }
  log_drivers();
  apply_volumes();
  return 0;
}

void kelm_end_unused_sound_system() {
  if (kelm_sound_inited || requested_rate > 0 || sound_system_ender.joinable() ||
      !SDL_WasInit(SDL_INIT_AUDIO))
    return;
  // Off the main thread: a driver's device watcher notices the end only at its next look, and
  // the start need not wait for that. Nothing else of the sound system is called meanwhile (no
  // device is open), and the next start or the sound shut-down waits for the end.
  sound_system_ender = std::thread([] {
    // Every start of the sound system counts (the machine's start and the device's each took
    // one): the system ends, and its threads with it, when the last is given back.
    for (int i = 0; i < 8 && SDL_WasInit(SDL_INIT_AUDIO); i++) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (!SDL_WasInit(SDL_INIT_AUDIO)) kelm_debug("sound system ended: no device is open\n");
  });
}

void kelm_open_requested_sound() {
  if (requested_rate > 0 && !kelm_sound_deferred()) kelm_sound_init_plat(requested_rate, requested_channels);
}

int kelm_sound_exit_plat() {
  finish_ending_sound_system();
  // Closed rather than left open to the end: the audio thread would go on calling the mixer
  // while the program frees what it mixes and the exit's clean-up runs.
  kelm_close_sound_device();
  return 0;
}

void kelm_close_sound_device() {
  if (!kelm_sound_inited) return;
  // The lock's owner must not be waiting on the thread that this stops.
  if (sdl_locked) {
    SDL_UnlockAudio();
    sdl_locked = false;
  }
  SDL_CloseAudio();
  kelm_sound_inited = 0;
  // From where the device left it the clock goes on with the wall clock.
  if (device_keeps_time) {
    int ms = 0;
    kelm_device_clock_ms(&ms);
    std::lock_guard hold(device_clock.lock);
    device_clock.base_ms = ms;
    device_clock.frames_before = device_clock.buffer_frames = 0;
    device_clock.buffer_time = Clock::now();
    device_clock.rate = 0;
  }
}

// The device opens through SDL's single-device calls, which always give it id 1.
uint32_t kelm_sound_device_id() { return kelm_sound_inited ? 1 : 0; }

bool kelm_device_clock_ms(int *ms) {
  if (!device_keeps_time.load(std::memory_order_relaxed)) return false;
  static std::atomic<int> last{0};
  int now;
  {
    std::lock_guard hold(device_clock.lock);
    const DeviceClock &c = device_clock;
    const int64_t since_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.buffer_time).count();
    now = c.base_ms + static_cast<int>(since_us / 1000);
    if (c.rate > 0) {
      // The latest buffer counts as played by the share of its length that has passed since
      // the device took it, so the time moves smoothly between buffers and waits for a device
      // that is late.
      const int64_t buffer_us = c.buffer_frames * 1000000 / c.rate;
      const int64_t us = c.frames_before * 1000000 / c.rate + std::clamp<int64_t>(since_us, 0, buffer_us);
      now = c.base_ms + static_cast<int>(us / 1000);
    }
  }
  // Never backwards, whoever asks.
  int before = last.load(std::memory_order_relaxed);
  while (before < now && !last.compare_exchange_weak(before, now, std::memory_order_relaxed)) {
  }
  *ms = std::max(before, now);
  return true;
}

void kelm_lock_audio_plat() {
  if (kelm_audio_is_locked++ == 0 && kelm_sound_inited) {
    SDL_LockAudio();
    sdl_locked = true;
  }
}

void kelm_unlock_audio_plat() {
  if (kelm_audio_is_locked <= 0) {
    // An unlock without a lock would release a lock nobody holds: ignore it.
    if (!unbalanced_logged) kelm_debug("kelm_unlock_audio_plat: not locked\n");
    unbalanced_logged = true;
    return;
  }
  if (--kelm_audio_is_locked == 0 && sdl_locked) {
    SDL_UnlockAudio();
    sdl_locked = false;
  }
}

bool kelm_headless_sound_requested() {
  const char *driver = std::getenv("SDL_AUDIODRIVER");
  return driver && driver[0] && std::strcmp(driver, "dummy") != 0;
}
