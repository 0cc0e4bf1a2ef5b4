// Instrument records in audio RAM: where they lie, the node headers, the wavetable descriptors,
// which parameter bytes are signed, and the duration scale that envelopes share.
#include <algorithm>

#include "workstation/synth/synth.h"

int64_t sonq_instrument_addr(const SonqChannel &chan, int32_t inst) {
  return int64_t(chan.base_addr) + SONQ_INST_AREA + int64_t(SONQ_INST_SIZE) * inst;
}

int64_t sonq_envelope_addr(int64_t inst_addr, int32_t k) {
  return inst_addr + SONQ_ENV_OFFSET + SONQ_ENV_SIZE * k;
}

WavetableDesc sonq_read_wavetable_desc(const SonqMixer &m, int64_t inst_addr, int32_t slot) {
  int64_t d = inst_addr + SONQ_WT_DESC_OFFSET + 4 * (slot & 3);
  WavetableDesc w;
  w.addr = int32_t(sonq_ram_u16(m, d)) << 8;
  w.bits = sonq_ram_u8(m, d + 2) & 15;  // sizes 1 to 32,768 samples: a larger shift would overflow
  w.len = 1 << w.bits;
  w.count = sonq_ram_u8(m, d + 3);
  if (w.count == 0) w.count = 256;
  return w;
}

void sonq_load_node_header(const SonqMixer &m, NodeState &ns, int64_t inst_addr, int64_t addr) {
  uint8_t b0 = sonq_ram_u8(m, addr), b1 = sonq_ram_u8(m, addr + 1);
  ns.addr = int32_t(addr & SONQ_RAM_MASK);
  ns.parent = b0 & 15;
  ns.op = b0 >> 4;
  ns.kind = b1 & 15;
  ns.wt_slot = b1 >> 4;
  ns.flags = sonq_ram_u8(m, addr + 2);
  ns.extra = sonq_ram_u8(m, addr + 3);
  WavetableDesc w = sonq_read_wavetable_desc(m, inst_addr, ns.wt_slot);
  ns.wt_addr = w.addr;
  ns.wt_bits = w.bits;
  ns.wt_len = w.len;
  ns.wt_count = w.count;
}

// Rows are kind % 4 for kinds 0-4; a group carries a signed pan, pitch and fine pitch, an
// oscillator also a signed phase offset. Rows 4-11 stay zero.
static constexpr bool mval_signed_dat[12][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 1, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

bool is_mval_signed(int32_t kind, int32_t p) {
  if (kind < 0 || kind > 4 || p < 0 || p > 7) return false;
  return mval_signed_dat[kind % 4][p];
}

int32_t get_env_duration(int32_t v) {
  v &= 0xFF;
  if (v < 16) return v;
  if (v < 32) return 2 * v - 16;
  if (v < 64) return 4 * v - 80;
  if (v < 128) return 8 * v - 336;
  return 16 * (v - 85);
}

// Ticks per row of the playing track, else 16; never below one, as every caller divides by it.
int32_t get_channel_spd(const SonqChannel &chan) { return chan.playing ? std::max(chan.speed, 1) : 16; }

int32_t get_spd(int32_t v, const SonqChannel &chan) {
  return (v & 0xFF) == 0 ? get_channel_spd(chan) : get_env_duration(v);
}
