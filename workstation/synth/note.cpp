// The note trigger: the one operation that starts, changes and releases notes on a channel,
// for the machine's note() as for every track row.
#include <algorithm>

#include "workstation/synth/fixed.h"
#include "workstation/synth/synth.h"

using namespace sonq;

namespace {

constexpr int32_t KEEP = 255;  // a pitch, instrument, volume or effect argument that changes nothing

// The old numeric effect codes and the letters they became.
int32_t effect_letter(int32_t e) {
  switch (e) {
    case '1':
      return 's';
    case '2':
      return 'v';
    case '3':
      return '-';
    case '4':
      return '<';
    case '5':
      return '>';
    default:
      return e;
  }
}

// Phases, envelopes and random weights start again; free-running phases and envelopes that
// keep their position are left alone.
void retrigger(SonqMixer &m, SonqChannel &chan) {
  chan.vib_phase = 0;
  for (int n = 0; n < 8; n++) {
    NodeState &ns = chan.node_state[n];
    // This reads the node's flags and address, so a change of instrument has to load the new node
    // tree before the retrigger.
    if (!(ns.flags & NODE_FLAG_FREE_PHASE)) ns.phase = 0;
    for (int p = 0; p < 7; p++) {
      uint8_t mval[4];
      // A node's record is a 4-byte header followed by 4 bytes for each parameter.
      for (int i = 0; i < 4; i++) mval[i] = sonq_ram_u8(m, int64_t(ns.addr) + 4 + 4 * p + i);
      if ((mval[0] & MVAL_ENVELOPE) && !(mval[0] & MVAL_KEEP_ENV))
        retrigger_mval_env_tick(m, chan, ns, p, mval);
      ns.rnd[p] = sonq_rand(m) % SONQ_LEVEL_FULL;
    }
  }
}

void reset_note_channel(SonqMixer &m, SonqChannel &chan) {
  chan.tick_len = SONQ_TICK_FRAMES;
  // The release passes KEEP as its instrument, which is within 0 to 255, so sonq_set_note does not
  // come back here.
  sonq_release_note(m, chan);
  chan.playing = 0;
  chan.note_on = 0;
  reset_channel_state(chan);
  for (int n = 0; n < 8; n++) chan.node_state[n].kind = NODE_EMPTY;
  for (NodeState &ns : chan.node_state) {
    ns.echo_pos = 0;
    // A negative previous value tells the echo that there is nothing to glide from: it starts at
    // its own delay and feedback.
    ns.echo_prev_delay = -1;
    ns.echo_prev_feedback = -1;
  }
}

int32_t semitones(int32_t note) { return low32(wmul(note, 65536)); }

}  // namespace

// A release is a note call that keeps everything. Its missing pitch clears note_on, and with no
// effect given the parameter of 255 is ignored.
void sonq_release_note(SonqMixer &m, SonqChannel &chan) {
  sonq_set_note(m, chan.index, KEEP, KEEP, KEEP, KEEP, KEEP, 0, SONQ_PAN_KEEP);
}

// Channel -1 stops all audio, other channels out of range are ignored, and an instrument outside 0
// to 255 resets the channel.
void sonq_set_note(SonqMixer &m, int32_t channel, int32_t pitch, int32_t instrument, int32_t volume,
                   int32_t effect, int32_t param, int32_t retrig, int32_t pan) {
  if (channel == -1) {
    sonq_kill_all_audio(m);
    return;
  }
  if (channel < 0 || channel >= SONQ_CHANNELS) return;
  SonqChannel &chan = m.channel[channel];
  if (instrument < 0 || instrument > 255) {
    reset_note_channel(m, chan);
    return;
  }

  chan.tick_len = SONQ_TICK_FRAMES;
  // Taken before the arguments overwrite them, since the release, instrument and retrigger tests
  // below compare old with new.
  int32_t prev_inst = chan.inst, prev_pitch = chan.pitch, prev_note_on = chan.note_on;
  chan.pitch_arg = pitch;
  chan.inst_arg = instrument;
  chan.vol_arg = volume;
  if (pitch != KEEP) chan.pitch = pitch;
  if (instrument != KEEP) chan.inst = instrument;
  if (volume != KEEP) chan.vol = volume;
  if (effect != KEEP) {
    chan.effect = effect;
    chan.effect_param = param;
  }
  // Converted before the tests below, which know only the letters; a letter passes through
  // unchanged, so a kept effect can go through again.
  chan.effect = effect_letter(chan.effect);
  chan.note_on = pitch != KEEP;
  // Only the step from on to off restarts the count; a further release lets it run on.
  if (prev_note_on && !chan.note_on) chan.note_off_ticks = 0;
  if (chan.inst != prev_inst) {
    grab_node_tree(m, chan);
    prepare_nodes_for_new_instrument(m, chan);
  }

  // Outside a track the new pitch and volume take hold at once. In a track they do so only on a
  // row's first tick, and 's' leaves both current values, and 'f' the volume, where they were.
  if (!chan.playing) {
    chan.cur_pitch = semitones(chan.pitch);
    chan.cur_vol = semitones(chan.vol);
  } else if (chan.row_tick == 0 && chan.effect != 's') {
    if (pitch != KEEP) chan.cur_pitch = semitones(chan.pitch);
    if (volume != KEEP && chan.effect != 'f') chan.cur_vol = semitones(chan.vol);
  }

  if (chan.note_on) {
    bool retrig_every =
        sonq_ram_u8(m, sonq_instrument_addr(chan, chan.inst) + SONQ_INST_FLAGS_OFFSET) & INST_FLAG_RETRIGGER;
    bool pitch_moved = chan.pitch != prev_pitch && chan.effect != 's';
    // Repeating the same pitch and instrument while the note is on carries the sound on, unless
    // the instrument's flag, effect 'r' or retrig asks for a restart.
    bool again = (instrument != KEEP && (!prev_note_on || pitch_moved || retrig_every)) ||
                 chan.inst != prev_inst || chan.effect == 'r' || retrig != 0;
    if (again) retrigger(m, chan);
  }

  if (pan != SONQ_PAN_KEEP) chan.pan = std::clamp(pan, -127, 127);
  // Applied last, so it overrides the pan argument: parameter 128 gives 0, the centre.
  if (chan.effect == 'p') chan.pan = low32(int64_t(chan.effect_param) - 128);
}
