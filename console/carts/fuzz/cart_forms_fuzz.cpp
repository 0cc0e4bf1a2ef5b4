// Fuzz target: any bytes as a cart file in every form the console opens by name (picture,
// text, ROM block, plain Lua), as a 32 KB block, and as the two texts of a web address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/notes.h"
#include "engine/fuzz/fuzz_files.h"

namespace {

// Made once for the whole run: the folder, and the cart the block and the web address are
// read into (each read replaces the whole cart).
struct Setup {
  std::string folder = fuzz_folder("kq_cart_fuzz");
  zandev_cart *cart = kelm_create_zandev_cart();
};

void load_as(const Setup &setup, const char *name, const uint8_t *data, size_t size) {
  const std::string path = fuzz_write_file(setup.folder + "/" + name, data, size);
  CartNotes notes;
  kelm_destroy_zandev_cart(load_zandev_cart_any_format(path.c_str(), &notes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 19)) return 0;
  static const Setup setup;
  for (const char *name : {"fuzz.kq.png", "fuzz.kq", "fuzz.kq.rom", "fuzz.lua"})
    load_as(setup, name, data, size);

  static std::vector<uint8_t> block(KQ_BLOCK_SIZE);
  std::fill(block.begin(), block.end(), 0);
  std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  if (zandev_cart *cart = setup.cart) {
    load_zandev_cart_32k(cart, block.data());
    // The web address form: code text and sprite text, split at the first '&'.
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // a URL parameter holds no NUL
    const size_t amp = text.find('&');
    const std::string code = text.substr(0, amp);
    const std::string sprites = amp == std::string::npos ? "" : text.substr(amp + 1);
    load_data_from_url(cart, code.c_str(), sprites.c_str());
  }
  return 0;
}
