// MD5 over a block of bytes, as hexadecimal text.
#include "workstation/fs/md5.h"

#include <cstdint>
#include <cstring>

namespace tvfs {

namespace {

// Sine-derived constants, one per step: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left rotations: four per round, repeated across the round's sixteen steps.
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Folds one 64-byte block into the running state h. Blocks must arrive in message order, since
// each result is the starting state of the next.
void md5_block(uint32_t h[4], const uint8_t *block) {
  uint32_t m[16];
  for (int i = 0; i < 16; i++) {
    // Assembling each word from bytes fixes little-endian order on every host and lets block be
    // unaligned.
    const uint8_t *q = block + 4 * i;
    m[i] = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; i++) {
    int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Steps 16, 17, 18 pick words 1, 6, 11. The multipliers 5, 3 and 7 are odd, so each round
        // still uses all sixteen words once.
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    uint32_t sum = f + a + kMd5K[i] + m[g];
    int s = kMd5Shift[round][i % 4];
    // The old a is already in sum, so it can be overwritten; b must change last because c takes
    // its old value.
    a = d;
    d = c;
    c = b;
    // Shifts run from 4 to 23, so neither shift count reaches 32, which would be undefined.
    b = b + (sum << s | sum >> (32 - s));
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

}  // namespace

void md5(const void *data, size_t len, char *out) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t whole = len / 64;
  for (size_t i = 0; i < whole; i++) md5_block(h, p + 64 * i);
  // The tail: the remaining bytes, 0x80, zeros, and the length in bits as a 64-bit
  // little-endian number (the full width, so long inputs digest as everywhere else).
  uint8_t tail[128] = {};
  size_t rem = len % 64;
  // With len 0 this skips the copy, so data may then be null.
  if (rem != 0) std::memcpy(tail, p + 64 * whole, rem);
  tail[rem] = 0x80;
  // The 0x80 and the length take 9 bytes: a remainder of 55 just fills one block, 56 needs two.
  size_t tail_len = rem < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  for (int i = 0; i < 8; i++) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t off = 0; off < tail_len; off += 64) md5_block(h, tail + off);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; i++) {
    // Low byte first: a word 0x67452301 prints as "01234567".
    uint8_t byte = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    out[2 * i] = kHex[byte >> 4];
    out[2 * i + 1] = kHex[byte & 15];
  }
  out[32] = 0;
}

}  // namespace tvfs
