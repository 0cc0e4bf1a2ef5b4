// The mixer: every slot renders its own buffer tick by tick with the per-voice effects
// (half rate, distortion, lowpass, reverb ring); the console's eight slots are summed
// pairwise with a soft clip, scaled by the master volume and written in the device's format.
// It also keeps each slot's short history for the audio queries and feeds the recording.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "console/audio/audio.h"
#include "console/audio/sound.h"
#include "console/audio/xm.h"
#include "console/carts/cart.h"
#include "engine/kelm.h"
#include "engine/mem.h"

mix_channel_state ms0[KQ_MIX_SLOTS];
mixer_state_history_record hist0;

namespace {

void (*post_mix)(int16_t *samples, int count) = nullptr;
KelmFile *recording = nullptr;

// The requested format; a render without one (no device, headless) makes 22,050 Hz mono.
int requested_rate() { return kelm_state.sound_rate > 0 ? kelm_state.sound_rate : 22050; }
int requested_channels() { return kelm_state.sound_channels > 0 ? kelm_state.sound_channels : 1; }

int32_t dig(int32_t filters, int32_t div) { return ((filters >> 3) / div) % 3; }

void append_history(mix_channel_state *slot) {
  if (slot->hist_count >= 64) return;
  mixer_state_history_record &r = slot->hist[slot->hist_count++];
  r.position = slot->position;
  r.ticks = slot->ticks;
  r.sfx = slot->sfx;
  r.note = slot->sfx ? slot->position / sfx_speed(slot->sfx) : 0;
  r.pattern = slot->pattern;
  r.patterns_played = ksound.pattern_counter;
}

void make_tick(mix_channel_state *slot) {
  const int32_t voice_bit = 1 << (slot->voice & 3), weak_bit = voice_bit << 4;
  const int32_t sfx_filters = slot->sfx ? slot->sfx->filters : 0, inst_filters = slot->osc.f[OSC_INST_FILTER];
  slot->reverb = reverb_level(sfx_filters, inst_filters, slot->voice);
  const int32_t dampen = std::max(dig(sfx_filters, 9), dig(inst_filters, 9));
  int32_t damping = dampen == 2 ? 12 : dampen == 1 ? 8 : 0;
  const int32_t reg3 = sound_register(3);
  if (reg3 & weak_bit) damping = std::max(damping, 8);
  if (reg3 & voice_bit) damping = 12;
  if ((reg3 & voice_bit) && (reg3 & weak_bit)) damping = 15;
  slot->damping = damping;
  const int32_t last = slot->tick[KQ_TICK_SAMPLES - 1];
  int16_t *t = slot->tick;
  mix_sfx_tick(slot, t);
  const int32_t reg2 = sound_register(2);
  if (reg2 & voice_bit) {
    for (int i = 0; i < KQ_TICK_SAMPLES; i++) t[i] = static_cast<int16_t>(t[i] / 4096 * 4096);
  } else if (reg2 & weak_bit) {
    for (int i = 0; i < KQ_TICK_SAMPLES; i++)
      t[i] = static_cast<int16_t>(static_cast<uint16_t>(t[i]) & 0xF007);
  }
  const int32_t k = slot->damping;
  if (k > 0) {
    int32_t y = last;
    for (int i = 0; i < KQ_TICK_SAMPLES; i++) {
      y = (k * y + (16 - k) * t[i]) / 16;
      t[i] = static_cast<int16_t>(y);
    }
  }
  memcpy(slot->ring[slot->ring_write & 7], t, sizeof slot->ring[0]);
  slot->ring_write = (slot->ring_write + 1) & 7;
}

// n samples of one slot into its output, tick by tick.
void mix_sfx_channel(mix_channel_state *slot, int n) {
  const int now = kelm_get_time();
  const int d = (2 * n / (2 * requested_channels())) * 1000 / requested_rate();
  int stamp = (now + 3 * slot->hist_stamp + 3 * d) / 4;
  if (stamp < now - 199) stamp = now - 200;
  slot->hist_stamp = stamp;
  slot->hist_count = 0;
  memset(slot->hist, 0, sizeof slot->hist);
  int written = 0;
  for (;;) {
    if (slot->tick_pos < KQ_TICK_SAMPLES) {
      const int take = std::min(n - written, KQ_TICK_SAMPLES - slot->tick_pos);
      memcpy(slot->output + written, slot->tick + slot->tick_pos, sizeof(int16_t) * take);
      written += take;
      slot->tick_pos += take;
    }
    append_history(slot);
    if (written >= n) break;
    make_tick(slot);
    slot->tick_pos = 0;
  }
  append_history(slot);
}

void mix_into(int16_t *a, const int16_t *b, int n) {
  for (int i = 0; i < n; i++) a[i] = kelm_soft_clip(a[i], b[i]);
}

// One render of at most KQ_SLOT_SAMPLES samples at 22,050 Hz into `out`.
void render_chunk(int16_t *out, int n) {
  ksound.advanced_pattern = 0;
  for (int s = 0; s < KQ_MIX_SLOTS; s++) {
    mix_channel_state *slot = &ms0[s];
    memset(slot->output, 0, sizeof slot->output);
    if (sound_register(0) & (1 << (slot->voice & 3))) {
      // Half rate: half as many samples, each played twice.
      mix_sfx_channel(slot, std::min(n / 2 + 1, n));
      for (int k = n - 1; k >= 0; k--) slot->output[k] = slot->output[k >> 1];
    } else {
      mix_sfx_channel(slot, n);
    }
  }
  if (ksound.advanced_pattern) ksound.pattern_counter++;
  for (int v = 0; v < 4; v++)
    if (ms0[v].sfx) memset(ms0[v + 4].output, 0, sizeof(int16_t) * n);
  for (int step = 1; step < 8; step *= 2)
    for (int s = 0; s < 8; s += 2 * step) mix_into(ms0[s].output, ms0[s + step].output, n);
  const int32_t volume = sound_volume_in_use();
  for (int i = 0; i < n; i++)
    out[i] = volume == 256 ? ms0[0].output[i] : static_cast<int16_t>((ms0[0].output[i] * volume) >> 8);
  // Module music, when a module plays (the console's own controls never start one).
  if (xm_current && xm_play.playing && xm_play.module == xm_current && ksound.fade_vol != 0) {
    static int16_t module[KQ_SLOT_SAMPLES];
    memset(module, 0, sizeof(int16_t) * n);
    kelm_mix_xm_chunk(&xm_play, module, n);
    const int64_t scale = (int64_t{ksound.fade_vol} * music_volume_in_use()) >> 16;
    for (int i = 0; i < n; i++)
      out[i] = kelm_soft_clip(out[i], static_cast<int32_t>((module[i] * scale) >> 8));
  }
}

}  // namespace

int32_t reverb_level(int32_t filters_a, int32_t filters_b, int voice) {
  const int32_t voice_bit = 1 << (voice & 3), registers = sound_register(1);
  int32_t reverb = std::max(dig(filters_a, 3), dig(filters_b, 3));
  if (registers & (voice_bit << 4)) reverb = std::max(reverb, 1);
  if (registers & voice_bit) reverb = 2;
  return reverb;
}

int16_t kelm_soft_clip(int32_t a, int32_t b) {
  int32_t s = a + b;
  if (s > 24575)
    s = 24576 + (s - 24576) / 5;
  else if (s < -24575)
    s = (s + 24576) / 5 - 24576;
  return static_cast<int16_t>(std::clamp(s, -32768, 32767));
}

void kelm_mixer_callback(void *userdata, uint8_t *stream, int len) {
  if (len <= 0) return;
  const bool format_differs = kelm_state.obtained_rate != kelm_state.sound_rate ||
                              kelm_state.obtained_channels != kelm_state.sound_channels;
  if (kelm_state.paused || audio_paused() || format_differs) {
    memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  kelm_mixer_callback_0(userdata, stream, len);
}

void kelm_mixer_callback_0(void *, uint8_t *stream, int len) {
  const int rate = requested_rate(), channels = requested_channels();
  const int frames = len / (2 * channels);
  const bool double_rate = rate == 44100;
  int n = double_rate ? frames / 2 : frames;
  ksound.last_callback_len = len;
  const bool mono = rate == 22050 && channels == 1, stereo = double_rate && channels == 2;
  int16_t chunk[KQ_SLOT_SAMPLES];
  int done = 0;
  // Slot buffers hold KQ_SLOT_SAMPLES samples: larger requests render in chunks.
  while (n > 0) {
    const int m = std::min(n, KQ_SLOT_SAMPLES);
    render_chunk(chunk, m);
    for (int i = 0; i < m; i++) {
      const uint16_t v = static_cast<uint16_t>(chunk[i]);
      if (mono) {
        stream[2 * (done + i)] = static_cast<uint8_t>(v & 0xFF);
        stream[2 * (done + i) + 1] = static_cast<uint8_t>(v >> 8);
      } else if (stereo) {
        for (int c = 0; c < 4; c++) {
          stream[8 * (done + i) + 2 * c] = static_cast<uint8_t>(v & 0xFF);
          stream[8 * (done + i) + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
    done += m;
    n -= m;
  }
  if (post_mix) post_mix(reinterpret_cast<int16_t *>(stream), len / 2);
  // Recorded after the hook, so what the hook mixes in (serial audio) is in the recording too.
  if (mono && ksound.recording && recording) cbuffer_add_data(recording, stream, 2 * done);
}

void kelm_set_post_mix_func(void (*hook)(int16_t *samples, int count)) { post_mix = hook; }

mixer_state_history_record *kelm_get_zandev_mixer_state(int slot, int time_ms) {
  kelm_lock_audio();
  memset(&hist0, 0, sizeof hist0);
  mix_channel_state *found = nullptr;
  if (slot == -1) {
    for (auto &s : ms0)
      if (s.sfx && s.song && (!found || s.ticks >= found->ticks)) found = &s;
  } else if (slot >= 0 && slot < KQ_MIX_SLOTS) {
    found = &ms0[slot];
  }
  if (found && found->hist_count > 0) {
    const int c = found->hist_count;
    const int b = (ksound.last_callback_len / (2 * requested_channels())) * 1000 / requested_rate();
    const int e = time_ms - found->hist_stamp;
    // Before the first callback b is 0: the first record stands in rather than dividing by it,
    // and a stamp newer than the clock counts as no time passed.
    const int i =
        b > 0 ? std::min(c - 1, static_cast<int>(static_cast<int64_t>(std::max(e, 0)) * (c - 1) / b)) : 0;
    hist0 = found->hist[i];
  }
  kelm_unlock_audio();
  return &hist0;
}

KelmFile *kelm_audio_rec() {
  if (!recording) recording = kelm_create_buffer(352000);
  if (recording) kelm_clear_buffer(recording);
  ksound.recording = recording != nullptr;
  return recording;
}

KelmFile *kelm_audio_end() {
  if (!ksound.recording) return nullptr;
  ksound.recording = 0;
  return recording;
}
