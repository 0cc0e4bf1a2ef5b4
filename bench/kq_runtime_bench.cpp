// The console machine's hot paths: token counts of a full-size cart, block copies between
// stored forms, single-byte peeks, and a cart frame under the CPU budget.
#include <benchmark/benchmark.h>

#include <string>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/run.h"
#include "console/runtime/token.h"

namespace {

// Starts the machine for one benchmark and shuts it down on every way out. The cart is made only
// if there is none and isn't destroyed here, so later benchmarks reuse it.
struct MachineScope {
  MachineScope() {
    if (!cart_state.cart) cart_state.cart = kelm_create_zandev_cart();
    zandev_machine_init();
  }
  ~MachineScope() { zandev_machine_exit(); }
};

std::string big_cart() {
  std::string code;
  while (code.size() < 65000)
    code +=
        "function f(a, b) local t = {1, 2, 3} if a >= b then return a - b end -- note\n"
        "x ..= \"text\" y = 0x1f.8 + -1 z = [[long]] end\n";
  // The last repeat is cut at 65000 bytes, possibly inside a statement; the text is only counted,
  // not run.
  return code.substr(0, 65000);
}

void BM_CountTokensFullCart(benchmark::State &state) {
  MachineScope m;
  std::string code = big_cart();
  for (auto _ : state) benchmark::DoNotOptimize(count_tokens(code.c_str()));
  state.SetBytesProcessed(state.iterations() * (int64_t)code.size());
}
BENCHMARK(BM_CountTokensFullCart);

void BM_MemcpySheetToScreen(benchmark::State &state) {
  MachineScope m;
  // The source ends at 0x1FFF and the target starts at 0x6000, so these ranges don't overlap.
  for (auto _ : state) zandev_memcpy(&pstate, pstate.ram_cart, 0x6000, 0x0000, 0x2000);
  state.SetBytesProcessed(state.iterations() * 0x2000);
}
BENCHMARK(BM_MemcpySheetToScreen);

void BM_MemcpyGeneralOverlap(benchmark::State &state) {
  MachineScope m;
  // The target starts 16 bytes above the source, so 0xFF0 of the 0x1000 bytes overlap. A plain
  // forward byte copy would repeat the first 16 bytes.
  for (auto _ : state) zandev_memcpy(&pstate, pstate.ram_cart, 0x4310, 0x4300, 0x1000);
  state.SetBytesProcessed(state.iterations() * 0x1000);
}
BENCHMARK(BM_MemcpyGeneralOverlap);

void BM_PeekScreen(benchmark::State &state) {
  MachineScope m;
  int a = 0;
  for (auto _ : state) {
    // The mask keeps the address within 0x6000 to 0x7FFF; at a = 0x2000 it is back at 0x6000.
    benchmark::DoNotOptimize(zandev_machine_peek(0x6000 + (a & 0x1FFF)));
    a++;
  }
}
BENCHMARK(BM_PeekScreen);

void BM_CartFrame(benchmark::State &state) {
  MachineScope m;
  // Each update makes 200 small tables in 50 slots, so every slot is overwritten four times and
  // the collector gets steady garbage.
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "%s",
           "t = {} function _update() for i = 1, 200 do t[i % 50 + 1] = {i} end end");
  pstate.pending_command = COMMAND_RUN;
  run_cart();
  pstate.pending_command = COMMAND_NONE;
  // No slice is run beforehand, so the first timed one also includes the cart's start.
  for (auto _ : state) run_slice();
}
BENCHMARK(BM_CartFrame);

}  // namespace

BENCHMARK_MAIN();
