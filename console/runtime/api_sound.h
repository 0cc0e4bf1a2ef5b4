// Sound, serial and cart-data functions of the console's Lua API. They hand the work to the
// sound engine and the serial channels through their service tables (services.h).
#pragma once

#include <cstdint>

#include "console/lua/lua.h"

using kqlua::lua_State;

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

int kq_music(lua_State *L);
int kq_sfx(lua_State *L);
int kq_serial(lua_State *L);
int kq_cartdata(lua_State *L);
int kq_dget(lua_State *L);
int kq_dset(lua_State *L);

// The sound readings of stat codes 16-26 and 46-56 as raw values; raw -1 when nothing plays.
kqlua::lua_Number audio_stat(int code);
