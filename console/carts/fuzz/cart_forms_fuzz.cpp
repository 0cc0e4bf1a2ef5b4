// Fuzz target: any bytes as a cart file in every form the console opens by name (picture,
// text, ROM block, plain Lua), as a 32 KB block, and as the two texts of a web address.
//
// The first byte picks the one reader the rest goes to: every reader builds a whole cart, so
// an input that fed them all would pay for six carts to explore one.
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

// The file names, one for each form the console picks by name; the picture and text forms
// are told by their bytes under any of them.
constexpr const char *kFileNames[] = {"fuzz.kq.png", "fuzz.kq", "fuzz.kq.rom", "fuzz.lua"};
constexpr size_t kFileForms = sizeof kFileNames / sizeof kFileNames[0];
constexpr size_t kForms = kFileForms + 2;  // and the block, and the web address

}  // namespace

// A whole block is the longest input a form reads all of (a ROM file, a block); longer
// picture and text carts differ from a block's worth only in more of the same sections.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_default_max_len(argc, argv, 1 + KQ_BLOCK_SIZE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t input_size) {
  if (input_size < 1 || input_size > (1u << 19)) return 0;
  static const Setup setup;
  const size_t form = input[0] % kForms;
  const uint8_t *data = input + 1;
  const size_t size = input_size - 1;
  if (form < kFileForms) {
    load_as(setup, kFileNames[form], data, size);
    return 0;
  }
  zandev_cart *cart = setup.cart;
  if (!cart) return 0;
  if (form == kFileForms) {
    static std::vector<uint8_t> block(KQ_BLOCK_SIZE);
    std::fill(block.begin(), block.end(), 0);
    std::memcpy(block.data(), data, size < block.size() ? size : block.size());
    load_zandev_cart_32k(cart, block.data());
    return 0;
  }
  // The web address form: code text and sprite text, split at the first '&'.
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // a URL parameter holds no NUL
  const size_t amp = text.find('&');
  const std::string code = text.substr(0, amp);
  const std::string sprites = amp == std::string::npos ? "" : text.substr(amp + 1);
  load_data_from_url(cart, code.c_str(), sprites.c_str());
  return 0;
}
