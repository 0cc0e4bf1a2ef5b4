// The sequencer: tracks (sound effects) played row by row on a channel, the channel commands,
// patterns that put tracks on the music channels, music with its loop and stop rules, and the
// music fades. Addresses formed from a program's indices are not checked here: every read
// goes through the masked mirror accessors.
#include <algorithm>

#include "workstation/synth/fixed.h"
#include "workstation/synth/synth.h"

using namespace sonq;

namespace {

// Turns track and pattern bytes into per-channel playing state, then moves that state on tick by
// tick. sonq_play_track fills a channel from a track's header, and sonq_play_pattern does so for
// the music channels. On a tick, update_channel_track_tick reads the row and applies its effect to
// cur_pitch and cur_vol, while advance_channel_track_row moves row_tick and row. Music and fade
// state is shared in the mixer. KEEP as a row's pitch or volume leaves the sounding value alone.
constexpr int32_t KEEP = 255;

bool loops(const SonqChannel &chan) { return chan.loop_start < chan.loop_end; }

void channel_command(SonqMixer &m, int32_t t, int32_t c, int32_t arg) {
  int first = c < 0 ? 0 : std::min(c, SONQ_CHANNELS - 1);
  int last = c < 0 ? SONQ_CHANNELS - 1 : first;
  for (int k = first; k <= last; k++) {
    SonqChannel &chan = m.channel[k];
    switch (t) {
      case -1:
        kill_channel(m, chan, 0);
        break;
      case -2:
        kill_channel(m, chan, 1);
        break;
      case -3:
        chan.loop_end = 0;
        break;
      case -4:
        chan.mix_vol = std::clamp(arg, 0, 255);
        break;
      default:
        break;
    }
  }
}

// A sound effect with no channel given: where the same effect already plays, else a free
// channel of the upper eight, else any channel the music leaves alone.
int choose_channel(SonqMixer &m, int32_t t) {
  // The start point moves by one per call, which spreads effects over the channels. With o at 6
  // the free search tries 14, 15, 8 and on, while the last search runs down from 6 and may take a
  // channel still playing.
  int o = m.choose_offset = (m.choose_offset + 1) & 15;
  for (int k = 0; k < 16; k++) {
    const SonqChannel &chan = m.channel[(o + k) & 15];
    if (!chan.is_music && chan.playing && chan.track == t) return (o + k) & 15;
  }
  for (int k = 0; k < 8; k++) {
    int c = 8 + ((o + k) & 7);
    if (!(m.music_mask & (1 << c)) && !m.channel[c].playing) return c;
  }
  for (int k = 0; k < 16; k++) {
    int c = (o - k) & 15;
    if (!(m.music_mask & (1 << c))) return c;
  }
  return -1;
}

int32_t pattern_addr(const SonqMixer &m, int32_t p) {
  return low32(int64_t(m.music_base) + SONQ_PATTERN_OFFSET + int64_t(SONQ_PATTERN_SIZE) * p);
}

// There are 120 fade ticks to a second, rounded down: 9 ms gives 1 and 8 ms gives 0, which callers
// treat as an immediate jump to the target.
int32_t fade_ticks(int32_t ms) { return low32(int64_t(ms) * 120 / 1000); }

// Moves v by step towards target without passing it.
int32_t slide(int32_t v, int32_t step, int64_t target) {
  int64_t x = int64_t(v) + step;
  if ((step > 0 && x > target) || (step < 0 && x < target)) x = target;
  return low32(x);
}

int32_t sign_of(int64_t v) { return v < 0 ? -1 : 1; }

// Reads the columns of the current row and hands them to the note trigger.
void trigger_row(SonqMixer &m, SonqChannel &chan, int32_t retrig) {
  // The five columns lie one after another behind an 8-byte header, each track_rows long. In a
  // 64-row track, row 3 reads offsets 11, 75, 139, 203 and 267.
  int64_t r = chan.track_rows, x = int64_t(chan.track_addr) + 8 + chan.row;
  sonq_set_note(m, chan.index, sonq_ram_u8(m, x), sonq_ram_u8(m, x + r), sonq_ram_u8(m, x + 2 * r),
                sonq_ram_u8(m, x + 3 * r), sonq_ram_u8(m, x + 4 * r), retrig, SONQ_PAN_KEEP);
}

// The row-start part of the track step: skipped rows, the track's end, the row's note.
void row_start(SonqMixer &m, SonqChannel &chan) {
  if (chan.skip_rows > 0) {
    chan.skip_rows--;
    return;
  }
  // A negative row is a silent wait before row 0. A looping track past play_rows is also silent,
  // but stays alive until advance_channel_track_row wraps it.
  if (chan.row < 0 || chan.row >= chan.play_rows) {
    sonq_release_note(m, chan);
    chan.row_effect = chan.row_param = 0;
    if (chan.row >= chan.play_rows && !loops(chan)) kill_channel(m, chan, 0);
    return;
  }
  int64_t r = chan.track_rows, x = int64_t(chan.track_addr) + 8 + chan.row;
  chan.row_effect = sonq_ram_u8(m, x + 3 * r);
  chan.row_param = sonq_ram_u8(m, x + 4 * r);
  if (chan.row_effect == 'd' && chan.row_param != 0) return;
  trigger_row(m, chan, 0);
}

// Slides, pitch bends and the sounding values of the tick, once the row has been applied.
void track_effects(SonqChannel &chan) {
  const int32_t e = chan.effect;
  const int64_t pitch_to = int64_t(chan.pitch) * 65536, vol_to = int64_t(chan.vol) * 65536;
  // Steps are fixed on the first tick and reused for the row. One pitch unit up at speed 6 gives
  // 65536 / 6 = 10922 a tick, 4 short after six ticks. With a parameter the pitch step ignores
  // distance and speed, and slide stops it at the target.
  if (chan.row_tick == 0 && (e == 's' || e == 'f')) {
    const int32_t speed = std::max(chan.speed, 1);
    int64_t dp = pitch_to - chan.cur_pitch, dv = vol_to - chan.cur_vol;
    if (chan.effect_param == 0) {
      chan.pitch_step = low32(dp / speed);
      chan.vol_step = low32(dv / speed);
    } else {
      int64_t s = get_env_duration(chan.effect_param);
      chan.pitch_step = low32(sign_of(dp) * s * 256);
      chan.vol_step = e == 's' ? low32(dv / speed) : low32(sign_of(dv) * s * 1024);
    }
  }
  if (e == 's') {
    chan.cur_pitch = slide(chan.cur_pitch, chan.pitch_step, pitch_to);
    if (chan.vol_arg != KEEP) chan.cur_vol = slide(chan.cur_vol, chan.vol_step, vol_to);
    return;
  }
  if (e == '-' || e == '+') {
    // The bend down without a parameter is far steeper than the bend up: kept as designed.
    int64_t s = chan.effect_param ? get_env_duration(chan.effect_param) * 128 : e == '-' ? 2480 * 128 : 2048;
    int64_t p = e == '-' ? std::max<int64_t>(int64_t(chan.cur_pitch) - s, 0)
                         : std::min<int64_t>(int64_t(chan.cur_pitch) + s, 0xFFFFFF);
    chan.cur_pitch = low32(p);
  } else {
    // Every other letter holds the row's pitch; a fade slide moves the volume.
    if (chan.pitch_arg != KEEP) chan.cur_pitch = low32(pitch_to);
    if (e == 'f') {
      chan.cur_vol = slide(chan.cur_vol, chan.vol_step, vol_to);
      return;
    }
  }
  if (chan.vol_arg != KEEP) chan.cur_vol = low32(vol_to);
}

void cut_channel(SonqMixer &m, SonqChannel &chan) {
  chan.inst = 255;
  for (int n = 0; n < 8; n++) chan.node_state[n].kind = NODE_EMPTY;
  prepare_nodes_for_new_instrument(m, chan);
}

}  // namespace

int32_t sonq_play_track(SonqMixer &m, int32_t t, int32_t c, int32_t o, int32_t n, int32_t keep, int32_t pan,
                        int32_t v, int32_t base, int32_t k) {
  if (t < 0) {
    channel_command(m, t, c, o);
    return -1;
  }
  if (c == -1) c = choose_channel(m, t);
  if (c < 0 || c >= SONQ_CHANNELS) return -1;
  SonqChannel &chan = m.channel[c];
  if (!keep) {
    reset_channel_state(chan);
    chan.reserved = 0;
  }
  chan.track = t;
  chan.base_addr = base;
  chan.playing = 1;
  chan.track_ticks = 0;
  chan.track_addr = low32(int64_t(base) + SONQ_TRACK_AREA + int64_t(SONQ_TRACK_SIZE) * t);
  int64_t a = chan.track_addr;
  chan.track_rows = sonq_ram_u16(m, a);
  if (chan.track_rows == 0) chan.track_rows = 1;
  chan.speed = sonq_ram_u8(m, a + 2);
  if (chan.speed == 0) chan.speed = 16;
  chan.loop_start = sonq_ram_u8(m, a + 3);
  chan.loop_end = sonq_ram_u8(m, a + 4);
  chan.skip_rows = sonq_ram_u8(m, a + 5);
  chan.end_row = n ? low32(int64_t(o) + n) : 0;
  // k is the number of ticks already elapsed: at speed 16, k = 40 starts on row o + 2 at tick 8.
  chan.row = low32(int64_t(o) + k / chan.speed);
  chan.row_tick = k % chan.speed;
  // A nonzero loop_start without a later loop_end is a length instead: 64 rows with start 32 and
  // end 0 play 32 rows.
  chan.play_rows = chan.loop_start != 0 && chan.loop_start >= chan.loop_end
                       ? std::min(chan.track_rows, chan.loop_start)
                       : chan.track_rows;
  if (pan != SONQ_PAN_KEEP) chan.pan = std::clamp(pan, -128, 127);
  if (!keep) chan.mix_vol = v & 0xFF;
  return c;
}

void sonq_play_pattern(SonqMixer &m, int32_t p, int32_t, int32_t k) {
  if (p < 0) return;
  m.music_playing = 1;
  m.music_pattern = p;
  int32_t pa = pattern_addr(m, p);
  int32_t was_music[8];
  for (int c = 0; c < SONQ_CHANNELS; c++) {
    // Saved before the flags are cleared: a channel that was already playing music is passed keep,
    // so its state and mix_vol carry over into the new pattern.
    if (c < 8) was_music[c] = m.channel[c].is_music;
    m.channel[c].is_music = 0;
  }
  uint8_t mask = sonq_ram_u8(m, int64_t(pa) + 9);
  for (int c = 0; c < 8; c++) {
    if (!(m.music_mask & (1 << c))) continue;
    if (mask & (1 << c)) {
      sonq_play_track(m, sonq_ram_u8(m, int64_t(pa) + c), c, 0, 0, was_music[c], SONQ_PAN_KEEP, 64,
                      m.music_base, k);
      m.channel[c].is_music = 1;
    } else {
      kill_channel(m, m.channel[c], 0);
    }
  }
  // Computed only after the tracks are loaded, since the length comes from one channel's speed and
  // rows, e.g. 16 * 64 = 1024 ticks, and is shared by all music channels.
  int32_t len = calc_pattern_ticks_to_play(m);
  for (int c = 0; c < 8; c++)
    if (m.channel[c].is_music) m.channel[c].pattern_ticks = len;
}

int32_t calc_pattern_ticks_to_play(SonqMixer &m) {
  const SonqChannel *chan = get_leftmost_nonlooping_channel(m);
  if (!chan) return 0x7FFFFFFF;
  return low32(int64_t(std::max(chan->speed, 1)) * chan->play_rows);
}

void sonq_play_music(SonqMixer &m, int32_t p, int32_t f, int32_t mask, int32_t base, int32_t k) {
  m.music_mask = mask;
  m.music_playing = 1;
  m.music_pattern = p;
  m.music_base = base;
  sonq_play_pattern(m, p, 0, k);
  if (f > 0) {
    m.fade_tick = 0;
    m.fade_to = 256;
    // A nonzero fade_len means a fade is still running, so the new one takes over from its level
    // without a jump. This must be read before fade_len is overwritten.
    m.fade_from = m.fade_len ? m.fade_vol : 0;
    m.fade_vol = m.fade_from;
    m.fade_len = fade_ticks(f);
    if (m.fade_len == 0) m.fade_vol = m.fade_to;
  } else {
    m.fade_len = 0;
    m.fade_vol = 256;
  }
}

void sonq_fade_out_music(SonqMixer &m, int32_t f) {
  if (f == 0) {
    m.fade_len = 0;
    m.fade_vol = 0;
    sonq_stop_music(m);
    return;
  }
  m.fade_from = m.fade_len ? m.fade_vol : 256;
  m.fade_vol = m.fade_from;
  m.fade_to = 0;
  m.fade_tick = 0;
  m.fade_len = fade_ticks(f);
  if (m.fade_len == 0) m.fade_vol = m.fade_to;
}

void sonq_update_fade_tick(SonqMixer &m) {
  if (m.fade_len == 0) return;
  // fade_tick counts from 0, and the last tick sets the target exactly: a fade from 0 to 256 over
  // 4 ticks gives 0, 64, 128, 256.
  if (int64_t(m.fade_tick) + 1 < m.fade_len) {
    int64_t v = m.fade_from + int64_t(m.fade_to - m.fade_from) * m.fade_tick / m.fade_len;
    m.fade_vol = int32_t(std::clamp<int64_t>(v, 0, 256));
    m.fade_tick++;
  } else {
    m.fade_tick++;
    m.fade_vol = m.fade_to;
    m.fade_len = 0;
  }
}

// Flag 4 stops and wins over flag 2, which goes back to the nearest earlier pattern with flag 1,
// or to pattern 0. With flag 1 on pattern 2 and flag 2 on pattern 5, pattern 2 follows 5. A
// pattern with both repeats itself.
void advance_pattern(SonqMixer &m) {
  if (!m.music_playing) return;
  int32_t p = m.music_pattern;
  auto flags = [&](int32_t q) { return sonq_ram_u8(m, int64_t(pattern_addr(m, q)) + 8); };
  uint8_t f = flags(p);
  if (f & 4) {
    sonq_stop_music(m);
  } else if (f & 2) {
    int32_t to = p;
    if (!(f & 1) && p > 0) {
      to = 0;
      for (int32_t q = p - 1; q >= 0; q--)
        if (flags(q) & 1) {
          to = q;
          break;
        }
    }
    m.music_pattern = to;
    sonq_play_pattern(m, to, 0, 0);
  } else if (p == 255) {
    sonq_stop_music(m);
  } else {
    m.music_pattern = p + 1;
    sonq_play_pattern(m, p + 1, 0, 0);
  }
}

void update_channel_track_tick(SonqMixer &m, SonqChannel &chan) {
  grab_node_tree(m, chan);
  if (!chan.playing) return;
  if (chan.row_tick == 0) {
    row_start(m, chan);
  } else if (chan.row_effect == 'd' && chan.row_tick == chan.row_param) {
    // Tick 0 belongs to row_start, so a parameter of 4 at speed 16 repeats the note at ticks 4, 8
    // and 12. A parameter of 0 must not reach the modulo.
    trigger_row(m, chan, 1);
  } else if (chan.effect == 'r' && chan.effect_param >= 1 && chan.row_tick % chan.effect_param == 0) {
    trigger_row(m, chan, 1);
  }
  // Tested after the triggers, so a parameter of 0 silences even a note begun on this tick.
  if (chan.effect == 'c' && chan.row_tick == chan.effect_param) {
    cut_channel(m, chan);
    return;
  }
  track_effects(chan);
}

void advance_channel_track_row(SonqMixer &m, SonqChannel &chan) {
  chan.track_ticks = low32(int64_t(chan.track_ticks) + 1);
  if (++chan.row_tick < chan.speed) return;
  chan.row = low32(int64_t(chan.row) + 1);
  // Tested before the loop wraps: with end_row equal to loop_end, the wrap would otherwise hide
  // the end and the track would go on.
  if (chan.end_row != 0 && chan.row == chan.end_row) kill_channel(m, chan, 0);
  if (chan.row >= chan.loop_end && loops(chan)) chan.row = chan.loop_start;
  chan.row_tick = 0;
}
