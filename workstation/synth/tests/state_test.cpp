// The record after start-up, the setters' clamps, the channel and music stops, and the queries
// on idle, busy and finished channels.
#include <cstring>
#include <vector>

#include "workstation/kernel/services.h"
#include "workstation/synth/tests/synth_fixture.h"

namespace {

// Checks what the setters, queries and stop calls leave in a mixer record, without mixing any
// audio: fields and output buffers are filled by hand and read back through the queries or
// directly. Rows of a table run in order on the same record, so a row whose call must be ignored
// expects the value the row before it left. The last test leaves the fixture's mixer for the
// program-wide one, which it reaches through the kernel's service table.
TEST_F(SynthTest, StartUpLeavesChannelsOnInstrumentZeroAndBuildsTheFoldTable) {
  std::vector<int16_t> buf(SONQ_MAX_MIX_FRAMES * 2, 7);
  for (int c = 0; c < SONQ_CHANNELS; c++) {
    EXPECT_EQ(sonq_get_channel_state(m, c, 1, buf.data()), 0) << c;
    EXPECT_EQ(sonq_get_channel_state(m, c, 14, buf.data()), 0) << c;
  }
  for (int c = 0; c < SONQ_CHANNEL_RECORDS; c++) EXPECT_EQ(m.channel[c].index, c);
  EXPECT_EQ(sonq_anything_is_playing(m), 0);
  EXPECT_EQ(sonq_get_channel_state(m, -1, -1, buf.data()), 0);
  EXPECT_EQ(buf[0], 7);
  struct {
    int i, v;
  } tri[] = {{0, 32767}, {1, 32763}, {8191, 3}, {8192, 0}, {8193, 4}, {16383, 32764}};
  for (auto t : tri) EXPECT_EQ(m.gain_tri[t.i], t.v) << t.i;

  // A second start-up keeps the state: it survives reboots of the machine.
  sonq_set_volume(m, 99);
  EXPECT_EQ(sonq_init(m), 0);
  EXPECT_EQ(m.volume, 99);
}

TEST_F(SynthTest, SettersClampMaskAndIgnoreUnknownChannels) {
  // Only the low byte is kept, so 256 becomes 0 and -1 becomes 255. Channel 3 is read back each
  // time: the rows for channels 16 and -1 expect its 64 to survive.
  struct {
    int c, v, mix;
  } mix[] = {{3, 256, 0}, {3, 255, 255}, {3, -1, 255}, {3, 64, 64}, {16, 9, 64}, {-1, 9, 64}};
  for (auto t : mix) {
    sonq_set_channel_mix_vol(m, t.c, t.v);
    EXPECT_EQ(sonq_get_channel_state(m, 3, 14, nullptr), t.mix) << t.c << " " << t.v;
  }
  struct {
    // Unlike the mix volume, addresses are clamped, not masked: negative ones give 0 and large
    // ones stop at 0xF00000, which leaves 0x100000 bytes up to 0x1000000.
    int c, a, base;
  } base[] = {{3, 0x1000000, 0xF00000}, {3, -5, 0},        {3, 0x30000, 0x30000},   {16, 0x50000, 0x30000},
              {-1, 0x50000, 0x30000},   {3, INT32_MIN, 0}, {3, INT32_MAX, 0xF00000}};
  for (auto t : base) {
    sonq_set_channel_base_addr(m, t.c, t.a);
    EXPECT_EQ(sonq_get_channel_state(m, 3, 15, nullptr), t.base) << t.c << " " << t.a;
  }
  struct {
    int in, out;
  } vol[] = {{300, 256}, {256, 256}, {1, 1}, {0, 0}, {-5, 0}};
  for (auto t : vol) {
    sonq_set_volume(m, t.in);
    EXPECT_EQ(m.volume, t.out) << t.in;
  }
  sonq_set_stereo_swap(m, 1);
  EXPECT_EQ(m.stereo_swap, 1);
}

TEST_F(SynthTest, MirrorWritesLandAtTheirAddressAndStopAtTheEnd) {
  const uint8_t page[4] = {1, 2, 3, 4};
  sonq_memcpy(m, 0x5538, page, 4);
  EXPECT_EQ(sonq_ram_u8(m, 0x5538), 1);
  // Words are little-endian: byte 3 at 0x553A is the low half and byte 4 at 0x553B the high half.
  EXPECT_EQ(sonq_ram_u16(m, 0x553A), 0x0403);
  sonq_memset(m, 0x5539, 0xAA, 2);
  EXPECT_EQ(sonq_ram_u16(m, 0x5539), 0xAAAA);
  EXPECT_EQ(sonq_ram_u8(m, 0x553B), 4);
  // Past the end: cut at the mirror's last byte; reads of any address wrap into the mirror.
  sonq_memcpy(m, SONQ_RAM_SIZE - 2, page, 4);
  sonq_memset(m, SONQ_RAM_SIZE, 0xFF, 16);
  EXPECT_EQ(sonq_ram_u16(m, SONQ_RAM_SIZE - 2), 0x0201);
  EXPECT_EQ(sonq_ram_u8(m, SONQ_RAM_SIZE + 0x5538), 1);
  // A negative address wraps as well: -2 is the last word of the mirror.
  EXPECT_EQ(sonq_ram_s16(m, -2), 0x0201);
}

TEST_F(SynthTest, QueriesOnBusyIdleAndFinishedChannels) {
  std::vector<int16_t> buf(SONQ_BUFFER_SAMPLES * 2);
  SonqChannel &ch = m.channel[4];
  // With instrument 255 and no track playing the channel counts as idle, even though its note is
  // on.
  ch.inst = 255;
  ch.note_on = 1;
  EXPECT_EQ(sonq_get_channel_state(m, 4, 0, nullptr), 1);  // note_on whatever the channel does
  for (int q : {1, 5, 12, 13, 15}) EXPECT_EQ(sonq_get_channel_state(m, 4, q, nullptr), -1) << q;
  EXPECT_EQ(sonq_anything_is_playing(m), 0);

  // Playing alone makes the channel busy; the instrument is still 255, and query 1 now returns it
  // as a value.
  ch.playing = 1;
  ch.track = 5;
  ch.row = 3;
  ch.row_tick = 2;
  ch.track_ticks = 50;
  ch.effect = 'v';
  ch.effect_param = 0x33;
  ch.pan = -20;
  ch.tick_len = 367;
  struct {
    // Queries 12 and 13 agree while the track runs and part once it ends. The numbers from 16 on
    // and -7 are not answered even on a busy channel.
    int q, v;
  } busy[] = {{1, 255}, {3, -20}, {4, 0},  {5, 0},   {6, 'v'}, {7, 0x33}, {8, 367}, {9, 3},  {10, 2},
              {11, 50}, {12, 5},  {13, 5}, {16, -1}, {17, -1}, {18, -1},  {28, -1}, {-7, -1}};
  for (auto t : busy) EXPECT_EQ(sonq_get_channel_state(m, 4, t.q, buf.data()), t.v) << t.q;
  EXPECT_EQ(sonq_anything_is_playing(m), 1 << 4);
  EXPECT_EQ(sonq_get_active_channels(m), 1 << 4);

  // The track ends by itself: the channel keeps its instrument, the track number stays readable.
  ch.playing = 0;
  ch.inst = 2;
  EXPECT_EQ(sonq_get_channel_state(m, 4, 12, nullptr), -1);
  EXPECT_EQ(sonq_get_channel_state(m, 4, 13, nullptr), 5);
  EXPECT_EQ(sonq_get_active_channels(m), 0);
  // The two masks differ here: no track is active, but the channel still has an instrument and its
  // note on, so it counts as playing.
  EXPECT_EQ(sonq_anything_is_playing(m), 1 << 4);

  for (int c : {-1, 16, 1000}) EXPECT_EQ(sonq_get_channel_state(m, c, 1, buf.data()), -1) << c;
}

TEST_F(SynthTest, BufferQueriesCopyOneTickAndClampItsLength) {
  // Filled with -1 so that the first sample past a copy shows where it stopped. The size holds the
  // longest stereo copy, SONQ_BUFFER_SAMPLES frames of two samples.
  std::vector<int16_t> buf(SONQ_BUFFER_SAMPLES * 2, -1);
  SonqChannel &ch = m.channel[2];
  for (int i = 0; i < 10; i++) {
    m.chan_output[2][i] = int16_t(100 + i);
    // Node buffers of all channels lie in one array, SONQ_MAX_CHANNEL_NODES to a channel; this is
    // node 7 of channel 2, which query 27 reads.
    m.node_output[2 * SONQ_MAX_CHANNEL_NODES + 7][i] = int16_t(200 + i);
  }
  ch.tick_len = 5;
  // The result counts frames, not samples: 5 stereo frames fill buf[0] to buf[9].
  EXPECT_EQ(sonq_get_channel_state(m, 2, 19, buf.data()), 5);
  EXPECT_EQ(buf[9], 109);
  EXPECT_EQ(buf[10], -1);
  EXPECT_EQ(sonq_get_channel_state(m, 2, 27, buf.data()), 5);
  EXPECT_EQ(buf[4], 204);
  EXPECT_EQ(buf[5], 105);  // past the 5 node samples, the frames copied before
  EXPECT_EQ(sonq_get_channel_state(m, 2, 20, nullptr), -1);
  EXPECT_EQ(sonq_get_channel_state(m, 2, 19, nullptr), -1);
  // The length is limited to the buffer before copying, and a negative one below copies nothing.
  ch.tick_len = 100000;
  EXPECT_EQ(sonq_get_channel_state(m, 2, 19, buf.data()), SONQ_BUFFER_SAMPLES);
  EXPECT_EQ(sonq_get_channel_state(m, 2, 22, buf.data()), SONQ_BUFFER_SAMPLES);
  ch.tick_len = -4;
  EXPECT_EQ(sonq_get_channel_state(m, 2, 19, buf.data()), 0);

  m.last_num_samples_mixed = 3;
  m.last_mixed_out[5] = 55;
  EXPECT_EQ(sonq_get_channel_state(m, -1, -1, buf.data()), 3);
  // Three stereo frames are six samples, so index 5 is the last one copied.
  EXPECT_EQ(buf[5], 55);
}

TEST_F(SynthTest, KillAllAudioReturnsEveryChannelToItsDefaults) {
  for (int c = 0; c < SONQ_CHANNELS; c++) {
    SonqChannel &ch = m.channel[c];
    make_sine_instrument(ch);
    ch.note_on = 1;
    ch.playing = 1;
    ch.mix_vol = 9;
    ch.vol = 30;
    ch.pitch = 60;
  }
  SonqChannel &ch = m.channel[6];
  // Slots 8 and 2 get the same echo setup and the same sample in their lines, so any difference
  // after the stop comes from the slot alone.
  ch.node_state[8].kind = NODE_ECHO;
  ch.node_state[8].echo_pos = 77;
  ch.node_state[2].kind = NODE_ECHO;
  int16_t *slot8 = m.node_output[6 * SONQ_MAX_CHANNEL_NODES + 8];
  int16_t *slot2 = m.node_output[6 * SONQ_MAX_CHANNEL_NODES + 2];
  slot8[100] = slot2[100] = 1234;
  m.music_playing = 1;
  m.music_mask = 0xFF;
  m.fade_vol = 100;

  sonq_kill_all_audio(m);
  for (int c = 0; c < SONQ_CHANNELS; c++) {
    EXPECT_EQ(sonq_get_channel_state(m, c, 1, nullptr), -1) << c;
    EXPECT_EQ(sonq_get_channel_state(m, c, 0, nullptr), 0) << c;
    const SonqChannel &k = m.channel[c];
    EXPECT_EQ(k.mix_vol, 64);
    EXPECT_EQ(k.pitch, 48);
    EXPECT_EQ(k.cur_pitch, 48 * 65536);
    EXPECT_EQ(k.vol, 0);
    EXPECT_EQ(k.inst_arg, 255);
    EXPECT_EQ(k.base_addr, 0x30000);  // the base is the caller's, not a note field
    for (int n = 0; n < 8; n++) EXPECT_EQ(k.node_state[n].kind, NODE_EMPTY);
    for (int n = 0; n < 9; n++) EXPECT_EQ(k.node_state[n].echo_prev_delay, -1);
  }
  EXPECT_EQ(sonq_anything_is_playing(m), 0);
  // Slot kinds are cleared before the echo reset, so only the stereo slot's line is emptied.
  EXPECT_EQ(slot8[100], 0);
  EXPECT_EQ(slot2[100], 1234);
  EXPECT_EQ(ch.node_state[8].echo_pos, 0);
  EXPECT_EQ(m.music_playing, 0);
  EXPECT_EQ(m.music_mask, 0);
  // The stop clears the music's playing flag and mask but leaves the fade level as it was.
  EXPECT_EQ(m.fade_vol, 100);
}

TEST_F(SynthTest, StopMusicLeavesSoundEffectsAlone) {
  for (int c : {0, 1, 2, 9}) {
    m.channel[c].playing = 1;
    m.channel[c].inst = 3;
  }
  // Channels 0 and 1 belong to the music, matching mask 0x03; 2 and 9 play as sound effects and
  // must keep their track and instrument.
  m.channel[0].is_music = m.channel[1].is_music = 1;
  m.channel[0].pattern_ticks = 500;
  m.music_mask = 0x03;
  m.music_playing = 1;
  m.music_pattern = 12;
  m.fade_len = 40;
  EXPECT_EQ(sonq_get_music_state(m, 0), 12);

  sonq_stop_music(m);
  EXPECT_EQ(sonq_get_active_channels(m), (1 << 2) | (1 << 9));
  EXPECT_EQ(m.channel[2].inst, 3);
  EXPECT_EQ(m.channel[0].inst, 255);
  EXPECT_EQ(m.channel[0].is_music, 0);
  EXPECT_EQ(m.channel[0].pattern_ticks, 0);
  // The pattern number is reset to 0, yet the query answers -1, so stopped music cannot be
  // mistaken for pattern 0.
  EXPECT_EQ(sonq_get_music_state(m, 0), -1);
  EXPECT_EQ(m.music_pattern, 0);
  EXPECT_EQ(m.fade_len, 40);
}

TEST_F(SynthTest, MusicStateFindsTheLeftmostNonLoopingChannel) {
  EXPECT_EQ(sonq_get_music_state(m, 1), 0);
  // Bits 1, 2 and 3. Channel 1 loops, its end 6 lying past its start 2, and is passed over;
  // channel 2 has end 0 and does not loop, so it is chosen. Mask 0x0A then drops channel 2 and
  // leaves channel 3.
  m.music_mask = 0x0E;
  for (int c : {1, 2, 3}) m.channel[c].playing = 1;
  m.channel[1].loop_start = 2;
  m.channel[1].loop_end = 6;  // loops
  m.channel[2].loop_start = 4;
  m.channel[2].loop_end = 0;
  EXPECT_EQ(sonq_get_music_state(m, 1), 2);  // also while no music is flagged as playing
  m.music_mask = 0x0A;
  EXPECT_EQ(sonq_get_music_state(m, 1), 3);
  for (int q : {2, -1, 99}) EXPECT_EQ(sonq_get_music_state(m, q), -1);
}

TEST_F(SynthTest, InstallsItsStopIntoTheKernel) {
  // The installed service takes no mixer argument and acts on this one, so the fixture's m would
  // show nothing.
  SonqMixer &pm = sonq_program_mixer();
  sonq_init(pm);
  pm.channel[5].playing = 1;
  synth_install();
  synth_services.sonq_kill_all_audio();
  EXPECT_EQ(sonq_get_active_channels(pm), 0);
  EXPECT_EQ(pm.channel[5].inst, 255);
  // The service table outlives the test; resetting it keeps the synth's stop from staying
  // installed for later tests in the same process.
  kernel_reset_services();
}

}  // namespace
