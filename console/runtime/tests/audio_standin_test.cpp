// The recording sound-engine stand-in (see audio_standin.h).
#include "console/runtime/tests/audio_standin.h"

#include <cstdio>
#include <string>

#include "console/carts/cart.h"
#include "console/runtime/api_sound.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/tests/runtime_fixture.h"

namespace audio_standin {

// Replaces the sound engine with functions that turn calls into lines of text a test can compare.
// install() fills a table of captureless lambdas and hands it to zandev_sound; from then on the
// runtime's sound calls arrive here. Actions go through log() into calls(), while the readings
// return plain globals at the moment of the call, so a test may change them after installing.
// reset() puts those globals back to their starting values between tests.
std::vector<std::string> &calls() {
  static std::vector<std::string> c;
  return c;
}
std::vector<std::string> &messages() {
  static std::vector<std::string> m;
  return m;
}
sfx_record *channel_sfx[8];
int playing_note = -1;
int music_playing, song_pattern, patterns_played, song_ticks;
int next_channel = 2;
int serial_limit = 12;

void reset() {
  calls().clear();
  for (auto &s : channel_sfx) s = nullptr;
  playing_note = -1;
  music_playing = song_pattern = patterns_played = song_ticks = 0;
  next_channel = 2;
  serial_limit = 12;
}

}  // namespace audio_standin

using namespace audio_standin;

namespace {

// The sfx number within the machine's cart, or -1 for none, or 99 for a foreign record.
int number(const sfx_record *s) {
  // Records are matched by address, not content: a copy of sfx 3 held elsewhere gives 99, while
  // the cart's own gives 3.
  if (!s) return -1;
  if (!pstate.ram_cart) return 99;
  for (int i = 0; i < 64; i++)
    if (&pstate.ram_cart->sfx[i] == s) return i;
  return 99;
}

// Formats that use fewer than four numbers are fine, as snprintf ignores surplus arguments; a line
// over 127 characters is cut.
void log(const char *fmt, int a, int b = 0, int c = 0, int d = 0) {
  char line[128];
  snprintf(line, sizeof line, fmt, a, b, c, d);
  calls().push_back(line);
}

}  // namespace

namespace audio_standin {

void show_message(const char *text, int extra_ms) {
  messages().push_back(std::string(text ? text : "") + "|" + std::to_string(extra_ms));
}

void set_serial_parameters(int channel, const char *params) {
  calls().push_back("serial_params " + std::to_string(channel) + " " + params);
}
int write_to_serial_channel(int channel, int address, int bits) {
  log("serial_write %d %d %d", channel, address, bits);
  if (bits <= 0) return 0;  // as the channels: nothing moves for no bits
  // With the limit at 12, a request for 20 bits reports 12 moved and one for 5 reports 5.
  return bits < serial_limit ? bits : serial_limit;
}

void install() {
  SoundServices sound{};
  // Counted in the fixture's neighbours(), so it leaves no line in calls().
  sound.kelm_stop_all_sounds = [] { rt_test::neighbours().stop_all_sounds++; };
  sound.kelm_play_sfx_ex = [](sfx_record *sfx, int first, int count, zandev_cart *, int channel) {
    log("play_sfx_ex %d %d %d ch %d", number(sfx), first, count, channel);
    // A null record gets back the channel asked for; a real one gets next_channel, whichever
    // channel was requested.
    return sfx ? next_channel : channel;
  };
  sound.kelm_stop_sfx = [](sfx_record *sfx) { log("stop_sfx %d", number(sfx)); };
  sound.kelm_release_looping_zandev_channel = [](int channel) { log("release %d", channel); };
  sound.kelm_play_zandev_song = [](zandev_cart *, int pattern, int fade) {
    log("play_song %d fade %d", pattern, fade);
  };
  sound.cmusic_stop = [](void *music, int fade) { log("music_stop %d %d", fade, music ? 1 : 0); };
  sound.kelm_music_is_playing = [] { return music_playing; };
  sound.kelm_get_zandev_song_ticks = [] { return song_ticks; };
  sound.kelm_get_zandev_song_pattern = [] { return song_pattern; };
  sound.kelm_get_zandev_patterns_played = [] { return patterns_played; };
  sound.kelm_get_sfx_playing_note = [](sfx_record *) { return playing_note; };
  sound.kelm_get_zandev_channel_sfx = [](int slot) {
    return slot >= 0 && slot < 8 ? channel_sfx[slot] : nullptr;
  };
  zandev_sound.install(&sound);
}

}  // namespace audio_standin
