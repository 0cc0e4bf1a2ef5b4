// Tracks, channel commands, the sound-effect channel choice, patterns, music and fades,
// driven tick by tick through the real mixing loop.
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

class TrackTest : public SynthTest {
 protected:
  void SetUp() override {
    SynthTest::SetUp();
    unity_gains();
    make_sine_instrument(m.channel[0]);
  }
  int32_t sfx(int t, int c, int offset = 0, int count = 0, int tick = 0) {
    return sonq_play_track(m, t, c, offset, count, 0, SONQ_PAN_KEEP, 64, 0x30000, tick);
  }
  void ticks(int n) {
    for (int i = 0; i < n; i++) mix(SONQ_TICK_FRAMES);
  }
  // The rows started until the track stops (at most `limit` ticks); the row start that finds
  // the end is not one.
  std::vector<int> rows_played(int c, int limit) {
    std::vector<int> rows;
    for (int i = 0; i < limit && m.channel[c].playing; i++) {
      if (m.channel[c].row_tick == 0 && m.channel[c].row < m.channel[c].play_rows)
        rows.push_back(m.channel[c].row);
      ticks(1);
    }
    return rows;
  }
};

TEST_F(TrackTest, ANonLoopingTrackEndsAfterItsLastRow) {
  write_note_track(0, 4, 8);
  EXPECT_EQ(sfx(0, 3), 3);
  EXPECT_EQ(sonq_get_channel_state(m, 3, 12, nullptr), 0);
  ticks(32);
  EXPECT_EQ(sonq_get_active_channels(m), 1 << 3);
  ticks(1);  // the row start after row 7 ends it
  EXPECT_EQ(sonq_get_channel_state(m, 3, 12, nullptr), -1);
  EXPECT_EQ(sonq_get_channel_state(m, 3, 13, nullptr), 0);
  EXPECT_EQ(sonq_get_active_channels(m), 0);
}

TEST_F(TrackTest, HeaderDefaultsAndLoops) {
  // Row count 0 plays as one row; speed 0 as 16 ticks.
  write_track(1, 0, 0, 0, 0, {});
  sfx(1, 2);
  EXPECT_EQ(m.channel[2].track_rows, 1);
  EXPECT_EQ(m.channel[2].speed, 16);

  struct {
    int loop_start, loop_end;
    std::vector<int> rows;
  } cases[] = {
      {4, 0, {0, 1, 2, 3}},
      {0, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      // a start at the end: no loop, the track ends there; a loop of one row
      {4, 4, {0, 1, 2, 3}},
      {3, 4, {0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {2, 6, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3}},
  };
  for (auto &t : cases) {
    write_note_track(2, 2, 8, t.loop_start, t.loop_end);
    sfx(2, 4);
    EXPECT_EQ(rows_played(4, 24), t.rows) << t.loop_start << " " << t.loop_end;
  }
  // Command -3 ends the loop: the track plays on to its last row.
  EXPECT_TRUE(m.channel[4].playing);
  sonq_play_track(m, -3, 4, 0, 0, 0, 0, 0, 0, 0);
  std::vector<int> tail = rows_played(4, 40);
  EXPECT_EQ(tail.back(), 7);
  EXPECT_FALSE(m.channel[4].playing);
}

TEST_F(TrackTest, OffsetsCountsSkipsAndTickOffsets) {
  write_note_track(5, 2, 10);
  sfx(5, 2, 4, 3);
  EXPECT_EQ(rows_played(2, 40), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(m.channel[2].row, 7);

  write_note_track(6, 4, 8);
  sfx(6, 1, 3, 0, 10);
  EXPECT_EQ(m.channel[1].row, 5);
  EXPECT_EQ(m.channel[1].row_tick, 2);

  // A negative row offset releases the note at its first row starts, then plays row 0 on.
  sfx(6, 1, -2, 0);
  ticks(4);
  EXPECT_EQ(m.channel[1].note_on, 0);
  ticks(4);
  EXPECT_EQ(m.channel[1].row, 0);
  EXPECT_EQ(m.channel[1].note_on, 0);
  ticks(1);
  EXPECT_EQ(m.channel[1].note_on, 1);

  // Skip count 2: rows 0 and 1 trigger nothing, row 2 is the first note, on time.
  std::vector<Row> rows = {{50, 0, 64, 255, 0}, {51, 0, 64, 255, 0}, {52, 0, 64, 255, 0}};
  write_track(7, 2, 0, 0, 2, rows);
  sfx(7, 6);
  ticks(4);
  EXPECT_EQ(m.channel[6].note_on, 0);
  EXPECT_EQ(m.channel[6].pitch, 48);
  ticks(1);
  EXPECT_EQ(m.channel[6].note_on, 1);
  EXPECT_EQ(m.channel[6].pitch, 52);
}

TEST_F(TrackTest, ChannelCommandsAndChannelChoice) {
  write_note_track(3, 4, 8, 0, 8);  // loops
  const int32_t shadow = m.channel[SONQ_CHANNELS].mix_vol;
  EXPECT_EQ(sfx(-4, -1, 300), -1);
  for (int c = 0; c < SONQ_CHANNELS; c++) EXPECT_EQ(m.channel[c].mix_vol, 255) << c;
  EXPECT_EQ(sfx(-4, 15, 200), -1);
  EXPECT_EQ(m.channel[15].mix_vol, 200);
  EXPECT_EQ(m.channel[SONQ_CHANNELS].mix_vol, shadow);  // the records past the channels are not
  EXPECT_EQ(sfx(-4, 15, 255), -1);
  EXPECT_EQ(sfx(3, 15), 15);   // the last channel
  EXPECT_EQ(sfx(-1, 20), -1);  // channels above 15 act on 15
  EXPECT_FALSE(m.channel[15].playing);

  // A playing effect is found again; otherwise the upper channels are taken first.
  EXPECT_EQ(sfx(3, 9), 9);
  ticks(3);
  EXPECT_EQ(m.channel[9].track_ticks, 3);
  EXPECT_EQ(sfx(3, -1), 9);
  EXPECT_EQ(m.channel[9].track_ticks, 0);
  int c = sfx(4, -1);
  EXPECT_GE(c, 8);
  EXPECT_NE(c, 9);
  EXPECT_EQ(sfx(3, 16), -1);
  // Every channel reserved for music: no room.
  m.music_mask = 0xFFFF;
  EXPECT_EQ(sfx(5, -1), -1);

  // Each search of the choice at its last step; the offset moves on by one a call (o = 1 after
  // an offset of 0): the same effect on channel o - 1, the upper channel 8 + ((o + 7) & 7), the
  // channel o + 1 the music leaves free.
  auto fresh = [&](uint32_t music) {
    sonq_play_track(m, -2, -1, 0, 0, 0, 0, 0, 0, 0);
    m.music_mask = music;
    m.choose_offset = 0;
  };
  fresh(0);
  sfx(3, 0);
  EXPECT_EQ(sfx(3, -1), 0);
  fresh(0);
  for (int k = 9; k < 16; k++) sfx(3, k);
  EXPECT_EQ(sfx(4, -1), 8);
  fresh(0xFFFF & ~(1u << 2));
  EXPECT_EQ(sfx(4, -1), 2);
  fresh(0);
  EXPECT_EQ(sfx(4, -1), 9);
  EXPECT_EQ(sfx(5, -1), 10);
  m.music_mask = 0;

  // Channel 0 is one channel, not all of them.
  sonq_play_track(m, -4, 0, 100, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(m.channel[0].mix_vol, 100);
  EXPECT_EQ(m.channel[1].mix_vol, 64);

  // Command -2 returns the channel to its defaults.
  sfx(-2, 9);
  EXPECT_EQ(m.channel[9].inst, 255);
  EXPECT_EQ(m.channel[9].mix_vol, 64);
  EXPECT_FALSE(m.channel[9].playing);
}

// A stopped channel is released through the note trigger: its tick length and trigger
// arguments reset, and a channel without a track sounds its own pitch and volume again.
TEST_F(TrackTest, StoppingAChannelReleasesItsNoteThroughTheTrigger) {
  auto released = [&](const SonqChannel &ch, const char *what) {
    EXPECT_EQ(ch.tick_len, SONQ_TICK_FRAMES) << what;
    EXPECT_EQ(ch.pitch_arg, 255) << what;
    EXPECT_EQ(ch.vol_arg, 255) << what;
    EXPECT_EQ(ch.inst_arg, 255) << what;
    EXPECT_EQ(ch.note_on, 0) << what;
    EXPECT_EQ(ch.playing, 0) << what;
  };
  // A held note on a channel without a track, caught mid-slide with no tick rendered yet.
  play_sine(3, 60);
  SonqChannel &held = m.channel[3];
  held.tick_len = 0;
  held.cur_pitch = 50 << 16;
  held.cur_vol = 10 << 16;
  held.note_off_ticks = 40;
  sfx(-1, 3);
  released(held, "held note");
  EXPECT_EQ(held.cur_pitch, 60 << 16);
  EXPECT_EQ(held.cur_vol, 64 << 16);
  EXPECT_EQ(held.note_off_ticks, 0);  // the release starts now
  EXPECT_EQ(held.inst, 0);            // a plain stop keeps the instrument

  // A track mid-row: the sounding pitch stays where the track left it.
  write_note_track(1, 4, 8);
  sfx(1, 5);
  ticks(6);
  SonqChannel &track = m.channel[5];
  track.cur_pitch = 61 << 16;
  track.tick_len = 0;
  sfx(-1, 5);
  released(track, "track");
  EXPECT_EQ(track.cur_pitch, 61 << 16);

  // The full stop releases first, then returns the channel to its defaults.
  sfx(1, 6);
  ticks(2);
  m.channel[6].tick_len = 0;
  sfx(-2, 6);
  released(m.channel[6], "full stop");
  EXPECT_EQ(m.channel[6].cur_pitch, 48 << 16);
  EXPECT_EQ(m.channel[6].inst, 255);
}

TEST_F(TrackTest, PatternsChainLoopBackAndStop) {
  write_note_track(0, 1, 2);
  for (int p = 0; p < 7; p++) write_pattern(p, {0}, 0);
  write_pattern(1, {0}, 1);
  write_pattern(3, {0}, 1);
  write_pattern(5, {0}, 2);
  sonq_play_music(m, 4, 0, 1, 0x30000, 0);
  EXPECT_EQ(m.channel[0].pattern_ticks, 2);
  ticks(2);
  mix(1);
  EXPECT_EQ(sonq_get_music_state(m, 0), 5);
  ticks(2);
  EXPECT_EQ(sonq_get_music_state(m, 0), 3);  // loop back to the nearest loop start

  // Without loop starts below, back to 0; a loop start loops to itself.
  write_pattern(1, {0}, 0);
  write_pattern(3, {0}, 0);
  m.music_pattern = 5;
  advance_pattern(m);
  EXPECT_EQ(m.music_pattern, 0);
  write_pattern(2, {0}, 3);
  m.music_pattern = 2;
  advance_pattern(m);
  EXPECT_EQ(m.music_pattern, 2);
  write_pattern(1, {0}, 2);  // from pattern 1, the lowest that can loop back past one
  write_pattern(-1, {}, 1);  // the bytes before pattern 0 are no pattern, whatever they hold
  m.music_pattern = 1;
  advance_pattern(m);
  EXPECT_EQ(m.music_pattern, 0);
  write_pattern(1, {0}, 0);
  write_pattern(-1, {}, 0);

  // The stop flag, and pattern 255 without a loop-back, end the music.
  write_pattern(6, {0}, 4);
  m.music_pattern = 6;
  advance_pattern(m);
  EXPECT_FALSE(m.music_playing);
  EXPECT_EQ(sonq_get_music_state(m, 0), -1);
  sonq_play_music(m, 255, 0, 1, 0x30000, 0);
  advance_pattern(m);
  EXPECT_FALSE(m.music_playing);

  // A pattern whose tracks all loop never ends on its own.
  write_note_track(1, 1, 2, 0, 2);
  write_pattern(7, {1}, 0);
  sonq_play_music(m, 7, 0, 1, 0x30000, 0);
  EXPECT_EQ(m.channel[0].pattern_ticks, 0x7FFFFFFF);
  // A negative pattern alone starts nothing, not even the music's playing mark.
  sonq_stop_music(m);
  sonq_play_pattern(m, -1, 0, 0);
  EXPECT_FALSE(m.music_playing);
  // A negative pattern marks music as playing but starts nothing.
  sonq_stop_music(m);
  sonq_play_music(m, -3, 0, 1, 0x30000, 0);
  EXPECT_TRUE(m.music_playing);
  EXPECT_FALSE(m.channel[0].playing);
  // From there the music steps up one pattern at a time, through the negative ones.
  advance_pattern(m);
  EXPECT_EQ(m.music_pattern, -2);

  // The music's channels at their ends: channel 7 plays and counts the pattern's ticks; a
  // mask bit past them (channel 8) and a music channel the pattern leaves out (0) stop no other.
  sonq_stop_music(m);
  write_note_track(2, 1, 2);
  write_pattern(8, {-1, -1, -1, -1, -1, -1, -1, 2}, 0);
  write_pattern(9, {2, -1, -1, -1, -1, -1, -1, 2}, 0);
  sfx(2, 7);
  sonq_set_channel_mix_vol(m, 7, 50);
  sonq_play_music(m, 9, 0, 0x181, 0x30000, 0);
  EXPECT_EQ(m.channel[7].mix_vol, 64);  // a sound effect's channel taken by the music starts anew
  sonq_set_channel_mix_vol(m, 7, 99);
  for (int c : {1, 8}) sfx(2, c);
  sonq_play_pattern(m, 8, 0, 0);
  EXPECT_TRUE(m.channel[7].playing);
  EXPECT_TRUE(m.channel[7].is_music);
  EXPECT_EQ(m.channel[7].mix_vol, 99);  // kept, as an ongoing music channel
  EXPECT_EQ(m.channel[7].pattern_ticks, 2);
  EXPECT_FALSE(m.channel[0].playing);
  EXPECT_FALSE(m.channel[0].is_music);
  EXPECT_TRUE(m.channel[1].playing);
  EXPECT_TRUE(m.channel[8].playing);
}

TEST_F(TrackTest, MusicKeepsItsChannelsNotesAcrossPatterns) {
  write_note_track(0, 2, 2);
  write_pattern(0, {0, 0}, 0);
  write_pattern(1, {0, -1}, 0);
  sonq_play_music(m, 0, 0, 0x3, 0x30000, 0);
  sonq_set_channel_mix_vol(m, 0, 99);
  EXPECT_EQ(m.channel[0].mix_vol, 99);
  ticks(4);
  mix(1);
  EXPECT_EQ(sonq_get_music_state(m, 0), 1);
  EXPECT_EQ(m.channel[0].mix_vol, 99);  // an ongoing music channel keeps its state
  EXPECT_FALSE(m.channel[1].playing);   // a channel without a track in the pattern stops
  EXPECT_FALSE(m.channel[1].is_music);
}

TEST_F(TrackTest, Fades) {
  write_note_track(0, 4, 8, 0, 8);
  write_pattern(0, {0}, 0);
  sonq_play_music(m, 0, 1000, 1, 0x30000, 0);
  EXPECT_EQ(m.fade_len, 120);
  EXPECT_EQ(m.fade_vol, 0);
  ticks(119);
  EXPECT_LT(m.fade_vol, 256);
  ticks(1);
  EXPECT_EQ(m.fade_vol, 256);
  EXPECT_EQ(m.fade_len, 0);

  // 4 ms rounds to no ticks: silent at once, and the music still runs.
  sonq_fade_out_music(m, 4);
  EXPECT_EQ(m.fade_vol, 0);
  EXPECT_EQ(sonq_get_music_state(m, 0), 0);
  EXPECT_EQ(peaks(mix(2000), 0, 400), std::make_pair(0, 0));

  // A negative time ends at the first fade tick.
  sonq_play_music(m, 0, 0, 1, 0x30000, 0);
  sonq_fade_out_music(m, -500);
  EXPECT_EQ(m.fade_len, -60);
  sonq_update_fade_tick(m);
  EXPECT_EQ(m.fade_vol, 0);
  EXPECT_EQ(m.fade_len, 0);

  // A fade-out halfway, then a fade-in, starts from the level reached.
  sonq_play_music(m, 0, 0, 1, 0x30000, 0);
  sonq_fade_out_music(m, 100);  // 12 ticks
  for (int i = 0; i < 6; i++) sonq_update_fade_tick(m);
  EXPECT_EQ(m.fade_vol, 256 - 256 * 5 / 12);
  int32_t reached = m.fade_vol;
  sonq_play_music(m, 0, 100, 1, 0x30000, 0);
  EXPECT_EQ(m.fade_from, reached);
  // Zero stops the music at once.
  sonq_fade_out_music(m, 0);
  EXPECT_FALSE(m.music_playing);
  EXPECT_EQ(m.fade_vol, 0);
}

TEST_F(TrackTest, SlidesAndBends) {
  // Row 0 note 60, row 1 note 64 with a slide over the row (speed 4): 1/4 of the way a tick.
  write_track(0, 4, 0, 0, 0, {{60, 0, 64, 255, 0}, {64, 255, 255, 's', 0}, kEmpty});
  sfx(0, 2);
  ticks(4);
  EXPECT_EQ(m.channel[2].cur_pitch, 60 << 16);
  std::vector<int32_t> seen;
  for (int i = 0; i < 4; i++) {
    ticks(1);
    seen.push_back(m.channel[2].cur_pitch);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{61 << 16, 62 << 16, 63 << 16, 64 << 16}));

  // '-' without parameter drops 317,440 a tick, '+' raises 2,048; neither passes its bound.
  struct {
    uint8_t fx, param;
    int32_t step;
  } bends[] = {{'-', 0, -317440}, {'+', 0, 2048}, {'+', 16, 16 * 128}, {'-', 200, -(200 - 85) * 16 * 128}};
  for (auto b : bends) {
    write_track(1, 8, 0, 0, 0, {{60, 0, 64, b.fx, b.param}});
    sfx(1, 3);
    ticks(1);
    int32_t first = m.channel[3].cur_pitch;
    ticks(1);
    EXPECT_EQ(m.channel[3].cur_pitch - first, b.step) << b.fx << int(b.param);
  }
  write_track(1, 8, 0, 0, 0, {{0, 0, 64, '-', 0}});
  sfx(1, 3);
  ticks(3);
  EXPECT_EQ(m.channel[3].cur_pitch, 0);
}

// Volume slides at speed 15: a slide by one step over a row leaves the volume a unit short of
// its target (65,536 / 15 has a remainder of 1), a slide to the same target then moves it no
// further (steps of 0), and a fade of 1,024 a tick from there comes a unit past its target,
// where it stops.
TEST_F(TrackTest, VolumeSlidesStopAtTheirTargets) {
  const Row down{255, 255, 63, 's', 0}, up{255, 255, 64, 's', 0};
  const Row fade_up{255, 255, 64, 'f', 1}, fade_down{255, 255, 63, 'f', 1};
  struct {
    const char *what;
    std::vector<Row> rows;
    int32_t want, lo, hi;  // the volume after the rows, and the range it stays in throughout
  } cases[] = {
      {"down to a unit above", {{60, 0, 64, 255, 0}, down}, (63 << 16) + 1, 63 << 16, 64 << 16},
      {"and no further", {{60, 0, 64, 255, 0}, down, down}, (63 << 16) + 1, 63 << 16, 64 << 16},
      {"up to a unit below", {{60, 0, 63, 255, 0}, up}, (64 << 16) - 1, 63 << 16, 64 << 16},
      {"and no further", {{60, 0, 63, 255, 0}, up, up}, (64 << 16) - 1, 63 << 16, 64 << 16},
      {"a fade up from a unit above 63 stops at 64",
       {{60, 0, 64, 255, 0}, down, fade_up, fade_up, fade_up, fade_up, fade_up},
       64 << 16,
       63 << 16,
       64 << 16},
      {"a fade down from a unit below 64 stops at 63",
       {{60, 0, 63, 255, 0}, up, fade_down, fade_down, fade_down, fade_down, fade_down},
       63 << 16,
       63 << 16,
       64 << 16},
  };
  int ch = 2;  // a fresh channel each
  for (const auto &c : cases) {
    write_track(0, 15, 0, 0, 0, c.rows);
    sfx(0, ch);
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (size_t i = 0; i < 15 * c.rows.size(); i++) {
      ticks(1);
      lo = std::min(lo, m.channel[ch].cur_vol);
      hi = std::max(hi, m.channel[ch].cur_vol);
    }
    EXPECT_EQ(m.channel[ch++].cur_vol, c.want) << c.what;
    EXPECT_GE(lo, c.lo) << c.what;
    EXPECT_LE(hi, c.hi) << c.what;
  }

  // Steps of one unit, and a target that a program's note moves past the volume mid-row: the
  // next step lands on the new target. Two semitones down at speed 3 leave the volume two units
  // above; the same target at speed 2 (the track taken up with the channel's state) is one step
  // a tick.
  struct {
    const char *what;
    int from, to, moved_to;
  } steps[] = {{"a step of -1 up to a target moved above", 64, 62, 63},
               {"a step of 1 down to a target moved below", 60, 62, 61}};
  for (const auto &c : steps) {
    write_track(1, 3, 0, 0, 0, {{60, 0, uint8_t(c.from), 255, 0}, {255, 255, uint8_t(c.to), 's', 0}});
    write_track(2, 2, 0, 0, 0, {{255, 255, uint8_t(c.to), 's', 0}});
    sfx(1, ch);
    ticks(6);
    ASSERT_EQ(m.channel[ch].cur_vol, (c.to << 16) + (c.to < c.from ? 2 : -2)) << c.what;
    sonq_play_track(m, 2, ch, 0, 0, 1, SONQ_PAN_KEEP, 64, 0x30000, 0);
    ticks(1);
    ASSERT_EQ(m.channel[ch].cur_vol, (c.to << 16) + (c.to < c.from ? 1 : -1)) << c.what;
    sonq_set_note(m, ch, 255, 255, c.moved_to, 255, 0, 0, SONQ_PAN_KEEP);
    ticks(1);
    EXPECT_EQ(m.channel[ch++].cur_vol, c.moved_to << 16) << c.what;
  }
}

TEST_F(TrackTest, CutDelayAndRetrigger) {
  // Cut at tick 2: instrument gone (its last node too), note still on, track still playing.
  poke(kInst + 32 * 7, {0x00, 0x02, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00});  // an oscillator at node 7
  write_track(0, 4, 0, 0, 0, {{60, 0, 64, 'c', 2}, kEmpty});
  sfx(0, 2);
  ticks(2);
  ASSERT_EQ(m.channel[2].node_state[7].kind, NODE_OSC);
  ticks(1);
  EXPECT_EQ(m.channel[2].inst, 255);
  EXPECT_EQ(m.channel[2].note_on, 1);
  EXPECT_TRUE(m.channel[2].playing);
  for (int n = 0; n < 8; n++) EXPECT_EQ(m.channel[2].node_state[n].kind, NODE_EMPTY) << n;
  poke(kInst + 32 * 7, {0, 0, 0, 0, 0, 0, 0, 0});

  // Delay 3: the note arrives at tick 3 of the row.
  write_track(1, 4, 0, 0, 0, {{62, 0, 64, 'd', 3}, kEmpty});
  sfx(1, 4);
  ticks(3);
  EXPECT_EQ(m.channel[4].note_on, 0);
  ticks(1);
  EXPECT_EQ(m.channel[4].note_on, 1);
  EXPECT_EQ(m.channel[4].pitch, 62);

  // Retrigger every 2 ticks restarts the phases.
  write_track(2, 8, 0, 0, 0, {{60, 0, 64, 'r', 2}});
  sfx(2, 5);
  ticks(2);
  EXPECT_NE(m.channel[5].node_state[1].phase, 0);
  update_channel_track_tick(m, m.channel[5]);
  EXPECT_EQ(m.channel[5].node_state[1].phase, 0);
  // Every tick with 1; never with 0.
  write_track(3, 8, 0, 0, 0, {{60, 0, 64, 'r', 1}});
  write_track(4, 8, 0, 0, 0, {{60, 0, 64, 'r', 0}});
  sfx(3, 6);
  sfx(4, 7);
  ticks(1);
  EXPECT_NE(m.channel[6].node_state[1].phase, 0);
  EXPECT_NE(m.channel[7].node_state[1].phase, 0);
  update_channel_track_tick(m, m.channel[6]);
  update_channel_track_tick(m, m.channel[7]);
  EXPECT_EQ(m.channel[6].node_state[1].phase, 0);
  EXPECT_NE(m.channel[7].node_state[1].phase, 0);
}

}  // namespace
