// Large service replies against the frames of the machine's processes: the machine runs
// headless without pacing, its root giving a counting process each frame, while a loopback
// stand-in for the online services answers a score download with a large reply of records
// from as many users and the bulk user-data request (asked at boot) with a large reply of
// user lines. The figure that matters is the longest gap between two frames (each runs the
// counter once and the network's per-frame service) from the first frame until both replies
// have been read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench/tv_headless.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/process.h"
#include "workstation/net/gurl.h"
#include "workstation/net/net.h"
#include "workstation/net/netconf.h"
#include "workstation/net/scoresub.h"
#include "workstation/net/session.h"
#include "workstation/net/tests/loopback_http.h"

namespace {

constexpr const char *kBoot = R"lua(
local counter = _create_process_from_code("while true do flip() end", "counter", "/counter.lua")
while true do
  _run_process_slice(counter, 0.5)
  flip()
end
)lua";

// Score records of distinct users, about `bytes` long: length, time, "user;score|content".
std::string score_reply(int64_t bytes) {
  std::string out;
  out.reserve(static_cast<size_t>(bytes) + 64);
  char rec[96];
  for (int64_t i = 0; i == 0 || static_cast<int64_t>(out.size()) < bytes; i++) {
    char tail[48];
    const int n = snprintf(tail, sizeof tail, "u%09lld;%lld|\n", static_cast<long long>(i),
                           static_cast<long long>(i % 100000));
    snprintf(rec, sizeof rec, "%08x %016llx %s", 26 + n, static_cast<unsigned long long>(i + 1), tail);
    out += rec;
  }
  return out;
}

// User lines "id|date|name|icon|", about `bytes` long.
std::string user_reply(int64_t bytes) {
  std::string out;
  out.reserve(static_cast<size_t>(bytes) + 64);
  char line[96];
  for (int64_t i = 0; static_cast<int64_t>(out.size()) < bytes; i++) {
    snprintf(line, sizeof line, "id%09lld|2026-01-01 00:00:00|name%lld|QkVB|\n", static_cast<long long>(i),
             static_cast<long long>(i));
    out += line;
  }
  return out;
}

double longest_net_ms = 0;  // the network's own share of the longest frame

void frame() {
  prepare_processes_for_frame();
  run_process_slice(root_process, 1.0);
  update_processes_after_frame();
  const auto t0 = std::chrono::steady_clock::now();
  net_frame();
  longest_net_ms =
      std::max(longest_net_ms,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  app_run.frame_count++;
}

// Arguments: the score reply's size and the user-data reply's size, in MB (0: a short reply).
void BM_FrameGapBesideLargeReplies(benchmark::State &state) {
  using clock = std::chrono::steady_clock;
  const std::string scores = score_reply(state.range(0) * 1000000),
                    users = state.range(1) > 0 ? user_reply(state.range(1) * 1000000) : "short";
  LoopbackHttp server([&](const HttpRequest &r) -> std::string {
    if (r.path.starts_with("/api/get_kat.php")) return "scoresub:/u7/sstok\nvoknet:VTOK\n";
    if (r.path.starts_with("/connect"))
      return "https_endpoint:" + std::string(net_hosts.channel) + "/ep\nnew_token:CT\n/u7/\n";
    if (r.path.starts_with("/ep/channel/scoresub/")) return scores;
    if (r.path.starts_with("/api/udat.php?many=1")) return users;
    return "ok";
  });
  double longest_ms = 0, frames = 0, seconds = 0, items = 0;
  for (auto _ : state) {
    const std::string home = tv_bench_home("tv_net_bench");
    std::filesystem::create_directories(home + "/drive/system");
    if (FILE *f = fopen((home + "/drive/system/boot.lua").c_str(), "wb")) {
      fputs(kBoot, f);
      fclose(f);
    }
    mavuser_forget_run();  // each machine asks for the bulk user data at its boot
    tv_bench_start(home, "", server.base());
    const auto began = clock::now();
    auto last = began;
    // Each frame, timed from the boot on: the bulk user data is asked for in the first.
    auto timed_frame = [&] {
      frame();
      const auto now = clock::now();
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      frames++;
    };
    add_or_modify_session("u7", 1, "tok", "Una", nullptr);
    for (int i = 0; i < 400 && get_active_session()->endpoint[0] == '\0'; i++) {
      if (i % 20 == 0) update_session(get_active_session());
      timed_frame();
      usleep(5000);
      last = clock::now();  // the pause is no frame's
    }
    char key[48];  // a channel of its own for each run
    snprintf(key, sizeof key, "k%lld_%lld", static_cast<long long>(state.range(0)),
             static_cast<long long>(state.range(1)));
    scoresub_fetch("bench", key);
    // Until the download has been asked for, both replies have come and both have been read.
    for (bool asked = false; clock::now() - began < std::chrono::seconds(600);) {
      timed_frame();
      scoresub *sub = get_scoresub("bench", key, nullptr);
      asked = asked || gurl_pending() > 0;
      if (asked && gurl_pending() == 0 && scoresub_replies_waiting() == 0 && mavuser_replies_waiting() == 0 &&
          mavuser_fetched_many() == (state.range(1) > 0) && scoresub_item_count(sub) > 0) {
        items = scoresub_item_count(sub);
        break;
      }
      if (gurl_pending() > 0) {
        usleep(1000);  // the transfers run beside the frames
        last = clock::now();
      }
    }
    seconds += std::chrono::duration<double>(clock::now() - began).count();
    std::filesystem::remove_all(home);
  }
  state.counters["longest_gap_ms"] = longest_ms;
  state.counters["longest_net_ms"] = longest_net_ms;
  longest_net_ms = 0;
  state.counters["frames"] = frames;
  state.counters["score_items"] = items;
  state.counters["seconds"] = seconds;
}
BENCHMARK(BM_FrameGapBesideLargeReplies)
    ->Args({2, 0})
    ->Args({0, 50})
    ->Args({64, 50})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
