// Files dropped on the window: carts are loaded through "load @dropped", pictures go into the
// sprite editor's sheet or to the serial image channel, other files to the serial file channel.
#pragma once

// Acts on the engine's dropped-file path, once per update, and clears it.
void handle_dropped_file();
// Hands the cart waiting in the dropped-cart slot to the caller (null when none waits).
struct zandev_cart;
zandev_cart *zandev_take_dropped_cart();
// Installs the dropped-cart slot into the runtime's library table.
void zandev_install_drop_services();
