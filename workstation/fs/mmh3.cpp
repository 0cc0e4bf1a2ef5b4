/*
 * Turns a byte buffer and a seed into a 4- or 16-byte hash whose bytes are the same on hosts of
 * either byte order. The three hash functions share one path: whole blocks are scrambled into the
 * running lanes, a zero-padded tail follows, then the length is mixed in and the lanes are
 * finalised and stored. They keep no state between calls, and the output buffer belongs to the
 * caller. The path hash is a thin wrapper that reads the 32-bit result back as an integer.
 */
#include "workstation/fs/mmh3.h"

#include <cstring>

namespace tvfs {

namespace {

// r must lie strictly between 0 and the width: at 0 the right shift would be by the full width,
// which is undefined.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Blocks are read little-endian whatever the host's byte order.
inline uint32_t load32(const uint8_t *p) {
  // Each byte is widened first, since a plain uint8_t promotes to signed int and 0x80 << 24 would
  // not fit. Bytes 01 02 03 04 give 0x04030201.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t load64(const uint8_t *p) { return load32(p) | static_cast<uint64_t>(load32(p + 4)) << 32; }

// The finalisers: xor-shift, multiply, xor-shift, multiply, xor-shift.
template <typename T>
inline T fmix(T h, int s1, T m1, int s2, T m2, int s3) {
  h ^= h >> s1;
  h *= m1;
  h ^= h >> s2;
  h *= m2;
  return h ^ (h >> s3);
}
inline uint32_t fmix32(uint32_t h) { return fmix<uint32_t>(h, 16, 0x85ebca6bu, 13, 0xc2b2ae35u, 16); }
inline uint64_t fmix64(uint64_t k) {
  return fmix<uint64_t>(k, 33, 0xff51afd7ed558ccdull, 33, 0xc4ceb9fe1a85ec53ull, 33);
}

template <typename T>
void store_le(uint8_t *out, T v) {
  for (size_t i = 0; i < sizeof(T); i++) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One lane's key scrambling: multiply, rotate, multiply.
template <typename T>
inline T scramble(T k, T ca, int r, T cb) {
  k *= ca;
  if constexpr (sizeof(T) == 4)
    k = rotl32(k, r);
  else
    k = rotl64(k, r);
  return k * cb;
}

// The tail (fewer bytes than a block) is zero-padded to a whole block, and only the lanes that
// received at least one byte are mixed in: the same result as the byte-by-byte fall-through.
template <size_t N>
struct Tail {
  uint8_t b[N] = {};
  int n;
  Tail(const uint8_t *p, int count) : n(count) { std::memcpy(b, p, static_cast<size_t>(count)); }
  // Strictly greater, so a lane starting right where the data ends is skipped: with n = 8, has(4)
  // holds but has(8) does not.
  bool has(int lane_start) const { return n > lane_start; }
};

// x86_128's four lanes: constant index, rotation of the key, rotation of the hash, addend.
constexpr uint32_t kC128[4] = {0x239b961bu, 0xab0e9789u, 0x38b34ae5u, 0xa1e38b93u};
constexpr int kKeyRot128[4] = {15, 16, 17, 18};
constexpr int kHashRot128[4] = {19, 17, 15, 13};
constexpr uint32_t kAdd128[4] = {0x561ccd1bu, 0x0bcaa747u, 0x96cd1c35u, 0x32ac3b17u};

}  // namespace

void murmurhash3_x86_32(const void *data, int len, uint32_t seed, void *out) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (len < 0) len = 0;
  const int nblocks = len / 4;
  uint32_t h1 = seed;
  constexpr uint32_t c1 = 0xcc9e2d51u, c2 = 0x1b873593u;
  for (int i = 0; i < nblocks; i++) {
    h1 ^= scramble(load32(bytes + 4 * i), c1, 15, c2);
    h1 = rotl32(h1, 13);
    h1 = h1 * 5 + 0xe6546b64u;
  }
  Tail<4> tail(bytes + nblocks * 4, len & 3);
  if (tail.has(0)) h1 ^= scramble(load32(tail.b), c1, 15, c2);
  // The length separates inputs that the padding makes alike: "a" and "a" plus a zero byte leave
  // the same tail word.
  h1 ^= static_cast<uint32_t>(len);
  store_le(static_cast<uint8_t *>(out), fmix32(h1));
}

void murmurhash3_x86_128(const void *data, int len, uint32_t seed, void *out) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (len < 0) len = 0;
  const int nblocks = len / 16;
  uint32_t h[4] = {seed, seed, seed, seed};
  for (int i = 0; i < nblocks; i++) {
    const uint8_t *b = bytes + 16 * i;
    for (int l = 0; l < 4; l++) {
      h[l] ^= scramble(load32(b + 4 * l), kC128[l], kKeyRot128[l], kC128[(l + 1) & 3]);
      h[l] = rotl32(h[l], kHashRot128[l]);
      // Lanes must run in ascending order: lanes 0 to 2 add a neighbour not yet updated in this
      // block, while lane 3 wraps to the already updated lane 0.
      h[l] += h[(l + 1) & 3];
      h[l] = h[l] * 5 + kAdd128[l];
    }
  }
  Tail<16> tail(bytes + nblocks * 16, len & 15);
  for (int l = 3; l >= 0; l--)
    if (tail.has(4 * l))
      h[l] ^= scramble(load32(tail.b + 4 * l), kC128[l], kKeyRot128[l], kC128[(l + 1) & 3]);
  for (uint32_t &v : h) v ^= static_cast<uint32_t>(len);
  auto mix_across = [&h] {
    // Lane 0 takes the full sum first, because the other lanes then add that sum, not the old lane
    // 0.
    h[0] += h[1] + h[2] + h[3];
    for (int l = 1; l < 4; l++) h[l] += h[0];
  };
  mix_across();
  for (uint32_t &v : h) v = fmix32(v);
  mix_across();
  for (int l = 0; l < 4; l++) store_le(static_cast<uint8_t *>(out) + 4 * l, h[l]);
}

void murmurhash3_x64_128(const void *data, int len, uint32_t seed, void *out) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (len < 0) len = 0;
  const int nblocks = len / 16;
  uint64_t h1 = seed, h2 = seed;
  constexpr uint64_t c1 = 0x87c37b91114253d5ull, c2 = 0x4cf5ad432745937full;
  for (int i = 0; i < nblocks; i++) {
    h1 ^= scramble(load64(bytes + 16 * i), c1, 31, c2);
    h1 = rotl64(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    h2 ^= scramble(load64(bytes + 16 * i + 8), c2, 33, c1);
    h2 = rotl64(h2, 31);
    // Adds the h1 just updated above, whereas h1 added the h2 of the previous block, so the two
    // halves cannot be swapped.
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  Tail<16> tail(bytes + nblocks * 16, len & 15);
  if (tail.has(8)) h2 ^= scramble(load64(tail.b + 8), c2, 33, c1);
  if (tail.has(0)) h1 ^= scramble(load64(tail.b), c1, 31, c2);
  h1 ^= static_cast<uint64_t>(len);
  h2 ^= static_cast<uint64_t>(len);
  h1 += h2;
  h2 += h1;
  h1 = fmix64(h1);
  h2 = fmix64(h2);
  h1 += h2;
  h2 += h1;
  store_le(static_cast<uint8_t *>(out), h1);
  store_le(static_cast<uint8_t *>(out) + 8, h2);
}

uint32_t mmh3_path_hash(const void *data, int len) {
  uint8_t out[4];
  murmurhash3_x86_32(data, len, 0, out);
  // Undoes store_le, so the integer is the same whatever the host's byte order.
  return load32(out);
}

}  // namespace tvfs
