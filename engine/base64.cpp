// Base64 of both programs: the two alphabets and the streaming encoder and decoder.
#include "engine/base64.h"

#include <array>

namespace {

// A character's index in its row is its 6-bit value, and digits() and values() choose the row; 65
// leaves room for the literal's terminating zero.
constexpr char kAlphabets[2][65] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-",
};

// Reverse tables, -1 for every byte outside the alphabet; made at compile time, so the coder
// keeps no state of its own and any thread may use it.
constexpr std::array<std::array<int8_t, 256>, 2> kValues = [] {
  std::array<std::array<int8_t, 256>, 2> t{};
  for (int a = 0; a < 2; a++) {
    // The fill comes first because 0 is a real value, that of "A": an entry left at zero would
    // decode as six zero bits instead of being skipped.
    t[a].fill(-1);
    for (int v = 0; v < 64; v++) t[a][static_cast<uint8_t>(kAlphabets[a][v])] = static_cast<int8_t>(v);
  }
  return t;
}();

const char *digits(Base64Alphabet a) { return kAlphabets[a == Base64Alphabet::web ? 1 : 0]; }
const std::array<int8_t, 256> &values(Base64Alphabet a) { return kValues[a == Base64Alphabet::web ? 1 : 0]; }

}  // namespace

char base64_encode_value(int v, Base64Alphabet alphabet) {
  return v >= 0 && v <= 63 ? digits(alphabet)[v] : '=';
}

int base64_decode_value(int ch, Base64Alphabet alphabet) {
  return ch >= 0 && ch <= 255 ? values(alphabet)[ch] : -1;
}

void base64_init_encodestate(Base64EncodeState *state, Base64Alphabet alphabet) {
  *state = {alphabet, BASE64_ENCODE_GROUP_START, 0};
}

// Example: "Man" is 0x4D 0x61 0x6E. The first byte gives 19 "T" and leaves 16 pending; the second
// gives 16 | 6 = 22 "W" and leaves 4; the third gives 4 | 1 = 5 "F" and then 46 "u".
size_t base64_encode_block(const uint8_t *data, size_t len, char *out, Base64EncodeState *state) {
  const char *digit = digits(state->alphabet);
  char *o = out;
  int step = state->step;
  uint8_t pending = state->pending;
  for (size_t i = 0; i < len; i++) {
    uint8_t byte = data[i];
    switch (step) {
      case BASE64_ENCODE_GROUP_START:
        *o++ = digit[byte >> 2];
        pending = static_cast<uint8_t>((byte & 0x03) << 4);
        step = BASE64_ENCODE_ONE_BYTE;
        break;
      case BASE64_ENCODE_ONE_BYTE:
        *o++ = digit[pending | byte >> 4];
        pending = static_cast<uint8_t>((byte & 0x0F) << 2);
        step = BASE64_ENCODE_TWO_BYTES;
        break;
      default:
        *o++ = digit[pending | byte >> 6];
        *o++ = digit[byte & 0x3F];
        pending = 0;
        step = BASE64_ENCODE_GROUP_START;
        break;
    }
  }
  state->step = step;
  state->pending = pending;
  return static_cast<size_t>(o - out);
}

// After "M" alone the block call wrote "T" and left 16 pending, which gives "Q" here: "TQ==". The
// state is left as it was, so a new stream starts with base64_init_encodestate.
size_t base64_encode_blockend(char *out, Base64EncodeState *state) {
  if (state->step == BASE64_ENCODE_GROUP_START) return 0;
  out[0] = digits(state->alphabet)[state->pending];
  out[1] = '=';
  if (state->step == BASE64_ENCODE_TWO_BYTES) return 2;
  out[2] = '=';
  return 3;
}

void base64_init_decodestate(Base64DecodeState *state, Base64Alphabet alphabet) {
  *state = {alphabet, BASE64_DECODE_GROUP_START, 0};
}

size_t base64_decode_block(const char *text, size_t len, uint8_t *out, Base64DecodeState *state) {
  const std::array<int8_t, 256> &decode_mapping = values(state->alphabet);
  size_t n = 0;
  int step = state->step;
  uint8_t byte = state->byte;
  for (size_t i = 0; i < len; i++) {
    // Plain char may be signed; without the cast a byte of 0x80 or more could index before the
    // table.
    int v = decode_mapping[static_cast<uint8_t>(text[i])];
    // Skipping leaves step and byte alone, so a line break inside a group changes nothing. "="
    // does not close a group either: text after it continues that group unless the state is
    // initialised again.
    if (v < 0) continue;
    switch (step) {
      case BASE64_DECODE_GROUP_START:
        byte = static_cast<uint8_t>(v << 2);
        step = BASE64_DECODE_ONE_CHAR;
        break;
      case BASE64_DECODE_ONE_CHAR:
        out[n++] = static_cast<uint8_t>(byte | v >> 4);
        byte = static_cast<uint8_t>((v & 0x0F) << 4);
        step = BASE64_DECODE_TWO_CHARS;
        break;
      case BASE64_DECODE_TWO_CHARS:
        out[n++] = static_cast<uint8_t>(byte | v >> 2);
        byte = static_cast<uint8_t>((v & 0x03) << 6);
        step = BASE64_DECODE_THREE_CHARS;
        break;
      default:
        out[n++] = static_cast<uint8_t>(byte | v);
        byte = 0;
        step = BASE64_DECODE_GROUP_START;
        break;
    }
  }
  // n does not count this byte: "TQ==" returns 1 with 77 in out[0], and out[1] gets the held 0.
  if (step != BASE64_DECODE_GROUP_START) out[n] = byte;
  state->step = step;
  state->byte = byte;
  return n;
}
