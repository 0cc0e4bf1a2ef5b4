// Recording stand-ins for the runtime tests: the sound engine (every call logged as a line of
// text; the readings set by tests), the serial channels and the shell's message bar. The
// machine fixture installs them in the runtime's service tables.
#pragma once

#include <string>
#include <vector>

struct sfx_record;

namespace audio_standin {

std::vector<std::string> &calls();
// Texts shown in the message bar, with their time in ms ("text|ms").
std::vector<std::string> &messages();
void reset();
// What the readings report.
extern sfx_record *channel_sfx[8];
extern int playing_note;
extern int music_playing, song_pattern, patterns_played, song_ticks;
extern int next_channel;  // result of kelm_play_sfx_ex
// Serial channels: calls are logged in calls(); each write moves at most serial_limit bits.
extern int serial_limit;

void show_message(const char *text, int extra_ms);
void set_serial_parameters(int channel, const char *params);
int write_to_serial_channel(int channel, int address, int bits);
// Installs the sound-engine stand-in.
void install();

}  // namespace audio_standin
