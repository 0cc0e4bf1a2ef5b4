// Node-tree loading and the tick renderer: roots, the order in which children join their
// parent, stereo twins, frequency-modulation links and edits of the instrument in RAM.
#include <algorithm>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

class RenderTest : public SynthTest {
 protected:
  SonqChannel &ch = m.channel[0];
  void SetUp() override {
    SynthTest::SetUp();
    sound_sine(ch);
  }
  // Node n of the sine instrument: header bytes and the first parameter.
  void node(int n, uint8_t parent_op, uint8_t kind, uint8_t flags = 0) {
    poke(kInst + 32 * n, {parent_op, kind, flags, 0});
  }
  // Copies node `from` (header and parameters) to slot `to`.
  void copy_node(int from, int to) {
    for (int i = 0; i < 32; i++) m.ram[kInst + 32 * to + i] = m.ram[kInst + 32 * from + i];
  }
  std::vector<int16_t> tick(int slot = 0) {
    for (int n = 0; n < 9; n++) ch.node_state[n].output = m.node_output[n];
    grab_node_tree(m, ch);
    evaluate_channel_node_parameters(m, ch);
    render_channel_tick(m, ch, SONQ_TICK_FRAMES);
    return std::vector<int16_t>(m.node_output[slot], m.node_output[slot] + SONQ_TICK_FRAMES);
  }
  std::vector<int16_t> buf(int slot) const {
    return std::vector<int16_t>(m.node_output[slot], m.node_output[slot] + SONQ_TICK_FRAMES);
  }
  static bool silent(const std::vector<int16_t> &v) {
    return std::all_of(v.begin(), v.end(), [](int16_t s) { return s == 0; });
  }
};

TEST_F(RenderTest, TreeDepthsAndInstrument255) {
  node(2, 0x01, NODE_OSC);    // under node 1
  node(3, 0x03, NODE_GROUP);  // its own parent: a root
  node(4, 0x07, NODE_GROUP);  // a larger parent: a root
  grab_node_tree(m, ch);
  int depth[] = {0, 1, 2, 0, 0};
  for (int n = 0; n < 5; n++) EXPECT_EQ(ch.node_state[n].depth, depth[n]) << n;
  EXPECT_EQ(ch.node_state[8].output, m.node_output[8]);
  EXPECT_EQ(ch.node_state[0].twin, -1);
  EXPECT_FALSE(silent(tick()));

  ch.inst = 255;
  tick();
  for (int n = 0; n < 8; n++) EXPECT_EQ(ch.node_state[n].kind, NODE_EMPTY);
  EXPECT_TRUE(silent(tick(0)));
  EXPECT_TRUE(silent(tick(8)));
}

TEST_F(RenderTest, ARootOtherThanNodeZeroIsNotHeard) {
  copy_node(1, 3);
  poke(kInst + 32 * 3, {0x05});  // parent 5: a root of its own
  std::vector<int16_t> out = tick();
  EXPECT_FALSE(silent(buf(3)));
  EXPECT_EQ(out, buf(1));  // node 0 holds its one child only
}

TEST_F(RenderTest, AnEffectOnlyProcessesTheChildrenBeforeIt) {
  // Slot 2 is a gain with all parameters 0 (silence); slot 3 a second sine a fifth up.
  node(2, 0x00, NODE_GAIN);
  copy_node(1, 3);
  poke(kInst + 32 * 3 + 12, {0x01, 0x07, 0x00, 0x00});
  std::vector<int16_t> out = tick();
  EXPECT_FALSE(silent(out));
  EXPECT_NE(buf(1), buf(3));
  EXPECT_EQ(out, buf(3));  // slot 1's signal is gone, slot 3's is intact
  // Muting slot 3 leaves nothing.
  m.ram[kInst + 32 * 3 + 2] = NODE_FLAG_MUTE;
  EXPECT_TRUE(silent(tick()));
}

TEST_F(RenderTest, StereoEffectsGetTwinsWhereASlotIsFree) {
  m.ram[kInst + SONQ_INST_FLAGS_OFFSET] = INST_FLAG_STEREO;
  // The silencing gain in slot 2 has slot 3 free after it: both sides silent.
  node(2, 0x00, NODE_GAIN);
  tick();
  EXPECT_EQ(ch.node_state[2].twin, 3);
  EXPECT_EQ(ch.node_state[3].is_copy, 1);
  EXPECT_EQ(ch.node_state[3].parent, 8);
  EXPECT_EQ(ch.node_state[3].kind, NODE_GAIN);
  EXPECT_TRUE(silent(tick(0)));
  EXPECT_TRUE(silent(tick(8)));

  // In slot 7 it has no free slot after it: the right side stays as it was.
  node(2, 0x00, NODE_EMPTY);
  node(7, 0x00, NODE_GAIN);
  tick();
  EXPECT_EQ(ch.node_state[7].twin, -1);
  EXPECT_TRUE(silent(tick(0)));
  std::vector<int16_t> right = tick(8);
  EXPECT_EQ(*std::max_element(right.begin(), right.end()), 13088);
}

TEST_F(RenderTest, FrequencyModulationLinks) {
  // Slot 2: a sine under slot 1 with op 1 and scale 1: it pushes slot 1's phase and is not
  // mixed into it.
  copy_node(1, 2);
  poke(kInst + 32 * 2, {0x11});
  poke(kInst + 32 * 2 + 4, {0x02, 0x40, 0x00, 0x40});
  std::vector<int16_t> out = tick();
  EXPECT_EQ(ch.node_state[1].mod_input, ch.node_state[2].output);
  EXPECT_EQ(ch.node_state[1].fm_shift, 2);
  EXPECT_EQ(out, buf(1));
  // The modulated sine crosses zero at other places than a plain one of the same pitch.
  std::vector<double> up;
  for (int i = 1; i < SONQ_TICK_FRAMES; i++)
    if (out[i - 1] < 0 && out[i] >= 0) up.push_back(i);
  std::vector<int16_t> plain = buf(2);
  std::vector<double> up2;
  for (int i = 1; i < SONQ_TICK_FRAMES; i++)
    if (plain[i - 1] < 0 && plain[i] >= 0) up2.push_back(i);
  EXPECT_NE(up, up2);

  // Op 1 under a parent with a larger index modulates nothing and is not mixed.
  poke(kInst + 32 * 2, {0x13});
  out = tick();
  EXPECT_EQ(ch.node_state[1].mod_input, nullptr);
  EXPECT_EQ(ch.node_state[2].depth, 0);
  EXPECT_EQ(out, buf(1));
}

TEST_F(RenderTest, KindEditsInRamAreHeardAtTheNextTick) {
  EXPECT_FALSE(silent(tick()));
  m.ram[kInst + 32 + 1] = NODE_EMPTY;
  EXPECT_TRUE(silent(tick()));
  m.ram[kInst + 32 + 1] = NODE_OSC;
  EXPECT_FALSE(silent(tick()));
}

TEST_F(RenderTest, AnEchoRampsFromThePreviousTick) {
  // An echo under node 0 switches on the ramp: a slot whose volume jumps between ticks fades
  // from the old level over 64 samples instead of stepping.
  node(2, 0x00, NODE_ECHO);
  tick();
  tick();
  std::vector<int16_t> loud = tick(1);
  poke(kInst + 32 + 4, {0x00, 0x10});  // oscillator volume 16 instead of 64
  std::vector<int16_t> soft = tick(1);
  int peak_start = 0, peak_end = 0;
  for (int i = 0; i < 64; i++) peak_start = std::max(peak_start, std::abs(int(soft[i])));
  for (int i = 200; i < 367; i++) peak_end = std::max(peak_end, std::abs(int(soft[i])));
  EXPECT_GT(peak_start, peak_end + 2000);
  // Without the echo the new level holds from the first sample.
  node(2, 0x00, NODE_EMPTY);
  poke(kInst + 32 + 4, {0x00, 0x40});
  tick();
  poke(kInst + 32 + 4, {0x00, 0x10});
  soft = tick(1);
  for (int i = 0; i < 64; i++) EXPECT_LE(std::abs(soft[i]), 4096 + 1) << i;
  (void)loud;
}

}  // namespace
