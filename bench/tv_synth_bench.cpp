// The workstation synthesiser with all sixteen channels busy: each plays a looping track on an
// instrument of three oscillators (one of them a frequency modulator) through a filter, and
// every fourth channel adds an echo. "realtime" is seconds of sound made per second of work;
// the goal is well above 50 on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "workstation/synth/synth.h"

namespace {

constexpr uint32_t kBase = 0x30000;
constexpr uint32_t kTable = 0x100000;

void poke(SonqMixer &m, uint32_t a, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) m.ram[a++ & SONQ_RAM_MASK] = b;
}

// Instrument i: node 0 a group; 1 and 3 sines added under it; 2 a sine modulating node 1;
// 4 a filter under node 0; 5 an echo on instruments 1.
void write_instrument(SonqMixer &m, int i) {
  uint32_t a = kBase + SONQ_INST_AREA + SONQ_INST_SIZE * i;
  auto node = [&](int n, uint8_t parent_op, uint8_t kind, std::initializer_list<uint8_t> params) {
    poke(m, a + 32 * n, {parent_op, kind, 0, 0});
    poke(m, a + 32 * n + 4, params);
  };
  node(0, 0x00, NODE_GROUP, {0x01, 0x00, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0});
  node(1, 0x00, NODE_OSC, {0x02, 0x30, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0});
  node(2, 0x11, NODE_OSC, {0x02, 0x20, 0, 0x40, 0, 0, 0, 0, 0x01, 0x0C, 0, 0});
  node(3, 0x00, NODE_OSC, {0x02, 0x20, 0, 0, 0, 0, 0, 0, 0x01, 0x07, 0, 0});
  node(4, 0x00, NODE_FILTER, {0x00, 0x30, 0, 0, 0x00, 0x20, 0, 0});
  if (i == 1) node(5, 0x00, NODE_ECHO, {0x00, 0x20, 0, 0, 0x00, 0x40, 0, 0});
  poke(m, a + SONQ_WT_DESC_OFFSET, {0x00, 0x10, 0x0A, 0x01});
}

void write_track(SonqMixer &m, int t, int first_note) {
  uint32_t a = kBase + SONQ_TRACK_AREA + SONQ_TRACK_SIZE * t;
  const int rows = 16;
  poke(m, a, {rows, 0, 6, 0, rows, 0, 0, 0});
  for (int r = 0; r < rows; r++) {
    m.ram[a + 8 + r] = uint8_t(first_note + (r * 5) % 24);
    m.ram[a + 8 + rows + r] = uint8_t(t % 4 == 0 ? 1 : 0);
    m.ram[a + 8 + 2 * rows + r] = 48;
    m.ram[a + 8 + 3 * rows + r] = uint8_t(r % 4 == 0 ? 'v' : 255);
    m.ram[a + 8 + 4 * rows + r] = 0;
  }
}

void BM_SixteenBusyChannels(benchmark::State &state) {
  std::unique_ptr<SonqMixer> owned = sonq_new_mixer();
  SonqMixer &m = *owned;
  sonq_init(m);
  m.ram[SONQ_REG_CHANNEL_SCALE] = 64;
  m.ram[SONQ_REG_MUSIC_VOLUME] = 64;
  sonq_set_volume(m, 256);
  for (int i = 0; i < 1024; i++) {
    int16_t s = int16_t(std::lround(std::sin(i * 6.283185307179586 / 1024) * 16384));
    poke(m, kTable + 2 * i, {uint8_t(s & 0xFF), uint8_t((uint16_t(s) >> 8) & 0xFF)});
  }
  write_instrument(m, 0);
  write_instrument(m, 1);
  for (int c = 0; c < SONQ_CHANNELS; c++) {
    write_track(m, c, 36 + c);
    sonq_play_track(m, c, c, 0, 0, 0, (c * 16) - 128, 64, kBase, 0);
  }
  std::vector<int16_t> out(2 * 1024);
  int64_t frames = 0;
  for (auto _ : state) {
    sonq_mix(m, out.data(), 1024);
    benchmark::DoNotOptimize(out.data());
    frames += 1024;
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixteenBusyChannels);

// The two busiest inner loops alone, one tick of 367 samples per pass: an oscillator on a wave of
// 1,024 samples in its wide and its plain per-sample form (fm: frequency-modulated), and the
// filter.
void BM_OscillatorTick(benchmark::State &state) {
  std::unique_ptr<SonqMixer> owned = sonq_new_mixer();
  SonqMixer &m = *owned;
  sonq_init(m);
  m.reference_loops = state.range(0) != 0;
  for (int i = 0; i < 2048; i++) m.ram[kTable + i] = uint8_t(i * 37);
  std::vector<int16_t> out(SONQ_TICK_FRAMES), mod(SONQ_TICK_FRAMES);
  for (int i = 0; i < SONQ_TICK_FRAMES; i++) mod[i] = int16_t(i * 97);
  NodeState node{};
  node.kind = NODE_OSC;
  node.output = out.data();
  node.mod_input = state.range(1) ? mod.data() : nullptr;
  node.wt_addr = kTable;
  node.wt_bits = 10;
  node.wt_len = 1024;
  node.wt_count = 1;
  node.val[0] = 64 << 16;
  node.dx = sonq_get_dx_for_note(60 << 16, 0);
  for (auto _ : state) {
    render_node_tick_osc(m, node, SONQ_TICK_FRAMES);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * SONQ_TICK_FRAMES);
}
BENCHMARK(BM_OscillatorTick)
    ->ArgNames({"plain", "fm"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

void BM_FilterTick(benchmark::State &state) {
  std::vector<int16_t> buf(SONQ_TICK_FRAMES);
  NodeState parent{}, node{};
  parent.output = buf.data();
  node.kind = NODE_FILTER;
  node.val[0] = 0x3000 << 8;
  node.val[1] = 0x2000 << 8;
  for (auto _ : state) {
    for (int i = 0; i < SONQ_TICK_FRAMES; i++) buf[i] = int16_t((i * 2731) & 0x3FFF) - 0x2000;
    apply_fx_filter(parent, node, SONQ_TICK_FRAMES);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * SONQ_TICK_FRAMES);
}
BENCHMARK(BM_FilterTick);

}  // namespace

BENCHMARK_MAIN();
