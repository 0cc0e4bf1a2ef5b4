// The stand-ins of the carts' service tables, and the tables in force.
#include "console/carts/services.h"

#include "console/carts/cart_files.h"

namespace {

// No browser: the set base name.
const char *set_output_basename() { return output_basename; }

constexpr CartNamingServices standin_naming = {
    .get_output_file_name_base = set_output_basename,
};

}  // namespace

// No sound engine: nothing plays from a cart record, and no mixer reads sound data.
constinit ServiceTable<CartAudioServices> cart_audio(doing_nothing<CartAudioServices>());
// No code tabs, so the working cart's code is the only copy; nothing follows the working cart or
// keeps a pointer to a cart record.
constinit ServiceTable<CartMachineServices> cart_machine(doing_nothing<CartMachineServices>());
constinit ServiceTable<CartNamingServices> cart_naming(standin_naming);
