// QOI images: the codec refuses bad headers and oversized images with NULL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvfs {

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
