// The platform clock and the scancode viewer.
#include "engine/platform_seam.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/sdl2_internal.h"

namespace {

std::atomic<int64_t> frames_pumped{0};
std::atomic<bool> test_clock_set{false};
std::atomic<int> test_clock_ms{0};

}  // namespace

void kelm_sdl::count_frame() {
  if (!sdl_started) frames_pumped.fetch_add(1, std::memory_order_relaxed);
}

void kelm_seam_set_time(int ms) {
  test_clock_ms.store(ms, std::memory_order_relaxed);
  test_clock_set.store(true, std::memory_order_relaxed);
}

void kelm_seam_clear_time() { test_clock_set.store(false, std::memory_order_relaxed); }

// Milliseconds since SDL started; without SDL (headless) the frame clock.
int kelm_get_time() {
  if (test_clock_set.load(std::memory_order_relaxed)) return test_clock_ms.load(std::memory_order_relaxed);
  if (kelm_sdl::sdl_started) return static_cast<int>(SDL_GetTicks());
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
