// Channel effects per tick, read from the root values that the parameter evaluation builds.
#include <cmath>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

class ChannelFxTest : public SynthTest {
 protected:
  SonqChannel &ch = m.channel[1];
  void SetUp() override {
    SynthTest::SetUp();
    ch.inst = 255;
    ch.cur_pitch = 60 << 16;
    ch.cur_vol = 32 << 16;
    ch.vol = 32;
  }
  void playing(int speed) {
    ch.playing = 1;
    ch.speed = speed;
    ch.row_tick = 0;
  }
  // One tick of root values; the row tick moves on as the track's row advance would.
  NodeState tick() {
    evaluate_channel_node_parameters(m, ch);
    ch.track_ticks++;
    if (ch.playing && ++ch.row_tick >= ch.speed) ch.row_tick = 0;
    return m.root_node;
  }
  // Root value `field` in whole units over n ticks of an effect.
  std::vector<int32_t> run(int effect, int param, int n, int field) {
    ch.effect = effect;
    ch.effect_param = param;
    std::vector<int32_t> seen;
    for (int i = 0; i < n; i++) seen.push_back(tick().val[field] >> 16);
    return seen;
  }
  using V = std::vector<int32_t>;
};

TEST_F(ChannelFxTest, VibratoAndTremolo) {
  ch.effect = 'v';
  ch.effect_param = 0;
  ch.vib_phase = 16384;  // a quarter cycle: the sine's peak
  NodeState r = tick();
  int64_t q = int64_t(std::sin((16384 * 3.141562 + 16384 * 3.141562) / 65536) * 65536.0);
  EXPECT_EQ(r.val[3], 40 * q * 2);  // depth index 6
  EXPECT_EQ(r.val[0], 32 << 16);
  EXPECT_EQ(ch.vib_phase, 16384 + 4096);  // speed index 10: 16 * 256

  // Speed index 0: one cycle every 16 ticks with no track, one a row with one.
  ch.effect_param = 0x0F;
  ch.vib_phase = 0;
  tick();
  EXPECT_EQ(ch.vib_phase, 4096);
  playing(8);
  tick();
  EXPECT_EQ(ch.vib_phase, 4096 + 8192);

  // Tremolo at full depth swings the volume to twice its value; 'w' does both.
  ch.effect = 't';
  ch.effect_param = 0x0F;
  ch.vib_phase = 16384;
  r = tick();
  EXPECT_EQ(r.val[0], (32 << 16) + ((q >> 8) * 256 * ((32 << 16) >> 8)) / 256);
  EXPECT_EQ(r.val[3], 0);
  ch.effect = 'w';
  ch.vib_phase = 16384;
  r = tick();
  EXPECT_NE(r.val[3], 0);
  EXPECT_NE(r.val[0], 32 << 16);
  // Upper-case forms do nothing.
  ch.effect = 'V';
  ch.vib_phase = 16384;
  r = tick();
  EXPECT_EQ(r.val[3], 0);
  EXPECT_EQ(ch.vib_phase, 16384);
}

TEST_F(ChannelFxTest, FadesWithinTheRow) {
  playing(4);
  EXPECT_EQ(run('<', 0, 4, 0), (V{0, 8, 16, 24}));
  EXPECT_EQ(sonq_get_channel_state(m, 1, 2, nullptr), 24);
  EXPECT_EQ(ch.cur_vol, 24 << 16);

  // '>' 0x80 falls from the volume towards half of it, never below.
  ch.vol = 32;
  EXPECT_EQ(run('>', 0x80, 4, 0), (V{32, 28, 24, 20}));
  ch.vol = 32;
  EXPECT_EQ(run('>', 0x8F, 4, 0), (V{32, 24, 16, 16}));  // fast: held at 16
  // No track: no fade; the root keeps the sounding volume.
  ch.playing = 0;
  ch.vol = 32;
  ch.cur_vol = 32 << 16;
  EXPECT_EQ(tick().val[0], 32 << 16);
}

TEST_F(ChannelFxTest, Arpeggios) {
  playing(6);
  EXPECT_EQ(run('a', 0x47, 8, 2), (V{60, 60, 64, 64, 67, 67, 60, 60}));
  ch.arp_step = ch.arp_tick = 0;
  EXPECT_EQ(run('A', 0x47, 6, 2), (V{67, 67, 64, 64, 60, 60}));

  // 'n' 0 at speed 12: the note bytes of the row's group of four, every 2 ticks; 255 is silent.
  write_track(0, 12, 0, 0, 0,
              {{50, 0, 64, 'n', 0}, {52, 0, 64, 255, 0}, {255, 0, 64, 255, 0}, {57, 0, 64, 255, 0}});
  ch.track_addr = 0x30000 + SONQ_TRACK_AREA;
  ch.row = 1;
  ch.track_ticks = 0;
  playing(12);
  ch.effect = 'n';
  ch.effect_param = 0;
  std::vector<int32_t> notes, vols;
  for (int i = 0; i < 10; i++) {
    NodeState r = tick();
    notes.push_back(r.val[2] >> 16);
    vols.push_back(r.val[0] >> 16);
  }
  EXPECT_EQ(notes, (V{50, 50, 52, 52, 0, 0, 57, 57, 50, 50}));
  EXPECT_EQ(vols, (V{32, 32, 32, 32, 0, 0, 32, 32, 32, 32}));
  EXPECT_EQ(ch.arp_step, 0);

  // Without a track an arpeggio does nothing and its counters clear.
  ch.playing = 0;
  ch.effect = 'a';
  ch.effect_param = 0x47;
  ch.arp_step = 2;
  ch.arp_tick = 1;
  EXPECT_EQ(tick().val[2], 60 << 16);
  EXPECT_EQ(ch.arp_step, 0);
  EXPECT_EQ(ch.arp_tick, 0);
}

TEST_F(ChannelFxTest, Alternation) {
  playing(16);
  EXPECT_EQ(run('o', 0x03, 8, 0), (V{32, 32, 32, 0, 0, 0, 32, 32}));
  ch.alt_step = ch.alt_tick = 0;
  EXPECT_EQ(run('O', 0x03, 4, 0), (V{0, 0, 0, 32}));
  // An offset instead of silence, with the period halved at speed 8 or less.
  playing(8);
  ch.alt_step = ch.alt_tick = 0;
  EXPECT_EQ(run('o', 0x74, 6, 2), (V{60, 60, 67, 67, 60, 60}));
  // Another effect clears the counters.
  ch.effect = 'v';
  tick();
  EXPECT_EQ(ch.alt_step, 0);
  EXPECT_EQ(ch.alt_tick, 0);
}

}  // namespace
