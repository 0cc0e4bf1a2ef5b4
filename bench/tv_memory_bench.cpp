// Workstation memory ceiling: the host memory that 150 processes take when each asks for a
// 30 MB string, with the machine's ceiling at its default (the smaller of 2 GiB and half the
// host's memory) and with no ceiling (as the machine was before it had one). Each process runs
// through the real scheduler until it holds its string or has been refused; the counters are
// the host memory (resident set) the processes added, what the machine booked to them, and how
// many hold their string.
//
// Big blocks beside a counting process: the whole machine headless, its root running a
// counting process (a tenth of each frame) beside processes that make, grow or are refused big
// blocks again and again (the rest, shared), with the frames paced at 60 a second as on a
// desktop. The figure is in how many of the 600 frames of ten seconds (after two of warm-up)
// the counting process flipped: what the blocks cost the host past what they are charged takes
// frames from it. Run it on a busy host too (beside a test suite, or a busy loop on every
// core), where making fresh pages costs the most.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/tv_headless.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lmachine.h"

namespace {

void quiet_log(const char *) {}

constexpr int kHogs = 150;
constexpr const char *kHog = R"lua(
local ok, s = pcall(string.rep, "x", 30000000)
while true do flip() end
)lua";

int64_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

int64_t default_ceiling() {
  const int64_t host = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  return std::clamp(host / 2, kMachineMemoryLimitMin, kMachineMemoryLimitMax);
}

// state.range(0): 1 with the default ceiling, 0 with none.
void BM_Hogs150x30MB(benchmark::State &state) {
  KernelTables s;
  s.host.log = quiet_log;
  s.install();
  mem_install_interpreter_services();
  tvlua::tv_set_host_clocks(&tvlua::host_time_clocks);
  machine_memory_limit = state.range(0) != 0 ? default_ceiling() : INT64_MAX;
  double added = 0, booked = 0, holding = 0;
  for (auto _ : state) {
    processes_init();
    create_process_from_code("", "[root]", "/system/boot.lua", "", "");
    // ids 2 and 3 are the system's, held only to their own limit
    create_process_from_code("while true do flip() end", "two", "/two.lua", "", "");
    create_process_from_code("while true do flip() end", "three", "/three.lua", "", "");
    const int64_t before = resident_bytes(), booked_before = machine_memory_held;
    for (int i = 0; i < kHogs; i++) create_process_from_code(kHog, "hog", "/hog.lua", "", "");
    // a frame shared among them: each builds its string (or is refused) in its first slice,
    // a call that runs to its end however far past its share
    for (int frame = 0; frame < 2; frame++) {
      prepare_processes_for_frame();
      for (int i = 3; i < get_process_count(); i++) run_process_slice(get_process_by_index(i), 1.0 / kHogs);
      update_processes_after_frame();
    }
    added = static_cast<double>(resident_bytes() - before);
    booked = static_cast<double>(machine_memory_held - booked_before);
    holding = 0;
    for (int i = 3; i < get_process_count(); i++)
      holding += process_memory_use(get_process_by_index(i)) > 30000000;
    processes_init();
  }
  state.counters["host_MB"] = added / 1e6;
  state.counters["booked_MB"] = booked / 1e6;
  state.counters["holding"] = holding;
  machine_memory_limit = kMachineMemoryLimitMax;
  kernel_reset_services();
  tvlua::tv_set_host_clocks(nullptr);
}
BENCHMARK(BM_Hogs150x30MB)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// The processes beside the counting process: what each runs, how many, and the machine's
// memory limit ("" for the default).
constexpr struct {
  const char *code;
  int processes;
  const char *config;
} kBigBlockHogs[] = {
    // a string doubled until the doubling is refused, then again from one byte
    {"while true do local s = 'x' while true do local ok, r = pcall(string.rep, s, 2) if not ok then break "
     "end s = r end "
     "end",
     1, ""},
    // at a ceiling of 40 MB, each holds 12 MB (while there is room) and asks for 1 MiB blocks
    {"local ok, held = pcall(string.rep, 'h', 12000000) while true do pcall(string.rep, 'x', 1 << 20) end", 4,
     "machine_memory_limit 40000000\n"},
    // at a ceiling of 100 MB, each asks for 12 MB blocks
    {"while true do pcall(string.rep, 'x', 12000000) end", 8, "machine_memory_limit 100000000\n"},
    // each makes a new 2 MB string from a 2 MB one
    {"local base = string.rep('x', 2000000) local n = 0 while true do n = n + 1 local s = base .. n end", 30,
     ""},
};

// The argument: which of kBigBlockHogs.
void BM_CounterFramesBesideBigBlocks(benchmark::State &state) {
  const auto &hog = kBigBlockHogs[state.range(0)];
  TvBenchMeter m;
  for (auto _ : state)
    m = tv_bench_meter("tv_memory_bench", tv_bench_meter_boot(hog.code, hog.processes, true), hog.config,
                       std::chrono::seconds(2), std::chrono::seconds(10));
  state.counters["counter_frames_10s"] = m.counted;
  state.counters["machine_frames_10s"] = m.frames;
}
BENCHMARK(BM_CounterFramesBesideBigBlocks)
    ->ArgName("hog")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
