// MD5 digests as hexadecimal text.
#pragma once

#include <cstddef>

namespace tvfs {

// Writes the digest of len bytes as 32 lower-case hexadecimal digits and a zero (33 bytes).
void md5(const void *data, size_t len, char *out);

}  // namespace tvfs
