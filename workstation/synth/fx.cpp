// Effect nodes, which work in place on their parent's buffer (filter, echo, wave-shaping gain),
// and the pan law that places oscillators and channels left and right.
#include <algorithm>
#include <array>

#include "workstation/synth/fixed.h"
#include "workstation/synth/synth.h"

using namespace sonq;

namespace {

// The pan curve through its fixed points; between them the gain falls in a straight line.
constexpr std::array<int32_t, 256> make_stereo_contrib() {
  constexpr int32_t idx[] = {0, 1, 16, 32, 64, 96, 127, 128, 129, 160, 192, 224, 240, 254, 255};
  constexpr int32_t gain[] = {4096, 4095, 4072, 4041, 3927, 3690, 3289, 3272,
                              3256, 2653, 1857, 941,  458,  31,   0};
  std::array<int32_t, 256> t{};
  for (int k = 0; k + 1 < 15; k++)
    for (int i = idx[k]; i <= idx[k + 1]; i++)
      t[i] = gain[k] + (gain[k + 1] - gain[k]) * (i - idx[k]) / (idx[k + 1] - idx[k]);
  return t;
}

}  // namespace

extern const std::array<int32_t, 256> stereo_contrib = make_stereo_contrib();

namespace {

int16_t *parent_buffer(NodeState &parent) { return parent.output; }

}  // namespace

void get_stereo_contributions(int32_t pan, int32_t *left, int32_t *right) {
  if (pan < -127) {
    *left = 4095;
    *right = 0;
    return;
  }
  int32_t p = std::min(pan, 127) + 128;
  *left = stereo_contrib[p];
  *right = stereo_contrib[256 - p];
}

// Resonance damping from the 8.8 resonance value. The divisor is zero only for values that a
// wrapped parameter can reach (-1,041 and -1,040); those get no resonance rather than a fault.
static int64_t resonance_damping(int64_t f) {
  int64_t d = ((f + f * f / 65536) / 2 + 512) * 128;
  return d == 0 ? 65536 : (int64_t(1) << 32) / d;
}

void apply_fx_filter(NodeState &parent, NodeState &node, int32_t count) {
  int16_t *buf = parent_buffer(parent);
  int64_t u0 = (node.val[0] >> 8) & 0xFFFF, u1 = (node.val[1] >> 8) & 0xFFFF, f = node.val[2] >> 8;
  int64_t k = ((65536 - u0) * (65536 - u0)) >> 16;
  int64_t r = 65536 - ((u1 * u1) >> 16);
  int64_t g = resonance_damping(f);
  int64_t l = node.flt_low, mid = node.flt_band, h = node.flt_high;
  // The states are 64-bit and wrap rather than fault when a wild setting makes them run away.
  for (int32_t i = 0; i < count; i++) {
    int64_t x = buf[i];
    mid = wadd(mid, wmul(wsub(wsub(x, l), mid), g) / 65536);
    int64_t l2 = wadd(l, wmul(k, mid) / 65536);
    h = wmul(wsub(wadd(h, l2), low32(l)), r) / 65536;
    l = l2;
    buf[i] = clamp_sample(h);
  }
  node.flt_low = l;
  node.flt_band = mid;
  node.flt_high = h;
}

void apply_fx_2pole_filter(NodeState &parent, NodeState &node, int32_t count) {
  int16_t *buf = parent_buffer(parent);
  int64_t u0 = (node.val[0] >> 8) & 0xFFFF, f = node.val[2] >> 8;
  int64_t c = f * f / 65536;
  int64_t d = ((c + c * c / 65536) / 2 + 512) * 128;
  int64_t q = (int64_t(1) << 32) / nonzero(d);
  int64_t k = ((65536 - u0) * (65536 - u0)) >> 16;
  int64_t l = node.p2_low, mid = node.p2_band, o = node.p2_in;
  for (int32_t i = 0; i < count; i++) {
    o = wsub(wsub(buf[i], l), wmul(q, mid) / 65536);
    mid = wadd(mid, wmul(k, o) / 65536);
    l = wadd(l, wmul(k, mid) / 65536);
    buf[i] = clamp_sample(l);
  }
  node.p2_low = l;
  node.p2_band = mid;
  node.p2_in = o;
}

namespace {

// One pass of an echo over `count` samples: where it writes its line, where its read head starts
// and how fast it glides from the previous delay to this one, and the feedback's glide.
struct EchoSweep {
  int64_t h, rd, rate, f0, fstep;
};

EchoSweep echo_sweep(const NodeState &node, int32_t count) {
  int64_t d = node.val[0], fb = node.val[1] & 0xFFFFFF;
  EchoSweep e;
  e.h = node.echo_pos & 0x7FFF;
  int64_t s;
  if (node.echo_prev_delay < 0) {
    s = d * 126;
    e.rate = 0x10000;
  } else {
    s = node.echo_prev_delay * 126;
    e.rate = 0x10000 - (d * 126 - s) / count;
  }
  if (node.echo_prev_feedback < 0) {
    e.f0 = fb;
    e.fstep = 0;
  } else {
    e.f0 = node.echo_prev_feedback;
    e.fstep = (fb - node.echo_prev_feedback) / count;
  }
  e.rd = wsub(e.h * 65536, s) & 0x7FFFFFFF;
  return e;
}

}  // namespace

void apply_fx_echo(NodeState &parent, NodeState &node, int32_t count) {
  count = std::clamp(count, 0, SONQ_BUFFER_SAMPLES);
  if (count == 0) return;
  int16_t *in = parent_buffer(parent);
  int16_t *line = node.output;
  const EchoSweep e = echo_sweep(node, count);
  const int64_t h = e.h;
  // The line is a ring of 32,768 samples and count is at most that, so the `count` samples from
  // h are at most two runs: up to the ring's end, then on from its start.
  const int32_t run = int32_t(std::min<int64_t>(count, 0x8000 - h));
  std::copy(in, in + run, line + h);
  std::copy(in + run, in + count, line);
  int64_t rd = e.rd;
  for (int32_t i = 0; i < count; i++) {
    int64_t j = (h + i) & 0x7FFF;
    int64_t tap = line[rd >> 16];
    line[j] = clamp_sample(line[j] + tap * (e.f0 + i * e.fstep) / (int64_t(1) << 24));
    rd = wadd(rd, e.rate) & 0x7FFFFFFF;
  }
  std::copy(line + h, line + h + run, in);
  std::copy(line, line + (count - run), in + run);
  node.echo_pos = int32_t((h + count) & 0x7FFF);
  node.echo_prev_delay = node.val[0];
  node.echo_prev_feedback = node.val[1] & 0xFFFFFF;
}

void copy_echo_line_for(const NodeState &node, int16_t *to, const int16_t *from, int32_t count) {
  count = std::clamp(count, 0, SONQ_BUFFER_SAMPLES);
  if (count == 0) return;
  std::copy(from, from + count, to);
  const EchoSweep e = echo_sweep(node, count);
  int64_t rd = e.rd;
  for (int32_t i = 0; i < count; i++) {
    to[rd >> 16] = from[rd >> 16];
    rd = wadd(rd, e.rate) & 0x7FFFFFFF;
  }
}

void apply_fx_gain(const SonqMixer &m, NodeState &parent, NodeState &node, int32_t count) {
  int16_t *buf = parent_buffer(parent);
  int64_t a = 65536 + int64_t(node.val[0]) * 7 / 255;
  int64_t g = node.val[1] / 255;
  int64_t c = 65536 - node.val[2] / 255;
  int64_t lv = node.val[3] / 64;
  // A drive of zero only comes from a wrapped parameter; it reads as the smallest drive.
  int64_t t = wmul(c, 65536) / nonzero(a);
  int64_t hslope = 0;
  if (t != 65536) {
    int64_t q = wmul(65536 - c, 65536) / (65536 - t);
    if (g > 0x7FFF) {
      hslope = wmul(0x20000 - 2 * g, q) >> 16;
    } else {
      int64_t w = wmul(a - c, 65536) / (65536 - t);
      hslope = wadd(wmul(2 * g, q), wmul(65536 - 2 * g, w)) >> 16;
    }
  }
  for (int32_t i = 0; i < count; i++) {
    int64_t s = buf[i];
    int64_t sign = s < 0 ? -1 : 1;
    int64_t x = 2 * (s < 0 ? -s : s);
    int64_t y;
    if (x < t) {
      y = wmul(x, a) >> 16;
    } else if (g <= 0xFFFF) {
      y = wadd(wmul(x - t, hslope) >> 16, c);
    } else {
      int64_t y0 = wmul(x, a) >> 16;
      int64_t idx = (wmul(y0 - c, g - 65536) >> 17) & 0x3FFF;
      y = wmul(int64_t(m.gain_tri[idx]) * 2, c) >> 16;
    }
    int64_t z = (y > 0xFFFF || y < 0) ? 0x7FFF : y >> 1;
    buf[i] = clamp_sample(wmul(sign * z, lv) >> 16);
  }
}

void apply_fx_crush() {}

void apply_fx_node(const SonqMixer &m, NodeState &parent, NodeState &node, int32_t count) {
  switch (node.kind) {
    case NODE_FILTER:
      apply_fx_filter(parent, node, count);
      break;
    case NODE_ECHO:
      apply_fx_echo(parent, node, count);
      break;
    case NODE_GAIN:
      apply_fx_gain(m, parent, node, count);
      break;
    default:
      break;
  }
}
