// The synthesiser record, its RAM mirror, the setters, the channel and music stops and the
// queries behind the machine's audio state.
#include "workstation/synth/synth.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "workstation/kernel/services.h"

// Holds one synthesiser's whole state in a zero-filled record and gives the rest of the machine
// its controls and queries. The entries placed in the service table all forward to one
// program-wide mixer, while the functions themselves take any mixer by reference. sonq_init must
// run before a mixer renders, because it gives the node slots their output buffers. Stops go
// through kill_channel, and sonq_stop_music also clears the music marks; the queries only read
// what playing and mixing left behind.
void *SonqMixer::operator new(size_t size) {
  // The zeros are the record's initial state: sonq_init, for one, tests inited before anything has
  // written it.
  void *p = calloc(1, size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void SonqMixer::operator delete(void *p) noexcept { free(p); }

// Default-initialised, so the compiler writes no zeros over the fresh pages.
std::unique_ptr<SonqMixer> sonq_new_mixer() { return std::unique_ptr<SonqMixer>(new SonqMixer); }

// Built on the first call and kept until the program ends.
SonqMixer &sonq_program_mixer() {
  static std::unique_ptr<SonqMixer> program = sonq_new_mixer();
  return *program;
}

void synth_install() {
  // The entries capture nothing and look the mixer up when called, so installing them does not
  // create it.
  kernel_synth_table().install_entries([](SynthServices &s) {
    s.sonq_kill_all_audio = [] { sonq_kill_all_audio(sonq_program_mixer()); };
    s.sonq_memcpy = [](uint32_t a, const void *src, uint32_t n) {
      sonq_memcpy(sonq_program_mixer(), a, src, n);
    };
    s.sonq_memset = [](uint32_t a, uint8_t v, uint32_t n) { sonq_memset(sonq_program_mixer(), a, v, n); };
    s.sonq_anything_is_playing = [] { return sonq_anything_is_playing(sonq_program_mixer()); };
    s.sonq_set_note = [](int32_t c, int32_t pitch, int32_t inst, int32_t vol, int32_t fx, int32_t param,
                         int32_t retrigger, int32_t pan) {
      sonq_set_note(sonq_program_mixer(), c, pitch, inst, vol, fx, param, retrigger, pan);
    };
    s.sonq_play_track = [](int32_t track, int32_t c, int32_t offset, int32_t count, int32_t keep, int32_t pan,
                           int32_t mix_vol, int32_t base, int32_t tick) {
      return sonq_play_track(sonq_program_mixer(), track, c, offset, count, keep, pan, mix_vol, base, tick);
    };
    s.sonq_play_music = [](int32_t pattern, int32_t fade, int32_t mask, int32_t base, int32_t tick) {
      sonq_play_music(sonq_program_mixer(), pattern, fade, mask, base, tick);
    };
    s.sonq_fade_out_music = [](int32_t ms) { sonq_fade_out_music(sonq_program_mixer(), ms); };
    s.sonq_set_channel_mix_vol = [](int32_t c, int32_t v) {
      sonq_set_channel_mix_vol(sonq_program_mixer(), c, v);
    };
    s.sonq_set_channel_base_addr = [](int32_t c, int32_t a) {
      sonq_set_channel_base_addr(sonq_program_mixer(), c, a);
    };
    s.sonq_get_channel_state = [](int32_t c, int32_t q, int16_t *buffer) {
      return sonq_get_channel_state(sonq_program_mixer(), c, q, buffer);
    };
    s.sonq_get_active_channels = [] { return sonq_get_active_channels(sonq_program_mixer()); };
    s.sonq_get_music_state = [](int32_t q) { return sonq_get_music_state(sonq_program_mixer(), q); };
  });
}

int sonq_init(SonqMixer &m) {
  // A second call changes nothing, so it cannot be used to reset a mixer that is already in use.
  if (m.inited) return 0;
  m.inited = 1;
  for (int c = 0; c < SONQ_CHANNEL_RECORDS; c++) {
    SonqChannel &chan = m.channel[c];
    chan.index = c;
    // Every slot renders into its own buffer from the start, so a query never meets a null one.
    for (int n = 0; n < SONQ_MAX_CHANNEL_NODES; n++)
      chan.node_state[n].output = m.node_output[c * SONQ_MAX_CHANNEL_NODES + n];
  }
  // One triangle period: it falls from 32,767 at entry 0 to 3 at 8,191, then rises from 0 at 8,192
  // to 32,764 at the end.
  for (int i = 0; i < 16384; i++) m.gain_tri[i] = int16_t(i < 8192 ? 32767 - 4 * i : 4 * (i - 8192));
  return 0;
}

void sonq_seed(SonqMixer &m, uint64_t seed) { m.rng = seed; }

int32_t sonq_rand(SonqMixer &m) {
  // xorshift64*: small, fast and the record's own, so tests can replay a sequence.
  if (m.rng == 0) m.rng = 0x9E3779B97F4A7C15ull;
  // A state of zero would stay zero through these shifts, hence the replacement above; seeding
  // with 0 therefore replays the same sequence as seeding with that constant.
  m.rng ^= m.rng >> 12;
  m.rng ^= m.rng << 25;
  m.rng ^= m.rng >> 27;
  // Keeping the top 31 bits makes the result non-negative, which retrigger_mval_env_tick needs for
  // its modulo.
  return int32_t((m.rng * 0x2545F4914F6CDD1Dull) >> 33);
}

void sonq_set_volume(SonqMixer &m, int32_t v) { m.volume = std::clamp(v, 0, 256); }

void sonq_set_stereo_swap(SonqMixer &m, int32_t flag) { m.stereo_swap = flag; }

static bool valid_channel(int32_t c) { return c >= 0 && c < SONQ_CHANNELS; }

void sonq_set_channel_mix_vol(SonqMixer &m, int32_t c, int32_t v) {
  // The value is masked, not clamped: 256 becomes 0.
  if (valid_channel(c)) m.channel[c].mix_vol = v & 0xFF;
}

void sonq_set_channel_base_addr(SonqMixer &m, int32_t c, int32_t a) {
  if (valid_channel(c)) m.channel[c].base_addr = std::clamp(a, 0, SONQ_MAX_BASE_ADDR);
}

// The caller writes whole pages inside the mirror; a request that would run past its end is
// cut at the end rather than trusted.
void sonq_memcpy(SonqMixer &m, uint32_t a, const void *src, uint32_t n) {
  // With the start known to be inside, the size minus a cannot go below zero, and no sum of a and
  // n is formed that could wrap.
  if (a >= SONQ_RAM_SIZE) return;
  std::memcpy(m.ram + a, src, std::min<uint32_t>(n, SONQ_RAM_SIZE - a));
}

void sonq_memset(SonqMixer &m, uint32_t a, uint8_t value, uint32_t n) {
  if (a >= SONQ_RAM_SIZE) return;
  std::memset(m.ram + a, value, std::min<uint32_t>(n, SONQ_RAM_SIZE - a));
}

void reset_channel_state(SonqChannel &chan) {
  // 255 means no instrument; grab_node_tree empties the slots when it sees it.
  chan.inst = 255;
  chan.vol = 0;
  chan.pan = 0;
  chan.pitch = 48;
  chan.reserved = 0;
  // The sounding pitch is the note in 16.16, so it must match the 48 above.
  chan.cur_pitch = 48 * 65536;
  chan.cur_vol = 0;
  chan.note_on = 0;
  chan.inst_arg = 255;
  // A full stop also discards a mix volume set earlier; callers that want another one must set it
  // again.
  chan.mix_vol = 64;
}

void prepare_nodes_for_new_instrument(SonqMixer &m, SonqChannel &chan) {
  for (int n = 0; n < SONQ_MAX_CHANNEL_NODES; n++) {
    NodeState &ns = chan.node_state[n];
    // Done for every slot whatever its kind, because the next instrument may put an echo in any of
    // them.
    ns.echo_pos = 0;
    ns.echo_prev_delay = -1;
    ns.echo_prev_feedback = -1;
    if (ns.kind == NODE_ECHO)
      std::memset(m.node_output[chan.index * SONQ_MAX_CHANNEL_NODES + n], 0, sizeof m.node_output[0]);
  }
}

void kill_channel(SonqMixer &m, SonqChannel &chan, int full) {
  // The note is released first, while the channel still has its instrument and nodes. Without full
  // the stop ends after the flags, and instrument, mix volume and node tree stay.
  sonq_release_note(m, chan);
  chan.playing = 0;
  chan.note_on = 0;
  if (!full) return;
  reset_channel_state(chan);
  for (int n = 0; n < 8; n++) chan.node_state[n].kind = NODE_EMPTY;
  prepare_nodes_for_new_instrument(m, chan);
}

void sonq_kill_all_audio(SonqMixer &m) {
  for (int c = 0; c < SONQ_CHANNELS; c++) kill_channel(m, m.channel[c], 1);
  // kill_channel leaves the music marks, mask and pattern alone, so they are cleared here.
  sonq_stop_music(m);
}

void sonq_stop_music(SonqMixer &m) {
  for (int c = 0; c < 8; c++) {
    SonqChannel &chan = m.channel[c];
    // Channels that play something other than music keep sounding, even among the first eight.
    if (!chan.is_music) continue;
    kill_channel(m, chan, 1);
    chan.is_music = 0;
    chan.pattern_ticks = 0;
  }
  m.music_mask = 0;
  m.music_playing = 0;
  m.music_pattern = 0;
}

int32_t sonq_anything_is_playing(const SonqMixer &m) {
  int32_t mask = 0;
  for (int c = 0; c < SONQ_CHANNELS; c++) {
    const SonqChannel &chan = m.channel[c];
    // A held note counts even when no track is running, unlike in sonq_get_active_channels. Bit c
    // stands for channel c, so channels 0 and 3 give 9.
    if (chan.playing || (chan.inst != 255 && chan.note_on)) mask |= 1 << c;
  }
  return mask;
}

int32_t sonq_get_active_channels(const SonqMixer &m) {
  int32_t mask = 0;
  for (int c = 0; c < SONQ_CHANNELS; c++)
    if (m.channel[c].playing) mask |= 1 << c;
  return mask;
}

static int leftmost_nonlooping_index(const SonqMixer &m) {
  for (int c = 0; c < 8; c++) {
    const SonqChannel &chan = m.channel[c];
    // A loop start at or past the loop end means the track does not loop.
    if (chan.playing && (m.music_mask & (1 << c)) && chan.loop_start >= chan.loop_end) return c;
  }
  return -1;
}

SonqChannel *get_leftmost_nonlooping_channel(SonqMixer &m) {
  int c = leftmost_nonlooping_index(m);
  return c < 0 ? nullptr : &m.channel[c];
}

int32_t sonq_get_music_state(const SonqMixer &m, int32_t q) {
  if (q == 0) return m.music_playing ? m.music_pattern : -1;
  // No such channel also reads as 0, so the caller cannot tell that from channel 0.
  if (q == 1) return std::max(leftmost_nonlooping_index(m), 0);
  return -1;
}

int32_t sonq_get_channel_state(const SonqMixer &m, int32_t c, int32_t q, int16_t *buffer) {
  // This pair asks for the last mix: 4 bytes a frame, so the buffer must hold up to
  // SONQ_MAX_MIX_FRAMES frames. A null buffer still gets the count.
  if (c == -1 && q == -1) {
    int32_t frames = std::clamp(m.last_num_samples_mixed, 0, SONQ_MAX_MIX_FRAMES);
    if (buffer && frames) std::memcpy(buffer, m.last_mixed_out, size_t(frames) * 4);
    return frames;
  }
  if (!valid_channel(c)) return -1;
  const SonqChannel &chan = m.channel[c];
  // Answered before the idle test, so an idle channel gives its note flag here and not -1.
  if (q == 0) return chan.note_on;
  // A channel stopped without full keeps its instrument, so its fields can still be read.
  bool idle = !chan.playing && chan.inst == 255;
  if (q >= 1 && q <= 15 && idle) return -1;
  // The clamp bounds the copies below; query 8 returns the tick length as stored.
  int32_t len = std::clamp(chan.tick_len, 0, SONQ_BUFFER_SAMPLES);
  switch (q) {
    case 1:
      return chan.inst;
    case 2:
      return chan.vol;
    case 3:
      return chan.pan;
    case 4:
      return chan.pitch;
    case 5:
      return chan.reserved;
    case 6:
      return chan.effect;
    case 7:
      return chan.effect_param;
    case 8:
      return chan.tick_len;
    case 9:
      return chan.row;
    case 10:
      return chan.row_tick;
    case 11:
      return chan.track_ticks;
    case 12:
      // Query 12 gives the track only while it plays; query 13 gives the stored number either way.
      return chan.playing ? chan.track : -1;
    case 13:
      return chan.track;
    case 14:
      return chan.mix_vol;
    case 15:
      return chan.base_addr;
    case 19:
      if (!buffer) return -1;
      // Four bytes a sample, twice what the node queries below copy.
      std::memcpy(buffer, m.chan_output[c], size_t(len) * 4);
      return len;
    default:
      break;
  }
  // These reach the first eight slots; the extra slot for the right side of a stereo instrument
  // has no query.
  if (q >= 20 && q <= 27) {
    if (!buffer) return -1;
    const int16_t *out = m.node_output[c * SONQ_MAX_CHANNEL_NODES + (q - 20)];
    std::memcpy(buffer, out, size_t(len) * 2);
    return len;
  }
  return -1;
}
