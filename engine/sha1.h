// SHA-1 (FIPS 180-1) of byte ranges, as 40 lower-case hexadecimal characters.
#pragma once
#include <cstdint>

struct SHA1Context {
  uint32_t digest[5];
  uint32_t length_low, length_high;  // message length in bits
  uint8_t block[64];
  int32_t block_index;
  int32_t computed;
  int32_t corrupted;
};

// Writes the digest text of `length` bytes at data into out (at least 41 bytes); returns 1.
int kelm_sha1(const void *data, uint32_t length, char *out);

void SHA1Reset(SHA1Context *ctx);
void SHA1Input(SHA1Context *ctx, const uint8_t *bytes, uint32_t length);
// 1 when the digest is ready, 0 when the context is corrupted (more than 2^64 bits, or input
// after the result).
int SHA1Result(SHA1Context *ctx);
void SHA1PadMessage(SHA1Context *ctx);
void SHA1ProcessMessageBlock(SHA1Context *ctx);
