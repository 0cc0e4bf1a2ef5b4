// The parts of the life cycle that any program on the engine may reach, whether or not it
// runs the frame loop (driver.cpp): one pass of messages, the shut-down and the fatal error.
#include <cstdio>
#include <cstring>

#include "engine/kelm.h"
#include "engine/platform/platform_seam.h"
#include "engine/platform/sdl2.h"
#include "engine/program.h"
#include "engine/text.h"

namespace {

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

// Steps 2-5 of a frame: pump, GUI, mouse sample, music fade.
int kelm_handle_messages() {
  // A quit signal ends the frame loop like the window's close button; long operations that
  // keep the window alive through here see the request too.
  if (kelm_quit_signal()) {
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
