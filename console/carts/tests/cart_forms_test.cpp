// Binary cart forms: the 32 KB block, .kq.png, .kq.rom, plain Lua and the web address.
// Fixture carts round-trip through every form; hostile files are refused with their codes.
#include <gtest/gtest.h>

#include <functional>

#include <lodepng.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "engine/compress.h"
#include "console/carts/tests/cart_fixture.h"
#include "engine/image.h"
#include "engine/sha1.h"
#include "engine/text.h"
#include "engine/vok.h"
#include "console/carts/services.h"

using namespace fixture;

namespace {

std::vector<uint8_t> block_of(zandev_cart *c, int *result = nullptr) {
  std::vector<uint8_t> b(KQ_BLOCK_SIZE);
  int r = save_zandev_cart_32k(c, b.data());
  if (result) *result = r;
  return b;
}

// The PNG payload of a picture file, rebuilt from the low bits.
std::vector<uint8_t> payload_of(const std::string &path) {
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  lodepng_decode32_file(&px, &w, &h, path.c_str());
  std::vector<uint8_t> p(KQ_PNG_PAYLOAD);
  for (int k = 0; k < KQ_PNG_PAYLOAD && px; k++) {
    const unsigned char *q = px + 4 * k;  // R, G, B, A
    p[k] = (uint8_t)((q[2] & 3) | (q[1] & 3) << 2 | (q[0] & 3) << 4 | (q[3] & 3) << 6);
  }
  free(px);
  return p;
}

// Rewrites a picture cart after changing its payload.
void rewrite_payload(const std::string &path, const std::vector<uint8_t> &p, int w = KQ_PNG_W,
                     int h = KQ_PNG_H) {
  unsigned char *px = nullptr;
  unsigned ow = 0, oh = 0;
  lodepng_decode32_file(&px, &ow, &oh, path.c_str());
  std::vector<unsigned char> img((size_t)w * h * 4, 255);
  for (int k = 0; k < w * h && k < (int)(ow * oh); k++) memcpy(&img[4 * k], px + 4 * k, 4);
  for (int k = 0; k < KQ_PNG_PAYLOAD && k < w * h; k++) {
    unsigned char *q = &img[4 * k];
    q[2] = (unsigned char)((q[2] & ~3) | (p[k] & 3));
    q[1] = (unsigned char)((q[1] & ~3) | ((p[k] >> 2) & 3));
    q[0] = (unsigned char)((q[0] & ~3) | ((p[k] >> 4) & 3));
    q[3] = (unsigned char)((q[3] & ~3) | ((p[k] >> 6) & 3));
  }
  free(px);
  lodepng_encode32_file(path.c_str(), img.data(), (unsigned)w, (unsigned)h);
}

// `cart` (the fixture cart when null) saved as a picture cart `name` in `tmp`, under the test palette.
std::string saved_picture(const Scratch &tmp, const char *name, zandev_cart *cart = nullptr) {
  use_test_palette();
  zandev_cart *c = cart ? cart : make_fixture_cart();
  std::string path = tmp.path(name);
  EXPECT_EQ(save_zandev_cart_png(c, path.c_str(), &notes), 0);
  if (c != cart) kelm_destroy_zandev_cart(c);
  return path;
}

TEST(CartBlock, RoundTripAndCodeBudget) {
  zandev_cart *a = make_fixture_cart();
  int r = -1;
  std::vector<uint8_t> b = block_of(a, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(is_compressed_format_header(b.data() + KQ_BLOCK_CODE), 2);
  EXPECT_EQ(last_save_zandev_cart_32k_ex_comp_len, (b[KQ_BLOCK_CODE + 6] << 8) | b[KQ_BLOCK_CODE + 7]);
  zandev_cart *c = kelm_create_zandev_cart();
  load_zandev_cart_32k(c, b.data());
  expect_same_cart(a, c, MEMORY | CODE | MAP_SHARED);
  kelm_destroy_zandev_cart(c);
  kelm_destroy_zandev_cart(a);

  // Raw text in the code area is read as text too.
  std::vector<uint8_t> raw(KQ_BLOCK_SIZE, 0);
  memcpy(raw.data() + KQ_BLOCK_CODE, "print(1)", 8);
  raw[0] = 0x11;  // the first and last bytes of the cart's memory
  raw[KQ_CART_MEM_SIZE - 1] = 0x5A;
  c = kelm_create_zandev_cart();
  load_zandev_cart_32k(c, raw.data());
  EXPECT_STREQ(c->code, "print(1)");
  EXPECT_EQ(zandev_cart_peek(c, 0), 0x11);
  EXPECT_EQ(zandev_cart_peek(c, KQ_CART_MEM_SIZE - 1), 0x5A);
  kelm_destroy_zandev_cart(c);

  // The cart's last memory byte reaches the block.
  c = kelm_create_zandev_cart();
  zandev_cart_poke(c, KQ_CART_MEM_SIZE - 1, 0x5A);
  EXPECT_EQ(block_of(c, &r)[KQ_CART_MEM_SIZE - 1], 0x5A);
  kelm_destroy_zandev_cart(c);

  // Code of the longest length the stream can say is stored; one character more is refused,
  // and its web address too.
  for (int n : {KQ_CODE_MAX, KQ_CODE_MAX + 1}) {
    c = kelm_create_zandev_cart();
    memset(c->code, 'a', (size_t)n);
    c->code[n] = 0;
    block_of(c, &r);
    EXPECT_EQ(r, n == KQ_CODE_MAX ? CART_BLOCK_OK : CART_BLOCK_CODE_TOO_LARGE) << n;
    notes = {};
    save_cart_to_url(c, &notes);
    EXPECT_EQ(printed_has("could not compress code"), n > KQ_CODE_MAX) << n;
    EXPECT_EQ(printed_has(" / 2040 chars"), n <= KQ_CODE_MAX) << n;  // no address said for none made
    kelm_destroy_zandev_cart(c);
  }
}

// Text whose compressed size is known exactly: random bytes from a wide alphabet do not
// shrink, so they come back as stored text of their own length.
std::string incompressible(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, ' ');
  for (char &ch : s) ch = (char)(33 + rng() % 94);
  return s;
}

TEST(CartBlock, CodeOfExactly15616BytesFitsAnd15617DoesNot) {
  for (int n : {15615, 15616, 15617}) {
    std::string text = incompressible((size_t)n, 3);
    std::vector<uint8_t> probe(2 * n + 64);
    ASSERT_EQ(compress_mini((const uint8_t *)text.data(), probe.data(), n), n);
    zandev_cart *c = kelm_create_zandev_cart();
    memcpy(c->code, text.data(), text.size());
    int r = -1;
    std::vector<uint8_t> b = block_of(c, &r);
    EXPECT_EQ(r, n <= 15616 ? 0 : 1) << n;
    if (r == 1) {
      EXPECT_EQ(b[KQ_BLOCK_CODE], 0);
    } else {
      EXPECT_EQ(last_save_zandev_cart_32k_ex_comp_len, n);
      zandev_cart *back = kelm_create_zandev_cart();
      load_zandev_cart_32k(back, b.data());
      EXPECT_EQ(std::string(back->code), text) << n;
      kelm_destroy_zandev_cart(back);
    }
    kelm_destroy_zandev_cart(c);
  }
  // The web address carries the code's bytes, no more: a byte short of the area, and all of it.
  for (int n : {KQ_BLOCK_CODE_MAX - 1, KQ_BLOCK_CODE_MAX}) {
    zandev_cart *c = kelm_create_zandev_cart();
    const std::string text = incompressible((size_t)n, 3);
    memcpy(c->code, text.data(), text.size());
    std::vector<char> url(32768);
    ASSERT_GT(zandev_cart_url(c, url.data(), (int)url.size(), &notes), 0);
    const std::string u(url.data());
    // no sprites: the address ends with the code's base64, padded
    EXPECT_EQ(u.size() - u.find("?c=") - 3, size_t(4 * ((n + 2) / 3))) << n;
    kelm_destroy_zandev_cart(c);
  }
}

TEST(PictureCart, RoundTripWithLabelAndTrailer) {
  Scratch tmp;
  zandev_cart *a = make_fixture_cart();
  std::string path = saved_picture(tmp, "game.kq.png", a);
  KelmBitmap *pic = kelm_load_png(path.c_str());
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->w, 160);
  EXPECT_EQ(pic->h, 205);
  kelm_destroy_bitmap(pic);
  std::vector<uint8_t> p = payload_of(path);
  EXPECT_EQ(p[0x8000], 43);
  EXPECT_EQ(p[0x8001], 0);
  EXPECT_EQ(p[0x8002], 2);
  EXPECT_EQ(p[0x8003], 7);
  EXPECT_EQ(p[0x8004], 'l');
  char hex[41];
  kelm_sha1(p.data(), KQ_BLOCK_SIZE, hex);
  char stored[41] = {};
  for (int i = 0; i < 20; i++) snprintf(stored + 2 * i, 3, "%02x", p[0x8006 + i]);
  EXPECT_STREQ(hex, stored);
  // After the digest, zeros to the payload's last byte.
  for (int k = 0x801A; k < KQ_PNG_PAYLOAD; k++) EXPECT_EQ(p[k], 0) << k;

  zandev_cart *b = load_zandev_cart_png(path.c_str(), &notes);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(png_load_error, PNG_LOAD_OK);
  expect_same_cart(a, b, MEMORY | CODE | LABEL | MAP_SHARED | VERSION);
  kelm_destroy_zandev_cart(b);
  // The any-format loader takes the picture whatever the file is called.
  std::filesystem::copy_file(path, tmp.path("plain.bin"));
  b = load_zandev_cart_any_format(tmp.path("plain.bin").c_str(), &notes);
  ASSERT_NE(b, nullptr);
  expect_same_cart(a, b, MEMORY | CODE | LABEL);
  kelm_destroy_zandev_cart(b);
  kelm_destroy_zandev_cart(a);
}

// A cart picture, and any picture the engine saves, is written as 8-bit RGBA (colour type 6),
// never in the palette form the encoder would choose for so few colours; it reads back whole.
TEST(PictureCart, WrittenAsRgbaWithColourType6) {
  Scratch tmp;
  const std::string cart = saved_picture(tmp, "rgba.kq.png");
  KelmBitmap *eight = kelm_create_bitmap(16, 16, 8);
  kelm_clear_bitmap(eight);
  const std::string label = tmp.path("label.png");
  ASSERT_EQ(kelm_save_png(label.c_str(), eight), 0);
  kelm_destroy_bitmap(eight);
  for (const std::string &path : {cart, label}) {
    const std::string bytes = read_file(path);
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR") << path;
    EXPECT_EQ((int)(uint8_t)bytes[24], 8) << path << ": bit depth";
    EXPECT_EQ((int)(uint8_t)bytes[25], 6) << path << ": colour type";
  }
  zandev_cart *c = load_zandev_cart_png(cart.c_str(), &notes);
  ASSERT_NE(c, nullptr);
  zandev_cart *a = make_fixture_cart();
  expect_same_cart(a, c, MEMORY | CODE);
  kelm_destroy_zandev_cart(a);
  kelm_destroy_zandev_cart(c);
}

TEST(PictureCart, RefusalsWithTheirErrorCodes) {
  Scratch tmp;
  std::string good = saved_picture(tmp, "good.kq.png");
  std::vector<uint8_t> p = payload_of(good);

  // One changed payload bit with a digest present: corrupted.
  std::string bad = tmp.path("bad.kq.png");
  std::filesystem::copy_file(good, bad);
  std::vector<uint8_t> q = p;
  q[100] ^= 4;
  rewrite_payload(bad, q);
  notes = {};
  EXPECT_EQ(load_zandev_cart_png(bad.c_str(), &notes), nullptr);
  EXPECT_EQ(png_load_error, 4);
  EXPECT_TRUE(printed_has("cartridge data is corrupted"));

  // The same change with the digest zeroed loads without the check; a load says the picture
  // cannot show damage.
  for (int i = 0; i < 20; i++) q[0x8006 + i] = 0;
  rewrite_payload(bad, q);
  zandev_cart *c = load_zandev_cart_png(bad.c_str(), &notes);
  ASSERT_NE(c, nullptr);
  kelm_destroy_zandev_cart(c);
  notes = {};
  c = load_zandev_cart_any_format(bad.c_str(), &notes);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(lines(), std::vector<std::string>{"bad.kq.png: no digest, so damage to its data cannot show"});
  kelm_destroy_zandev_cart(c);
  notes = {};
  c = load_zandev_cart_any_format(good.c_str(), &notes);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(lines().empty());
  kelm_destroy_zandev_cart(c);

  // Version byte 44: refused unless accept_future.
  q = p;
  q[0x8000] = 44;
  rewrite_payload(bad, q);
  EXPECT_EQ(load_zandev_cart_png(bad.c_str(), &notes), nullptr);
  EXPECT_EQ(png_load_error, 3);
  EXPECT_TRUE(printed_has("future version: 44"));
  cart_accept_future = 1;
  c = load_zandev_cart_png(bad.c_str(), &notes);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->version, 44);
  kelm_destroy_zandev_cart(c);
  notes = {};
  c = load_zandev_cart_any_format(bad.c_str(), &notes);
  cart_accept_future = 0;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(lines(), std::vector<std::string>{"bad.kq.png: version 44, a save writes version 43"});
  kelm_destroy_zandev_cart(c);

  // Wrong size, not a PNG, truncated, missing.
  rewrite_payload(bad, p, 161, 205);
  EXPECT_EQ(load_zandev_cart_png(bad.c_str(), &notes), nullptr);
  EXPECT_EQ(png_load_error, 5);
  std::string bytes = read_file(good);
  write_file(bad, bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(load_zandev_cart_png(bad.c_str(), &notes), nullptr);
  EXPECT_EQ(png_load_error, 1);
  write_file(bad, "not a picture");
  EXPECT_EQ(load_zandev_cart_png(bad.c_str(), &notes), nullptr);
  EXPECT_EQ(png_load_error, 1);
  EXPECT_EQ(load_zandev_cart_png(tmp.path("missing.png").c_str(), &notes), nullptr);
  EXPECT_EQ(png_load_error, 2);
}

// Each bound of the picture reader exactly at it and one past: the picture's sides, the format
// version, the digest's bytes (present when any of its 20 bytes is set, covering the block up
// to its last byte and nothing after), the code area's raw text (up to its last byte, never
// into the trailer), and the file's size.
TEST(PictureCart, EveryBoundAtItAndOnePast) {
  Scratch tmp;
  const std::string good = saved_picture(tmp, "good.kq.png");
  const std::vector<uint8_t> p = payload_of(good);
  std::vector<uint8_t> no_digest = p;
  for (int i = 0; i < 20; i++) no_digest[0x8006 + i] = 0;
  std::vector<uint8_t> raw_code = no_digest;
  for (int a = KQ_BLOCK_CODE; a < KQ_BLOCK_SIZE; a++) raw_code[a] = 'a';
  struct Case {
    const char *what;
    std::vector<uint8_t> payload;
    int w, h;
    int error;
    size_t code_len;  // of a loaded cart, when not 0
  };
  auto with = [](std::vector<uint8_t> q, int at, int v) {
    q[at] = (uint8_t)v;
    return q;
  };
  const Case cases[] = {
      {"160x205", p, 160, 205, PNG_LOAD_OK, 0},
      {"161 wide", p, 161, 205, PNG_LOAD_WRONG_SIZE, 0},
      {"159 wide", p, 159, 205, PNG_LOAD_WRONG_SIZE, 0},
      {"206 high", p, 160, 206, PNG_LOAD_WRONG_SIZE, 0},
      {"204 high", p, 160, 204, PNG_LOAD_WRONG_SIZE, 0},
      {"version 43", with(p, 0x8000, 43), 160, 205, PNG_LOAD_OK, 0},
      {"version 44", with(p, 0x8000, 44), 160, 205, PNG_LOAD_FUTURE_VERSION, 0},
      {"digest's last byte alone", with(no_digest, 0x8019, 1), 160, 205, PNG_LOAD_CORRUPTED, 0},
      {"the byte after the digest", with(no_digest, 0x801A, 1), 160, 205, PNG_LOAD_OK, 0},
      {"block's last byte changed", with(p, 0x7FFF, p[0x7FFF] ^ 1), 160, 205, PNG_LOAD_CORRUPTED, 0},
      {"trailer's first byte after the version changed", with(p, 0x8001, p[0x8001] ^ 1), 160, 205,
       PNG_LOAD_OK, 0},
      {"raw code to the area's last byte", raw_code, 160, 205, PNG_LOAD_OK, (size_t)KQ_BLOCK_CODE_MAX},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = tmp.path("case.kq.png");
    std::filesystem::copy_file(good, path, std::filesystem::copy_options::overwrite_existing);
    rewrite_payload(path, k.payload, k.w, k.h);
    notes = {};
    zandev_cart *c = load_zandev_cart_png(path.c_str(), &notes);
    EXPECT_EQ(png_load_error, k.error);
    EXPECT_EQ(c != nullptr, k.error == PNG_LOAD_OK);
    if (c && k.code_len) {
      EXPECT_EQ(strlen(c->code), k.code_len);
    }
    kelm_destroy_zandev_cart(c);
  }
  // The file's size: a picture padded after its end to the largest file read loads; one byte
  // more is not read at all, by either reader.
  std::string bytes = read_file(good);
  const std::string at_bound = tmp.path("at.kq.png"), past = tmp.path("past.kq.png");
  bytes.resize(KQ_CART_FILE_MAX, '\0');
  write_file(at_bound, bytes);
  bytes.push_back('\0');
  write_file(past, bytes);
  for (auto *load : {+[](const char *f) { return load_zandev_cart_png(f, &notes); },
                     +[](const char *f) { return load_zandev_cart_any_format(f, &notes); }}) {
    zandev_cart *c = load(at_bound.c_str());
    EXPECT_NE(c, nullptr);
    kelm_destroy_zandev_cart(c);
    c = load(past.c_str());
    EXPECT_EQ(c, nullptr);
    kelm_destroy_zandev_cart(c);
  }
  // The same bound for a picture handed over in memory.
  for (size_t size : {size_t(KQ_CART_FILE_MAX) - 1, size_t(KQ_CART_FILE_MAX), size_t(KQ_CART_FILE_MAX) + 1}) {
    bytes.resize(size, '\0');
    KelmFile *m = kelm_fopen_memory(bytes.data(), (int)bytes.size());
    zandev_cart *c = load_zandev_cart_png_from_file(m, &notes);
    EXPECT_EQ(c != nullptr, size <= size_t(KQ_CART_FILE_MAX)) << size;
    kelm_destroy_zandev_cart(c);
    kelm_fclose(m);
  }
}

// A picture loaded as RGBA, one pixel's channel changed above its two data bits, and saved again.
void change_pixel(const std::string &path, int x, int y, int channel) {
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng_decode32_file(&px, &w, &h, path.c_str()), 0u);
  px[4 * ((size_t)y * w + (size_t)x) + (size_t)channel] ^= 0x10;
  lodepng_encode32_file(path.c_str(), px, w, h);
  free(px);
}

// A cart saved without a label comes back without one: its picture's label window shows the
// blank-label art, each channel of each of its 128 x 128 pixels compared above the data bits.
// A pixel changed at the window's edges makes the window a label; one just outside it does not.
// The art varies from pixel to pixel and channel to channel, so a window compared one row,
// column or channel off is never blank.
TEST(PictureCart, LabelWindowIsReadToItsEdgesAndNoFurther) {
  Scratch tmp;
  KelmBitmap *art = kelm_create_bitmap(KQ_PNG_W, KQ_PNG_H, 32);
  for (int y = 0; y < KQ_PNG_H; y++)
    for (int x = 0; x < KQ_PNG_W; x++) {
      uint8_t *p = art->rows[y] + 4 * x;  // B, G, R, A
      p[0] = (uint8_t)(20 + 4 * ((x + y) % 16));
      p[1] = (uint8_t)(100 + 4 * ((x + 2 * y) % 16));
      p[2] = (uint8_t)(180 + 4 * ((2 * x + y) % 16));
      p[3] = 0xFF;
    }
  zandev_cart_template = art;
  zandev_cart *a = make_fixture_cart();
  a->label = kelm_destroy_bitmap(a->label);
  const std::string blank = saved_picture(tmp, "blank.kq.png", a);
  kelm_destroy_zandev_cart(a);
  enum { R, G, B };
  const struct {
    const char *what;
    int x, y, channel;  // in the label window; none when x is 999
    bool label;
  } cases[] = {
      {"as saved", 999, 0, R, false},
      {"first pixel's blue", 0, 0, B, true},
      {"last pixel's red", 127, 127, R, true},
      {"first row's last pixel's green", 127, 0, G, true},
      {"last row's first pixel's blue", 0, 127, B, true},
      {"the column after the window", 128, 0, B, false},
      {"the row after the window", 0, 128, B, false},
      {"the column before the window", -1, 0, B, false},
      {"the row before the window", 0, -1, B, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = tmp.path("case.kq.png");
    std::filesystem::copy_file(blank, path, std::filesystem::copy_options::overwrite_existing);
    if (k.x != 999) change_pixel(path, KQ_PNG_LABEL_X + k.x, KQ_PNG_LABEL_Y + k.y, k.channel);
    zandev_cart *c = load_zandev_cart_png(path.c_str(), &notes);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->label != nullptr, k.label);
    kelm_destroy_zandev_cart(c);
  }
  zandev_cart_template = nullptr;
  kelm_destroy_bitmap(art);
}

// A font of narrow glyphs, each showing its character's bits, so that a title line of the
// longest length fits on the picture and every character tells apart.
cvok *narrow_font() {
  static cvok *font = [] {
    cvok *f = kelm_create_vok(256);
    for (int code = 0; code < 256; code++) {
      KelmBitmap *g = kelm_create_bitmap(3, 5, 8);
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < 3; x++) g->rows[y][x] = (uint8_t)((code >> (3 * y + x)) & 1 ? 255 : 0);
      cvok_add_item(f, CVOK_TYPE_BITMAP, g);
    }
    return f;
  }();
  return font;
}

// The picture's lettering: the code's first two lines, when they are comments, after their
// "--" and one blank, each up to its line end or 31 characters, then the console's name.
TEST(PictureCart, TitleLinesAreLetteredToTheirEndsAndNoFurther) {
  Scratch tmp;
  cart_machine.install_entries([](CartMachineServices &t) { t.console_font = narrow_font; });
  const std::string a31 = "abcdefghijklmnopqrstuvwxyzABCDE";
  const struct {
    const char *what;
    std::string code;
    std::string first, second;  // the lines lettered
  } cases[] = {
      {"two title lines", "-- one\n-- two\nx=1", "one", "two"},
      {"31 characters", "-- " + a31, a31, ""},
      {"32 characters: the last not lettered", "-- " + a31 + "F", a31, ""},
      {"30 characters", "-- " + a31.substr(0, 30) + "\n--" + a31, a31.substr(0, 30), a31},
      {"no blank after the dashes", "--one\n--  two", "one", " two"},
      {"one line of code", "-- one", "one", ""},
      {"the second line alone", "x=1\n-- two\n-- three", "", "two"},
      {"no title", "x=1\ny=2", "", ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    zandev_cart *c = kelm_create_zandev_cart();
    snprintf(c->code, KQ_CODE_BUFFER, "%s", k.code.c_str());
    const std::string path = saved_picture(tmp, "title.kq.png", c);
    kelm_destroy_zandev_cart(c);
    KelmBitmap *want = kelm_create_bitmap(KQ_PNG_W, KQ_PNG_H, 32);
    kelm_rectfill(want, 0, 0, KQ_PNG_W - 1, KQ_PNG_H - 1, 0xFF1D2B53u);
    kelm_draw_text_ex(want, k.first.c_str(), narrow_font(), 18, 167, KELM_TEXT_ONE_COLOUR, 0xFFFFF8F0u);
    kelm_draw_text_ex(want, k.second.c_str(), narrow_font(), 18, 175, KELM_TEXT_ONE_COLOUR, 0xFFFFF8F0u);
    kelm_draw_text_ex(want, "zandev cartridge", narrow_font(), 18, 187, KELM_TEXT_ONE_COLOUR, 0xFFA0A0A0u);
    KelmBitmap *got = kelm_load_png(path.c_str());
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->bpp, 32);
    int differ = 0;
    for (int y = 0; y < KQ_PNG_H; y++)
      for (int i = 0; i < 4 * KQ_PNG_W; i++) differ += (got->rows[y][i] & ~3) != (want->rows[y][i] & ~3);
    EXPECT_EQ(differ, 0);
    kelm_destroy_bitmap(got);
    kelm_destroy_bitmap(want);
  }
  cart_machine.install_entries(
      [](CartMachineServices &t) { t.console_font = cart_machine.standins().console_font; });
}

// A label read from a picture takes, for each pixel, the nearest of the console's 32 colours
// (0-15 and 128-143), the lower one at a tie. The two lowest colours here stand one step apart,
// so that the nearer of them wins by the least a distance can differ, and another colour the
// palette holds past the 32 is never taken, however near.
TEST(PictureCart, LabelColoursAreTheNearestOfTheConsoles32) {
  Scratch tmp;
  use_test_palette();
  auto set = [](int c, int r, int g, int b) {
    kelm_palette->rgb[3 * c] = (uint8_t)r;
    kelm_palette->rgb[3 * c + 1] = (uint8_t)g;
    kelm_palette->rgb[3 * c + 2] = (uint8_t)b;
  };
  set(0, 0, 0, 7);        // read above its data bits as 0, 0, 4: nearer colour 0
  set(1, 0, 0, 8);        // one step nearer colour 1 than colour 0
  set(144, 252, 0, 252);  // past the 32
  set(200, 200, 0, 0);    // as near colour 2 (160, 0, 0) as colour 3 (240, 0, 0)
  const struct {
    int drawn, read;
  } cases[] = {{0, 0}, {1, 1}, {15, 15}, {128, 128}, {142, 142}, {143, 143}, {144, 131}, {200, 2}};
  zandev_cart *a = kelm_create_zandev_cart();
  a->label = kelm_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) a->label->rows[y][x] = (uint8_t)cases[(x + y) % std::size(cases)].drawn;
  const std::string path = tmp.path("colours.kq.png");
  ASSERT_EQ(save_zandev_cart_png(a, path.c_str(), &notes), 0);
  kelm_destroy_zandev_cart(a);
  zandev_cart *c = load_zandev_cart_png(path.c_str(), &notes);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->label, nullptr);
  for (size_t k = 0; k < std::size(cases); k++)
    EXPECT_EQ(c->label->rows[0][k], cases[k].read) << "drawn as colour " << cases[k].drawn;
  kelm_destroy_zandev_cart(c);
  use_test_palette();
}

TEST(PictureCart, HugeDeclaredSizeIsRefusedBeforeDecoding) {
  Scratch tmp;
  // A valid PNG whose header claims 16384 x 16384 (checksum fixed): refused from the
  // header alone, with the wrong-size code.
  std::vector<unsigned char> one(4, 255);
  unsigned char *png = nullptr;
  size_t size = 0;
  lodepng_encode32(&png, &size, one.data(), 1, 1);
  std::string bytes((char *)png, size);
  free(png);
  bytes[16] = 0, bytes[17] = 0, bytes[18] = 0x40, bytes[19] = 0;  // width 16384
  bytes[20] = 0, bytes[21] = 0, bytes[22] = 0x40, bytes[23] = 0;  // height 16384
  uint32_t crc = (uint32_t)crc32(0, (const Bytef *)bytes.data() + 12, 17);
  for (int i = 0; i < 4; i++) bytes[29 + i] = (char)(crc >> (24 - 8 * i));
  write_file(tmp.path("big.png"), bytes);
  EXPECT_EQ(load_zandev_cart_png(tmp.path("big.png").c_str(), &notes), nullptr);
  EXPECT_EQ(png_load_error, 5);
}

TEST(PictureCart, CorruptedFilesNeverCrash) {
  Scratch tmp;
  std::string good = saved_picture(tmp, "g.kq.png");
  std::string bytes = read_file(good);
  std::mt19937 rng(9);
  for (int round = 0; round < 60; round++) {
    std::string t = bytes;
    if (round % 2)
      t.resize(rng() % t.size());
    else
      for (int k = 0; k < 4; k++) t[8 + rng() % (t.size() - 8)] ^= (char)(1 << (rng() % 8));
    write_file(tmp.path("m.png"), t);
    zandev_cart *c = load_zandev_cart_png(tmp.path("m.png").c_str(), &notes);
    if (c) {
      EXPECT_EQ(png_load_error, PNG_LOAD_OK);
      kelm_destroy_zandev_cart(c);
    } else {
      EXPECT_TRUE(png_load_error == PNG_LOAD_UNDECODABLE || png_load_error == PNG_LOAD_CORRUPTED ||
                  png_load_error == PNG_LOAD_WRONG_SIZE)
          << png_load_error;
    }
  }
}

TEST(RomCart, RoundTripAndLengthRules) {
  Scratch tmp;
  zandev_cart *a = make_fixture_cart();
  std::string path = tmp.path("game.kq.rom");
  notes = {};
  ASSERT_EQ(save_zandev_cart_rom(a, path.c_str(), &notes), 0);
  EXPECT_TRUE(printed_has("writing 32768 bytes"));
  EXPECT_EQ(read_file(path).size(), 32768u);
  zandev_cart *b = load_zandev_cart_any_format(path.c_str(), &notes);
  ASSERT_NE(b, nullptr);
  expect_same_cart(a, b, MEMORY | CODE | MAP_SHARED);
  EXPECT_EQ(b->version, 43);
  kelm_destroy_zandev_cart(b);

  // Code only: the compressed bytes alone, read back with an empty data area.
  std::string code_path = tmp.path("code.kq.rom");
  ASSERT_EQ(save_zandev_cart_rom_ex(a, code_path.c_str(), 1, &notes), 0);
  EXPECT_EQ((int)read_file(code_path).size(), last_save_zandev_cart_32k_ex_comp_len);
  b = load_zandev_cart_rom(code_path.c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->code, a->code);
  EXPECT_EQ(b->gfx->rows[0][1], 0);
  kelm_destroy_zandev_cart(b);

  // Code of no characters packs to no bytes and of one to that byte: code only writes as many.
  for (const char *text : {"", "a"}) {
    zandev_cart *short_code = kelm_create_zandev_cart();
    strcpy(short_code->code, text);
    ASSERT_EQ(save_zandev_cart_rom_ex(short_code, code_path.c_str(), 1, &notes), 0);
    EXPECT_EQ(read_file(code_path), text);
    kelm_destroy_zandev_cart(short_code);
  }

  // Clipboard form.
  kelm_set_clipboard_text("");
  ASSERT_EQ(save_zandev_cart_rom_ex(a, "@clip", 0, &notes), 0);
  EXPECT_EQ(clipboard_text().substr(0, 8), "00767161");
  // two digits for every byte of the code, no more: a line break after each 32
  const int dumped = last_save_zandev_cart_32k_ex_comp_len;
  EXPECT_EQ(clipboard_text().size(), size_t(2 * dumped + dumped / 32));
  kelm_destroy_zandev_cart(a);

  // 0x3D00 bytes: code only; 0x3D01: a block padded with zeros; longer: the rest ignored.
  std::string code_only(0x3D00, 'a');
  write_file(tmp.path("a.rom"), code_only);
  b = load_zandev_cart_rom(tmp.path("a.rom").c_str());
  EXPECT_EQ(strlen(b->code), 0x3D00u);
  EXPECT_EQ(b->gfx->rows[0][0], 0);
  kelm_destroy_zandev_cart(b);
  write_file(tmp.path("b.rom"), std::string(0x3D01, '\x11'));
  b = load_zandev_cart_rom(tmp.path("b.rom").c_str());
  EXPECT_EQ(b->gfx->rows[0][0], 1);
  EXPECT_STREQ(b->code, "");
  kelm_destroy_zandev_cart(b);
  write_file(tmp.path("c.rom"), std::string(100000, '\x22'));
  b = load_zandev_cart_rom(tmp.path("c.rom").c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_LE(strlen(b->code), 0x3D00u);
  kelm_destroy_zandev_cart(b);
}

// The any-form loader reads a .kq.rom of any length as the ROM reader does: nothing in a block
// can show damage, so no length and no bytes are refused.
TEST(RomCart, AnyFormatReadsEveryLength) {
  Scratch tmp;
  zandev_cart *a = make_fixture_cart();
  const std::vector<uint8_t> block = block_of(a);
  const std::string whole(block.begin(), block.end());
  struct Case {
    const char *name;
    std::string bytes;
    int first_pixel;  // sprite sheet pixel (0,0) read back
    bool fixture_code;
  };
  const Case cases[] = {
      {"block.kq.rom", whole, a->gfx->rows[0][0], true},
      {"longer.kq.rom", whole + std::string(100, '\x5A'), a->gfx->rows[0][0], true},
      {"padded.kq.rom", std::string(0x3D01, '\x11'), 1, false},
      {"code.kq.rom", std::string(0x3D00, 'a'), 0, false},
      {"empty.kq.rom", "", 0, false},
      {"noise.kq.rom", std::string(KQ_BLOCK_SIZE, '\xC3'), 3, false},
  };
  for (const Case &c : cases) {
    write_file(tmp.path(c.name), c.bytes);
    zandev_cart *b = load_zandev_cart_any_format(tmp.path(c.name).c_str(), &notes);
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(b->version, 43) << c.name;
    EXPECT_EQ(b->gfx->rows[0][0], c.first_pixel) << c.name;
    if (c.fixture_code) {
      EXPECT_STREQ(b->code, a->code) << c.name;
    }
    kelm_destroy_zandev_cart(b);
  }
  kelm_destroy_zandev_cart(a);
}

// Each bound of the ROM reader exactly at it and one past: a file of the code area's size or
// less is compressed code alone, one byte more a block; a block's bytes end at 32,768, and a
// byte past them is never read into the cart, nor is the code area's text read past its end.
// The loader of every form says what looks damaged: a length other than a block's (code alone
// at the code area's size or less), compressed code (its 8-byte header at least) that unpacks
// to fewer characters than the header declares, and a block whose code a save packs otherwise.
TEST(RomCart, EveryBoundAtItAndOnePast) {
  Scratch tmp;
  std::string block(KQ_BLOCK_SIZE, '\0');
  block[0] = 0x11;
  for (int a = KQ_BLOCK_CODE; a < KQ_BLOCK_SIZE; a++) block[a] = 'a';
  // a header declaring 5 characters in a stream that ends with it
  const std::string header("\0vqa\0\x05\0\x08", 8);
  std::string header_to_the_area = header;
  header_to_the_area.resize(KQ_BLOCK_CODE_MAX, '\0');
  // A block as a save writes it, its code packed; and that code alone, as an export of the code
  // only writes it.
  zandev_cart *own = kelm_create_zandev_cart();
  snprintf(own->code, KQ_CODE_BUFFER, "-- packed\nfor i=1,10 do print(i) end\nprint(\"done done done\")");
  own->gfx->rows[0][0] = 1;
  std::string packed_block(KQ_BLOCK_SIZE, '\0');
  ASSERT_EQ(save_zandev_cart_32k(own, reinterpret_cast<uint8_t *>(packed_block.data())), CART_BLOCK_OK);
  const int packed_len = last_save_zandev_cart_32k_ex_comp_len;
  const std::string code_alone = packed_block.substr(KQ_BLOCK_CODE, (size_t)packed_len);
  std::string after_code = packed_block;
  after_code[KQ_BLOCK_CODE + packed_len + 3] = 7;
  char after_note[96];
  snprintf(after_note, sizeof after_note, "case.kq.rom: bytes after its code, first at 0x%04x",
           KQ_BLOCK_CODE + packed_len + 3);
  // the first byte past the code, and the code's own last byte
  std::string just_after = packed_block;
  just_after[KQ_BLOCK_CODE + packed_len] = 7;
  char just_after_note[96];
  snprintf(just_after_note, sizeof just_after_note, "case.kq.rom: bytes after its code, first at 0x%04x",
           KQ_BLOCK_CODE + packed_len);
  std::string last_code_byte = packed_block;
  last_code_byte[KQ_BLOCK_CODE + packed_len - 1] ^= 0x40;
  char alone_note[96];
  snprintf(alone_note, sizeof alone_note, "case.kq.rom is %d bytes: code alone, no data", packed_len);
  const size_t own_len = strlen(own->code);
  kelm_destroy_zandev_cart(own);
  struct Case {
    const char *what;
    std::string bytes;
    int first_pixel;
    size_t code_len;
    const char *note;  // the damage the loader of every form notes, if any
  };
  const Case cases[] = {
      {"a byte short of the code area's size: code alone", std::string(KQ_BLOCK_CODE_MAX - 1, 'a'), 0,
       (size_t)KQ_BLOCK_CODE_MAX - 1, "case.kq.rom is 15615 bytes, not 32768: read as code alone"},
      {"code area's size: code alone", std::string(KQ_BLOCK_CODE_MAX, 'a'), 0, (size_t)KQ_BLOCK_CODE_MAX,
       "case.kq.rom is 15616 bytes, not 32768: read as code alone"},
      {"one byte more: a block", std::string(KQ_BLOCK_CODE_MAX + 1, '\x11'), 1, 0,
       "case.kq.rom is 15617 bytes, not 32768: damaged"},
      {"a byte short of a block", block.substr(0, KQ_BLOCK_SIZE - 1), 1, (size_t)KQ_BLOCK_CODE_MAX - 1,
       "case.kq.rom is 32767 bytes, not 32768: damaged"},
      {"a whole block", block, 1, (size_t)KQ_BLOCK_CODE_MAX,
       "case.kq.rom: code not packed, read as text (15616 chars)"},
      {"one byte past the block", block + "b", 1, (size_t)KQ_BLOCK_CODE_MAX,
       "case.kq.rom is 32769 bytes, not 32768: damaged"},
      {"compressed code to the area's size, unpacking short", header_to_the_area, 0, 0,
       "case.kq.rom is 15616 bytes, not 32768: read as code alone\ncase.kq.rom: code damaged, 0 of 5 chars"},
      {"a compressed header alone, unpacking short", header, 0, 0,
       "case.kq.rom is 8 bytes, not 32768: read as code alone\ncase.kq.rom: code damaged, 0 of 5 chars"},
      {"a byte short of a header: not looked at", header.substr(0, 7), 0, 0,
       "case.kq.rom is 7 bytes, not 32768: read as code alone"},
      {"a block as a save writes it", packed_block, 1, own_len, nullptr},
      {"a byte after its packed code", after_code, 1, own_len, after_note},
      {"a byte just after its packed code", just_after, 1, own_len, just_after_note},
      {"its packed code's last byte changed", last_code_byte, 1, own_len,
       "case.kq.rom: code not packed as this console packs it"},
      {"packed code alone", code_alone, 0, own_len, alone_note},
      {"an empty file", "", 0, 0, "case.kq.rom is 0 bytes, not 32768: read as code alone"},
      {"one character: the code it packs to alone", "a", 0, 1, "case.kq.rom is 1 bytes: code alone, no data"},
      {"a block cut short: its first pixels read as text", packed_block.substr(0, 100), 0, 1,
       "case.kq.rom is 100 bytes, not 32768: read as code alone"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = tmp.path("case.kq.rom");
    write_file(path, k.bytes);
    notes = {};
    for (zandev_cart *c :
         {load_zandev_cart_rom(path.c_str()), load_zandev_cart_any_format(path.c_str(), &notes)}) {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->gfx->rows[0][0], k.first_pixel);
      EXPECT_EQ(strlen(c->code), k.code_len);
      kelm_destroy_zandev_cart(c);
    }
    std::string said;
    for (const std::string &l : lines()) said += (said.empty() ? "" : "\n") + l;
    EXPECT_EQ(said, k.note ? k.note : "");
  }
}

TEST(RomCart, CorruptedBlocksNeverCrash) {
  Scratch tmp;
  zandev_cart *a = make_fixture_cart();
  std::vector<uint8_t> b = block_of(a);
  kelm_destroy_zandev_cart(a);
  std::mt19937 rng(21);
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> t = b;
    for (int k = 0; k < 30; k++) t[KQ_BLOCK_CODE + rng() % 2000] = (uint8_t)rng();
    if (round % 3 == 0) t[KQ_BLOCK_CODE + 6] = 0xFF, t[KQ_BLOCK_CODE + 7] = 0xFF;  // total beyond the area
    if (round % 5 == 0) t[KQ_BLOCK_CODE + 4] = 0xFF;                               // raw length 65,000+
    size_t len = round % 4 == 1 ? rng() % t.size() : t.size();
    write_file(tmp.path("x.rom"), std::string((char *)t.data(), len));
    zandev_cart *c = load_zandev_cart_rom(tmp.path("x.rom").c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_LT(strlen(c->code), (size_t)KQ_CODE_BUFFER);
    kelm_destroy_zandev_cart(c);
  }
}

TEST(LuaCart, EncodingsAndBoms) {
  Scratch tmp;
  struct Case {
    std::string bytes;
    std::string code;
  };
  const Case cases[] = {
      {"print(1)\r\nx=2", "print(1)\nx=2\n\n"},
      {"\xEF\xBB\xBFy=\xE2\x96\x88", "y=\x80\n\n"},
      {std::string("\xFF\xFE"
                   "a\0\x42\x30",
                   6),
       "a_x4230\n\n"},
      {std::string("\xFE\xFF\0a\x30\x42", 6), "a_x3042\n\n"},
      {std::string("\xFF\xFE\0\0"
                   "b\0\0\0",
                   8),
       "b\n\n"},
      {std::string("\0\0\xFE\xFF\0\0\0c", 8), "c\n\n"},
      // each mark alone: nothing after it
      {"\xEF\xBB\xBF", "\n\n"},
      {std::string("\0\0\xFE\xFF", 4), "\n\n"},
      {std::string("\xFF\xFE\0\0", 4), "\n\n"},
      {"\xFF\xFE", "\n\n"},
      {std::string("\xFE\xFF\0a", 4), "a\n\n"},
      {"\xFE\xFF"
       "a",
       "\xFE\xFF"
       "a\n\n"},  // one byte short of a character after the mark: no mark
      {"", "\n\n"},
  };
  for (const Case &c : cases) {
    write_file(tmp.path("t.lua"), c.bytes);
    zandev_cart *cart = load_zandev_cart_any_format(tmp.path("t.lua").c_str(), &notes);
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(std::string(cart->code), c.code);
    EXPECT_EQ(cart->version, 0);
    kelm_destroy_zandev_cart(cart);
    cart = load_zandev_cart_lua(tmp.path("t.lua").c_str());  // the same from the Lua reader
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(std::string(cart->code), c.code);
    kelm_destroy_zandev_cart(cart);
  }
  // Long files are cut: the code never passes the buffer.
  write_file(tmp.path("long.lua"), std::string(200000, 'z'));
  zandev_cart *cart = load_zandev_cart_lua(tmp.path("long.lua").c_str());
  EXPECT_EQ(strlen(cart->code), 65535u);
  kelm_destroy_zandev_cart(cart);
  cart = load_zandev_cart_any_format(tmp.path("long.lua").c_str(), &notes);
  EXPECT_EQ(strlen(cart->code), 65535u);  // the same from the loader of every form
  kelm_destroy_zandev_cart(cart);
  // Around the longest code: a text and its line end one short of it, at it, and one past (cut).
  for (const size_t n : {65532, 65533, 65534}) {
    write_file(tmp.path("edge.lua"), std::string(n, 'e'));
    zandev_cart *edge = load_zandev_cart_lua(tmp.path("edge.lua").c_str());
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(std::string(edge->code), std::string(n, 'e') + (n < 65534 ? "\n\n" : "\n")) << n;
    kelm_destroy_zandev_cart(edge);
  }
  // A text of exactly the longest length is kept whole (its line end counted); one more is cut.
  for (int max_len : {4, 3}) {
    char *text = zandev_text_from_bytes(reinterpret_cast<const uint8_t *>("abc"), 3, max_len);
    EXPECT_EQ(std::string(text), std::string("abc\n").substr(0, max_len)) << max_len;
    kelm_free(text);
  }
  // Random bytes under every mark: always a bounded, terminated code.
  std::mt19937 rng(4);
  const std::string marks[] = {"",
                               "\xEF\xBB\xBF",
                               std::string("\xFF\xFE", 2),
                               std::string("\xFE\xFF\x01\x02", 4),
                               std::string("\0\0\xFE\xFF", 4),
                               std::string("\xFF\xFE\0\0", 4)};
  for (int round = 0; round < 60; round++) {
    std::string junk(rng() % 140000, ' ');
    for (char &ch : junk) ch = (char)rng();
    write_file(tmp.path("r.lua"), marks[round % 6] + junk);
    zandev_cart *r = load_zandev_cart_lua(tmp.path("r.lua").c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_LE(strlen(r->code), 65535u);
    kelm_destroy_zandev_cart(r);
  }
  // Neither a picture, a text cart, a .rom nor a .lua: nothing.
  write_file(tmp.path("t.txt"), "x=1");
  EXPECT_EQ(load_zandev_cart_any_format(tmp.path("t.txt").c_str(), &notes), nullptr);
}

TEST(WebAddress, CodeAndSpriteRuns) {
  zandev_cart *c = kelm_create_zandev_cart();
  strcpy(c->code, "print(1)");
  char url[4096];
  ASSERT_GT(zandev_cart_url(c, url, sizeof url, &notes), 0);
  std::string u(url);
  EXPECT_EQ(u.find("&g="), std::string::npos);
  c->gfx->rows[0][0] = 7;
  zandev_cart_url(c, url, sizeof url, &notes);
  u = url;
  EXPECT_EQ(u.substr(u.find("&g=")), "&g=H");
  for (int k = 0; k < 70; k++) c->gfx->rows[k / 128][k % 128] = 1;
  zandev_cart_url(c, url, sizeof url, &notes);
  u = url;
  EXPECT_EQ(u.substr(u.find("&g=")), "&g=x-h");  // 0x31, then 63 ("-"), then 0x21
  // Into a buffer of exactly the address and its zero, and one byte shorter: cut there.
  for (size_t room : {u.size() + 1, u.size()}) {
    std::vector<char> exact(room);
    EXPECT_EQ(zandev_cart_url(c, exact.data(), (int)room, &notes), (int)room - 1);
    EXPECT_EQ(std::string(exact.data()), u.substr(0, room - 1));
  }

  // Runs of 3 and of 4 pixels: one character up to 3, two from 4.
  for (int run : {3, 4}) {
    zandev_cart *r = kelm_create_zandev_cart();
    strcpy(r->code, "print(1)");
    for (int k = 0; k < run; k++) r->gfx->rows[0][k] = 7;
    zandev_cart_url(r, url, sizeof url, &notes);
    EXPECT_EQ(std::string(url).substr(std::string(url).find("&g=")), run == 3 ? "&g=n" : "&g=3A") << run;
    kelm_destroy_zandev_cart(r);
  }
  // A sheet whose last pixel alone differs from the one before it goes to its end and back.
  {
    zandev_cart *full = kelm_create_zandev_cart();
    strcpy(full->code, "print(1)");
    for (int k = 0; k < 128 * 128; k++) full->gfx->rows[k / 128][k % 128] = k == 128 * 128 - 1 ? 9 : 5;
    std::vector<char> long_url(8192);
    zandev_cart_url(full, long_url.data(), (int)long_url.size(), &notes);
    const std::string lu(long_url.data());
    ASSERT_NE(lu.find("&g="), std::string::npos);
    zandev_cart *back = kelm_create_zandev_cart();
    load_data_from_url(back, "", lu.substr(lu.find("&g=") + 3).c_str());
    for (int k = 128 * 128 - 2; k < 128 * 128; k++)
      EXPECT_EQ(back->gfx->rows[k / 128][k % 128], k == 128 * 128 - 1 ? 9 : 5) << k;
    // the shared half follows the sheet to its last byte
    EXPECT_EQ(back->map->rows[63][127], 0x95);
    EXPECT_EQ(back->map->rows[63][127], zandev_cart_peek(back, KQ_MEM_SHARED + 0xFFF));
    kelm_destroy_zandev_cart(back);
    kelm_destroy_zandev_cart(full);
  }

  // Back again: the code value and the sprite value restore the cart.
  std::string code_value = u.substr(u.find("?c=") + 3, u.find("&g=") - u.find("?c=") - 3);
  zandev_cart *d = kelm_create_zandev_cart();
  load_data_from_url(d, code_value.c_str(), "x-h");
  EXPECT_STREQ(d->code, "print(1)");
  for (int k = 0; k < 72; k++) EXPECT_EQ(d->gfx->rows[k / 128][k % 128], k < 70 ? 1 : 0) << k;
  // "_" is 62 and "-" 63: "A-A" is one pixel of colour 0, then a run of 4 of colour 15;
  // "_" is colour 14 in a single run of 4.
  load_data_from_url(d, "", "A-A_");
  for (int k = 0; k < 9; k++) EXPECT_EQ(d->gfx->rows[0][k], k == 0 ? 0 : k <= 4 ? 15 : 14) << k;
  // Hostile values stay inside the sheet and the code buffer.
  load_data_from_url(d, std::string(100000, 'A').c_str(), std::string(20000, '_').c_str());
  kelm_destroy_zandev_cart(d);

  notes = {};
  kelm_set_clipboard_text("");
  save_cart_to_url(c, &notes);
  EXPECT_TRUE(printed_has("copied url to clipboard"));
  EXPECT_EQ(clipboard_text(), u);
  kelm_destroy_zandev_cart(c);

  // An address of the longest length is copied, one a character longer is not: each pixel
  // after the first of another colour than the one before adds one character.
  for (int want : {KQ_URL_MAX - 1, KQ_URL_MAX}) {
    zandev_cart *e = kelm_create_zandev_cart();
    strcpy(e->code, "print(1)");
    char buf[4096];
    const int base = zandev_cart_url(e, buf, sizeof buf, &notes);
    for (int k = 0; k < want - base - 3; k++) e->gfx->rows[k / 128][k % 128] = (uint8_t)(1 + k % 2);
    ASSERT_EQ(zandev_cart_url(e, buf, sizeof buf, &notes), want);
    notes = {};
    kelm_set_clipboard_text("");
    save_cart_to_url(e, &notes);
    EXPECT_EQ(printed_has("copied url to clipboard"), want < KQ_URL_MAX) << want;
    EXPECT_EQ(clipboard_text(), want < KQ_URL_MAX ? std::string(buf) : "") << want;
    kelm_destroy_zandev_cart(e);
  }
}

TEST(AnyFormat, TextCartsAndErrorsStayForTheCaller) {
  Scratch tmp;
  zandev_cart *a = make_fixture_cart();
  ASSERT_EQ(kelm_save_zandev_cart(a, tmp.path("t.kq").c_str()), 0);
  zandev_cart *b = load_zandev_cart_any_format(tmp.path("t.kq").c_str(), &notes);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(png_load_error, 1);  // tried as a picture first
  zandev_sync_shared_half(b);
  expect_same_cart(a, b, ALL);
  kelm_destroy_zandev_cart(b);
  kelm_destroy_zandev_cart(a);
  write_file(tmp.path("new.kq"), "zandev cartridge\nversion 50\n");
  EXPECT_EQ(load_zandev_cart_any_format(tmp.path("new.kq").c_str(), &notes), nullptr);
  EXPECT_EQ(cart_load_error, 1);
}

// Opens of one file, counted by the kernel while `load` runs. Closes are watched too: the
// kernel merges an event into an identical one just before it, so two opens in a row would
// count once.
int opens_during(const std::string &path, const std::function<void()> &load) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) return -1;
  load();
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = read(fd, events, sizeof events)) > 0;)
    for (char *e = events; e < events + n;
         e += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(e)->len)
      opens += (reinterpret_cast<inotify_event *>(e)->mask & IN_OPEN) != 0;
  close(fd);
  return opens;
}

TEST(AnyFormat, EachCandidateFileIsOpenedOnce) {
  Scratch tmp;
  zandev_cart *a = make_fixture_cart();
  ASSERT_EQ(kelm_save_zandev_cart(a, tmp.path("t.kq").c_str()), 0);
  ASSERT_EQ(save_zandev_cart_rom(a, tmp.path("t.kq.rom").c_str(), &notes), 0);
  const std::string picture = saved_picture(tmp, "t.kq.png", a);
  write_file(tmp.path("t.lua"), "print(1)");
  write_file(tmp.path("t.txt"), "x=1");
  kelm_destroy_zandev_cart(a);
  struct Case {
    std::string path;
    bool loads;
  };
  const Case cases[] = {{tmp.path("t.kq"), true},
                        {tmp.path("t.kq.rom"), true},
                        {picture, true},
                        {tmp.path("t.lua"), true},
                        {tmp.path("t.txt"), false}};
  for (const Case &c : cases) {
    zandev_cart *b = nullptr;
    EXPECT_EQ(opens_during(c.path, [&] { b = load_zandev_cart_any_format(c.path.c_str(), &notes); }), 1)
        << c.path;
    EXPECT_EQ(b != nullptr, c.loads) << c.path;
    kelm_destroy_zandev_cart(b);
  }
}

}  // namespace
