// Workstation scheduler: the host cost of one process slice with the table full (512 live
// processes), as the root's scheduler spends it: every process gets a slice of the frame in
// turn, each running a few instructions and flipping, with the bookkeeping before and after
// each frame included. A second case gives each slice work up to its budget (a loop the
// budget suspends), to show what a full slice costs on top.
//
// Two more cases run the whole machine headless, its root scheduling a counting process
// every frame beside processes that try to hold the machine:
// - one process loops on calls that cannot yield and never return, each ended by the call
//   time limit (3 s, the default). The frames are paced at 60 a second as on a desktop; the
//   figures are the counting process's frames per second over ten seconds, the same after
//   the first long hold, and the longest gap between two of its frames.
// - many processes each make one big allocation (a string of tens of MB) at once. No pacing;
//   the figures are the longest gap between two frames of the counting process, the time its
//   first 60 frames took, and the time until every allocation was made or refused.
// - processes loop on big allocations (strings of 1 MB, made again and again) beside a
//   counting process. The frames are paced at 60 a second; the figure is the counting
//   process's frames in ten seconds after a five-second warm-up (a plain busy loop beside it
//   shows the most it can get).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/tv_headless.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace {

void quiet_log(const char *) {}

struct FullTable {
  explicit FullTable(const char *code) {
    KernelTables s;
    s.host.log = quiet_log;
    s.install();
    mem_install_interpreter_services();
    processes_init();
    create_process_from_code("", "[root]", "/system/boot.lua", "", "");
    while (get_process_count() < kMaxProcesses) create_process_from_code(code, "p", "/apps/p.lua", "", "");
  }
  ~FullTable() {
    processes_init();
    kernel_reset_services();
  }
  // One frame: a slice for every process but the root, each with an equal share.
  int frame() {
    int ran = 0;
    prepare_processes_for_frame();
    for (int i = 1; i < get_process_count(); i++) {
      run_process_slice(get_process_by_index(i), 1.0 / kMaxProcesses);
      ran++;
    }
    update_processes_after_frame();
    return ran;
  }
};

// Frames of 511 slices; the rate is slices, the counter the host time of one.
void frames(benchmark::State &state, const char *code) {
  FullTable t(code);
  int64_t slices = 0;
  for (auto _ : state) slices += t.frame();
  state.SetItemsProcessed(slices);
  state.counters["ns_per_slice"] = benchmark::Counter(
      static_cast<double>(slices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SliceFlipping512(benchmark::State &state) { frames(state, "while true do flip() end"); }
BENCHMARK(BM_SliceFlipping512)->Unit(benchmark::kMillisecond);

void BM_SliceBusy512(benchmark::State &state) { frames(state, "local n = 0 while true do n = n + 1 end"); }
BENCHMARK(BM_SliceBusy512)->Unit(benchmark::kMillisecond);

// ---- the whole machine ----

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

constexpr const char *kLooperBoot = R"lua(
local counter = _create_process_from_code("while true do flip() end", "counter", "/counter.lua")
local looper = _create_process_from_code([[
while true do pcall(string.gsub, "x", "x", function() while true do end end) end
]], "looper", "/looper.lua")
while true do
  _run_process_slice(counter, 0.1)
  _run_process_slice(looper, 1)
  flip()
end
)lua";

void BM_OthersFramesWhileOneProcessLoopsOnCutCalls(benchmark::State &state) {
  constexpr double kSeconds = 10;
  const auto tick = std::chrono::microseconds(16667);
  double fps = 0, fps_after_first_hold = 0, longest_ms = 0, holds = 0;
  for (auto _ : state) {
    const std::string home = tv_bench_start_machine("tv_scheduler_bench", kLooperBoot);
    const auto began = Clock::now();
    auto last = began, next = began + tick;
    auto first_hold_end = began;
    int frames = 0, frames_after_first_hold = 0;
    while (Clock::now() - began < std::chrono::duration<double>(kSeconds)) {
      const bool counted = tv_bench_frame();
      const auto now = Clock::now();
      if (!counted) continue;
      const double gap = ms_between(last, now);
      longest_ms = std::max(longest_ms, gap);
      if (gap > 100 && holds++ == 0)
        first_hold_end = now;
      else if (holds > 0)
        frames_after_first_hold++;
      last = now;
      frames++;
      // paced as the desktop paces its frames
      if (now < next) std::this_thread::sleep_until(next);
      next = std::max(next, now) + tick;
    }
    const auto ended = Clock::now();
    fps = frames / std::chrono::duration<double>(ended - began).count();
    fps_after_first_hold =
        holds > 0 ? frames_after_first_hold / std::chrono::duration<double>(ended - first_hold_end).count()
                  : fps;
    std::filesystem::remove_all(home);
  }
  state.counters["others_fps"] = fps;
  state.counters["others_fps_after_first_hold"] = fps_after_first_hold;
  state.counters["holds_over_100ms"] = holds;
  state.counters["longest_gap_ms"] = longest_ms;
}
BENCHMARK(BM_OthersFramesWhileOneProcessLoopsOnCutCalls)->Iterations(1)->Unit(benchmark::kSecond);

// Processes that each make a string of `bytes` bytes (caught when it is refused), mark byte
// 0x8000 of their memory and wait.
std::string allocators_boot(int n, int64_t bytes) {
  return tv_bench_meter_boot("local ok, s = pcall(string.rep, 'x', " + std::to_string(bytes) +
                                 ") poke(0x8000, 1) while true do flip() end",
                             n, false);
}

// The arguments: how many processes allocate, and how many MB each asks for.
void BM_FrameGapsWhileProcessesAllocate(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const int64_t bytes = state.range(1) * 1000000;
  double longest_ms = 0, first_60_ms = 0, all_made_s = 0, frames_over_50ms = 0;
  for (auto _ : state) {
    const std::string home = tv_bench_start_machine("tv_scheduler_bench", allocators_boot(n, bytes));
    const auto began = Clock::now();
    auto last = began;
    int frames = 0;
    for (;;) {
      const bool counted = tv_bench_frame();
      const auto now = Clock::now();
      if (counted) {
        const double gap = ms_between(last, now);
        longest_ms = std::max(longest_ms, gap);
        if (gap > 50) frames_over_50ms++;
        last = now;
        if (++frames == 60) first_60_ms = ms_between(began, now);
      }
      int waiting = 0;
      for (int i = 0; i < get_process_count(); i++) {
        Process *p = get_process_by_index(i);
        if (p->id > 2 && peek_proc(p, 0x8000) == 0) waiting++;
      }
      if (waiting == 0 && frames >= 60) break;
    }
    all_made_s = std::chrono::duration<double>(Clock::now() - began).count();
    processes_init();  // the strings go before the next machine starts
    std::filesystem::remove_all(home);
  }
  state.counters["longest_gap_ms"] = longest_ms;
  state.counters["first_60_frames_ms"] = first_60_ms;
  state.counters["frames_over_50ms"] = frames_over_50ms;
  state.counters["all_made_s"] = all_made_s;
}
BENCHMARK(BM_FrameGapsWhileProcessesAllocate)
    ->Args({90, 30})
    ->Args({150, 24})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The loops beside the counting process: what each of the processes runs.
constexpr const char *kLoopers[] = {
    "while true do end",
    "while true do local s = string.rep('xy', 1 << 19) end",
    "local base = string.rep('x', 1 << 20) local n = 0 while true do n = n + 1 local s = base .. n end",
    "while true do local s = string.rep('xy', 1 << 19) flip() end",
};

// The arguments: which loop (kLoopers), and how many processes run it.
void BM_MeterFramesBesideBigAllocations(benchmark::State &state) {
  TvBenchMeter m;
  for (auto _ : state)
    m = tv_bench_meter("tv_scheduler_bench",
                       tv_bench_meter_boot(kLoopers[state.range(0)], static_cast<int>(state.range(1)), true),
                       "", std::chrono::seconds(5), std::chrono::seconds(10));
  state.counters["meter_frames_10s"] = m.counted;
  state.counters["machine_frames_10s"] = m.frames;
}
BENCHMARK(BM_MeterFramesBesideBigAllocations)
    ->ArgNames({"loop", "processes"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 10})
    ->Args({3, 150})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
