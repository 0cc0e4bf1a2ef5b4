// CRC-32 of bytes: the checksum of zlib and PNG (reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, final inversion). Shared by the typed arrays' crc method, the system
// API's CRC call and the binary deltas of the file layer.
#pragma once

#include <cstdint>

// 0 for a length of 0 or less.
uint32_t crc32b(const void *bytes, int length);
