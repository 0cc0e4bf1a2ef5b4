// Host time of one machine frame without pacing: the root's slice with every process it
// schedules, the after-frame work and video out of the window manager's picture. Two
// machines: the idle desktop of the system cartridge, and 64 processes that spend their
// whole share every frame.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "bench/tv_headless.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/video.h"

namespace {

// A root that starts a services process, a ready window manager and n busy processes.
std::string busy_boot(int n) {
  return R"lua(
local head = "poke2(0x5478, 480) poke2(0x547A, 270) "
_create_process_from_code("while true do flip() end", "services", "/s.lua")
_create_process_from_code(head .. "_signal(SIG.wm_ready) while true do memset(0x10000, 3, 129600) flip() end", "wm", "/wm.lua")
for i = 1, )lua" +
         std::to_string(n) + R"lua( do
  _create_process_from_code("local x = 0 while true do x = (x * 7 + 1) % 1000 end", "busy", "/b.lua")
end
while true do
  local list = _get_process_list()
  for i = 1, #list do
    local id = list[i].id
    if id != 1 then _run_process_slice(id, 1 / #list) end
  end
  flip()
end
)lua";
}

// Starts the machine headless; with a boot script, from the host drive's /system.
void start_machine(const std::string &boot) {
  const std::string home = tv_bench_home("tv_frame_bench");
  if (!boot.empty()) {
    mkdir((home + "/drive").c_str(), 0755);
    mkdir((home + "/drive/system").c_str(), 0755);
    FILE *f = fopen((home + "/drive/system/boot.lua").c_str(), "wb");
    fputs(boot.c_str(), f);
    fclose(f);
  }
  tv_bench_start(home);
}

void frame() {
  prepare_processes_for_frame();
  run_process_slice(root_process, 1.0);
  update_processes_after_frame();
  app_run.frame_count++;
  int w, h;
  benchmark::DoNotOptimize(generate_video_out(&w, &h));
}

void BM_IdleDesktopFrame(benchmark::State &state) {
  start_machine("");
  for (int i = 0; i < 200; i++) frame();  // past the boot screen
  for (auto _ : state) frame();
}
BENCHMARK(BM_IdleDesktopFrame)->Unit(benchmark::kMicrosecond);

void BM_SixtyFourBusyProcessesFrame(benchmark::State &state) {
  start_machine(busy_boot(64));
  for (int i = 0; i < 10; i++) frame();
  for (auto _ : state) frame();
  state.counters["processes"] = get_process_count();
}
BENCHMARK(BM_SixtyFourBusyProcessesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
