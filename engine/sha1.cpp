// SHA-1 in the shape of the published reference code: 64-byte blocks, 80 rounds, padding
// with the 64-bit big-endian bit length.
#include "engine/sha1.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void SHA1Reset(SHA1Context *ctx) {
  ctx->length_low = ctx->length_high = 0;
  ctx->block_index = 0;
  ctx->digest[0] = 0x67452301;
  ctx->digest[1] = 0xEFCDAB89;
  ctx->digest[2] = 0x98BADCFE;
  ctx->digest[3] = 0x10325476;
  ctx->digest[4] = 0xC3D2E1F0;
  ctx->computed = 0;
  ctx->corrupted = 0;
}

void SHA1ProcessMessageBlock(SHA1Context *ctx) {
  static constexpr uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
  uint32_t W[80];
  for (int t = 0; t < 16; t++)
    W[t] = (uint32_t{ctx->block[t * 4]} << 24) | (uint32_t{ctx->block[t * 4 + 1]} << 16) |
           (uint32_t{ctx->block[t * 4 + 2]} << 8) | uint32_t{ctx->block[t * 4 + 3]};
  for (int t = 16; t < 80; t++) W[t] = rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);

  uint32_t A = ctx->digest[0], B = ctx->digest[1], C = ctx->digest[2], D = ctx->digest[3], E = ctx->digest[4];
  // Five rounds at a time with the roles of the five words rotated instead of their values
  // moved; each of the four round functions gets its own loop.
  auto ch = [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | ((~b) & d); };
  auto parity = [](uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; };
  auto maj = [](uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (b & d) | (c & d); };
  auto five = [&](auto f, uint32_t k, int t) {
    E += rotl(A, 5) + f(B, C, D) + k + W[t];
    B = rotl(B, 30);
    D += rotl(E, 5) + f(A, B, C) + k + W[t + 1];
    A = rotl(A, 30);
    C += rotl(D, 5) + f(E, A, B) + k + W[t + 2];
    E = rotl(E, 30);
    B += rotl(C, 5) + f(D, E, A) + k + W[t + 3];
    D = rotl(D, 30);
    A += rotl(B, 5) + f(C, D, E) + k + W[t + 4];
    C = rotl(C, 30);
  };
  for (int t = 0; t < 20; t += 5) five(ch, K[0], t);
  for (int t = 20; t < 40; t += 5) five(parity, K[1], t);
  for (int t = 40; t < 60; t += 5) five(maj, K[2], t);
  for (int t = 60; t < 80; t += 5) five(parity, K[3], t);
  ctx->digest[0] += A;
  ctx->digest[1] += B;
  ctx->digest[2] += C;
  ctx->digest[3] += D;
  ctx->digest[4] += E;
  ctx->block_index = 0;
}

void SHA1Input(SHA1Context *ctx, const uint8_t *bytes, uint32_t length) {
  if (!length) return;
  if (ctx->computed) {
    ctx->corrupted = 1;
    return;
  }
  if (ctx->corrupted) return;
  // The bit count is kept in two 32-bit words; past 2^64 bits the context is corrupted.
  uint64_t bits = (uint64_t{ctx->length_high} << 32) | ctx->length_low;
  uint64_t added = uint64_t{length} * 8;
  if (bits + added < bits) {
    ctx->corrupted = 1;
    return;
  }
  bits += added;
  ctx->length_low = static_cast<uint32_t>(bits);
  ctx->length_high = static_cast<uint32_t>(bits >> 32);
  while (length) {
    uint32_t n = 64 - static_cast<uint32_t>(ctx->block_index);
    if (n > length) n = length;
    std::memcpy(ctx->block + ctx->block_index, bytes, n);
    ctx->block_index += static_cast<int32_t>(n);
    bytes += n;
    length -= n;
    if (ctx->block_index == 64) SHA1ProcessMessageBlock(ctx);
  }
}

void SHA1PadMessage(SHA1Context *ctx) {
  // The 0x80 marker goes right after the data; when the 8-byte length no longer fits in
  // this block, the block is finished with zeros and the length goes into the next one.
  if (ctx->block_index > 55) {
    ctx->block[ctx->block_index++] = 0x80;
    while (ctx->block_index < 64) ctx->block[ctx->block_index++] = 0;
    SHA1ProcessMessageBlock(ctx);
    while (ctx->block_index < 56) ctx->block[ctx->block_index++] = 0;
  } else {
    ctx->block[ctx->block_index++] = 0x80;
    while (ctx->block_index < 56) ctx->block[ctx->block_index++] = 0;
  }
  for (int i = 0; i < 4; i++) {
    ctx->block[56 + i] = static_cast<uint8_t>(ctx->length_high >> (24 - 8 * i));
    ctx->block[60 + i] = static_cast<uint8_t>(ctx->length_low >> (24 - 8 * i));
  }
  SHA1ProcessMessageBlock(ctx);
}

int SHA1Result(SHA1Context *ctx) {
  if (ctx->corrupted) return 0;
  if (!ctx->computed) {
    SHA1PadMessage(ctx);
    for (auto &b : ctx->block) b = 0;  // the message is not kept
    ctx->length_low = ctx->length_high = 0;
    ctx->computed = 1;
  }
  return 1;
}

int kelm_sha1(const void *data, uint32_t length, char *out) {
  SHA1Context ctx;
  SHA1Reset(&ctx);
  SHA1Input(&ctx, static_cast<const uint8_t *>(data), length);
  SHA1Result(&ctx);
  std::snprintf(out, 41, "%08x%08x%08x%08x%08x", ctx.digest[0], ctx.digest[1], ctx.digest[2], ctx.digest[3],
                ctx.digest[4]);
  return 1;
}
