// What the cart code needs of the layers above it. Only the engine and the script language lie
// below the carts, so the sound engine and the machine reach down into them through these
// tables, which each installs at start-up. Until a provider installs its table the stand-ins
// below are in force; each says what it does.
#pragma once

#include "engine/services.h"

struct cvok;
struct zandev_cart;
struct sfx_record;

// The sound engine: it stops what plays from a cart record before the record's memory goes, and
// keeps its mixer out while a cart's sound data is read (its counted audio lock).
// Stand-ins: a program without a sound engine plays nothing from a cart, so nothing is stopped
// and there is no mixer to keep out.
struct CartAudioServices {
  void (*stop_song)(zandev_cart *cart);
  void (*stop_sfx)(sfx_record *sfx);
  void (*lock_audio)();
  void (*unlock_audio)();
};
extern ServiceTable<CartAudioServices> cart_audio;

// The machine: it keeps the code editor's tabs in step with the working cart's code, puts the
// map editor's lifted cells back into the map before a save, hears of a newly prepared working
// cart (the editors start over on it, the window title names it), forgets a cart record that
// is destroyed and holds the console font that picture carts are lettered in.
// Stand-ins: without tabs the working cart's code is the only copy of the code, so there is
// nothing to merge or split; without editors no cells are lifted; nothing else follows the
// working cart or keeps a destroyed record; without a console font (null) picture carts are
// lettered in the engine's own font.
struct CartMachineServices {
  void (*merge_code_from_tabs)();  // the tabs written back into the working cart's code
  void (*drop_floating_map_cells)();
  void (*split_code_to_tabs)();  // the working cart's code handed out to the tabs
  void (*working_cart_replaced)(zandev_cart *cart);
  void (*forget_cart)(zandev_cart *cart);
  cvok *(*console_font)();
  // The memory a cart's cstore and reload copy from and to (address and value masked to 16
  // and 8 bits). Stand-ins: without a machine, the working cart's own bytes.
  int (*peek)(int address);
  void (*poke)(int address, int value);
};
extern ServiceTable<CartMachineServices> cart_machine;

// The cart browser: output files (captures, exports) are named after the working cart, or after
// the library cart that runs; a screenshot asked for at no scale of its own takes the person's
// screenshot_scale setting. Stand-ins: without a browser the base name is `output_basename`, and
// without settings a screenshot is at the screen's own size (1).
struct CartNamingServices {
  const char *(*get_output_file_name_base)();
  int (*screenshot_scale)();
};
extern ServiceTable<CartNamingServices> cart_naming;

// Holds the sound engine's audio lock for a scope.
struct ZandevAudioLock {
  ZandevAudioLock() { cart_audio().lock_audio(); }
  ~ZandevAudioLock() { cart_audio().unlock_audio(); }
  ZandevAudioLock(const ZandevAudioLock &) = delete;
  ZandevAudioLock &operator=(const ZandevAudioLock &) = delete;
};
