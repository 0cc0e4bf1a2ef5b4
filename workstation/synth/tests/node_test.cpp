// Instrument records as a program writes them: placement, node headers, wavetable descriptors,
// signed parameter bytes, the duration scale, and envelopes that overlap the tail of the record.
#include "workstation/synth/tests/synth_fixture.h"

namespace {

// The address helpers take no mixer, so no record needs to exist: instruments start 0x10000 above
// the channel's base, 512 bytes apart, and envelopes 0x100 into a record, 24 bytes apart.
TEST_F(SynthTest, InstrumentsAndEnvelopesLieWhereTheBaseSays) {
  SonqChannel &ch = m.channel[0];
  ch.base_addr = 0x30000;
  EXPECT_EQ(sonq_instrument_addr(ch, 0), 0x40000);
  EXPECT_EQ(sonq_instrument_addr(ch, 254), 0x40000 + 254 * 512);
  EXPECT_EQ(sonq_envelope_addr(0x40000, 0), 0x40100);
  // Envelope 15 starts 256 + 360 = 616 bytes in, beyond the 512-byte record, and is neither
  // clamped nor wrapped.
  EXPECT_EQ(sonq_envelope_addr(0x40000, 15), 0x40100 + 15 * 24);
}

TEST_F(SynthTest, DescriptorsDecode) {
  // The first two bytes are a little-endian address in units of 256 bytes: 0x34, 0x12 gives 0x1234
  // << 8 = 0x123400. The length is 1 << bits, with 0x1F coming out as 15 bits, and a count byte of
  // 0 means 256 waves.
  struct {
    uint8_t b[4];
    int32_t addr, bits, len, count;
  } cases[] = {
      {{0x00, 0xF8, 0x0A, 0xFF}, 0xF80000, 10, 1024, 255},
      {{0x80, 0xF7, 0x0D, 0x01}, 0xF78000, 13, 8192, 1},
      {{0x34, 0x12, 0x00, 0x00}, 0x123400, 0, 1, 256},
      {{0xFF, 0xFF, 0x1F, 0x02}, 0xFFFF00, 15, 32768, 2},
  };
  for (int s = 0; s < 4; s++) {
    auto &c = cases[s];
    poke(0x40000 + SONQ_WT_DESC_OFFSET + 4 * s, {c.b[0], c.b[1], c.b[2], c.b[3]});
    WavetableDesc w = sonq_read_wavetable_desc(m, 0x40000, s + 4);  // the slot is taken modulo 4
    EXPECT_EQ(w.addr, c.addr) << s;
    EXPECT_EQ(w.bits, c.bits) << s;
    EXPECT_EQ(w.len, c.len) << s;
    EXPECT_EQ(w.count, c.count) << s;
  }
}

TEST_F(SynthTest, NodeHeadersSplitIntoTheirNibbles) {
  poke(0x40000 + SONQ_WT_DESC_OFFSET + 8, {0x00, 0x10, 0x0B, 0x07});
  // Low nibbles hold the parent (1) and the kind (2), high nibbles the join operation (2) and the
  // wavetable slot (6).
  poke(0x40000 + 96, {0x21, 0x62, 0x0A, 0x5C});
  NodeState ns{};
  sonq_load_node_header(m, ns, 0x40000, 0x40000 + 96);
  EXPECT_EQ(ns.addr, 0x40060);
  EXPECT_EQ(ns.parent, 1);
  EXPECT_EQ(ns.op, OP_MUL);
  EXPECT_EQ(ns.kind, NODE_OSC);
  EXPECT_EQ(ns.wt_slot, 6);  // slot 6 reads descriptor 2
  EXPECT_EQ(ns.flags, 0x0A);
  EXPECT_EQ(ns.extra, 0x5C);
  EXPECT_EQ(ns.wt_addr, 0x100000);
  EXPECT_EQ(ns.wt_bits, 11);
  EXPECT_EQ(ns.wt_count, 7);
}

// The last rows lie one past each end of the kinds and of the parameters.
TEST_F(SynthTest, SignedParameterTable) {
  // Parameter 5 is signed for kind 2, the oscillator, whose phase offset goes below zero, but not
  // for kind 1.
  struct {
    int kind, p;
    bool sgn;
  } cases[] = {{1, 1, true},   {1, 2, true},   {1, 3, true},   {1, 0, false}, {1, 5, false}, {2, 1, true},
               {2, 2, true},   {2, 3, true},   {2, 5, true},   {2, 0, false}, {2, 4, false}, {2, 6, false},
               {0, 1, false},  {3, 2, false},  {4, 2, false},  {5, 1, false}, {6, 2, false}, {10, 1, false},
               {-1, 1, false}, {-1, 5, false}, {2, -1, false}, {1, 7, false}, {1, 8, false}, {2, 8, false}};
  for (auto c : cases) EXPECT_EQ(is_mval_signed(c.kind, c.p), c.sgn) << c.kind << " " << c.p;
}

TEST_F(SynthTest, DurationScaleIsContinuousAtItsJoints) {
  // Each value counts one tick up to 16, then the step doubles at 16, 32, 64 and 128: 200 gives
  // 688 + 72 * 16 = 1840.
  struct {
    int v, ticks;
  } cases[] = {{0, 0},    {1, 1},    {15, 15},   {16, 16},   {31, 46},    {32, 48},
               {63, 172}, {64, 176}, {127, 680}, {128, 688}, {200, 1840}, {255, 2720}};
  for (auto c : cases) EXPECT_EQ(get_env_duration(c.v), c.ticks) << c.v;
  for (int v = 1; v < 256; v++) EXPECT_GT(get_env_duration(v), get_env_duration(v - 1)) << v;

  SonqChannel &ch = m.channel[0];
  // Speed 0 defers to the channel, which gives 16 while idle; other values use the duration scale,
  // so 20 gives 16 + 4 * 2 = 24.
  EXPECT_EQ(get_spd(0, ch), 16);
  EXPECT_EQ(get_spd(20, ch), 24);
  ch.playing = 1;
  ch.speed = 4;
  EXPECT_EQ(get_spd(0, ch), 4);
  ch.speed = 0;  // never a zero step
  EXPECT_EQ(get_channel_spd(ch), 1);
}

TEST_F(SynthTest, EnvelopeNineReadsTheFlagsByteAndTheFirstDescriptor) {
  SonqChannel &ch = m.channel[0];
  ch.base_addr = 0x30000;
  ch.inst = 0;
  ch.note_on = 1;
  // Descriptor slot 0 doubles as attack 0, decay 0x10 (16 ticks), sustain 0x0A, release 1.
  poke(0x40000 + SONQ_WT_DESC_OFFSET, {0x00, 0x10, 0x0A, 0x01});
  int64_t env = sonq_envelope_addr(0x40000, 9);
  EXPECT_EQ(env, 0x40000 + 472);
  EXPECT_EQ(evaluate_envelope(m, env, 0, ch, 0), SONQ_LEVEL_FULL);
  // Tick 17 is past the 16-tick decay and the note is still held, so the level rests at sustain.
  EXPECT_EQ(evaluate_envelope(m, env, 17, ch, 0), 0x0A * 256);
}

TEST_F(SynthTest, ChangingTheKindByteInRamChangesTheNodeAtItsNextRead) {
  SonqChannel &ch = m.channel[0];
  make_sine_instrument(ch);
  EXPECT_EQ(ch.node_state[1].kind, NODE_OSC);
  // Byte 33 is the second header byte of node 1, whose header starts at 32. The decoded node state
  // is a copy, hence the reload before the check.
  poke(kInst + 33, {0x00});
  load_nodes(ch);
  EXPECT_EQ(ch.node_state[1].kind, NODE_EMPTY);
}

}  // namespace
