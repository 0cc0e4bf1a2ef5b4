// Modulated parameters: once per tick every node's seven values are worked out from the
// channel's sounding state, the node's parent, random weights and three kinds of envelope.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "workstation/synth/fixed.h"
#include "workstation/synth/synth.h"

using namespace sonq;

namespace {

struct Envelope {
  // Bytes from 8 on mean different things by type: the ADSR reads 8 to 11, the LFO reads 12 and
  // 14, and a data envelope takes 8 to 23 as sixteen levels.
  uint8_t b[24];
  uint8_t type() const { return b[0]; }
  uint8_t flags() const { return b[1]; }
  uint8_t loop_start() const { return b[3]; }
  uint8_t loop_end() const { return b[4]; }
  bool loops() const { return loop_start() < loop_end(); }
  // Loop and start step apply to data envelopes, and to the others when they ask for it.
  bool steps() const { return (flags() & ENV_FLAG_LOOP_ALL) || (type() & 15) == ENV_DATA; }
};

Envelope read_envelope(const SonqMixer &m, int64_t addr) {
  Envelope e;
  // One copy where the record does not run past the top of the mirror, else byte by byte.
  uint64_t at = uint64_t(addr) & SONQ_RAM_MASK;
  if (at + sizeof e.b <= SONQ_RAM_SIZE) {
    std::memcpy(e.b, m.ram + at, sizeof e.b);
  } else {
    for (int i = 0; i < 24; i++) e.b[i] = sonq_ram_u8(m, addr + i);
  }
  return e;
}

// The low four bits of the record's last byte pick one of the current instrument's sixteen
// envelopes; its top two bits are the scale.
int64_t env_addr_of(const SonqChannel &chan, const uint8_t mval[4]) {
  return sonq_envelope_addr(sonq_instrument_addr(chan, chan.inst), mval[3] & 15);
}

}  // namespace

int64_t evaluate_envelope_adsr(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan,
                               int64_t held_level) {
  Envelope e = read_envelope(m, env_addr);
  if (!chan.note_on) {
    if (e.b[11] == 0) return 0;
    int64_t r = get_env_duration(e.b[11]);
    // Release falls in a line from the level last held: with r = 3 it gives 3/4, 2/4, 1/4 and then
    // 0 of held_level. The max keeps it at 0 afterwards.
    return held_level * std::max<int64_t>(r - chan.note_off_ticks, 0) / (r + 1);
  }
  int64_t a = get_env_duration(e.b[8]), dc = get_env_duration(e.b[9]), s = int64_t(e.b[10]) * 256;
  int64_t tt = t;
  // With a = 3 the attack gives 1/4, 2/4 and 3/4 of full, and the decay formula below gives
  // exactly full at tt = 3. The added ones also keep a zero duration from dividing by zero.
  if (tt < a) return (tt + 1) * SONQ_LEVEL_FULL / (a + 1);
  if (tt - a > dc) return s;
  return s + (dc + a - tt + 1) * (SONQ_LEVEL_FULL - s) / (dc + 1);
}

int64_t evaluate_envelope_lfo(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan) {
  Envelope e = read_envelope(m, env_addr);
  double q = get_spd(e.b[12], chan);
  // Byte 14 is a start phase in 256ths of a turn and q is the period in ticks. The sine is then
  // lifted to 0 .. 65,280, so phase 0 starts at the middle, 32,640.
  double x = std::sin(e.b[14] * 0.00390625 * 6.283124 + (t * 3.141562 + t * 3.141562) / q) * 32640.0;
  return std::clamp<int64_t>(int64_t(x), -32640, 32640) + 32640;
}

int64_t evaluate_envelope_data(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan) {
  Envelope e = read_envelope(m, env_addr);
  int64_t g = get_spd(e.b[2], chan);
  int64_t h = t / g;
  // Steps past the sixteenth read as level 0, so an envelope that runs on without a loop ends at
  // zero.
  auto level = [&](int64_t i) -> int64_t { return i >= 0 && i <= 15 ? e.b[8 + i] : 0; };
  int64_t l = level(h) * 256;
  if (e.flags() & ENV_FLAG_INTERPOLATE) {
    int64_t n = h + 1;
    // The last step of a loop glides towards the loop's first level, not the byte after the loop,
    // so the repeat has no jump.
    if (n == e.loop_end() && e.loops()) n = e.loop_start();
    // The fraction is in 256ths: with g = 4 and t = 5, going from level 10 to 20, this gives 2,560
    // + 64 * 10 = 3,200, or 12.5 * 256.
    l += ((t % g) * 256 / g) * (level(n) - level(h));
  }
  return l;
}

int64_t evaluate_envelope_map() { return 0; }

int64_t evaluate_envelope(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan,
                          int64_t held_level) {
  switch (sonq_ram_u8(m, env_addr)) {
    case ENV_ADSR:
      return evaluate_envelope_adsr(m, env_addr, t, chan, held_level);
    case ENV_LFO:
      return evaluate_envelope_lfo(m, env_addr, t, chan);
    case ENV_DATA:
      return evaluate_envelope_data(m, env_addr, t, chan);
    default:
      return 0;
  }
}

int64_t evaluate_mval2(SonqMixer &m, const SonqChannel &chan, NodeState &node, int32_t p,
                       const uint8_t mval[4], int32_t value_b, int32_t value_a) {
  int64_t a = value_a, b = value_b;
  if (mval[0] & MVAL_ENVELOPE) {
    int64_t l = evaluate_envelope(m, env_addr_of(chan, mval), node.env_t[p], chan, node.env_level[p]);
    // Stored only while the note is held, since release scales this level each tick; storing the
    // result during release would shrink it twice over.
    if (chan.note_on) node.env_level[p] = l;
    // The 256/255 factor makes a level of 255 * 256 count as one: a = 10 and b = 0 then give
    // 655,360, the same as the plain 10 * 65,536 below.
    return (a * l + b * (SONQ_LEVEL_FULL - l)) * 256 / 255;
  }
  if (mval[0] & MVAL_RANDOM) {
    int64_t r = node.rnd[p];
    return (b * (SONQ_LEVEL_FULL - r) + a * r) * 256 / 255;
  }
  return a * 65536;
}

int64_t eval_mval(SonqMixer &m, const SonqChannel &chan, NodeState &node, int32_t p, const uint8_t mval[4],
                  int64_t parent_value) {
  bool sgn = is_mval_signed(node.kind, p);
  int32_t a = sgn ? int8_t(mval[1]) : mval[1];
  int32_t b = sgn ? int8_t(mval[2]) : mval[2];
  int64_t x = evaluate_mval2(m, chan, node, p, mval, b, a);

  // Two scale bits give shifts of 0, 2, 4 or 6, that is factors of 1, 4, 16 or 64.
  int s = 2 * (mval[3] >> 6);
  bool divide = mval[3] & MVAL_DIVIDE;
  if (node.kind == NODE_OSC && (node.op == OP_FM || node.op == OP_MUL) && p == 0) {
    // A modulator's scale chooses its depth, not its volume.
    node.fm_shift = divide ? -s : s;
  } else if (s > 0) {
    x = divide ? x / (int64_t(1) << s) : wshl(x, s);
  }

  switch (mval[0] & 3) {
    case MVAL_ADD_PARENT:
      x = wadd(x, parent_value);
      break;
    case MVAL_MUL_PARENT:
      // Dropping 22 bits in all makes a parent value of 64.0 the unity: 64.0 times 10.0 is 2,048 *
      // 320 = 655,360, which is 10.0 again.
      x = wmul(parent_value >> 11, x >> 11);
      break;
    default:
      break;
  }
  if (mval[0] & MVAL_INTEGER) x &= ~int64_t(0xFFFF);
  return x;
}

// A ratio byte: low nibble + 1 over high nibble + 1, with the scale on one side of it.
static void apply_frequency_ratio(SonqMixer &m, const SonqChannel &chan, NodeState &node,
                                  const uint8_t mval[4], int64_t parent_value) {
  // The pitch passes through unchanged; the ratio acts on the frequency instead. Byte 0x12 gives 3
  // over 2, and since the caller has copied the parent's ratio in first, ratios multiply down the
  // tree.
  node.val[2] = low32(parent_value);
  int64_t r = std::clamp<int64_t>(evaluate_mval2(m, chan, node, 2, mval, mval[2], mval[1]) >> 16, 0, 255);
  int64_t mul = (r & 15) + 1, div = (r >> 4) + 1;
  if (int scale = mval[3] >> 6) {
    int64_t f = int64_t(1) << (2 * scale);
    if (mval[3] & MVAL_DIVIDE)
      div *= f;
    else
      mul *= f;
  }
  node.freq_mul = low32(wmul(node.freq_mul, mul));
  node.freq_div = low32(wmul(node.freq_div, div));
}

// While the note is held, a looping envelope folds its position back into the loop.
static void sustain_loop(const SonqMixer &m, const SonqChannel &chan, NodeState &node, int32_t p,
                         const uint8_t mval[4]) {
  if (!chan.note_on) return;
  Envelope e = read_envelope(m, env_addr_of(chan, mval));
  if (!e.loops() || !e.steps()) return;
  int64_t step = get_spd(e.b[2], chan);
  int64_t end = e.loop_end() * step, span = (e.loop_end() - e.loop_start()) * step;
  int64_t t = node.env_t[p];
  // With a step of 4 and a loop from 2 to 5, end is 20 and span 12, so t = 20 becomes 8 and t = 33
  // becomes 9. loops() guarantees that the end lies after the start.
  if (t >= end) t -= ((t - end) / span + 1) * span;
  node.env_t[p] = int32_t(t);
}

void evaluate_channel_node_parameters(SonqMixer &m, SonqChannel &chan) {
  NodeState &root = m.root_node;
  root = NodeState{};
  root.val[0] = chan.cur_vol;
  root.val[1] = low32(wmul(chan.pan, 65536));
  root.val[2] = chan.cur_pitch & 0xFF0000;
  // Pitch is split into whole semitones in val[2] and the fraction, widened by 8 bits, in val[3];
  // sonq_get_dx_for_note adds the two again.
  root.val[3] = (chan.cur_pitch & 0xFFFF) * 256;
  root.freq_mul = root.freq_div = 1;
  apply_channel_effects(m, chan, root);

  for (int k = 0; k < 8; k++) {
    NodeState &ns = chan.node_state[k];
    if (ns.kind == NODE_EMPTY) continue;
    // render_channel_tick links a modulator again each tick, so last tick's link must not survive
    // here.
    ns.mod_input = nullptr;
    const NodeState &parent = ns.parent < k ? chan.node_state[ns.parent] : root;
    bool pitched = ns.kind == NODE_GROUP || ns.kind == NODE_OSC;
    if (pitched) {
      ns.freq_mul = parent.freq_mul ? parent.freq_mul : 1;
      ns.freq_div = parent.freq_div ? parent.freq_div : 1;
    }
    for (int p = 0; p < 7; p++) {
      uint8_t mval[4];
      for (int i = 0; i < 4; i++) mval[i] = sonq_ram_u8(m, int64_t(ns.addr) + 4 + 4 * p + i);
      int64_t v = parent.val[p];
      // Parameters are worked out in order, so the filter's own val[0] is already this tick's when
      // parameter 2 reads it.
      if (ns.kind == NODE_FILTER && p == 2) v = ns.val[0];
      if (ns.kind == NODE_GAIN && p == 3) v = chan.node_state[0].val[0];
      if (pitched && p == 2 && (mval[0] & MVAL_MUL_PARENT))
        apply_frequency_ratio(m, chan, ns, mval, v);
      else
        ns.val[p] = low32(eval_mval(m, chan, ns, p, mval, v));
      // The position moves on after it was used, so the first tick after a retrigger sees the
      // start position itself.
      ns.env_t[p] = low32(int64_t(ns.env_t[p]) + 1);
      sustain_loop(m, chan, ns, p, mval);
    }
    if (pitched) {
      int64_t t = int32_t(sonq_get_dx_for_note(ns.val[2], ns.val[3]));
      // A ratio can wrap its denominator to zero; that reads as no division.
      ns.dx = t * ns.freq_mul / nonzero(ns.freq_div);
    }
  }
}

void retrigger_mval_env_tick(SonqMixer &m, const SonqChannel &chan, NodeState &node, int32_t p,
                             const uint8_t mval[4]) {
  Envelope e = read_envelope(m, env_addr_of(chan, mval));
  int64_t t = 0;
  if (e.steps()) {
    int64_t g = get_spd(e.b[2], chan), start = e.b[5];
    t = g * start;
    // A random start lies below the start step; the test for zero avoids a modulo by zero.
    if ((e.flags() & ENV_FLAG_RANDOM_START) && start != 0) t = sonq_rand(m) % (g * start);
    if (e.loops() && t >= g * e.loop_end()) {
      int64_t span = (e.loop_end() - e.loop_start()) * g;
      t -= ((t - g * e.loop_end()) / span + 1) * span;
    }
  }
  node.env_t[p] = int32_t(t);
}
