// Workstation typed arrays and process RAM: element reads and writes per second through the
// arrays' metatable (a Lua loop in the dialect), and memcpy bandwidth within one process
// (page-sized pieces, a copy through windows onto an array, and the byte-wise overlapping
// path), both from C and through the Lua global.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/tv_machine.h"

using namespace tvlua;

namespace {

// The machine; the benchmark's code defines the function "f" that each iteration calls.
struct Machine : TvMachine {
  void call_f() {
    cpu_cycles = 0;
    lua_getglobal(L, "f");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) abort();
  }
};

constexpr int kElements = 1 << 16;

// A Lua loop over every element of a 64 Ki-element array of the type: `body` reads or
// writes r[i].
void run_element_loop(benchmark::State &state, const char *type, const char *body) {
  Machine m;
  m.run(std::string("r = userdata('") + type + "', " + std::to_string(kElements) +
        ") function f() local r, s = r, 0 for i = 0, #r - 1 do " + body + " end return s end");
  for (auto _ : state) m.call_f();
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_ElementReads(benchmark::State &state, const char *type) {
  run_element_loop(state, type, "s = s + r[i]");
}
void BM_ElementWrites(benchmark::State &state, const char *type) {
  run_element_loop(state, type, "r[i] = i");
}

// The same loop on a Lua table, for scale.
void BM_TableReads(benchmark::State &state) {
  Machine m;
  m.run("r = {} for i = 0, " + std::to_string(kElements - 1) +
        " do r[i] = 0 end function f() local r, s = r, 0 for i = 0, #r do s = s + r[i] end return s end");
  for (auto _ : state) m.call_f();
  state.SetItemsProcessed(state.iterations() * kElements);
}

// tvq_memcpy of n bytes between own pages, page-aligned or not.
void BM_MemcpyOwnPages(benchmark::State &state) {
  Machine m;
  int n = static_cast<int>(state.range(0)), skew = static_cast<int>(state.range(1));
  tvq_memset(0x100000, 1, n + 4096);
  tvq_memset(0x400000, 2, n + 4096);
  for (auto _ : state) benchmark::DoNotOptimize(tvq_memcpy(0x400000 + skew, 0x100000, n));
  state.SetBytesProcessed(state.iterations() * n);
}

// From own pages into a window onto a 480x270 u8 array (the display's layout).
void BM_MemcpyIntoWindow(benchmark::State &state) {
  Machine m;
  m.run("screen = userdata('u8', 480, 270) _map_ram(screen, 0x10000)");
  const int n = 480 * 270;
  tvq_memset(0x200000, 3, n);
  for (auto _ : state) benchmark::DoNotOptimize(tvq_memcpy(0x10000, 0x200000, n));
  state.SetBytesProcessed(state.iterations() * n);
}

// Overlapping ranges go byte by byte.
void BM_MemcpyOverlapping(benchmark::State &state) {
  Machine m;
  const int n = 64 * 1024;
  tvq_memset(0x100000, 1, n + 1);
  for (auto _ : state) benchmark::DoNotOptimize(tvq_memcpy(0x100001, 0x100000, n));
  state.SetBytesProcessed(state.iterations() * n);
}

// The Lua global, 64 KiB per call.
void BM_MemcpyFromLua(benchmark::State &state) {
  Machine m;
  m.run("memset(0x100000, 1, 0x10000) function f() memcpy(0x300000, 0x100000, 0x10000) end");
  for (auto _ : state) m.call_f();
  state.SetBytesProcessed(state.iterations() * 0x10000);
}

// Whole-array operators called from Lua: elements processed per second.
void BM_ArrayOperator(benchmark::State &state, const char *type, const char *call) {
  Machine m;
  m.run(std::string("a = userdata('") + type + "', " + std::to_string(kElements) + ") b = userdata('" + type +
        "', " + std::to_string(kElements) + ") function f() " + call + " end");
  for (auto _ : state) m.call_f();
  state.SetItemsProcessed(state.iterations() * kElements);
}

// A 64 x 64 f64 matrix product: multiply-adds per second.
void BM_Matmul(benchmark::State &state) {
  Machine m;
  m.run("a = userdata('f64', 64, 64) function f() a:matmul(a) end");
  for (auto _ : state) m.call_f();
  state.SetItemsProcessed(state.iterations() * 64 * 64 * 64);
}

BENCHMARK_CAPTURE(BM_ElementReads, u8, "u8");
BENCHMARK_CAPTURE(BM_ElementReads, i32, "i32");
BENCHMARK_CAPTURE(BM_ElementReads, f64, "f64");
BENCHMARK_CAPTURE(BM_ElementWrites, u8, "u8");
BENCHMARK_CAPTURE(BM_ElementWrites, i32, "i32");
BENCHMARK_CAPTURE(BM_ElementWrites, f64, "f64");
BENCHMARK(BM_TableReads);
BENCHMARK_CAPTURE(BM_ArrayOperator, add_i32, "i32", "a:add(b, true)");
BENCHMARK_CAPTURE(BM_ArrayOperator, add_f64, "f64", "a:add(b, true)");
BENCHMARK_CAPTURE(BM_ArrayOperator, mul_i32, "i32", "a:mul(b, true)");
BENCHMARK_CAPTURE(BM_ArrayOperator, mul_f64, "f64", "a:mul(b, true)");
BENCHMARK_CAPTURE(BM_ArrayOperator, add_spans_u8, "u8", "a:add(1, true, 0, 0, 256, 1, 256, 256)");
BENCHMARK(BM_Matmul);
BENCHMARK(BM_MemcpyOwnPages)->Args({4096, 0})->Args({1 << 20, 0})->Args({1 << 20, 7});
BENCHMARK(BM_MemcpyIntoWindow);
BENCHMARK(BM_MemcpyOverlapping);
BENCHMARK(BM_MemcpyFromLua);

}  // namespace

BENCHMARK_MAIN();
