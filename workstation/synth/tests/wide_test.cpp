// The wide inner loops (the oscillator eight samples at a time, the mono copy in 32-bit lanes,
// the shadow's share of an echo line) against the plain per-sample loops they replace: random
// instruments, tracks and music mixed on two records, one set to the plain loops, give the same
// samples at every step.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

class WideTest : public SynthTest {
 protected:
  std::mt19937 rng{51};
  int32_t any() { return int32_t(rng()); }
  int32_t in(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
};

// Every sound the two records make, the mixed block and each channel's buffers, must match.
void expect_same_sound(const SonqMixer &wide, const SonqMixer &plain, const std::vector<int16_t> &a,
                       const std::vector<int16_t> &b, int round, int block) {
  ASSERT_EQ(a, b) << "round " << round << " block " << block;
  ASSERT_EQ(std::memcmp(wide.chan_output, plain.chan_output, sizeof wide.chan_output), 0)
      << "round " << round << " block " << block;
  // The channels' own node buffers; the shadows' echo lines hold only what their ramp reads.
  for (int s = 0; s < SONQ_CHANNELS * SONQ_MAX_CHANNEL_NODES; s++)
    ASSERT_EQ(std::memcmp(wide.node_output[s], plain.node_output[s], sizeof wide.node_output[s]), 0)
        << "round " << round << " block " << block << " slot " << s;
}

TEST_F(WideTest, RandomInstrumentsMixTheSameAsThePlainLoops) {
  std::unique_ptr<SonqMixer> owned_plain = sonq_new_mixer();
  SonqMixer &plain = *owned_plain;
  sonq_init(plain);
  sonq_seed(plain, 12345);
  plain.reference_loops = true;

  // Waves of random samples where most descriptors point, and random bytes at the top of the
  // mirror for those that wrap.
  for (uint32_t a = 0; a < 0x20000; a++) m.ram[0x100000 + a] = uint8_t(rng());
  for (uint32_t a = SONQ_RAM_SIZE - 0x10000; a < SONQ_RAM_SIZE; a++) m.ram[a] = uint8_t(rng());
  for (int round = 0; round < 10; round++) {
    // Eight instruments of random bytes, their node kinds biased to the ones that sound.
    for (uint32_t a = 0x40000; a < 0x40000 + 8 * SONQ_INST_SIZE; a++) m.ram[a] = uint8_t(rng());
    for (int i = 0; i < 8; i++) {
      uint32_t inst = 0x40000 + SONQ_INST_SIZE * i;
      for (int n = 0; n < 8; n++) {
        static constexpr uint8_t kinds[] = {1, 2, 2, 2, 8, 9, 9, 10};
        uint8_t &b1 = m.ram[inst + 32 * n + 1];
        b1 = uint8_t((b1 & 0xF0) | kinds[rng() & 7]);
        if (rng() % 4 != 0) m.ram[inst + 32 * n + 2] &= uint8_t(~NODE_FLAG_MUTE);
      }
      for (int w = 0; w < 4; w++)
        if (rng() % 5 != 0)
          poke(inst + SONQ_WT_DESC_OFFSET + 4 * w, {0x00, uint8_t(0x10 + in(0, 1)), uint8_t(in(0, 12))});
    }
    for (uint32_t a = 0x50000; a < 0x50000 + 16 * SONQ_TRACK_SIZE; a++) m.ram[a] = uint8_t(rng());
    for (int t = 0; t < 16; t++) {
      uint32_t a = 0x50000 + SONQ_TRACK_SIZE * t;
      poke(a, {32, 0, uint8_t(in(1, 12)), 0, uint8_t(in(0, 32)), 0});
      for (int r = 0; r < 32; r++) {
        m.ram[a + 8 + r] = uint8_t(in(24, 96));
        m.ram[a + 8 + 32 + r] = uint8_t(in(0, 7));
        static constexpr uint8_t fx[] = {'v', 'w', 't', 's', 'f', '<', '>',
                                         'a', 'o', 'r', 'd', '-', 255, 255};
        m.ram[a + 8 + 96 + r] = fx[rng() % std::size(fx)];
      }
    }
    for (uint32_t a = 0x30000 + SONQ_PATTERN_OFFSET;
         a < 0x30000 + SONQ_PATTERN_OFFSET + 16 * SONQ_PATTERN_SIZE; a++)
      m.ram[a] = uint8_t(rng());
    // Gains from below unity to far past it, where the mono copy keeps its 64-bit sums.
    m.ram[SONQ_REG_CHANNEL_SCALE] = uint8_t(round % 3 == 2 ? 255 : in(16, 96));
    m.ram[SONQ_REG_MUSIC_VOLUME] = uint8_t(in(0, 255));
    std::memcpy(plain.ram, m.ram, SONQ_RAM_SIZE);

    auto both = [&](auto call) {
      call(m);
      call(plain);
    };
    for (int c = 0; c < SONQ_CHANNELS; c++) {
      int32_t track = in(0, 15), vol = in(0, 255), pan = in(-128, 127);
      both([&](SonqMixer &x) {
        sonq_set_channel_base_addr(x, c, 0x30000);
        sonq_play_track(x, track, c, 0, 0, 0, pan, vol, 0x30000, 0);
      });
    }
    int32_t pattern = in(0, 15), fade = in(0, 300), mask = in(0, 255);
    both([&](SonqMixer &x) { sonq_play_music(x, pattern, fade, mask, 0x30000, 0); });
    for (int block = 0; block < 12; block++) {
      int frames = in(1, 2500);
      std::vector<int16_t> a(size_t(frames) * 2), b(size_t(frames) * 2);
      sonq_mix(m, a.data(), frames);
      sonq_mix(plain, b.data(), frames);
      expect_same_sound(m, plain, a, b, round, block);
      if (block == 6) {
        int32_t c = in(0, 15), pitch = in(0, 120), inst = in(0, 7), pan = in(-127, 127);
        both([&](SonqMixer &x) { sonq_set_note(x, c, pitch, inst, 64, 255, 0, 1, pan); });
      }
    }
  }
}

// An output buffer that overlaps the modulation input is read as the plain loop reads it, each
// sample's modulation after the sample before it was written.
TEST_F(WideTest, AnOscillatorWritingOverItsModulationMatchesThePlainLoop) {
  for (uint32_t a = 0; a < 0x1000; a++) m.ram[0x100000 + a] = uint8_t(rng());
  for (int ahead : {0, 3, 4}) {
    std::vector<int16_t> wide(600), plain(600);
    for (size_t i = 0; i < wide.size(); i++) wide[i] = plain[i] = int16_t(rng());
    NodeState a{};
    a.kind = NODE_OSC;
    a.wt_addr = 0x100000;
    a.wt_bits = 10;
    a.wt_len = 1024;
    a.wt_count = 1;
    a.val[0] = 64 << 16;
    a.dx = 0x31234;
    a.phase = 0x123456;
    NodeState b = a;
    a.mod_input = wide.data();
    a.output = wide.data() + ahead;
    b.mod_input = plain.data();
    b.output = plain.data() + ahead;
    render_node_tick_osc(m, a, 500);
    render_node_tick_osc_reference(m, b, 500);
    EXPECT_EQ(wide, plain) << ahead;
    EXPECT_EQ(a.phase, b.phase) << ahead;
  }
}

// An echo's line is a ring: a pass that runs across its end sounds as the same pass elsewhere
// in the ring over the same contents, moved round.
TEST_F(WideTest, AnEchoAcrossTheEndOfItsLineSoundsAsAnywhereElse) {
  std::vector<int16_t> line_a(SONQ_BUFFER_SAMPLES), line_b(SONQ_BUFFER_SAMPLES);
  std::vector<int16_t> in_a(SONQ_BUFFER_SAMPLES), in_b(SONQ_BUFFER_SAMPLES);
  for (int round = 0; round < 20; round++) {
    const int32_t at = 0x8000 - in(1, 400), moved = in(0, 0x7FFF), count = in(1, 800);
    for (int i = 0; i < 0x8000; i++) line_a[i] = line_b[(i + moved) & 0x7FFF] = int16_t(rng());
    for (int i = 0; i < count; i++) in_a[i] = in_b[i] = int16_t(rng());
    NodeState pa{}, a{};
    a.kind = NODE_ECHO;
    a.val[0] = in(0, 200) << 16;
    a.val[1] = in(0, 255) << 16;
    a.echo_prev_delay = rng() % 2 ? -1 : in(0, 200) << 16;
    a.echo_prev_feedback = rng() % 2 ? -1 : in(0, 255) << 16;
    NodeState pb = pa, b = a;
    a.echo_pos = at;
    b.echo_pos = (at + moved) & 0x7FFF;
    pa.output = in_a.data();
    pb.output = in_b.data();
    a.output = line_a.data();
    b.output = line_b.data();
    apply_fx_echo(pa, a, count);
    apply_fx_echo(pb, b, count);
    ASSERT_TRUE(std::equal(in_a.begin(), in_a.begin() + count, in_b.begin())) << "round " << round;
    for (int i = 0; i < 0x8000; i++) ASSERT_EQ(line_a[i], line_b[(i + moved) & 0x7FFF]) << round << " " << i;
  }
}

// Adding a child's buffer, eight samples at a time where the buffers are apart or the same:
// the sum is clamped to the symmetric range as one sample at a time would clamp it.
TEST_F(WideTest, AddingBuffersClampsAsThePlainSum) {
  const int16_t edges[] = {-32768, -32767, -16384, -1, 0, 1, 16383, 32767};
  std::vector<int16_t> buf(300);
  for (int round = 0; round < 50; round++) {
    for (int16_t &v : buf) v = rng() % 3 ? int16_t(rng()) : edges[rng() % std::size(edges)];
    std::vector<int16_t> want = buf;
    const int count = in(0, 120);
    const int from = in(0, 150), to = round % 5 == 0 ? from : in(0, 150);  // sometimes overlapping
    for (int i = 0; i < count; i++)
      want[to + i] = int16_t(std::clamp(int32_t(want[to + i]) + want[from + i], -32767, 32767));
    add_buffer(buf.data() + to, buf.data() + from, count);
    ASSERT_EQ(buf, want) << "round " << round;
  }
}

}  // namespace
