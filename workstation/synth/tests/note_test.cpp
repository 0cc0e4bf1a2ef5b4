// The note trigger: stored fields, legacy effect digits, releases, resets, the retrigger
// decision and the pan.
#include "workstation/synth/tests/synth_fixture.h"

namespace {

class NoteTest : public SynthTest {
 protected:
  void SetUp() override {
    SynthTest::SetUp();
    make_sine_instrument(m.channel[2]);
    m.channel[2].inst = 255;
  }
  void note(int pitch, int inst, int vol = 255, int fx = 255, int param = 0, int retrig = 0,
            int pan = SONQ_PAN_KEEP) {
    sonq_set_note(m, 2, pitch, inst, vol, fx, param, retrig, pan);
  }
  SonqChannel &ch = m.channel[2];
  // Runs one tick of parameters and render, as the mixing loop does, so the phases move.
  void tick() {
    for (int n = 0; n < 9; n++) ch.node_state[n].output = m.node_output[2 * 9 + n];
    grab_node_tree(m, ch);
    evaluate_channel_node_parameters(m, ch);
    render_channel_tick(m, ch, SONQ_TICK_FRAMES);
  }
  int64_t phase() const { return ch.node_state[1].phase; }
};

TEST_F(NoteTest, StoresFieldsAndLegacyEffects) {
  struct {
    int fx;
    int want;
  } digits[] = {{'1', 's'}, {'2', 'v'}, {'3', '-'}, {'4', '<'}, {'5', '>'}, {'6', '6'}, {'v', 'v'}};
  for (auto d : digits) {
    note(60, 0, 64, d.fx, 0x33);
    EXPECT_EQ(sonq_get_channel_state(m, 2, 6, nullptr), d.want) << d.fx;
    EXPECT_EQ(sonq_get_channel_state(m, 2, 7, nullptr), 0x33);
  }
  // Effect 255 keeps both the effect and its parameter.
  note(61, 255, 255, 255, 0x77);
  EXPECT_EQ(ch.effect, 'v');
  EXPECT_EQ(ch.effect_param, 0x33);
  EXPECT_EQ(ch.pitch, 61);
  EXPECT_EQ(ch.vol, 64);
  EXPECT_EQ(ch.inst, 0);
  EXPECT_EQ(ch.cur_pitch, 61 << 16);
  EXPECT_EQ(ch.cur_vol, 64 << 16);
  EXPECT_EQ(ch.tick_len, SONQ_TICK_FRAMES);
}

TEST_F(NoteTest, PanArgumentAndPanEffect) {
  note(60, 0, 64, 255, 0, 0, 200);
  EXPECT_EQ(ch.pan, 127);
  note(60, 255, 255, 255, 0, 0, -90);
  EXPECT_EQ(ch.pan, -90);
  note(60, 255);
  EXPECT_EQ(ch.pan, -90);
  note(60, 255, 255, 'p', 0x80, 0, 90);
  EXPECT_EQ(sonq_get_channel_state(m, 2, 3, nullptr), 0);
  note(60, 255, 255, 'p', 0x10);
  EXPECT_EQ(ch.pan, -112);
}

TEST_F(NoteTest, ReleaseAndInstrumentChange) {
  note(60, 0, 64);
  ch.note_off_ticks = 9;
  note(255, 3);
  EXPECT_EQ(ch.note_on, 0);
  EXPECT_EQ(ch.note_off_ticks, 0);
  EXPECT_EQ(ch.inst, 3);
  // Instrument 3 is loaded from its RAM record (empty here).
  EXPECT_EQ(ch.node_state[0].addr, 0x40000 + 3 * 512);
  // A release without a held note leaves the counter alone.
  ch.note_off_ticks = 5;
  note(255, 255);
  EXPECT_EQ(ch.note_off_ticks, 5);
}

TEST_F(NoteTest, RetriggerDecision) {
  note(60, 0, 64);
  tick();
  ASSERT_NE(phase(), 0);
  struct {
    const char *what;
    int pitch, inst, fx, retrig;
    uint8_t inst_flags;
    bool restarts;
  } cases[] = {
      {"pitch only glides", 62, 255, 255, 0, 0, false},
      {"new pitch with the instrument", 64, 0, 255, 0, 0, true},
      {"same pitch and instrument", 64, 0, 255, 0, 0, false},
      {"instrument flag: every note", 64, 0, 255, 0, INST_FLAG_RETRIGGER, true},
      {"effect r", 64, 255, 'r', 0, 0, true},
      {"retrigger argument", 64, 255, 0, 1, 0, true},
      {"slide keeps the phase", 66, 0, 's', 0, 0, false},
      {"new instrument", 66, 1, 0, 0, 0, true},
  };
  for (auto &c : cases) {
    m.ram[kInst + SONQ_INST_FLAGS_OFFSET] = c.inst_flags;
    // Instrument 1 is a copy of the sine so the phase is measurable after the change.
    for (uint32_t i = 0; i < SONQ_INST_SIZE; i++) m.ram[kInst + SONQ_INST_SIZE + i] = m.ram[kInst + i];
    tick();
    ASSERT_NE(phase(), 0) << c.what;
    note(c.pitch, c.inst, 255, c.fx, 0, c.retrig);
    EXPECT_EQ(phase() == 0, c.restarts) << c.what;
    if (c.restarts) {
      EXPECT_EQ(ch.vib_phase, 0);
    }
  }
  // Free-running phase: node flag bit 3 keeps the phase through a retrigger.
  m.ram[kInst + SONQ_INST_SIZE + 32 + 2] = NODE_FLAG_FREE_PHASE;
  tick();
  note(60, 1, 255, 255, 0, 1);
  EXPECT_NE(phase(), 0);
}

TEST_F(NoteTest, ResetStopsTheTrackAndReturnsToDefaults) {
  write_note_track(0, 4, 8, 0, 8);
  sonq_play_track(m, 0, 2, 0, 0, 0, SONQ_PAN_KEEP, 99, 0x30000, 0);
  note(60, 0, 64);
  tick();
  for (int bad : {256, -2}) {
    note(60, bad);
    EXPECT_EQ(sonq_get_channel_state(m, 2, 0, nullptr), 0);
    EXPECT_EQ(sonq_get_channel_state(m, 2, 1, nullptr), -1);
    EXPECT_EQ(ch.mix_vol, 64);
    EXPECT_EQ(ch.pitch, 48);
    EXPECT_FALSE(ch.playing);
    for (int n = 0; n < 8; n++) EXPECT_EQ(ch.node_state[n].kind, NODE_EMPTY);
    EXPECT_EQ(ch.node_state[1].echo_prev_delay, -1);
  }
  // Channel 16 changes nothing; channel -1 resets every channel.
  note(60, 0, 64);
  sonq_set_note(m, 16, 70, 0, 64, 255, 0, 0, SONQ_PAN_KEEP);
  EXPECT_EQ(ch.pitch, 60);
  sonq_set_note(m, -1, 70, 0, 64, 255, 0, 0, SONQ_PAN_KEEP);
  EXPECT_EQ(ch.inst, 255);
  EXPECT_EQ(sonq_anything_is_playing(m), 0);
}

}  // namespace
