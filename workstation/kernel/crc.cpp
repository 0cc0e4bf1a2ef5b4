// CRC-32 through zlib, whose table-driven routine gives the bit-by-bit result.
#include "workstation/kernel/crc.h"

#include <zlib.h>

uint32_t crc32b(const void *bytes, int length) {
  if (length <= 0) return 0;
  return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef *>(bytes), static_cast<uInt>(length)));
}
