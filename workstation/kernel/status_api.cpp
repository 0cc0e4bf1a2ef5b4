// The status values of stat that live beside the kernel: sockets and user sessions (the
// network services) and the synthesiser's state, all reached through the kernel's services.
#include <cstring>
#include <string>

#include "workstation/kernel/api.h"
#include "workstation/kernel/audioapi.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/stat_codes.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace {

constexpr int kCachedFields = 19;  // fields 0..18 of every channel are read together
// Samples of one live query: a channel's stereo output (two per frame) of at most 32,768
// frames, or the last mix (two per frame) of at most 8,192.
int16_t sample_buffer[2 * 32768];

// A process time stamp that is never 0, so a zero-filled record counts as never read.
int64_t stamp_of(const Process *p) { return p->time + 1; }

int push_text_or_nil(lua_State *L, const char *s) {
  if (s == nullptr)
    lua_pushnil(L);
  else
    lua_pushstring(L, s);
  return 1;
}

int push_float(lua_State *L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

void write_samples(int64_t addr, int count) {
  for (int i = 0; i < count; i++)
    poke2(static_cast<int32_t>(addr + 2 * static_cast<int64_t>(i)), sample_buffer[i]);
}

// The active session's data: its text read as object text, with the base64 marker.
int push_session_data(lua_State *L, int field) {
  const char *data = net_services.active_session_field(field);
  if (data == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  spend_cpu(32);
  const std::string text = std::string("b64:") + data;
  const int top = lua_gettop(L);
  const int n = file_services.destringify_object(L, text.c_str(), text.size());
  if (n <= 0) {
    lua_settop(L, top);
    lua_pushnil(L);
  } else {
    lua_settop(L, top + 1);  // the value, without a metadata table
  }
  return 1;
}

// The user ids of the loaded sessions; a sandboxed program learns of no user but the signed-in
// one, so its list holds that user's id alone (empty without one).
int push_loaded_sessions(lua_State *L, const Process *p) {
  lua_newtable(L);
  if (p->sandboxed) {
    if (const char *id = net_services.active_session_field(SESSION_USER_ID)) {
      lua_pushstring(L, id);
      lua_rawseti(L, -2, 1);
    }
    return 1;
  }
  for (int i = 0;; i++) {
    const char *id = net_services.loaded_session_user_id(i);
    if (id == nullptr) break;
    lua_pushstring(L, id);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

// STAT_CHANNEL_FIRST..STAT_CHANNEL_LAST: field a of one channel; fields below 19 come from the
// process's cache, refreshed once per tick of its time, the rest are read live (19..27 copy
// samples to b).
int push_channel_state(lua_State *L, Process *p, int channel, int64_t a, int64_t b) {
  if (a < 0) return push_float(L, -1);
  const SynthServices &k = synth_services;
  if (a < kCachedFields) {
    if (p->channel_state_stamp[0] != stamp_of(p)) {
      if (audio_op_start(p->id, 0) != 0) return push_float(L, -1);
      for (int c = 0; c < 16; c++)
        for (int f = 0; f < kCachedFields; f++)
          p->channel_state[c][f] = k.sonq_get_channel_state(c, f, nullptr);
      audio_op_end();
      p->channel_state_stamp[0] = stamp_of(p);
    }
    return push_float(L, p->channel_state[channel][a]);
  }
  if (audio_op_start(p->id, 0) != 0) return push_float(L, -1);
  const int32_t n = a > 27 ? -1 : k.sonq_get_channel_state(channel, static_cast<int32_t>(a), sample_buffer);
  audio_op_end();
  if (n > 0) write_samples(b, a == 19 ? 2 * n : n);
  return push_float(L, n);
}

int push_audio_state(lua_State *L, Process *p, int64_t code, int64_t a, int64_t b) {
  const SynthServices &k = synth_services;
  if (code == STAT_ANYTHING_PLAYING) {  // for any process
    os_lock_audio();
    const int32_t playing = k.sonq_anything_is_playing();
    os_unlock_audio();
    lua_pushinteger(L, playing);
    return 1;
  }
  if (p->id != app.audio_owner || code > STAT_OWNER_AUDIO_LAST) return push_float(L, -1);
  if (code <= STAT_CHANNEL_LAST)
    return push_channel_state(L, p, static_cast<int>(code - STAT_CHANNEL_FIRST), a, b);
  if (code == STAT_ACTIVE_CHANNELS) {
    if (p->channel_state_stamp[1] != stamp_of(p)) {
      if (audio_op_start(p->id, 0) != 0) return push_float(L, -1);
      p->active_channels = k.sonq_get_active_channels();
      audio_op_end();
      p->channel_state_stamp[1] = stamp_of(p);
    }
    lua_pushinteger(L, p->active_channels);
    return 1;
  }
  if (code == STAT_LAST_MIX) {
    if (audio_op_start(p->id, 0) != 0) return push_float(L, -1);
    const int32_t n = k.sonq_get_channel_state(-1, -1, sample_buffer);
    audio_op_end();
    if (n > 0) {
      write_samples(b, 2 * n);
      spend_cpu(n / 2);
    }
    return push_float(L, n);
  }
  if (code == STAT_MUSIC_PATTERN || code == STAT_MUSIC_CHANNEL) {
    if (audio_op_start(p->id, 0) != 0) return push_float(L, -1);
    const int32_t state = k.sonq_get_music_state(static_cast<int32_t>(code - STAT_MUSIC_PATTERN));
    audio_op_end();
    lua_pushinteger(L, state);
    return 1;
  }
  return push_float(L, -1);
}

}  // namespace

int stat_beside_kernel(lua_State *L, Process *p, int64_t code, int64_t a, int64_t b) {
  const NetServices &k = net_services;
  switch (code) {
    case STAT_ALL_SOCKETS:  // every process's sockets are no business of a sandboxed one
      return push_float(L, p->sandboxed ? 0 : k.count_sockets(0));
    case STAT_SOCKETS:
      return push_float(L, k.count_sockets(p->id));
    case STAT_ALL_SOCKET_BUFFERS:
      return push_float(L, p->sandboxed ? 0 : k.count_sockbufs(0));
    case STAT_SOCKET_BUFFERS:
      return push_float(L, k.count_sockbufs(p->id));
    case STAT_USER_ID:
      return push_text_or_nil(L, k.active_session_field(SESSION_USER_ID));
    // a sandboxed program sees the user's name and icon as the service publishes them, never
    // what was given for the account on this machine
    case STAT_USER_NAME:
      return push_text_or_nil(L, k.active_session_field(p->sandboxed ? SESSION_PUBLIC_NAME : SESSION_NAME));
    case STAT_USER_DATA:
      return push_session_data(L, p->sandboxed ? SESSION_PUBLIC_DATA : SESSION_DATA);
    case STAT_LOADED_USERS:
      return push_loaded_sessions(L, p);
    default:
      break;
  }
  if (code >= STAT_OWNER_AUDIO_FIRST && code <= STAT_ANYTHING_PLAYING)
    return push_audio_state(L, p, code, a, b);
  return -1;
}

int kstat_session(lua_State *L, int64_t code) {
  // the login token, and the session's endpoint, stay out of sandboxed code
  const Process *p = cproc;
  const char *s = nullptr;
  if (p == nullptr || p->sandboxed) return push_text_or_nil(L, nullptr);
  if (code == KSTAT_LOGIN_TOKEN) s = net_services.active_session_field(SESSION_LOGIN_TOKEN);
  if (code == KSTAT_ENDPOINT) {
    s = net_services.active_session_field(SESSION_ENDPOINT);
    if (s != nullptr && s[0] == '\0') s = nullptr;
  }
  return push_text_or_nil(L, s);
}
