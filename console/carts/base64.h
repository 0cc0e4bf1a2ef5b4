#pragma once
// The console's base64: an incremental encoder and decoder that carry a partial group from
// one block call to the next. Mode 0 (the default) uses the standard alphabet with "+" and
// "/"; mode 1, the web-address alphabet, ends in "_" (62) and "-" (63). "=" pads the last
// group; no line breaks are written, and the decoder skips every character outside the
// active alphabet (padding, white space, bytes of 0x80 and more).
#include <cstdint>

extern int base64_mode;  // 0 standard alphabet, 1 web-address alphabet

struct base64_encodestate {
  int pending;     // bytes of the current group already taken: 0, 1 or 2
  uint32_t group;  // their bits, the first byte highest
};

struct base64_decodestate {
  int bits;      // bits carried over from earlier characters: 0, 2, 4 or 6
  uint32_t acc;  // those bits in the low end
};

void base64_init_encodestate(base64_encodestate *state);
// The digit of value 0-63 in the active alphabet; anything above 63 gives "=".
char base64_encode_value(int value);
// Encodes n bytes; writes at most 4 * ((n + 2) / 3) characters (no terminator) and returns
// how many.
int base64_encode_block(const uint8_t *in, int n, char *out, base64_encodestate *state);
// Completes a partial group with "=" padding: at most 4 characters (no terminator).
int base64_encode_blockend(char *out, base64_encodestate *state);

void base64_init_decodestate(base64_decodestate *state);
// The value 0-63 of a character in the active alphabet, -1 for any other.
int base64_decode_value(int ch);
// Decodes n characters; writes at most 3 * n / 4 + 1 bytes and returns how many.
int base64_decode_block(const char *in, int n, uint8_t *out, base64_decodestate *state);
