// Cart hex files: a cart file as "[cart]" hex text and back.
#include "console/shell/cart_hex.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/runtime/services.h"
#include "console/shell/hex_text.h"
#include "console/shell/services.h"
#include "engine/save.h"

namespace {

using kq_hex::hex2;
using kq_hex::HexReader;

// Sizes the read buffer, so a single fread can take at most 1 MiB.
constexpr int kMaxCartFile = 1048576;

}  // namespace

// Each byte becomes two hex digits between the tags, so the bytes 01 20 give "[cart]0120[/cart]".
int convert_binary_file_to_hex(const char *source, const char *destination) {
  FILE *in = fopen(source, "rb");
  if (!in) return 1;
  std::vector<uint8_t> bytes(kMaxCartFile);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
  fclose(in);
  std::string s = "[cart]";
  // Two digits a byte, and the 16 spare characters cover the 13 of both tags.
  s.reserve(bytes.size() * 2 + 16);
  for (uint8_t b : bytes) hex2(s, b);
  s += "[/cart]";
  return kelm_save_bytes(destination, s.data(), s.size()) == 0 ? 0 : 2;
}

// The text must begin with the six-character tag, which is skipped unread. Decoding stops at the
// closing bracket or when fewer than two digits remain. Null text, or text with nothing after the
// tag, produces an empty file.
int convert_hex_to_binary_file(const char *text, const char *destination) {
  std::vector<uint8_t> bytes;
  if (text && strlen(text) > 6) {
    HexReader r{text + 6};
    while (r.p[0] && r.p[0] != '[' && r.p[1] && r.p[1] != '[') bytes.push_back((uint8_t)r.byte());
  }
  return kelm_save_bytes(destination, bytes.data(), bytes.size()) == 0 ? 0 : 1;
}

void zandev_install_cart_hex_files() {
  // Other providers fill the rest of this table: only these entries change here.
  zandev_library.install_entries([](LibraryServices &library) {
    library.zandev_hex_to_binary_file = convert_hex_to_binary_file;
    library.zandev_binary_to_hex_file = convert_binary_file_to_hex;
  });
}
