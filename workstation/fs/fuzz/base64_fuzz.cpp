// libFuzzer target: any bytes as base64 text, decoded in one call and in two (split where the
// first byte says) into a block of exactly the size the decoder asks for; then the same bytes
// encoded in two calls must decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base64.h"

namespace {

// Room the decoder asks for: (3 * len + 3) / 4 + 1 bytes.
size_t decode_room(size_t len) { return (3 * len + 3) / 4 + 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  size_t len = size - 1;
  size_t cut = data[0] % size;  // 0 to len

  std::vector<uint8_t> whole(decode_room(len));
  Base64DecodeState st;
  base64_init_decodestate(&st, Base64Alphabet::web);
  size_t n = base64_decode_block(text, len, whole.data(), &st);

  // Two calls, the second continuing where the first left its open byte.
  std::vector<uint8_t> split(decode_room(len));
  base64_init_decodestate(&st, Base64Alphabet::web);
  size_t n1 = base64_decode_block(text, cut, split.data(), &st);
  // The continuing call needs only the room of its own text, whatever the state holds.
  std::vector<uint8_t> rest(decode_room(len - cut));
  size_t n2 = base64_decode_block(text + cut, len - cut, rest.data(), &st);
  if (n1 + n2 != n || std::memcmp(split.data(), whole.data(), n1) != 0 ||
      std::memcmp(rest.data(), whole.data() + n1, n2) != 0) {
    abort();
  }

  // Encode the input bytes in two calls and decode them back.
  std::vector<char> enc((len + 2) / 3 * 4);
  Base64EncodeState es;
  base64_init_encodestate(&es, Base64Alphabet::web);
  size_t m = base64_encode_block(data + 1, cut, enc.data(), &es);
  m += base64_encode_block(data + 1 + cut, len - cut, enc.data() + m, &es);
  m += base64_encode_blockend(enc.data() + m, &es);
  if (m != enc.size()) abort();
  std::vector<uint8_t> back(decode_room(m));
  base64_init_decodestate(&st, Base64Alphabet::web);
  size_t k = base64_decode_block(enc.data(), m, back.data(), &st);
  if (k != len || (len > 0 && std::memcmp(back.data(), data + 1, len) != 0)) abort();
  return 0;
}
