// The program's services and their stand-ins.
#include "engine/program.h"

#include <cstdio>
#include <cstdlib>

#include "engine/kelm.h"
#include "engine/services.h"

namespace {

// One flag per stand-in: whether it has said what it leaves undone since the last
// installation. Main thread only, like the calls themselves.
enum Standin {
  kUpdate,
  kDraw,
  kExit,
  kStopMusic,
  kMusicFading,
  kSoundExit,
  kSoundVolume,
  kMusicVolume,
  kStandins
};
bool said[kStandins];

void say_once(Standin which, const char *line) {
  if (said[which]) return;
  said[which] = true;
  kelm_debug(line);
}

int standin_main_init(int, char **) {
  std::fputs("kelm_main_init: the program installed no application, there is nothing to run\n", stderr);
  return KELM_STARTED;
}
void standin_main_update() {
  say_once(kUpdate, "kelm_main_update: no application, the frame loop ends\n");
  kelm_quit = 1;
}
void standin_main_draw() { say_once(kDraw, "kelm_main_draw: no application, nothing to draw\n"); }
void standin_main_exit() { say_once(kExit, "kelm_main_exit: no application to close\n"); }

void standin_cmusic_stop(void *, int) {
  say_once(kStopMusic, "cmusic_stop: no sound engine, no music to stop\n");
}
void standin_update_music_fading() {
  say_once(kMusicFading, "kelm_update_music_fading: no sound engine, no music to fade\n");
}
void standin_sound_exit() { say_once(kSoundExit, "kelm_sound_exit: no sound engine to close\n"); }
void standin_set_sound_volume(int) {
  say_once(kSoundVolume, "kelm_set_sound_volume: no sound engine, the volume is not applied\n");
}
void standin_set_music_volume(int) {
  say_once(kMusicVolume, "kelm_set_music_volume: no sound engine, the volume is not applied\n");
}

// Ending with a status nobody installed a way to give would pass for an orderly end, or hide
// an end that ought not to be reached (a unit test, a tool): the abort is seen as what it is.
int standin_main_may_quit() { return 1; }

void standin_end_program(int status) {
  std::fprintf(stderr,
               "kelm_end_program: the program installed no end, so status %d cannot be given: aborting\n",
               status);
  std::abort();
}

constexpr KelmProgramServices kStandinServices = {
    standin_main_init,        standin_main_update,         standin_main_draw,    standin_main_exit,
    standin_cmusic_stop,      standin_update_music_fading, standin_sound_exit,   standin_set_sound_volume,
    standin_set_music_volume, standin_end_program,         standin_main_may_quit};
constinit ServiceTable<KelmProgramServices> services(kStandinServices);

}  // namespace

void kelm_set_program_services(const KelmProgramServices *given) {
  services.install(given);
  for (bool &flag : said) flag = false;
}

const KelmProgramServices &kelm_program_services() { return services(); }

void kelm_end_program(int status) {
  services().end_program(status);
  std::fprintf(stderr, "kelm_end_program: the program's end returned with status %d: aborting\n", status);
  std::abort();
}
