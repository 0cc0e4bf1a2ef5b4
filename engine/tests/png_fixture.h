// A real PNG of any size made in memory: 1-bit grey, every pixel 0. Its rows compress to almost
// nothing, so a file of a few tens of kilobytes can hold a 16384 x 16384 picture that decodes
// correctly, the shape of a picture that costs little to send and much to decode.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace png_fixture {

inline void put_be32(std::string &s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s += static_cast<char>(v >> (8 * i));
}

inline void put_chunk(std::string &png, const char *type, const std::string &data) {
  put_be32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put_be32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

// `inflated`, when given, is how many bytes the picture's data inflates to instead of the rows
// it needs: a small file whose data inflates to far more than its declared picture.
inline std::string grey_png(uint32_t w, uint32_t h, uint64_t inflated = 0) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // bit depth 1, grey, deflate, no filter, no interlace
  put_chunk(png, "IHDR", ihdr);

  std::vector<unsigned char> row(1 + (w + 7) / 8, 0);  // filter byte 0, then the pixels
  std::string idat;
  z_stream z{};
  deflateInit(&z, 9);
  unsigned char out[65536];
  if (inflated != 0) row.assign(65536, 0);
  const uint64_t rows = inflated != 0 ? (inflated + row.size() - 1) / row.size() : h;
  for (uint64_t y = 0; y <= rows; y++) {
    const bool last = y == rows;
    z.next_in = row.data();
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char *>(out), sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace png_fixture
