// The tick sequencer: one 183-sample tick of a slot, smoothed into the previous tick over 64
// samples, then the slot moves on: the sfx loop, the end of a plain sfx, and the song's step
// to its next pattern.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "console/audio/audio.h"
#include "console/audio/sound.h"
#include "console/carts/cart.h"

namespace {

constexpr int RAMP = 64;
// Shared by all slots, which works because mix_sfx_tick fills it and uses it up within one call.
int16_t ramp_buf[RAMP];

// A plain sfx stops at its note count, its end note, or once only silence is left.
void end_plain_sfx(mix_channel_state *slot, int32_t next_note) {
  const sfx_record *s = slot->sfx;
  // Tested for exactly zero after the decrement, so a countdown that was already zero or negative
  // does not stop the sfx.
  if (slot->countdown == 0) {
    slot->sfx = nullptr;
    return;
  }
  // A loop start with bit 7 (a wavetable sfx) ends at note 0 even when a loop end lies above it.
  const bool wavetable = (s->loop_start & 0x80) != 0;
  if (!wavetable && s->loop_start < s->loop_end) return;
  const int32_t end = wavetable ? 0 : (s->loop_end != 0 || s->loop_start <= 0) ? 32 : s->loop_start;
  if (next_note >= end) {
    slot->sfx = nullptr;
    return;
  }
  for (int i = std::max(next_note, 0); i < 32; i++)
    if (s->notes[i].volume > 0) return;
  // A slide into a silent note is still audible, because it fades from the previous note's volume.
  if (next_note >= 0 && next_note <= 30 && s->notes[next_note].effect == FX_SLIDE) return;
  // Reverb keeps a silent sfx running so that echoes from the slot's ring can still be heard; the
  // end-note test above still applies.
  if (slot->reverb != 0 && slot->position < (sfx_speed(s) + 4) * 32) return;
  slot->sfx = nullptr;
}

// Each song slot steps by itself when its countdown ends, and all work from the same flags: 4
// stops, 2 jumps back, 1 marks where a jump lands.
void song_step(mix_channel_state *slot) {
  zandev_cart *cart = slot->cart;
  const int pattern = slot->pattern;
  if (pattern < 0 || pattern > 63) return;
  // A flag rather than a count, so render_chunk adds one pattern however many slots step in that
  // render.
  ksound.advanced_pattern = 1;
  const int flags = cart->music_flags[pattern];
  if (flags & 4) {
    slot->pattern = -1;
    ksound.music_pattern = -1;
    clear_slot(slot);
    return;
  }
  int next = pattern + 1;
  // Searches back for the nearest start mark: from pattern 7, with a mark on 4, it goes to 4.
  // Pattern 0 is the fallback, so the search can stop at 1.
  if (flags & 2) {
    next = 0;
    if (pattern == 0 || (flags & 1)) {
      next = pattern;
    } else {
      for (int p = pattern - 1; p >= 1; p--)
        if (cart->music_flags[p] & 1) {
          next = p;
          break;
        }
    }
  }
  slot->pattern = next;
  ksound.music_pattern = next;
  bool all_off = true;
  if (next <= 63)
    for (int i = 0; i < 4; i++)
      if (cart->music[next][i] <= 63) all_off = false;
  if (next > 63 || all_off) {
    clear_slot(slot);
    return;
  }
  const int channel = cart->music[next][slot->voice & 3];
  // A voice that is off in this pattern has no sfx but still gets the countdown below, so it
  // reaches the next step with the others.
  slot->sfx = channel <= 63 ? &cart->sfx[channel] : nullptr;
  slot->position = 0;
  slot->ticks = 0;
  slot->countdown = get_pattern_ticks_length(cart, cart->music[next]);
}

}  // namespace

// The first channel with a plain sfx sets the length, even if another runs longer: a loop at speed
// 16 beside a plain sfx at speed 8 gives 8 * 32 = 256 ticks. Only when there is none does the
// longest loop count, as 32 notes; wavetables add nothing.
int get_pattern_ticks_length(zandev_cart *cart, const int *channels) {
  auto on = [&](int i) { return channels[i] >= 0 && channels[i] <= 63; };
  for (int i = 0; i < 4; i++) {
    if (!on(i)) continue;
    const sfx_record &s = cart->sfx[channels[i]];
    if ((s.loop_start & 0x80) || s.loop_start < s.loop_end) continue;
    return sfx_speed(&s) * (s.loop_end == 0 && s.loop_start > 0 ? s.loop_start : 32);
  }
  int longest = 0;
  for (int i = 0; i < 4; i++) {
    if (!on(i)) continue;
    const sfx_record &s = cart->sfx[channels[i]];
    if (s.loop_start & 0x80) continue;
    const int notes =
        s.loop_start < s.loop_end ? 32 : (s.loop_end == 0 && s.loop_start > 0 ? s.loop_start : 32);
    longest = std::max(longest, sfx_speed(&s) * notes);
  }
  return longest;
}

void mix_sfx_tick(mix_channel_state *slot, int16_t *buffer) {
  memset(buffer, 0, sizeof(int16_t) * KQ_TICK_SAMPLES);
  if (sfx_record *s = slot->sfx) {
    const int32_t sp = sfx_speed(s), pos = slot->position;
    // A copy of the last tick's oscillator, taken before the new note data overwrites it.
    // Rendering it gives the old sound's continuation without moving the live phases.
    osc_state before = slot->osc;
    int32_t *f = slot->osc.f;
    // At a note boundary the record still describes the previous note, so this must come before
    // calculate_osc_state.
    if (pos % sp == 0) {
      slot->prev_pitch = f[OSC_NOTE_PITCH];
      slot->prev_wave = f[OSC_NOTE_WAVE];
      slot->prev_volume = f[OSC_NOTE_VOLUME];
    }
    calculate_osc_state(slot, &slot->osc);
    mix_osc_tick_new(&slot->osc, buffer, KQ_TICK_SAMPLES, slot);
    mix_osc_tick_new(&before, ramp_buf, RAMP, slot);
    // Crossfades from old to new: j = 0 is all old, and j = 16 is 48/64 old and 16/64 new.
    for (int j = 0; j < RAMP; j++)
      buffer[j] = static_cast<int16_t>(((RAMP - j) * ramp_buf[j] + j * buffer[j]) / RAMP);
    slot->inst_ticks++;
    slot->ticks++;
    slot->position++;
    slot->countdown--;
    if (slot->looping && !(s->loop_start & 0x80) && s->loop_start < s->loop_end &&
        slot->position >= s->loop_end * sp)
      slot->position = s->loop_start * sp;
    const int32_t next_note = (pos + 1) / sp;
    if (!slot->song) end_plain_sfx(slot, next_note);
  } else {
    int32_t *f = slot->osc.f;
    // Once the sfx is gone, the last oscillator fades out over 64 samples. Zeroing the volume
    // below makes this happen only once.
    if (f[OSC_DX] != 0 && f[OSC_VOLUME] != 0) {
      mix_osc_tick_new(&slot->osc, buffer, RAMP, slot);
      for (int j = 0; j < RAMP; j++) buffer[j] = static_cast<int16_t>(buffer[j] * (RAMP - j) / RAMP);
    }
    slot->position++;
    f[OSC_VOLUME] = 0;
    slot->inst_ticks = 1;
    slot->ticks++;
    slot->countdown--;
  }
  if (slot->cart && slot->song && slot->countdown == 0) song_step(slot);
}
