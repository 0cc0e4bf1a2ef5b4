// The workstation's base64: its alphabet and the streaming encoder and decoder.
#include "workstation/fs/base64.h"

namespace tvfs {

namespace {

// Converts bytes to base64 text and back in chunks of any length, with a caller-owned state
// carrying the position in the group and the unfinished bits between calls. Encoding starts with
// an init, takes blocks in order and finishes with the block end, which writes the padding.
// Decoding needs only its init and blocks, and shares one reverse table built on first use.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
static_assert(sizeof kBase64Alphabet == 65);

void build_decode_mapping() {
  if (last_base64_mode == 1) return;
  for (int &m : decode_mapping) m = -1;
  for (int v = 0; v < 64; v++) decode_mapping[static_cast<uint8_t>(kBase64Alphabet[v])] = v;
  last_base64_mode = 1;
}

}  // namespace

int decode_mapping[256];
int last_base64_mode = 0;

// Values outside 0 to 63 give the padding character.
char base64_encode_value(int v) { return v >= 0 && v <= 63 ? kBase64Alphabet[v] : '='; }

int base64_decode_value(int ch) {
  build_decode_mapping();
  return ch >= 0 && ch <= 255 ? decode_mapping[ch] : -1;
}

void base64_init_encodestate(Base64EncodeState *state) {
  state->step = 0;
  state->pending = 0;
}

size_t base64_encode_block(const uint8_t *data, size_t len, char *out, Base64EncodeState *state) {
  char *o = out;
  int step = state->step;
  uint8_t pending = state->pending;
  for (size_t i = 0; i < len; i++) {
    uint8_t byte = data[i];
    switch (step) {
      case 0:
        *o++ = kBase64Alphabet[byte >> 2];
        // The low two bits wait, already shifted to the top of the next six-bit value: 0x4D emits
        // index 19 (T) and leaves 16.
        pending = static_cast<uint8_t>((byte & 0x03) << 4);
        step = 1;
        break;
      case 1:
        *o++ = kBase64Alphabet[pending | byte >> 4];
        pending = static_cast<uint8_t>((byte & 0x0F) << 2);
        step = 2;
        break;
      default:
        *o++ = kBase64Alphabet[pending | byte >> 6];
        *o++ = kBase64Alphabet[byte & 0x3F];
        pending = 0;
        step = 0;
        break;
    }
  }
  state->step = step;
  state->pending = pending;
  return static_cast<size_t>(o - out);
}

// Leaves the state as it is, so init must run before another stream. After the lone byte 0x4D it
// writes "Q==" and returns 3; no terminating zero is added.
size_t base64_encode_blockend(char *out, Base64EncodeState *state) {
  if (state->step == 0) return 0;
  out[0] = kBase64Alphabet[state->pending];
  out[1] = '=';
  if (state->step == 2) return 2;
  out[2] = '=';
  return 3;
}

void base64_init_decodestate(Base64DecodeState *state) {
  state->step = 0;
  state->byte = 0;
}

size_t base64_decode_block(const char *text, size_t len, uint8_t *out, Base64DecodeState *state) {
  build_decode_mapping();
  size_t n = 0;
  int step = state->step;
  uint8_t byte = state->byte;
  for (size_t i = 0; i < len; i++) {
    int v = decode_mapping[static_cast<uint8_t>(text[i])];
    // Padding, line breaks and other characters outside the alphabet are skipped without moving
    // the step.
    if (v < 0) continue;
    switch (step) {
      case 0:
        byte = static_cast<uint8_t>(v << 2);
        step = 1;
        break;
      case 1:
        out[n++] = static_cast<uint8_t>(byte | v >> 4);
        byte = static_cast<uint8_t>((v & 0x0F) << 4);
        step = 2;
        break;
      case 2:
        out[n++] = static_cast<uint8_t>(byte | v >> 2);
        byte = static_cast<uint8_t>((v & 0x03) << 6);
        step = 3;
        break;
      default:
        out[n++] = static_cast<uint8_t>(byte | v);
        byte = 0;
        step = 0;
        break;
    }
  }
  // The partial byte is written but not counted, so out needs room for one byte past the returned
  // length.
  if (step != 0) out[n] = byte;
  state->step = step;
  state->byte = byte;
  return n;
}

}  // namespace tvfs
