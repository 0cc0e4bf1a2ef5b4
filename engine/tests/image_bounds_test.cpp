// The image readers at each of their bounds: the sides every decoded picture may have, the
// bytes a BMP or TGA header's picture needs against the bytes the file holds, and the bytes a
// PNG's data may inflate to against the rows its header declares; each tried exactly at the
// bound and one past it, in a table per reader.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/tests/alloc_watch.h"
#include "engine/tests/png_fixture.h"
#include "engine/tests/scratch.h"

namespace {

void put16(std::string &s, uint32_t v) {
  for (int i = 0; i < 2; i++) s += static_cast<char>(v >> (8 * i));
}
void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
}

// A 24-bit BMP header for w x h, followed by `pixels` bytes.
std::string bmp(int w, int h, size_t pixels) {
  std::string s = "BM";
  put32(s, 0);
  put32(s, 0);
  put32(s, 54);
  put32(s, 40);
  put32(s, static_cast<uint32_t>(w));
  put32(s, static_cast<uint32_t>(h));
  put16(s, 1);
  put16(s, 24);
  put32(s, 0);  // no compression
  for (int i = 0; i < 3; i++) put32(s, 0);
  put32(s, 0);  // colours used
  put32(s, 0);
  return s + std::string(pixels, '\x11');
}

size_t bmp_row(int w) { return static_cast<size_t>((w * 3 + 3) & ~3); }

// An uncompressed TGA header (true colour, or colour-mapped with `map` 24-bit entries) for
// w x h at bpp bits, with an id field of `id` bytes, followed by `pixels` bytes.
std::string tga(int w, int h, int bpp, size_t pixels, int map = 0, int id = 0) {
  std::string s;
  s += static_cast<char>(id);               // the id field's length
  s += static_cast<char>(map > 0 ? 1 : 0);  // colour map
  s += static_cast<char>(map > 0 ? 1 : 2);
  put16(s, 0);
  put16(s, static_cast<uint32_t>(map));
  s += static_cast<char>(map > 0 ? 24 : 0);
  put32(s, 0);  // origin
  put16(s, static_cast<uint32_t>(w));
  put16(s, static_cast<uint32_t>(h));
  s += static_cast<char>(bpp);
  s += '\x20';  // top down
  s += std::string(static_cast<size_t>(id), '\x11');
  s += std::string(static_cast<size_t>(map) * 3, '\x22');
  return s + std::string(pixels, '\x33');
}

// A 4 x 4 colour-mapped TGA whose map holds `entries` 8-bit entries, then `pixels` bytes.
std::string tga8map(int entries, size_t pixels) {
  std::string s = tga(4, 4, 8, 0);
  s[1] = 1, s[2] = 1;  // a colour map, colour-mapped
  s[5] = static_cast<char>(entries & 0xff), s[6] = static_cast<char>(entries >> 8);
  s[7] = 8;
  return s + std::string(static_cast<size_t>(entries), '\x22') + std::string(pixels, '\x33');
}

TEST(ImageBounds, BmpAndTga) {
  Scratch tmp("kelm_bounds");
  struct Case {
    const char *what;
    bool is_bmp;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"BMP: all the rows its header declares", true, bmp(5, 3, 3 * bmp_row(5)), true},
      {"BMP: one byte short", true, bmp(5, 3, 3 * bmp_row(5) - 1), false},
      {"BMP: 16384 wide", true, bmp(16384, 1, bmp_row(16384)), true},
      {"BMP: 16385 wide", true, bmp(16385, 1, bmp_row(16385)), false},
      {"BMP: 1 high", true, bmp(1, 1, bmp_row(1)), true},
      {"BMP: 0 high", true, bmp(1, 0, bmp_row(1)), false},
      {"TGA: all the pixels its header declares", false, tga(5, 3, 32, 5 * 3 * 4), true},
      {"TGA: one byte short", false, tga(5, 3, 32, 5 * 3 * 4 - 1), false},
      {"TGA 8-bit: all the pixels", false, tga(7, 2, 8, 14), true},
      {"TGA 8-bit: one byte short", false, tga(7, 2, 8, 13), false},
      {"TGA: after its colour map, all the pixels", false, tga(4, 4, 8, 16, 3), true},
      {"TGA: after its colour map, one byte short", false, tga(4, 4, 8, 15, 3), false},
      {"TGA: after a colour map of one entry, all the pixels", false, tga(4, 4, 8, 16, 1), true},
      {"TGA: after a colour map of one entry, one byte short", false, tga(4, 4, 8, 15, 1), false},
      {"TGA: after a colour map of 256 entries, all the pixels", false, tga(4, 4, 8, 16, 256), true},
      {"TGA: a colour map of 257 entries", false, tga(4, 4, 8, 16, 257), false},
      {"TGA: after an id of one byte, all the pixels", false, tga(4, 4, 8, 16, 0, 1), true},
      {"TGA: after an id of one byte, one byte short", false, tga(4, 4, 8, 15, 0, 1), false},
      {"TGA: after an id of 255 bytes, one byte short", false, tga(4, 4, 8, 15, 0, 255), false},
      // a colour map of 8-bit entries is skipped: 257 bytes, a piece of 256 and one more
      {"TGA: after an 8-bit colour map of 257 entries, all the pixels", false, tga8map(257, 16), true},
      {"TGA: after an 8-bit colour map of 257 entries, one byte short", false, tga8map(257, 15), false},
      {"TGA: 16384 wide", false, tga(16384, 1, 8, 16384), true},
      {"TGA: 16385 wide", false, tga(16385, 1, 8, 16385), false},
      {"TGA: 1 high", false, tga(1, 1, 8, 1), true},
      {"TGA: 0 high", false, tga(1, 0, 8, 1), false},
      // pictures over 1 MiB: one a byte short is refused before its bitmap is allocated
      {"BMP 600 x 600: all its rows", true, bmp(600, 600, 600 * bmp_row(600)), true},
      {"BMP 600 x 600: one byte short", true, bmp(600, 600, 600 * bmp_row(600) - 1), false},
      {"TGA 600 x 600: all its pixels", false, tga(600, 600, 32, 600 * 600 * 4), true},
      {"TGA 600 x 600: one byte short", false, tga(600, 600, 32, 600 * 600 * 4 - 1), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.is_bmp ? "p.bmp" : "p.tga";
    tmp.write(name, c.bytes);
    const bool watched = alloc_watch::start();
    KelmBitmap *b = c.is_bmp ? kelm_load_bmp(tmp.path(name).c_str()) : kelm_load_tga(tmp.path(name).c_str());
    EXPECT_EQ(b != nullptr, c.loads);
    if (watched && !c.loads) {
      EXPECT_LT(alloc_watch::largest.load(), size_t{1} << 20);
    }
    kelm_destroy_bitmap(b);
  }
  // A colour map is taken only from a picture whose sides are in bounds, and only when the kept
  // table of 256 colours holds it whole: a refused header leaves the kept map as it was.
  struct MapCase {
    const char *what;
    std::string bytes;
    int kept;  // the colours taken from the map
  } maps[] = {
      {"TGA 1 high: its colour map", tga(1, 1, 8, 1, 1), 1},
      {"TGA 0 high: its colour map", tga(1, 0, 8, 1, 1), 0},
      {"TGA 0 wide: its colour map", tga(0, 1, 8, 1, 1), 0},
      {"TGA 16384 wide: its colour map", tga(16384, 1, 8, 16384, 1), 1},
      {"TGA 16385 wide: its colour map", tga(16385, 1, 8, 16385, 1), 0},
      {"TGA: a colour map of 256 entries", tga(1, 1, 8, 1, 256), 256},
      {"TGA: a colour map of 257 entries", tga(1, 1, 8, 1, 257), 0},
  };
  for (const MapCase &c : maps) {
    SCOPED_TRACE(c.what);
    uint8_t *palette = get_tga_palette();
    memset(palette, 0, 256 * 3);
    tmp.write("m.tga", c.bytes);
    kelm_destroy_bitmap(kelm_load_tga(tmp.path("m.tga").c_str()));
    EXPECT_EQ(palette[0] == 0x22, c.kept > 0);
    if (c.kept > 0) {
      EXPECT_EQ(palette[c.kept * 3 - 1], 0x22);  // its last colour
    }
    if (c.kept < 256) {
      EXPECT_EQ(palette[c.kept * 3], 0);  // and none after it
    }
  }
}

void put32be(std::string &s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s += static_cast<char>(v >> (8 * i));
}

// The signature and the header chunk alone of an 8-bit grey PNG, declaring w x h: all the
// size readers look at.
std::string png_head(uint32_t w, uint32_t h) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32be(ihdr, w);
  put32be(ihdr, h);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  png_fixture::put_chunk(png, "IHDR", ihdr);
  return png;
}

// An 8-bit grey PNG of w x h whose data inflates to its rows and `extra` bytes more.
std::string grey8_png(uint32_t w, uint32_t h, size_t extra) {
  std::string png = png_head(w, h);
  std::string raw;
  for (uint32_t y = 0; y < h; y++) raw += '\0' + std::string(w, static_cast<char>(y * 40));
  raw += std::string(extra, '\0');
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef *>(z.data()), &n, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
  z.resize(n);
  png_fixture::put_chunk(png, "IDAT", z);
  png_fixture::put_chunk(png, "IEND", "");
  return png;
}

// PNG: the sides (the reader's own and a caller's), and the inflated data against the rows the
// header declares, read from a memory stream of exactly the file's bytes.
TEST(ImageBounds, Png) {
  constexpr int kNone = -1;
  struct Case {
    const char *what;
    std::string bytes;
    int max_w, max_h;  // the caller's limit
    bool loads;
  } cases[] = {
      {"data of exactly its rows", grey8_png(6, 4, 0), kNone, kNone, true},
      {"data one byte past its rows", grey8_png(6, 4, 1), kNone, kNone, false},
      {"16384 wide", png_fixture::grey_png(16384, 1), kNone, kNone, true},
      {"16385 wide", png_fixture::grey_png(16385, 1), kNone, kNone, false},
      {"16384 high", png_fixture::grey_png(1, 16384), kNone, kNone, true},
      {"16385 high", png_fixture::grey_png(1, 16385), kNone, kNone, false},
      {"the caller's width", png_fixture::grey_png(160, 1), 160, 205, true},
      {"one past the caller's width", png_fixture::grey_png(161, 1), 160, 205, false},
      {"the caller's height", png_fixture::grey_png(1, 205), 160, 205, true},
      {"one past the caller's height", png_fixture::grey_png(1, 206), 160, 205, false},
      {"a caller's limit of one pixel", png_fixture::grey_png(1, 1), 1, 1, true},
      {"a width limit of 0", png_fixture::grey_png(1, 1), 0, 5, false},
      {"a height limit of 0", png_fixture::grey_png(1, 1), 5, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> exact(c.bytes.begin(), c.bytes.end());
    KelmFile *m = kelm_fopen_memory(exact.data(), static_cast<int>(exact.size()));
    KelmBitmap *b =
        c.max_w != kNone ? kelm_load_png_from_file_max(m, c.max_w, c.max_h) : kelm_load_png_from_file(m);
    EXPECT_EQ(b != nullptr, c.loads);
    kelm_destroy_bitmap(b);
    kelm_fclose(m);
  }
}

// PNG bytes decoded within a caller's limit, where a limit of 0 is none.
TEST(ImageBounds, PngBytesWithinACallersLimit) {
  struct Case {
    uint32_t w, h;
    int max_w, max_h;
    unsigned err;
  } cases[] = {
      {1, 1, 1, 1, 0},
      {2, 1, 1, 1, 92},
      {1, 2, 1, 1, 92},
      {3, 3, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " within " << c.max_w << "x" << c.max_h);
    const std::string png = png_fixture::grey_png(c.w, c.h);
    unsigned char *out = nullptr;
    unsigned w = 0, h = 0;
    EXPECT_EQ(kelm_decode_png_bytes(&out, &w, &h, reinterpret_cast<const unsigned char *>(png.data()),
                                    png.size(), LCT_RGBA, 8, c.max_w, c.max_h),
              c.err);
    free(out);
  }
}

// The sides a PNG file's header declares: as large as an int holds and one past, and against a
// caller's largest sides, at them and one past.
TEST(ImageBounds, PngSizeAndLargerThan) {
  Scratch tmp("kelm_bounds");
  const std::string path = tmp.path("h.png");
  struct Size {
    uint32_t w, h;
    bool read;
  } sizes[] = {
      {0x7FFFFFFF, 1, true},
      {0x80000000u, 1, false},
      {1, 0x7FFFFFFF, true},
      {1, 0x80000000u, false},
  };
  for (const Size &c : sizes) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    tmp.write("h.png", png_head(c.w, c.h));
    int w = -1, h = -1;
    EXPECT_EQ(kelm_png_size(path.c_str(), &w, &h) == 0, c.read);
    EXPECT_EQ(w, c.read ? static_cast<int>(c.w) : 0);
    EXPECT_EQ(h, c.read ? static_cast<int>(c.h) : 0);
  }
  struct Larger {
    uint32_t w, h;
    bool larger;
  } larger[] = {{160, 205, false}, {161, 205, true}, {160, 206, true}};
  for (const Larger &c : larger) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " against 160x205");
    tmp.write("h.png", png_head(c.w, c.h));
    EXPECT_EQ(kelm_png_larger_than(path.c_str(), 160, 205), c.larger);
  }
}

// A PNG stream's length: empty, one byte, and for a disk file the largest the reader takes and
// one byte more (a file of zeros, whose header is refused once it is read).
TEST(ImageBounds, PngStreamLengths) {
  Scratch tmp("kelm_bounds");
  char byte = '\x89';
  struct Case {
    const char *what;
    bool disk;
    int64_t length;
    unsigned err;
  } cases[] = {
      {"an empty memory stream", false, 0, 48},
      {"a memory stream of one byte", false, 1, 27},
      {"an empty file", true, 0, 48},
      {"a file of one byte", true, 1, 27},
      {"a file of the largest length", true, KELM_PNG_MAX_FILE, 0},
      {"a file one byte longer", true, int64_t{KELM_PNG_MAX_FILE} + 1, 333},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KelmFile *f = nullptr;
    const std::string path = tmp.path("s.png");
    if (c.disk) {
      tmp.write("s.png", std::string(c.length == 1 ? 1 : 0, byte));
      if (c.length > 1) std::filesystem::resize_file(path, static_cast<uintmax_t>(c.length));
      f = kelm_fopen(path.c_str(), "rb");
    } else {
      f = kelm_fopen_memory(&byte, static_cast<int>(c.length));
    }
    ASSERT_NE(f, nullptr);
    unsigned char *out = nullptr;
    unsigned w = 0, h = 0;
    const unsigned err = LodePNG_decode32_kelm_file(&out, &w, &h, f);
    if (c.err) {
      EXPECT_EQ(err, c.err);
    } else {
      EXPECT_NE(err, 0u);  // the header's own error
      EXPECT_NE(err, 333u);
    }
    EXPECT_EQ(out, nullptr);
    kelm_fclose(f);
  }
}

}  // namespace
