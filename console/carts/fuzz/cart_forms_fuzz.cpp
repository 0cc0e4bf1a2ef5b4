// Fuzz target: any bytes as a cart file in every form the console opens by name (picture,
// text, ROM block, plain Lua), as a 32 KB block, and as the two texts of a web address.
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

const std::string &folder() {
  static const std::string dir = fuzz_folder("kq_cart_fuzz");
  return dir;
}

void load_as(const char *name, const uint8_t *data, size_t size) {
  const std::string path = fuzz_write_file(folder() + "/" + name, data, size);
  CartNotes notes;
  kelm_destroy_zandev_cart(load_zandev_cart_any_format(path.c_str(), &notes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 19)) return 0;
  for (const char *name : {"fuzz.kq.png", "fuzz.kq", "fuzz.kq.rom", "fuzz.lua"}) load_as(name, data, size);

  std::vector<uint8_t> block(KQ_BLOCK_SIZE, 0);
  std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  if (zandev_cart *cart = kelm_create_zandev_cart()) {
    load_zandev_cart_32k(cart, block.data());
    // The web address form: code text and sprite text, split at the first '&'.
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // a URL parameter holds no NUL
    const size_t amp = text.find('&');
    const std::string code = text.substr(0, amp);
    const std::string sprites = amp == std::string::npos ? "" : text.substr(amp + 1);
    load_data_from_url(cart, code.c_str(), sprites.c_str());
    kelm_destroy_zandev_cart(cart);
  }
  return 0;
}
