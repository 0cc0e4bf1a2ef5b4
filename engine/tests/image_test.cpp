// Image files: PNG through lodepng, TGA and BMP readers and writers.
#include <gtest/gtest.h>

#include <lodepng.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/tests/alloc_watch.h"
#include "engine/tests/png_fixture.h"
#include "engine/tests/scratch.h"
#include "tests/support/read_back.h"

namespace {

// Saves small pictures and loads them back to compare pixels, feeds the readers damaged or
// oversized files that must give null, and compares the header fields of written files with what a
// second reader finds. Pixels are compared as 32-bit values with alpha in the top byte, then red,
// green and blue. Two pieces of shared state link the calls: kelm_palette, which an 8-bit save
// takes its colours from and which tests swap and put back, and the colour map behind
// get_tga_palette, which loading a colour-mapped TGA fills. Memory checks need an order: build the
// input, start alloc_watch, call the reader, then look at the largest allocation.
uint32_t pixel32(KelmBitmap *b, int x, int y) {
  uint32_t v;
  memcpy(&v, b->rows[y] + 4 * x, 4);
  return v;
}

// Copies with memcpy because the rows are bytes and a uint32_t pointer into them could break
// alignment and aliasing rules. Nothing checks x, y or the depth, so the bitmap must be 32-bit and
// the position inside it.
void set_pixel32(KelmBitmap *b, int x, int y, uint32_t v) { memcpy(b->rows[y] + 4 * x, &v, 4); }

TEST(Png, PixelOrderAndRoundTrip) {
  Scratch tmp("kelm_image");
  const unsigned char rgba[4] = {1, 2, 3, 4};
  lodepng_encode32_file(tmp.path("p.png").c_str(), rgba, 1, 1);
  KelmBitmap *b = kelm_load_png(tmp.path("p.png").c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->bpp, 32);
  // The file holds red 1, green 2, blue 3, alpha 4, and the loaded value is 0x04010203: a reader
  // that kept the file's byte order would give another number.
  EXPECT_EQ(pixel32(b, 0, 0), 0x04010203u);
  kelm_destroy_bitmap(b);

  KelmBitmap *src = kelm_create_bitmap(7, 5, 32);
  // Gives the 35 pixels different colours and an alpha of 0x80, so a swapped row, column or
  // channel shows, and so does an alpha that was dropped or forced to opaque.
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) set_pixel32(src, x, y, 0x80000000u | (uint32_t)(x * 0x10203 + y * 0x30201));
  ASSERT_EQ(kelm_save_png(tmp.path("r.png").c_str(), src), 0);
  b = kelm_load_png(tmp.path("r.png").c_str());
  ASSERT_NE(b, nullptr);
  // Compares row by row, 28 bytes being 7 pixels of 4 bytes, so nothing is assumed about how the
  // rows lie in memory relative to each other.
  for (int y = 0; y < 5; y++) ASSERT_EQ(0, memcmp(b->rows[y], src->rows[y], 28));
  kelm_destroy_bitmap(b);
  kelm_destroy_bitmap(src);
}

TEST(Png, EightBitThroughThePaletteWithIndexZeroTransparent) {
  Scratch tmp("kelm_image");
  KelmPalette *saved = kelm_palette;
  kelm_palette = kelm_create_palette();
  // The bytes wrap at 256, which is harmless here. Index 5 starts at byte 15, so its colour is
  // 105, 112, 119 and the loaded pixel should be 0xFF697077.
  for (int i = 0; i < 768; i++) kelm_palette->rgb[i] = (uint8_t)(i * 7);
  KelmBitmap *src = kelm_create_bitmap(2, 1, 8);
  src->rows[0][0] = 0;
  src->rows[0][1] = 5;
  ASSERT_EQ(kelm_save_png(tmp.path("e.png").c_str(), src), 0);
  KelmBitmap *b = kelm_load_png(tmp.path("e.png").c_str());
  ASSERT_NE(b, nullptr);
  // Index 0 is checked by its alpha alone, while index 5 must come back opaque with its palette
  // colour.
  EXPECT_EQ(pixel32(b, 0, 0) >> 24, 0u);
  const uint8_t *c = kelm_palette->rgb + 15;
  EXPECT_EQ(pixel32(b, 1, 0), 0xFF000000u | (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2]);
  kelm_destroy_bitmap(b);
  kelm_destroy_bitmap(src);
  kelm_destroy_palette(kelm_palette);
  kelm_palette = saved;
}

TEST(Png, SideLimitsAndBadData) {
  Scratch tmp("kelm_image");
  // One buffer serves both files: the first picture uses 16384 of its pixels, the second all
  // 16385, one past the widest side the reader takes.
  std::vector<unsigned char> wide(16385 * 4, 200);
  lodepng_encode32_file(tmp.path("ok.png").c_str(), wide.data(), 16384, 1);
  lodepng_encode32_file(tmp.path("wide.png").c_str(), wide.data(), 16385, 1);
  KelmBitmap *b = kelm_load_png(tmp.path("ok.png").c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->w, 16384);
  kelm_destroy_bitmap(b);
  EXPECT_EQ(kelm_load_png(tmp.path("wide.png").c_str()), nullptr);
  // Starts with the first four bytes of the PNG signature and then goes wrong, so a check of those
  // bytes alone would let it through.
  FILE *f = fopen(tmp.path("junk.png").c_str(), "wb");
  fputs("\x89PNG not really", f);
  fclose(f);
  EXPECT_EQ(kelm_load_png(tmp.path("junk.png").c_str()), nullptr);
  EXPECT_EQ(kelm_load_png(tmp.path("missing.png").c_str()), nullptr);
  // CON names a device on Windows even with an extension, so a load by this name must give null.
  EXPECT_EQ(kelm_load_png("con.png"), nullptr);
  unsigned char *out = nullptr;
  unsigned w, h;
  // With no file there is nothing to decode and the answer is the error 100; w and h are not
  // looked at afterwards.
  EXPECT_EQ(LodePNG_decode32_kelm_file(&out, &w, &h, nullptr), 100u);
}

// A valid 1x1 PNG whose header then claims w x h (with a matching checksum).
std::string png_claiming(uint32_t w, uint32_t h) {
  const unsigned char px[4] = {1, 2, 3, 4};
  unsigned char *png = nullptr;
  size_t size = 0;
  lodepng_encode32(&png, &size, px, 1, 1);
  std::string b((char *)png, size);
  free(png);
  // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, so the width lies at 16
  // and the height at 20, high byte first: 20000 is written as 00 00 4E 20.
  for (int i = 0; i < 4; i++) {
    b[16 + i] = (char)(w >> (24 - 8 * i));
    b[20 + i] = (char)(h >> (24 - 8 * i));
  }
  // The checksum covers bytes 12 to 28 and is stored at 29. Left stale, it would give a decoder
  // another reason to refuse the file, and the size limit would not be what is tested.
  uint32_t crc = (uint32_t)crc32(0, (const Bytef *)b.data() + 12, 17);  // "IHDR" + 13 bytes
  for (int i = 0; i < 4; i++) b[29 + i] = (char)(crc >> (24 - 8 * i));
  return b;
}

TEST(Png, OversizedHeadersAreRefusedBeforeDecoding) {
  // Both sides too large, one side a single pixel too large, and a height at the top of the int
  // range, where careless size arithmetic would overflow.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{20000, 20000}, {16385, 1}, {1, 0x7FFFFFFF}}) {
    std::string b = png_claiming(w, h);
    KelmFile *m = kelm_fopen_memory(b.data(), (int)b.size());
    EXPECT_EQ(kelm_load_png_from_file(m), nullptr) << w << "x" << h;
    unsigned char *out = nullptr;
    unsigned ow, oh;
    // Error 92 is the one for sides over the limit, so the refusal comes from the declared size
    // and not from the data, which holds just one pixel. The stream is used again without a rewind
    // here.
    EXPECT_EQ(LodePNG_decode32_kelm_file(&out, &ow, &oh, m), 92u);
    EXPECT_EQ(out, nullptr);
    kelm_fclose(m);
  }
}

// A small file whose data inflates to far more than its declared picture is refused as soon as
// the inflated bytes pass what the picture needs: the reader never holds the rest.
TEST(Png, DataThatInflatesPastThePictureIsRefused) {
  std::string bomb = png_fixture::grey_png(128, 128, uint64_t{256} << 20);
  // Deflate shrinks data by about 1032 to 1 at best, so 256 MiB still takes some 260,000 bytes;
  // the bound confirms that the file is small beside what it inflates to.
  ASSERT_LT(bomb.size(), 400000u);
  const std::string fair = png_fixture::grey_png(128, 128);
  // Started after both pictures are built, so the fixture's own buffers do not count towards the
  // largest allocation.
  const bool watched = alloc_watch::start();
  // A limit of 0 means different things to the two readers. kelm_decode_png_bytes takes it as no
  // limit, so the data must be what it refuses; kelm_load_png_from_file_max admits no picture at
  // 0, so for that reader the round with 128 is the one that tests the data.
  for (const int max : {0, 128}) {
    unsigned char *out = nullptr;
    unsigned w = 0, h = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(bomb.data());
    EXPECT_NE(kelm_decode_png_bytes(&out, &w, &h, data, bomb.size(), LCT_RGBA, 8, max, max), 0u);
    EXPECT_EQ(out, nullptr);
    KelmFile *m = kelm_fopen_memory(bomb.data(), (int)bomb.size());
    EXPECT_EQ(kelm_load_png_from_file_max(m, max, max), nullptr);
    kelm_fclose(m);
  }
  if (watched) {
    // The decoded picture needs 128 x 128 x 4 = 65,536 bytes. 4 MiB leaves ample room for working
    // buffers, yet is a 64th of what the data inflates to.
    EXPECT_LT(alloc_watch::largest.load(), size_t{4} << 20);
  }
  // the same picture with data of its own size decodes
  unsigned char *out = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(kelm_decode_png_bytes(&out, &w, &h, reinterpret_cast<const unsigned char *>(fair.data()),
                                  fair.size(), LCT_RGBA, 8),
            0u);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 128u);
  free(out);
}

// A caller's limit refuses a picture from its header, for a file and for a memory stream; the
// declared size is known without decoding.
TEST(Png, ACallersLimitRefusesFromTheHeader) {
  Scratch tmp;
  // 16384 is the largest side the reader itself takes, so the refusal below can come from the
  // caller's limit alone.
  const std::string huge = png_fixture::grey_png(16384, 16384);
  ASSERT_LT(huge.size(), 100000u);  // a small file declaring a gigabyte of pixels
  const std::string path = tmp.path("huge.png");
  ASSERT_TRUE(vt_test::write_file(path, huge));
  int w = 0, h = 0;
  EXPECT_EQ(kelm_png_size(path.c_str(), &w, &h), 0);
  EXPECT_EQ(w, 16384);
  EXPECT_EQ(h, 16384);
  EXPECT_NE(kelm_png_size(tmp.path("missing.png").c_str(), &w, &h), 0);
  // w still held 16384 from the call before, so the 0 shows that a failed call resets it.
  EXPECT_EQ(w, 0);
  const bool watched = alloc_watch::start();
  EXPECT_EQ(kelm_load_png_max(path.c_str(), 2048, 2048), nullptr);
  if (watched) {
    EXPECT_LT(alloc_watch::largest.load(), size_t{1} << 20);  // not even the file is read whole
  }

  struct Case {
    uint32_t w, h;
    int max_w, max_h;
    bool loads;
  };
  // Covers a picture exactly at the limit, one pixel past it on either side, and a limit of 0 by
  // 0, which here refuses even a 5 x 5 picture.
  const Case cases[] = {
      {16384, 16384, 2048, 2048, false}, {160, 205, 160, 205, true}, {161, 205, 160, 205, false},
      {160, 206, 160, 205, false},       {128, 128, 128, 128, true}, {5, 5, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " within " << c.max_w << "x" << c.max_h);
    const std::string bytes = png_fixture::grey_png(c.w, c.h);
    ASSERT_TRUE(vt_test::write_file(path, bytes));
    KelmBitmap *b = kelm_load_png_max(path.c_str(), c.max_w, c.max_h);
    EXPECT_EQ(b != nullptr, c.loads);
    if (b) {
      // Folds both sides into one number, 160 x 205 becoming 1600205. This stays unambiguous
      // because the heights that load are below 10000.
      EXPECT_EQ(b->w * 10000 + b->h, (int)(c.w * 10000 + c.h));
    }
    kelm_destroy_bitmap(b);
    KelmFile *m = kelm_fopen_memory(const_cast<char *>(bytes.data()), (int)bytes.size());
    b = kelm_load_png_from_file_max(m, c.max_w, c.max_h);
    EXPECT_EQ(b != nullptr, c.loads);
    kelm_destroy_bitmap(b);
    kelm_fclose(m);
  }
}

// BMP and TGA headers that declare a picture the file does not hold are refused before the
// pixels are allocated.
TEST(ImageFiles, HeadersDeclaringMoreThanTheFileHoldsAreRefused) {
  Scratch tmp("kelm_image");
  // 54 bytes are the 14-byte file header and the 40-byte picture header; the width lies at 18 and
  // the height at 22, low byte first.
  std::string bmp = "BM" + std::string(52, '\0');
  const auto put32 = [](std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (char)(v >> (8 * i));
  };
  put32(bmp, 18, 16384);
  put32(bmp, 22, 16384);
  bmp[26] = 1;   // planes
  bmp[28] = 24;  // bits per pixel
  // The header asks for 16384 rows of 49,152 bytes, about 805 million in all, and 16 bytes follow.
  bmp += std::string(16, '\x55');
  std::string tga(18, '\0');
  tga[2] = 2;                   // true colour
  tga[12] = 0, tga[13] = 0x40;  // 16384 wide
  tga[14] = 0, tga[15] = 0x40;  // 16384 high
  tga[16] = 32;
  // At four bytes a pixel this header asks for 1 GiB, again with 16 bytes behind it.
  tga += std::string(16, '\x55');
  tmp.write("huge.bmp", bmp);
  tmp.write("huge.tga", tga);
  const bool watched = alloc_watch::start();
  EXPECT_EQ(kelm_load_bmp(tmp.path("huge.bmp").c_str()), nullptr);
  EXPECT_EQ(kelm_load_tga(tmp.path("huge.tga").c_str()), nullptr);
  if (watched) {
    EXPECT_LT(alloc_watch::largest.load(), size_t{1} << 20);
  }
}

TEST(Png, ReadsFromTheVirtualDiskAndMemoryStreams) {
  std::vector<unsigned char> px(3 * 2 * 4, 77);
  unsigned char *png = nullptr;
  size_t size = 0;
  lodepng_encode32(&png, &size, px.data(), 3, 2);
  KelmFile *v = kelm_fopen_vdisk("vd_image_test.png", "w");
  ASSERT_NE(v, nullptr);
  kelm_fwrite(png, 1, (int)size, v);
  kelm_fclose(v);
  // The file was written through kelm_fopen_vdisk and is opened by its plain name, so the loader
  // has to look on the virtual disk as well.
  KelmBitmap *b = kelm_load_png("vd_image_test.png");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->w, 3);
  kelm_destroy_bitmap(b);
  KelmFile *m = kelm_fopen_memory(png, (int)size);
  b = kelm_load_png_from_file(m);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->h, 2);
  kelm_destroy_bitmap(b);
  kelm_fclose(m);
  // Freed after the stream opened on it is closed, so the bytes outlive their reader.
  free(png);
}

TEST(Png, FailedSaveKeepsTheOldFile) {
  Scratch tmp("kelm_image");
  KelmBitmap *src = kelm_create_bitmap(4, 4, 32);
  std::string path = tmp.path("keep.png");
  ASSERT_EQ(kelm_save_png(path.c_str(), src), 0);
  auto size = std::filesystem::file_size(path);
  // Two ways to fail: a folder that does not exist, and no bitmap for a path that already holds a
  // good file. The second must not truncate that file.
  EXPECT_EQ(kelm_save_png(tmp.path("no/such/folder.png").c_str(), src), 1);
  EXPECT_EQ(kelm_save_png(path.c_str(), nullptr), 1);
  EXPECT_EQ(std::filesystem::file_size(path), size);
  // A temporary file left behind by a failed save would show up here under another name.
  for (auto &e : std::filesystem::directory_iterator(tmp.dir)) EXPECT_EQ(e.path().filename(), "keep.png");
  kelm_destroy_bitmap(src);
}

// The PNG encoder and the PNG file writer take a picture of one pixel and refuse one of no width or
// no height.
TEST(Png, EncodesOnePixelAndRefusesNone) {
  KelmBitmap *one = kelm_create_bitmap(1, 1, 32);
  ASSERT_NE(one, nullptr);
  for (const auto &[w, h, result] : {std::tuple{1, 1, 0u}, std::tuple{0, 1, 1u}, std::tuple{1, 0, 1u}}) {
    // A plain copy of the struct that shares the pixel rows of `one`. Its sides can be changed
    // freely, but it must not be destroyed, or the rows would be released twice.
    KelmBitmap b = *one;
    b.w = w, b.h = h;
    unsigned char *out = nullptr;
    size_t size = 0;
    EXPECT_EQ(kelm_encode_png_bitmap(&out, &size, &b), result) << w << "x" << h;
    EXPECT_EQ(out != nullptr, result == 0) << w << "x" << h;
    free(out);
    Scratch tmp("kelm_image");
    EXPECT_EQ(kelm_save_png(tmp.path("p.png").c_str(), &b), static_cast<int>(result))
        << "file " << w << "x" << h;
  }
  kelm_destroy_bitmap(one);
}

TEST(Tga, LayoutAndReadBack) {
  Scratch tmp("kelm_image");
  KelmBitmap *eight = kelm_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) eight->rows[y][x] = (uint8_t)(x ^ y);
  ASSERT_EQ(kelm_save_tga(tmp.path("e.tga").c_str(), eight), 0);
  // An 18-byte header, 256 map entries of 3 bytes, and 128 x 128 pixels of one byte.
  EXPECT_EQ(std::filesystem::file_size(tmp.path("e.tga")), 18u + 768 + 16384);
  // The file's colour map (blue, green, red per entry) is what the reader keeps, as red, green, blue.
  {
    // Opened for update, so the header and pixels stay and the map alone is overwritten. The three
    // channels follow different formulas, so a swap shows: entry 1 is stored as 1, 254, 91 and
    // must be read as 91, 254, 1.
    std::FILE *f = std::fopen(tmp.path("e.tga").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 18, SEEK_SET);
    for (int i = 0; i < 256; i++) {
      const uint8_t bgr[3] = {(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i ^ 0x5a)};
      std::fwrite(bgr, 1, 3, f);
    }
    std::fclose(f);
  }
  KelmBitmap *b = kelm_load_tga(tmp.path("e.tga").c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->bpp, 8);
  const uint8_t *map = get_tga_palette();
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(map[i * 3 + 0], i ^ 0x5a) << i;
    ASSERT_EQ(map[i * 3 + 1], 255 - i) << i;
    ASSERT_EQ(map[i * 3 + 2], i) << i;
  }
  // The pixels are still the saved indices: a changed map must not alter them.
  for (int y = 0; y < 128; y++) ASSERT_EQ(0, memcmp(b->rows[y], eight->rows[y], 128));
  kelm_destroy_bitmap(b);

  // An 8-bit picture is saved with the engine palette as its colour map, every entry to the
  // last one (blue, green, red), and with grey steps when there is no palette.
  KelmPalette *saved = kelm_palette;
  KelmPalette *colours = kelm_create_palette();
  // Values wrap to a byte. Entry 255 becomes red 90, green 254, blue 201, so the file should hold
  // 201, 254, 90 for it.
  for (int i = 0; i < 256; i++) {
    colours->rgb[i * 3 + 0] = (uint8_t)(i ^ 0xa5);
    colours->rgb[i * 3 + 1] = (uint8_t)(i * 3 + 1);
    colours->rgb[i * 3 + 2] = (uint8_t)(200 - i);
  }
  for (KelmPalette *pal : {colours, (KelmPalette *)nullptr}) {
    // The global is swapped for the save alone and put back before the first assertion, which
    // could otherwise leave the test with the wrong palette in place.
    kelm_palette = pal;
    const int saved_tga = kelm_save_tga(tmp.path("p.tga").c_str(), eight);
    kelm_palette = saved;
    ASSERT_EQ(saved_tga, 0);
    uint8_t file_map[768] = {};
    std::FILE *f = std::fopen(tmp.path("p.tga").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 18, SEEK_SET);
    ASSERT_EQ(std::fread(file_map, 1, 768, f), 768u);
    std::fclose(f);
    for (int i : {0, 1, 127, 254, 255}) {
      SCOPED_TRACE(testing::Message() << (pal ? "palette" : "no palette") << ", entry " << i);
      const uint8_t want[3] = {pal ? pal->rgb[i * 3 + 2] : (uint8_t)i, pal ? pal->rgb[i * 3 + 1] : (uint8_t)i,
                               pal ? pal->rgb[i * 3 + 0] : (uint8_t)i};
      EXPECT_EQ(file_map[i * 3 + 0], want[0]);
      EXPECT_EQ(file_map[i * 3 + 1], want[1]);
      EXPECT_EQ(file_map[i * 3 + 2], want[2]);
    }
    // and the reader takes it back as red, green, blue
    b = kelm_load_tga(tmp.path("p.tga").c_str());
    ASSERT_NE(b, nullptr);
    if (pal) {
      EXPECT_EQ(0, memcmp(get_tga_palette(), pal->rgb, 768));
    }
    kelm_destroy_bitmap(b);
  }
  kelm_destroy_palette(colours);

  KelmBitmap *t = kelm_create_bitmap(3, 2, 32);
  // The last pixel of the last row: a picture flipped either way would put it elsewhere. Its alpha
  // of 0x11 must survive too, unlike in a BMP.
  set_pixel32(t, 2, 1, 0x11223344u);
  ASSERT_EQ(kelm_save_tga(tmp.path("t.tga").c_str(), t), 0);
  b = kelm_load_tga(tmp.path("t.tga").c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pixel32(b, 2, 1), 0x11223344u);
  kelm_destroy_bitmap(b);
  // AUX is a device name on Windows. The folder has just taken t.tga, so it is the name that makes
  // the save fail.
  EXPECT_EQ(kelm_save_tga(tmp.path("aux.tga").c_str(), t), 1);
  // Truncated and unsupported files are refused.
  std::filesystem::resize_file(tmp.path("e.tga"), 18 + 768 + 100);
  // The header and the map are whole, but 100 of the 16,384 pixel bytes remain.
  EXPECT_EQ(kelm_load_tga(tmp.path("e.tga").c_str()), nullptr);
  kelm_destroy_bitmap(t);
  kelm_destroy_bitmap(eight);
}

TEST(Bmp, LayoutAndReadBack) {
  Scratch tmp("kelm_image");
  KelmBitmap *t = kelm_create_bitmap(3, 2, 32);
  set_pixel32(t, 0, 0, 0xFF102030u);
  set_pixel32(t, 2, 1, 0xFF405060u);
  ASSERT_EQ(kelm_save_bmp(tmp.path("t.bmp").c_str(), t), 0);
  // A 54-byte header and two rows, each of 9 colour bytes padded to 12.
  EXPECT_EQ(std::filesystem::file_size(tmp.path("t.bmp")), 78u);
  KelmBitmap *b = kelm_load_image(tmp.path("t.bmp").c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pixel32(b, 0, 0), 0x00102030u);  // loaded pixels carry alpha 0
  EXPECT_EQ(pixel32(b, 2, 1), 0x00405060u);
  kelm_destroy_bitmap(b);
  KelmBitmap *e = kelm_create_bitmap(2, 2, 8);
  // The BMP writer takes no 8-bit picture, unlike the PNG and TGA writers.
  EXPECT_EQ(kelm_save_bmp(tmp.path("e.bmp").c_str(), e), 1);
  // Keeps the header and 6 of the 24 pixel bytes.
  std::filesystem::resize_file(tmp.path("t.bmp"), 60);
  EXPECT_EQ(kelm_load_bmp(tmp.path("t.bmp").c_str()), nullptr);
  kelm_destroy_bitmap(e);
  kelm_destroy_bitmap(t);
}

// Each picture file as another program reads it: its header's fields, and every size, length
// and checksum in it the file's own. Widths around the BMP's four-byte rows.
TEST(ImageFiles, ReadBackByAnotherReader) {
  using Fields = std::map<std::string, std::string>;
  struct Case {
    const char *form;
    int bpp;
    int (*save)(const char *, KelmBitmap *);
    Fields (*want)(int w, int h);
  };
  // (every PNG is written as 8-bit RGBA, an 8-bit picture through the palette)
  const auto png_fields = [](int w, int h) {
    return Fields{{"width", std::to_string(w)},
                  {"height", std::to_string(h)},
                  {"depth", "8"},
                  {"colour_type", "6"},
                  {"interlace", "0"}};
  };
  const Case cases[] = {
      {"png", 32, kelm_save_png, png_fields},
      {"png", 8, kelm_save_png, png_fields},
      {"tga", 8, kelm_save_tga,
       [](int w, int h) {
         // Descriptor 0 means no alpha bits and rows stored from the bottom up. A map of 256
         // entries at 24 bits is declared whatever colours the picture uses.
         return Fields{{"image_type", "1"},           {"map_type", "1"},   {"map_first", "0"},
                       {"map_length", "256"},         {"map_depth", "24"}, {"width", std::to_string(w)},
                       {"height", std::to_string(h)}, {"depth", "8"},      {"descriptor", "0"}};
       }},
      {"tga", 32, kelm_save_tga,
       [](int w, int h) {
         return Fields{{"image_type", "2"},           {"map_type", "0"},  {"map_first", "0"},
                       {"map_length", "0"},           {"map_depth", "0"}, {"width", std::to_string(w)},
                       {"height", std::to_string(h)}, {"depth", "32"},    {"descriptor", "0"}};
       }},
      {"bmp", 32, kelm_save_bmp,
       [](int w, int h) {
         // Rounds each row up to four bytes: width 1 gives 4, width 3 gives 12, width 4 stays at
         // 12 and width 5 gives 16. For 300 x 2 that is 1800 bytes and a file of 1854.
         const int rows = (w * 3 + 3) / 4 * 4 * h;
         return Fields{{"file_size", std::to_string(54 + rows)},
                       {"offset", "54"},
                       {"header", "40"},
                       {"width", std::to_string(w)},
                       {"height", std::to_string(h)},
                       {"planes", "1"},
                       {"bits", "24"},
                       {"compression", "0"},
                       {"image_size", std::to_string(rows)}};
       }},
  };
  // Widths 1, 3, 4 and 5 need 1, 3, 0 and 1 bytes of BMP padding, and 300 does not fit in one
  // byte, so the high byte of the width field is tested too.
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {4, 3}, {5, 1}, {300, 2}};
  Scratch tmp("kelm_image");
  for (const Case &c : cases) {
    std::vector<std::string> paths;
    for (const auto &[w, h] : sizes) {
      KelmBitmap *b = kelm_create_bitmap(w, h, c.bpp);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w * c.bpp / 8; x++) b->rows[y][x] = static_cast<uint8_t>(x * 7 + y);
      paths.push_back(tmp.path(std::to_string(w) + "x" + std::to_string(h) + "." + c.form));
      ASSERT_EQ(c.save(paths.back().c_str(), b), 0);
      kelm_destroy_bitmap(b);
    }
    // Read before the next case starts, because the two PNG cases, and likewise the two TGA cases,
    // write to the same file names. Results are matched to sizes by index, so paths must keep the
    // order of sizes.
    const std::vector<vt_test::ReadBack> read = vt_test::read_back(c.form, paths);
    for (size_t i = 0; i < paths.size(); i++) {
      const auto [w, h] = sizes[i];
      SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.bpp) + "-bit " + std::to_string(w) + "x" +
                   std::to_string(h));
      ASSERT_EQ(read[i].refused, "");
      for (const auto &[name, value] : c.want(w, h)) EXPECT_EQ(read[i][name], value) << name;
    }
  }
}

}  // namespace
