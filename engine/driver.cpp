// The frame loop and the shut-down. Kept apart from kelm.cpp because this is the only part
// of the engine that calls the application's callbacks: programs without them (tools, the
// engine's own tests) link the rest of the engine without it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/datetime.h"
#include "engine/kelm.h"
#include "engine/platform_seam.h"
#include "engine/sound.h"
#include "engine/text.h"

// The console audio may not be part of the program (tools, tests): its entry points are
// weak references here and are skipped when absent.
extern void cmusic_stop(void *music, int fade_ms) __attribute__((weak));
extern void kelm_update_music_fading() __attribute__((weak));
extern void kelm_sound_exit() __attribute__((weak));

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

// Steps 2-5 of a frame: pump, GUI, mouse sample, music fade.
int pump_messages() {
  int result = kelm_handle_system_messages();
  if (!kelm_processing_gui) {
    kelm_processing_gui = 1;
    kelm_process_gui();
    kelm_processing_gui = 0;
  }
  kelm_get_mouse(&kelm_last_mouse_x, &kelm_last_mouse_y, nullptr);
  if (kelm_update_music_fading) kelm_update_music_fading();
  return result;
}

void run_frame() {
  const int perf = cconfig.perf_timing;
  kelm_register_frame_start_for_fps();
  if (perf) kelm_timer_start();
  pump_messages();
  if (perf) record_stage(0);
  skip_frame = 0;
  kelm_main_update();
  if (!skip_frame) {
    if (perf) record_stage(1);
    kelm_main_draw();
    if (perf) record_stage(2);
    if (!cconfig.headless) kelm_blit_back_page();
    if (perf) record_stage(3);
    kelm_register_frame_end_for_fps();
  }
  if (perf > 0 && ++perf_timing_frame % perf == 0) print_timing_line();
}

void shutdown_sequence() {
  if (!kelm_inited || kelm_state.scancode_viewer) return;
  kelm_inited = 0;  // first, so a kelm_exit from inside kelm_main_exit does nothing
  kelm_debug(">kelm_exit\n");
  kelm_debug("cmusic_stop\n");
  if (cmusic_stop) cmusic_stop(nullptr, 0);
  kelm_debug("kelm_main_exit\n");
  kelm_main_exit();
  kelm_debug("kelm_config_save\n");
  kelm_config_save();
  kelm_debug("kelm_sound_exit\n");
  if (kelm_sound_exit) kelm_sound_exit();
  kelm_debug("kelm_video_exit\n");
  kelm_video_exit();
  kelm_debug("kelm_joystick_exit\n");
  kelm_joystick_exit();
  kelm_debug("kelm_system_exit\n");
  if (!kelm_console) {
    kelm_text_exit();
    kelm_keys_exit();
    kelm_gui_exit();
    kelm_system_exit();
  }
  char line[64];
  std::snprintf(line, sizeof line, "kelm_items_created: %d\n", kelm_items_created);
  kelm_debug(line);
  kelm_debug("<ok\n");
  kelm_close_log();
}

}  // namespace

int kelm_main(int argc, char **argv) {
  kelm_set_argv0(argc > 0 && argv ? argv[0] : "");
  kelm_argc = argc;
  kelm_argv = argv;
  if (argc >= 2 && argv && argv[1] && std::strcmp(argv[1], "-scancodes") == 0) kelm_scancode_viewer();
  kelm_main_init(argc, argv);
  kelm_quit = 0;
  while (!kelm_quit) run_frame();
  shutdown_sequence();
  return 0;
}

int kelm_handle_messages() { return pump_messages(); }

int kelm_exit() {
  shutdown_sequence();
  return 0;
}

int kelm_restart() {
  shutdown_sequence();
  kelm_main_init(kelm_argc, kelm_argv);
  return 0;
}

void kelm_fatal_error(const char *message) {
  // A fatal error ends the program with status 1, so callers and scripts see the failure.
  char line[1200];
  std::snprintf(line, sizeof line, "\n\n** FATAL ERROR: %s\n\n", message ? message : "");
  std::fputs(line, stdout);
  std::fflush(stdout);
  // The log refuses texts over 900 characters; keep the line within that.
  if (std::strlen(line) > 900) std::strcpy(line + 890, "...\n\n");
  kelm_debug(line);
  kelm_exit();
  std::exit(1);
}
