// The engine's clock: test clock, the host's clock, frame clock (clock.h). It calls no SDL
// itself, so the log's time stamps and the timers take no window layer into a program.
#include "engine/platform/clock.h"

#include <atomic>
#include <cstdint>

#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/standins.h"

namespace {

std::atomic<int64_t> frames_pumped{0};
std::atomic<bool> test_clock_set{false};
std::atomic<int> test_clock_ms{0};

constexpr KelmClockServices kStandins = doing_nothing<KelmClockServices>();
// Read by any thread (the audio callback, download workers): the table is swapped whole.
std::atomic<const KelmClockServices *> clock_services{&kStandins};

}  // namespace

// Here rather than beside SDL's start: the frame clock reads it.
bool kelm_sdl::sdl_started = false;

void kelm_install_clock(const KelmClockServices *services) {
  // The table's one entry is either given or the stand-in: the caller's table (which outlives
  // the run) is kept, not copied, so no reader ever sees it half written.
  clock_services.store(services && services->host_ms ? services : &kStandins);
}

void kelm_sdl::count_frame() {
  if (!sdl_started) frames_pumped.fetch_add(1, std::memory_order_relaxed);
}

void kelm_seam_set_time(int ms) {
  test_clock_ms.store(ms, std::memory_order_relaxed);
  test_clock_set.store(true, std::memory_order_relaxed);
}

void kelm_seam_clear_time() { test_clock_set.store(false, std::memory_order_relaxed); }

int kelm_get_time() {
  if (test_clock_set.load(std::memory_order_relaxed)) return test_clock_ms.load(std::memory_order_relaxed);
  if (int ms; clock_services.load()->host_ms(&ms)) return ms;
  return static_cast<int>(frames_pumped.load(std::memory_order_relaxed) * 1000 / 60);
}
