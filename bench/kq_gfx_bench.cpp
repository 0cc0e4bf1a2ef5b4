// Host time of one machine frame of a drawing-heavy cart: clear, 200 sprites, 50 circles, a
// full-screen map and 20 lines of text, run through the frame slice under the CPU budget.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "engine/disk.h"

namespace {

const char *kDrawingCart =
    "for n=1,3 do for y=0,7 do for x=0,7 do sset(n*8+x,y,(x+y+n)%15+1) end end end "
    "for y=0,15 do for x=0,15 do mset(x,y,(x+y)%4) end end "
    "f=0 function _update() f+=1 end "
    "function _draw() cls(1) map(0,0,0,0,16,16) "
    " for i=0,199 do spr(1+i%3,(i*7+f)%128,(i*13)%128) end "
    " for i=0,49 do circfill((i*11)%128,(i*17+f)%128,4+i%6,i%15+1) end "
    " for i=0,19 do print(\"the quick brown fox \"..i,0,i*6,7) end end";

void BM_DrawingHeavyFrame(benchmark::State &state) {
  if (!cart_state.cart) cart_state.cart = kelm_create_zandev_cart();
  zandev_machine_init();
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "%s", kDrawingCart);
  pstate.pending_command = COMMAND_RUN;
  run_cart();
  pstate.pending_command = COMMAND_NONE;
  run_slice();  // the top-level code and the first frame
  for (auto _ : state) run_slice();
  if (app.error_log && app.error_log->size > 0) state.SkipWithError("the cart stopped with an error");
  if (pstate.machine_state != 1) state.SkipWithError("the cart is not running");
  zandev_machine_exit();
}
BENCHMARK(BM_DrawingHeavyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
