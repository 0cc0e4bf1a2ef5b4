// Sample sounds and synthesisers as items of the engine's containers: their chunks and their
// destruction, handed to the engine at start-up.
#include <algorithm>
#include <cstring>

#include "console/audio/audio.h"
#include "console/audio/synth.h"
#include "engine/disk.h"
#include "engine/vok.h"

namespace {

constexpr int SOUND_HEADER = 24;

// A "CSND" payload: sample count, bits, frequency, the fourth header field, two zeros, then the
// samples. The stated length must be exact and the samples present. A sound that cannot be made
// (no memory for its samples) is skipped, not refused.
void *read_sound(KelmFile *f, int32_t length, int64_t left, bool *skipped) {
  if (length < SOUND_HEADER || length > left) return nullptr;
  int32_t head[6];
  kelm_fread_int32s(head, 6, f);
  const int32_t count = head[0], bits = head[1];
  if (count < 0 || bits <= 0 || bits > 32 || bits % 8 != 0) return nullptr;
  const int64_t bytes = int64_t{count} * bits / 8;
  if (bytes != length - SOUND_HEADER) return nullptr;
  KelmSound *sound = kelm_create_sound(count, bits);
  if (!sound) {
    *skipped = true;
    return nullptr;
  }
  sound->frequency = head[2];
  sound->ready = head[3];
  uint8_t *data = kelm_sound_lock(sound);
  if (bytes > 0) kelm_fread(data, 1, static_cast<int>(bytes), f);
  kelm_sound_release(sound);
  csound_set_frequency(sound, head[2]);
  return sound;
}

int write_sound(KelmFile *f, const void *item) {
  const auto *sound = static_cast<const KelmSound *>(item);
  const int64_t bytes = sound->data ? int64_t{sound->sample_count} * sound->bits / 8 : 0;
  if (bytes < 0 || bytes > INT32_MAX - SOUND_HEADER) return 1;
  bool ok = kelm_fwrite("CSND", 1, 4, f) == 4;
  const int32_t head[] = {static_cast<int32_t>(bytes + SOUND_HEADER),
                          bytes > 0 ? sound->sample_count : 0,
                          sound->bits,
                          sound->frequency,
                          sound->ready,
                          0,
                          0};
  kelm_fwrite_int32s(head, 7, f);
  if (bytes > 0)
    ok = ok && kelm_fwrite(sound->data, 1, static_cast<int>(bytes), f) == static_cast<int>(bytes);
  return ok ? 0 : 1;
}

}  // namespace

void kelm_install_sound_items() {
  static const KelmSoundItemServices services = {
      .kelm_destroy_sound = [](void *s) { kelm_destroy_sound(static_cast<KelmSound *>(s)); },
      .kelm_destroy_synth = [](void *s) { kelm_destroy_synth(static_cast<kelm_synth *>(s)); },
      .read_sound = read_sound,
      .read_synth = [](KelmFile *f, int32_t, int64_t left) -> void * { return kelm_read_synth(f, left); },
      .write_sound = write_sound,
      .kelm_serialise_synth =
          [](const void *s, KelmFile *f) {
            return kelm_serialise_synth(static_cast<const kelm_synth *>(s), f);
          },
  };
  kelm_set_sound_item_services(&services);
}
