// The code editor's drawing: a full code view of a 64 KB cart, recoloured (after an edit) and
// from the colour cache (every other frame). Without the data file the view has no font, so
// the glyphs themselves are not drawn; the walk, the tokeniser and the backgrounds are.
#include <benchmark/benchmark.h>

#include <string>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/runtime/machine.h"
#include "engine/gfx.h"

namespace {

struct CodeView {
  ctext *field;
  CodeView() {
    if (!cart_state.cart) cart_state.cart = kelm_create_zandev_cart();
    zandev_machine_init();
    std::string code;
    while (code.size() < 65535)
      code +=
          "function f(a, b) local t = {1, 2, 3} if a >= b then return a - b end -- note\n"
          "x ..= \"text\" y = 0x1f.8 + -1 z = [[long]] end\n";
    field = code_tab(0);
    field->capacity = 65535;
    ctext_set_text(field, code.substr(0, 65535).c_str());
    field->scroll_y = 6 * 400;  // somewhere in the middle
  }
  ~CodeView() { zandev_machine_exit(); }
  void draw() { draw_code(pstate.displays[0], 0, 8, 128, 113, field); }
};

void BM_DrawCodeViewRecoloured(benchmark::State &state) {
  CodeView v;
  for (auto _ : state) {
    invalidate_ctext_colors();
    v.draw();
  }
}
BENCHMARK(BM_DrawCodeViewRecoloured);

void BM_DrawCodeViewCached(benchmark::State &state) {
  CodeView v;
  v.draw();
  for (auto _ : state) v.draw();
}
BENCHMARK(BM_DrawCodeViewCached);

}  // namespace

BENCHMARK_MAIN();
