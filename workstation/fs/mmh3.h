// MurmurHash3 in its three published variants, bit-exact with the reference: the file table
// hashes every path with x86_32 (seed 0), the file history names stored contents by x64_128.
// `len` is a byte count; the output holds 4 (x86_32) or 16 bytes.
#pragma once

#include <cstdint>

namespace tvfs {

void murmurhash3_x86_32(const void *data, int len, uint32_t seed, void *out);
void murmurhash3_x86_128(const void *data, int len, uint32_t seed, void *out);
void murmurhash3_x64_128(const void *data, int len, uint32_t seed, void *out);

// The file table's path hash: x86_32 with seed 0.
uint32_t mmh3_path_hash(const void *data, int len);

}  // namespace tvfs
