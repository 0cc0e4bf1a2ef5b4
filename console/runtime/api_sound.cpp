// (being written)
#include "console/runtime/api_sound.h"

int kq_music(lua_State *) { return 0; }
int kq_sfx(lua_State *) { return 0; }
int kq_serial(lua_State *) { return 0; }
int kq_cartdata(lua_State *) { return 0; }
int kq_dget(lua_State *) { return 0; }
int kq_dset(lua_State *) { return 0; }
KelmMixerMoment channel_moments[4]; KelmMixerMoment music_moment; int held_cart_sound; kqlua::lua_Number audio_stat(int) { return -65536; }
