// Workstation object text: write and read throughput of the values that travel most: an input
// event as a message (flags 3, every frame), a 480x270 sprite (binary with LZ4, and hex text), a
// mixed table of a few thousand entries, and long strings; with raw LZ4 on the same text for
// scale.
#include <benchmark/benchmark.h>

#include <lz4.h>
#include <lz4hc.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tv_machine.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/buffer.h"

using namespace tvlua;
using namespace tvfs;

namespace {

// The machine with `value` holding the value under test.
struct Machine : TvMachine {
  explicit Machine(const std::string &code) { run("value = " + code); }

  std::string text(int flags) {
    Buffer *b = create_buffer_2(256, 0);
    lua_getglobal(L, "value");
    if (stringify_object(L, -1, b, flags) != 0) abort();
    lua_pop(L, 1);
    std::string s(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
    destroy_buffer(b);
    return s;
  }
};

const char *const kEvent =
    "{event='keydown', scancode=44, key='space', ctrl=false, shift=true, mx=123, my=45, t=1234.5}";
const char *const kSprite =
    "(function() local s = userdata('u8', 480, 270) for y = 0, 269 do for x = 0, 479 do "
    "s[y * 480 + x] = (x // 16 + y // 16) % 4 == 0 and (x * y) % 7 or 0 end end return s end)()";
const char *const kTable =
    "(function() local t = {} for i = 1, 2000 do t[i] = i * 3 end for i = 1, 1000 do t['key' .. i] = "
    "{name = 'item ' .. i, x = i / 8, on = i % 2 == 0} end return t end)()";
const char *const kStrings =
    "(function() local t = {} for i = 1, 16 do t[i] = string.rep('The quick brown fox. ', 200) .. i end "
    "return t "
    "end)()";

void BM_Write(benchmark::State &state, const char *code, int flags) {
  Machine m(code);
  Buffer *b = create_buffer_2(256, 0);
  int64_t bytes = 0;
  for (auto _ : state) {
    bclear(b);
    lua_getglobal(m.L, "value");
    stringify_object(m.L, -1, b, flags);
    lua_pop(m.L, 1);
    bytes += b->length;
  }
  state.SetBytesProcessed(bytes);
  state.counters["text_bytes"] = static_cast<double>(b->length);
  destroy_buffer(b);
}

void BM_Read(benchmark::State &state, const char *code, int flags) {
  Machine m(code);
  const std::string text = m.text(flags);
  for (auto _ : state) {
    int n = destringify_object(m.L, text.data(), text.size());
    if (n != 1) abort();
    lua_settop(m.L, 0);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

// LZ4 alone on the flags-0 text of the value: the wrapper's share of a flags-3 write and read.
void BM_Lz4Reference(benchmark::State &state, const char *code) {
  Machine m(code);
  const std::string text = m.text(0);
  std::vector<char> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(text.size()))));
  std::vector<char> back(text.size());
  for (auto _ : state) {
    int c = LZ4_compress_HC(text.data(), block.data(), static_cast<int>(text.size()),
                            static_cast<int>(block.size()), 1);
    int d = LZ4_decompress_safe(block.data(), back.data(), c, static_cast<int>(back.size()));
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

constexpr int kMessage = VOK_BINARY_USERDATA | VOK_LZ4;

// Each value and form is measured both ways.
#define WRITE_AND_READ(name, value, flags)         \
  BENCHMARK_CAPTURE(BM_Write, name, value, flags); \
  BENCHMARK_CAPTURE(BM_Read, name, value, flags)

WRITE_AND_READ(event_message, kEvent, kMessage);
WRITE_AND_READ(event_text, kEvent, 0);
WRITE_AND_READ(sprite_message, kSprite, kMessage);
WRITE_AND_READ(sprite_text, kSprite, 0);
WRITE_AND_READ(table_text, kTable, 0);
WRITE_AND_READ(table_message, kTable, kMessage);
WRITE_AND_READ(strings_text, kStrings, 0);
WRITE_AND_READ(strings_binary, kStrings, VOK_BINARY_STRINGS);
BENCHMARK_CAPTURE(BM_Lz4Reference, table, kTable);

}  // namespace

BENCHMARK_MAIN();
