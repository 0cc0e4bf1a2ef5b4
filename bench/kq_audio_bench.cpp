// The console's mixer with four busy voices (every waveform and filter in turn, with reverb and
// arpeggios), rendered headless. "realtime" is seconds of sound made per second of work: the
// mixer must stay far above 1 to leave the audio thread idle.
#include <benchmark/benchmark.h>

#include <vector>

#include "console/audio/audio.h"
#include "console/carts/cart.h"
#include "engine/config.h"

namespace {

void BM_MixerFourBusyVoices(benchmark::State &state) {
  cconfig.headless = 1;
  kelm_sound_init(22050, 1);
  zandev_cart *cart = kelm_create_zandev_cart();
  for (int v = 0; v < 4; v++) {
    sfx_record &s = cart->sfx[v];
    s.speed = 6;
    s.loop_start = 0;
    s.loop_end = 32;
    s.filters = (v & 1 ? 2 : 4) | ((v + 1) << 3);  // noiz or buzz, detune and reverb digits
    for (int i = 0; i < 32; i++) s.notes[i] = {20 + (i * 7 + v * 5) % 40, (i + v) % 8, 5 + i % 3, i % 8, 0};
    kelm_play_sfx_ex(&s, 0, 0, cart, v);
  }
  std::vector<int16_t> out(1024);
  int64_t samples = 0;
  for (auto _ : state) {
    kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(out.data()), static_cast<int>(out.size() * 2));
    benchmark::DoNotOptimize(out.data());
    samples += static_cast<int64_t>(out.size());
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(samples) / 22050.0, benchmark::Counter::kIsRate);
  kelm_stop_all_sounds();
  kelm_destroy_zandev_cart(cart);
}
BENCHMARK(BM_MixerFourBusyVoices);

}  // namespace

BENCHMARK_MAIN();
