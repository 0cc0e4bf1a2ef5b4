// The sound source: pitch to phase increment, the wavetable oscillator, and the operations
// that join a child's buffer into its parent's (also in the split form that places a child
// left and right at once).
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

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

// The oscillator's loop for one node from sample `first` on, its modulation input and its
// sample reads fixed for the whole buffer: `direct` when the wave lies inside the mirror without
// wrapping, so each sample is one 16-bit read; otherwise every byte address wraps as the
// mirror's reads do.
template <bool modulated, bool direct>
static int64_t osc_loop(const SonqMixer &m, NodeState &node, int32_t first, int32_t count, int64_t base,
                        int64_t mask, int64_t pos, int32_t amp, int shift) {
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
  for (int32_t i = first; i < count; i++) {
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

namespace {

// Whether two runs of `count` samples share none, compared as addresses since the buffers may
// be different objects.
bool runs_apart(const int16_t *a, const int16_t *b, int32_t count) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  uintptr_t n = uintptr_t(count) * sizeof(int16_t);
  return x + n <= y || y + n <= x;
}

// What one buffer of an oscillator reads: the wave, the phase mask, the phase offset and the
// volume, all fixed for the buffer.
struct OscPlan {
  int32_t amp;
  int32_t bits;
  int64_t base;
  int64_t mask;
  int64_t offset;
  int64_t pos;  // the start phase, less the offset
  int shift;
  bool direct;  // every index the loop reads is below 2^bits: the wave lies inside the mirror
};

OscPlan plan_osc(const NodeState &node) {
  OscPlan p;
  p.amp = low32(wshl(node.val[0], 8)) >> 16;
  p.bits = std::clamp(node.wt_bits, 0, 15);
  int64_t wave = ((int64_t(node.val[4] >> 16) & 0xFF) * node.wt_count) >> 8;
  p.base = int64_t(node.wt_addr) + 2 * wave * node.wt_len;
  p.mask = (int64_t(1) << (p.bits + 16)) - 1;
  p.offset = (int64_t(int16_t(node.val[5] >> 16)) + 128) * (int64_t(1) << (p.bits + 8));
  p.pos = wsub(node.phase & p.mask, p.offset);
  p.shift = std::max(node.fm_shift, -4) + 6;
  p.direct = std::endian::native == std::endian::little && p.base >= 0 &&
             p.base + 2 * (int64_t(1) << p.bits) <= int64_t(SONQ_RAM_SIZE);
  return p;
}

int64_t run_osc(const SonqMixer &m, NodeState &node, const OscPlan &p, int64_t pos, int32_t first,
                int32_t count) {
  if (node.mod_input != nullptr)
    return p.direct ? osc_loop<true, true>(m, node, first, count, p.base, p.mask, pos, p.amp, p.shift)
                    : osc_loop<true, false>(m, node, first, count, p.base, p.mask, pos, p.amp, p.shift);
  return p.direct ? osc_loop<false, true>(m, node, first, count, p.base, p.mask, pos, p.amp, p.shift)
                  : osc_loop<false, false>(m, node, first, count, p.base, p.mask, pos, p.amp, p.shift);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SONQ_WIDE_OSC 1

// Eight samples at a time on machines with 256-bit integer vectors. Only the low 31 bits of the
// phase are ever read, so it is carried in 32-bit lanes. One 32-bit read at a sample's index
// brings the sample and the one after it; where the next index wraps to the start of the wave,
// the wave's first sample takes its place. The interpolation is done as a*(65536-f) + b*f, whose
// products and sum stay within 32 bits, so it equals the plain loop's a + ((b-a)*f >> 16).
// Returns the phase after `blocks` * 8 samples.
__attribute__((target("avx2"))) int64_t osc_wide(const uint8_t *wave, int32_t bits, uint32_t mask,
                                                 int64_t pos, int64_t dx, const int16_t *mod, int shift,
                                                 int32_t amp, int16_t *out, int32_t blocks) {
  const __m256i vmask = _mm256_set1_epi32(int32_t(mask));
  const __m256i last = _mm256_set1_epi32((1 << bits) - 1);
  int16_t w0;
  memcpy(&w0, wave, 2);
  const __m256i first = _mm256_set1_epi32(w0);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i unit = _mm256_set1_epi32(0x10000);
  const __m256i vamp = _mm256_set1_epi32(amp);
  const __m256i vdx = _mm256_set1_epi32(int32_t(uint32_t(uint64_t(dx))));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i steps = _mm256_mullo_epi32(vdx, lane);
  const __m128i mshift = _mm_cvtsi32_si128(std::min(shift, 12));
  uint32_t p = uint32_t(uint64_t(pos));
  for (int32_t k = 0; k < blocks; k++) {
    __m256i at;
    if (mod == nullptr) {
      at = _mm256_add_epi32(_mm256_set1_epi32(int32_t(p)), steps);
      p += uint32_t(uint64_t(dx)) * 8;
    } else {
      // Each sample's step is dx plus its modulation; the phases are the running sum before it.
      __m128i m16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mod + 8 * k));
      __m256i inc = _mm256_add_epi32(vdx, _mm256_sll_epi32(_mm256_cvtepi16_epi32(m16), mshift));
      __m256i sum = _mm256_add_epi32(inc, _mm256_slli_si256(inc, 4));
      sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
      __m256i carry = _mm256_shuffle_epi32(sum, 0xFF);
      sum = _mm256_add_epi32(sum, _mm256_permute2x128_si256(carry, carry, 0x08));
      at = _mm256_add_epi32(_mm256_set1_epi32(int32_t(p)), _mm256_sub_epi32(sum, inc));
      p += uint32_t(_mm256_extract_epi32(sum, 7));
    }
    at = _mm256_and_si256(at, vmask);
    __m256i idx = _mm256_srli_epi32(at, 16);
    __m256i f = _mm256_and_si256(at, low16);
    alignas(32) uint32_t ix[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(ix), idx);
    auto rd = [&](int j) {
      int32_t v;
      memcpy(&v, wave + 2 * ix[j], 4);
      return v;
    };
    __m128i lo = _mm_insert_epi32(
        _mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(rd(0)), rd(1), 1), rd(2), 2), rd(3), 3);
    __m128i hi = _mm_insert_epi32(
        _mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(rd(4)), rd(5), 1), rd(6), 2), rd(7), 3);
    __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
    __m256i b = _mm256_blendv_epi8(_mm256_srai_epi32(pair, 16), first, _mm256_cmpeq_epi32(idx, last));
    __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_sub_epi32(unit, f)), _mm256_mullo_epi32(b, f));
    v = _mm256_srai_epi32(v, 16);
    __m256i r = _mm256_srai_epi32(_mm256_mullo_epi32(v, vamp), 14);
    r = _mm256_srai_epi32(_mm256_slli_epi32(r, 16), 16);  // the low 16 bits, as the plain loop keeps
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(r, r), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * k), _mm256_castsi256_si128(packed));
  }
  return p;  // only the bits under the mask are read from here on
}

bool wide_osc_available() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

}  // namespace

void render_node_tick_osc_reference(const SonqMixer &m, NodeState &node, int32_t count) {
  count = std::clamp(count, 0, SONQ_BUFFER_SAMPLES);
  OscPlan p = plan_osc(node);
  int64_t pos = run_osc(m, node, p, p.pos, 0, count);
  node.phase = wadd(pos, p.offset) & p.mask;
}

void render_node_tick_osc(const SonqMixer &m, NodeState &node, int32_t count) {
  count = std::clamp(count, 0, SONQ_BUFFER_SAMPLES);
  OscPlan p = plan_osc(node);
  int64_t pos = p.pos;
  int32_t done = 0;
#ifdef SONQ_WIDE_OSC
  // The wide loop reads two bytes past the sample it is at, so the wave must end two bytes
  // before the mirror does; a modulation buffer that overlaps the output is read sample by
  // sample as the plain loop reads it.
  const int16_t *mod = node.mod_input;
  if (!m.reference_loops && p.direct && (mod == nullptr || runs_apart(mod, node.output, count)) &&
      count >= 8 && p.base + 2 * (int64_t(1) << p.bits) + 2 <= int64_t(SONQ_RAM_SIZE) &&
      wide_osc_available()) {
    int32_t blocks = count / 8;
    pos = osc_wide(m.ram + p.base, p.bits, uint32_t(p.mask), pos, node.dx, mod, p.shift, p.amp, node.output,
                   blocks);
    done = blocks * 8;
  }
#endif
  pos = run_osc(m, node, p, pos, done, count);
  node.phase = wadd(pos, p.offset) & p.mask;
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
  int32_t i = 0;
#ifdef __SSE2__
  // A saturating 16-bit add stops at -32,768 and 32,767; raising the floor by one gives the
  // symmetric range the sum is clamped to. Only buffers that are apart, or one and the same,
  // are added eight at a time.
  if (src == dst || runs_apart(src, dst, count)) {
    const __m128i floor = _mm_set1_epi16(-32767);
    for (; i + 8 <= count; i += 8) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_max_epi16(_mm_adds_epi16(a, b), floor));
    }
  }
#endif
  for (; i < count; i++) dst[i] = clamp_sample(int32_t(dst[i]) + src[i]);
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
