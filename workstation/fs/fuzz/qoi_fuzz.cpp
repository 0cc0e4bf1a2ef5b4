// libFuzzer target: any bytes to the QOI decoder (the first byte picks the requested channel
// count). A small image that decodes must survive a round trip through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "workstation/fs/qoi.h"

using namespace tvfs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const int kChannels[3] = {0, 3, 4};
  int channels = kChannels[data[0] % 3];
  data++;
  size--;
  // Images of more than a million pixels only repeat the fill loop at a slower pace: the unit
  // tests decode the largest one allowed. Larger sizes than that are still refused here.
  if (size >= 12) {
    uint64_t w = uint64_t{data[4]} << 24 | data[5] << 16 | data[6] << 8 | data[7];
    uint64_t h = uint64_t{data[8]} << 24 | data[9] << 16 | data[10] << 8 | data[11];
    if (w * h > (1u << 20) && w * h <= kQoiDecodeMaxPixels) return 0;
  }
  QoiDescription d{};
  uint8_t *pixels = qoi_decode(data, size, &d, channels);
  if (pixels == nullptr) return 0;
  if (channels == 0) channels = d.channels;
  size_t px_len = size_t{d.width} * d.height * static_cast<size_t>(channels);
  if (px_len <= 1u << 16) {
    QoiDescription out_desc{d.width, d.height, static_cast<uint8_t>(channels), d.colorspace};
    size_t len = 0;
    uint8_t *stream = qoi_encode(pixels, &out_desc, &len);
    if (stream == nullptr) abort();
    QoiDescription back_desc{};
    uint8_t *back = qoi_decode(stream, len, &back_desc, 0);
    if (back == nullptr || std::memcmp(back, pixels, px_len) != 0) abort();
    std::free(back);
    std::free(stream);
  }
  std::free(pixels);
  return 0;
}
