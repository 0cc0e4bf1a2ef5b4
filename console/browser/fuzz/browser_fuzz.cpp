// Fuzz target: any bytes as the browser's files from outside: the favourites file, a list
// page picture of the cart library, and a cart-info reply read into an item.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/browser/browser.h"
#include "engine/fuzz/fuzz_files.h"
#include "engine/stable.h"

namespace {

std::string write_temp(const char *name, const uint8_t *data, size_t size) {
  static const std::string dir = fuzz_folder("kq_browser_fuzz");
  return fuzz_write_file(dir + "/" + name, data, size);
}

}  // namespace

// A favourites file of hundreds of carts and any cart-info reply fit; a list page's cells are
// reached only from a whole picture, which mutation does not make (the picture decoder has
// its own target), and the key/value reader's cost grows with the square of its lines.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_default_max_len(argc, argv, 16 * 1024);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  browse_list_record list{};
  list.name = "fav";
  populate_browse_list_from_text_file(&list, write_temp("favourites.txt", data, size).c_str());
  list.name = "new";
  populate_browse_list_from_png_file(&list, write_temp("page.pip.png", data, size).c_str(), 0);
  populate_browse_list_from_png_file(&list, write_temp("page.pip.png", data, size).c_str(), 1);
  clear_browse_list(&list);
  free(list.items);  // a list's storage is kept for the program's life; this one is the target's
  if (KelmStringTable *t = kelm_load_stable_config(write_temp("cart.nfo", data, size).c_str())) {
    browse_item item{};
    set_item_from_nfo(&item, t);
    kelm_destroy_stable(t);
  }
  return 0;
}
