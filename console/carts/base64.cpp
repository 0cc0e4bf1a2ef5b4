/*
 * Converts bytes to base64 text and back in pieces of any size. A state record carries the
 * unfinished group between block calls: initialise it, make the block calls, and for encoding
 * finish with the blockend call, which flushes the rest. Each digit looks up the global mode
 * afresh, so changing it mid-stream would mix alphabets.
 */
#include "console/carts/base64.h"

int base64_mode = 0;

namespace {

constexpr char kAlphabet[2][65] = {
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-",
};

// The decoder's table follows the mode; it is rebuilt when the mode changed since.
signed char decode_table[256];
// Matches neither mode, so the first lookup builds the table.
int decode_table_mode = -1;

const char *alphabet() { return kAlphabet[base64_mode == 1 ? 1 : 0]; }

}  // namespace

void base64_init_encodestate(base64_encodestate *state) { *state = {}; }

char base64_encode_value(int value) { return value >= 0 && value <= 63 ? alphabet()[value] : '='; }

int base64_encode_block(const uint8_t *in, int n, char *out, base64_encodestate *state) {
  int len = 0;
  for (int i = 0; i < n; i++) {
    state->group = state->group << 8 | in[i];
    if (++state->pending < 3) continue;
    for (int shift = 18; shift >= 0; shift -= 6)
      out[len++] = base64_encode_value((int)(state->group >> shift & 63));
    *state = {};
  }
  return len;
}

int base64_encode_blockend(char *out, base64_encodestate *state) {
  int len = 0;
  // One leftover byte 0x4D is widened to 0x4D0000: digits 19 and 16, then two pads, giving "TQ==".
  if (state->pending > 0) {
    // The missing bytes count as zero; each one turns a digit into padding.
    const uint32_t v = state->group << 8 * (3 - state->pending);
    for (int k = 0; k < 4; k++)
      out[len++] = k <= state->pending ? base64_encode_value((int)(v >> (18 - 6 * k) & 63)) : '=';
  }
  *state = {};
  return len;
}

void base64_init_decodestate(base64_decodestate *state) { *state = {}; }

int base64_decode_value(int ch) {
  const int mode = base64_mode == 1 ? 1 : 0;
  if (decode_table_mode != mode) {
    for (signed char &v : decode_table) v = -1;
    for (int k = 0; k < 64; k++) decode_table[(unsigned char)kAlphabet[mode][k]] = (signed char)k;
    decode_table_mode = mode;
  }
  return ch >= 0 && ch <= 255 ? decode_table[ch] : -1;
}

int base64_decode_block(const char *in, int n, uint8_t *out, base64_decodestate *state) {
  int len = 0;
  for (int i = 0; i < n; i++) {
    const int v = base64_decode_value((unsigned char)in[i]);
    if (v < 0) continue;
    // At most 6 carried bits and 6 new ones matter, hence the 12-bit mask. "TQ" gives 19 << 6 | 16
    // = 1232; of its 12 bits, 1232 >> 4 = 77 goes out and 4 stay.
    state->acc = (state->acc << 6 | (uint32_t)v) & 0xFFF;
    state->bits += 6;
    if (state->bits >= 8) {
      state->bits -= 8;
      out[len++] = (uint8_t)(state->acc >> state->bits);
    }
  }
  return len;
}
