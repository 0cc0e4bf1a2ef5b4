// The workstation's base64 on whole strings, for the tests that encode or decode in one go.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base64.h"

inline std::string b64(const std::string &bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '?');
  Base64EncodeState st;
  base64_init_encodestate(&st, Base64Alphabet::web);
  size_t n =
      base64_encode_block(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out.data(), &st);
  n += base64_encode_blockend(out.data() + n, &st);
  EXPECT_EQ(n, out.size());
  return out.substr(0, n);
}

// The output buffer is exactly as large as the header asks, so ASan sees any write past it.
inline std::string unb64(const std::string &text) {
  std::vector<uint8_t> out((3 * text.size() + 3) / 4 + 1);
  Base64DecodeState st;
  base64_init_decodestate(&st, Base64Alphabet::web);
  const size_t n = base64_decode_block(text.data(), text.size(), out.data(), &st);
  return std::string(out.begin(), out.begin() + static_cast<long>(n));
}
