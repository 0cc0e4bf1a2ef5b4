// Engine base services: SHA-1 throughput, byte-by-byte buffer growth, LZ4 blocks, the
// allocator's alloc/free pair (which zeroes and poisons every block).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/disk.h"
#include "engine/mem.h"
#include "engine/sha1.h"

static void BM_Sha1(benchmark::State &state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  // Room for the 40 hex digits of a 20-byte digest and a terminator.
  char out[41];
  for (auto _ : state) {
    kelm_sha1(data.data(), static_cast<uint32_t>(data.size()), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The short input shows the cost of a call, the 1 MB one the bulk speed. SHA-1 padding needs at
// least 9 bytes, so 64 bytes already take two 64-byte blocks.
BENCHMARK(BM_Sha1)->Arg(64)->Arg(1 << 20);

static void BM_BufferAddUint8(benchmark::State &state) {
  for (auto _ : state) {
    // A new buffer for each pass makes every pass pay for the whole growth again.
    KelmFile *b = kelm_create_buffer(0);
    for (int i = 0; i < state.range(0); i++) cbuffer_add_uint8(b, i);
    benchmark::DoNotOptimize(b->data);
    kelm_destroy_buffer(b);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BufferAddUint8)->Arg(10000000);

static void BM_Lz4RoundTrip(benchmark::State &state) {
  std::vector<uint8_t> data(1 << 20);
  // Runs of 13 equal bytes, each run 7 above the last modulo 256: bytes 0 to 12 are 0, bytes 13 to
  // 25 are 7. The pattern repeats every 3328 bytes, so it packs well.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>((i / 13) * 7);
  std::vector<uint8_t> back(data.size());
  for (auto _ : state) {
    KelmFile *b = kelm_create_buffer(0);
    kelm_fwrite_lz4(data.data(), static_cast<int>(data.size()), b);
    // Rewinds to the start of the block just written, so that the read finds it.
    b->position = 0;
    kelm_fread_lz4(back.data(), static_cast<int>(back.size()), b);
    kelm_destroy_buffer(b);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Lz4RoundTrip);

static void BM_AllocFree(benchmark::State &state) {
  for (auto _ : state) {
    void *p = kelm_malloc(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(p);
    kelm_free(p);
  }
}
BENCHMARK(BM_AllocFree)->Arg(32)->Arg(4096);

BENCHMARK_MAIN();
