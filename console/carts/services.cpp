// The stand-ins of the carts' service tables, and the tables in force.
#include "console/carts/services.h"

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/working_cart.h"

namespace {

// No browser: the set base name.
const char *set_output_basename() { return output_basename; }

constexpr CartMachineServices standin_machine = [] {
  CartMachineServices t = doing_nothing<CartMachineServices>();
  t.peek = [](int a) { return zandev_cart_peek(cart_state.cart, a); };
  t.poke = [](int a, int v) { zandev_cart_poke(cart_state.cart, a, v); };
  return t;
}();

constexpr CartNamingServices standin_naming = {
    .get_output_file_name_base = set_output_basename,
    .screenshot_scale = [] { return 1; },
};

}  // namespace

// No sound engine: nothing plays from a cart record, and no mixer reads sound data.
constinit ServiceTable<CartAudioServices> cart_audio(doing_nothing<CartAudioServices>());
// No code tabs, so the working cart's code is the only copy; nothing follows the working cart or
// keeps a pointer to a cart record; cart files copy the working cart's bytes.
constinit ServiceTable<CartMachineServices> cart_machine(standin_machine);
constinit ServiceTable<CartNamingServices> cart_naming(standin_naming);
