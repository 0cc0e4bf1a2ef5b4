/*
 * Two numbers carry the sound state: the console's level in app.volume and the engine's volume,
 * where 0 means muted. Muting changes just the engine's number, so the level survives for the
 * unmute. A plain level change reaches the engine only while sound is on, whereas the key and menu
 * steps write both.
 */
#include "console/runtime/volume.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "console/runtime/machine.h"
#include "engine/config.h"
#include "engine/platform/audio.h"

namespace {

// The mixer reads the engine's volume on the audio thread without a lock
// (console/audio/control.cpp): it is read and written here the same atomic way.
std::atomic_ref<int32_t> engine_volume() { return std::atomic_ref<int32_t>(cconfig.sound_volume); }

void set_engine_volume(int volume) { engine_volume().store(volume, std::memory_order_relaxed); }

}  // namespace

int console_sound_volume() { return engine_volume().load(std::memory_order_relaxed); }

bool console_sound_on() { return console_sound_volume() != 0; }

void console_set_volume(int volume) {
  app.volume = volume;
  if (console_sound_on()) set_engine_volume(volume);
}

bool console_toggle_mute() {
  const bool on = !console_sound_on();
  set_engine_volume(on ? (app.volume ? app.volume : 256) : 0);
  return on;
}

// The level is capped before the step, so the result stays within 0..256: up from 240 gives 224 +
// 32 = 256, down from 40 gives 8.
void console_volume_key_step(bool up) {
  int v = app.volume;
  if (up)
    v = v >= -32 ? std::min(v, 224) + 32 : 0;
  else
    v = v > 31 ? std::min(v, 288) - 32 : 0;
  app.volume = v;
  set_engine_volume(v);
}

void console_volume_menu_step(int delta) {
  const int v = std::clamp(app.volume + delta, 8, 256);
  app.volume = v;
  set_engine_volume(v);
}

void console_follow_engine_volume() {
  if (console_sound_on()) app.volume = console_sound_volume();
}

void console_restore_sound_volume(int volume) { set_engine_volume(volume); }

void kelm_set_sound_volume(int volume) {
  if (kelm_sound_inited) set_engine_volume(volume);
}
