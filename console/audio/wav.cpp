// Headless renders of a cart's sfx or song into a WAV file, so sound can be checked without
// a speaker.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "console/audio/audio.h"
#include "console/carts/cart.h"
#include "engine/disk.h"
#include "engine/save.h"

namespace {

void put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

}  // namespace

int kelm_render_wav(zandev_cart *cart, int sfx, int pattern, int max_ticks, const char *path) {
  // Exactly one of sfx and pattern must be 0 or more: the two tests compare equal when both or
  // neither is given, and that is refused before the audio is locked.
  if (!cart || !path || max_ticks <= 0 || (sfx < 0) == (pattern < 0) || sfx > 63 || pattern > 63) return 1;
  kelm_lock_audio();
  kelm_stop_all_sounds();
  if (sfx >= 0)
    kelm_play_sfx(&cart->sfx[sfx], cart);
  else
    kelm_play_zandev_song(cart, pattern, 0);
  std::vector<uint8_t> data;
  std::vector<int16_t> tick(KQ_TICK_SAMPLES);
  for (int t = 0; t < max_ticks; t++) {
    // Tested before mixing, so a sound that has ended adds no further tick. An sfx render looks at
    // the sounds alone, while a song runs on until the music has stopped too.
    if (!kelm_any_sound_is_playing() && (sfx >= 0 || !kelm_music_is_playing())) break;
    kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(tick.data()), KQ_TICK_SAMPLES * 2);
    for (int16_t v : tick) put16(data, static_cast<uint16_t>(v));
  }
  kelm_stop_all_sounds();
  kelm_unlock_audio();
  std::vector<uint8_t> head;
  for (char c : {'R', 'I', 'F', 'F'}) head.push_back(static_cast<uint8_t>(c));
  // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of format chunk, 8 of data header,
  // then the samples. 1000 data bytes give 1036.
  put32(head, static_cast<uint32_t>(36 + data.size()));
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) head.push_back(static_cast<uint8_t>(c));
  put32(head, 16);
  put16(head, 1);  // PCM
  put16(head, 1);  // mono
  put32(head, 22050);
  put32(head, 22050 * 2);
  put16(head, 2);
  put16(head, 16);
  for (char c : {'d', 'a', 't', 'a'}) head.push_back(static_cast<uint8_t>(c));
  put32(head, static_cast<uint32_t>(data.size()));
  return kelm_save_with(
             path,
             [&](KelmFile *f) {
               // With no samples data.data() may be null, so the second write is skipped and the
               // file is the 44-byte header alone.
               return fwrite(head.data(), 1, head.size(), f->handle) == head.size() &&
                      (data.empty() || fwrite(data.data(), 1, data.size(), f->handle) == data.size());
             }) == 0
             ? 0
             : 1;
}
