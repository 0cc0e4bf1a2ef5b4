// The parts of the life cycle that any program on the engine may reach, whether or not it
// runs the frame loop (driver.cpp): one pass of messages, the shut-down and the fatal error.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "engine/kelm.h"
#include "engine/platform/platform_seam.h"
#include "engine/platform/sdl2.h"
#include "engine/program.h"
#include "engine/text.h"

namespace {

volatile std::sig_atomic_t quit_signal_caught = 0;

// A program takes up a quit signal at its next frame (kelm_quit_signal_taken) and then shuts
// down the orderly way, saving what a quit saves. Only one that has shown no frame for this long
// since the signal is taken to be stuck and is ended at once: a frame slowed by a busy machine
// still gets its orderly exit.
constexpr unsigned kStuckSeconds = 5;

void on_quit_alarm(int) {
  static const char text[] = "no frame for 5 seconds after the quit signal: ending now\n";
  static_assert(kStuckSeconds == 5, "the message names the time");
  if (write(STDERR_FILENO, text, sizeof text - 1) < 0) {
  }
  _exit(128 + quit_signal_caught);
}

void on_quit_signal(int sig) {
  quit_signal_caught = sig;
  alarm(kStuckSeconds);
}

void shutdown_sequence() {
  if (!kelm_inited || kelm_state.scancode_viewer) return;
  kelm_inited = 0;  // first, so a kelm_exit from inside kelm_main_exit does nothing
  const KelmProgramServices &program = kelm_program_services();
  kelm_debug(">kelm_exit\n");
  kelm_debug("cmusic_stop\n");
  program.cmusic_stop(nullptr, 0);
  kelm_debug("kelm_main_exit\n");
  program.kelm_main_exit();
  kelm_debug("kelm_config_save\n");
  kelm_config_save();
  kelm_debug("kelm_sound_exit\n");
  program.kelm_sound_exit();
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

void kelm_catch_quit_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  // The handler is reset once it has run, so a second signal takes the default action: a
  // program stuck in a long operation can still be ended.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // the terminal that started the program went away
  struct sigaction alarm_action {};
  alarm_action.sa_handler = on_quit_alarm;
  sigemptyset(&alarm_action.sa_mask);
  sigaction(SIGALRM, &alarm_action, nullptr);
}

int kelm_quit_signal() { return quit_signal_caught; }

void kelm_quit_signal_taken() { alarm(0); }

// Steps 2-5 of a frame: pump, GUI, mouse sample, music fade.
int kelm_handle_messages() {
  // A quit signal ends the frame loop like the window's close button; long operations that
  // keep the window alive through here see the request too.
  if (quit_signal_caught) {
    kelm_quit = 1;
    kelm_quit_signal_taken();
  }
  int result = kelm_handle_system_messages();
  if (!kelm_processing_gui) {
    kelm_processing_gui = 1;
    kelm_process_gui();
    kelm_processing_gui = 0;
  }
  kelm_get_mouse(&kelm_last_mouse_x, &kelm_last_mouse_y, nullptr);
  kelm_program_services().kelm_update_music_fading();
  return result;
}

int kelm_exit() {
  shutdown_sequence();
  return 0;
}

void kelm_fatal_error(const char *message) {
  // A fatal error ends the program with status 1, so callers and scripts see the failure: the
  // shut-down keeps what it keeps, then the program's own end (engine/program.h) ends it.
  checkSDLError();  // a pending SDL error says what went wrong first
  char line[1200];
  std::snprintf(line, sizeof line, "\n\n** FATAL ERROR: %s\n\n", message ? message : "");
  std::fputs(line, stdout);
  std::fflush(stdout);
  // The log refuses texts over 900 characters; keep the line within that.
  if (std::strlen(line) > 900) std::strcpy(line + 890, "...\n\n");
  kelm_debug(line);
  kelm_exit();
  kelm_end_program(1);
}
