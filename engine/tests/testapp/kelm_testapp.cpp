// A minimal application on the engine: the four callbacks and the two configuration hooks,
// run headless by the life-cycle tests. Its behaviour is chosen through the environment:
//   TESTAPP_FRAMES=n      quit after n updates (default 5)
//   TESTAPP_SKIP=k        skip the draw of every k-th frame
//   TESTAPP_CONSOLE=1     call kelm_console_program before kelm_init
//   TESTAPP_EXIT_TWICE=1  call kelm_exit again from inside kelm_main_exit
//   TESTAPP_FATAL=n       call kelm_fatal_error in update n
//   TESTAPP_VOLUME=v      the application key written to config.txt ("volume v")
//   TESTAPP_DEBUG_LEN=n   log one text of n characters during start-up
//   TESTAPP_SOUND=1       install sound services that print their calls
//   TESTAPP_NO_APP=1      install no services at all, not even the four callbacks
//   TESTAPP_QUIT_STALL=ms send itself SIGTERM in the first update, then stall that long
//   TESTAPP_START_ENDS=s  end the start with status s (init returns it)
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/program.h"
#include "tests/support/program_end.h"

namespace {

int frames_wanted = 5;
int skip_every = 0;
int fatal_at = 0;
int inits, updates, draws, exits;
int app_volume = 100;

int env_int(const char *name, int fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

void load_hook(const char *line) {
  std::printf("hook: [%s]\n", line);
  std::sscanf(line, "volume %d", &app_volume);
}

// The sound services' calls, printed on one line at the end (the shut-down closes stdout last).
std::string sound_calls;
void note(const char *call) {
  if (!sound_calls.empty()) sound_calls += ' ';
  sound_calls += call;
}
void sound_stop(void *, int fade_ms) { note(("stop(" + std::to_string(fade_ms) + ")").c_str()); }
void sound_fade() { note("fade"); }
void sound_exit() {
  note("sound-exit");
  std::printf("%s\n", sound_calls.c_str());
}

void save_hook(KelmFile *f) {
  kelm_fprintf_1d(f, "volume %d\n", env_int("TESTAPP_VOLUME", app_volume));
  kelm_fprintf_1s(f, "%s\n", "// end of the application section");
}

int kelm_main_init(int, char **) {
  inits++;
  frames_wanted = env_int("TESTAPP_FRAMES", 5);
  skip_every = env_int("TESTAPP_SKIP", 0);
  fatal_at = env_int("TESTAPP_FATAL", 0);
  kelm_set_application_title("kelmtest");
  kelm_set_load_config_func(load_hook);
  kelm_set_save_config_func(save_hook);
  if (env_int("TESTAPP_CONSOLE", 0)) kelm_console_program();
  kelm_init();
  if (int n = env_int("TESTAPP_DEBUG_LEN", 0)) {
    std::string text(static_cast<size_t>(n - 1), 'x');
    text += '\n';
    kelm_debug(text.c_str());
  }
  std::printf("options: width=%d height=%d sound=%d fg_sleep=%d headless=%d timeout=%d preblit=%d\n",
              cconfig.window_width, cconfig.window_height, cconfig.sound_volume, cconfig.foreground_sleep_ms,
              cconfig.headless, cconfig.timeout, cconfig.preblit_scale);
  std::printf("app volume %d\n", app_volume);
  if (const int status = env_int("TESTAPP_START_ENDS", -1); status >= 0) return status;
  return KELM_STARTED;
}

void kelm_main_update() {
  updates++;
  if (int stall_ms = updates == 1 ? env_int("TESTAPP_QUIT_STALL", 0) : 0) {
    std::raise(SIGTERM);
    for (int slept = 0; slept < stall_ms; slept += 10) usleep(10 * 1000);
  }
  if (fatal_at && updates == fatal_at) kelm_fatal_error("test failure");
  if (skip_every && updates % skip_every == 0) kelm_skip_frame();
  if (updates >= frames_wanted) kelm_quit = 1;
}

void kelm_main_draw() { draws++; }

void kelm_main_exit() {
  exits++;
  note("exit-callback");
  if (env_int("TESTAPP_EXIT_TWICE", 0)) kelm_exit();
  std::printf("init=%d update=%d draw=%d exit=%d\n", inits, updates, draws, exits);
}

}  // namespace

int main(int argc, char **argv) {
  KelmProgramServices program{kelm_main_init, kelm_main_update, kelm_main_draw, kelm_main_exit};
  program.end_program = vt_test::end_program;
  if (env_int("TESTAPP_SOUND", 0)) {
    program.cmusic_stop = sound_stop;
    program.kelm_update_music_fading = sound_fade;
    program.kelm_sound_exit = sound_exit;
  }
  if (!env_int("TESTAPP_NO_APP", 0)) kelm_set_program_services(&program);
  return kelm_main(argc, argv);
}
