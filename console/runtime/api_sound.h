// Sound, serial and cart-data functions of the console's Lua API, and the audio service they
// call. The audio engine is its own subsystem: its calls are declared weak here, and every
// call site goes without sound when no engine is linked.
#pragma once

#include <cstdint>

#include "console/lua/lua.h"

using kqlua::lua_State;

struct zandev_cart;
struct sfx_record;

// Audio service.
int kelm_play_sfx_ex(sfx_record *sfx, int first_note, int note_count, zandev_cart *cart, int channel)
    __attribute__((weak));
void kelm_stop_sfx(sfx_record *sfx) __attribute__((weak));
void kelm_release_looping_zandev_channel(int channel) __attribute__((weak));
void kelm_play_zandev_song(zandev_cart *cart, int pattern, int fade_ms) __attribute__((weak));
void cmusic_stop(void *music, int fade_ms) __attribute__((weak));
int kelm_music_is_playing() __attribute__((weak));
int kelm_get_zandev_song_ticks() __attribute__((weak));
int kelm_get_zandev_song_pattern() __attribute__((weak));
int kelm_get_zandev_patterns_played() __attribute__((weak));
int kelm_get_sfx_playing_note(sfx_record *sfx) __attribute__((weak));
sfx_record *kelm_get_zandev_channel_sfx(int slot) __attribute__((weak));
void kelm_audio_rec() __attribute__((weak));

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

// Serial channels (shell).
void set_serial_parameters(int channel, const char *params) __attribute__((weak));
int write_to_serial_channel(int channel, int address, int bits) __attribute__((weak));

int kq_music(lua_State *L);
int kq_sfx(lua_State *L);
int kq_serial(lua_State *L);
int kq_cartdata(lua_State *L);
int kq_dget(lua_State *L);
int kq_dset(lua_State *L);

// The sound readings of stat codes 16-26 and 46-56 as raw values; raw -1 when nothing plays.
kqlua::lua_Number audio_stat(int code);
