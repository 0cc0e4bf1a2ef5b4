// A fresh synthesiser record per test, with helpers that write audio RAM the way a program
// would: little-endian bytes at RAM addresses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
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
  // The sine instrument sounding on `chan` at volume 64, note 60, without the note trigger.
  void sound_sine(SonqChannel &chan) {
    make_sine_instrument(chan);
    chan.cur_vol = 64 << 16;
    chan.cur_pitch = 60 << 16;
    chan.note_on = 1;
  }
  // Unity channel and music gains, mix volume 64 on every channel and full output volume, so
  // that mixed samples are the channels' own.
  void unity_gains() {
    m.ram[SONQ_REG_CHANNEL_SCALE] = 64;
    m.ram[SONQ_REG_MUSIC_VOLUME] = 64;
    sonq_set_volume(m, 256);
    for (int c = 0; c < SONQ_CHANNELS; c++) sonq_set_channel_mix_vol(m, c, 64);
  }
  // Writes the sine instrument, with node 0 taking the channel's pan, and holds note `pitch`
  // on channel c at volume 64.
  void play_sine(int c, int pitch, int pan = SONQ_PAN_KEEP) {
    make_sine_instrument(m.channel[c]);
    poke(kInst + 8, {0x01, 0x00, 0x00, 0x00});
    m.channel[c].inst = 255;
    sonq_set_note(m, c, pitch, 0, 64, 255, 0, 0, pan);
  }
  std::vector<int16_t> mix(int frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    sonq_mix(m, out.data(), frames);
    return out;
  }

  struct Row {
    uint8_t note, inst, vol, fx, param;
  };
  static constexpr Row kEmpty{255, 255, 255, 255, 0};
  // Track t of base 0x30000 (the sine instrument's base).
  void write_track(int t, int speed, int loop_start, int loop_end, int skip, const std::vector<Row> &rows,
                   uint32_t base = 0x30000) {
    uint32_t a = base + SONQ_TRACK_AREA + SONQ_TRACK_SIZE * t;
    uint16_t n = uint16_t(rows.size());
    poke(a, {uint8_t(n & 0xFF), uint8_t(n >> 8), uint8_t(speed), uint8_t(loop_start), uint8_t(loop_end),
             uint8_t(skip), 0, 0});
    for (size_t r = 0; r < rows.size(); r++) {
      m.ram[a + 8 + r] = rows[r].note;
      m.ram[a + 8 + n + r] = rows[r].inst;
      m.ram[a + 8 + 2 * n + r] = rows[r].vol;
      m.ram[a + 8 + 3 * n + r] = rows[r].fx;
      m.ram[a + 8 + 4 * n + r] = rows[r].param;
    }
  }
  // A track of `count` rows that plays note 60 on the sine at every row.
  void write_note_track(int t, int speed, int count, int loop_start = 0, int loop_end = 0) {
    write_track(t, speed, loop_start, loop_end, 0, std::vector<Row>(size_t(count), Row{60, 0, 64, 255, 0}));
  }
  void write_pattern(int p, std::initializer_list<int> tracks, uint8_t flags, uint32_t base = 0x30000) {
    uint32_t a = base + SONQ_PATTERN_OFFSET + SONQ_PATTERN_SIZE * p;
    uint8_t mask = 0;
    int c = 0;
    for (int t : tracks) {
      if (t >= 0) {
        m.ram[a + c] = uint8_t(t);
        mask |= uint8_t(1 << c);
      }
      c++;
    }
    m.ram[a + 8] = flags;
    m.ram[a + 9] = mask;
  }

  // Rising zero crossings of one side of interleaved frames, at fractional frame positions.
  static std::vector<double> rising_crossings(const std::vector<int16_t> &frames, int side) {
    std::vector<double> at;
    for (size_t i = 1; i < frames.size() / 2; i++) {
      int a = frames[2 * (i - 1) + side], b = frames[2 * i + side];
      if (a < 0 && b >= 0) at.push_back(double(i - 1) + double(-a) / double(b - a));
    }
    return at;
  }
  static double frequency(const std::vector<int16_t> &frames, int side) {
    std::vector<double> at = rising_crossings(frames, side);
    if (at.size() < 2) return 0;
    return double(at.size() - 1) * 44100.0 / (at.back() - at.front());
  }
  static std::pair<int, int> peaks(const std::vector<int16_t> &frames, int side, size_t from = 0) {
    int lo = 0, hi = 0;
    for (size_t i = from; i < frames.size() / 2; i++) {
      lo = std::min<int>(lo, frames[2 * i + side]);
      hi = std::max<int>(hi, frames[2 * i + side]);
    }
    return {lo, hi};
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
