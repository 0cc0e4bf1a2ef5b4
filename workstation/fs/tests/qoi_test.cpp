// QOI images: one stream of every chunk kind byte by byte, round trips of images made here,
// channel conversion, and refusal of bad headers, cut streams and corrupted bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "workstation/fs/qoi.h"

namespace {

using namespace tvfs;
using Bytes = std::vector<uint8_t>;

Bytes take(uint8_t *block, size_t len) {
  Bytes out;
  if (block != nullptr) out.assign(block, block + len);
  std::free(block);
  return out;
}

Bytes encode(const Bytes &pixels, uint32_t w, uint32_t h, uint8_t channels, uint8_t colorspace = 0) {
  QoiDescription d{w, h, channels, colorspace};
  size_t len = 0;
  uint8_t *block = qoi_encode(pixels.data(), &d, &len);
  EXPECT_NE(block, nullptr);
  return take(block, len);
}

// Decodes from a block of exactly the data's size, so ASan sees any read past its end.
bool decode(const Bytes &data, int channels, Bytes *pixels, QoiDescription *desc) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size()]);
  std::copy(data.begin(), data.end(), exact.get());
  QoiDescription d{};
  uint8_t *out = qoi_decode(exact.get(), data.size(), &d, channels);
  if (out == nullptr) return false;
  int ch = channels != 0 ? channels : d.channels;
  *pixels = take(out, size_t{d.width} * d.height * static_cast<size_t>(ch));
  if (desc != nullptr) *desc = d;
  return true;
}

Bytes header(uint32_t w, uint32_t h, int channels, int colorspace, const char *magic = "qoif") {
  Bytes b(magic, magic + 4);
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  b.push_back(static_cast<uint8_t>(channels));
  b.push_back(static_cast<uint8_t>(colorspace));
  return b;
}

Bytes with_end_marker(Bytes b) {
  for (int i = 0; i < 7; i++) b.push_back(0);
  b.push_back(1);
  return b;
}

// Eight RGBA pixels chosen so the encoder uses each chunk kind once: RGB, DIFF, LUMA, RUN,
// INDEX, RGBA and a RUN closed by the end of the image.
TEST(Qoi, EveryChunkKindByteByByte) {
  const Bytes pixels = {
      10, 20, 30, 255,  // RGB: far from the start colour (0,0,0,255)
      11, 21, 31, 255,  // DIFF: +1 +1 +1
      21, 31, 41, 255,  // LUMA: green +10, red and blue alike
      21, 31, 41, 255,  // RUN ...
      21, 31, 41, 255,  // ... of two
      10, 20, 30, 255,  // INDEX: seen at slot 9
      10, 20, 30, 128,  // RGBA: alpha changed
      10, 20, 30, 128,  // RUN of one at the end
  };
  Bytes expected = header(8, 1, 4, 0);
  for (int b : {0xFE, 10, 20, 30, 0x7F, 0xAA, 0x88, 0xC1, 0x09, 0xFF, 10, 20, 30, 128, 0xC0})
    expected.push_back(static_cast<uint8_t>(b));
  expected = with_end_marker(expected);
  Bytes stream = encode(pixels, 8, 1, 4);
  EXPECT_EQ(stream, expected);

  Bytes back;
  QoiDescription d{};
  ASSERT_TRUE(decode(stream, 0, &back, &d));
  EXPECT_EQ(back, pixels);
  EXPECT_EQ(d.width, 8u);
  EXPECT_EQ(d.height, 1u);
  EXPECT_EQ(d.channels, 4);
  EXPECT_EQ(d.colorspace, 0);
}

// Runs hold at most 62 pixels; the image's end closes a run early. The start colour is opaque
// black, so such pixels open a run at once.
TEST(Qoi, RunsSplitAtSixtyTwo) {
  struct Case {
    uint32_t count;
    Bytes chunks;
  };
  const Case cases[] = {
      {1, {0xC0}}, {61, {0xFC}}, {62, {0xFD}}, {63, {0xFD, 0xC0}}, {125, {0xFD, 0xFD, 0xC0}}};
  for (const Case &c : cases) {
    Bytes pixels(c.count * 3, 0);
    Bytes expected = header(c.count, 1, 3, 1);
    expected.insert(expected.end(), c.chunks.begin(), c.chunks.end());
    EXPECT_EQ(encode(pixels, c.count, 1, 3, 1), with_end_marker(expected)) << c.count;
  }
}

// The encoder takes the smallest chunk a difference fits: DIFF for -2..1 in each channel,
// LUMA for green -32..31 with red and blue within -8..7 of it, RGB past either. Each range at
// its ends and one past, from an RGB pixel of (100, 100, 100) to one step away; every stream
// decodes back to its pixels.
TEST(Qoi, ChunkRangesAtTheirEndsAndOnePast) {
  struct Case {
    int dr, dg, db;
    Bytes chunk;
  };
  const Case cases[] = {
      {-2, 0, 0, {0x4A}},
      {-3, 0, 0, {0xA0, 0x58}},
      {1, 0, 0, {0x7A}},
      {2, 0, 0, {0xA0, 0xA8}},
      {0, -2, 0, {0x62}},
      {0, -3, 0, {0x9D, 0xBB}},
      {0, 1, 0, {0x6E}},
      {0, 2, 0, {0xA2, 0x66}},
      {0, 0, -2, {0x68}},
      {0, 0, -3, {0xA0, 0x85}},
      {0, 0, 1, {0x6B}},
      {0, 0, 2, {0xA0, 0x8A}},
      {-8, 0, 0, {0xA0, 0x08}},
      {-9, 0, 0, {0xFE, 91, 100, 100}},
      {7, 0, 0, {0xA0, 0xF8}},
      {8, 0, 0, {0xFE, 108, 100, 100}},
      {-32, -32, -32, {0x80, 0x88}},
      {-33, -33, -33, {0xFE, 67, 67, 67}},
      {31, 31, 31, {0xBF, 0x88}},
      {32, 32, 32, {0xFE, 132, 132, 132}},
      {0, 0, -8, {0xA0, 0x80}},
      {0, 0, -9, {0xFE, 100, 100, 91}},
      {0, 0, 7, {0xA0, 0x8F}},
      {0, 0, 8, {0xFE, 100, 100, 108}},
  };
  for (const Case &c : cases) {
    auto step = [](int d) { return static_cast<uint8_t>(100 + d); };
    const Bytes pixels = {100, 100, 100, step(c.dr), step(c.dg), step(c.db)};
    Bytes expected = header(2, 1, 3, 0);
    for (int b : {0xFE, 100, 100, 100}) expected.push_back(static_cast<uint8_t>(b));
    expected.insert(expected.end(), c.chunk.begin(), c.chunk.end());
    const Bytes stream = encode(pixels, 2, 1, 3);
    EXPECT_EQ(stream, with_end_marker(expected)) << c.dr << " " << c.dg << " " << c.db;
    Bytes back;
    ASSERT_TRUE(decode(stream, 0, &back, nullptr));
    EXPECT_EQ(back, pixels) << c.dr << " " << c.dg << " " << c.db;
  }
}

// Images of different character: noise (RGB and RGBA chunks), gradients (DIFF and LUMA), a
// few colours in stripes (INDEX and RUN), in both channel counts and awkward sizes.
TEST(Qoi, RoundTripsImagesMadeHere) {
  std::mt19937 rng(1234);
  struct Shape {
    uint32_t w, h;
  };
  for (uint8_t channels : {3, 4}) {
    for (Shape s : {Shape{1, 1}, Shape{7, 3}, Shape{64, 64}, Shape{200, 1}, Shape{1, 130}}) {
      for (int kind = 0; kind < 3; kind++) {
        Bytes pixels(size_t{s.w} * s.h * channels);
        for (size_t i = 0; i < pixels.size(); i++) {
          size_t px = i / channels, c = i % channels;
          if (kind == 0) pixels[i] = static_cast<uint8_t>(rng());
          if (kind == 1) pixels[i] = static_cast<uint8_t>(px * (c + 1) + (c == 3 ? 200 : 0));
          if (kind == 2) pixels[i] = static_cast<uint8_t>(((px / 5) % 4) * 60 + c * 7 + (c == 3 ? 50 : 0));
        }
        Bytes stream = encode(pixels, s.w, s.h, channels);
        ASSERT_LE(stream.size(), size_t{s.w} * s.h * (channels + 1u) + 22);
        Bytes back;
        QoiDescription d{};
        ASSERT_TRUE(decode(stream, 0, &back, &d));
        EXPECT_EQ(back, pixels) << int(channels) << " " << s.w << "x" << s.h << " kind " << kind;
        EXPECT_EQ(d.width, s.w);
        EXPECT_EQ(d.height, s.h);
        EXPECT_EQ(d.channels, channels);
      }
    }
  }
}

TEST(Qoi, DecodesToTheRequestedChannelCount) {
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes out;
  ASSERT_TRUE(decode(encode(rgba, 2, 1, 4), 3, &out, nullptr));
  EXPECT_EQ(out, (Bytes{1, 2, 3, 5, 6, 7}));  // alpha dropped
  const Bytes rgb = {1, 2, 3, 5, 6, 7};
  ASSERT_TRUE(decode(encode(rgb, 2, 1, 3), 4, &out, nullptr));
  EXPECT_EQ(out, (Bytes{1, 2, 3, 255, 5, 6, 7, 255}));  // opaque
}

TEST(Qoi, EncoderRefusesBadArguments) {
  const Bytes px(16, 0);
  size_t len = 0;
  QoiDescription good{2, 2, 4, 0};
  EXPECT_EQ(qoi_encode(nullptr, &good, &len), nullptr);
  EXPECT_EQ(qoi_encode(px.data(), nullptr, &len), nullptr);
  EXPECT_EQ(qoi_encode(px.data(), &good, nullptr), nullptr);
  for (QoiDescription d :
       {QoiDescription{0, 2, 4, 0}, QoiDescription{2, 0, 4, 0}, QoiDescription{2, 2, 2, 0},
        QoiDescription{2, 2, 5, 0}, QoiDescription{2, 2, 4, 2}, QoiDescription{20001, 20000, 4, 0}}) {
    EXPECT_EQ(qoi_encode(px.data(), &d, &len), nullptr) << d.width << "x" << d.height;
  }
}

TEST(Qoi, DecoderRefusesBadHeaders) {
  struct Case {
    const char *what;
    Bytes data;
    int channels;
  };
  const Case cases[] = {
      {"21 bytes", Bytes(header(1, 1, 4, 0).size() + 7, 0), 0},
      {"21 bytes, good header",
       [] {
         Bytes b = header(1, 1, 4, 0);
         b.resize(21);
         return b;
       }(),
       0},
      {"wrong magic", with_end_marker(header(1, 1, 4, 0, "qoiF")), 0},
      {"zero width", with_end_marker(header(0, 1, 4, 0)), 0},
      {"zero height", with_end_marker(header(1, 0, 4, 0)), 0},
      {"two channels", with_end_marker(header(1, 1, 2, 0)), 0},
      {"five channels", with_end_marker(header(1, 1, 5, 0)), 0},
      {"colourspace 2", with_end_marker(header(1, 1, 4, 2)), 0},
      {"over the pixel limit", with_end_marker(header(20001, 20000, 4, 0)), 0},
      {"largest width", with_end_marker(header(0xFFFFFFFF, 1, 4, 0)), 0},
      {"largest height", with_end_marker(header(1, 0xFFFFFFFF, 4, 0)), 0},
      {"over the typed-array size", with_end_marker(header(4097, 4096, 4, 0)), 0},
      {"asks for one channel", with_end_marker(header(1, 1, 4, 0)), 1},
      {"asks for five channels", with_end_marker(header(1, 1, 4, 0)), 5},
      {"asks for minus one", with_end_marker(header(1, 1, 4, 0)), -1},
  };
  for (const Case &c : cases) {
    Bytes out;
    EXPECT_FALSE(decode(c.data, c.channels, &out, nullptr)) << c.what;
  }
  QoiDescription d{};
  uint8_t byte = 0;
  EXPECT_EQ(qoi_decode(nullptr, 100, &d, 0), nullptr);
  EXPECT_EQ(qoi_decode(&byte, 1, nullptr, 0), nullptr);
}

// The largest image allowed is decoded from a header and an end marker alone: the start
// colour repeats to the end.
TEST(Qoi, LargestImageFromAnEmptyStream) {
  Bytes out;
  QoiDescription d{};
  ASSERT_TRUE(decode(with_end_marker(header(4096, 4096, 3, 1)), 0, &out, &d));
  ASSERT_EQ(out.size(), 4096u * 4096u * 3u);
  EXPECT_EQ(d.colorspace, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
  ASSERT_TRUE(decode(with_end_marker(header(4096, 4096, 3, 1)), 4, &out, &d));
  EXPECT_EQ(out[out.size() - 1], 255);
}

// Chunks are read up to 8 bytes before the end; a chunk that starts there may take its bytes
// from the end marker, and stays inside the data.
TEST(Qoi, ChunksNearTheEndStayInsideTheData) {
  Bytes data = header(2, 1, 4, 0);
  data.push_back(0xFF);  // RGBA whose four bytes are the marker's first zeros
  data = with_end_marker(data);
  Bytes out;
  ASSERT_TRUE(decode(data, 0, &out, nullptr));
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

// A stream cut anywhere after the header still decodes to the full size: what the cut took
// away is the last pixel repeated. Nothing is read past the cut.
TEST(Qoi, CutStreamsRepeatTheLastPixel) {
  Bytes pixels;
  for (int i = 0; i < 40; i++)
    for (int c : {i * 7, 255 - i, i * i, i < 20 ? 255 : 90}) pixels.push_back(static_cast<uint8_t>(c));
  Bytes stream = encode(pixels, 40, 1, 4);
  for (size_t cut = 0; cut < stream.size(); cut++) {
    Bytes data(stream.begin(), stream.begin() + static_cast<long>(cut));
    Bytes out;
    bool ok = decode(data, 0, &out, nullptr);
    EXPECT_EQ(ok, cut >= 22) << cut;
    if (!ok) continue;
    ASSERT_EQ(out.size(), pixels.size());
    // Every pixel from the first that differs on is the same colour.
    size_t first = 0;
    while (first < out.size() && out[first] == pixels[first]) first++;
    first -= first % 4;
    for (size_t i = first; i < out.size(); i++) EXPECT_EQ(out[i], out[first + i % 4]) << cut << " at " << i;
  }
}

// Random corruption of good streams: every result is a refusal or a full-size image, and
// ASan sees no access outside the blocks.
TEST(Qoi, CorruptedStreamsNeverReadOutside) {
  std::mt19937 rng(99);
  Bytes pixels(24 * 24 * 4);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>((i * 13) ^ (i >> 5));
  const Bytes good = encode(pixels, 24, 24, 4);
  int accepted = 0;
  for (int iter = 0; iter < 3000; iter++) {
    Bytes data = good;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int f = 0; f < flips; f++) {
      // Mostly the chunks; sometimes the magic, the low bytes of the sizes, the channels or
      // the colourspace (large sizes are the refusal table's business).
      static const size_t kHeaderBytes[] = {0, 1, 2, 3, 7, 11, 12, 13};
      size_t at = iter % 4 == 0 ? kHeaderBytes[rng() % 8] : 14 + rng() % (data.size() - 14);
      data[at] = static_cast<uint8_t>(rng());
    }
    if (iter % 3 == 0) data.resize(rng() % data.size());
    Bytes out;
    QoiDescription d{};
    int channels = iter % 5 == 0 ? 3 : 0;
    if (decode(data, channels, &out, &d)) {
      accepted++;
      EXPECT_LE(uint64_t{d.width} * d.height, kQoiDecodeMaxPixels);
    }
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
