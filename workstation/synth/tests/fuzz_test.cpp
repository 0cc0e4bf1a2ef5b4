// Random instruments, tracks and patterns and extreme arguments, mixed in random block sizes:
// under the sanitizers nothing may read or write outside the record, and no sample may leave
// the symmetric 16-bit range.
#include <random>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

class FuzzTest : public SynthTest {
 protected:
  std::mt19937 rng{20261213};
  int32_t any() { return int32_t(rng()); }
  int32_t in(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }

  // Fills [a, a + n) with random bytes.
  void scramble(uint32_t a, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) m.ram[(a + i) & SONQ_RAM_MASK] = uint8_t(rng());
  }
  void mix_checked(int frames) {
    std::vector<int16_t> out(size_t(frames) * 2 + 2, 0x1234);
    sonq_mix(m, out.data(), frames);
    for (int i = 0; i < 2 * std::min(frames, SONQ_MAX_MIX_FRAMES); i++) ASSERT_NE(out[i], -32768) << i;
    ASSERT_EQ(out[out.size() - 1], 0x1234);
  }
};

TEST_F(FuzzTest, RandomNodeTreesTracksAndMusic) {
  unity_gains();
  for (int round = 0; round < 12; round++) {
    // Eight random instruments, with node kinds biased to the ones that do something.
    scramble(0x40000, 8 * SONQ_INST_SIZE);
    for (int i = 0; i < 8; i++)
      for (int n = 0; n < 8; n++) {
        static constexpr uint8_t kinds[] = {0, 1, 2, 2, 2, 8, 9, 10};
        uint8_t &b1 = m.ram[0x40000 + SONQ_INST_SIZE * i + 32 * n + 1];
        b1 = uint8_t((b1 & 0xF0) | kinds[rng() & 7]);
      }
    scramble(0x50000, 16 * SONQ_TRACK_SIZE);
    scramble(0x30000 + SONQ_PATTERN_OFFSET, 16 * SONQ_PATTERN_SIZE);
    m.ram[SONQ_REG_CHANNEL_SCALE] = uint8_t(rng());
    m.ram[SONQ_REG_MUSIC_VOLUME] = uint8_t(rng());
    for (int c = 0; c < SONQ_CHANNELS; c++) sonq_set_channel_base_addr(m, c, 0x30000);
    for (int k = 0; k < 6; k++) {
      int c = in(0, 15);
      sonq_set_note(m, c, in(0, 255), in(0, 7), in(0, 255), in(0, 255), in(0, 255), in(0, 1), in(-200, 200));
      sonq_play_track(m, in(0, 15), in(-1, 15), in(-3, 20), in(0, 5), in(0, 1), any(), any(), 0x30000,
                      in(0, 100));
    }
    sonq_play_music(m, in(0, 15), in(0, 300), in(0, 255), 0x30000, in(0, 50));
    sonq_set_stereo_swap(m, round & 1);
    for (int b = 0; b < 8; b++) mix_checked(in(1, 3000));
    if (round % 4 == 3) sonq_fade_out_music(m, in(-100, 100));
  }
}

TEST_F(FuzzTest, ExtremeIndicesStayInsideTheMirror) {
  unity_gains();
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -100000, -1,       0,        1,
                              255,       256,           65535,   0xFFFFFF, INT32_MAX};
  for (int32_t x : extremes) {
    sonq_set_channel_base_addr(m, 3, x);
    sonq_set_note(m, 3, x & 0xFF, 0, 64, x & 0xFF, x, 1, x);
    sonq_set_note(m, 4, 60, 0, 64, 'p', x, 0, x);
    sonq_play_track(m, x < 0 ? int32_t(-(int64_t(x) / 2)) : x, 5, x, 0, 0, x, x, x, 0);
    sonq_play_track(m, 7, 6, x, x, 1, x, x, 0x30000, x < 0 ? 0 : x);
    sonq_play_track(m, x < 0 ? x : -4, -1, x, 0, 0, x, x, x, 0);
    sonq_play_music(m, x, x, x, x, x < 0 ? 0 : x);
    mix_checked(500);
    sonq_play_music(m, 3, 0, 0xFF, 0xFF0000, 0);
    m.music_pattern = x;
    mix_checked(800);
    sonq_fade_out_music(m, x);
    mix_checked(367);
  }
  // A channel left on an effect with wild counters and a negative row.
  SonqChannel &ch = m.channel[7];
  sonq_play_track(m, 0, 7, -9, 0, 0, 0, 64, 0xFFFF00, 0);
  for (int e : {'a', 'n', 'M', 'o', 'v', 't', 'w', '<', '>'}) {
    ch.effect = e;
    ch.effect_param = 0;
    ch.arp_step = -5;
    ch.row = -7;
    ch.track_ticks = INT32_MAX;
    ch.vib_phase = INT32_MAX;
    mix_checked(400);
  }
}

}  // namespace
