// The sound source: pitch to phase increment, the wavetable oscillator, and the operations
// that join a child's buffer into its parent's (also in the split form that places a child
// left and right at once).
#include <algorithm>
#include <bit>
#include <cstring>

#include "workstation/synth/fixed.h"
#include "workstation/synth/synth.h"

using namespace sonq;

// One octave from C to C in Hz (entry 11 is 985: the tuning the sound files were made with).
static constexpr int64_t sonq_note_dx[13] = {523, 554, 587, 622, 659, 698, 740,
                                             784, 831, 880, 932, 985, 1046};

static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t sonq_get_dx_for_note(int32_t pitch, int32_t fine) {
  int64_t n = pitch >> 16;
  int64_t c = int64_t(pitch & 0xFFFF) * 256 + fine;
  n += floor_div(c, 1 << 24);
  c -= floor_div(c, 1 << 24) << 24;
  // Octaves -21 .. 31 keep the table products inside 64 bits.
  n = std::clamp<int64_t>(n, -252, 383);
  int64_t s = n - floor_div(n, 12) * 12, o = floor_div(n, 12);
  int64_t l = c >> 8;
  int64_t a = (sonq_note_dx[s] << (o + 21)) / 44100;
  int64_t b = (sonq_note_dx[s + 1] << (o + 21)) / 44100;
  return (a * (65536 - l) + b * l) >> 16;
}

// The oscillator's loop for one node, its modulation input and its sample reads fixed for the
// whole buffer: `direct` when the wave lies inside the mirror without wrapping, so each sample
// is one 16-bit read; otherwise every byte address wraps as the mirror's reads do.
template <bool modulated, bool direct>
static int64_t osc_loop(const SonqMixer &m, NodeState &node, int32_t count, int64_t base, int64_t mask,
                        int64_t pos, int32_t amp, int shift) {
  auto sample = [&](int64_t index) -> int64_t {
    if constexpr (direct) {
      int16_t v;
      memcpy(&v, m.ram + base + 2 * index, 2);
      return v;
    } else {
      return sonq_ram_s16(m, base + 2 * index);
    }
  };
  const int64_t dx = node.dx;
  const int64_t mod_scale = int64_t(1) << std::min(shift, 12);
  const int16_t *mod = node.mod_input;
  int16_t *out = node.output;
  for (int32_t i = 0; i < count; i++) {
    pos &= mask;
    int64_t a = sample(pos >> 16);
    int64_t b = sample(((pos + 0x10000) & mask) >> 16);
    int32_t v = int32_t(a + (((b - a) * (pos & 0xFFFF)) >> 16));
    out[i] = low16((v * amp) >> 14);
    pos = wadd(pos, dx);
    if constexpr (modulated) pos = wadd(pos, int64_t(mod[i]) * mod_scale);
  }
  return pos;
}

void render_node_tick_osc(const SonqMixer &m, NodeState &node, int32_t count) {
  count = std::clamp(count, 0, SONQ_BUFFER_SAMPLES);
  int32_t amp = low32(wshl(node.val[0], 8)) >> 16;
  int32_t bits = std::clamp(node.wt_bits, 0, 15);
  int64_t wave = ((int64_t(node.val[4] >> 16) & 0xFF) * node.wt_count) >> 8;
  int64_t base = int64_t(node.wt_addr) + 2 * wave * node.wt_len;
  int64_t mask = (int64_t(1) << (bits + 16)) - 1;
  int64_t offset = (int64_t(int16_t(node.val[5] >> 16)) + 128) * (int64_t(1) << (bits + 8));
  int64_t pos = wsub(node.phase & mask, offset);
  int shift = std::max(node.fm_shift, -4) + 6;
  // every index the loop reads is below 2^bits
  const bool direct = std::endian::native == std::endian::little && base >= 0 &&
                      base + 2 * (int64_t(1) << bits) <= int64_t(SONQ_RAM_SIZE);
  if (node.mod_input != nullptr)
    pos = direct ? osc_loop<true, true>(m, node, count, base, mask, pos, amp, shift)
                 : osc_loop<true, false>(m, node, count, base, mask, pos, amp, shift);
  else
    pos = direct ? osc_loop<false, true>(m, node, count, base, mask, pos, amp, shift)
                 : osc_loop<false, false>(m, node, count, base, mask, pos, amp, shift);
  node.phase = wadd(pos, offset) & mask;
}

void render_node_tick(const SonqMixer &m, NodeState &node, int32_t count) {
  count = std::clamp(count, 0, SONQ_BUFFER_SAMPLES);
  if ((node.flags & NODE_FLAG_MUTE) || node.kind == NODE_EMPTY) {
    std::memset(node.output, 0, size_t(count) * 2);
  } else if (node.kind == NODE_OSC) {
    render_node_tick_osc(m, node, count);
  }
}

static int mul_shift(int32_t shift_adjust) { return std::clamp(15 - shift_adjust, 0, 31); }

void add_buffer(int16_t *dst, const int16_t *src, int32_t count) {
  for (int32_t i = 0; i < count; i++) dst[i] = clamp_sample(int32_t(dst[i]) + src[i]);
}

void mul_buffer(int16_t *dst, const int16_t *src, int32_t count, int32_t shift_adjust) {
  int sh = mul_shift(shift_adjust);
  for (int32_t i = 0; i < count; i++) dst[i] = clamp_sample((int32_t(dst[i]) * src[i]) >> sh);
}

void xor_buffer(int16_t *dst, const int16_t *src, int32_t count) {
  for (int32_t i = 0; i < count; i++) dst[i] = int16_t(dst[i] ^ src[i]);
}

void or_buffer(int16_t *dst, const int16_t *src, int32_t count) {
  for (int32_t i = 0; i < count; i++) dst[i] = int16_t(dst[i] | src[i]);
}

// The child scaled by a pan gain (4,096 is unity), as a 32-bit value.
static int32_t scaled(int32_t gain, int16_t s) { return low32(int64_t(gain) * s / 4096); }

template <typename Join>
static void split(int16_t *left, int16_t *right, int32_t gl, int32_t gr, const int16_t *src, int32_t count,
                  Join join) {
  for (int32_t i = 0; i < count; i++) left[i] = join(left[i], scaled(gl, src[i]));
  for (int32_t i = 0; i < count; i++) right[i] = join(right[i], scaled(gr, src[i]));
}

void add_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right,
                      const int16_t *src, int32_t count) {
  split(left, right, gain_left, gain_right, src, count,
        [](int16_t d, int32_t s) { return clamp_sample(int64_t(d) + s); });
}

void mul_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right,
                      const int16_t *src, int32_t count, int32_t shift_adjust) {
  int sh = mul_shift(shift_adjust);
  split(left, right, gain_left, gain_right, src, count,
        [sh](int16_t d, int32_t s) { return clamp_sample(low32(int64_t(d) * s) >> sh); });
}

void xor_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right,
                      const int16_t *src, int32_t count) {
  split(left, right, gain_left, gain_right, src, count, [](int16_t d, int32_t s) { return low16(d ^ s); });
}

void or_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right, const int16_t *src,
                     int32_t count) {
  split(left, right, gain_left, gain_right, src, count, [](int16_t d, int32_t s) { return low16(d | s); });
}
