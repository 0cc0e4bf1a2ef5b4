// Base64 of both programs: a streaming encoder and decoder in one of two alphabets.
//
// Decoding never fails on content: it skips what is not in the alphabet.
#pragma once

#include <cstddef>
#include <cstdint>

// The two alphabets share A-Z, a-z, 0-9 for values 0 to 61 and differ in the last two: the
// standard one has "+" (62) and "/" (63), the web one, safe in web addresses and file names,
// "_" (62) and "-" (63). RFC 4648 bit layout: three bytes make four characters, most
// significant bits first; a last group of one byte ends "==", of two bytes "=". No line breaks
// are written.
enum class Base64Alphabet : uint8_t { standard, web };

// Where the encoder stands in the current three-byte group: the bytes already taken.
enum Base64EncodeStep : int {
  BASE64_ENCODE_GROUP_START = 0,  // no byte taken: no bits pending
  BASE64_ENCODE_ONE_BYTE = 1,     // one byte taken: 2 bits pending
  BASE64_ENCODE_TWO_BYTES = 2,    // two bytes taken: 4 bits pending
};

// Where the decoder stands in the current four-character group: the characters already taken.
enum Base64DecodeStep : int {
  BASE64_DECODE_GROUP_START = 0,  // no character taken
  BASE64_DECODE_ONE_CHAR = 1,     // 6 bits of the first byte held
  BASE64_DECODE_TWO_CHARS = 2,    // 4 bits of the second byte held
  BASE64_DECODE_THREE_CHARS = 3,  // 2 bits of the third byte held
};

struct Base64EncodeState {
  Base64Alphabet alphabet;
  int step;         // Base64EncodeStep
  uint8_t pending;  // bits of the next character not yet complete, already in place
};

struct Base64DecodeState {
  Base64Alphabet alphabet;
  int step;      // Base64DecodeStep
  uint8_t byte;  // the byte being assembled
};

void base64_init_encodestate(Base64EncodeState *state, Base64Alphabet alphabet);
// Encodes len bytes and returns the characters written: four per complete group, and one or
// two for a group still open at the end (its remaining bits stay in the state). A later call
// continues the same stream. Needs room for (len + 2) / 3 * 4 characters.
size_t base64_encode_block(const uint8_t *data, size_t len, char *out, Base64EncodeState *state);
// Closes an open group: its last character and "==" (after one byte) or "=" (after two);
// returns 3, 2, or 0 for a complete group. Neither call writes a terminating zero.
size_t base64_encode_blockend(char *out, Base64EncodeState *state);
// The alphabet character of v, "=" for any value outside 0 to 63.
char base64_encode_value(int v, Base64Alphabet alphabet);

void base64_init_decodestate(Base64DecodeState *state, Base64Alphabet alphabet);
// Takes 6 bits from every alphabet character of the len bytes of text and skips every other
// byte ("=", blanks, line breaks, the other alphabet's last two, bytes of 0x80 and more).
// Returns the complete bytes written. While a group is open, the byte being assembled is also
// stored just after them, where a continuing call writes next: out needs room for
// (3 * len + 3) / 4 + 1 bytes.
size_t base64_decode_block(const char *text, size_t len, uint8_t *out, Base64DecodeState *state);
// The value of an alphabet character, -1 for any other byte (or a value outside 0 to 255).
int base64_decode_value(int ch, Base64Alphabet alphabet);
