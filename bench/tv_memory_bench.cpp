// Workstation memory ceiling: the host memory that 150 processes take when each asks for a
// 30 MB string, with the machine's ceiling at its default (the smaller of 2 GiB and half the
// host's memory) and with no ceiling (as the machine was before it had one). Each process runs
// through the real scheduler until it holds its string or has been refused; the counters are
// the host memory (resident set) the processes added, what the machine booked to them, and how
// many hold their string.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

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
}
BENCHMARK(BM_Hogs150x30MB)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
