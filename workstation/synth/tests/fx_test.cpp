// Effect nodes on a parent's buffer (filter, echo, gain) and the pan law.
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

// Runs the filter, echo and gain effects on hand-made nodes, with no channel or renderer behind
// them, and compares the samples with worked values or, for extreme settings, just lets the calls
// run. An effect rewrites parent.output in place, here the vector in, so a test refills in before
// a call that needs fresh input. What must last between calls (filter history, echo position,
// previous echo settings) stays in the effect node, and the echo also keeps its line in
// node.output. Consecutive calls on one node therefore act as consecutive ticks. The pan test at
// the end needs no fixture.
class FxTest : public SynthTest {
 protected:
  std::vector<int16_t> in = std::vector<int16_t>(SONQ_BUFFER_SAMPLES);
  std::vector<int16_t> line = std::vector<int16_t>(SONQ_BUFFER_SAMPLES);
  NodeState parent{}, node{};
  void SetUp() override {
    SynthTest::SetUp();
    parent.output = in.data();
    node.output = line.data();
    // -1 marks that there is no earlier tick to glide from, so the first tick uses its delay and
    // feedback at once. The zeros of NodeState{} would count as real previous settings.
    node.echo_prev_delay = node.echo_prev_feedback = -1;
  }
  void fill(int n, int16_t v) { std::fill(in.begin(), in.begin() + n, v); }
  // Runs `ticks` ticks of `count` samples of an echo, feeding `first` then silence.
  std::vector<int16_t> echo_stream(int ticks, int count, const std::vector<int16_t> &first) {
    std::vector<int16_t> out;
    for (int t = 0; t < ticks; t++) {
      // The last tick's output still lies in the buffer and would otherwise go round again as new
      // input.
      fill(count, 0);
      if (t == 0) std::copy(first.begin(), first.end(), in.begin());
      apply_fx_echo(parent, node, count);
      out.insert(out.end(), in.begin(), in.begin() + count);
    }
    return out;
  }
};

TEST_F(FxTest, FilterAtZeroPassesAConstantAndHighPassDecaysIt) {
  node.kind = NODE_FILTER;
  fill(100, 1000);
  apply_fx_filter(parent, node, 100);
  for (int i = 0; i < 100; i++) ASSERT_EQ(in[i], 1000) << i;

  NodeState hp{};
  hp.val[1] = 128 << 16;
  fill(400, 1000);
  apply_fx_filter(parent, hp, 400);
  EXPECT_EQ(in[0], 750);
  for (int i = 1; i < 400; i++) ASSERT_LE(in[i], in[i - 1]) << i;
  EXPECT_LT(in[399], 5);

  // The state runs on from tick to tick: two halves give the same as one whole.
  NodeState a{}, b{};
  a.val[0] = b.val[0] = 100 << 16;
  a.val[2] = b.val[2] = 200 << 16;
  std::vector<int16_t> noise(300);
  for (int i = 0; i < 300; i++) noise[i] = int16_t((i * 7919) % 20000 - 10000);
  std::copy(noise.begin(), noise.end(), in.begin());
  apply_fx_filter(parent, a, 300);
  std::vector<int16_t> whole(in.begin(), in.begin() + 300);
  std::copy(noise.begin(), noise.end(), in.begin());
  apply_fx_filter(parent, b, 150);
  // Only the buffer pointer moves on to the second half; the filter history comes from b, which
  // has to be the same node in both calls.
  NodeState second{};
  second.output = in.data() + 150;
  apply_fx_filter(second, b, 150);
  for (int i = 0; i < 300; i++) ASSERT_EQ(in[i], whole[i]) << i;
  EXPECT_EQ(a.flt_low, b.flt_low);
  EXPECT_EQ(a.flt_band, b.flt_band);
}

TEST_F(FxTest, FilterResonanceThatWouldDivideByZeroHasNone) {
  std::vector<int16_t> noise(2000);
  for (int i = 0; i < 2000; i++) noise[i] = int16_t((i * 7919) % 60000 - 30000);
  // Both resonance settings must give exactly the output of plain, whose val[2] stays 0.
  for (int32_t f : {-1041, -1040}) {
    NodeState guarded{}, plain{};
    guarded.val[0] = plain.val[0] = 50 << 16;
    guarded.val[2] = f * 256;
    std::copy(noise.begin(), noise.end(), in.begin());
    apply_fx_filter(parent, guarded, 2000);
    std::vector<int16_t> got(in.begin(), in.begin() + 2000);
    std::copy(noise.begin(), noise.end(), in.begin());
    apply_fx_filter(parent, plain, 2000);
    for (int i = 0; i < 2000; i++) ASSERT_EQ(got[i], in[i]) << f << " " << i;
  }
  // Wild settings run away but stay defined.
  NodeState wild{};
  wild.val[0] = INT32_MIN;
  wild.val[1] = -1;
  wild.val[2] = -32768 * 256;
  // The noise is renewed each time but the filter state is not, so its values can keep growing
  // over the 20 rounds and through both filters.
  for (int t = 0; t < 20; t++) {
    std::copy(noise.begin(), noise.end(), in.begin());
    apply_fx_filter(parent, wild, 2000);
    apply_fx_2pole_filter(parent, wild, 2000);
  }
}

TEST_F(FxTest, TwoPoleFilterAtZeroPassesAConstant) {
  fill(50, -1200);
  apply_fx_2pole_filter(parent, node, 50);
  for (int i = 0; i < 50; i++) ASSERT_EQ(in[i], -1200) << i;
  EXPECT_EQ(node.p2_low, -1200);
}

TEST_F(FxTest, EchoWithoutDelayOrFeedbackIsTheIdentity) {
  for (int t = 0; t < 3; t++) {
    for (int i = 0; i < 367; i++) in[i] = int16_t(i * 50 - 9000);
    apply_fx_echo(parent, node, 367);
    for (int i = 0; i < 367; i++) ASSERT_EQ(in[i], i * 50 - 9000) << t << " " << i;
  }
  EXPECT_EQ(node.echo_pos, 3 * 367);
  EXPECT_EQ(node.echo_prev_delay, 0);
  // Delay 0 with feedback: each sample times (1 + feedback), once no glide runs.
  node.val[1] = 255 << 16;
  // The ticks above left 0 as the previous feedback; without this reset the feedback would glide
  // up from 0. At full value the sample becomes 256 + 256 * 255 / 256 = 511.
  node.echo_prev_feedback = -1;
  fill(4, 256);
  apply_fx_echo(parent, node, 4);
  EXPECT_EQ(in[0], 511);
}

TEST_F(FxTest, EchoRepeatsAfterItsDelay) {
  node.val[0] = 20 << 16;   // 2,520 samples
  node.val[1] = 128 << 16;  // half
  // 20 ticks make 7,340 samples, so the repeats at 2,520 and 5,040 fall inside and the next, at
  // 7,560, does not. That leaves three nonzero samples, counting the input itself.
  std::vector<int16_t> out = echo_stream(20, 367, {10000});
  EXPECT_EQ(out[0], 10000);
  EXPECT_EQ(out[2520], 5000);
  EXPECT_EQ(out[5040], 2500);
  int nonzero = 0;
  for (int16_t s : out) nonzero += s != 0;
  EXPECT_EQ(nonzero, 3);
}

TEST_F(FxTest, EchoFeedsBackWithinOneTick) {
  node.val[0] = 1 << 16;  // 126 samples, shorter than the tick
  node.val[1] = 128 << 16;
  // The repeats at 126 and 252 read samples written earlier in the same call, so the echo cannot
  // fetch its whole tick from the line before writing.
  std::vector<int16_t> out = echo_stream(1, 367, {4096});
  EXPECT_EQ(out[126], 2048);
  EXPECT_EQ(out[252], 1024);
}

TEST_F(FxTest, EchoDelayGlidesOverOneTick) {
  node.val[0] = 10 << 16;
  node.val[1] = 64 << 16;  // a quarter
  fill(1260, 0);
  in[0] = 4000;
  apply_fx_echo(parent, node, 1260);
  EXPECT_EQ(in[0], 4000);
  // From 1,260 to 2,520 samples over a 1,260-sample tick the read position stands still.
  node.val[0] = 20 << 16;
  fill(1260, 0);
  apply_fx_echo(parent, node, 1260);
  // Write position 1,260 + i less delay 1,260 + i is position 0, which holds the 4,000; a quarter
  // of that is 1,000.
  for (int i = 0; i < 1260; i++) ASSERT_EQ(in[i], 1000) << i;
  EXPECT_EQ(node.echo_pos, 2520);
  EXPECT_EQ(node.echo_prev_delay, 20 << 16);
  EXPECT_EQ(node.echo_prev_feedback, 64 << 16);

  // Extreme values and counts stay inside the line.
  node.val[0] = INT32_MIN;
  node.val[1] = -1;
  // 40,000 is more than the 32,768 samples either buffer holds, so a count used as given would run
  // off the end.
  for (int count : {SONQ_BUFFER_SAMPLES, 1, 0, -5, 40000}) apply_fx_echo(parent, node, count);
  node.val[0] = INT32_MAX;
  apply_fx_echo(parent, node, SONQ_BUFFER_SAMPLES);
}

TEST_F(FxTest, GainShapes) {
  // val[0] is the drive: 255 gives 1 + 7 = 8 times, so 4,095 reaches 32,760 while 4,096 would be
  // 32,768 and is held at 32,767. val[3] is the output level with 64 as unity, so 32 halves. With
  // val[1] at 255 and val[2] at 128 a small sample passes unchanged, while 20,000 and -30,000 end
  // at the same magnitude, 16,319.
  struct {
    int32_t v0, v1, v2, v3;
    int16_t s, want;
  } cases[] = {
      {0, 0, 0, 64 << 16, 1000, 1000},
      {0, 0, 0, 64 << 16, 32767, 32767},
      {0, 0, 0, 64 << 16, -32768, -32767},
      {0, 0, 0, 64 << 16, -5, -5},
      {255 << 16, 0, 0, 64 << 16, 1000, 8000},
      {255 << 16, 0, 0, 64 << 16, -1000, -8000},
      {255 << 16, 0, 0, 64 << 16, 4095, 32760},
      {255 << 16, 0, 0, 64 << 16, 4096, 32767},
      {255 << 16, 0, 0, 64 << 16, 30000, 32767},
      {0, 0, 0, 32 << 16, 1000, 500},
      {0, 0, 0, 0, 20000, 0},
      {0, 255 << 16, 128 << 16, 64 << 16, 1000, 1000},
      {0, 255 << 16, 128 << 16, 64 << 16, 20000, 16319},
      {0, 255 << 16, 128 << 16, 64 << 16, -30000, -16319},
  };
  for (auto c : cases) {
    node.val[0] = c.v0;
    node.val[1] = c.v1;
    node.val[2] = c.v2;
    node.val[3] = c.v3;
    in[0] = c.s;
    apply_fx_gain(m, parent, node, 1);
    EXPECT_EQ(in[0], c.want) << c.v0 << " " << c.v1 << " " << c.v2 << " " << c.v3 << " " << c.s;
  }
}

TEST_F(FxTest, GainWithWrappedParametersStaysDefined) {
  // A drive of exactly zero, then values at the ends of the 32-bit range.
  int32_t v0 = -2387383;
  // v0 * 7 is -16,711,681, which divided by 255 truncates to -65,536 and cancels unity. One step
  // up, -2,387,382 gives -65,535 and leaves a drive of 1.
  ASSERT_EQ(65536 + int64_t(v0) * 7 / 255, 0);
  int32_t ends[] = {v0, INT32_MIN, INT32_MAX, -1, 0, 0x7FFF * 255, 0xFFFF * 255 + 255};
  for (int32_t a : ends)
    for (int32_t b : ends)
      for (int32_t c : ends) {
        node.val[0] = a;
        node.val[1] = b;
        node.val[2] = c;
        node.val[3] = INT32_MAX;
        for (int i = 0; i < 8; i++) in[i] = int16_t(i * 9000 - 32768);
        apply_fx_gain(m, parent, node, 8);
      }
}

TEST_F(FxTest, DispatchByKind) {
  struct {
    uint8_t kind;
    int16_t want;
  } cases[] = {{NODE_FILTER, 750}, {NODE_ECHO, 1000}, {NODE_GAIN, 0}, {11, 1000}, {NODE_OSC, 1000}};
  for (auto c : cases) {
    NodeState fx{};
    fx.kind = c.kind;
    fx.output = line.data();
    fx.val[1] = 128 << 16;  // a filter's high-pass; an echo's feedback has no delay line yet
    fx.echo_prev_delay = fx.echo_prev_feedback = -1;
    fx.val[0] = 0;
    in[0] = 1000;
    // With no delay the echo adds the current sample's own feedback, so 128 would turn 1,000 into
    // 1,500. The gain case gives 0 because its val[3], the output level, is left at 0.
    if (c.kind == NODE_ECHO) fx.val[1] = 0;
    apply_fx_node(m, parent, fx, 1);
    EXPECT_EQ(in[0], c.want) << int(c.kind);
  }
  apply_fx_crush();
}

TEST(SynthPan, ListedRowsAndShape) {
  struct {
    int i, g;
  } rows[] = {{0, 4096},   {1, 4095},   {16, 4072},  {32, 4041},  {64, 3927},
              {96, 3690},  {127, 3289}, {128, 3272}, {129, 3256}, {160, 2653},
              {192, 1857}, {224, 941},  {240, 458},  {254, 31},   {255, 0}};
  for (auto r : rows) EXPECT_EQ(stereo_contrib[r.i], r.g) << r.i;
  for (int i = 1; i < 256; i++) EXPECT_LE(stereo_contrib[i], stereo_contrib[i - 1]) << i;
  // The curve is flat at the loud end and steep at the silent end: the first eight steps together
  // lose less than the last eight.
  EXPECT_LT(stereo_contrib[0] - stereo_contrib[8], stereo_contrib[247] - stereo_contrib[255]);

  // The left gain is entry 128 + pan and the right entry 128 - pan, with pan held to -127 .. 127.
  // Pan -64 reads entries 64 and 192, giving 3,927 and 1,857. Entry 0 is never reached, so a hard
  // pan gives 4,095 and not 4,096.
  struct {
    int32_t pan, l, r;
  } pans[] = {{0, 3272, 3272},      {-128, 4095, 0},      {-127, 4095, 0}, {127, 0, 4095},   {200, 0, 4095},
              {INT32_MIN, 4095, 0}, {INT32_MAX, 0, 4095}, {1, 3256, 3289}, {-64, 3927, 1857}};
  for (auto p : pans) {
    // No gain is negative, so a side left unwritten shows up as -1.
    int32_t l = -1, r = -1;
    get_stereo_contributions(p.pan, &l, &r);
    EXPECT_EQ(l, p.l) << p.pan;
    EXPECT_EQ(r, p.r) << p.pan;
  }
}

}  // namespace
