// The node tree of a channel's instrument, re-read from RAM every tick, and the tick renderer
// that turns it into slot buffers: deepest nodes first, each child joined into its parent.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "workstation/synth/synth.h"

namespace {

bool slot_silent(const NodeState &ns) { return (ns.flags & NODE_FLAG_MUTE) || ns.kind == NODE_EMPTY; }

int16_t *slot_buffer(SonqMixer &m, const SonqChannel &chan, int n) {
  return m.node_output[chan.index * SONQ_MAX_CHANNEL_NODES + n];
}

// A stereo instrument doubles each effect directly under the root into a free slot after it,
// which then processes the right side; the twin carries the node's header and render values,
// while filter and echo state stay the slot's own.
void make_twins(SonqChannel &chan) {
  for (int n = 0; n < 7; n++) {
    NodeState &src = chan.node_state[n];
    if (src.depth != 1 || src.kind < NODE_FILTER || src.is_copy) continue;
    for (int g = n + 1; g < 8; g++) {
      NodeState &dst = chan.node_state[g];
      if (dst.kind != NODE_EMPTY) continue;
      constexpr size_t from = offsetof(NodeState, addr);
      constexpr size_t to = offsetof(NodeState, wt_count) + sizeof(NodeState::wt_count);
      std::memcpy(reinterpret_cast<char *>(&dst) + from, reinterpret_cast<const char *>(&src) + from,
                  to - from);
      dst.is_copy = 1;
      dst.parent = STEREO_NODE_INDEX;
      src.twin = g;
      break;
    }
  }
}

void combine(const NodeState &child, int16_t *dst, const int16_t *src, int32_t count) {
  switch (child.op) {
    case OP_ADD:
      add_buffer(dst, src, count);
      break;
    case OP_MUL:
      mul_buffer(dst, src, count, child.fm_shift);
      break;
    case OP_XOR:
      xor_buffer(dst, src, count);
      break;
    case OP_OR:
      or_buffer(dst, src, count);
      break;
    default:
      break;
  }
}

void combine_split(const NodeState &child, int16_t *left, int16_t *right, const int16_t *src, int32_t count) {
  int32_t p = std::clamp(child.val[1] / 65536, -127, 127);
  int32_t gl = stereo_contrib[128 + p], gr = stereo_contrib[128 - p];
  switch (child.op) {
    case OP_ADD:
      add_buffer_split(left, right, gl, gr, src, count);
      break;
    case OP_MUL:
      mul_buffer_split(left, right, gl, gr, src, count, child.fm_shift);
      break;
    case OP_XOR:
      xor_buffer_split(left, right, gl, gr, src, count);
      break;
    case OP_OR:
      or_buffer_split(left, right, gl, gr, src, count);
      break;
    default:
      break;
  }
}

// The first 64 samples of a slot fade in from what its previous state would have played, so
// that an instrument with an echo does not click when its parameters jump between ticks.
void ramp_from_previous(SonqMixer &m, const SonqChannel &chan, int n) {
  const NodeState &now = chan.node_state[n];
  const NodeState &prev = chan.prev_node_state[n];
  int16_t *ramp = m.node_ramp_buf;
  if (slot_silent(prev)) {
    std::memset(ramp, 0, 64 * sizeof ramp[0]);
  } else if (prev.kind == NODE_OSC) {
    NodeState old = prev;
    old.mod_input = now.mod_input;
    old.output = ramp;
    render_node_tick_osc(m, old, 64);
  }
  for (int k = 0; k < 64; k++) now.output[k] = int16_t((now.output[k] * k + ramp[k] * (64 - k)) >> 6);
}

}  // namespace

void grab_node_tree(SonqMixer &m, SonqChannel &chan) {
  if (chan.inst == 255) {
    for (int n = 0; n < 8; n++) chan.node_state[n].kind = NODE_EMPTY;
    return;
  }
  int64_t b = sonq_instrument_addr(chan, chan.inst);
  chan.inst_flags = sonq_ram_u8(m, b + SONQ_INST_FLAGS_OFFSET);
  chan.stereo = chan.inst_flags & INST_FLAG_STEREO;
  for (int n = 0; n < 8; n++) {
    NodeState &ns = chan.node_state[n];
    // Only oscillators read a wavetable; other kinds keep the fields they had.
    int32_t wt[4] = {ns.wt_addr, ns.wt_bits, ns.wt_len, ns.wt_count};
    sonq_load_node_header(m, ns, b, b + int64_t(SONQ_NODE_SIZE) * n);
    if (ns.kind != NODE_OSC) {
      ns.wt_addr = wt[0];
      ns.wt_bits = wt[1];
      ns.wt_len = wt[2];
      ns.wt_count = wt[3];
    }
    ns.is_copy = 0;
    ns.twin = -1;
    ns.depth = ns.parent < n ? chan.node_state[ns.parent].depth + 1 : 0;
  }
  NodeState &right = chan.node_state[STEREO_NODE_INDEX];
  right = NodeState{};
  right.output = slot_buffer(m, chan, STEREO_NODE_INDEX);
  if (chan.stereo) make_twins(chan);
}

void render_channel_tick(SonqMixer &m, SonqChannel &chan, int32_t count) {
  count = std::clamp(count, 0, SONQ_BUFFER_SAMPLES);
  NodeState *slot = chan.node_state;
  // The mixing loop points slot 8 at the channel's buffer before every tick; should that ever
  // not hold, re-pointing it keeps the render inside the channel's own buffers.
  assert(slot[STEREO_NODE_INDEX].output == slot_buffer(m, chan, STEREO_NODE_INDEX));
  slot[STEREO_NODE_INDEX].output = slot_buffer(m, chan, STEREO_NODE_INDEX);

  bool ramp_on = false;
  for (int n = 0; n < 8; n++) ramp_on |= slot[n].kind == NODE_ECHO;
  std::memset(slot[STEREO_NODE_INDEX].output, 0, size_t(count) * 2);
  std::memset(slot[0].output, 0, size_t(count) * 2);

  for (int d = 7; d >= 0; d--) {
    for (int n = 0; n < 8; n++) {
      NodeState &ns = slot[n];
      if (ns.depth != d) continue;
      bool ramp = ramp_on && chan.prev_node_state[n].addr == ns.addr;
      if (ramp) std::memcpy(m.node_ramp_buf, ns.output, size_t(count) * 2);
      render_node_tick(m, ns, count);
      if (ramp) ramp_from_previous(m, chan, n);

      if (ns.kind == NODE_OSC && ns.op == OP_FM && ns.parent < n) {
        slot[ns.parent].mod_input = ns.output;
        slot[ns.parent].fm_shift = ns.fm_shift;
      }

      for (int c = n + 1; c < 8; c++) {
        NodeState &child = slot[c];
        if (child.parent != n || (child.flags & NODE_FLAG_MUTE)) continue;
        if (child.kind == NODE_OSC) {
          if (chan.stereo && n == 0)
            combine_split(child, slot[0].output, slot[STEREO_NODE_INDEX].output, child.output, count);
          else
            combine(child, ns.output, child.output, count);
        } else if (child.kind >= NODE_FILTER && child.kind <= NODE_GAIN) {
          apply_fx_node(m, ns, child, count);
          if (child.twin >= 0) apply_fx_node(m, slot[STEREO_NODE_INDEX], slot[child.twin], count);
        }
      }
    }
  }
  if (!chan.note_on) chan.note_off_ticks++;
  std::copy(chan.node_state, chan.node_state + SONQ_MAX_CHANNEL_NODES, chan.prev_node_state);
}
