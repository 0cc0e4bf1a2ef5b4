// The channel mixing loop and the master mix, driven through sonq_mix: pitch and level of the
// sine instrument, tick boundaries across calls, crossfades, pan glides, gains, fades,
// mute, swap, volume and the block cap.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

class MixTest : public SynthTest {
 protected:
  void SetUp() override {
    SynthTest::SetUp();
    unity_gains();
  }
};

TEST_F(MixTest, SineAtNote60PlaysC5AtItsPannedPeak) {
  play_sine(0, 60);
  std::vector<int16_t> out = mix(8192);
  for (int k = 0; k < 5; k++) {
    std::vector<int16_t> more = mix(8192);
    out.insert(out.end(), more.begin(), more.end());
  }
  for (int side = 0; side < 2; side++) {
    EXPECT_NEAR(frequency(out, side), 523.0, 0.3) << side;
    auto [lo, hi] = peaks(out, side, 1000);
    EXPECT_EQ(hi, 13088) << side;
    EXPECT_EQ(lo, -13088) << side;
  }
  // An octave up doubles it.
  play_sine(1, 72);
  sonq_set_note(m, 0, 255, 255, 255, 255, 0, 0, SONQ_PAN_KEEP);
  mix(367 * 2);
  EXPECT_NEAR(frequency(mix(8192 * 4), 0), 1046.0, 0.6);
}

// Two notes on a record whose sine instrument is copied from `from`.
void start_two_notes(SonqMixer &x, const SonqMixer &from, uint32_t inst, uint32_t table) {
  x.ram[SONQ_REG_CHANNEL_SCALE] = x.ram[SONQ_REG_MUSIC_VOLUME] = 64;
  sonq_set_volume(x, 256);
  sonq_set_channel_mix_vol(x, 0, 64);
  sonq_set_channel_mix_vol(x, 5, 64);
  std::copy(from.ram + inst, from.ram + inst + 512, x.ram + inst);
  std::copy(from.ram + table, from.ram + table + 2048, x.ram + table);
  sonq_set_channel_base_addr(x, 0, 0x30000);
  sonq_set_channel_base_addr(x, 5, 0x30000);
  sonq_set_note(x, 0, 60, 0, 64, 255, 0, 0, SONQ_PAN_KEEP);
  sonq_set_note(x, 5, 67, 0, 64, 255, 0, 0, -60);
}

TEST_F(MixTest, TicksCarryAcrossCallsSampleForSample) {
  make_sine_instrument(m.channel[0]);
  std::unique_ptr<SonqMixer> other = sonq_new_mixer();
  sonq_init(*other);
  start_two_notes(m, m, kInst, kTable);
  start_two_notes(*other, m, kInst, kTable);
  // The pan gains glide over each copy from where the last one left them, so the records
  // first settle on their pans.
  std::vector<int16_t> settle(2 * 734);
  sonq_mix(*other, settle.data(), 734);
  mix(734);

  // 100 frames render one tick; 300 more use its remaining 267 and 33 of the next.
  std::vector<int16_t> split = mix(100);
  EXPECT_EQ(m.channel[0].tick_pos, 100);
  std::vector<int16_t> rest = mix(300);
  EXPECT_EQ(m.channel[0].tick_pos, 33);
  split.insert(split.end(), rest.begin(), rest.end());
  std::vector<int16_t> whole(800);
  sonq_mix(*other, whole.data(), 400);
  EXPECT_EQ(split, whole);
  EXPECT_GT(peaks(whole, 0).second, 10000);
}

TEST_F(MixTest, ANoteFadesInFromSilenceAndAnInstrumentChangeFadesOut) {
  play_sine(0, 60);
  std::vector<int16_t> on = mix(367);
  EXPECT_EQ(on[0], 0);
  // Ramped in from the silent previous tick (and the pan gain glides up from zero too).
  for (int i = 1; i < 64; i++) EXPECT_LE(std::abs(on[2 * i]), 16384 * i / 64 + 1) << i;
  EXPECT_GT(peaks(on, 0, 64).second, 10000);
  mix(367);
  // A reset empties the node tree: the old sound fades out over 64 samples, then silence.
  sonq_set_note(m, 0, 255, 256, 255, 255, 0, 0, SONQ_PAN_KEEP);
  std::vector<int16_t> off = mix(367);
  int tail = 0;
  for (int i = 0; i < 64; i++) tail += off[2 * i] != 0;
  EXPECT_GT(tail, 30);
  for (int i = 64; i < 367; i++) ASSERT_EQ(off[2 * i], 0) << i;
}

TEST_F(MixTest, PanChangesGlideAcrossTheNextCopy) {
  play_sine(0, 60);
  mix(367 * 3);
  sonq_set_note(m, 0, 255, 255, 255, 255, 0, 0, -127);
  EXPECT_EQ(m.channel[0].gain_l, stereo_contrib[128]);
  std::vector<int16_t> out = mix(367);
  EXPECT_EQ(m.channel[0].gain_l, stereo_contrib[1]);
  EXPECT_EQ(m.channel[0].gain_r, stereo_contrib[255]);
  EXPECT_EQ(stereo_contrib[255], 0);
  // The right side fades towards nothing across the copy, with no step: every sample lies
  // within the sine's level scaled by the gain reached at that frame.
  for (int i = 0; i < 367; i++) {
    double gain = (stereo_contrib[128] + double(stereo_contrib[255] - stereo_contrib[128]) * i / 367) / 4096;
    EXPECT_LE(std::abs(out[2 * i + 1]), gain * 16384 + 2) << i;
  }
  std::vector<int16_t> later = mix(367);
  for (int i = 0; i < 367; i++) EXPECT_EQ(later[2 * i + 1], 0) << i;
  auto [lo, hi] = peaks(later, 0);
  EXPECT_GE(hi, 16000);
  EXPECT_LE(lo, -16000);
}

TEST_F(MixTest, MusicChannelStopsAtItsPatternEnd) {
  SonqChannel &ch = m.channel[0];
  ch.is_music = 1;
  ch.pattern_ticks = 2;
  std::vector<int16_t> out(2000);
  EXPECT_EQ(mix_channel(m, ch, 1000, out.data()), 734);
  EXPECT_EQ(ch.pattern_ticks, 0);
  EXPECT_EQ(mix_channel(m, ch, 10, out.data()), 0);
  EXPECT_EQ(mix_channel(m, ch, -3, out.data()), -3);
}

TEST_F(MixTest, ChannelGainFollowsRegistersMixVolumeAndFade) {
  // Music channel at fade 128: half amplitude.
  play_sine(0, 60);
  m.channel[0].is_music = 1;
  m.channel[0].pattern_ticks = 1000;
  m.fade_vol = 128;
  std::vector<int16_t> out = mix(4000);
  EXPECT_EQ(peaks(out, 0, 400).second, 6544);
  // Channel scale 0 silences everything.
  m.ram[SONQ_REG_CHANNEL_SCALE] = 0;
  mix(367);
  EXPECT_EQ(peaks(mix(2000), 0), std::make_pair(0, 0));
}

TEST_F(MixTest, LoudChannelsClampAndNeverReachMinus32768) {
  m.ram[SONQ_REG_CHANNEL_SCALE] = 255;
  for (int c = 0; c < 3; c++) {
    play_sine(c, 60);
    sonq_set_channel_mix_vol(m, c, 255);
  }
  std::vector<int16_t> out = mix(4000);
  auto [lo, hi] = peaks(out, 0, 400);
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(lo, -32767);
  for (int16_t s : out) EXPECT_NE(s, -32768);
}

TEST_F(MixTest, StereoInstrumentDoublesAndClampsAtGain512) {
  play_sine(0, 60);
  m.ram[kInst + SONQ_INST_FLAGS_OFFSET] = INST_FLAG_STEREO;
  sonq_set_channel_mix_vol(m, 0, 128);  // w = 64 * 128 >> 4 = 512
  std::vector<int16_t> out = mix(4000);
  ASSERT_TRUE(m.channel[0].stereo);
  // The oscillator under node 0 is placed at pan 0 on both sides (3,272 / 4,096 of 16,384),
  // then doubled and clamped.
  for (int side = 0; side < 2; side++) {
    auto [lo, hi] = peaks(out, side, 400);
    EXPECT_EQ(hi, 26176) << side;
    EXPECT_EQ(lo, -26176) << side;
  }
  sonq_set_channel_mix_vol(m, 0, 255);  // w = 1,020: clamped
  mix(367);
  out = mix(4000);
  EXPECT_EQ(peaks(out, 0).second, 32767);
  EXPECT_EQ(peaks(out, 0).first, -32767);
}

TEST_F(MixTest, BlockCapMuteSwapAndVolume) {
  play_sine(0, 60, -127);
  // 10,000 frames asked: 8,192 written, the rest of the buffer untouched.
  std::vector<int16_t> big(20000, 77);
  EXPECT_EQ(sonq_mix(m, big.data(), 10000), 0);
  EXPECT_EQ(m.last_num_samples_mixed, 8192);
  for (int i = 2 * 8192; i < 20000; i++) ASSERT_EQ(big[i], 77) << i;
  // An empty block mixes nothing, and the count of the last block says 0.
  const int32_t pos = m.channel[0].tick_pos;
  EXPECT_EQ(sonq_mix(m, big.data(), 0), 0);
  EXPECT_EQ(m.last_num_samples_mixed, 0);
  EXPECT_EQ(m.channel[0].tick_pos, pos);
  // Hard left: the right side is silent; swapped, the left is.
  std::vector<int16_t> out = mix(1000);
  EXPECT_GT(peaks(out, 0).second, 10000);
  EXPECT_EQ(peaks(out, 1), std::make_pair(0, 0));
  sonq_set_stereo_swap(m, 1);
  out = mix(1000);
  EXPECT_EQ(peaks(out, 0), std::make_pair(0, 0));
  EXPECT_GT(peaks(out, 1).second, 10000);
  sonq_set_stereo_swap(m, 0);

  // Volume 1 is as loud as 256; 0 is silent while the channel moves on.
  sonq_set_volume(m, 1);
  std::vector<int16_t> quiet = mix(500);
  std::vector<int16_t> q_copy(m.last_mixed_out, m.last_mixed_out + 1000);
  EXPECT_EQ(quiet, q_copy);
  EXPECT_GT(peaks(quiet, 0).second, 10000);
  sonq_set_volume(m, 0);
  int32_t before = m.channel[0].tick_pos;
  EXPECT_EQ(peaks(mix(500), 0), std::make_pair(0, 0));
  EXPECT_NE(m.channel[0].tick_pos, before);

  // Mute bit: silence, and nothing moves.
  sonq_set_volume(m, 256);
  m.ram[SONQ_REG_MUTE] = 4;
  before = m.channel[0].tick_pos;
  int32_t last = m.last_num_samples_mixed;
  std::vector<int16_t> muted(600, 5);
  sonq_mix(m, muted.data(), 300);
  EXPECT_EQ(muted, std::vector<int16_t>(600, 0));
  EXPECT_EQ(m.channel[0].tick_pos, before);
  EXPECT_EQ(m.last_num_samples_mixed, last);
  // an empty block while muted leaves the count of the last block mixed as it was, too
  EXPECT_EQ(sonq_mix(m, muted.data(), 0), 0);
  EXPECT_EQ(m.last_num_samples_mixed, last);
  EXPECT_NE(last, 0);
  m.ram[SONQ_REG_MUTE] = 0;
  mix(10);
  EXPECT_EQ(m.channel[0].tick_pos, (before + 10) % 367);
}

TEST_F(MixTest, FadeTicksRunPer367Frames) {
  m.fade_len = 100;
  m.fade_from = 0;
  m.fade_to = 256;
  m.fade_vol = 0;
  // a block of frames, then the fade ticks counted so far
  for (auto [frames, tick] : {std::pair{367, 1}, {200, 1}, {200, 2}}) {
    mix(frames);
    EXPECT_EQ(m.fade_tick, tick) << frames;
  }
  EXPECT_EQ(m.fade_acc, 33);
}

TEST_F(MixTest, APatternEndingMidBlockHandsOverAtThatFrame) {
  // Pattern 0: a one-row track of silence (no note) at speed 1 on channel 0; pattern 1: the
  // sine on the same channel. With a tick offset the first pattern ends 100 frames into the
  // next block.
  write_track(0, 1, 0, 0, 0, {kEmpty});
  write_note_track(1, 16, 4);
  write_pattern(0, {0}, 0);
  write_pattern(1, {1}, 4);
  make_sine_instrument(m.channel[0]);
  sonq_play_music(m, 0, 0, 1, 0x30000, 0);
  mix(367 - 100);
  EXPECT_EQ(m.channel[0].pattern_ticks, 0);
  std::vector<int16_t> out = mix(1000);
  EXPECT_EQ(sonq_get_music_state(m, 0), 1);
  for (int i = 0; i < 100; i++) ASSERT_EQ(out[2 * i], 0) << i;
  // Frame 100 is the first of the new pattern's first tick: the ramp starts from the silence.
  int heard = 0;
  for (int i = 101; i < 200; i++) heard += out[2 * i] != 0;
  EXPECT_GT(heard, 90);
  EXPECT_EQ(m.channel[0].track, 1);
}

}  // namespace
