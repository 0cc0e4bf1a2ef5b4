// The mixing loop of a channel (one tick rendered at a time, joined to the previous tick's
// sound through the shadow channel, then copied out with volume and pan) and the master mix
// that runs every channel, changes music patterns at their exact frame and writes the block.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "workstation/synth/fixed.h"
#include "workstation/synth/synth.h"

using namespace sonq;

namespace {

constexpr int32_t RAMP = 64;  // samples over which one tick's sound hands over to the next
constexpr int32_t MAX_PASSES = 1024;

void point_outputs(SonqMixer &m, SonqChannel &chan) {
  for (int n = 0; n < SONQ_MAX_CHANNEL_NODES; n++)
    chan.node_state[n].output = m.node_output[chan.index * SONQ_MAX_CHANNEL_NODES + n];
}

// The channel gain in 1/256 units: the register scale times the channel's mix volume, and for
// music the music volume and the fade.
int64_t channel_gain(const SonqMixer &m, const SonqChannel &chan) {
  int64_t w = (int64_t(sonq_ram_u8(m, SONQ_REG_CHANNEL_SCALE)) * chan.mix_vol) >> 4;
  if (chan.is_music) w = int64_t(sonq_ram_u8(m, SONQ_REG_MUSIC_VOLUME)) * w * m.fade_vol / 16384;
  return w;
}

void crossfade(int16_t *now, const int16_t *old) {
  for (int i = 0; i < RAMP; i++) now[i] = int16_t((now[i] * i + old[i] * (RAMP - i)) >> 6);
}

void render_tick(SonqMixer &m, SonqChannel &chan) {
  update_channel_track_tick(m, chan);
  evaluate_channel_node_parameters(m, chan);
  render_channel_tick(m, chan, chan.tick_len);
  if (chan.playing) advance_channel_track_row(m, chan);

  // The previous tick's sound carried on for the length of the ramp.
  SonqChannel &shadow = m.channel[chan.index + SONQ_CHANNELS];
  shadow.index = chan.index + SONQ_CHANNELS;
  point_outputs(m, shadow);
  render_channel_tick(m, shadow, RAMP);
  crossfade(chan.node_state[0].output, shadow.node_state[0].output);
  if (chan.stereo)
    crossfade(chan.node_state[STEREO_NODE_INDEX].output, shadow.node_state[STEREO_NODE_INDEX].output);
  chan.tick_pos = 0;
  chan.tick_fill = chan.tick_len;

  shadow = chan;
  shadow.index = chan.index + SONQ_CHANNELS;
  point_outputs(m, shadow);
  // The shadow's only use of its echo lines is the next ramp, so of each line it takes the part
  // that the ramp reads: the same sound as copying the whole 32,768-sample line (which the
  // reference loops still do), without moving 64 KB per echo every tick.
  for (int n = 0; n < SONQ_MAX_CHANNEL_NODES; n++) {
    if (chan.node_state[n].kind != NODE_ECHO) continue;
    if (m.reference_loops)
      std::memcpy(shadow.node_state[n].output, chan.node_state[n].output, sizeof m.node_output[0]);
    else
      copy_echo_line_for(shadow.node_state[n], shadow.node_state[n].output, chan.node_state[n].output, RAMP);
  }
}

int16_t scale(int64_t s, int64_t w, bool clamp) {
  int64_t v = s * w / 256;
  return clamp ? clamp_sample(v) : int16_t(v);
}

void copy_stereo(const SonqChannel &chan, int16_t *out, int32_t count, int64_t w) {
  const int16_t *l = chan.node_state[0].output + chan.tick_pos;
  const int16_t *r = chan.node_state[STEREO_NODE_INDEX].output + chan.tick_pos;
  bool clamp = w > 256;
  for (int32_t i = 0; i < count; i++) {
    out[2 * i] = scale(l[i], w, clamp);
    out[2 * i + 1] = scale(r[i], w, clamp);
  }
}

// The glide of a mono copy in lanes of T. The gain at sample i is formed with unsigned
// arithmetic, whose wrap gives the exact value whenever that value fits in T; 32-bit lanes, which
// the compiler can do several at a time, serve wherever every gain along the glide fits in 32
// bits, as it does unless the mix scale, music volume and fade together push the channel gain
// far past unity. 64-bit lanes give the same sums everywhere.
template <class T, bool clamp>
void copy_mono_lanes(const int16_t *src, int16_t *out, int32_t count, int64_t gl, int64_t dl, int64_t gr,
                     int64_t dr) {
  using U = std::make_unsigned_t<T>;
  for (int32_t i = 0; i < count; i++) {
    T s = src[i];
    T l = (T(U(gl) + U(i) * U(dl)) >> 16) * s / 4096;
    T r = (T(U(gr) + U(i) * U(dr)) >> 16) * s / 4096;
    out[2 * i] = clamp ? clamp_sample(l) : int16_t(l);
    out[2 * i + 1] = clamp ? clamp_sample(r) : int16_t(r);
  }
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A mono channel is placed by its root node's pan; the gains glide from where the last copy
// left them, so a pan change never steps.
void copy_mono(const SonqMixer &m, SonqChannel &chan, int16_t *out, int32_t count, int64_t w) {
  const int16_t *src = chan.node_state[0].output + chan.tick_pos;
  int32_t q = std::clamp(chan.node_state[0].val[1] / 65536, -127, 127) + 128;
  int64_t to_l = stereo_contrib[q], to_r = stereo_contrib[256 - q];
  int64_t gl = int64_t(chan.gain_l) * 256 * w, gr = int64_t(chan.gain_r) * 256 * w;
  int64_t dl = (to_l - chan.gain_l) * 256 * w / count, dr = (to_r - chan.gain_r) * 256 * w / count;
  bool clamp = w > 256;
  int64_t last = count - 1;
  const bool narrow =
      !m.reference_loops && fits32(gl) && fits32(gr) && fits32(gl + last * dl) && fits32(gr + last * dr);
  if (narrow)
    (clamp ? copy_mono_lanes<int32_t, true> : copy_mono_lanes<int32_t, false>)(src, out, count, gl, dl, gr,
                                                                               dr);
  else
    (clamp ? copy_mono_lanes<int64_t, true> : copy_mono_lanes<int64_t, false>)(src, out, count, gl, dl, gr,
                                                                               dr);
  chan.gain_l = int32_t(to_l);
  chan.gain_r = int32_t(to_r);
}

}  // namespace

int32_t mix_channel(SonqMixer &m, SonqChannel &chan, int32_t n, int16_t *out) {
  if (n <= 0) return n;
  point_outputs(m, chan);
  if (chan.tick_len == 0) chan.tick_len = SONQ_TICK_FRAMES;
  // A tick never renders past the node buffers, whatever tick_len holds.
  chan.tick_len = std::clamp(chan.tick_len, 1, SONQ_BUFFER_SAMPLES);
  int64_t w = channel_gain(m, chan);
  int32_t left = n;
  while (left > 0) {
    if (chan.tick_fill - chan.tick_pos <= 0) {
      if (chan.is_music) {
        if (chan.pattern_ticks < 1) return n - left;
        chan.pattern_ticks--;
      }
      render_tick(m, chan);
    }
    int32_t k = std::min(left, chan.tick_fill - chan.tick_pos);
    if (chan.stereo)
      copy_stereo(chan, out, k, w);
    else
      copy_mono(m, chan, out, k, w);
    chan.tick_pos += k;
    out += 2 * k;
    left -= k;
  }
  return n;
}

int sonq_mix(SonqMixer &m, int16_t *out, int32_t n) {
  const int32_t frames = std::min(n, SONQ_MAX_MIX_FRAMES);
  const size_t bytes = size_t(std::max(frames, 0)) * 2 * sizeof(int16_t);
  // Muted, nothing moves: not the fade, the channels, the music, nor the count of the last block
  // mixed that stat() reports.
  if (sonq_ram_u8(m, SONQ_REG_MUTE) & 4) {
    if (bytes > 0) {
      std::memset(out, 0, bytes);
      std::memset(m.last_mixed_out, 0, bytes);
    }
    return 0;
  }
  // An empty block mixed nothing: what stat() reports of the last block says so too.
  if (frames <= 0) {
    m.last_num_samples_mixed = 0;
    return 0;
  }
  m.last_num_samples_mixed = frames;
  m.fade_acc += frames;
  while (m.fade_acc > SONQ_TICK_FRAMES - 1) {
    m.fade_acc -= SONQ_TICK_FRAMES;
    sonq_update_fade_tick(m);
  }

  int32_t todo[SONQ_CHANNELS], pos[SONQ_CHANNELS];
  std::fill(todo, todo + SONQ_CHANNELS, frames);
  std::fill(pos, pos + SONQ_CHANNELS, 0);
  for (int pass = 0; pass < MAX_PASSES; pass++) {
    int32_t limit = frames;
    bool pending = false;
    // Music channels go first, so that the frame where their pattern ends is known before the
    // other channels run up to it.
    for (int music = 1; music >= 0; music--) {
      for (int c = 0; c < SONQ_CHANNELS; c++) {
        SonqChannel &chan = m.channel[c];
        if ((chan.is_music != 0) != (music != 0)) continue;
        int32_t got = mix_channel(m, chan, std::min(todo[c], limit), m.chan_output[c] + 2 * pos[c]);
        todo[c] -= got;
        pos[c] += got;
        if (todo[c] > 0) {
          pending = true;
          limit = std::min(limit, got);
        }
      }
    }
    if (!pending) break;
    if (m.music_playing) advance_pattern(m);
  }
  // A channel still unfinished after every pass adds silence, not a stale block.
  for (int c = 0; c < SONQ_CHANNELS; c++)
    if (todo[c] > 0) std::memset(m.chan_output[c] + 2 * pos[c], 0, size_t(todo[c]) * 2 * sizeof(int16_t));

  int32_t *sum = m.out32;
  std::fill(sum, sum + 2 * frames, 0);
  for (int c = 0; c < SONQ_CHANNELS; c++) {
    const int16_t *src = m.chan_output[c];
    for (int32_t i = 0; i < 2 * frames; i++) sum[i] += src[i];
  }
  if (m.volume == 0) {
    std::memset(out, 0, bytes);
  } else {
    int swap = m.stereo_swap ? 1 : 0;
    for (int32_t i = 0; i < frames; i++) {
      out[2 * i] = clamp_sample(sum[2 * i + swap]);
      out[2 * i + 1] = clamp_sample(sum[2 * i + 1 - swap]);
    }
  }
  std::memcpy(m.last_mixed_out, out, bytes);
  return 0;
}
