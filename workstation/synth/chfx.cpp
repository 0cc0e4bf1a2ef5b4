// Channel effects that act at every tick on the root values: vibrato and tremolo, fades within
// a row, arpeggios and alternation. They move what every node inherits and never touch the
// instrument's bytes.
#include <cmath>
#include <cstdint>

#include "workstation/synth/fixed.h"
#include "workstation/synth/synth.h"

using namespace sonq;

namespace {

constexpr int32_t vib_mag[16] = {16, 20, 24, 28, 32, 36, 40, 44, 48, 56, 64, 80, 96, 128, 192, 256};
constexpr int32_t vib_spd[16] = {0, 1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 20, 24, 32, 48, 64};
constexpr int32_t trem_mag[16] = {16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256};
constexpr int32_t fade_spd[16] = {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 48, 64};

constexpr int32_t SEMITONE = 65536;

int32_t lower(int32_t e) { return e >= 'A' && e <= 'Z' ? e + ('a' - 'A') : e; }
bool is_arpeggio(int32_t e) { return e == 'a' || e == 'b' || e == 'm' || e == 'n'; }

// A vib_phase of 65536 is one full cycle, and q is the sine in 16.16 form. A zero parameter picks
// depth entry 6 and speed entry 10, a step of 16 * 256 = 4096, so 16 ticks a cycle.
void vibrato(SonqChannel &chan, NodeState &root, int32_t p) {
  int32_t e = chan.effect;
  int d = p ? p & 15 : 6, sp = p ? (p >> 4) & 15 : 10;
  double s = std::sin((chan.vib_phase * 3.141562 + chan.vib_phase * 3.141562) * (1.0 / 65536));
  int64_t q = int64_t(s * 65536.0);
  int64_t v0 = chan.cur_vol;
  // Vibrato adds to what val[3] already holds, while tremolo replaces val[0] with a level worked
  // out from cur_vol.
  if (e == 'v' || e == 'w') root.val[3] = low32(int64_t(root.val[3]) + int64_t(vib_mag[d]) * q * 2);
  // The depth is in 256ths of the volume: 64 swings it by a quarter either way, 256 between
  // silence and double.
  if (e == 't' || e == 'w') root.val[0] = low32(v0 + ((q >> 8) * trem_mag[d] * (v0 >> 8)) / 256);
  // A zero speed digit beside a nonzero depth stretches one cycle over one row while a track
  // plays.
  int64_t step = sp             ? vib_spd[sp] * 256
                 : chan.playing ? 65536 / std::max(chan.speed, 1)
                                : 4096;  // speed 0 plays as 1
  chan.vib_phase = low32(int64_t(chan.vib_phase) + step);
}

// The high digit sets the far level e in sixteenths of the volume; '<' climbs from e towards t and
// '>' falls from t towards e. With vol 128, parameter 0x80 and speed 16, d is 4 volume units a
// tick, so '<' runs 64, 68 and on to 124.
void fade_in_row(SonqChannel &chan, NodeState &root, int32_t p) {
  int32_t hi = (p >> 4) & 15, lo = p & 15;
  int64_t speed = std::max(chan.speed, 1);  // speed 0 plays as 1, never a division by zero
  int64_t t = int64_t(chan.vol) * 65536, e = hi * t / 16;
  int64_t d = lo == 0 ? (t - e) / speed : int64_t(chan.vol) * fade_spd[lo] * 256;
  int64_t level =
      chan.effect == '<' ? std::min(d * chan.row_tick + e, t) : std::max(t - d * chan.row_tick, e);
  root.val[0] = low32(level);
  // Stored on the last tick and no sooner, because t and e are worked out from chan.vol at every
  // tick of the row.
  if (chan.row_tick == speed - 1) {
    chan.cur_vol = low32(level);
    chan.vol = low32(level >> 16);
  }
}

void arpeggio(const SonqMixer &m, SonqChannel &chan, NodeState &root, int32_t p, int32_t n0) {
  int32_t e = chan.effect, kind = lower(e);
  bool slow = chan.speed > 8;
  int32_t period = kind == 'a'   ? (slow ? 4 : 2)
                   : kind == 'b' ? (slow ? 8 : 4)
                   : kind == 'm' ? 1
                                 : (slow ? 2 : 1);
  if (p != 0) {
    int32_t hi = (p >> 4) & 15, lo = p & 15;
    // Parameter 0x47 gives offsets 0, 4, 7 for a small letter and 7, 4, 0 for a capital.
    int32_t up[3] = {0, hi, lo}, down[3] = {lo, hi, 0};
    int32_t step = ((chan.arp_step % 3) + 3) % 3;
    root.val[2] = low32(int64_t(n0) + int64_t(e == kind ? up[step] : down[step]) * SEMITONE);
    if (++chan.arp_tick >= period) {
      chan.arp_tick = 0;
      chan.arp_step = (step + 1) % 3;
    }
    return;
  }
  // The track's own notes, four rows at a time.
  int64_t at = int64_t(chan.track_addr) + 8 + (chan.row & ~3) + (chan.track_ticks / period) % 4;
  // On row 6 this cycles through the pitch bytes of rows 4 to 7, timed by track_ticks rather than
  // arp_step. A row without a pitch holds 255 and is silent.
  uint8_t b = sonq_ram_u8(m, at);
  if (b == 255) {
    root.val[0] = 0;
    root.val[2] = 0;
  } else {
    root.val[2] = b * SEMITONE;
  }
}

void alternate(SonqChannel &chan, NodeState &root, int32_t p, int32_t n0) {
  int32_t hi = (p >> 4) & 15, lo = p & 15;
  int32_t period = lo ? lo : 1;
  // Halving rounds down, so 3 becomes 1; a period of 1 is exempt and never reaches zero.
  if (chan.speed <= 8 && period != 1) period /= 2;
  // The count starts at step 0, so 'o' sounds the plain note first and 'O' the altered one.
  if (chan.alt_step == (chan.effect == 'o' ? 1 : 0)) {
    if (hi == 0)
      root.val[0] = 0;
    else
      root.val[2] = low32(int64_t(n0) + int64_t(hi) * SEMITONE);
  }
  if (++chan.alt_tick >= period) {
    chan.alt_tick = 0;
    chan.alt_step = (chan.alt_step + 1) & 1;
  }
}

}  // namespace

void apply_channel_effects(SonqMixer &m, SonqChannel &chan, NodeState &root) {
  const int32_t e = chan.effect, p = chan.effect_param & 0xFF;
  const int32_t n0 = chan.cur_pitch & 0xFF0000;
  bool arp = chan.playing && is_arpeggio(lower(e));
  bool alt = chan.playing && lower(e) == 'o';
  if (e == 'v' || e == 't' || e == 'w') {
    vibrato(chan, root, p);
  } else if (chan.playing && (e == '<' || e == '>')) {
    fade_in_row(chan, root, p);
  } else if (arp) {
    arpeggio(m, chan, root, p, n0);
  } else if (alt) {
    alternate(chan, root, p, n0);
  }
  // Any other effect rewinds the count, so the next arpeggio starts at its first step, while
  // arpeggios on adjoining rows run on unbroken.
  if (!arp) chan.arp_step = chan.arp_tick = 0;
  if (!alt) chan.alt_step = chan.alt_tick = 0;
}
