// The workstation's rasteriser: horizontal spans on a 480x270 target for each span path
// (pixels and spans per second), sprites, textured lines, and the host time of one
// drawing-heavy frame of Lua calls.
#include <benchmark/benchmark.h>

#include "bench/tv_machine.h"
#include "workstation/gfx/gfx.h"

namespace {

// A 480x270 draw target with the default colour tables and full masks.
struct Target : TvMachine {
  Target() {
    run("T = userdata('u8', 480, 270) _set_draw_target(T) poke(0x5508, 63) poke(0x5509, 63) "
        "poke(0x550a, 63) poke(0x550b, 63) pal() S = userdata('u8', 16, 16) for i = 0, 255 do S[i] = i % 32 "
        "end "
        "_set_spr(1, S)");
    cproc->clip_cache[CLIP_X0] = 0;
    cproc->clip_cache[CLIP_X1] = 480;
    cproc->clip_cache[CLIP_Y0] = 0;
    cproc->clip_cache[CLIP_Y1] = 270;
    target = cproc->draw_target;
    sprite = cproc->spr[1];
  }
  userdata *target;
  userdata *sprite;  // 16x16, colours 0..31
};

// Each iteration makes `calls` drawing calls draw(0) .. draw(calls - 1) of `pixels` pixels each.
template <class Draw>
void draw_calls(benchmark::State &state, int calls, int64_t pixels, Draw draw) {
  for (auto _ : state)
    for (int i = 0; i < calls; i++) benchmark::DoNotOptimize(draw(i));
  state.SetItemsProcessed(state.iterations() * calls * pixels);
}

// Whole-target rectangles: 270 spans of 480 pixels each.
void spans(benchmark::State &state, int target_mask, int colour) {
  Target m;
  poke(DS_SHAPE_TARGET_MASK, target_mask);
  for (auto _ : state) benchmark::DoNotOptimize(rectfill(m.target, 0, 0, 479, 269, colour));
  state.SetItemsProcessed(state.iterations() * 480 * 270);
  state.counters["spans/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 270, benchmark::Counter::kIsRate);
}
void BM_SpansTargetMask0(benchmark::State &state) { spans(state, 0, 7); }
void BM_SpansTable0(benchmark::State &state) { spans(state, 63, 7); }
void BM_SpansEveryTable(benchmark::State &state) { spans(state, 255, 7); }
BENCHMARK(BM_SpansTargetMask0);
BENCHMARK(BM_SpansTable0);
BENCHMARK(BM_SpansEveryTable);

void BM_ShortSpans(benchmark::State &state) {  // 16-pixel spans: the per-call overhead
  Target m;
  poke(DS_SHAPE_TARGET_MASK, 0);
  draw_calls(state, 270, 16, [&](int y) { return draw_hline(m.target, y, y + 15, y, 7); });
  state.counters["spans/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 270, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShortSpans);

void BM_Sprites(benchmark::State &state) {
  Target m;
  draw_calls(state, 500, 256, [&](int i) {
    return draw_spr(m.sprite, m.target, 0, 0, i % 464, i % 254, 16, 16, false, false);
  });
}
BENCHMARK(BM_Sprites);

void BM_PerspectiveLines(benchmark::State &state) {
  Target m;
  draw_calls(state, 270, 480,
             [&](int y) { return draw_tline3d(m.sprite, m.target, 0, 0, y, 479, y, 0, 0, 64, 16, 1, 2); });
}
BENCHMARK(BM_PerspectiveLines);

// One busy frame through the Lua API: clear, 300 filled rectangles, 200 circles, 500 lines,
// 400 sprites and 40 lines of text.
void BM_DrawingHeavyFrame(benchmark::State &state) {
  Target m;
  m.run(R"(
    memset(0x4000, 0x55, 2048) poke(0x4000, 4, 8, 6) poke(0x5f56, 0x40)
    function frame()
      cls(1)
      for i = 0, 299 do rectfill(i % 400, i % 200, i % 400 + 60, i % 200 + 40, i % 32) end
      for i = 0, 199 do circfill(i * 2, i, 12, 8) end
      for i = 0, 499 do line(0, i % 270, 479, 269 - i % 270, i % 16) end
      for i = 0, 399 do spr(1, i % 460, (i * 7) % 250) end
      for i = 0, 39 do _print_kqscii("the quick brown fox jumps over", 0, i * 6, 7) end
    end)");
  for (auto _ : state) m.run("frame()");
}
BENCHMARK(BM_DrawingHeavyFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
