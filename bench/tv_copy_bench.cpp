// A big copy in a child process against the frames of the processes beside it: the machine
// runs headless without pacing, its root giving a counting process a tenth of each frame and a
// child that copies a large sparse host file the rest, until the copy is done. The figure
// that matters is the longest gap between two frames of the counting process (each frame
// runs it once, so that is the longest frame); the copy's own speed is what the virtual CPU
// allows it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/tv_headless.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/process.h"

namespace {

constexpr const char *kBoot = R"lua(
local counter = _create_process_from_code("while true do flip() end", "counter", "/counter.lua")
_create_process_from_code("while true do flip() end", "idle", "/idle.lua")
local copier = _create_process_from_code("cp('/big.bin', '/copy.bin')", "copier", "/copier.lua")
while true do
  _run_process_slice(counter, 0.1)
  _run_process_slice(copier, 1)
  flip()
end
)lua";

std::string start_machine(int64_t megabytes) {
  const std::string home = tv_bench_home("tv_copy_bench");
  std::filesystem::create_directories(home + "/drive/system");
  if (FILE *f = fopen((home + "/drive/system/boot.lua").c_str(), "wb")) {
    fputs(kBoot, f);
    fclose(f);
  }
  if (FILE *f = fopen((home + "/drive/big.bin").c_str(), "wb")) {
    fputs("first bytes", f);
    fclose(f);
  }
  std::filesystem::resize_file(home + "/drive/big.bin", static_cast<uintmax_t>(megabytes) << 20);
  tv_bench_start(home);
  return home;
}

void frame() {
  prepare_processes_for_frame();
  run_process_slice(root_process, 1.0);
  update_processes_after_frame();
  app_run.frame_count++;
}

// The argument: the file's size in MB.
void BM_FrameGapWhileAChildCopies(benchmark::State &state) {
  using clock = std::chrono::steady_clock;
  double longest_ms = 0, frames = 0, seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string home = start_machine(state.range(0));
    frame();  // the root starts the three processes
    state.ResumeTiming();
    const auto began = clock::now();
    auto last = began;
    while (get_process(4) != nullptr) {
      frame();
      const auto now = clock::now();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      frames++;
    }
    seconds += std::chrono::duration<double>(clock::now() - began).count();
    state.PauseTiming();
    if (std::filesystem::file_size(home + "/drive/copy.bin") != static_cast<uintmax_t>(state.range(0)) << 20)
      state.SkipWithError("the copy is not whole");
    std::filesystem::remove_all(home);
    state.ResumeTiming();
  }
  state.counters["longest_gap_ms"] = longest_ms;
  state.counters["frames"] = frames;
  state.counters["MB_per_s"] = static_cast<double>(state.range(0)) * state.iterations() / seconds;
}
BENCHMARK(BM_FrameGapWhileAChildCopies)->Arg(256)->Arg(4096)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
