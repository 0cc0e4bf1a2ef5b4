// The frame loop, which drives the application's callbacks (engine/program.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/datetime.h"
#include "engine/kelm.h"
#include "engine/platform/audio.h"
#include "engine/platform/platform_seam.h"
#include "engine/program.h"

namespace {

// Per-stage timing of the frame (stage 0: pump, 1: update, 2: draw, 3: present).
int stage_samples[4];
int64_t stage_ms[4];      // sums in whole microseconds
int64_t stage_max_ms[4];  // maxima in nanoseconds
int perf_timing_frame;

void record_stage(int i) {
  int64_t ns = kelm_timer_end();
  stage_samples[i]++;
  stage_ms[i] += ns / 1000;
  if (ns > stage_max_ms[i]) stage_max_ms[i] = ns;
  kelm_timer_start();
}

void print_timing_line() {
  float mean[4], max[4];
  for (int i = 0; i < 4; i++) {
    mean[i] = stage_samples[i] ? static_cast<float>(stage_ms[i] / (1000.0 * stage_samples[i]))
                               : static_cast<float>(stage_ms[i] / 1000.0);
    max[i] = static_cast<float>(stage_max_ms[i] / 1000000.0);
  }
  std::printf("[kelm] %6.3f[%6.3f] %6.3f[%6.3f] %6.3f[%6.3f] %6.3f[%6.3f]   %d/%d\n", mean[0], max[0],
              mean[1], max[1], mean[2], max[2], mean[3], max[3], stage_samples[1], stage_samples[0]);
  std::fflush(stdout);
  std::memset(stage_samples, 0, sizeof stage_samples);
  std::memset(stage_ms, 0, sizeof stage_ms);
  std::memset(stage_max_ms, 0, sizeof stage_max_ms);
}

void run_frame() {
  const int perf = cconfig.perf_timing;
  kelm_register_frame_start_for_fps();
  if (perf) kelm_timer_start();
  kelm_handle_messages();
  if (perf) record_stage(0);
  skip_frame = 0;
  const KelmProgramServices &program = kelm_program_services();
  program.kelm_main_update();
  if (!skip_frame) {
    if (perf) record_stage(1);
    program.kelm_main_draw();
    if (perf) record_stage(2);
    if (!cconfig.headless) kelm_blit_back_page();
    kelm_first_frame_shown();
    kelm_start_deferred_sound();
    if (perf) record_stage(3);
    kelm_register_frame_end_for_fps();
  }
  if (perf > 0 && ++perf_timing_frame % perf == 0) print_timing_line();
}

}  // namespace

// For timing the start: with KELM_EXIT_AFTER_FIRST_FRAME in the environment the program ends
// as soon as its first frame is shown, without the shut-down, so that a benchmark measures
// the way from the command to the first picture and nothing else.
void kelm_first_frame_shown() {
  static const bool exit_now = std::getenv("KELM_EXIT_AFTER_FIRST_FRAME") != nullptr;
  if (exit_now) std::_Exit(0);
}

int kelm_main_start(int argc, char **argv) {
  kelm_set_argv0(argc > 0 && argv ? argv[0] : "");
  kelm_argc = argc;
  kelm_argv = argv;
  kelm_catch_quit_signals();
  if (argc >= 2 && argv && argv[1] && std::strcmp(argv[1], "-scancodes") == 0) kelm_scancode_viewer();
  // A headless run's sound starts with its first frame.
  kelm_defer_sound();
  const int started = kelm_program_services().kelm_main_init(argc, argv);
  // A start that ended runs no frame.
  kelm_quit = started == KELM_STARTED ? 0 : 1;
  return started;
}

int kelm_main_frame() {
  if (kelm_quit) return 0;
  run_frame();
  return kelm_quit ? 0 : 1;
}

int kelm_main(int argc, char **argv) {
  // A start that ended (an option it does not know, no window, a command-line export) did so
  // before any work existed: there is nothing for the shut-down to keep.
  if (const int started = kelm_main_start(argc, argv); started != KELM_STARTED) return started;
  while (kelm_main_frame()) {
  }
  // A headless run's sound (written to a file by the audio driver) ends with its last frame,
  // not with the shut-down after it.
  if (cconfig.headless) kelm_close_sound_device();
  kelm_exit();
  return kelm_exit_status;
}

int kelm_restart() {
  kelm_exit();
  // The shut-down has run: a start that ends now ends the program with its status.
  const int started = kelm_program_services().kelm_main_init(kelm_argc, kelm_argv);
  if (started != KELM_STARTED) kelm_end_program(started);
  return 0;
}
