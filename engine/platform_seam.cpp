// Headless stand-ins for the platform layer (see platform_seam.h). There is no window: the
// clock advances a fixed 1/60 s per pumped frame, so runs are repeatable, and nothing is
// drawn or presented.
#include "engine/platform_seam.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/config.h"
#include "engine/kelm.h"

namespace {

std::atomic<int64_t> frames_pumped{0};

}  // namespace

int kelm_system_init() { return 0; }
void kelm_system_exit() {}
int kelm_gui_init() { return 0; }
void kelm_gui_exit() {}
int kelm_keys_init() { return 0; }
void kelm_keys_exit() {}
int kelm_video_init() { return 0; }
void kelm_video_exit() {}
int kelm_mouse_init() { return 0; }
int kelm_joystick_init() { return 0; }
void kelm_joystick_exit() {}

void kelm_register_frame_start_for_fps() {}
void kelm_register_frame_end_for_fps() {}

int kelm_handle_system_messages() {
  frames_pumped.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void kelm_process_gui() {}

void kelm_get_mouse(int *x, int *y, int *buttons) {
  if (x) *x = 0;
  if (y) *y = 0;
  if (buttons) *buttons = 0;
}

void kelm_blit_back_page() {}
int kelm_get_windowed() { return cconfig.windowed; }
void update_sdl_window_title(const char *) {}

int kelm_get_time() {
  return static_cast<int>(frames_pumped.load(std::memory_order_relaxed) * 1000 / 60);
}

void kelm_scancode_viewer() {
  // Without a window there are no key names or key presses to show.
  if (!kelm_inited) kelm_init();
  kelm_state.scancode_viewer = 1;
  std::memset(cconfig.scancode_map, 0, sizeof cconfig.scancode_map);
  std::memset(cconfig.reverse_scancode_map, 0, sizeof cconfig.reverse_scancode_map);
  std::fputs("scancode viewer: no window in this build\n", stdout);
  std::exit(0);
}
