// Console script language front end: compiling a cart-sized program, number parsing and
// number printing.
#include <benchmark/benchmark.h>

#include <string>

#include "console/lua/lauxlib.h"
#include "console/lua/lfix.h"
#include "console/lua/lruntime.h"
#include "console/lua/lua.h"

using namespace kqlua;

namespace {

// About 6,000 lines of typical cart code.
std::string cart_text() {
  std::string s = "-- cart\n";
  // The number goes into each function's name and one string, so the compiler meets 500 different
  // ones instead of repeats.
  for (int i = 0; i < 500; ++i) {
    std::string n = std::to_string(i);
    s += "function update_" + n +
         "(o)\n"
         "  if (o.x < 0) o.x = 0\n"
         "  o.x += o.dx * 0.5 o.y -= o.dy \\ 2\n"
         "  local t = {1, 2, 3, k = 'v" +
         n +
         "'}\n"
         "  for i = 1, #t do t[i] = t[i] << 1 | 0x0f end\n"
         "  while (o.n > 0) o.n -= 1\n"
         "  return o.x + @0x5f00 .. \"s\\*\" != nil\n"
         "end\n";
  }
  return s;
}

void BM_CompileCart(benchmark::State& state) {
  std::string text = cart_text();
  KqAllocStats stats;
  // All bits set, shifted right once: half the range of size_t, so the limit doesn't get in the
  // way of compiling.
  stats.limit = ~size_t{0} >> 1;
  lua_State* L = lua_newstate(zandev_lua_alloc, &stats);
  for (auto _ : state) {
    int status = luaL_loadbufferx(L, text.data(), text.size(), "=cart", "t");
    // The message lies on top of the stack, so it must be read before the stack is cleared.
    if (status != LUA_OK) state.SkipWithError(lua_tostring(L, -1));
    // Dropping the chunk first lets the full collection free it, so passes don't pile up memory.
    // Both steps are part of the time measured.
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  lua_close(L);
}
BENCHMARK(BM_CompileCart);

void BM_NumberText(benchmark::State& state) {
  char buf[KQ_NUMBUF];
  lua_Number v = state.range(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zandev_fixed_to_string(buf, v));
    // 0x10000 is 1.0 in this fixed-point form. Starting at 0 gives 0, 1, 2; starting at 0x1999, or
    // 6553/65536, keeps a fraction of about 0.1 in every value.
    v = kq_add(v, 0x10000);
  }
}
BENCHMARK(BM_NumberText)->Arg(0)->Arg(0x1999);  // whole numbers, then fractions

void BM_TextToNumber(benchmark::State& state) {
  const char* texts[] = {"123", "0x1f.8", "0b101.01", "-42.125", " 7 "};
  lua_Number out;
  size_t i = 0;
  for (auto _ : state) {
    // Takes the texts in turn, so the time is an average over the forms; the 5 must match the
    // length of the list.
    const char* t = texts[i++ % 5];
    benchmark::DoNotOptimize(luaO_str2d(t, std::char_traits<char>::length(t), &out));
  }
}
BENCHMARK(BM_TextToNumber);

}  // namespace
BENCHMARK_MAIN();
