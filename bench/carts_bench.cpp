// Code compression of cart code: the vqa writer and reader against zlib level 9 and LZ4-HC on
// the same 64 KB code texts. Each benchmark reports the compressed size as a ratio of the
// input ("ratio", smaller is better) next to its speed.
#include <benchmark/benchmark.h>
#include <lz4hc.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/carts/tests/code_text.h"
#include "engine/compress.h"

namespace {

// This project's own sources, joined: real code text of the same size.
std::string source_code() {
  std::string all;
  const char *root = std::getenv("VT_SOURCE_DIR");
  // Without VT_SOURCE_DIR the folders are looked up from the working directory, so the text found
  // depends on where the benchmark is started.
  std::filesystem::path base = root ? root : ".";
  for (const char *dir : {"console/carts", "console/editors", "engine"}) {
    // With an error code passed in, a folder that can't be opened gives an empty walk instead of
    // an exception, and the loop goes on to the next folder.
    std::error_code ec;
    // The walk doesn't enter subfolders and its order is unspecified, so which sources fill the
    // text, and with it the ratio, can differ between machines.
    for (auto &e : std::filesystem::directory_iterator(base / dir, ec)) {
      if (e.path().extension() != ".cpp") continue;
      std::ifstream f(e.path(), std::ios::binary);
      all.append((std::istreambuf_iterator<char>(f)), {});
      // The cut falls at exactly KQ_CODE_MAX bytes, even in the middle of a file. Sources that add
      // up to less are returned at their own, shorter length.
      if (all.size() >= (size_t)KQ_CODE_MAX) {
        all.resize(KQ_CODE_MAX);
        return all;
      }
    }
  }
  // With no source found, argument 1 measures generated text too, made with 2 as its first value
  // where argument 0 uses 1.
  return all.empty() ? lua_like_text(2, KQ_CODE_MAX) : all;
}

// Both texts are built on the first call and kept, so every benchmark here works on the same bytes
// and later calls only index. The index isn't checked and must be 0 or 1.
const std::string &text_of(int which) {
  static const std::string texts[2] = {lua_like_text(1, KQ_CODE_MAX), source_code()};
  return texts[which];
}

// The input size is the unpacked size for decompression as well, so the speeds of both directions
// can be compared. For example, 65536 bytes packed into 16384 give a ratio of 0.25.
void set_counters(benchmark::State &state, size_t in, size_t out) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in);
  state.counters["ratio"] = (double)out / (double)in;
}

void BM_VqaCompress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  // vqa_compress isn't told how much room it has, so the buffer is sized well above the input
  // beforehand.
  std::vector<uint8_t> out(2 * t.size() + 64);
  int n = 0;
  for (auto _ : state) {
    n = vqa_compress((const uint8_t *)t.data(), out.data(), (int)t.size());
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, t.size(), (size_t)n);
}

void BM_VqaDecompress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  std::vector<uint8_t> packed(2 * t.size() + 64), out(KQ_CODE_MAX + 3);
  // Packing happens once, before the timed loop, so only the reader is measured; n then serves as
  // its input length and for the ratio.
  int n = vqa_compress((const uint8_t *)t.data(), packed.data(), (int)t.size());
  for (auto _ : state) {
    decompress_mini(packed.data(), n, out.data(), (int)out.size());
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, t.size(), (size_t)n);
}

void BM_Zlib9Compress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  std::vector<uint8_t> out(compressBound(t.size()));
  uLongf n = 0;
  for (auto _ : state) {
    // compress2 takes n as the room available and overwrites it with the packed size. It is set
    // again on each pass, or the next one would be offered only the last packed size.
    n = out.size();
    compress2(out.data(), &n, (const Bytef *)t.data(), t.size(), 9);
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, t.size(), n);
}

void BM_Zlib9Decompress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  std::vector<uint8_t> packed(compressBound(t.size())), out(t.size());
  uLongf n = packed.size();
  compress2(packed.data(), &n, (const Bytef *)t.data(), t.size(), 9);
  for (auto _ : state) {
    // uncompress also replaces its length argument, here with the unpacked size, so each pass
    // starts from the full capacity.
    uLongf m = out.size();
    uncompress(out.data(), &m, packed.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, t.size(), n);
}

void BM_Lz4HcCompress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  // LZ4_compressBound is the worst case for this input size, so text that doesn't shrink still
  // fits.
  std::vector<char> out(LZ4_compressBound((int)t.size()));
  int n = 0;
  for (auto _ : state) {
    n = LZ4_compress_HC(t.data(), out.data(), (int)t.size(), (int)out.size(), LZ4HC_CLEVEL_MAX);
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, t.size(), (size_t)n);
}

void BM_Lz4HcDecompress(benchmark::State &state) {
  const std::string &t = text_of((int)state.range(0));
  std::vector<char> packed(LZ4_compressBound((int)t.size())), out(t.size());
  int n = LZ4_compress_HC(t.data(), packed.data(), (int)t.size(), (int)packed.size(), LZ4HC_CLEVEL_MAX);
  for (auto _ : state) {
    // The decoder needs the exact packed length n, not the size of the larger packed buffer.
    LZ4_decompress_safe(packed.data(), out.data(), n, (int)out.size());
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, t.size(), (size_t)n);
}

// Argument 0: generated cart code; 1: the project's own C++ sources.
BENCHMARK(BM_VqaCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Zlib9Compress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lz4HcCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VqaDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Zlib9Decompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lz4HcDecompress)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
