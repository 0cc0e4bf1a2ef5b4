// The node synthesiser: each render slice evaluates one node (its modulators first), the last
// slice averages the output node's buffer down into the sound with short fades at both ends.
#include "console/audio/synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "console/audio/audio.h"
#include "console/audio/xm.h"
#include "engine/disk.h"
#include "engine/kmath.h"
#include "engine/mem.h"

namespace {

// 1.0 in the 16.16 values that parameters and buffers hold.
constexpr int64_t ONE = 65536;
// One full turn of a voice's phase: its top 16 bits are the angle, the lower 12 a fraction. It
// doubles as the bound that keeps ratios, gains and positions small enough to multiply in 64 bits.
constexpr int64_t CYCLE = int64_t{1} << 28;
constexpr int VOICES = 16;
// Taps of one delay sample: a hostile record cannot ask for more work than this. Echoes whose
// feedback is below about 0.98 fade under 1/256 before it.
constexpr int MAX_TAPS = 256;

// Does not saturate: callers clamp factors they feed back, so that the raw 64-bit product cannot
// overflow.
int64_t fmul64(int64_t a, int64_t b) { return (a * b) >> 16; }
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

struct Graph {
  kelm_synth *s;

  // An unknown mode or an index outside the graph counts as off, so value() then gives the base
  // alone.
  bool modulator_on(const kelm_synth_param &p) const {
    return (p.mode == SYNTH_MOD_ADD || p.mode == SYNTH_MOD_MULTIPLY) && p.modulator >= 0 &&
           p.modulator < KELM_SYNTH_NODES;
  }
  // A node's buffer, null when it has none (also while it is being evaluated).
  const int32_t *buffer_of(int node) const {
    if (node < 0 || node >= KELM_SYNTH_NODES) return nullptr;
    const kelm_synth_node &n = s->nodes[node];
    return n.busy ? nullptr : n.buffer;
  }
  // The parameter at internal sample i. A modulator without a readable buffer counts as 0: adding
  // leaves the base, multiplying gives 0. The product drops four low bits of both factors first:
  // 65536 by 32768 is 4096 * 2048 >> 8 = 32768.
  int64_t value(const kelm_synth_param &p, int i) const {
    if (!modulator_on(p)) return p.base;
    const int32_t *m = buffer_of(p.modulator);
    const int64_t x = m ? m[i] : 0;
    // Values are 32-bit: a sum or product beyond that saturates.
    if (p.mode == SYNTH_MOD_ADD) return clamp32(int64_t{p.base} + x);
    return clamp32(((int64_t{p.base} >> 4) * (x >> 4)) >> 8);
  }
  // The input of a processor: its parameter's modulator buffer, null when missing.
  const int32_t *input(const kelm_synth_node &n, int j) const {
    return modulator_on(n.p[j]) ? buffer_of(n.p[j].modulator) : nullptr;
  }

  void evaluate(int k);
  void generator(kelm_synth_node &n, int32_t *out);
  void filter(kelm_synth_node &n, int32_t *out);
  void delay(kelm_synth_node &n, int32_t *out);
  void clip(kelm_synth_node &n, int32_t *out);
  void mix(kelm_synth_node &n, int32_t *out);
};

// Fills the node's buffer after those of its modulators, depth first. A node that has a buffer is
// left alone, so one shared by several parameters is computed once per render.
void Graph::evaluate(int k) {
  kelm_synth_node &n = s->nodes[k];
  if (n.kind == SYNTH_EMPTY || n.buffer || n.busy || s->length <= 0) return;
  // Set before the recursion: a cycle that comes back here returns at once instead of recursing
  // without end, and buffer_of() hides the node meanwhile.
  n.busy = 1;
  for (kelm_synth_param &p : n.p) {
    if (p.mode != SYNTH_MOD_OFF && p.modulator > KELM_SYNTH_NODES - 1)
      p.mode = SYNTH_MOD_OFF;  // no such node
    if (modulator_on(p) && p.modulator != k) evaluate(p.modulator);
  }
  auto *out = static_cast<int32_t *>(kelm_calloc(static_cast<int>(sizeof(int32_t) * s->length)));
  if (out) {
    if (n.kind == SYNTH_GENERATOR) {
      generator(n, out);
    } else if (n.kind == SYNTH_PROCESSOR) {
      if (n.shape == SYNTH_FILTER) filter(n, out);
      if (n.shape == SYNTH_DELAY) delay(n, out);
      if (n.shape == SYNTH_CLIP) clip(n, out);
      if (n.shape == SYNTH_MIX) mix(n, out);
    }
  }
  n.busy = 0;
  n.buffer = out;
}

void Graph::generator(kelm_synth_node &n, int32_t *out) {
  const int len = s->length;
  // Read at sample 0 alone, as a plain integer and not as 16.16; modulation later in the buffer
  // does not change the voice count.
  const int voices = static_cast<int>(std::clamp<int64_t>(value(n.p[3], 0), 1, VOICES));
  // A pitch of plain 0 stretches one cycle over the entire buffer, whatever its length.
  const bool whole_buffer = n.p[0].base == 0 && !modulator_on(n.p[0]);
  const bool one_cycle = n.loop == 0 || whole_buffer;
  // Written back to the node, so a later kelm_serialise_synth stores all 64 table bytes rather
  // than none.
  if (n.shape == SYNTH_WAVETABLE && n.table_size == 0) n.table_size = KELM_SYNTH_TABLE;
  const int size = n.table_size <= 0 || n.table_size > KELM_SYNTH_TABLE ? KELM_SYNTH_TABLE : n.table_size;
  const int32_t *sample_source = n.shape == SYNTH_SAMPLE ? input(n, 2) : nullptr;
  int32_t noise[4096];
  // Draws 4096 numbers from the seeded generator; another table size or an extra fill would shift
  // all random values after it and change the sound.
  auto fill_noise = [&] {
    for (int32_t &v : noise) v = static_cast<int32_t>(kelm_random(131072)) - 65536;
  };
  if (n.shape == SYNTH_NOISE) fill_noise();
  int64_t phase[VOICES] = {}, cycles[VOICES] = {}, walk[VOICES] = {}, last[VOICES] = {};
  int64_t ratio[VOICES], gain[VOICES];
  int64_t slide = 0;
  for (int i = 0; i < len; i++) {
    // A pitch of 65536 steps the phase by 131072, so a cycle takes 2^28 / 131072 = 2048 internal
    // samples.
    const int64_t p0 = whole_buffer ? CYCLE / len : value(n.p[0], i) * 2;
    const int64_t p1 = value(n.p[1], i), p2 = value(n.p[2], i), p4 = value(n.p[4], i);
    const int64_t p5 = value(n.p[5], i), p6 = value(n.p[6], i), p7 = value(n.p[7], i) * 2;
    ratio[0] = gain[0] = ONE;
    // Voices spread in pairs around voice 0: odd ones multiply the ratio by p4, even ones divide
    // by it, and both fade by p6. With p4 = 2.0 and p6 = 0.5, voices 1 and 2 run at 2 and 1/2 with
    // gain 0.5, voices 3 and 4 at 4 and 1/4 with gain 0.25.
    for (int v = 1; v < voices; v++) {
      if (v == 1)
        ratio[v] = p4;
      else
        ratio[v] = v & 1 ? fmul64(ratio[v - 2], p4)
                         : (p4 ? std::clamp<int64_t>(ratio[v - 2] * ONE / p4, -CYCLE, CYCLE) : 0);
      ratio[v] = std::clamp<int64_t>(ratio[v], -CYCLE, CYCLE);
      gain[v] = std::clamp<int64_t>(fmul64(gain[std::max(v - 2, 0)], p6), -CYCLE, CYCLE);
    }
    int64_t sum = 0;
    for (int v = 0; v < voices; v++) {
      // Runs once per voice, so slide grows by p7 times the voice count every 256 samples: 4 * p7
      // with four voices.
      if (i % 256 == 0) slide = std::clamp<int64_t>(slide + p7, -CYCLE, CYCLE);
      // The angle within the cycle, 0 to 65535; p5 shifts each voice further, and the mask wraps
      // the sum.
      const int64_t a = (v * p5 + (phase[v] >> 12)) & 0xFFFF;
      int64_t e = 0;
      switch (n.shape) {
        // Rises until angle p2, then falls, between about -4096 and 4096. With p2 = 32768, angle
        // 16384 gives (16384 << 15) / 8192 - 65536 = 0, the middle of the rise. The divisors are
        // kept at 1 or more for a p2 near either end.
        case SYNTH_TRIANGLE: {
          const int64_t d = p2;
          if (a < d)
            e = (((a << 15) / std::max<int64_t>(d / 4, 1)) - 65536) >> 4;
          else
            e = ((((65536 - a) << 15) / std::max<int64_t>((65539 - d) / 4, 1)) - 65536) >> 4;
          break;
        }
        case SYNTH_PULSE:
          e = a < p2 ? 4096 : -4096;
          break;
        case SYNTH_SINE:
          e = static_cast<int64_t>(std::sin(static_cast<double>(a) * 3.1415 * 2 / 65536) * 65536) >> 4;
          break;
        case SYNTH_NOISE:
          if (p2 == 0) {
            e = noise[a / 128] >> 4;
          } else {
            // The pitch sets how far the walk may step, and a pull towards 0 grows with it. For st
            // = 100, r is 2500 and q is 104, so the walk keeps 103/104 of its value; from r =
            // 131073 on it keeps nothing.
            const int64_t st = std::max<int64_t>(slide + p0, 0) >> 9;
            const int64_t sq = std::min<int64_t>(st * st, int64_t{1} << 40);
            const uint32_t r = static_cast<uint32_t>(std::min<int64_t>(sq >> 2, INT32_MAX));
            int64_t w = int64_t{kelm_random(r)} + walk[v] - int64_t{kelm_random(r)};
            if (sq >= 4) {
              const int64_t q = r ? 262144 / r : 0;
              w = q ? w * (q - 1) / q : 0;
            }
            walk[v] = std::clamp<int64_t>(w, -CYCLE, CYCLE);
            e = walk[v] >> 4;
          }
          break;
        case SYNTH_WAVETABLE: {
          // Interpolates between entries k and k + 1. A sound of one cycle holds its last entry
          // instead of gliding back to the first. An entry of 120 is full scale: 65536 * 120 / 120
          // >> 4 = 4096.
          const int64_t k = a * size / 65536;
          const int64_t g = a - k * 65536 / size, w = 65536 / size;
          const int64_t next = one_cycle && k == size - 1 ? n.table[k] : n.table[(k + 1) % size];
          e = (size * (g * next + (w - g) * n.table[k]) / 120) >> 4;
          break;
        }
        case SYNTH_SEMITONES: {
          // p2 is a plain integer here that multiplies the table's offsets from note 49; 0 and
          // values above 30 count as 1.
          const int64_t m = p2 == 0 || p2 > 30 ? 1 : p2;
          const int64_t st = m * n.table[(a * size) >> 16];
          const int note = static_cast<int>(std::clamp<int64_t>(49 + st, -1, 255));
          e = kelm_fdiv(get_delta(note, 0), get_delta(49, 0)) >> 4;
          break;
        }
        case SYNTH_SAMPLE:
          if (sample_source) {
            // One cycle walks 256 samples of the source and the cycle count carries on from there;
            // f blends two neighbours in 4096ths. Beyond the source's end the last sample is held.
            const int64_t index = (phase[v] >> 20) + 256 * cycles[v], f = (phase[v] >> 8) % 4096;
            const int64_t i0 = std::clamp<int64_t>(index, 0, len - 1),
                          i1 = std::clamp<int64_t>(index + 1, 0, len - 1);
            e = ((4096 - f) * sample_source[i0] + f * sample_source[i1]) >> 16;
          }
          break;
        default:
          // last starts at 0, so an unknown shape stays silent.
          e = last[v] >> 4;
          break;
      }
      // Shapes peak near 4096, 1.0 without its low four bits. At p1 = 1.0 this gives 4096 * 4096,
      // and the shift by 8 below restores 65536.
      e *= p1 >> 4;
      e = std::clamp<int64_t>(e, -(int64_t{1} << 44), int64_t{1} << 44);
      const int64_t contribution = v == 0 ? e >> 8 : ((e >> 12) * (gain[v] >> 4)) >> 8;
      last[v] = std::clamp<int64_t>(contribution, INT32_MIN, INT32_MAX);
      sum += last[v];
      const int64_t step = v == 0 ? p0 : fmul64(p0, ratio[v]);
      // Equals step + slide, but at least 0: a downward slide or negative ratio stops the phase
      // and does not run it backwards. The cap of one CYCLE means a single wrap below is enough.
      phase[v] += std::clamp<int64_t>(step + std::max(slide, -step), 0, CYCLE);
      if (phase[v] >= CYCLE) {
        cycles[v]++;
        if (one_cycle) {
          // Parks the phase at the end of the cycle, so the shape holds its final angle.
          phase[v] = CYCLE - 1;
        } else {
          phase[v] %= CYCLE;
          // The noise table is shared by the voices, so voice 0 alone renews it.
          if (v == 0 && n.shape == SYNTH_NOISE && n.loop) fill_noise();
        }
      }
    }
    out[i] = clamp32(sum);
  }
}

// Two passes over the same buffer: a high-pass steered by p2, then a low-pass steered by p1.
// evaluate() guarantees at least one sample, so y[0] exists.
void Graph::filter(kelm_synth_node &n, int32_t *y) {
  const int32_t *x = input(n, 0);
  if (!x) return;
  y[0] = x[0];
  for (int i = 1; i < s->length; i++) {
    const int64_t g = std::clamp<int64_t>(value(n.p[2], i), 0, ONE);
    // p2 = 0 gives 16384, a factor of 1 that passes the input as it is; p2 = 1.0 gives 12288, a
    // factor of 0.75.
    const int64_t coef = (4 * ONE - fmul64(g, g)) >> 4;
    y[i] = clamp32((coef * (int64_t{x[i]} + y[i - 1] - x[i - 1])) >> 14);
  }
  int64_t r = y[0];
  for (int i = 0; i < s->length; i++) {
    const int64_t p1 = value(n.p[1], i);
    // A negative openness would weigh the running value above 1 and grow it without end: such
    // samples pass unchanged, as those above 1.0 do.
    if (p1 <= ONE && p1 >= 0) {
      const int64_t h = p1 / 2;
      // The new sample weighs about the cube of p1. At 0.5, c is 14336: 7/8 of the running value
      // and 1/8 of the sample. At 1.0 c is 0 and the sample passes; at 0 the running value is
      // held.
      const int64_t c = (65536 - ((h * ((h * h) >> 15)) >> 14)) >> 2;
      r = (r * c + int64_t{y[i]} * (16384 - c)) / 16384;
      y[i] = clamp32(r);
    } else {
      // Follows the unfiltered signal, so filtering resumes from the current level without a jump.
      r = y[i];
    }
  }
}

// Sums taps of the input, tap j lying j * gap samples back with gain ratio^j. Tap 0 is the input
// itself, so a count of 1 copies it and 0 or less gives silence.
void Graph::delay(kelm_synth_node &n, int32_t *y) {
  const int32_t *x = input(n, 0);
  if (!x) return;
  const int64_t len = s->length;
  for (int64_t i = 0; i < len; i++) {
    const int64_t gap = value(n.p[1], static_cast<int>(i)) / 2, ratio = value(n.p[2], static_cast<int>(i));
    const int64_t taps = std::min<int64_t>(value(n.p[3], static_cast<int>(i)), MAX_TAPS);
    const int64_t scale_by = value(n.p[4], static_cast<int>(i));
    const bool scaled = scale_by != 0 && scale_by != ONE;
    int64_t gain = ONE, scale = ONE, sum = 0;
    for (int64_t j = 0; j < taps; j++) {
      // Positions far outside the buffer all read nothing: keep them small enough to scale.
      int64_t at = std::clamp<int64_t>(i - j * gap, -CYCLE, CYCLE);
      // Unscaled taps only move further back: once one lies before the start, all later do.
      if (!scaled && at < 0 && gap >= 0) break;
      // Multiplies the position itself by scale_by^j: at 2.0, tap 1 reads (i - gap) * 2. Such taps
      // can move back into the buffer, hence no early exit for them above.
      if (scaled) at = fmul64(at, scale);
      if (at >= 0 && at < len) sum += fmul64(gain, x[at]);
      gain = std::clamp<int64_t>(fmul64(gain, ratio), -CYCLE, CYCLE);
      if (scaled) scale = std::clamp<int64_t>(fmul64(scale, scale_by), -CYCLE, CYCLE);
      // With a ratio of 0.5 this ends after eight taps. A negative ratio ends after the first,
      // since its gain is below 256 at once.
      if (gain <= 256) break;
    }
    y[i] = clamp32(sum);
  }
}

void Graph::clip(kelm_synth_node &n, int32_t *y) {
  const int32_t *x = input(n, 0);
  if (!x) return;
  for (int i = 0; i < s->length; i++) {
    // The lower limit is applied last and wins when the limits cross: p1 = 1000 and p2 = 2000 give
    // 2000.
    int64_t v = std::max(std::min<int64_t>(x[i], value(n.p[1], i)), value(n.p[2], i));
    const int64_t p3 = value(n.p[3], i);
    // Quantises towards 0 in steps of 16384 / q. For p3 = 4096, q is 1024 and the step 16, so 100
    // becomes 96. Values from -3 to 3 would make q 0 and divide by it.
    if (p3 < -3 || p3 > 3) {
      const int64_t q = p3 / 4;
      v = (q * v / 16384 * 16384) / q;
    }
    y[i] = clamp32(v);
  }
}

void Graph::mix(kelm_synth_node &n, int32_t *y) {
  const int len = s->length;
  for (int i = 0; i < len; i++) {
    // An input without a modulator adds its base as a constant.
    const int64_t in = value(n.p[0], i) + value(n.p[1], i) + value(n.p[2], i) + value(n.p[3], i);
    y[i] = clamp32((value(n.p[4], i) >> 4) * in / 4096);
  }
  if (n.p[6].base == 0 || len < 2) return;
  // Seamless loop: weight by a triangle (0 at both ends, 1 in the middle), fold the second half
  // onto the first and repeat it.
  const int half = len / 2;
  // Scales the ramp down until its top is at most 4096.
  int shift = 0;
  while ((half >> shift) > 4096) shift++;
  const int64_t top = std::max(half >> shift, 1);
  for (int i = 0; i < len; i++) {
    // With 16 samples top is 8: sample 2 weighs 2/8 and its partner 10 weighs 5/8, so the folded
    // pair keeps a nearly constant total.
    const int64_t from_end = std::min(i, len - 1 - i) >> shift;
    y[i] = clamp32(int64_t{y[i]} * std::min<int64_t>(from_end * ONE / top, ONE) / ONE);
  }
  for (int i = 0; i < half; i++) {
    y[i] = clamp32(int64_t{y[i]} + y[i + half]);
    y[i + half] = y[i];
  }
}

void free_buffers(kelm_synth *s) {
  for (kelm_synth_node &n : s->nodes) {
    kelm_free(n.buffer);
    n.buffer = nullptr;
    n.busy = 0;
  }
}

// Without a given sound, the synth's own is created once and reused by later renders until the
// buffers are cleared.
void write_output(kelm_synth *s, KelmSound *sound) {
  if (s->output_node < 0) return;
  if (!sound) {
    if (!s->output) s->output = kelm_create_sound(s->length / 4, 16);
    sound = s->output;
  }
  const kelm_synth_node &n = s->nodes[s->output_node];
  if (!sound || sound->bits != 16 || !n.buffer) return;
  auto *out = reinterpret_cast<int16_t *>(kelm_sound_lock(sound));
  // The shorter of the two decides; samples of a longer sound past count stay as they were.
  const int count = std::min(sound->sample_count, s->length / 4);
  if (out) {
    const int32_t *b = n.buffer;
    for (int i = 0; i < count; i++) {
      const int64_t v = (int64_t{b[4 * i]} + b[4 * i + 1] + b[4 * i + 2] + b[4 * i + 3]) / 4;
      // A node value of 1.0 is 65536 and clips here; full scale is reached at about 0.5.
      out[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32767, 32767));
    }
    // The fades would dip at the join of a loop that mix() has already made continuous.
    const bool seamless = n.kind == SYNTH_PROCESSOR && n.shape == SYNTH_MIX && n.p[6].base != 0;
    if (!seamless && count > 256)
      for (int k = 0; k < 256; k++) {
        out[k] = static_cast<int16_t>(out[k] * k / 256);
        out[count - 1 - k] = static_cast<int16_t>(out[count - 1 - k] * k / 256);
      }
  }
  kelm_sound_release(sound);
}

}  // namespace

kelm_synth *kelm_create_synth(int n) {
  auto *s = static_cast<kelm_synth *>(kelm_calloc_item(sizeof(kelm_synth)));
  // Multiplied in 64 bits so that a large n saturates; a negative one gives an empty synth.
  if (s) s->length = static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} * 4, 0, INT32_MAX));
  return s;
}

void kelm_synth_clear_buffers(kelm_synth *s) {
  if (!s) return;
  if (s->output) {
    // Stopped before it is destroyed, so no channel goes on playing freed samples.
    kelm_stop_sound(s->output);
    kelm_destroy_sound(s->output);
    s->output = nullptr;
  }
  free_buffers(s);
}

void kelm_destroy_synth(kelm_synth *s) {
  if (!s) return;
  kelm_synth_clear_buffers(s);
  kelm_free_item(s);
}

// Does one step of a render that kelm_synth_generate or a caller began by setting rendering to 1
// and next_node to 0: 32 calls for the nodes, then one that writes the sound.
int kelm_synth_generate_slice(kelm_synth *s, KelmSound *sound, int flags) {
  if (!s || !s->rendering) return 0;
  kelm_random_save();
  // Seeded anew in each slice, so the result does not depend on what else draws random numbers
  // between slices; the save and restore keep those other sequences undisturbed.
  kelm_srand(static_cast<uint32_t>(s->seed));
  if (s->next_node <= 0) {
    s->next_node = 0;
    s->output_node = -1;
    free_buffers(s);
  }
  if (s->next_node < KELM_SYNTH_NODES) {
    const int k = s->next_node++;
    // A node already evaluated as a modulator is passed over. The output is thus the last node
    // that no earlier one pulled in: if node 0 uses node 1 and the rest are empty, node 0 is
    // heard.
    if (s->nodes[k].kind != SYNTH_EMPTY && !s->nodes[k].buffer) {
      s->output_node = k;
      Graph{s}.evaluate(k);
    }
  } else {
    s->rendering = 0;
    s->next_node = 0;
    write_output(s, sound);
    if (!(flags & KELM_SYNTH_KEEP_BUFFERS)) free_buffers(s);
  }
  kelm_random_restore();
  return 0;
}

int kelm_synth_generate(kelm_synth *s, KelmSound *sound, int flags) {
  if (!s) return 0;
  s->rendering = 1;
  s->next_node = 0;
  while (s->rendering) kelm_synth_generate_slice(s, sound, flags);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The "CSYN" chunk: the record's length and seed, version 1, 0, the node count (16), then per
// node its kind, shape and loop, a 0 where the record's buffer was, the table size and bytes,
// and 8 parameters of base, modulator and mode.

namespace {
constexpr int STORED_NODES = 16, STORED_PARAMS = 8;
}

int kelm_serialise_synth(const kelm_synth *s, KelmFile *f) {
  if (!s || !f) return 1;
  bool ok = kelm_fwrite("CSYN", 1, 4, f) == 4;
  kelm_fwrite_int32(0, f);
  const int32_t head[] = {s->length, s->seed, 1, 0, STORED_NODES};
  kelm_fwrite_int32s(head, 5, f);
  for (int k = 0; k < STORED_NODES; k++) {
    const kelm_synth_node &n = s->nodes[k];
    // Clamped so that the stored size always matches the table bytes that follow it.
    const int size = std::clamp(n.table_size, 0, KELM_SYNTH_TABLE);
    const int32_t fields[] = {n.kind, n.shape, n.loop, 0, size};
    kelm_fwrite_int32s(fields, 5, f);
    if (size > 0) ok = ok && kelm_fwrite(n.table, 1, size, f) == size;
    kelm_fwrite_int32(STORED_PARAMS, f);
    for (int j = 0; j < STORED_PARAMS; j++) {
      const int32_t p[] = {n.p[j].base, n.p[j].modulator, n.p[j].mode};
      kelm_fwrite_int32s(p, 3, f);
    }
  }
  return ok ? 0 : 1;
}

// Expects f just behind the tag and the word after it, at the record's length. The caller owns the
// result.
kelm_synth *kelm_read_synth(KelmFile *f, int64_t left) {
  // Every count is checked against the record and every read against the bytes present.
  auto take = [&](int64_t n) {
    if (n < 0 || n > left) return false;
    left -= n;
    return true;
  };
  if (!take(20)) return nullptr;
  int32_t head[5];
  kelm_fread_int32s(head, 5, f);
  if (head[0] < 0 || head[0] > KELM_SYNTH_MAX_LENGTH || head[4] < 0 || head[4] > KELM_SYNTH_NODES)
    return nullptr;
  kelm_synth *s = kelm_create_synth(0);
  if (!s) return nullptr;
  // Set directly, because the stored length already counts internal samples and kelm_create_synth
  // would multiply it by 4.
  s->length = head[0];
  s->seed = head[1];
  for (int k = 0; k < head[4]; k++) {
    kelm_synth_node &n = s->nodes[k];
    int32_t fields[5];
    if (!take(20)) break;
    kelm_fread_int32s(fields, 5, f);
    // Kind, shape and modes are taken unchecked: evaluate() and modulator_on() treat unknown ones
    // as silence or as off.
    n.kind = fields[0];
    n.shape = fields[1];
    n.loop = fields[2];
    n.table_size = fields[4];
    // Takes the table and the parameter count behind it together.
    if (n.table_size < 0 || n.table_size > KELM_SYNTH_TABLE || !take(n.table_size + 4)) break;
    kelm_fread(n.table, 1, n.table_size, f);
    const int32_t params = kelm_fread_int32(f);
    if (params < 0 || params > KELM_SYNTH_PARAMS || !take(int64_t{params} * 12)) break;
    for (int j = 0; j < params; j++) {
      int32_t p[3];
      kelm_fread_int32s(p, 3, f);
      n.p[j] = {p[0], 0, p[1], p[2]};
    }
    // Success is decided here; every break above leads to the destruction of the half-read synth
    // below.
    if (k == head[4] - 1) return s;
  }
  if (head[4] == 0) return s;
  kelm_destroy_synth(s);
  return nullptr;
}
