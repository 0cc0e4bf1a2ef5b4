// The picture cart form: what the card shows (label, title, second line), the hidden ROM,
// byte-exact round trips through the mount code, and the size limits of both directions.
#include <lodepng.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "workstation/fs/qoi.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/services.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/gfx/lilfont.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/message.h"
#include "workstation/gfx/print.h"
#include "workstation/kernel/typedarray.h"

namespace tvfs {
namespace {

// A stand-in printer: each character becomes one pixel of its colour at the cursor, so the
// tests see where and what the label renderer printed, and for which process.
std::vector<std::string> printed;
std::string log_lines;
Process *printing_process = nullptr;
int fake_print(userdata *target, const char *text, size_t len, int, int colours) {
  printing_process = cproc;
  printed.emplace_back(text, len);
  const int x = peek4(0x54F0), y = peek4(0x54F4);
  for (size_t i = 0; i < len && x + static_cast<int>(i) < target->width; i++)
    userdata_elements(target)[y * target->width + x + static_cast<int>(i)] =
        static_cast<uint8_t>(colours & 63);
  return 0;
}
void capture_log(const char *line) { log_lines += line; }

struct Image {
  std::vector<uint8_t> px;
  unsigned w = 0, h = 0;
  const uint8_t *at(unsigned x, unsigned y) const { return &px[(y * w + x) * 4]; }
};

Image decode(const std::string &png) {
  Image img;
  unsigned char *out = nullptr;
  if (lodepng_decode32(&out, &img.w, &img.h, reinterpret_cast<const unsigned char *>(png.data()),
                       png.size()) == 0)
    img.px.assign(out, out + size_t{img.w} * img.h * 4);
  free(out);
  return img;
}

std::string encode(const std::vector<uint8_t> &px, unsigned w, unsigned h) {
  unsigned char *out = nullptr;
  size_t n = 0;
  EXPECT_EQ(lodepng_encode32(&out, &n, px.data(), w, h), 0u);
  std::string s(reinterpret_cast<const char *>(out), n);
  free(out);
  return s;
}

// A label whose pixel (x, y) is (x, y, x + y, 255 - x) in bytes.
std::vector<uint8_t> sample_label(unsigned w = 480, unsigned h = 270) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (unsigned y = 0; y < h; y++)
    for (unsigned x = 0; x < w; x++) {
      uint8_t *p = &px[(y * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = static_cast<uint8_t>(255 - x);
    }
  return px;
}

// The hidden stream of a decoded card.
std::string hidden(const Image &img, size_t n) {
  std::string out(n, 0);
  size_t bit = 0;
  for (size_t i = 0; i < img.px.size() && bit < n * 8; i++) {
    const int k = (i & 3) == 3 ? 2 : 3;
    for (int j = 0; j < k && bit < n * 8; j++, bit++)
      if ((img.px[i] >> j) & 1) out[bit / 8] = static_cast<char>(out[bit / 8] | 1 << (bit % 8));
  }
  return out;
}

class PngCarts : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    static const FsServices s = {.kelm_debug = capture_log, .print_kqscii = fake_print};
    fs_set_services(&s);
    printed.clear();
    log_lines.clear();
    printing_process = nullptr;
  }
  void TearDown() override {
    fs_set_services(nullptr);
    DriveTest::TearDown();
  }
  // The PNG of a RAM folder, or "<refused>".
  static std::string png_of(const char *folder) {
    Buffer *out = create_buffer_2(0, 0);
    Buffer *f = create_buffer_from_str(folder);
    const int r = write_tvq_png_from_ram_files(out, f);
    std::string s =
        r != 0 ? "<refused>" : std::string(reinterpret_cast<const char *>(out->data), out->length);
    destroy_buffer(out);
    destroy_buffer(f);
    return s;
  }
  static void info(const char *folder, const std::string &text) {
    write_file((std::string(folder) + "/.info.vok").c_str(), text);
  }
};

TEST_F(PngCarts, CardShowsLabelTitleAndSecondLineAndHidesTheRom) {
  pmkdir("/ram/c");
  write_file("/ram/c/main.lua", "print(\"hi\")");
  write_file("/ram/c/label.png", encode(sample_label(), 480, 270));
  info("/ram/c", "--[[vok,title=\"demo\",version=\"1.0\",author=\"me\"]]");
  Process *before = cproc;
  const Image img = decode(png_of("/ram/c"));
  ASSERT_EQ(img.w, 512u);
  ASSERT_EQ(img.h, 384u);
  EXPECT_EQ(printed, (std::vector<std::string>{"demo", "1.0 by me"}));
  EXPECT_NE(printing_process, before);  // printed as the private label process,
  EXPECT_EQ(cproc, before);             // which is not current afterwards
  EXPECT_EQ(hidden(img, 3), "tvq");
  // Label area: the label's pixels above the hidden bits.
  for (unsigned y : {0u, 135u, 269u})
    for (unsigned x : {0u, 200u, 479u}) {
      const uint8_t *p = img.at(16 + x, 38 + y);
      EXPECT_EQ(p[0] & 0xF8, x & 0xF8);
      EXPECT_EQ(p[1] & 0xF8, y & 0xF8);
      EXPECT_EQ(p[3] & 0xFC, (255 - x) & 0xFC);
    }
  // The stand-in printer put the title's 4 pixels on bitmap row 2 (doubled: card rows 330 and
  // 331 from x 80, 2 wide each) and the second line's 9 on row 12 (card row 356).
  for (unsigned x = 80; x < 88; x++) {
    EXPECT_EQ(img.at(x, 330)[0] & 0xF8, 208 & 0xF8) << x;
    EXPECT_EQ(img.at(x, 331)[0] & 0xF8, 128 & 0xF8) << x;
  }
  EXPECT_NE(img.at(88, 330)[0] & 0xF8, 208 & 0xF8);
  for (unsigned x = 80; x < 89; x++) EXPECT_EQ(img.at(x, 356)[0] & 0xF8, 144 & 0xF8) << x;
  EXPECT_NE(img.at(89, 356)[0] & 0xF8, 144 & 0xF8);
  EXPECT_NE(img.at(80, 355)[0] & 0xF8, 144 & 0xF8);

  // Read back through a mount: the files, the label restored as label.qoi, no label.png.
  put_host("/c.tvq.png", png_of("/ram/c"));
  EXPECT_EQ(read_file("/c.tvq.png/main.lua"), "print(\"hi\")");
  EXPECT_EQ(read_file("/c.tvq.png/.info.vok"), "--[[vok,title=\"demo\",version=\"1.0\",author=\"me\"]]");
  EXPECT_EQ(read_file("/c.tvq.png/label.png"), "<none>");
  const std::string qoi = read_file("/c.tvq.png/label.qoi");
  QoiDescription d{};
  uint8_t *px = qoi_decode(reinterpret_cast<const uint8_t *>(qoi.data()), qoi.size(), &d, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(d.width, 480u);
  EXPECT_EQ(d.height, 270u);
  EXPECT_EQ(d.colorspace, 1);
  const std::vector<uint8_t> want = sample_label();
  bool same = true;
  for (size_t i = 0; i < want.size(); i++) same &= px[i] == (want[i] & ((i & 3) == 3 ? 0xFC : 0xF8));
  EXPECT_TRUE(same);
  free(px);
}

TEST_F(PngCarts, SecondLineFromTheMetadata) {
  struct Case {
    std::string info;
    std::vector<std::string> printed;
  };
  const std::string v250(250, '9');
  // a version is shown up to 199 bytes, an author up to 799
  const std::string v199(199, '8'), v200(200, '7'), a799(799, 'a'), a800(800, 'b');
  const Case cases[] = {
      {",title=\"t\"", {"t", ""}},
      {",author=\"me\"", {"by me"}},
      {",version=\"2\"", {"2"}},
      {",version=\"" + v250 + "\",author=\"me\"", {""}},
      {",version=\"" + v199 + "\"", {v199}},
      {",version=\"" + v200 + "\"", {""}},
      {",author=\"" + a799 + "\"", {"by " + a799}},
      {",author=\"" + a800 + "\"", {""}},
      {",title=\"a\\\"b\",version=\"\"", {"a\\\"b", ""}},
      {",title=\"open", {""}},
      {"no pattern at all", {""}},
  };
  for (const Case &c : cases) {
    pmkdir("/ram/s");
    info("/ram/s", c.info);
    printed.clear();
    png_of("/ram/s");
    EXPECT_EQ(printed, c.printed) << c.info;
    delete_path("/ram/s");
  }
  // Without a top-level .info.vok nothing is printed; a nested one does not count.
  pmkdir("/ram/n");
  pmkdir("/ram/n/sub");
  info("/ram/n/sub", ",title=\"x\"");
  printed.clear();
  png_of("/ram/n");
  EXPECT_TRUE(printed.empty());
}

TEST_F(PngCarts, QuotedValues) {
  int n = -1;
  EXPECT_STREQ(extract_info_str("a,k=\"xy\"z", ",k=\"", &n), "xy\"z");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(extract_info_str("a,k=\"\"", ",k=\"", &n), nullptr);
  EXPECT_EQ(extract_info_str("a,k=\"x\\\"", ",k=\"", &n), nullptr);
  EXPECT_EQ(extract_info_str("a,k=\"x\\", ",k=\"", &n), nullptr);
  EXPECT_EQ(extract_info_str("a", ",k=\"", &n), nullptr);
}

TEST_F(PngCarts, LabelPicturesOfOtherSizesLeaveTheCard) {
  const Image blank = [&] {
    pmkdir("/ram/b");
    return decode(png_of("/ram/b"));
  }();
  // A label.png of another size: the card stays, and the (fitting) label.qoi is not tried.
  pmkdir("/ram/p");
  write_file("/ram/p/label.png", encode(sample_label(100, 50), 100, 50));
  const QoiDescription d{480, 270, 4, 0};
  size_t n = 0;
  uint8_t *q = qoi_encode(sample_label().data(), &d, &n);
  write_file("/ram/p/label.qoi", std::string(reinterpret_cast<char *>(q), n));
  free(q);
  const Image p = decode(png_of("/ram/p"));
  EXPECT_EQ(p.at(16 + 200, 38 + 100)[0] & 0xF8, blank.at(16 + 200, 38 + 100)[0] & 0xF8);
  // Without label.png the label.qoi is used...
  delete_path("/ram/p/label.png");
  EXPECT_EQ(decode(png_of("/ram/p")).at(16 + 200, 38 + 100)[0] & 0xF8, 200 & 0xF8);
  // ...but not one of another size.
  const QoiDescription small{10, 10, 4, 0};
  q = qoi_encode(sample_label(10, 10).data(), &small, &n);
  write_file("/ram/p/label.qoi", std::string(reinterpret_cast<char *>(q), n));
  free(q);
  EXPECT_EQ(decode(png_of("/ram/p")).at(16 + 5, 38 + 5)[0] & 0xF8, blank.at(16 + 5, 38 + 5)[0] & 0xF8);
}

// A label is copied row by row into the card's 480x270 area only when it is that size: one pixel
// narrower, wider, shorter or taller leaves the card as it is, and the label of the size fills the
// area to its last column and row with the card unchanged one past them.
TEST_F(PngCarts, ALabelFillsItsAreaAtItsEndsAndOnePast) {
  const Image blank = [&] {
    pmkdir("/ram/b");
    return decode(png_of("/ram/b"));
  }();
  const auto grey = [](const Image &img, unsigned x, unsigned y) {
    const uint8_t *p = img.at(x, y);
    return uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
  };
  pmkdir("/ram/s");
  const struct { unsigned w, h; } sizes[] = {{479, 270}, {480, 269}, {480, 270}, {481, 270}, {480, 271}};
  for (bool as_qoi : {false, true})
    for (const auto &z : sizes) {
      const std::vector<uint8_t> label = sample_label(z.w, z.h);
      delete_path("/ram/s/label.png");
      delete_path("/ram/s/label.qoi");
      if (as_qoi) {
        const QoiDescription d{z.w, z.h, 4, 0};
        size_t n = 0;
        uint8_t *q = qoi_encode(label.data(), &d, &n);
        write_file("/ram/s/label.qoi", std::string(reinterpret_cast<char *>(q), n));
        free(q);
      } else {
        write_file("/ram/s/label.png", encode(label, z.w, z.h));
      }
      const Image img = decode(png_of("/ram/s"));
      const bool fits = z.w == 480 && z.h == 270;
      const std::string what = std::to_string(z.w) + "x" + std::to_string(z.h) + (as_qoi ? " qoi" : " png");
      // the label's last column and row, then the card one past them on each side
      for (const auto &[x, y] : {std::pair{16u + 479, 38u + 269}, std::pair{16u, 38u}}) {
        const uint32_t want =
            fits ? uint32_t{(x - 16) & 0xF8} << 16 | ((y - 38) & 0xF8) << 8 | ((x + y - 54) & 0xF8)
                 : grey(blank, x, y) & 0xF8F8F8;
        EXPECT_EQ(grey(img, x, y) & 0xF8F8F8, want) << what << " at " << x << "," << y;
      }
      for (const auto &[x, y] : {std::pair{16u + 480, 38u + 100}, std::pair{16u + 100, 38u + 270},
                                 std::pair{15u, 38u}, std::pair{16u, 37u}})
        EXPECT_EQ(grey(img, x, y) & 0xF8F8F8, grey(blank, x, y) & 0xF8F8F8)
            << what << " at " << x << "," << y;
    }
}

// A cart saved as a picture through its mount loads back byte-exact, binary files included.
TEST_F(PngCarts, SavedThroughTheMountLoadsBackByteExact) {
  std::string bin;
  for (int i = 0; i < 5000; i++) bin += static_cast<char>(i * 37 + i / 3);
  ASSERT_EQ(pmkdir("/d.tvq.png"), 0);  // a new, empty cart
  write_file("/d.tvq.png/main.lua", "-- main\nprint(1)\n");
  pmkdir("/d.tvq.png/gfx");
  write_file("/d.tvq.png/gfx/0.gfx", bin);
  write_file("/d.tvq.png/label.png", encode(sample_label(), 480, 270));
  flush_dirty_mounts_immediately();
  const std::string png = get_host("/d.tvq.png");
  ASSERT_EQ(decode(png).w, 512u);
  pfile_reset();  // a fresh machine: mounts and RAM gone
  mount_host_path("/", drive.c_str());
  mount_ram_folder("/ram");
  EXPECT_EQ(read_file("/d.tvq.png/main.lua"), "-- main\nprint(1)\n");
  EXPECT_EQ(read_file("/d.tvq.png/gfx/0.gfx"), bin);
  EXPECT_EQ(read_file("/d.tvq.png/label.png"), "<none>");
  EXPECT_NE(read_file("/d.tvq.png/label.qoi"), "<none>");
  // Saved again (now with label.qoi): the same picture, and what it was read from is what
  // writing back gives, to the stream's last bit (zero after the ROM): no copy of it is kept.
  write_file("/d.tvq.png/main.lua", "-- main\nprint(1)\n");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(decode(get_host("/d.tvq.png")).px, decode(png).px);
  EXPECT_EQ(get_host("/d_original.tvq.png"), "");
  // A card whose stream has a bit set in its last byte is not what writing back gives: kept.
  Image marked = decode(png);
  marked.px.back() |= 1;
  put_host("/e.tvq.png", encode(marked.px, marked.w, marked.h));
  EXPECT_EQ(read_file("/e.tvq.png/main.lua"), "-- main\nprint(1)\n");
  write_file("/e.tvq.png/main.lua", "-- main\nprint(1)\n");
  flush_dirty_mounts_immediately();
  EXPECT_NE(get_host("/e_original.tvq.png"), "");
}

TEST_F(PngCarts, RomSizeLimitAndNotification) {
  // Three processes, so the window manager (id 3) receives the notification.
  for (const char *name : {"[root]", "services", "wm"})
    ASSERT_NE(create_process_from_code("while true do flip() end", name, "/p.lua", "", ""), nullptr);
  pmkdir("/ram/big");
  std::mt19937 rng(7);
  std::string noise(270000, 0);
  for (auto &c : noise) c = static_cast<char>(rng());
  const auto rom_len = [&](size_t n) {
    write_file("/ram/big/x", noise.substr(0, n));
    Buffer *out = create_buffer_2(0, 0);
    Buffer *f = create_buffer_from_str("/ram/big");
    write_tvq_rom_from_ram_files(out, f, 4);
    const int len = out->length;
    destroy_buffer(out);
    destroy_buffer(f);
    return len;
  };
  // Find the file size whose ROM is 262,143 bytes and the next one (incompressible bytes: the
  // ROM grows by one byte per byte, with a rare extra one).
  size_t lo = 255000, hi = 262143;
  while (lo + 1 < hi) {
    const size_t mid = (lo + hi) / 2;
    (rom_len(mid) <= kMaxPngRom ? lo : hi) = mid;
  }
  ASSERT_EQ(rom_len(lo), kMaxPngRom);
  EXPECT_NE(png_of("/ram/big"), "<refused>");
  ASSERT_EQ(rom_len(lo + 1), kMaxPngRom + 1);
  put_host("/old.tvq.png", "old bytes");
  EXPECT_EQ(png_of("/ram/big"), "<refused>");
  std::vector<std::string> wm;
  while (Buffer *b = read_process_message(get_process(3), nullptr))
    wm.emplace_back(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
  EXPECT_EQ(
      wm, (std::vector<std::string>{
              "{event=\"user_notification\",content=\"failed to store cartridge rom as png (too large)\"}"}));

  // Through a mount: refused once per change, the changes kept in RAM, written once they fit.
  const auto notices = [] {
    int n = 0;
    while (read_process_message(get_process(3), nullptr) != nullptr) n++;
    return n;
  };
  pmkdir("/ram/c0");
  write_file("/ram/c0/main.lua", "print(1)");
  const std::string small = png_of("/ram/c0");
  put_host("/big.tvq.png", small);
  write_file("/big.tvq.png/x", noise.substr(0, lo + 1));
  flush_dirty_mounts_immediately();
  for (int i = 0; i < 3; i++) {
    fake_now += kWriteBackRetryMs + kWriteBackDelayMs;
    flush_dirty_mounts_delayed();
  }
  EXPECT_EQ(notices(), 1);
  EXPECT_EQ(get_host("/big.tvq.png"), small);
  EXPECT_EQ(get_mount_by_mount_point("/big.tvq.png", MOUNT_ANY)->dirty, 1);
  write_file("/big.tvq.png/y", "z");  // a change: tried (and refused) again
  flush_dirty_mounts_immediately();
  EXPECT_EQ(notices(), 1);
  write_file("/big.tvq.png/x", "small now");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(notices(), 0);
  EXPECT_EQ(get_mount_by_mount_point("/big.tvq.png", MOUNT_ANY)->dirty, 0);
  processes_init();
}

// A stand-in printer that lights the whole label-text bitmap, so the card shows exactly the
// area the renderer copies: bitmap rows 0-9 doubled from (80, 326), rows 10-19 at 1x from
// (80, 354), each 178 pixels wide.
int fill_print(userdata *target, const char *, size_t, int, int colours) {
  const size_t n = static_cast<size_t>(target->width) * static_cast<size_t>(target->height);
  for (size_t i = 0; i < n; i++) userdata_elements(target)[i] = static_cast<uint8_t>(colours & 63);
  return 0;
}

// The card without a template and the label text on it, at the edges of each area drawn and
// one pixel past: the frame fills the picture to its last row and column, the face's grips
// stop before x 472, the doubled title rows end at bitmap row 9 and column 177, the second
// line at row 19 and column 177.
TEST_F(PngCarts, CardAndLabelTextAtTheirEdgesAndOnePast) {
  static const FsServices fill = {.kelm_debug = capture_log, .print_kqscii = fill_print};
  fs_set_services(&fill);
  pmkdir("/ram/c");
  info("/ram/c", "--[[vok,title=\"t\"]]");
  const Image img = decode(png_of("/ram/c"));
  ASSERT_EQ(img.w, 512u);
  struct Case {
    const char *what;
    unsigned x, y;
    uint32_t rgb;  // compared above the 3 hidden bits
  };
  constexpr uint32_t kFrame = 0x202430, kFace = 0x2b3040, kGrip = 0x1a1c26, kPanel = 0x1a1c26;
  const Case cases[] = {
      {"frame's last column", 511, 0, kFrame},
      {"frame's last row", 0, 383, kFrame},
      {"face's last column", 507, 200, kFace},
      {"frame past the face's last column", 508, 200, kFrame},
      {"face's last row", 30, 379, kFace},
      {"frame past the face's last row", 30, 380, kFrame},
      {"last grip", 465, 12, kGrip},
      {"face where a grip would follow", 472, 12, kFace},
      {"title: first pixel", 80, 326, 0xd0d0d0},
      {"title: bitmap column 177, row 0", 435, 326, 0xd0d0d0},
      {"title: past column 177", 436, 326, kPanel},
      {"title: bitmap row 9, lower half", 435, 345, 0x808080},
      {"title: past row 9", 80, 346, kPanel},
      {"second line: bitmap row 10", 80, 354, 0x909090},
      {"second line: bitmap column 177, row 19", 257, 363, 0x909090},
      {"second line: past column 177", 258, 354, kPanel},
      {"second line: past row 19", 80, 364, kPanel},
  };
  for (const Case &c : cases) {
    const uint8_t *p = img.at(c.x, c.y);
    EXPECT_EQ(uint32_t{p[0]} << 16 | p[1] << 8 | p[2], c.rgb & 0xF8F8F8) << c.what;
  }
}

// The stream is the ROM to its last bit, then zeros: a cart whose ROM ends in a byte with its
// top bit set (the block's last literal, the last byte of the last file) loads back whole.
TEST_F(PngCarts, StreamHoldsTheRomToItsLastBit) {
  pmkdir("/ram/c");
  write_file("/ram/c/x", std::string("abc\xff", 4));
  Buffer *rom = create_buffer_2(0, 0);
  Buffer *f = create_buffer_from_str("/ram/c");
  write_tvq_rom_from_ram_files(rom, f, 4);
  const std::string want(reinterpret_cast<const char *>(rom->data), static_cast<size_t>(rom->length));
  destroy_buffer(rom);
  destroy_buffer(f);
  ASSERT_EQ(static_cast<uint8_t>(want.back()), 0xFF);
  const std::string png = png_of("/ram/c");
  EXPECT_EQ(hidden(decode(png), want.size() + 1), want + std::string(1, '\0'));
  put_host("/c.tvq.png", png);
  EXPECT_EQ(read_file("/c.tvq.png/x"), std::string("abc\xff", 4));
}

TEST_F(PngCarts, ReaderRefusesOtherPicturesAndKeepsTheLabelOfEmptyOnes) {
  // A picture of another size is a picture cart whose header was changed, as far as its bytes
  // tell: mounted read-only with the reason, and never written over.
  const std::string other = encode(std::vector<uint8_t>(512 * 383 * 4, 9), 512, 383);
  put_host("/w.tvq.png", other);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_file("/w.tvq.png/main.lua"), "<none>");
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find(
          "** /w.tvq.png is damaged (its picture's header is damaged (or it is a picture of another size))"),
      std::string::npos);
  write_file("/w.tvq.png/main.lua", "x");
  flush_dirty_mounts_immediately();
  EXPECT_EQ(get_host("/w.tvq.png"), other);
  // So is one whose signature was changed, when its header chunk is a card's.
  std::string sig = encode(std::vector<uint8_t>(512 * 384 * 4, 9), 512, 384);
  sig[1] = 'p';
  put_host("/s.tvq.png", sig);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_file("/s.tvq.png/main.lua"), "<none>");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("** /s.tvq.png is damaged (its picture's header"),
            std::string::npos);
  // One whose header says 512x384 but whose pixels do not decode is refused by the reader.
  std::string cut = encode(std::vector<uint8_t>(512 * 384 * 4, 9), 512, 384);
  put_host("/c.tvq.png", cut.substr(0, cut.size() / 2));
  EXPECT_EQ(read_file("/c.tvq.png/main.lua"), "<none>");
  EXPECT_NE(log_lines.find("** warning: /ram/mount/m"), std::string::npos);
  EXPECT_NE(log_lines.find(" mount failed\n"), std::string::npos);
  // A picture of the right size without hidden data: the stream is all zero bits, which the
  // ROM reader takes as empty legacy code text; the label is written all the same.
  put_host("/e.tvq.png", encode(std::vector<uint8_t>(512 * 384 * 4, 0x80), 512, 384));
  testing::internal::CaptureStdout();
  const std::string main_lua = read_file("/e.tvq.png/main.lua");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(main_lua, "");
  EXPECT_NE(read_file("/e.tvq.png/label.qoi"), "<none>");
  // Not a PNG at all: no cart, a file.
  put_host("/j.tvq.png", "junk");
  EXPECT_EQ(read_file("/j.tvq.png/label.qoi"), "<none>");
  EXPECT_EQ(get_mount_by_mount_point("/j.tvq.png", MOUNT_ANY), nullptr);
  EXPECT_EQ(pdisk_file_exists("/j.tvq.png"), 1);
}

}  // namespace
}  // namespace tvfs

namespace tvfs {
namespace {

// The label text through the machine's own printer and small font: the card shows the glyphs'
// pixels where the label-text bitmap puts them (title doubled from y 326, second line from y
// 344 at 1x), the same however many labels were rendered before.
TEST_F(PngCarts, LabelTextIsPrintedWithTheSmallFont) {
  static const FsServices real = {
      .kelm_debug = capture_log, .print_kqscii = print_kqscii, .lil_font_dat = lil_font_dat.data()};
  fs_set_services(&real);
  // Rows of the label-text bitmap, read back from the card: one picture row a bitmap row.
  const auto title = [](const Image &img) {
    std::string s;
    for (int y = 0; y < 10; y++, s += '\n')
      for (int x = 0; x < 10; x++)
        s += (img.at(80 + 2 * x, 326 + 2 * y)[0] & 0xF8) == (208 & 0xF8) ? '#' : '.';
    return s;
  };
  const auto second = [](const Image &img) {
    std::string s;
    for (int y = 10; y < 20; y++, s += '\n')
      for (int x = 0; x < 6; x++) s += (img.at(80 + x, 344 + y)[0] & 0xF8) == (144 & 0xF8) ? '#' : '.';
    return s;
  };
  pmkdir("/ram/c");
  write_file("/ram/c/main.lua", "x");
  // a first label whose title pokes the label process's font page (code 6, '!')
  info("/ram/c", "--[[vok,title=\"\x06!4000\xff\xff\xff\",version=\"9\"]]");
  png_of("/ram/c");
  info("/ram/c", "--[[vok,title=\"Tg\",version=\"1\"]]");
  const Image img = decode(png_of("/ram/c"));
  ASSERT_EQ(img.w, 512u);
  EXPECT_EQ(title(img),
            "..........\n"
            "..........\n"
            "###.......\n"
            ".#........\n"
            ".#....###.\n"
            ".#...#..#.\n"
            ".#...#..#.\n"
            ".#....###.\n"
            "........#.\n"
            "......##..\n");
  EXPECT_EQ(second(img),
            "......\n"
            "......\n"
            ".#....\n"
            "##....\n"
            ".#....\n"
            ".#....\n"
            ".#....\n"
            "###...\n"
            "......\n"
            "......\n");
  // the lower half of a doubled title row is the darker grey
  EXPECT_EQ(img.at(80, 331)[0] & 0xF8, 128 & 0xF8);
}

}  // namespace
}  // namespace tvfs

namespace tvfs {
namespace {

// A cart folder holding ".info.vok" with a title, saved as a picture cart through its mount,
// shows the title and its version line on the card, drawn with the machine's font; without
// the metadata the text panel stays as the card has it.
TEST_F(PngCarts, APictureCartShowsTheTitleOfItsMetadata) {
  static const FsServices real = {
      .kelm_debug = capture_log, .print_kqscii = print_kqscii, .lil_font_dat = lil_font_dat.data()};
  fs_set_services(&real);
  // the lit pixels of the title (doubled rows from y 326) and of the second line (from y 354)
  const auto lit = [](const Image &img, unsigned y0, unsigned h, unsigned grey) {
    int n = 0;
    for (unsigned y = y0; y < y0 + h; y++)
      for (unsigned x = 80; x < 80 + 2 * 178; x++) n += (img.at(x, y)[0] & 0xF8) == (grey & 0xF8);
    return n;
  };
  ASSERT_EQ(pmkdir("/plain.tvq.png"), 0);
  write_file("/plain.tvq.png/main.lua", "print(1)");
  ASSERT_EQ(pmkdir("/titled.tvq.png"), 0);
  write_file("/titled.tvq.png/main.lua", "print(1)");
  write_file("/titled.tvq.png/.info.vok",
             "--[[vok,title=\"Moon Lander\",version=\"1.2\",author=\"ann\"]]\n{}");
  flush_dirty_mounts_immediately();
  const Image plain = decode(get_host("/plain.tvq.png")), titled = decode(get_host("/titled.tvq.png"));
  ASSERT_EQ(titled.w, 512u);
  EXPECT_EQ(lit(plain, 326, 20, 208), 0);
  EXPECT_EQ(lit(plain, 354, 10, 144), 0);
  EXPECT_GT(lit(titled, 326, 20, 208), 40);  // "Moon Lander" in light grey, doubled
  EXPECT_GT(lit(titled, 354, 10, 144), 20);  // "1.2 by ann"
  // and the metadata travels in the cart
  pfile_reset();
  mount_host_path("/", drive.c_str());
  mount_ram_folder("/ram");
  EXPECT_EQ(read_file("/titled.tvq.png/.info.vok"),
            "--[[vok,title=\"Moon Lander\",version=\"1.2\",author=\"ann\"]]\n{}");
}

}  // namespace
}  // namespace tvfs
