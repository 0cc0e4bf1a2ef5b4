// The main-thread face of the sound engine: sfx and songs start and stop here, the music
// fades, the queries read the slots, all under the engine's counted audio lock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/audio/audio.h"
#include "console/audio/sound.h"
#include "console/audio/xm.h"
#include "console/carts/cart.h"
#include "console/carts/services.h"
#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/platform/audio.h"

KelmSoundState ksound;

namespace {

KelmSoundInputs inputs{};
int (*clock_ms)() = kelm_get_time;

bool idle(const mix_channel_state &s) { return !s.sfx && !s.sound && !s.song; }

int32_t clamp_volume(int32_t v) { return std::clamp(v, 0, 256); }

// Holds the audio lock for a scope.
struct AudioLock {
  AudioLock() { kelm_lock_audio(); }
  ~AudioLock() { kelm_unlock_audio(); }
  AudioLock(const AudioLock &) = delete;
  AudioLock &operator=(const AudioLock &) = delete;
};

// The first slot `match` accepts, null when none.
template <typename Match>
const mix_channel_state *first_slot(Match match) {
  for (const auto &s : ms0)
    if (match(s)) return &s;
  return nullptr;
}

void clear_song_slots(const zandev_cart *cart) {
  for (auto &s : ms0)
    if (s.song && (!cart || s.cart == cart)) clear_slot(&s);
}

// The voice an automatically placed sfx takes, -1 when none.
int choose_voice() {
  const int32_t reserved = music_reserve_mask();
  for (int v = 0; v < 4; v++)
    if (idle(ms0[v]) && idle(ms0[v + 4])) return v;
  for (int v = 0; v < 4; v++)
    if (!(reserved & (1 << v)) && idle(ms0[v]) && !ms0[v + 4].sfx && !ms0[v + 4].sound) return v;
  for (int v = 0; v < 4; v++)
    if (!(reserved & (1 << v)) && idle(ms0[v])) return v;
  int best = -1;
  for (int v = 0; v < 4; v++) {
    if (!ms0[v].sfx || ((reserved & (1 << v)) && !idle(ms0[v + 4]))) continue;
    if (best < 0 || ms0[v].sfx->speed <= ms0[best].sfx->speed) best = v;
  }
  return best;
}

void fade_step() {
  if (ksound.fade_vol != ksound.fade1) {
    const int32_t e = sound_now_ms() - ksound.fade_start_t;
    if (ksound.fade_len != 0 && e < ksound.fade_len) {
      const int64_t v = (static_cast<int64_t>(e) * ksound.fade1 +
                         static_cast<int64_t>(ksound.fade_len - e) * ksound.fade0) /
                        ksound.fade_len;
      ksound.fade_vol = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65536));
      return;
    }
    ksound.fade_vol = ksound.fade1;
  }
  if (ksound.fade1 == 0) {
    xm_play.playing = 0;
    clear_song_slots(nullptr);
  }
}

}  // namespace

int32_t sound_register(int i) { return inputs.voice_registers ? inputs.voice_registers[i] : 0; }
int32_t music_reserve_mask() { return inputs.music_reserve_mask ? *inputs.music_reserve_mask : 0; }
int32_t audio_paused() { return inputs.audio_paused ? *inputs.audio_paused : 0; }
// The mixer reads the configuration itself, so that the shell's mute and volume settings,
// which write the configuration, are heard at the next buffer.
int32_t music_volume_in_use() {
  return clamp_volume(std::atomic_ref<int32_t>(cconfig.music_volume).load(std::memory_order_relaxed));
}
int32_t sound_volume_in_use() {
  return clamp_volume(std::atomic_ref<int32_t>(cconfig.sound_volume).load(std::memory_order_relaxed));
}
int sound_now_ms() { return clock_ms(); }

void clear_slot(mix_channel_state *slot) {
  slot->cart = nullptr;
  slot->sfx = nullptr;
  slot->sound = nullptr;
  slot->song = 0;
  slot->ticks = 0;
  slot->looping = 0;
}

void kelm_set_sound_inputs(const KelmSoundInputs &given) {
  AudioLock lock;
  inputs = given;
}

void kelm_set_sound_clock(int (*now_ms)()) { clock_ms = now_ms ? now_ms : kelm_get_time; }

namespace {

// Every slot as at start-up: silent, with no part of a tick left to play, no echo in its ring
// and no oscillator phase, so what starts next sounds the same whenever it starts.
void reset_slots() {
  memset(ms0, 0, sizeof ms0);
  for (int s = 0; s < KQ_MIX_SLOTS; s++) {
    ms0[s].voice = s & 3;
    ms0[s].pattern = -1;
    ms0[s].tick_pos = KQ_TICK_SAMPLES;
  }
}

}  // namespace

int kelm_sound_init(int rate, int channels) {
  xm_play.playing = 0;
  xm_current = nullptr;
  reset_slots();
  // A cart record stops its sounds before it goes, and its sound data is read under the lock.
  static const CartAudioServices cart_services = {
      .stop_song = kelm_stop_zandev_song,
      .stop_sfx = kelm_stop_sfx,
      .lock_audio = kelm_lock_audio,
      .unlock_audio = kelm_unlock_audio,
  };
  cart_audio.install(&cart_services);
  kelm_install_sound_items();
  kelm_debugf("kelm_sound_init mix_buffer_size: %d\n", cconfig.mix_buffer_size);
  // A headless run opens a device only when the user asks the host for one: its sound can
  // then be written out, a file of the run's sound by the disk driver.
  if (!cconfig.headless || kelm_headless_sound_requested()) {
    kelm_state.sound_rate = rate;
    kelm_state.sound_channels = channels;
    kelm_set_mixer_callback(kelm_mixer_callback, nullptr);
    kelm_sound_init_plat(rate, channels);
    // The console never looks for a device again: without one, nothing of the host's sound
    // system is kept running, and nothing of it holds up the quit.
    kelm_end_unused_sound_system();
  }
  return 0;
}

void kelm_sound_exit() { kelm_sound_exit_plat(); }
void kelm_lock_audio() { kelm_lock_audio_plat(); }
void kelm_unlock_audio() { kelm_unlock_audio_plat(); }

int kelm_play_sfx_ex(sfx_record *sfx, int first_note, int note_count, zandev_cart *cart, int channel) {
  if (channel < -1 || channel >= KQ_MIX_SLOTS) return -1;
  AudioLock lock;
  if (!sfx) {
    if (channel == -1)
      for (int s = 0; s < 4; s++) clear_slot(&ms0[s]);
    else
      clear_slot(&ms0[channel]);
    return -1;
  }
  const int c = channel == -1 ? choose_voice() : channel;
  if (c < 0) return -1;
  const int count = note_count == 0 ? -1 : note_count;
  mix_channel_state &slot = ms0[c];
  const int32_t sp = sfx_speed(sfx);
  slot.sfx = sfx;
  slot.voice = c & 3;
  slot.ticks = 0;
  slot.position = first_note * sp;
  slot.cart = cart;
  slot.countdown = count < 0 ? -sp : count * sp;
  slot.song = 0;
  slot.looping = 1;
  return c;
}

int kelm_play_sfx(sfx_record *sfx, zandev_cart *cart) {
  kelm_stop_sfx(sfx);
  int count = 32;
  if (sfx->loop_start & 0x80 || sfx->loop_start < sfx->loop_end)
    count = 0;
  else if (sfx->loop_end == 0 && sfx->loop_start > 0)
    count = sfx->loop_start;
  return kelm_play_sfx_ex(sfx, 0, count, cart, -1);
}

void kelm_stop_sfx(sfx_record *sfx) {
  AudioLock lock;
  for (auto &s : ms0)
    if (sfx ? s.sfx == sfx : !s.song) clear_slot(&s);
}

void kelm_release_looping_zandev_channel(int slot) {
  AudioLock lock;
  if (slot == -1)
    for (auto &s : ms0) s.looping = 0;
  else if (slot >= 0 && slot < KQ_MIX_SLOTS)
    ms0[slot].looping = 0;
}

void kelm_play_zandev_song(zandev_cart *cart, int pattern, int fade_ms) {
  AudioLock lock;
  clear_song_slots(cart);
  if (!cart) return;
  const int length = pattern >= 0 && pattern <= 63 ? get_pattern_ticks_length(cart, cart->music[pattern]) : 0;
  if (length == 0) return;
  ksound.pattern_counter = 0;
  ksound.music_pattern = pattern;
  for (int i = 0; i < 4; i++) {
    const int channel = cart->music[pattern][i];
    const int c = kelm_play_sfx_ex(&cart->sfx[std::clamp(channel, 0, 63)], 0, 32, cart, 4 + i);
    if (c < 0) continue;
    mix_channel_state &slot = ms0[c];
    if (channel > 63) slot.sfx = nullptr;
    slot.song = 1;
    slot.cart = cart;
    slot.pattern = pattern;
    slot.voice = i;
    slot.countdown = length;
    slot.hist_count = 0;
  }
  ksound.fade_len = fade_ms;
  ksound.fade_start_t = sound_now_ms();
  ksound.fade0 = 0;
  ksound.fade1 = 65536;
  // From silence: a song restarted while the last one plays at full volume fades in anew,
  // instead of keeping the reached volume because it already equals the target.
  ksound.fade_vol = 0;
  kelm_update_music_fading();
}

void kelm_stop_zandev_song(zandev_cart *cart) {
  AudioLock lock;
  clear_song_slots(cart);
}

void cmusic_stop(void *, int fade_ms) {
  AudioLock lock;
  ksound.fade1 = 0;
  ksound.fade0 = ksound.fade_vol;
  ksound.fade_start_t = sound_now_ms();
  ksound.fade_len = fade_ms;
  kelm_update_music_fading();
}

void kelm_update_music_fading() {
  AudioLock lock;
  fade_step();
}

void kelm_stop_all_sounds() {
  AudioLock lock;
  reset_slots();
}

int kelm_zandev_song_is_playing(zandev_cart *cart) {
  AudioLock lock;
  const auto *s = first_slot([&](const auto &s) { return s.song && s.cart && (!cart || s.cart == cart); });
  return s ? s->pattern : -1;
}

int kelm_music_is_playing() {
  AudioLock lock;
  const auto *s = first_slot([](const auto &s) { return s.song && s.cart; });
  if (s && s->pattern != -1) return 1;
  return xm_current && xm_play.module == xm_current && xm_play.playing &&
         !(ksound.fade_vol == 0 && ksound.fade1 == 0);
}

int kelm_get_sfx_playing_note(sfx_record *sfx) {
  AudioLock lock;
  const auto *s = first_slot([&](const auto &s) { return sfx && s.sfx == sfx; });
  return s ? s->position / sfx_speed(sfx) : -1;
}

sfx_record *kelm_get_zandev_channel_sfx(int slot) {
  if (slot < 0 || slot >= KQ_MIX_SLOTS) return nullptr;
  AudioLock lock;
  return ms0[slot].sfx;
}

int kelm_any_sound_is_playing() {
  AudioLock lock;
  return first_slot([](const auto &s) { return s.sfx || s.sound; }) != nullptr;
}

int kelm_get_zandev_song_ticks() {
  AudioLock lock;
  int r = 0;
  for (auto &s : ms0)
    if (s.sfx && s.song) r = std::max(r, s.position);
  return r;
}

int kelm_get_zandev_song_pattern() { return ksound.music_pattern; }
int kelm_get_zandev_patterns_played() { return ksound.pattern_counter; }

void kelm_set_music_volume(int volume) {
  std::atomic_ref<int32_t>(cconfig.music_volume).store(volume, std::memory_order_relaxed);
}

KelmSound *kelm_create_sound(int sample_count, int bits) {
  if (sample_count < 0 || bits <= 0) return nullptr;
  auto *sound = static_cast<KelmSound *>(kelm_calloc_item(sizeof(KelmSound)));
  if (!sound) return nullptr;
  const int64_t bytes = static_cast<int64_t>(sample_count) * bits / 8;
  auto *data =
      // the guarded allocator's own ceiling: a larger sound is refused, not wrapped
      bytes > 0 && bytes < (1 << 30) ? static_cast<uint8_t *>(kelm_calloc(static_cast<int>(bytes))) : nullptr;
  if (bytes > 0 && !data) {
    kelm_free_item(sound);
    return nullptr;
  }
  *sound = {.sample_count = sample_count,
            .bits = bits,
            .frequency = 22050,
            .ready = 1,
            .data = data,
            .loop = 0,
            .volume = 256,
            .slot = -1};
  return sound;
}

static void detach_sound(KelmSound *sound) {
  if (sound->slot >= 0 && sound->slot < KQ_MIX_SLOTS && ms0[sound->slot].sound == sound)
    clear_slot(&ms0[sound->slot]);
  sound->slot = -1;
}

void kelm_destroy_sound(KelmSound *sound) {
  if (!sound) return;
  {
    AudioLock lock;
    detach_sound(sound);
  }
  kelm_free(sound->data);
  kelm_free_item(sound);
}

void kelm_stop_sound(KelmSound *sound) {
  if (!sound || !kelm_sound_inited) return;
  AudioLock lock;
  detach_sound(sound);
}

uint8_t *kelm_sound_lock(KelmSound *sound) { return sound ? sound->data : nullptr; }
void kelm_sound_release(KelmSound *) {}
void csound_set_frequency(KelmSound *sound, int frequency) {
  if (sound) sound->frequency = frequency;
}
