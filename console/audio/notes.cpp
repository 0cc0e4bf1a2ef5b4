// Note parameters: once per tick, the note under a slot's position fills the slot's
// oscillator record: pitch and phase increments, volume, note effects, custom instruments
// (sfx 0-7 of the cart, also as 64-sample wavetables), filters, the music fade and the
// per-voice register bits. The cart's sound data is read live.
#include <algorithm>
#include <cstdint>

#include "console/audio/audio.h"
#include "console/audio/sound.h"
#include "console/carts/cart.h"

namespace {

// Thirteen entries so that kelm_pitch_to_dx can blend semitone s with s + 1 even at s = 11; the
// last is the first an octave up.
constexpr int32_t note_dx[13] = {523, 554, 587, 622, 659, 698, 740, 784, 831, 880, 932, 984, 1046};
// Both tables are factors over 128, so 128 leaves the step unchanged and 124 lowers it by about
// 3%.
constexpr int32_t vibrato_wide[8] = {128, 130, 132, 130, 128, 126, 124, 126};
constexpr int32_t vibrato_narrow[8] = {128, 129, 130, 129, 128, 127, 126, 127};

bool is_wavetable(const sfx_record *s) { return (s->loop_start & 0x80) != 0; }
int32_t ticks_of(int64_t v) { return static_cast<int32_t>(v); }

// Packs each note's fields back into two signed bytes, scaled by 128 to -16384..16256. Waveform 1
// with pitch 0 gives b0 = 64, stored as 8192.
void load_wavetable(const sfx_record *s, int32_t *f) {
  for (int k = 0; k < 32; k++) {
    const zandev_note &n = s->notes[k];
    const int b0 = ((n.waveform * 64) + n.pitch) & 255;
    const int b1 =
        ((n.volume * 2) & 14) | ((n.waveform >> 2) & 1) | ((n.effect * 16) & 112) | (n.custom & 128);
    f[OSC_WAVETABLE + 2 * k] = static_cast<int8_t>(b0) * 128;
    f[OSC_WAVETABLE + 2 * k + 1] = static_cast<int8_t>(b1) * 128;
  }
}

// The pitch of an arpeggio step: note (n & 28) + (t / k) mod 4 of the sfx.
int32_t arpeggio_pitch(const sfx_record *s, int n, int32_t t, int effect) {
  // t counts ticks from the start of the sfx, not of the note. With speed 4 and the fast effect k
  // is 2, so note 6 at tick 10 takes step 5 % 4 = 1 of the group starting at 4: note 5.
  const bool slow_speed = s->speed >= 9;
  const int32_t k = effect == FX_ARP_FAST ? (slow_speed ? 4 : 2) : (slow_speed ? 8 : 4);
  return s->notes[(n & 28) + (t / k) % 4].pitch * 65536;
}

sfx_record *instrument(zandev_cart *cart, int waveform) { return &cart->sfx[std::clamp(waveform, 0, 7)]; }

}  // namespace

// Takes a 16.16 pitch and returns the phase step per sample, where 65536 is one cycle at 22,050
// Hz. Pitch 33 is semitone 9 (880) in octave 6: 65536 * 880 / 22050 = 2615, halved once to 1307,
// about 440 Hz.
int32_t kelm_pitch_to_dx(int32_t x) {
  const int32_t whole = x >> 16;
  const int32_t s = ((whole % 12) + 12) % 12, o = (whole + 48) / 12, f = x & 65535;
  int32_t v = ticks_of(
      (static_cast<int64_t>(f) * note_dx[s + 1] + static_cast<int64_t>(65536 - f) * note_dx[s]) / 22050);
  if (o <= 6)
    for (int i = 0; i < 7 - o && v; i++) v /= 2;
  else if (o >= 8)
    v = ticks_of(std::min<int64_t>(static_cast<int64_t>(v) << std::min(o - 7, 20), 32768));
  // The upper limit is half a cycle per sample; the lower one keeps very deep pitches moving.
  return std::clamp(v, 8, 32768);
}

// The custom-instrument step: the note plays sfx 0-7 of the slot's cart as an instrument.
static void apply_meta_instrument(mix_channel_state *slot, const zandev_note &note, osc_state *osc) {
  int32_t *f = osc->f;
  if (!slot->cart) return;
  sfx_record *inst = instrument(slot->cart, note.waveform);
  f[OSC_INST_FILTER] = inst->filters;
  if (is_wavetable(inst)) {
    f[OSC_WAVE] = OSC_WAVE_WAVETABLE;
    // 0xC0000 is 12 semitones in 16.16. A wavetable instrument otherwise leaves the note's own
    // pitch and volume as they are.
    if (inst->speed & 1) f[OSC_PITCH] -= 0xC0000;
    load_wavetable(inst, f);
    f[OSC_INST_EFFECT] = FX_NONE;
    return;
  }
  const int32_t sp = sfx_speed(inst);
  int32_t g = slot->inst_ticks;
  // Wraps the instrument's own tick counter: with speed 3 and a loop from 2 to 4, tick 12 goes
  // back to tick 6.
  if (inst->loop_start < inst->loop_end && g >= inst->loop_end * sp) {
    g = inst->loop_start * sp;
    slot->inst_ticks = g;
  }
  const int32_t h = g / sp;
  // With no loop end, a positive loop start is the instrument's length in notes. Past that, or
  // past note 31, the voice is silent.
  if (!(h <= 31 && (inst->loop_end != 0 || inst->loop_start <= 0 || h < inst->loop_start))) {
    f[OSC_VOLUME] = 0;
    f[OSC_WAVE] = WAVE_TRIANGLE;
    return;
  }
  const zandev_note &in = inst->notes[h];
  const int32_t ti = g % sp, di = sp - ti;
  // Saved on the last tick of an instrument note, so that a slide in the next one knows where to
  // start.
  if (ti == sp - 1) {
    slot->prev_inst_pitch = in.pitch;
    slot->prev_inst_wave = in.waveform;
    slot->prev_inst_volume = in.volume;
  }
  int32_t vi = in.volume * 256, pi = in.pitch * 65536;
  switch (in.effect) {
    case FX_SLIDE: {
      const int32_t from_pitch = h == 0 ? 24 : slot->prev_inst_pitch;
      const int32_t from_volume = h == 0 ? in.volume : slot->prev_inst_volume;
      vi = (vi * ti + di * from_volume * 256) / sp;
      pi = ticks_of(
          (static_cast<int64_t>(di) * from_pitch * 65536 + static_cast<int64_t>(in.pitch) * 65536 * ti) / sp);
      break;
    }
    case FX_DROP:
      // A factor over 256 that calculate_osc_state applies to the phase step later. At speed 4 it
      // runs 256, 192, 128, 64.
      f[OSC_INST_DROP] = di * 256 / sp;
      break;
    case FX_FADE_IN:
      vi = vi * ti / sp;
      break;
    case FX_FADE_OUT:
      vi = di * vi / sp;
      break;
    case FX_ARP_FAST:
    case FX_ARP_SLOW:
      pi = arpeggio_pitch(inst, h, g, in.effect);
      break;
    default:
      break;
  }
  f[OSC_WAVE] = in.waveform;
  // Nesting goes one level deep and only for wavetables; for other targets the waveform number
  // stands as a plain waveform.
  if (in.custom) {
    sfx_record *table = instrument(slot->cart, in.waveform);
    if (is_wavetable(table)) {
      f[OSC_WAVE] = OSC_WAVE_WAVETABLE;
      f[OSC_INST_FILTER] = table->filters;
      load_wavetable(table, f);
      if (table->speed & 1) pi -= 0xC0000;
    }
  }
  f[OSC_INST_EFFECT] = in.effect;
  // Pitch 24 is the instrument's neutral point: note 30 through an instrument note at 36 sounds as
  // 42.
  f[OSC_PITCH] = pi + f[OSC_PITCH] - 24 * 65536;
  f[OSC_NOISE_PITCH] += in.pitch - 24;
  // Dividing by the instrument note's volume leaves just its fade: 1792 at full level whatever the
  // volume, which is the divisor render_noise uses. The max avoids dividing by zero on a silent
  // note.
  f[OSC_SPIKE] = vi * 7 / std::max(in.volume, 1);
  // 1792 is 7 * 256, so an instrument note at volume 7 passes the outer note's volume through
  // unchanged.
  f[OSC_VOLUME] = vi * f[OSC_VOLUME] / 1792;
}

// Rewrites the pitch, volume and filter fields but leaves phases and noise state alone, so the
// wave carries on between ticks. Pitch must be final before it becomes a phase step; drops and
// vibrato then scale that step.
void calculate_osc_state(mix_channel_state *slot, osc_state *osc) {
  int32_t *f = osc->f;
  const sfx_record *s = slot->sfx;
  const int32_t sp = s ? sfx_speed(s) : 1, pos = slot->position;
  const int32_t n = pos / sp;
  if (!s || n < 0 || n > 31) {
    f[OSC_VOLUME] = f[OSC_DX] = 0;
    f[OSC_WAVE] = WAVE_TRIANGLE;
    return;
  }
  const zandev_note &note = s->notes[n];
  const int32_t weak_bit = 16 << (slot->voice & 3);
  f[OSC_WAVE] = note.waveform;
  f[OSC_NOTE_VOLUME] = note.volume;
  f[OSC_PITCH] = note.pitch * 65536;
  f[OSC_VOLUME] = note.volume * 256;
  f[OSC_NOTE_PITCH] = note.pitch;
  f[OSC_NOTE_WAVE] = note.waveform;
  // t runs from 0 to sp - 1 and d from sp down to 1. A slide from 24 to 28 at speed 4 therefore
  // gives 24, 25, 26, 27 and does not reach 28 within the note.
  const int32_t t = pos % sp, d = sp - t;
  switch (note.effect) {
    case FX_SLIDE: {
      const int32_t from_pitch = n == 0 ? 24 : slot->prev_pitch;
      const int32_t from_volume = n == 0 ? note.volume : slot->prev_volume;
      f[OSC_PITCH] = ticks_of(
          (static_cast<int64_t>(d) * from_pitch * 65536 + static_cast<int64_t>(t) * note.pitch * 65536) / sp);
      f[OSC_VOLUME] = (t * note.volume * 256 + d * from_volume * 256) / sp;
      break;
    }
    case FX_FADE_IN:
      f[OSC_VOLUME] = note.volume * 256 * t / sp;
      break;
    case FX_FADE_OUT:
      f[OSC_VOLUME] = d * note.volume * 256 / sp;
      break;
    case FX_ARP_FAST:
    case FX_ARP_SLOW:
      f[OSC_PITCH] = arpeggio_pitch(s, n, pos, note.effect);
      break;
    default:
      break;
  }
  f[OSC_SPIKE] = f[OSC_VOLUME];
  // Cleared before the instrument step, since the record still holds the last tick's values and a
  // plain note would inherit them.
  f[OSC_INST_EFFECT] = FX_NONE;
  f[OSC_INST_FILTER] = 0;
  f[OSC_NOISE_PITCH] = note.pitch;
  bool wavetable_instrument = false;
  if (note.custom) {
    // Only a note's first tick decides whether the instrument restarts or plays on from
    // inst_ticks. A looping instrument gets a length too large to run out.
    if (t == 0) {
      const sfx_record *inst = slot->cart ? instrument(slot->cart, note.waveform) : nullptr;
      int32_t length = 0;
      if (inst) {
        if (inst->loop_start < inst->loop_end && !is_wavetable(inst))
          length = 16777216;
        else if (!is_wavetable(inst))
          length = (inst->loop_end != 0 || inst->loop_start <= 0 ? 32 : inst->loop_start) * sfx_speed(inst);
      }
      const bool changed = note.effect != FX_SLIDE && (n == 0 || note.pitch != slot->prev_pitch);
      // An instrument that has run out, or a changed pitch, restarts unless the note drops.
      // Otherwise it plays on unless the note drops or fades in, so a repeated pitch without
      // effects holds the instrument's position.
      const bool continues = (slot->inst_ticks >= length || changed)
                                 ? note.effect == FX_DROP
                                 : !(note.effect == FX_DROP || note.effect == FX_FADE_IN);
      // A different instrument number restarts it in either case.
      if (!continues || note.waveform != slot->prev_wave) slot->inst_ticks = 0;
    }
    if (slot->cart) wavetable_instrument = is_wavetable(instrument(slot->cart, note.waveform));
    apply_meta_instrument(slot, note, osc);
  } else {
    slot->inst_ticks = 0;
  }
  // The upper four bits of register 0 lower a voice by an octave; the lower four make render_chunk
  // run it at half rate.
  if (sound_register(0) & weak_bit) f[OSC_PITCH] -= 0xC0000;
  int32_t dx = kelm_pitch_to_dx(f[OSC_PITCH]);
  const bool note_vibrato = note.effect == FX_VIBRATO, inst_vibrato = f[OSC_INST_EFFECT] == FX_VIBRATO;
  if (note_vibrato || inst_vibrato) {
    const int32_t k = (pos >> 1) & 7;
    dx = (dx * (note_vibrato && inst_vibrato ? vibrato_wide[k] : vibrato_narrow[k])) >> 7;
  }
  if (note.effect == FX_DROP && (!note.custom || wavetable_instrument)) dx = d * dx / sp;
  if (f[OSC_INST_EFFECT] == FX_DROP) dx = dx * f[OSC_INST_DROP] / 256;
  int32_t volume = f[OSC_VOLUME];
  // Only song slots follow the music fade. A fade_vol of 65536 and a music volume of 256 leave the
  // level unchanged.
  if (slot->song) volume = ((ksound.fade_vol >> 8) * volume / 256) * music_volume_in_use() / 256;
  // Filters of the sfx and of its instrument.
  const int32_t f1 = f[OSC_INST_FILTER], f2 = s->filters;
  const int32_t detune = std::max((f1 >> 3) % 3, (f2 >> 3) % 3);
  const int32_t buzz = ((f1 | f2) & 4) ? 1 : 0;
  int32_t noiz = ((f1 | f2) & 2) ? NOIZ_HOLD : NOIZ_OFF;
  // Strong damping on held noise becomes a glide instead of a lowpass. Clearing slot->damping here
  // works because make_tick reads it again after this tick is rendered.
  if (f[OSC_WAVE] == WAVE_NOISE && noiz && slot->damping > 11) {
    noiz = NOIZ_GLIDE;
    slot->damping = 0;
  }
  int32_t dx2 = dx;
  const int32_t w = f[OSC_WAVE];
  // A phaser is detuned even at mode 0. For the other waveforms except triangle, mode 2 keeps the
  // 255/256 step, and the octave comes from the doubled phase in shape.
  if (w == WAVE_PHASER) {
    dx2 = dx * (detune == 0 ? 254 : detune == 1 ? 250 : 508) / 256;
  } else if (detune > 0) {
    if (w == WAVE_TRIANGLE)
      dx2 = dx * (detune == 1 ? 193 : 384) / 256;
    else
      dx2 = dx * 255 / 256;
    if (w <= WAVE_ORGAN) volume = volume * 5 / 4;  // not noise, phaser or a wavetable
  }
  // make_tick set slot->reverb from the previous tick's instrument filter; this value uses the
  // current one.
  const int32_t reverb = reverb_level(f2, f1, slot->voice);
  f[OSC_DX] = dx;
  f[OSC_DX2] = dx2;
  f[OSC_VOLUME] = volume;
  f[OSC_DETUNE] = detune;
  f[OSC_BUZZ] = buzz;
  f[OSC_NOIZ] = noiz;
  f[OSC_REVERB] = reverb;
}
