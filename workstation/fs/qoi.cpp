// The QOI image codec.
#include "workstation/fs/qoi.h"

#include <cstdlib>

namespace tvfs {

namespace {

// Converts row-major RGB or RGBA pixels to a QOI stream and back: a 14-byte header, the chunks,
// then an 8-byte end marker. Encoder and decoder each make one pass, carrying the previous pixel
// and a 64-slot table of colours met earlier. The table is not stored in the stream, so both sides
// must start from the same state and choose slots the same way, or index chunks would name wrong
// colours. The block returned is the caller's to free.
constexpr uint8_t kQoiOpIndex = 0x00;  // 00xxxxxx: index position
constexpr uint8_t kQoiOpDiff = 0x40;   // 01rrggbb: small difference from the previous pixel
constexpr uint8_t kQoiOpLuma = 0x80;   // 10gggggg rrrrbbbb: green difference, red and blue relative
constexpr uint8_t kQoiOpRun = 0xC0;    // 11xxxxxx: the previous pixel 1 to 62 times
constexpr uint8_t kQoiOpRgb = 0xFE;
constexpr uint8_t kQoiOpRgba = 0xFF;
constexpr uint8_t kQoiMask2 = 0xC0;
constexpr uint32_t kQoiMagic = 0x716f6966;  // "qoif"
constexpr size_t kQoiHeaderSize = 14;
constexpr uint8_t kQoiPadding[8] = {0, 0, 0, 0, 0, 0, 0, 1};

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba &) const = default;
};

// The fields widen to int, so nothing wraps before the remainder: opaque black gives 255 * 11 =
// 2805, which is slot 53.
int qoi_hash(Rgba p) { return (p.r * 3 + p.g * 5 + p.b * 7 + p.a * 11) % 64; }

void qoi_put32(uint8_t *bytes, size_t &p, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes[p++] = static_cast<uint8_t>(v >> shift);
}

uint32_t qoi_get32(const uint8_t *bytes, size_t &p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v = v << 8 | bytes[p++];
  return v;
}

// The zero tests come first because the last test divides by the width. Dividing avoids a product
// that could overflow 32 bits: at width 20,000, height 19,999 passes and 20,000 does not.
bool qoi_description_ok(const QoiDescription &d) {
  return d.width != 0 && d.height != 0 && (d.channels == 3 || d.channels == 4) && d.colorspace <= 1 &&
         d.height < kQoiPixelsMax / d.width;
}

}  // namespace

uint8_t *qoi_encode(const uint8_t *pixels, const QoiDescription *desc, size_t *out_len) {
  if (pixels == nullptr || desc == nullptr || out_len == nullptr || !qoi_description_ok(*desc))
    return nullptr;
  const size_t channels = desc->channels;
  const size_t px_len = size_t{desc->width} * desc->height * channels;
  // The largest possible image: every pixel a full chunk (one byte more than its channels).
  const size_t capacity =
      size_t{desc->width} * desc->height * (channels + 1) + kQoiHeaderSize + sizeof kQoiPadding;
  uint8_t *bytes = static_cast<uint8_t *>(std::malloc(capacity));
  if (bytes == nullptr) return nullptr;
  size_t p = 0;
  qoi_put32(bytes, p, kQoiMagic);
  qoi_put32(bytes, p, desc->width);
  qoi_put32(bytes, p, desc->height);
  bytes[p++] = desc->channels;
  bytes[p++] = desc->colorspace;

  Rgba index[64] = {};
  Rgba prev{0, 0, 0, 255};
  Rgba px = prev;
  int run = 0;
  const size_t px_end = px_len - channels;
  for (size_t pos = 0; pos < px_len; pos += channels) {
    px.r = pixels[pos];
    px.g = pixels[pos + 1];
    px.b = pixels[pos + 2];
    if (channels == 4) px.a = pixels[pos + 3];
    if (px == prev) {
      run++;
      // A run chunk holds the count less one in six bits. Runs are cut at 62 because 63 and 64
      // would give 0xFE and 0xFF, the tags of the RGB and RGBA chunks. The last pixel also ends a
      // run, since no later pixel would write it out.
      if (run == 62 || pos == px_end) {
        bytes[p++] = static_cast<uint8_t>(kQoiOpRun | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      bytes[p++] = static_cast<uint8_t>(kQoiOpRun | (run - 1));
      run = 0;
    }
    int slot = qoi_hash(px);
    if (index[slot] == px) {
      bytes[p++] = static_cast<uint8_t>(kQoiOpIndex | slot);
    } else {
      index[slot] = px;
      // The difference and RGB chunks leave alpha as it was, so a changed alpha needs the
      // five-byte chunk.
      if (px.a == prev.a) {
        // The cast wraps differences to a byte and the decoder's additions wrap back, so 255 to 0
        // counts as +1. Steps of +1, 0 and -1 are stored as 3, 2 and 1, giving 0x79.
        int8_t vr = static_cast<int8_t>(px.r - prev.r);
        int8_t vg = static_cast<int8_t>(px.g - prev.g);
        int8_t vb = static_cast<int8_t>(px.b - prev.b);
        int vg_r = vr - vg, vg_b = vb - vg;
        if (vr >= -2 && vr <= 1 && vg >= -2 && vg <= 1 && vb >= -2 && vb <= 1) {
          bytes[p++] = static_cast<uint8_t>(kQoiOpDiff | (vr + 2) << 4 | (vg + 2) << 2 | (vb + 2));
        } else if (vg_r >= -8 && vg_r <= 7 && vg >= -32 && vg <= 31 && vg_b >= -8 && vg_b <= 7) {
          // For steps of 12, 10 and 7 in red, green and blue this writes 0xAA (10 + 32 in the low
          // bits), then 0xA5 (2 + 8 and -3 + 8).
          bytes[p++] = static_cast<uint8_t>(kQoiOpLuma | (vg + 32));
          bytes[p++] = static_cast<uint8_t>((vg_r + 8) << 4 | (vg_b + 8));
        } else {
          bytes[p++] = kQoiOpRgb;
          bytes[p++] = px.r;
          bytes[p++] = px.g;
          bytes[p++] = px.b;
        }
      } else {
        bytes[p++] = kQoiOpRgba;
        bytes[p++] = px.r;
        bytes[p++] = px.g;
        bytes[p++] = px.b;
        bytes[p++] = px.a;
      }
    }
    prev = px;
  }
  for (uint8_t b : kQoiPadding) bytes[p++] = b;
  *out_len = p;
  return bytes;
}

uint8_t *qoi_decode(const uint8_t *data, size_t size, QoiDescription *desc, int channels) {
  if (data == nullptr || desc == nullptr || (channels != 0 && channels != 3 && channels != 4) ||
      size < kQoiHeaderSize + sizeof kQoiPadding) {
    return nullptr;
  }
  size_t p = 0;
  uint32_t magic = qoi_get32(data, p);
  QoiDescription d;
  d.width = qoi_get32(data, p);
  d.height = qoi_get32(data, p);
  d.channels = data[p++];
  d.colorspace = data[p++];
  if (magic != kQoiMagic || !qoi_description_ok(d) || uint64_t{d.width} * d.height > kQoiDecodeMaxPixels) {
    return nullptr;
  }
  // The output may differ from the header's layout: with 3 channels alpha is still tracked for the
  // table but not written.
  if (channels == 0) channels = d.channels;
  const size_t px_len = size_t{d.width} * d.height * static_cast<size_t>(channels);
  uint8_t *pixels = static_cast<uint8_t *>(std::malloc(px_len));
  if (pixels == nullptr) return nullptr;

  Rgba index[64] = {};
  Rgba px{0, 0, 0, 255};
  int run = 0;
  // A chunk starts before chunks_len and is at most 5 bytes long, so it ends before the
  // last 3 bytes of the data: no chunk reads past the end, however the stream is cut.
  const size_t chunks_len = size - sizeof kQoiPadding;
  for (size_t pos = 0; pos < px_len; pos += static_cast<size_t>(channels)) {
    if (run > 0) {
      run--;
    } else if (p < chunks_len) {
      uint8_t b1 = data[p++];
      // The two full-byte tags are tested first, because their top bits are also those of a run
      // chunk.
      if (b1 == kQoiOpRgb) {
        px.r = data[p++];
        px.g = data[p++];
        px.b = data[p++];
      } else if (b1 == kQoiOpRgba) {
        px.r = data[p++];
        px.g = data[p++];
        px.b = data[p++];
        px.a = data[p++];
      } else if ((b1 & kQoiMask2) == kQoiOpIndex) {
        px = index[b1];
      } else if ((b1 & kQoiMask2) == kQoiOpDiff) {
        px.r = static_cast<uint8_t>(px.r + ((b1 >> 4) & 3) - 2);
        px.g = static_cast<uint8_t>(px.g + ((b1 >> 2) & 3) - 2);
        px.b = static_cast<uint8_t>(px.b + (b1 & 3) - 2);
      } else if ((b1 & kQoiMask2) == kQoiOpLuma) {
        uint8_t b2 = data[p++];
        int vg = (b1 & 0x3F) - 32;
        px.r = static_cast<uint8_t>(px.r + vg - 8 + ((b2 >> 4) & 0x0F));
        px.g = static_cast<uint8_t>(px.g + vg);
        px.b = static_cast<uint8_t>(px.b + vg - 8 + (b2 & 0x0F));
      } else {
        // This pixel is the first of the run, so the stored count is what remains: 0xC4 gives this
        // pixel and 4 more.
        run = b1 & 0x3F;
      }
      index[qoi_hash(px)] = px;
    }
    pixels[pos] = px.r;
    pixels[pos + 1] = px.g;
    pixels[pos + 2] = px.b;
    if (channels == 4) pixels[pos + 3] = px.a;
  }
  *desc = d;
  return pixels;
}

}  // namespace tvfs
