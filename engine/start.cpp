// The engine's start: its state, configuration, options and log, then the platform (window,
// GUI, keys, fonts, video, mouse, controllers), and the window's title. Apart from kelm.cpp so
// that what only uses the engine's state and log takes no platform in.
#include <climits>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/platform/platform_seam.h"
#include "engine/text.h"

namespace {

void run_step(const char *line, int (*step)()) {
  kelm_debug(line);
  step();
}

}  // namespace

void kelm_set_window_title(const char *title) {
  if (!title) {
    kelm_state.window_title_ptr = nullptr;
    return;
  }
  std::snprintf(kelm_state.window_title, sizeof kelm_state.window_title, "%s", title);
  kelm_state.window_title_ptr = kelm_state.window_title;
  update_sdl_window_title(kelm_state.window_title_ptr);
}

int kelm_init() {
  if (kelm_inited) return 0;
  kelm_clear_state();
  update_sdl_window_title(kelm_state.window_title_ptr);

  kelm_config_default();
  // A first pass over the options lets "-home" choose where log.txt and config.txt live.
  if (kelm_argc > 0 && kelm_argv) kelm_process_arguments(kelm_argc, kelm_argv);

  kelm_open_log();
  kelm_debug(">kelm_init\n");
  kelm_debug("platform: Linux\n");

  kelm_config_load();
  cconfig0 = cconfig;
  // The second pass makes the options win over config.txt, without reaching cconfig0.
  if (kelm_argc > 0 && kelm_argv) kelm_process_arguments(kelm_argc, kelm_argv);

  if (!kelm_console) {
    kelm_debug("kelm_system_init\n");
    if (kelm_system_init() != 0) {
      kelm_debugf("no window: %s\n", kelm_window_failure());
      return -1;
    }
    kelm_debug("kelm_reset_timer\n");
    kelm_start_time = kelm_get_time();
    run_step("kelm_gui_init\n", kelm_gui_init);
    run_step("kelm_keys_init\n", kelm_keys_init);
    kelm_debug("kelm_text_init\n");
    kelm_text_init();
    run_step("kelm_video_init\n", kelm_video_init);
    run_step("kelm_mouse_init\n", kelm_mouse_init);
    run_step("kelm_joystick_init\n", kelm_joystick_init);
  }

  kelm_srand(0);
  if (cconfig.sessions < INT32_MAX) cconfig.sessions++;
  kelm_debug("<ok\n");
  kelm_inited = 1;
  return 0;
}
