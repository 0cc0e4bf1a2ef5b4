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

#include "workstation/fs/vok.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"
#include "workstation/userdata/userdata.h"

using namespace tvlua;
using namespace tvfs;

namespace {

// One process with the system API and typed arrays; `value` holds the value under test.
struct Machine {
  Process *proc = static_cast<Process *>(calloc(1, sizeof(Process)));
  lua_State *L = nullptr;

  explicit Machine(const std::string &code) {
    userdata_install();
    mem_install_interpreter_services();
    ram_init(proc);
    cproc = proc;
    L = luaL_newstate();
    luaL_openlibs(L);
    api_add_c_functions(L);
    typed_array_services.add_userdata_metatable_functions(L);
    cpu_cycles_max = INT32_MAX;
    std::string chunk = "value = " + code;
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=bench", nullptr) != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK)
      abort();
  }
  ~Machine() {
    lua_close(L);
    cproc = nullptr;
    ram_free(proc);
    free(proc);
  }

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

BENCHMARK_CAPTURE(BM_Write, event_message, kEvent, kMessage);
BENCHMARK_CAPTURE(BM_Read, event_message, kEvent, kMessage);
BENCHMARK_CAPTURE(BM_Write, event_text, kEvent, 0);
BENCHMARK_CAPTURE(BM_Read, event_text, kEvent, 0);
BENCHMARK_CAPTURE(BM_Write, sprite_message, kSprite, kMessage);
BENCHMARK_CAPTURE(BM_Read, sprite_message, kSprite, kMessage);
BENCHMARK_CAPTURE(BM_Write, sprite_text, kSprite, 0);
BENCHMARK_CAPTURE(BM_Read, sprite_text, kSprite, 0);
BENCHMARK_CAPTURE(BM_Write, table_text, kTable, 0);
BENCHMARK_CAPTURE(BM_Read, table_text, kTable, 0);
BENCHMARK_CAPTURE(BM_Write, table_message, kTable, kMessage);
BENCHMARK_CAPTURE(BM_Read, table_message, kTable, kMessage);
BENCHMARK_CAPTURE(BM_Write, strings_text, kStrings, 0);
BENCHMARK_CAPTURE(BM_Read, strings_text, kStrings, 0);
BENCHMARK_CAPTURE(BM_Write, strings_binary, kStrings, VOK_BINARY_STRINGS);
BENCHMARK_CAPTURE(BM_Read, strings_binary, kStrings, VOK_BINARY_STRINGS);
BENCHMARK_CAPTURE(BM_Lz4Reference, table, kTable);

}  // namespace

BENCHMARK_MAIN();
