// The stand-ins of the carts' service tables, and the tables in force.
#include "console/carts/services.h"

#include "console/carts/cart_files.h"

namespace {

// No sound engine: nothing plays from a cart record, and no mixer reads sound data.
void no_song_to_stop(zandev_cart *) {}
void no_sfx_to_stop(sfx_record *) {}
void no_mixer_to_lock() {}

// No code tabs: the working cart's code is the only copy.
void no_tabs() {}
// Nothing follows the working cart or keeps a pointer to a cart record.
void nothing_follows(zandev_cart *) {}

constexpr CartAudioServices standin_audio = {
    .stop_song = no_song_to_stop,
    .stop_sfx = no_sfx_to_stop,
    .lock_audio = no_mixer_to_lock,
    .unlock_audio = no_mixer_to_lock,
};
constexpr CartMachineServices standin_machine = {
    .merge_code_from_tabs = no_tabs,
    .split_code_to_tabs = no_tabs,
    .working_cart_replaced = nothing_follows,
    .forget_cart = nothing_follows,
};

// No browser: the set base name.
const char *set_output_basename() { return output_basename; }

constexpr CartNamingServices standin_naming = {
    .get_output_file_name_base = set_output_basename,
};

}  // namespace

constinit ServiceTable<CartAudioServices> cart_audio(standin_audio);
constinit ServiceTable<CartMachineServices> cart_machine(standin_machine);
constinit ServiceTable<CartNamingServices> cart_naming(standin_naming);
