// Workstation scheduler: the host cost of one process slice with the table full (512 live
// processes), as the root's scheduler spends it: every process gets a slice of the frame in
// turn, each running a few instructions and flipping, with the bookkeeping before and after
// each frame included. A second case gives each slice work up to its budget (a loop the
// budget suspends), to show what a full slice costs on top.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
