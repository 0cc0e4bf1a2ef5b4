// Sound, serial and cart-data functions of the API, and the sound readings of stat. They
// check and convert their arguments, charge the CPU and hand the work to the audio engine,
// the serial channels or the cart data store.
#include "console/runtime/api_sound.h"

#include <cstring>

#include "console/carts/cart.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/runtime/api_values.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "console/runtime/stat_codes.h"
#include "engine/kelm.h"

using namespace kqlua;

KelmMixerMoment channel_moments[4];
KelmMixerMoment music_moment;

namespace {

int arg_int_or(lua_State *L, int i, int fallback) { return lua_gettop(L) >= i ? arg_int(L, i) : fallback; }

// A sound command typed at the prompt after a cart was stopped: the held cart sound goes, so
// that the new sound is heard.
void prompt_rule() {
  if (pstate.running_cart != RUNNING_COMMAND) return;
  if (!zandev_sound_state.audio_paused && !zandev_sound_state.held_cart_sound) return;
  zandev_sound().cmusic_stop(nullptr, 0);
  zandev_sound().kelm_stop_all_sounds();
  zandev_sound_state.audio_paused = 0;
  zandev_sound_state.held_cart_sound = 0;
}

int clamp_sfx(int n) { return n < 0 ? 0 : n > 63 ? 63 : n; }

// The number of the ram_cart sfx a record belongs to, -1 when none.
int sfx_number(const sfx_record *s) {
  if (!s || !pstate.ram_cart) return -1;
  for (int i = 0; i < 64; i++)
    if (&pstate.ram_cart->sfx[i] == s) return i;
  return -1;
}

// The engine's channel slots: voice v plays sfx on slot v and the music's parts on slot v + 4.
sfx_record *channel_sfx(int slot) { return zandev_sound().kelm_get_zandev_channel_sfx(slot); }
int music_slot(int voice) { return voice + 4; }

}  // namespace

int kq_music(lua_State *L) {
  int n = arg_int(L, 1), fade = arg_int_or(L, 2, 0), mask = arg_int_or(L, 3, 0);
  spend_cpu(4);
  prompt_rule();
  if (n == -1) {
    zandev_sound().cmusic_stop(nullptr, fade);
    return 0;
  }
  n = clamp_sfx(n);
  zandev_sound().kelm_play_zandev_song(pstate.ram_cart, n, fade);
  pstate.music_channel_mask = mask;
  return 0;
}

int kq_sfx(lua_State *L) {
  int nargs = lua_gettop(L);
  spend_cpu(4);
  prompt_rule();
  if (nargs == 0) return 0;
  int n = arg_int(L, 1), channel = arg_int_or(L, 2, -1), offset = arg_int_or(L, 3, 0),
      length = arg_int_or(L, 4, 0);
  if (channel < -2 || channel > 3) return 0;
  if (n == -1) {
    int r = zandev_sound().kelm_play_sfx_ex(nullptr, 0, 0, pstate.ram_cart, channel == -2 ? -1 : channel);
    lua_pushinteger(L, r);
    return 1;
  }
  if (n == -2) {
    zandev_sound().kelm_release_looping_zandev_channel(channel == -2 ? -1 : channel);
    return 0;
  }
  if (!pstate.ram_cart) return 0;
  if (channel == -2) {
    if (n >= 0 && n <= 63) zandev_sound().kelm_stop_sfx(&pstate.ram_cart->sfx[n]);
    return 0;
  }
  n = clamp_sfx(n);
  offset = offset < 0 ? 0 : offset > 31 ? 31 : offset;
  sfx_record *s = &pstate.ram_cart->sfx[n];
  zandev_sound().kelm_stop_sfx(s);
  int r = zandev_sound().kelm_play_sfx_ex(s, offset, length, pstate.ram_cart, channel);
  lua_pushinteger(L, r);
  return 1;
}

int kq_serial(lua_State *L) {
  int nargs = lua_gettop(L);
  int channel = arg_int(L, 1);
  if (nargs == 2 && lua_type(L, 2) == LUA_TSTRING) {
    size_t len = 0;
    const char *params = lua_tolstring(L, 2, &len);
    if (len <= 256) zandev_devices().set_serial_parameters(channel, params);
    return 0;
  }
  int address = arg_int(L, 2);
  int bits = lua_tonumberx(L, 3, nullptr) >> 13;
  int times = nargs >= 4 ? arg_int(L, 4) : 1;
  int64_t moved = 0;
  for (int i = 0; i < times; i++) moved += zandev_devices().write_to_serial_channel(channel, address, bits);
  spend_cpu((int)(moved / 64));
  int64_t raw = moved << 13;
  if (raw > 0x7FFFFFFF) raw = 0x7FFFFFFF;
  if (raw < -0x7FFFFFFF) raw = -0x7FFFFFFF;
  lua_pushnumber(L, (lua_Number)raw);
  return 1;
}

int kq_cartdata(lua_State *L) {
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
  size_t len = 0;
  const char *id = lua_tolstring(L, 1, &len);
  if (len > 64) {
    // No data file holds an id this long: no result, as for a value that is no id, but told.
    zan_print("cartdata: bad cart data id");
    return 0;
  }
  // A NUL would cut the id short and open another cart's data: refused as any bad character.
  if (memchr(id, 0, len)) return zandev_api_error(L, "cart data id: bad char");
  char copy[65];
  memcpy(copy, id, len);
  copy[len] = 0;
  int r = load_cdata_from(L, copy);
  spend_cpu(32);
  lua_pushboolean(L, r == 0);
  return 1;
}

int kq_dget(lua_State *L) {
  if (!pstate.cartdata_id[0]) return zandev_api_error(L, "dget called before cartdata()");
  int i = arg_int(L, 1);
  lua_pushnumber(L, i >= 0 && i < 64 ? pstate.cartdata[i] : 0);
  return 1;
}

int kq_dset(lua_State *L) {
  if (!pstate.cartdata_id[0]) return zandev_api_error(L, "dset called before cartdata()");
  int i = arg_int(L, 1);
  lua_Number v = lua_tonumberx(L, 2, nullptr);
  if (i >= 0 && i < 64 && pstate.cartdata[i] != v) {
    pstate.cartdata[i] = v;
    pstate.cartdata_dirty = 1;
  }
  return 0;
}

lua_Number audio_stat(int code) {
  const lua_Number none = -KQ_ONE;
  if (code >= KQSTAT_SAMPLED_FIRST && code <= KQSTAT_SAMPLED_LAST) {
    const KelmMixerMoment &m =
        code <= KQSTAT_SAMPLED_SFX_LAST    ? channel_moments[code - KQSTAT_SAMPLED_SFX_FIRST]
        : code <= KQSTAT_SAMPLED_NOTE_LAST ? channel_moments[code - KQSTAT_SAMPLED_NOTE_FIRST]
                                           : music_moment;
    if (!m.sfx) return none;
    if (code <= KQSTAT_SAMPLED_SFX_LAST) return kq_from_int(sfx_number(m.sfx));
    if (code <= KQSTAT_SAMPLED_NOTE_LAST) return kq_from_int(m.note);
    if (code == KQSTAT_SAMPLED_PATTERN) return kq_from_int(m.pattern);
    if (code == KQSTAT_SAMPLED_PATTERNS_PLAYED) return kq_from_int(m.patterns_played);
    return kq_from_int(m.ticks);
  }
  if (code >= KQSTAT_VOICE_SFX_FIRST && code <= KQSTAT_VOICE_SFX_LAST) {
    const int voice = code - KQSTAT_VOICE_SFX_FIRST;
    int n = sfx_number(channel_sfx(voice));
    if (n < 0) n = sfx_number(channel_sfx(music_slot(voice)));
    return kq_from_int(n);
  }
  if (code >= KQSTAT_VOICE_NOTE_FIRST && code <= KQSTAT_VOICE_NOTE_LAST) {
    const int voice = code - KQSTAT_VOICE_NOTE_FIRST;
    sfx_record *s = channel_sfx(voice);
    if (!s) s = channel_sfx(music_slot(voice));
    return s ? kq_from_int(zandev_sound().kelm_get_sfx_playing_note(s)) : none;
  }
  if (code >= KQSTAT_MUSIC_PATTERN && code <= KQSTAT_MUSIC_TICKS) {
    const SoundServices &sound = zandev_sound();
    if (!sound.kelm_music_is_playing()) return none;
    if (code == KQSTAT_MUSIC_PATTERN) return kq_from_int(sound.kelm_get_zandev_song_pattern());
    if (code == KQSTAT_MUSIC_PATTERNS_PLAYED) return kq_from_int(sound.kelm_get_zandev_patterns_played());
    return kq_from_int(sound.kelm_get_zandev_song_ticks());
  }
  return none;
}
