// A fresh synthesiser record per test, with helpers that write audio RAM the way a program
// would: little-endian bytes at RAM addresses.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "workstation/synth/synth.h"

class SynthTest : public ::testing::Test {
 protected:
  std::unique_ptr<SonqMixer> owned = sonq_new_mixer();
  SonqMixer &m = *owned;

  void SetUp() override {
    sonq_init(m);
    sonq_seed(m, 12345);
  }

  void poke(uint32_t a, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) m.ram[a++ & SONQ_RAM_MASK] = b;
  }
  void poke16(uint32_t a, int16_t v) { poke(a, {uint8_t(v & 0xFF), uint8_t((uint16_t(v) >> 8) & 0xFF)}); }

  // Instrument 0 of base 0x30000: a group at node 0 (absolute volume 64, pitch inherited) and
  // an oscillator under it at node 1 (volume 64 times the parent, pitch inherited), playing one
  // 1,024-sample sine of peak 16,384 at 0x100000.
  static constexpr uint32_t kInst = 0x40000;
  static constexpr uint32_t kTable = 0x100000;
  void make_sine_instrument(SonqChannel &chan) {
    chan.base_addr = 0x30000;
    chan.inst = 0;
    poke(kInst, {0x00, 0x01, 0x00, 0x00, 0x03, 0x40, 0x00, 0x00});
    poke(kInst + 12, {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    poke(kInst + 32, {0x00, 0x02, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00});
    poke(kInst + 32 + 12, {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    poke(kInst + SONQ_WT_DESC_OFFSET, {0x00, 0x10, 0x0A, 0x01});
    for (int i = 0; i < 1024; i++) {
      double s = std::sin(i * 6.283185307179586 / 1024) * 16384;
      poke16(kTable + 2 * i, int16_t(s < 0 ? s - 0.5 : s + 0.5));
    }
    load_nodes(chan);
  }
  // Reads the node headers of the channel's instrument into its slots 0-7.
  void load_nodes(SonqChannel &chan) {
    int64_t ia = sonq_instrument_addr(chan, chan.inst);
    for (int n = 0; n < 8; n++) {
      NodeState &ns = chan.node_state[n];
      sonq_load_node_header(m, ns, ia, ia + 32 * n);
      ns.depth = ns.parent < n ? chan.node_state[ns.parent].depth + 1 : 0;
    }
  }
};
