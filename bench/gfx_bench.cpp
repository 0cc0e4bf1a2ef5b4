// Fill rate of the software raster: spans, rectangles, filled circles (drawn as spans, the
// way the console fills them), sprite copies and scaled copies, on the console's 128x128
// page and a 480x270 page. Counters report pixels written per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/gfx.h"

namespace {

struct Page {
  KelmBitmap* b;
  Page(int w, int h, int bpp) : b(kelm_create_bitmap(w, h, bpp)) {}
  ~Page() { kelm_destroy_bitmap(b); }
};

// A benchmark's arguments: page width, height and bits per pixel.
struct PageArgs {
  int w, h, bpp;
};
PageArgs page_args(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2))};
}

void set_rate(benchmark::State& state, int64_t pixels_per_iteration) {
  state.counters["pixels/s"] = benchmark::Counter(static_cast<double>(pixels_per_iteration),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Every row as one span reaching past both edges, so each span is clipped.
void BM_Spans(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page p(w, h, bpp);
  uint32_t col = 0;
  for (auto _ : state) {
    for (int y = 0; y < h; y++) kelm_hline(p.b, -8, w + 8, y, col);
    col++;
    benchmark::ClobberMemory();
  }
  set_rate(state, int64_t{w} * h);
}

// 16x16 rectangles tiled over the page, and the whole page as one rectangle.
void BM_RectSmall(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page p(w, h, bpp);
  int64_t pixels = 0;
  for (int y = 0; y < h; y += 16)
    for (int x = 0; x < w; x += 16) pixels += int64_t{std::min(16, w - x)} * std::min(16, h - y);
  uint32_t col = 0;
  for (auto _ : state) {
    for (int y = 0; y < h; y += 16)
      for (int x = 0; x < w; x += 16) kelm_rectfill(p.b, x, y, x + 15, y + 15, col);
    col++;
    benchmark::ClobberMemory();
  }
  set_rate(state, pixels);
}

void BM_RectPage(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page p(w, h, bpp);
  uint32_t col = 0;
  for (auto _ : state) {
    kelm_rectfill(p.b, 0, 0, w - 1, h - 1, col++);
    benchmark::ClobberMemory();
  }
  set_rate(state, int64_t{w} * h);
}

// A filled disc of the page's inscribed radius, one span per row (span table made outside).
void BM_Circle(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page p(w, h, bpp);
  const int r = std::min(w, h) / 2 - 1, cx = w / 2, cy = h / 2;
  std::vector<int> half(2 * r + 1);
  int64_t pixels = 0;
  for (int dy = -r; dy <= r; dy++) {
    half[dy + r] = static_cast<int>(std::sqrt(double(r) * r - double(dy) * dy));
    pixels += 2 * half[dy + r] + 1;
  }
  uint32_t col = 0;
  for (auto _ : state) {
    for (int dy = -r; dy <= r; dy++) kelm_hline(p.b, cx - half[dy + r], cx + half[dy + r], cy + dy, col);
    col++;
    benchmark::ClobberMemory();
  }
  set_rate(state, pixels);
}

// 16x16 sprites with every other pixel transparent, tiled over the page (8-bit: index 0
// skipped; 32-bit: alpha 0 and 255 alternating, plus half alpha on the diagonal).
void BM_Sprites(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page p(w, h, bpp), s(16, 16, bpp);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const bool on = (x + y) & 1;
      kelm_putpixel(s.b, x, y, bpp == 8 ? (on ? 7u : 0u) : (x == y ? 0x80FF8040u : on ? 0xFF204080u : 0u));
    }
  int64_t pixels = 0;
  for (int y = 0; y < h; y += 16)
    for (int x = 0; x < w; x += 16) pixels += int64_t{std::min(16, w - x)} * std::min(16, h - y);
  for (auto _ : state) {
    for (int y = 0; y < h; y += 16)
      for (int x = 0; x < w; x += 16) kelm_draw_sprite(s.b, p.b, 0, 0, x, y, 16, 16);
    benchmark::ClobberMemory();
  }
  set_rate(state, pixels);
}

// One-colour mirrored glyph-style draws: 8x8 8-bit sources into the page.
void BM_SpriteColMirrored(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page p(w, h, bpp), s(8, 8, 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) kelm_putpixel(s.b, x, y, (x * y) % 3 ? 1u : 0u);
  int64_t pixels = 0;
  for (int y = 0; y < h; y += 8)
    for (int x = 0; x < w; x += 8) pixels += int64_t{std::min(8, w - x)} * std::min(8, h - y);
  for (auto _ : state) {
    for (int y = 0; y < h; y += 8)
      for (int x = 0; x < w; x += 8) kelm_draw_sprite_col(s.b, p.b, 0, 0, x, y, 8, 8, 0xFFFFFFFFu, 1);
    benchmark::ClobberMemory();
  }
  set_rate(state, pixels);
}

// Whole-page copy between two pages of the same size and depth.
void BM_BlitPage(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page a(w, h, bpp), b(w, h, bpp);
  for (auto _ : state) {
    kelm_blit(a.b, b.b, 0, 0, 0, 0, w, h);
    benchmark::ClobberMemory();
  }
  set_rate(state, int64_t{w} * h);
}

// The pre-blit enlargement: the page stretched to twice its size (pixels of the target).
void BM_StretchX2(benchmark::State& state) {
  const auto [w, h, bpp] = page_args(state);
  Page a(w, h, bpp), b(2 * w, 2 * h, bpp);
  for (auto _ : state) {
    kelm_stretch_blit(a.b, b.b, 0, 0, 2 * w, 2 * h, 0);
    benchmark::ClobberMemory();
  }
  set_rate(state, int64_t{4} * w * h);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int bpp : {8, 32}) {
    b->Args({128, 128, bpp});
    b->Args({480, 270, bpp});
  }
  b->ArgNames({"w", "h", "bpp"});
}

BENCHMARK(BM_Spans)->Apply(Sizes);
BENCHMARK(BM_RectSmall)->Apply(Sizes);
BENCHMARK(BM_RectPage)->Apply(Sizes);
BENCHMARK(BM_Circle)->Apply(Sizes);
BENCHMARK(BM_Sprites)->Apply(Sizes);
BENCHMARK(BM_SpriteColMirrored)->Apply(Sizes);
BENCHMARK(BM_BlitPage)->Apply(Sizes);
BENCHMARK(BM_StretchX2)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
