// The audio device and the counted audio lock.
#include "engine/platform/audio.h"

#include <SDL.h>

#include <cstdint>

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

void callback(void *, Uint8 *stream, int len) {
  if (mixer)
    mixer(mixer_userdata, stream, len);
  else if (len > 0)
    SDL_memset(stream, 0, static_cast<size_t>(len));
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

void kelm_set_mixer_callback(KelmMixerCallback callback, void *userdata) {
  const bool running = kelm_sound_inited != 0;
  if (running) SDL_LockAudio();
  mixer = callback;
  mixer_userdata = userdata;
  if (running) SDL_UnlockAudio();
}

int kelm_sound_init_plat(int rate, int channels) {
  if (cconfig.mix_buffer_size == 0) return 0;
  if (kelm_devices_deferred()) {
    kelm_debug("kelm_sound_init: the device opens after the first frame\n");
    requested_rate = rate;
    requested_channels = channels;
    return 0;
  }
  requested_rate = requested_channels = 0;
  const int init = SDL_InitSubSystem(SDL_INIT_AUDIO);
  kelm_debug("kelm_sound_init\n");
  if (init < 0) {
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
  if (SDL_OpenAudio(&want, nullptr) < 0) {
    kelm_debug("SDL_OpenAudio failed\n");
    kelm_debugf(" %s\n", SDL_GetError());
  } else {
    kelm_debug("SDL_OpenAudio ok\n");
    // Without an obtained spec SDL converts to the requested format, so the request holds.
    kelm_state.obtained_rate = want.freq ? want.freq : rate;
    kelm_state.obtained_channels = want.channels ? want.channels : channels;
    kelm_debugf(" freq:%d\n channels:%d\n", kelm_state.obtained_rate, kelm_state.obtained_channels);
    if (!mixer) kelm_debug(" no mixer installed: the device plays silence\n");
    SDL_PauseAudio(0);
    kelm_sound_inited = 1;
  }
  log_drivers();
  apply_volumes();
  return 0;
}

void kelm_open_requested_sound() {
  if (requested_rate > 0 && !kelm_devices_deferred())
    kelm_sound_init_plat(requested_rate, requested_channels);
}

int kelm_sound_exit_plat() { return 0; }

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
