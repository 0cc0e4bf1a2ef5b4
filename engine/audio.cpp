// The audio device and the counted audio lock.
#include "engine/audio.h"

#include <SDL.h>

#include <cstdint>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/sdl2_internal.h"

// Provided by the console audio; absent in programs without it (the device then plays
// silence).
extern void kelm_mixer_callback(void *userdata, uint8_t *stream, int len) __attribute__((weak));
extern void kelm_set_sound_volume(int volume) __attribute__((weak));
extern void kelm_set_music_volume(int volume) __attribute__((weak));

int kelm_audio_is_locked = 0;
int kelm_sound_inited = 0;

namespace {

bool unbalanced_logged = false;
bool sdl_locked = false;  // whether the outermost level took SDL's lock (the device may open later)

void callback(void *userdata, Uint8 *stream, int len) {
  if (kelm_mixer_callback)
    kelm_mixer_callback(userdata, stream, len);
  else if (len > 0)
    SDL_memset(stream, 0, static_cast<size_t>(len));
}

void apply_volumes() {
  if (kelm_set_sound_volume) kelm_set_sound_volume(cconfig.sound_volume);
  if (kelm_set_music_volume) kelm_set_music_volume(cconfig.music_volume);
}

void log_drivers() {
  const int n = SDL_GetNumAudioDrivers();
  if (n > 0) {
    kelm_debug("Built-in audio drivers:");
    for (int i = 0; i < n; i++) kelm_sdl::log_line(" %d %s", i, SDL_GetAudioDriver(i));
    kelm_debug("\n");
  } else {
    kelm_debug("No built-in audio drivers\n");
  }
  const char *current = SDL_GetCurrentAudioDriver();
  kelm_sdl::log_line("Current audio driver: %s\n", current ? current : "none");
}

}  // namespace

int kelm_sound_init_plat(int rate, int channels) {
  if (cconfig.mix_buffer_size == 0) return 0;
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
    kelm_sdl::log_line(" %s\n", SDL_GetError());
  } else {
    kelm_debug("SDL_OpenAudio ok\n");
    // Without an obtained spec SDL converts to the requested format, so the request holds.
    kelm_state.obtained_rate = want.freq ? want.freq : rate;
    kelm_state.obtained_channels = want.channels ? want.channels : channels;
    kelm_sdl::log_line(" freq:%d\n channels:%d\n", kelm_state.obtained_rate, kelm_state.obtained_channels);
    SDL_PauseAudio(0);
    kelm_sound_inited = 1;
  }
  log_drivers();
  apply_volumes();
  return 0;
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
