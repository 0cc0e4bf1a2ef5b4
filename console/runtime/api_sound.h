// Sound, serial and cart-data functions of the console's Lua API. They hand the work to the
// sound engine and the serial channels through their service tables (services.h).
#pragma once

#include <cstdint>

#include "console/runtime/api.h"

struct zandev_cart;
struct sfx_record;

// One mixer history record, as sampled by the shell once per machine step.
struct KelmMixerMoment {
  sfx_record *sfx;  // null: nothing plays
  int32_t note;
  int32_t pattern;
  int32_t patterns_played;
  int32_t ticks;
};
extern KelmMixerMoment channel_moments[4];
extern KelmMixerMoment music_moment;

ApiFunction kq_music, kq_sfx, kq_serial, kq_cartdata, kq_dget, kq_dset;

// The sound readings of stat, codes KQSTAT_SOUND_FIRST..LAST and KQSTAT_SAMPLED_FIRST..LAST
// (stat_codes.h), as raw values; raw -1 when nothing plays.
kqlua::lua_Number audio_stat(int code);
