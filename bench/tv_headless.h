// The whole workstation started headless, for the benchmarks that time it frame by frame.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "programs/tarvolin_wiring.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/process.h"
#include "workstation/lua/lmachine.h"

// A fresh home folder for one machine, /tmp/<name>_<pid>_<n>, made and empty.
inline std::string tv_bench_home(const char *name) {
  static int n;
  const std::string home =
      "/tmp/" + std::string(name) + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  mkdir(home.c_str(), 0755);
  return home;
}

// Starts the machine headless from `home`, its drive folder mounted at /, with `config` added
// to its configuration. The online hosts are on a closed loopback port unless `hosts` names
// one (a stand-in server the benchmark starts): a benchmark asks nothing of the outside. The
// machine's charges follow the host's clocks, as the program's do.
inline void tv_bench_start(const std::string &home, const std::string &config = "",
                           const std::string &hosts = "http://127.0.0.1:9") {
  if (FILE *c = fopen((home + "/tarvolin_config.txt").c_str(), "wb")) {
    fprintf(c, "# tarvolin config\n\nmount / %s/drive\n", home.c_str());
    for (const char *key : {"web_host", "channel_host", "cart_file_host", "cart_web_host"})
      fprintf(c, "%s %s\n", key, hosts.c_str());
    fputs(config.c_str(), c);
    fclose(c);
  }
  std::string a0 = "tarvolin", a1 = "-x", a2 = "-home", a3 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  tarvolin_install_services();
  tarvolin_use_host_clocks(&tvlua::host_time_clocks);
  tarvolin_start(4, argv);
}

// Starts the machine headless with `boot` as its root (and `config` added to its
// configuration); the home folder is removed by the caller.
inline std::string tv_bench_start_machine(const char *name, const std::string &boot,
                                          const std::string &config = "") {
  const std::string home = tv_bench_home(name);
  std::filesystem::create_directories(home + "/drive/system");
  if (FILE *f = fopen((home + "/drive/system/boot.lua").c_str(), "wb")) {
    fputs(boot.c_str(), f);
    fclose(f);
  }
  tv_bench_start(home, config);
  return home;
}

// One frame of the machine; true when the counting process (id 2) flipped in it.
inline bool tv_bench_frame() {
  prepare_processes_for_frame();
  run_process_slice(root_process, 1.0);
  const Process *counter = get_process(2);
  const bool counted = counter != nullptr && counter->flipped;
  update_processes_after_frame();
  app_run.frame_count++;
  return counted;
}

// A root that starts the counting process (id 2), then, with `spare_id_3`, a process it never
// runs (id 3 is the window manager's, held only to its own limit), then `n` processes running
// `code`; every frame each of them gets an even share of what the counting process leaves. One
// that ends is started again.
inline std::string tv_bench_meter_boot(const std::string &code, int n, bool spare_id_3) {
  return std::string(R"lua(
local counter = _create_process_from_code("while true do flip() end", "counter", "/counter.lua")
)lua") + (spare_id_3 ? "_create_process_from_code('', 'wm', '/wm.lua')\n" : "") +
         "local code = [[" + code + "]]\nlocal list = {}\nfor i = 1, " + std::to_string(n) +
         R"lua( do list[i] = _create_process_from_code(code, "looper", "/looper.lua") end
while true do
  _run_process_slice(counter, 0.1)
  for i = 1, #list do
    if _process_state(list[i]) ~= 0 then list[i] = _create_process_from_code(code, "looper", "/looper.lua") end
    _run_process_slice(list[i], 0.9 / #list)
  end
  flip()
end
)lua";
}

// Frames of the machine started from `boot`, paced at 60 a second as the desktop paces them,
// for `warm_up` and then `measured`: of the frames in the measured time, how many there were and
// in how many the counting process flipped. The machine is stopped and its home removed.
struct TvBenchMeter {
  int counted = 0, frames = 0;
};
inline TvBenchMeter tv_bench_meter(const char *name, const std::string &boot, const std::string &config,
                                   std::chrono::seconds warm_up, std::chrono::seconds measured) {
  using Clock = std::chrono::steady_clock;
  const auto tick = std::chrono::microseconds(16667);
  const std::string home = tv_bench_start_machine(name, boot, config);
  TvBenchMeter m;
  const auto began = Clock::now();
  auto next = began + tick;
  for (;;) {
    const bool counted = tv_bench_frame();
    const auto now = Clock::now();
    if (now - began >= warm_up + measured) break;
    if (now - began >= warm_up) {
      m.frames++;
      if (counted) m.counted++;
    }
    if (now < next) std::this_thread::sleep_until(next);
    next = std::max(next, now) + tick;
  }
  processes_init();  // the blocks go before the next machine starts
  std::filesystem::remove_all(home);
  return m;
}
