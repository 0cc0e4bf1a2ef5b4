// Audio ownership, the synthesiser's mirror and the sound calls (see audioapi.h).
#include "workstation/kernel/audioapi.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "workstation/kernel/api.h"
#include "workstation/kernel/libapi.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace {

constexpr uint32_t kMirrorSize = 1u << 24;

// Audio registers of the draw-state page.
constexpr int32_t kRegChannelScale = 0x5538;
constexpr int32_t kRegMusicVolume = 0x5539;
constexpr int32_t kRegMixVolume = 0x553A;
constexpr int32_t kRegAudioBase = 0x553C;
constexpr int32_t kRegMusicBase = 0x553D;

// Instrument 0, what note() plays unless a program writes its own: node 0 a group whose volume
// follows envelope 0 (below), node 1 a wavetable oscillator under it at the note's pitch, on
// wave 64 of wavetable slot 0. Each node is the synthesiser's 32-byte node (a 4-byte header and
// seven 4-byte parameters), so the second node starts at byte 32, not 28.
constexpr uint8_t kInstrument0Nodes[64] = {
    0x00, 0x01, 0x00, 0x00, 0x06, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x02, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Envelope 0 (an ADSR at instrument offset 256): full level at once, held at full sustain while
// the note is held, so the volume it drives does not fall silent after the first tick.
constexpr int32_t kInstrument0Sustain = RAM_INSTRUMENT0 + 256 + 10;
constexpr uint8_t kInstrument0Wave[8] = {0x00, 0xF8, 0x0A, 0xFF, 0x80, 0xF7, 0x0D, 0x01};

constexpr int kWaves = 272;
constexpr int kWaveSamples = 1024;
constexpr int kNoiseSamples = 16 * kWaveSamples;
constexpr double kAngle = 3.141562;  // the machine's own constant, not pi

int16_t trunc16(double v) { return static_cast<int16_t>(static_cast<int32_t>(std::trunc(v))); }

// Waves 16..271: four families of 64, the same on every run, so computed once.
const std::vector<int16_t> &shaped_waves() {
  static const std::vector<int16_t> waves = [] {
    std::vector<int16_t> w(static_cast<size_t>(kWaves - 16) * kWaveSamples);
    auto at = [&](int wave, int k) -> int16_t & {
      return w[static_cast<size_t>(wave - 16) * kWaveSamples + k];
    };
    for (int j = 0; j < 64; j++)  // an inverted sine blending into a triangle
      for (int k = 0; k < kWaveSamples; k++) {
        const double s = std::sin(2 * kAngle * k / kWaveSamples);
        const int e = ((k - 256) % 1024 + 1024) % 1024;
        const int t = e <= 511 ? e - 256 : 768 - e;
        const int32_t v = static_cast<int32_t>(std::trunc(-32767 * s * (64 - j) + 127.99 * t * j));
        at(16 + j, k) = static_cast<int16_t>(v / 64);
      }
    for (int i = 0; i < 64; i++) {  // a sawtooth whose peak moves
      const int c = 512 + 8 * i;
      const int shift = (64 - i) * (64 - i) / 16;
      for (int l = 0; l < kWaveSamples; l++) {
        const int e = ((l - shift) % 1024 + 1024) % 1024;
        const double a = e < c   ? static_cast<double>(e) / c
                         : e > c ? static_cast<double>(1024 - e) / (1024 - c)
                                 : 1;
        at(80 + i, l) = trunc16(a * 65535 - 32768);
      }
    }
    for (int i = 0; i < 64; i++) {  // a ramp with a growing step in the middle
      const double q = static_cast<double>(i * i) / 4096;
      for (int m = 0; m < kWaveSamples; m++) {
        const double x = static_cast<double>(m) / 1024;
        const double v = x * (1 - q) + (x >= 0.5 ? q : 0);
        at(144 + i, m) = trunc16(v * 65534 - 32767);
      }
    }
    for (int i = 0; i < 64; i++)  // pulses from 50% duty upward
      for (int m = 0; m < kWaveSamples; m++)
        at(208 + i, m) = static_cast<double>(m) / 1024 <= static_cast<double>(i) / 128 + 0.5 ? -32767 : 32767;
    return w;
  }();
  return waves;
}

void poke2_to(Process *p, int32_t addr, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  poke_proc(p, addr, u & 0xFF);
  poke_proc(p, addr + 1, u >> 8);
}

// A number or numeric string truncated to 32 bits; `def` for anything else, nil included.
int32_t arg_or(lua_State *L, int idx, int32_t def) {
  const int t = lua_type(L, idx);
  if (t == LUA_TSTRING) {
    int ok;
    lua_tonumberx(L, idx, &ok);
    if (!ok) return def;
  } else if (t != LUA_TNUMBER) {
    return def;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(tvq_truncp(L, idx))));
}

int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

int32_t reg(int32_t addr) { return peek_proc(cproc, addr); }

int lua54_note(lua_State *L) {
  if (cproc == nullptr || audio_op_start(cproc->id, 1) != 0) return 0;
  const SynthServices &k = synth_services;
  const int32_t channel = lua_gettop(L) == 0 ? -1 : arg_or(L, 6, 0);
  if (channel >= 0) {
    k.sonq_set_channel_mix_vol(channel, reg(kRegMixVolume));
    k.sonq_set_channel_base_addr(channel, reg(kRegAudioBase) * 65536);
  }
  const int32_t retrigger = lua_isnoneornil(L, 7) ? 1 : lua_toboolean(L, 7);
  k.sonq_set_note(channel, arg_or(L, 1, 48), arg_or(L, 2, 0), arg_or(L, 3, 64), arg_or(L, 4, 0),
                  arg_or(L, 5, 0), retrigger, arg_or(L, 8, 0x7FFFFFFF));
  audio_op_end();
  return 0;
}

int lua54_sfx(lua_State *L) {
  if (cproc == nullptr || audio_op_start(cproc->id, 1) != 0) return 0;
  const SynthServices &k = synth_services;
  const int32_t base = reg(kRegAudioBase) * 65536;
  const int32_t c = k.sonq_play_track(arg_or(L, 1, 0), arg_or(L, 2, -1), arg_or(L, 3, 0), arg_or(L, 4, 0), 0,
                                      arg_or(L, 5, 0x7FFFFFFF), arg_or(L, 6, reg(kRegMixVolume)), base, 0);
  if (c >= 0) k.sonq_set_channel_base_addr(c, base);
  audio_op_end();
  return 0;
}

int lua54_music(lua_State *L) {
  if (cproc == nullptr || audio_op_start(cproc->id, 1) != 0) return 0;
  const int32_t pattern = arg_or(L, 1, 0);
  const int32_t fade = arg_or(L, 2, 0);
  if (pattern == -1) {
    synth_services.sonq_fade_out_music(fade);
  } else {
    synth_services.sonq_play_music(pattern, fade, arg_or(L, 3, 255),
                                   low32(tvq_intp(L, 4, reg(kRegMusicBase) * 65536)),
                                   low32(tvq_intp(L, 5, 0)));
  }
  audio_op_end();
  return 0;
}

// Copies the owner's pages into the mirror: every page, or those flagged as changed.
void copy_owner_pages(Process *owner, bool all) {
  const SynthServices &k = synth_services;
  for (int pg = 0; pg < kRamPages; pg++) {
    if (!all && (owner->page_flags[pg] & 1) == 0) continue;
    const uint32_t at = static_cast<uint32_t>(pg) * kRamPageSize;
    const int32_t n = owner->page_len[pg];
    if (n > 0) k.sonq_memcpy(at, owner->page[pg], static_cast<uint32_t>(n));
    if (n < kRamPageSize) {
      const uint32_t rest = static_cast<uint32_t>(kRamPageSize - n);
      if (owner->own_page[pg] != nullptr)
        k.sonq_memcpy(at + n, owner->own_page[pg] + n, rest);
      else
        k.sonq_memset(at + n, 0, rest);
    }
    owner->page_flags[pg] &= ~1;
  }
}

}  // namespace

int audio_op_start(int64_t id, int force) {
  const SynthServices &k = synth_services;
  if (id >= PID_ROOT && id <= PID_LAST_SYSTEM) {
    app.audio_owner = id;
  } else if (id > PID_LAST_SYSTEM && id != app.audio_owner) {
    os_lock_audio();
    const bool sounding = k.sonq_anything_is_playing() != 0;
    os_unlock_audio();
    // While something sounds, the owner keeps the audio against a lower priority. An owner
    // that is no live process has no priority to defend, so the request is granted.
    const Process *owner = app.audio_owner > 0 ? get_process(app.audio_owner) : nullptr;
    const Process *asking = get_process(id);
    if (sounding && owner != nullptr && asking != nullptr && owner->audio_priority > asking->audio_priority)
      return 1;
    app.audio_owner = id;
  }
  os_lock_audio();
  Process *owner = app.audio_owner > 0 ? get_process(app.audio_owner) : nullptr;
  if (owner == nullptr) {
    if (app.audio_owner != AUDIO_OWNER_NONE) {
      k.sonq_memset(0, 0, kMirrorSize);
      app.mirrored_process = MIRRORED_NONE;
      app.audio_owner = AUDIO_OWNER_NONE;
      k.sonq_kill_all_audio();
    }
    os_unlock_audio();
    return 1;
  }
  const bool changed = app.mirrored_process != owner->id;
  if (force || changed) copy_owner_pages(owner, changed);
  if (changed) k.sonq_kill_all_audio();  // the old owner's sounds must not play from new memory
  app.mirrored_process = owner->id;
  return 0;
}

void audio_op_end() { os_unlock_audio(); }

void generate_default_wavetable(Process *p) {
  Process *root = root_process;
  if (root != nullptr && root != p) {
    tvq_pmemcpy_pages(root, p, RAM_WAVE_TABLES, static_cast<int32_t>(kMirrorSize));
    return;
  }
  // The noise comes from the root's own generator, which it leaves seeded.
  process_rng_seed(p, 0x12345678);
  for (int i = 0; i < kNoiseSamples; i++)
    poke2_to(p, RAM_WAVE_TABLES + 2 * i, static_cast<int16_t>(process_rng_next(p) & 0xFFFF));
  const std::vector<int16_t> &w = shaped_waves();
  for (size_t i = 0; i < w.size(); i++)
    poke2_to(p, RAM_WAVE_TABLES + 2 * (kNoiseSamples + static_cast<int32_t>(i)), w[i]);
}

void generate_default_audio_data(Process *p) {
  if (p->id == app.mirrored_process) app.mirrored_process = MIRRORED_NONE;
  for (int i = 0; i < 64; i++) poke_proc(p, RAM_INSTRUMENT0 + i, kInstrument0Nodes[i]);
  for (int i = 0; i < 8; i++) poke_proc(p, RAM_INSTRUMENT0 + 0x1E0 + i, kInstrument0Wave[i]);
  poke_proc(p, kInstrument0Sustain, 255);
  // Unity channel and music scales and mix volume, and the audio data at 0x30000 (instruments
  // from 0x40000, where instrument 0 lies): fresh RAM would otherwise silence every channel.
  poke_proc(p, kRegChannelScale, 64);
  poke_proc(p, kRegMusicVolume, 64);
  poke_proc(p, kRegMixVolume, 64);
  poke_proc(p, kRegAudioBase, 3);
  poke_proc(p, kRegMusicBase, 3);
  generate_default_wavetable(p);
}

void refresh_audio_mirror() {
  if (audio_op_start(0, 1) == 0) audio_op_end();
}

void audio_install() {
  kernel_startup_table().install_entries([](StartupServices &s) {
    s.generate_default_audio_data = generate_default_audio_data;
    s.refresh_audio_mirror = refresh_audio_mirror;
  });
}

void audio_add_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {{"note", lua54_note}, {"sfx", lua54_sfx}, {"music", lua54_music}};
  api_set_globals(L, globals);
}
