// Text codecs and digests shared by the storage layer and the system API: the workstation's
// base64 (its own alphabet), host text (UTF-8, UTF-16, UTF-32) to and from the 8-bit
// character set, MD5 as hexadecimal text, and QOI images.
//
// Nothing here fails on content: base64 decoding skips what is not in the alphabet, host text
// passes unlisted bytes through. The QOI codec refuses bad headers with NULL. Main thread only
// (the base64 reverse table is built on first use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct Buffer;  // workstation/kernel/buffer.h

namespace tvfs {

// ---- base64 ----------------------------------------------------------------------------------
// Alphabet, values 0 to 63: A-Z, a-z, 0-9, "_" (62), "-" (63). RFC 4648 bit layout: three bytes
// make four characters, most significant bits first; a last group of one byte ends "==", of two
// bytes "=". No line breaks are written.

struct Base64EncodeState {
  int step;         // bytes of the current three-byte group already taken: 0, 1 or 2
  uint8_t pending;  // bits of the next character not yet complete, already in place
};

struct Base64DecodeState {
  int step;      // characters of the current four-character group already taken: 0 to 3
  uint8_t byte;  // the byte being assembled
};

// Reverse table of the alphabet, -1 for every byte outside it; built on first use, which
// last_base64_mode records (0 before, 1 after).
extern int decode_mapping[256];
extern int last_base64_mode;

void base64_init_encodestate(Base64EncodeState *state);
// Encodes len bytes and returns the characters written: four per complete group, and one or
// two for a group still open at the end (its remaining bits stay in the state). A later call
// continues the same stream. Needs room for (len + 2) / 3 * 4 characters.
size_t base64_encode_block(const uint8_t *data, size_t len, char *out, Base64EncodeState *state);
// Closes an open group: its last character and "==" (after one byte) or "=" (after two);
// returns 3, 2, or 0 for a complete group. Neither call writes a terminating zero.
size_t base64_encode_blockend(char *out, Base64EncodeState *state);
// The alphabet character of v, "=" for any value outside 0 to 63.
char base64_encode_value(int v);

void base64_init_decodestate(Base64DecodeState *state);
// Takes 6 bits from every alphabet character of the len bytes of text and skips every other
// byte ("=", blanks, line breaks, "+" and "/" too). Returns the complete bytes written. While a
// group is open, the byte being assembled is also stored just after them, where a continuing
// call writes next: out needs room for (3 * len + 3) / 4 + 1 bytes.
size_t base64_decode_block(const char *text, size_t len, uint8_t *out, Base64DecodeState *state);
// The value of an alphabet character, -1 for any other byte (or a value outside 0 to 255).
int base64_decode_value(int ch);

// ---- host text ---------------------------------------------------------------------------------
// The 8-bit set agrees with ASCII for 32 to 126 and keeps tab, line feed and carriage return;
// the other codes stand for superscript digits, symbols, kana and glyphs (tables in misc.cpp).

// Converts host text to the 8-bit set, appending to out. A byte-order mark picks UTF-16 or
// UTF-32 (only the low-order byte of each unit is converted); otherwise the text is UTF-8 or
// plain 8-bit. Carriage returns are dropped; listed characters become their codes; anything
// else passes through byte by byte. Returns the length actually converted: in UTF-8 or plain
// text a last byte of 0x80 or above that follows an ASCII byte is a cut character, which is
// dropped (one byte shorter) and logged.
size_t decode_host_text(std::span<const uint8_t> text, std::string &out);

// Converts zero-terminated text in the 8-bit set to UTF-8, appending to out. Every code from 1
// to 255 has its character; "A" to "Z" stay ASCII.
void encode_host_text(const char *text, std::string &out);

// The same over Buffers (allocation group 105); the caller destroys the result.
// decode_host_text: the text's bytes up to its length, converted into a new Buffer (cursor at
// its end); a dropped cut character shortens the argument's length by one. NULL for NULL.
Buffer *decode_host_text(Buffer *text);
// encode_host_text: the UTF-8 form in a new Buffer (cursor at its end). NULL for NULL, and
// when the UTF-8 form would not fit a Buffer (2 GiB).
Buffer *encode_host_text(const char *text);

// ---- MD5 ---------------------------------------------------------------------------------------
// Writes the digest of len bytes as 32 lower-case hexadecimal digits and a zero (33 bytes).
void md5(const void *data, size_t len, char *out);

// ---- QOI images --------------------------------------------------------------------------------

struct QoiDescription {
  uint32_t width;
  uint32_t height;
  uint8_t channels;    // 3 (RGB) or 4 (RGBA)
  uint8_t colorspace;  // 0 sRGB with linear alpha, 1 all channels linear
};

// Pixel limit of both directions: an image is refused when height >= 400,000,000 / width.
constexpr uint32_t kQoiPixelsMax = 400000000;
// The decoder also refuses images of more pixels than the largest typed array holds
// (4096 x 4096), so a 22-byte file cannot make the host allocate gigabytes.
constexpr uint64_t kQoiDecodeMaxPixels = 4096u * 4096u;

// Encodes row-major pixels (desc->channels bytes each) into a new malloc'd block and stores its
// length in out_len. NULL for a missing argument, a zero width or height, channels other than
// 3 or 4, a colourspace above 1, an image over the pixel limit, or a failed allocation.
uint8_t *qoi_encode(const uint8_t *pixels, const QoiDescription *desc, size_t *out_len);

// Decodes size bytes into new malloc'd row-major pixels of `channels` bytes each (3 or 4; 0
// takes the image's own) and fills desc from the header. NULL for 21 bytes or fewer, a wrong
// magic, a bad header field, an image over either pixel limit, other requested channels, or a
// failed allocation. A chunk stream that ends early repeats its last pixel to the end.
uint8_t *qoi_decode(const uint8_t *data, size_t size, QoiDescription *desc, int channels);

}  // namespace tvfs
