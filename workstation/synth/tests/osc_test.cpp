// Pitch to increment, the oscillator reading its wavetable (also against a plain per-sample
// loop), and the join operations.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

TEST(SynthDx, WorkedIncrements) {
  struct {
    int32_t pitch, fine;
    int64_t dx;
  } cases[] = {
      {0, 0, 24870},
      {48 << 16, 0, 397935},
      {60 << 16, 0, 795871},
      {48 << 16, 1 << 23, 409728},
      {(48 << 16) | 0x8000, 0, 409728},
      {-(1 << 16), 0, 23420},
      {47 << 16, 1 << 24, 397935},
      {49 << 16, -(1 << 24), 397935},
  };
  for (auto c : cases) EXPECT_EQ(sonq_get_dx_for_note(c.pitch, c.fine), c.dx) << c.pitch << " " << c.fine;
  // An octave doubles the increment, give or take the truncation of each entry.
  EXPECT_NEAR(sonq_get_dx_for_note(72 << 16, 0), 2 * 795871, 2);
  // Notes outside the table's octaves are held at its ends, without overflow.
  EXPECT_GE(sonq_get_dx_for_note(INT32_MAX, INT32_MAX), sonq_get_dx_for_note(383 << 16, 0));
  EXPECT_EQ(sonq_get_dx_for_note(INT32_MIN, INT32_MIN), sonq_get_dx_for_note(-252 * 65536, 0));
  EXPECT_EQ(sonq_get_dx_for_note(-252 * 65536, 0), 0);  // 523 / 44,100 of a sample
}

class OscTest : public SynthTest {
 protected:
  static constexpr uint32_t kWaves = 0x200000;
  std::vector<int16_t> out = std::vector<int16_t>(SONQ_BUFFER_SAMPLES, -999);
  NodeState node{};

  void SetUp() override {
    SynthTest::SetUp();
    node.kind = NODE_OSC;
    node.output = out.data();
    node.wt_addr = kWaves;
    node.wt_bits = 3;
    node.wt_len = 8;
    node.wt_count = 1;
    node.val[0] = 64 << 16;
    node.val[5] = -128 * 65536;  // no phase offset
    node.dx = 0x10000;           // one table sample per output sample
  }
  void fill_wave(int w, std::initializer_list<int16_t> s) {
    int j = 0;
    for (int16_t v : s) poke16(kWaves + 2 * (w * 8 + j++), v);
  }
};

TEST_F(OscTest, UnityVolumeReproducesTheTableAndWrapsEachWave) {
  fill_wave(0, {0, 1000, -2000, 32767, -32768, 5, 6, 7});
  render_node_tick(m, node, 10);
  int16_t want[] = {0, 1000, -2000, 32767, -32768, 5, 6, 7, 0, 1000};
  for (int i = 0; i < 10; i++) EXPECT_EQ(out[i], want[i]) << i;
  EXPECT_EQ(out[10], -999);
  EXPECT_EQ(node.phase, 2 << 16);
}

TEST_F(OscTest, InterpolatesVolumesAndOffsets) {
  fill_wave(0, {0, 1000, 3000, -1000, 0, 0, 0, 100});
  struct {
    int32_t vol, offset;
    int64_t dx, phase;
    int16_t want[4];
  } cases[] = {
      {64 << 16, -128, 0x8000, 0, {0, 500, 1000, 2000}},
      {32 << 16, -128, 0x10000, 0, {0, 500, 1500, -500}},
      {128 << 16, -128, 0x10000, 0, {0, -2000, -6000, 2000}},    // 128.0 wraps to a negative amplitude
      {64 << 16, 0, 0x10000, 0, {0, 0, 0, 100}},                 // offset 0: half a wave back
      {64 << 16, -64, 0x10000, 0, {0, 100, 0, 1000}},            // a quarter wave back
      {64 << 16, -128, 0x10000, 7 << 16, {100, 0, 1000, 3000}},  // the last sample leads back to 0
      {64 << 16, -128, 0x4000, (7 << 16) | 0x8000, {50, 25, 0, 250}},
  };
  for (auto &c : cases) {
    node.val[0] = c.vol;
    node.val[5] = c.offset * 65536;
    node.dx = c.dx;
    node.phase = c.phase;
    render_node_tick_osc(m, node, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], c.want[i]) << c.vol << " " << c.offset << " " << i;
  }
}

TEST_F(OscTest, WavePositionSpansAllWaves) {
  node.wt_count = 256;
  struct {
    int count, pos, wave;
  } cases[] = {{255, 255, 254}, {256, 255, 255}, {256, 0, 0}, {4, 128, 2}, {1, 255, 0}};
  for (auto c : cases) {
    fill_wave(c.wave, {int16_t(c.wave + 1)});
    node.wt_count = c.count;
    node.val[4] = c.pos << 16;
    node.phase = 0;
    render_node_tick_osc(m, node, 1);
    EXPECT_EQ(out[0], c.wave + 1) << c.count << " " << c.pos;
  }
}

TEST_F(OscTest, OneSampleWavesHoldTheirSample) {
  node.wt_bits = 0;
  node.wt_len = 1;
  node.wt_count = 256;
  node.val[4] = 3 << 16;
  poke16(kWaves + 2 * 3, -1234);
  node.dx = 0x12345;
  render_node_tick_osc(m, node, 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], -1234) << i;
  EXPECT_LT(node.phase, 0x10000);
}

TEST_F(OscTest, OneTickAdvancesThePhaseWithinTheWave) {
  node.wt_bits = 10;
  node.wt_len = 1024;
  node.dx = sonq_get_dx_for_note(48 << 16, 0);
  render_node_tick(m, node, SONQ_TICK_FRAMES);
  EXPECT_EQ(node.phase, (int64_t(SONQ_TICK_FRAMES) * 397935) % (int64_t(1) << 26));
  // Muted: a silent buffer and a phase that stands still.
  int64_t phase = node.phase;
  node.flags = NODE_FLAG_MUTE;
  fill_wave(0, {9, 9, 9, 9});
  render_node_tick(m, node, 50);
  for (int i = 0; i < 50; i++) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(node.phase, phase);
  // Groups and effects leave their buffer to their children.
  node.flags = 0;
  node.kind = NODE_FILTER;
  out[0] = 77;
  render_node_tick(m, node, 50);
  EXPECT_EQ(out[0], 77);
}

TEST_F(OscTest, ModulationPushesThePhaseByTheShift) {
  fill_wave(0, {0, 1, 2, 3, 4, 5, 6, 7});
  node.dx = 0;
  node.fm_shift = 6;  // ignored without an input
  render_node_tick_osc(m, node, 3);
  EXPECT_EQ(out[2], 0);
  struct {
    int shift;
    int16_t mod;
    int16_t want1;
  } cases[] = {{0, 1024, 1}, {-6, 16384, 1}, {-4, 16384, 1}, {6, 16, 1}, {2, 512, 2}, {0, -1024, 7}};
  for (auto c : cases) {
    std::vector<int16_t> mod(4, c.mod);
    node.mod_input = mod.data();
    node.fm_shift = c.shift;
    node.phase = 0;
    render_node_tick_osc(m, node, 2);
    EXPECT_EQ(out[1], c.want1) << c.shift << " " << c.mod;
  }
}

TEST_F(OscTest, WavetablesAtTheTopOfRamWrapInsideTheMirror) {
  // A wave that runs over the top of the mirror goes on at its bottom: sample 127 is the last
  // two bytes of the mirror, sample 128 its first two.
  node.wt_addr = 0xFFFF00;
  node.wt_bits = 8;
  node.wt_len = 256;
  poke16(0xFFFFFE, 100);
  poke16(0x000000, 200);
  node.phase = int64_t(127) << 16;
  render_node_tick_osc(m, node, 2);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 200);

  // The last of 256 long waves, read with increments and phases at their limits: every read
  // lands in the mirror, which holds one value everywhere, so every sample is that value.
  std::fill(m.ram, m.ram + SONQ_RAM_SIZE, uint8_t(0x11));
  node.wt_bits = 15;
  node.wt_len = 32768;
  node.wt_count = 256;
  node.val[4] = 255 << 16;
  for (int64_t dx : {int64_t(0x7FFFFFFF), INT64_MAX}) {
    node.dx = dx;
    node.phase = 0x7FFFFFFF;
    std::fill(out.begin(), out.end(), int16_t(-999));
    render_node_tick_osc(m, node, SONQ_BUFFER_SAMPLES);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0x1111; })) << dx;
  }
}

// The oscillator as a plain per-sample loop through the mirror's wrapping byte reads.
int64_t reference_osc(const SonqMixer &m, NodeState &node, int32_t count) {
  int32_t amp = int32_t(uint32_t(uint64_t(node.val[0]) << 8)) >> 16;
  int32_t bits = std::clamp(node.wt_bits, 0, 15);
  int64_t wave = ((int64_t(node.val[4] >> 16) & 0xFF) * node.wt_count) >> 8;
  int64_t base = int64_t(node.wt_addr) + 2 * wave * node.wt_len;
  int64_t mask = (int64_t(1) << (bits + 16)) - 1;
  int64_t offset = (int64_t(int16_t(node.val[5] >> 16)) + 128) * (int64_t(1) << (bits + 8));
  uint64_t pos = uint64_t(node.phase & mask) - uint64_t(offset);
  int shift = std::max(node.fm_shift, -4) + 6;
  for (int32_t i = 0; i < count; i++) {
    pos &= uint64_t(mask);
    int64_t a = sonq_ram_s16(m, base + 2 * int64_t(pos >> 16));
    int64_t b = sonq_ram_s16(m, base + 2 * int64_t(((pos + 0x10000) & uint64_t(mask)) >> 16));
    int32_t v = int32_t(a + (((b - a) * int64_t(pos & 0xFFFF)) >> 16));
    node.output[i] = int16_t(uint16_t(uint32_t(v * amp) >> 14));
    pos += uint64_t(node.dx);
    if (node.mod_input) pos += uint64_t(int64_t(node.mod_input[i]) * (int64_t(1) << std::min(shift, 12)));
  }
  return int64_t(pos + uint64_t(offset)) & mask;
}

// Random oscillator states, wavetables anywhere in the mirror (across its top too), with and
// without a modulating buffer: the samples and the phase match the plain loop exactly.
TEST_F(OscTest, RandomStatesMatchThePlainLoop) {
  std::mt19937_64 rng(51);
  for (uint32_t a = 0; a < 0x40000; a++) m.ram[(kWaves + a) & SONQ_RAM_MASK] = uint8_t(rng());
  for (uint32_t a = 0; a < 0x20000; a++)
    m.ram[(SONQ_RAM_SIZE - 0x10000 + a) & SONQ_RAM_MASK] = uint8_t(rng());
  std::vector<int16_t> mod(SONQ_BUFFER_SAMPLES), want(SONQ_BUFFER_SAMPLES);
  for (int16_t &v : mod) v = int16_t(rng());
  const int32_t addrs[] = {int32_t(kWaves), int32_t(SONQ_RAM_SIZE) - 0x100, int32_t(SONQ_RAM_SIZE) - 2, -6,
                           int32_t(SONQ_RAM_SIZE) + 0x1000};
  for (int iter = 0; iter < 400; iter++) {
    NodeState ref{};
    node.wt_addr = addrs[rng() % std::size(addrs)] + int32_t(rng() % 64);
    node.wt_bits = int32_t(rng() % 18) - 1;
    node.wt_len = int32_t(rng() % 70);
    node.wt_count = int32_t(rng() % 300);
    node.val[0] = int32_t(rng());
    node.val[4] = int32_t(rng());
    node.val[5] = int32_t(rng());
    node.phase = int64_t(rng() >> (rng() % 64));
    node.dx = rng() % 4 == 0 ? int64_t(rng()) : int64_t(rng() % 0x80000);
    node.fm_shift = int32_t(rng() % 24) - 8;
    node.mod_input = rng() % 2 ? mod.data() : nullptr;
    ref = node;
    ref.output = want.data();
    const int32_t count = int32_t(rng() % 400);
    const int64_t phase = reference_osc(m, ref, count);
    render_node_tick_osc(m, node, count);
    ASSERT_EQ(node.phase, phase) << "iter " << iter;
    ASSERT_TRUE(std::equal(want.begin(), want.begin() + count, out.begin())) << "iter " << iter;
  }
}

TEST(SynthCombine, SaturatingAndBitwiseJoins) {
  struct {
    const char *op;
    int16_t d, s;
    int shift;
    int16_t want;
  } cases[] = {
      {"add", 30000, 10000, 0, 32767},    {"add", -30000, -10000, 0, -32767},
      {"add", -32768, 0, 0, -32767},      {"add", 100, -50, 0, 50},
      {"mul", 32767, 32767, 0, 32766},    {"mul", -32768, -32768, 0, 32767},
      {"mul", -32768, 32767, 0, -32767},  {"mul", 1000, 1000, 6, 1953},
      {"mul", 1000, 1000, -6, 0},         {"mul", 16384, 16384, -6, 128},
      {"xor", 0x0F0F, 0x00FF, 0, 0x0FF0}, {"xor", -1, 0x7FFF, 0, -32768},
      {"or", 0x0F00, 0x00F0, 0, 0x0FF0},  {"or", -32768, 1, 0, -32767},
  };
  for (auto c : cases) {
    int16_t d[1] = {c.d}, s[1] = {c.s};
    std::string op = c.op;
    if (op == "add") add_buffer(d, s, 1);
    if (op == "mul") mul_buffer(d, s, 1, c.shift);
    if (op == "xor") xor_buffer(d, s, 1);
    if (op == "or") or_buffer(d, s, 1);
    EXPECT_EQ(d[0], c.want) << c.op << " " << c.d << " " << c.s;
  }
}

TEST(SynthCombine, SplitFormsScaleEachSideByItsGain) {
  int16_t src[3] = {8192, -8192, 32767};
  int16_t l[3] = {0, 0, 1000}, r[3] = {0, 0, 1000};
  add_buffer_split(l, r, 4096, 0, src, 3);
  EXPECT_EQ(l[0], 8192);
  EXPECT_EQ(l[1], -8192);
  EXPECT_EQ(l[2], 32767);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[2], 1000);

  int16_t l2[2] = {0, 0}, r2[2] = {0, 0};
  int16_t s2[2] = {4097, -4097};
  add_buffer_split(l2, r2, 3272, 2048, s2, 2);
  EXPECT_EQ(l2[0], 3272);  // 3272 * 4097 / 4096 truncated
  EXPECT_EQ(l2[1], -3272);
  EXPECT_EQ(r2[0], 2048);

  int16_t l3[1] = {16384}, r3[1] = {16384}, s3[1] = {16384};
  mul_buffer_split(l3, r3, 4096, 2048, s3, 1, 0);
  EXPECT_EQ(l3[0], 8192);
  EXPECT_EQ(r3[0], 4096);
  int16_t l4[1] = {0x00F0}, r4[1] = {0x00F0}, s4[1] = {0x0F00};
  xor_buffer_split(l4, r4, 4096, 2048, s4, 1);
  EXPECT_EQ(l4[0], 0x0FF0);
  EXPECT_EQ(r4[0], 0x0770);  // 0x00F0 ^ 0x0780
  or_buffer_split(l4, r4, 4096, 0, s4, 1);
  EXPECT_EQ(l4[0], 0x0FF0);
  EXPECT_EQ(r4[0], 0x0770);
  // The left side is done in full before the right, so a shared buffer sees the left result.
  int16_t both[1] = {10}, s5[1] = {5};
  add_buffer_split(both, both, 4096, 4096, s5, 1);
  EXPECT_EQ(both[0], 20);
}

TEST_F(SynthTest, SineInstrumentNodesPlayTheirTable) {
  SonqChannel &ch = m.channel[0];
  make_sine_instrument(ch);
  NodeState &osc = ch.node_state[1];
  std::vector<int16_t> out(SONQ_BUFFER_SAMPLES);
  osc.output = out.data();
  osc.val[0] = 64 << 16;
  osc.val[5] = -128 * 65536;
  osc.dx = sonq_get_dx_for_note(60 << 16, 0);
  render_node_tick(m, osc, 4410);
  // 523 Hz over 0.1 s: count the rising zero crossings and the peak.
  int rises = 0, peak = 0;
  for (int i = 1; i < 4410; i++) {
    if (out[i - 1] < 0 && out[i] >= 0) rises++;
    peak = std::max(peak, std::abs(int(out[i])));
  }
  EXPECT_NEAR(rises, 52, 1);
  EXPECT_NEAR(peak, 16384, 2);
}

}  // namespace
