// What the parts of the sound engine share inside console/audio.
#pragma once
#include <algorithm>
#include <cstdint>

#include "console/carts/cart.h"

struct mix_channel_state;

// Ticks per note: a speed below 1 counts as 1.
inline int32_t sfx_speed(const sfx_record *s) { return std::max(s->speed, 1); }
// The reverb level (0-2) of a voice from the reverb digits of two filter sets and the voice's
// bits in register 0x5F41.
int32_t reverb_level(int32_t filters_a, int32_t filters_b, int voice);

// Register 0x5F40 + i (0-3) of the machine, 0 when none is attached.
int32_t sound_register(int i);
int32_t music_reserve_mask();
int32_t audio_paused();
// The configured volumes, clamped to 0..256.
int32_t music_volume_in_use();
int32_t sound_volume_in_use();
int sound_now_ms();
// Empties a slot: no cart, sfx, sample sound or song; the oscillator runs out what it played.
void clear_slot(mix_channel_state *slot);
