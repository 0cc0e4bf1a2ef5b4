// The oscillator: one run of samples from an oscillator record, a main and a detune
// oscillator in one of eight waveforms or a wavetable, with the slot's reverb echo added.
// All arithmetic is 32-bit: / truncates toward zero, >> floors.
#include <cstdint>

#include "console/audio/audio.h"
#include "console/carts/cart.h"
#include "engine/kmath.h"

namespace {

int32_t tri(int32_t x) { return x < 32768 ? 3 * x - 49152 : 147456 - 3 * x; }
int32_t tilt8(int32_t x) { return x < 57344 ? x * 6143 / 14336 : (65535 - x) * 6143 / 2048; }
int32_t tilt16(int32_t x) { return x < 61440 ? x * 6143 / 15360 : (65535 - x) * 6143 / 1024; }
int32_t org(int32_t x) {
  if (x < 32768) return (x & 16384) ? 32768 - x : x;
  return (2 * ((x & 16384) ? 65536 - x : x - 32768)) / 3;
}
int32_t sub(int32_t y) { return (y / 2 + (y / 2 < 32768 ? 3 : 0) - 32768) >> 2; }
int32_t s16(int32_t z) { return static_cast<int16_t>(static_cast<uint16_t>(z)); }
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
int32_t noise_value() { return static_cast<int32_t>(kelm_random(12286)) - 6143; }

int32_t wave_at(const int32_t *w, int32_t index, int32_t frac) {
  return (w[index] * 1024 + (w[(index + 1) & 63] - w[index]) * frac) >> 10;
}

// What a run of samples reads of the record once: the detune mode, the buzz flag and the
// wavetable.
struct Voice {
  int32_t detune, buzz;
  const int32_t *wavetable;
};

// One sample S of pitched waveform W at main phase p and detune phase q.
template <int W>
int32_t shape(const Voice &s, int32_t p, int32_t q) {
  const int32_t detune = s.detune, buzz = s.buzz;
  const int32_t q16 = q & 65535, q2 = (2 * q) & 65535, r = detune == 2 ? q2 : q16;
  if constexpr (W == WAVE_TRIANGLE || W == WAVE_PHASER) {
    if (!buzz) return tri(p) / 4 + tri(q16) / 8;
    return ((tri(p) / 4) * 3 + tilt8(p) - 12286) / 4 + ((tri(q16) / 4) * 3 + tilt8(q16) - 12286) / 8;
  } else if constexpr (W == WAVE_TILTED_SAW) {
    if (!buzz) return tilt8(p) - 12286 + (tilt8(r) - 12286) / 2;
    return tilt16(p) - 12286 + (tilt16(r) - 12286) / 2;
  } else if constexpr (W == WAVE_SAW) {
    if (!buzz) return (p - 32768) / 4 + s16(r - 32768) / 8;
    if (detune != 2) return ((p - 32768) / 4 + sub(p)) / 2 + (sub(q) + s16(q - 32768) / 4) / 4;
    return (sub(p) + (p - 32768) / 4) / 2 + (s16(q2 - 32768) / 4 + (q - 32768) / 4) / 4;
  } else if constexpr (W == WAVE_SQUARE || W == WAVE_PULSE) {
    const int32_t m = W == WAVE_SQUARE ? (buzz ? 38912 : 32768) : (buzz ? 51200 : 45056);
    const bool main_high = p >= m, detune_high = r >= m;
    return main_high ? (detune_high ? 9214 : 3072) : (detune_high ? -3072 : -9214);
  } else if constexpr (W == WAVE_ORGAN) {
    if (!buzz) return (org(r) - 8192) / 2 + org(p) - 8192;
    return (q & (detune == 2 ? 16384 : 32768)) ? org(p) - 6657 : org(p) - 9727;
  } else if constexpr (W == OSC_WAVE_WAVETABLE) {
    const int32_t *w = s.wavetable;
    const int32_t a = wave_at(w, p >> 10, p & 1023);
    const int32_t b =
        detune == 2 ? wave_at(w, (q >> 9) & 63, q2 & 1023) : wave_at(w, (q >> 10) & 63, q & 1023);
    return b / 2 + a;
  } else {
    return 0;
  }
}

// A run of waveform W: the mixer calls this for every few samples of every voice, so the
// waveform is chosen once for the run, not for each sample.
template <int W>
void render_pitched(int32_t *f, int16_t *out, int count, int32_t v) {
  const Voice s{f[OSC_DETUNE], f[OSC_BUZZ], f + OSC_WAVETABLE};
  int32_t p = f[OSC_PHASE], q = f[OSC_DX2] == f[OSC_DX] ? f[OSC_PHASE] : f[OSC_PHASE2];
  const int32_t dx = f[OSC_DX], dx2 = f[OSC_DX2];
  for (int i = 0; i < count; i++) {
    out[i] = low16(v * shape<W>(s, p, q) / 3072);
    p = (p + dx) & 65535;
    q = (q + dx2) & 131071;
  }
  f[OSC_PHASE] = p;
  f[OSC_PHASE2] = q;
}

// The pitched waveforms by number. WAVE_NOISE has its own renderer: its place here is silent,
// and any number beyond the table plays that place.
using PitchedRenderer = void (*)(int32_t *, int16_t *, int, int32_t);
constexpr PitchedRenderer kPitched[OSC_WAVE_WAVETABLE + 1] = {
    render_pitched<WAVE_TRIANGLE>,
    render_pitched<WAVE_TILTED_SAW>,
    render_pitched<WAVE_SAW>,
    render_pitched<WAVE_SQUARE>,
    render_pitched<WAVE_PULSE>,
    render_pitched<WAVE_ORGAN>,
    render_pitched<-1>,
    render_pitched<WAVE_PHASER>,
    render_pitched<OSC_WAVE_WAVETABLE>,
};

void render_noise(int32_t *f, int16_t *out, int count, int32_t v) {
  // Noise never moves the detune phase, but stores it as every waveform does, so a detuned note
  // after it on this voice starts where an undetuned one would have left it.
  if (f[OSC_DX2] == f[OSC_DX]) f[OSC_PHASE2] = f[OSC_PHASE];
  int32_t p = f[OSC_PHASE];
  const int32_t dx = f[OSC_DX];
  if (f[OSC_NOIZ] != NOIZ_OFF) {
    // Sample and hold, gliding from A to B in NOIZ_GLIDE.
    const int32_t k = f[OSC_PITCH] >> 16;
    int32_t period = k < 64 ? 64 - k : 1;
    if (k < 1) period = 64 - 4 * k;
    // A pitch change can make the period shorter than the held count: the count goes on within
    // the new period.
    int32_t c = f[OSC_HOLD_COUNT] % period;
    for (int i = 0; i < count; i++) {
      if (c == 0) {
        f[OSC_HOLD_A] = f[OSC_HOLD_B];
        f[OSC_HOLD_B] = noise_value();
      }
      const int32_t a = f[OSC_HOLD_A], b = f[OSC_HOLD_B];
      const int32_t s = (f[OSC_NOIZ] == NOIZ_HOLD || c == 0)
                            ? v * a / 2048
                            : (a * (v * (period - c) / period) + (v * c / period) * b) / 2048;
      out[i] = low16(s);
      c = (c + 1) % period;
    }
    f[OSC_HOLD_COUNT] = c;
    return;
  }
  // Brown noise with clicks.
  int32_t step = dx < 79 ? dx * 60 - 2988 : dx * 8 + 1120;
  if (step < 0) step = 0;
  const int32_t u = f[OSC_SPIKE];
  const int32_t g = 2048 / (f[OSC_NOISE_PITCH] < 48 ? 64 : f[OSC_NOISE_PITCH] + 16);
  const int32_t gain = g < 16 ? 64 : g + 48;
  int32_t acc = f[OSC_NOISE];
  for (int i = 0; i < count; i++) {
    const int32_t was = f[OSC_TOGGLE];
    f[OSC_TOGGLE] ^= 1;
    if (was == 0) acc += static_cast<int32_t>(kelm_random(static_cast<uint32_t>(step))) - (step >> 1);
    int32_t m = acc;
    const uint32_t hash = static_cast<uint32_t>(p + 101) * static_cast<uint32_t>(p + 317);
    if (!f[OSC_BUZZ] && u != 0 && static_cast<int32_t>(hash & 8191) < (dx + 500) / 3)
      m = noise_value() * u / 1792 + acc;
    acc = m < -6143 ? -6143 : m > 6143 ? 6143 : m;
    out[i] = low16((m >> 6) * gain * v / 2048);
    p = (p + dx) & 65535;
  }
  f[OSC_NOISE] = acc;
  f[OSC_PHASE] = p;
}

}  // namespace

void mix_osc_tick_new(osc_state *osc, int16_t *out, int count, mix_channel_state *slot) {
  int32_t *f = osc->f;
  if (f[OSC_VOLUME] == 0 && slot->reverb == 0) {
    for (int i = 0; i < count; i++) out[i] = 0;
    f[OSC_PHASE] = 0;
    return;
  }
  const int32_t v = f[OSC_VOLUME] * 3 / 2;
  if (f[OSC_WAVE] == WAVE_NOISE) {
    render_noise(f, out, count, v);
  } else {
    const int32_t w = f[OSC_WAVE];
    kPitched[w >= 0 && w <= OSC_WAVE_WAVETABLE ? w : WAVE_NOISE](f, out, count, v);
  }
  const int32_t reverb = f[OSC_REVERB];
  if (reverb == 1 || reverb == 2) {
    const int16_t *echo = slot->ring[(slot->ring_write - (reverb == 1 ? 2 : 4)) & 7];
    for (int i = 0; i < count; i++) out[i] = low16((4 * out[i] + 2 * echo[i]) / 4);
  }
}
