// Parameter evaluation: the value bytes, scales and parent links, frequency ratios, and the
// ADSR, LFO and data envelopes with their loops and start positions.
#include <algorithm>
#include <utility>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

class ParamTest : public SynthTest {
 protected:
  SonqChannel &ch = m.channel[1];
  void SetUp() override {
    SynthTest::SetUp();
    sound_sine(ch);
  }
  // Envelope k of instrument 0.
  uint32_t env(int k) { return kInst + SONQ_ENV_OFFSET + SONQ_ENV_SIZE * k; }
  NodeState &osc() { return ch.node_state[1]; }
  void set_param(int node, int p, std::initializer_list<uint8_t> b) {
    poke(kInst + 32 * node + 4 + 4 * p, b);
  }
};

TEST_F(ParamTest, ValueBytesScalesAndParents) {
  struct {
    int kind, op, p;
    uint8_t b[4];
    int64_t parent;
    int32_t want;
    int fm_shift;
  } cases[] = {
      {2, 0, 0, {0x00, 0x40, 0x00, 0x00}, 0, 0x400000, 0},
      {2, 0, 0, {0x02, 0x40, 0x00, 0x00}, 0x400000, 0x400000, 0},
      {2, 0, 0, {0x02, 0x20, 0x00, 0x00}, 0x400000, 0x200000, 0},
      {2, 0, 0, {0x03, 0x40, 0x00, 0x00}, 0x123456, 0x400000, 0},            // both parent bits: absolute
      {2, 0, 2, {0x01, 0xFF, 0x00, 0x00}, 60 << 16, 59 << 16, 0},            // signed: one semitone down
      {2, 0, 0, {0x00, 0xFF, 0x00, 0x00}, 0, 255 << 16, 0},                  // unsigned
      {4, 0, 2, {0x00, 0xFF, 0x00, 0x00}, 0, 255 << 16, 0},                  // groups 3-7 are unsigned
      {2, 0, 0, {0x21, 0x00, 0x00, 0x00}, -0x8000, int32_t(0xFFFF0000), 0},  // integer: towards -inf
      {2, 0, 0, {0x20, 0x02, 0x00, 0x00}, 0, 2 << 16, 0},
      {2, 0, 0, {0x00, 0x01, 0x00, 0x40}, 0, 4 << 16, 0},
      {2, 0, 0, {0x00, 0x01, 0x00, 0x80}, 0, 16 << 16, 0},
      {2, 0, 0, {0x00, 0x01, 0x00, 0xC0}, 0, 64 << 16, 0},
      {2, 0, 0, {0x00, 0x01, 0x00, 0x60}, 0, 1 << 14, 0},
      {2, 0, 0, {0x00, 0x01, 0x00, 0xE0}, 0, 1 << 10, 0},
      {2, 2, 0, {0x00, 0x40, 0x00, 0xC0}, 0, 0x400000, 6},  // a modulator's depth
      {2, 1, 0, {0x00, 0x40, 0x00, 0xE0}, 0, 0x400000, -6},
      {2, 1, 1, {0x00, 0x01, 0x00, 0xC0}, 0, 64 << 16, 0},                      // only parameter 0 is a depth
      {8, 2, 0, {0x00, 0x01, 0x00, 0xC0}, 0, 64 << 16, 0},                      // only oscillators have one
      {2, 0, 0, {0x01, 0xFF, 0x00, 0xC0}, 0x7FFF0000, int32_t(0xBFBF0000), 0},  // wraps to 32 bits
  };
  for (auto &c : cases) {
    NodeState ns{};
    ns.kind = uint8_t(c.kind);
    ns.op = uint8_t(c.op);
    int64_t x = eval_mval(m, ch, ns, c.p, c.b, c.parent);
    EXPECT_EQ(int32_t(uint32_t(uint64_t(x))), c.want)
        << int(c.b[0]) << " " << int(c.b[1]) << " " << int(c.b[3]);
    EXPECT_EQ(ns.fm_shift, c.fm_shift) << int(c.b[3]);
  }
}

TEST_F(ParamTest, RandomWeightsPickBetweenTheTwoValues) {
  NodeState ns{};
  ns.kind = NODE_OSC;
  uint8_t b[4] = {0x10, 40, 10, 0};
  struct {
    int32_t rnd;
    int64_t want;
  } cases[] = {{65280, 40 << 16}, {0, 10 << 16}, {32640, 25 << 16}};
  for (auto c : cases) {
    ns.rnd[0] = c.rnd;
    EXPECT_EQ(eval_mval(m, ch, ns, 0, b, 0), c.want) << c.rnd;
  }
}

TEST_F(ParamTest, ChannelValuesReachTheOscillator) {
  ch.cur_pitch = (60 << 16) | 0x8000;
  int16_t mod[1] = {0};
  osc().mod_input = mod;
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(m.root_node.val[2], 60 << 16);
  EXPECT_EQ(m.root_node.val[3], 0x800000);
  EXPECT_EQ(ch.node_state[0].val[0], 0x400000);
  EXPECT_EQ(osc().val[0], 0x400000);
  EXPECT_EQ(osc().val[2], 60 << 16);
  EXPECT_EQ(osc().val[3], 0x800000);
  EXPECT_EQ(osc().dx, sonq_get_dx_for_note(60 << 16, 0x800000));
  EXPECT_EQ(osc().mod_input, nullptr);
  EXPECT_EQ(osc().env_t[0], 1);
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(osc().env_t[6], 2);
}

TEST_F(ParamTest, FrequencyRatiosScaleTheIncrement) {
  int64_t t = sonq_get_dx_for_note(60 << 16, 0);
  struct {
    uint8_t a, s;
    int32_t mul, div;
  } cases[] = {{0x12, 0x00, 3, 2},
               {0x12, 0x40, 12, 2},
               {0x12, 0x60, 3, 8},
               {0x00, 0x00, 1, 1},
               {0xFF, 0xE0, 16, 1024}};
  for (auto c : cases) {
    set_param(1, 2, {0x02, c.a, 0x00, c.s});
    evaluate_channel_node_parameters(m, ch);
    EXPECT_EQ(osc().val[2], 60 << 16) << int(c.a);  // the pitch is inherited unchanged
    EXPECT_EQ(osc().freq_mul, c.mul) << int(c.a);
    EXPECT_EQ(osc().freq_div, c.div) << int(c.a);
    EXPECT_EQ(osc().dx, t * c.mul / c.div) << int(c.a);
  }
}

TEST_F(ParamTest, RatioChainsThatWrapTheirDenominatorStayDefined) {
  // Five groups in a chain, each dividing by 1,024: the fourth denominator wraps to 0.
  for (int n = 0; n < 5; n++) {
    poke(kInst + 32 * n, {uint8_t(n ? n - 1 : 0), 0x01, 0x00, 0x00});
    set_param(n, 2, {0x02, 0xF0, 0x00, 0xE0});
    set_param(n, 3, {0x01, 0x00, 0x00, 0x00});
  }
  load_nodes(ch);
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(ch.node_state[2].freq_div, 1 << 30);
  EXPECT_EQ(ch.node_state[3].freq_div, 0);
  EXPECT_EQ(ch.node_state[3].dx, sonq_get_dx_for_note(60 << 16, 0));
  EXPECT_EQ(ch.node_state[4].freq_div, 1024);
}

TEST_F(ParamTest, EffectParentsAreTheirOwnVolumeAndNodeZero) {
  poke(kInst + 64, {0x00, 0x08, 0x00, 0x00});  // filter under node 0
  set_param(2, 0, {0x00, 10, 0, 0});
  set_param(2, 2, {0x01, 1, 0, 0});
  poke(kInst + 96, {0x00, 0x0A, 0x00, 0x00});  // gain under node 0
  set_param(3, 3, {0x01, 0, 0, 0});
  load_nodes(ch);
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(ch.node_state[2].val[2], 11 << 16);
  EXPECT_EQ(ch.node_state[3].val[3], 0x400000);
}

TEST_F(ParamTest, AdsrLevels) {
  // attack, decay and sustain, then the level at each tick held
  struct {
    uint8_t a, d, s;
    std::vector<std::pair<int32_t, int64_t>> levels;
  } held[] = {
      {0, 0, 128, {{0, 65280}, {1, 32768}, {100, 32768}}},
      {3, 0, 0, {{0, 16320}, {2, 48960}, {3, 65280}, {4, 0}}},
      {0, 4, 0, {{0, 65280}, {2, 39168}, {4, 13056}, {5, 0}}},
  };
  for (const auto &c : held) {
    poke(env(0), {ENV_ADSR});
    poke(env(0) + 8, {c.a, c.d, c.s, 0});
    for (auto [t, want] : c.levels)
      EXPECT_EQ(evaluate_envelope(m, env(0), t, ch, 0), want) << int(c.a) << " " << int(c.d) << " " << t;
  }
  ch.note_on = 0;
  poke(env(0) + 11, {4});
  struct {
    int32_t off;
    int64_t want;
  } released[] = {{0, 52224}, {1, 39168}, {4, 0}, {50, 0}};
  for (auto c : released) {
    ch.note_off_ticks = c.off;
    EXPECT_EQ(evaluate_envelope(m, env(0), 0, ch, 65280), c.want) << c.off;
  }
}

// The ADSR envelope tick by tick against its formula, attack A, decay D and sustain S ticks
// and levels (the bytes' durations: 0-15 as they are, then in growing steps): while the note is
// held, (t + 1) / (A + 1) of the top through the attack, then down from the top to S over the
// decay, then S; once released over R ticks, the held level times (R - ticks off) / (R + 1).
TEST_F(ParamTest, AdsrFollowsItsFormulaTickByTick) {
  const int64_t full = SONQ_LEVEL_FULL;
  struct {
    uint8_t a, d, s, r;
  } cases[] = {{0, 0, 128, 0},  {3, 0, 0, 4},    {0, 4, 0, 1},
               {5, 7, 200, 17}, {17, 33, 64, 3}, {1, 1, 255, 255}};
  for (const auto &c : cases) {
    poke(env(0), {ENV_ADSR});
    poke(env(0) + 8, {c.a, c.d, c.s, c.r});
    const int64_t a = get_env_duration(c.a), d = get_env_duration(c.d), s = c.s * 256,
                  r = get_env_duration(c.r);
    ch.note_on = 1;
    for (int32_t t = 0; t <= a + d + 3; t++) {
      const int64_t want = t < a       ? (t + 1) * full / (a + 1)
                           : t - a > d ? s
                                       : s + (d + a - t + 1) * (full - s) / (d + 1);
      ASSERT_EQ(evaluate_envelope(m, env(0), t, ch, 0), want)
          << "held: attack " << int(c.a) << ", decay " << int(c.d) << ", tick " << t;
    }
    ch.note_on = 0;
    for (int32_t off = 0; off <= r + 2; off++) {
      ch.note_off_ticks = off;
      const int64_t want = c.r == 0 ? 0 : 40000 * std::max<int64_t>(r - off, 0) / (r + 1);
      ASSERT_EQ(evaluate_envelope(m, env(0), 0, ch, 40000), want)
          << "released over " << int(c.r) << ", tick " << off;
    }
  }
}

TEST_F(ParamTest, ReleaseZeroDropsToValueBAtOnce) {
  poke(env(2), {ENV_ADSR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0});
  set_param(1, 0, {0x04, 64, 10, 0x02});
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(osc().val[0], 64 << 16);
  EXPECT_EQ(osc().env_level[0], 65280);
  ch.note_on = 0;
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(osc().val[0], 10 << 16);
  EXPECT_EQ(osc().env_level[0], 65280);  // kept for the release
}

// Parameters 5 and 6 (the last) follow one envelope, each from its own position and, once the
// note is released, from its own held level.
TEST_F(ParamTest, TheLastParametersFollowTheirOwnEnvelopePositions) {
  poke(env(3), {ENV_DATA, ENV_FLAG_INTERPOLATE, 4, 0, 0, 0, 0, 0, 0, 255, 0});  // 0, 1.0 at 4, 0 at 8
  set_param(1, 5, {MVAL_ENVELOPE, 64, 0, 0x03});
  set_param(1, 6, {MVAL_ENVELOPE, 64, 0, 0x03});
  osc().env_t[5] = 4;
  osc().env_t[6] = 0;
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(osc().val[5], 64 << 16);
  EXPECT_EQ(osc().val[6], 0);
  EXPECT_EQ(osc().env_level[5], 65280);
  EXPECT_EQ(osc().env_level[6], 0);
  // Released over 4 ticks, a quarter of the way down from each held level.
  poke(env(2), {ENV_ADSR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 4});
  set_param(1, 5, {MVAL_ENVELOPE, 64, 0, 0x02});
  set_param(1, 6, {MVAL_ENVELOPE, 64, 0, 0x02});
  ch.note_on = 0;
  ch.note_off_ticks = 0;
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(osc().val[5], 64 * 52224 * 256 / 255);
  EXPECT_EQ(osc().val[6], 0);
}

// The eighth node of an instrument, the last, is evaluated like the others.
TEST_F(ParamTest, TheLastNodeIsEvaluated) {
  poke(kInst + 32 * 7, {0x00, 0x02, 0x00, 0x00, 0x02, 0x30, 0x00, 0x00});  // an oscillator under node 0
  load_nodes(ch);
  ASSERT_EQ(ch.node_state[7].kind, NODE_OSC);
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(ch.node_state[7].val[0], 0x300000);
  EXPECT_EQ(ch.node_state[7].env_t[0], 1);
}

TEST_F(ParamTest, LfoRunsOnTheChannelSpeed) {
  poke(env(1), {ENV_LFO});
  // Period 16 ticks with no track: peak a quarter in, trough three quarters in.
  EXPECT_EQ(evaluate_envelope(m, env(1), 0, ch, 0), 32640);
  EXPECT_GE(evaluate_envelope(m, env(1), 4, ch, 0), 65278);
  EXPECT_NEAR(evaluate_envelope(m, env(1), 8, ch, 0), 32640, 3);
  EXPECT_LE(evaluate_envelope(m, env(1), 12, ch, 0), 2);
  EXPECT_NEAR(evaluate_envelope(m, env(1), 20, ch, 0), evaluate_envelope(m, env(1), 4, ch, 0), 2);
  // A quarter-cycle phase starts near the top (its constants fall just short of a right angle).
  poke(env(1) + 14, {64});
  EXPECT_EQ(evaluate_envelope(m, env(1), 0, ch, 0), 65279);
  ch.playing = 1;
  ch.speed = 8;
  poke(env(1) + 14, {0});
  EXPECT_GE(evaluate_envelope(m, env(1), 2, ch, 0), 65278);
  poke(env(1) + 12, {4});
  EXPECT_GE(evaluate_envelope(m, env(1), 1, ch, 0), 65278);
}

TEST_F(ParamTest, DataEnvelopeStepsAndInterpolates) {
  // flags and loop bounds, then the level at each tick
  struct {
    uint8_t flags, ls, le;
    std::vector<std::pair<int32_t, int64_t>> levels;
  } cases[] = {
      {0x01, 0, 0, {{2, 32640}, {4, 65280}, {6, 32640}, {64, 0}}},
      {0x00, 0, 0, {{2, 0}, {63, 0}}},
      {0x01, 0, 2, {{6, 32640}}},
  };
  for (const auto &c : cases) {
    poke(env(3), {ENV_DATA, c.flags, 4, c.ls, c.le, 0, 0, 0, 0, 255, 0});
    for (auto [t, want] : c.levels)
      EXPECT_EQ(evaluate_envelope(m, env(3), t, ch, 0), want) << int(c.flags) << " " << t;
  }
  poke(env(3) + 8 + 15, {200});
  EXPECT_EQ(evaluate_envelope(m, env(3), 60, ch, 0), 200 * 256);
  // The first level, and a step before it (the byte ahead of the levels is not one).
  poke(env(3), {ENV_DATA, 0, 4, 0, 0, 0, 0, 50, 100});
  EXPECT_EQ(evaluate_envelope(m, env(3), 0, ch, 0), 100 * 256);
  EXPECT_EQ(evaluate_envelope(m, env(3), -4, ch, 0), 0);
  // An envelope whose 24 bytes end at the top of the sound memory is read in place; one a byte
  // higher wraps, its last level read from address 0 (the bytes past the top are not its own).
  struct {
    uint32_t at;
    int64_t want;
  } tops[] = {{SONQ_RAM_SIZE - 24, 200 * 256}, {SONQ_RAM_SIZE - 23, 100 * 256}};
  for (auto c : tops) {
    poke(c.at, {ENV_DATA, 0, 4, 0, 0});
    poke(c.at + 8 + 15, {200});
    poke(0, {100});
    EXPECT_EQ(evaluate_envelope(m, c.at, 60, ch, 0), c.want) << c.at;
  }
  poke(env(3), {7});
  EXPECT_EQ(evaluate_envelope(m, env(3), 60, ch, 0), 0);  // unknown type
  EXPECT_EQ(evaluate_envelope_map(), 0);
}

TEST_F(ParamTest, SustainLoopFoldsThePositionWhileHeld) {
  poke(env(4), {ENV_DATA, 0, 4, 1, 3});
  set_param(1, 4, {0x00, 0, 0, 0x04});  // parameter 4 names envelope 4, without following it
  struct {
    int note_on;
    uint8_t type;
    int32_t before, after;
  } cases[] = {{1, ENV_DATA, 11, 4},  {1, ENV_DATA, 10, 11}, {1, ENV_DATA, 30, 7},
               {0, ENV_DATA, 11, 12}, {1, ENV_ADSR, 11, 12}, {1, ENV_LFO, 100, 101}};
  for (auto c : cases) {
    ch.note_on = c.note_on;
    poke(env(4), {c.type});
    osc().env_t[4] = c.before;
    evaluate_channel_node_parameters(m, ch);
    EXPECT_EQ(osc().env_t[4], c.after) << c.note_on << " " << int(c.type) << " " << c.before;
  }
  poke(env(4), {ENV_LFO, ENV_FLAG_LOOP_ALL});
  osc().env_t[4] = 11;
  evaluate_channel_node_parameters(m, ch);
  EXPECT_EQ(osc().env_t[4], 4);
}

TEST_F(ParamTest, RetriggerPlacesTheEnvelopeAtItsStartStep) {
  uint8_t mval[4] = {0x04, 0, 0, 0x05};
  struct {
    uint8_t type, flags, step, ls, le, start;
    int32_t want;
  } cases[] = {
      {ENV_DATA, 0, 4, 0, 0, 2, 8},
      {ENV_DATA, 0, 4, 1, 3, 5, 4},
      {ENV_DATA, 0, 4, 1, 3, 2, 8},
      {ENV_ADSR, 0, 4, 0, 0, 2, 0},
      {ENV_ADSR, 0x10, 4, 0, 0, 2, 8},
      {ENV_DATA, 0, 0, 0, 0, 1, 16},
      {ENV_DATA, 0x08, 4, 0, 0, 0, 0},
      {0x12, 0, 4, 0, 0, 2, 8},
      // a start at the loop's end folds back; one step before it stays; a loop of one step
      {ENV_DATA, 0, 4, 1, 3, 3, 4},
      {ENV_DATA, 0, 1, 1, 3, 2, 2},
      {ENV_DATA, 0, 4, 1, 2, 5, 4},
  };
  NodeState &ns = osc();
  for (auto c : cases) {
    poke(env(5), {c.type, c.flags, c.step, c.ls, c.le, c.start});
    retrigger_mval_env_tick(m, ch, ns, 0, mval);
    EXPECT_EQ(ns.env_t[0], c.want) << int(c.type) << " " << int(c.start);
  }
  poke(env(5), {ENV_DATA, ENV_FLAG_RANDOM_START, 4, 0, 0, 3});
  for (int i = 0; i < 50; i++) {
    retrigger_mval_env_tick(m, ch, ns, 0, mval);
    ASSERT_GE(ns.env_t[0], 0);
    ASSERT_LT(ns.env_t[0], 12);
  }
}

}  // namespace
