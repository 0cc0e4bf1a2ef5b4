// Captures on one process's request blocks with the file layer's services faked: screenshot
// clamping, scaling, skipping and file names; labels; GIF frames (transparency, local colour
// maps, the looping and timing extensions) decoded with giflib; audio recordings; and what a
// reboot does to recordings in progress.
#include <gif_lib.h>
#include <lodepng.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/read_back.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/capture.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/signals.h"
#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/kernel/video.h"

namespace {

std::map<std::string, std::string> files;  // the fake file layer: path -> bytes
std::string host_dir;                      // where /desktop/host lives on the host; empty: no host mount
struct QoiCall {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
} qoi_call;

int fake_exists(const char *path) {
  if (files.count(path)) return 1;
  // GIFs are written straight to the host
  return !host_dir.empty() && strncmp(path, "/desktop/host/", 14) == 0 &&
         access((host_dir + "/" + (path + 14)).c_str(), F_OK) == 0;
}
int fake_write(const char *path, const void *data, size_t len, const char *) {
  files[path] = std::string(static_cast<const char *>(data), len);
  return 0;
}
int fake_host(const char *path, char *out, size_t cap) {
  if (host_dir.empty() || strncmp(path, "/desktop/host/", 14) != 0) return 0;
  snprintf(out, cap, "%s/%s", host_dir.c_str(), path + 14);
  return 1;
}
uint8_t *fake_qoi(const uint8_t *rgba, int w, int h, size_t *len) {
  qoi_call = {w, h, std::vector<uint8_t>(rgba, rgba + static_cast<size_t>(w) * h * 4)};
  auto *out = static_cast<uint8_t *>(malloc(4));
  memcpy(out, "qoif", 4);
  *len = 4;
  return out;
}

class Capture : public ProcessFixture {
 protected:
  std::vector<uint32_t> pic = std::vector<uint32_t>(480 * 270);

  void SetUp() override {
    ProcessFixture::SetUp();
    KernelTables k;
    k.files.file_exists = fake_exists;
    k.files.capture_write_file = fake_write;
    k.files.capture_host_file = fake_host;
    k.startup.qoi_encode = fake_qoi;
    k.install();
    capture_install();
    files.clear();
    host_dir = vt_test::make_temp_dir("tvcap");
    video_mode = VIDEO_MODE_FULL;
    // each pixel tells where it came from: x in bits 12..23, y in bits 0..11
    for (int y = 0; y < 270; y++)
      for (int x = 0; x < 480; x++) pic[y * 480 + x] = static_cast<uint32_t>(x << 12 | y);
  }
  void TearDown() override {
    capture_finish_all();
    kernel_reset_services();
    vt_test::remove_tree(host_dir);
    video_mode = VIDEO_MODE_FULL;
    ProcessFixture::TearDown();
  }

  // A request block in the process's RAM: the fields from `base` as 16-bit values, the name at 0x60.
  void request(int base, std::vector<int> fields, const char *name) {
    for (size_t i = 0; i < fields.size(); i++) poke2(base + 2 * static_cast<int>(i), fields[i]);
    for (int i = 0; i < 64; i++) poke(0x60 + i, 0);
    for (int i = 0; name[i] != 0 && i < 64; i++) poke(0x60 + i, static_cast<uint8_t>(name[i]));
  }
  void screenshot(std::vector<int> fields, const char *name) {
    request(0x50, fields, name);
    capture_signal(proc, static_cast<int64_t>(Signal::screenshot));
    capture_video_frame(proc, pic.data());
  }
  // The PNG at the path decoded: width, height and RGBA bytes.
  bool decode_png(const std::string &path, unsigned &w, unsigned &h, std::vector<uint8_t> &rgba) {
    if (!files.count(path)) return false;
    unsigned char *out = nullptr;
    const std::string &png = files[path];
    if (lodepng_decode32(&out, &w, &h, reinterpret_cast<const unsigned char *>(png.data()), png.size()) != 0)
      return false;
    rgba.assign(out, out + static_cast<size_t>(w) * h * 4);
    free(out);
    return true;
  }
  static int source_x(const uint8_t *px) { return (px[0] << 16 | px[1] << 8 | px[2]) >> 12; }
  static int source_y(const uint8_t *px) { return (px[0] << 16 | px[1] << 8 | px[2]) & 0xFFF; }
};

TEST_F(Capture, ScreenshotsAreClampedAndEnlarged) {
  struct Case {
    std::vector<int> fields;  // x0, y0, width, height, scale
    int mode;
    int x0, y0, w, h, b;
  } cases[] = {
      {{0, 0, 0, 0, 0}, VIDEO_MODE_FULL, 0, 0, 16, 16, 1},              // sizes below 16 and scale below 1
      {{-5, -3, 1000, 1000, 1}, VIDEO_MODE_FULL, 0, 0, 480, 270, 1},    // the whole picture at most
      {{470, 265, 100, 16, 1}, VIDEO_MODE_FULL, 380, 254, 100, 16, 1},  // the origin moves back inside
      {{10, 20, 16, 16, 2}, VIDEO_MODE_TRIPLED, 10, 20, 16, 16, 6},     // tripled, with scale 2
      {{0, 0, 16, 16, 9}, VIDEO_MODE_DOUBLED, 0, 0, 16, 16, 8},         // scale above 4 gives 4
  };
  for (const Case &c : cases) {
    files.clear();
    video_mode = c.mode;
    std::vector<int> f = c.fields;
    f.resize(8, 0);
    screenshot(f, "shot");
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(decode_png("/desktop/host/shot.png", w, h, rgba)) << c.x0 << "," << c.w;
    EXPECT_EQ(w, static_cast<unsigned>(c.w * c.b));
    EXPECT_EQ(h, static_cast<unsigned>(c.h * c.b));
    const uint8_t *first = &rgba[0], *last = &rgba[rgba.size() - 4];
    const uint8_t *next = &rgba[static_cast<size_t>(c.b) * 4];  // the second source column
    EXPECT_EQ(source_x(first), c.x0);
    EXPECT_EQ(source_y(first), c.y0);
    EXPECT_EQ(source_x(next), c.x0 + 1);
    EXPECT_EQ(source_x(last), c.x0 + c.w - 1);
    EXPECT_EQ(source_y(last), c.y0 + c.h - 1);
    EXPECT_EQ(last[3], 255);
    // 8-bit RGBA, whatever colours the picture holds, as another reader sees the file: the
    // header's sides, bit depth and colour type, every chunk's length and checksum
    const std::string png_file = host_dir + "/read_back.png";
    ASSERT_TRUE(vt_test::write_file(png_file, files["/desktop/host/shot.png"]));
    const vt_test::ReadBack read = vt_test::read_back("png", png_file);
    unlink(png_file.c_str());
    ASSERT_EQ(read.refused, "");
    for (const auto &[name, value] : std::map<std::string, std::string>{{"width", std::to_string(c.w * c.b)},
                                                                        {"height", std::to_string(c.h * c.b)},
                                                                        {"depth", "8"},
                                                                        {"colour_type", "6"}})
      EXPECT_EQ(read[name], value) << name;
  }
}

TEST_F(Capture, ScreenshotNamesStayInTheDesktopFolder) {
  files["/desktop/host/shot.png"] = "";
  files["/desktop/host/shot_1.png"] = "";
  screenshot({0, 0, 16, 16, 1, 0, 0, 0}, "shot");
  EXPECT_EQ(files.count("/desktop/host/shot_2.png"), 1u);
  // folders in the name are dropped: the capture cannot leave its folder
  screenshot({0, 0, 16, 16, 1, 0, 0, 0}, "../../system/boot");
  EXPECT_EQ(files.count("/desktop/host/boot.png"), 1u);
  const size_t before = files.size();
  for (const char *name : {"", "..", "a/..", "x\ny"}) screenshot({0, 0, 16, 16, 1, 0, 0, 0}, name);
  EXPECT_EQ(files.size(), before);
  // every number taken: no name is left
  files["/desktop/host/full.png"] = "";
  for (int n = 1; n <= 255; n++) files["/desktop/host/full_" + std::to_string(n) + ".png"] = "";
  const size_t full = files.size();
  screenshot({0, 0, 16, 16, 1, 0, 0, 0}, "full");
  EXPECT_EQ(files.size(), full);
  // a 64-byte name without its NUL is cut at 64 characters
  std::string long_name(70, 'n');
  screenshot({0, 0, 16, 16, 1, 0, 0, 0}, long_name.c_str());
  EXPECT_EQ(files.count("/desktop/host/" + std::string(64, 'n') + ".png"), 1u);
}

TEST_F(Capture, FramesToSkipDelayTheScreenshot) {
  request(0x50, {0, 0, 16, 16, 1, 0, 5, 0}, "later");
  capture_signal(proc, static_cast<int64_t>(Signal::screenshot));
  for (int pass = 1; pass <= 5; pass++) {
    capture_video_frame(proc, pic.data());
    EXPECT_EQ(files.count("/desktop/host/later.png"), 0u) << pass;
  }
  capture_video_frame(proc, pic.data());
  EXPECT_EQ(files.count("/desktop/host/later.png"), 1u);
  files.clear();
  capture_video_frame(proc, pic.data());  // taken once only
  EXPECT_TRUE(files.empty());
}

TEST_F(Capture, ALabelIsTheDisplayOfTheVideoModeEnlargedToTheFullPicture) {
  video_mode = VIDEO_MODE_DOUBLED;
  request(0x50, {100, 100, 16, 16, 4, 1, 0, 0}, "ignored");
  capture_signal(proc, static_cast<int64_t>(Signal::screenshot));
  capture_video_frame(proc, pic.data());
  EXPECT_EQ(files["/ram/cart/label.qoi"], "qoif");
  ASSERT_EQ(qoi_call.w, 480);
  ASSERT_EQ(qoi_call.h, 270);
  for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {2, 0}, {479, 269}, {300, 101}}) {
    const uint8_t *px = &qoi_call.rgba[(static_cast<size_t>(y) * 480 + x) * 4];
    EXPECT_EQ(source_x(px), x / 2);
    EXPECT_EQ(source_y(px), y / 2);
  }
}

// A cart's label goes beside its main.lua, in a folder named in 256 bytes. A program's path is
// at most 255 characters, which keeps the folder (246 of them) inside: the longest path a
// process keeps, and one shorter, label their cart; a path one longer is cut when the process
// is made, names no main.lua any more, and labels nothing. At the other end, a folder of one
// character labels its cart, and a main.lua with no folder before it is no cart.
TEST_F(Capture, TheLongestCartPathIsLabelledBesideItsCart) {
  processes_init();
  for (size_t len : {254u, 255u, 256u, 10u, 9u}) {
    const std::string folder = len == 9 ? "" : len == 10 ? "c" : "/" + std::string(len - 10, 'c');
    Process *cart = create_process_from_code("x=1", "cart", (folder + "/main.lua").c_str(), "", "");
    ASSERT_NE(cart, nullptr);
    files.clear();
    request(0x50, {0, 0, 480, 270, 1, 1, 0, 0}, std::to_string(cart->id).c_str());
    capture_signal(proc, static_cast<int64_t>(Signal::screenshot));
    capture_video_frame(proc, pic.data());
    if (len <= 255 && len > 9) {
      ASSERT_EQ(files.size(), 1u) << len;
      EXPECT_EQ(files.begin()->first, folder + "/label.qoi") << len;
    } else {
      EXPECT_TRUE(files.empty()) << len;
    }
  }
  processes_init();
}

// A GIF decoded whole.
struct Gif {
  GifFileType *g = nullptr;
  explicit Gif(const std::string &path) {
    int err = 0;
    g = DGifOpenFileName(path.c_str(), &err);
    if (g != nullptr && DGifSlurp(g) != GIF_OK) {
      DGifCloseFile(g, &err);
      g = nullptr;
    }
  }
  ~Gif() {
    int err = 0;
    if (g != nullptr) DGifCloseFile(g, &err);
  }
  GraphicsControlBlock gcb(int i) const {
    GraphicsControlBlock b{};
    DGifSavedExtensionToGCB(g, i, &b);
    return b;
  }
  int pixel(int i, int x, int y) const { return g->SavedImages[i].RasterBits[y * g->SWidth + x]; }
  bool all(int i, int value) const {
    for (int k = 0; k < g->SWidth * g->SHeight; k++)
      if (g->SavedImages[i].RasterBits[k] != value) return false;
    return true;
  }
};

TEST_F(Capture, GifFramesMarkUnchangedPixelsTransparent) {
  for (int i = 0; i < 256; i++) display_pal[i] = 0x010203u * static_cast<uint32_t>(i);
  for (int y = 0; y < 270; y++) display_pal[256 + y] = 0;
  for (int y = 0; y < 270; y++)
    for (int x = 0; x < 480; x++) poke(RAM_DISPLAY + y * 480 + x, (x + y) & 63);
  request(0x40, {8, 4, 32, 16, 2, 0, 0, 0}, "rec");
  EXPECT_EQ(run("_signal(SIG.gif_start) return stat(320), stat(321)"), "1.0\t0.0");
  auto pass = [&] { capture_video_frame(proc, pic.data()); };
  pass();  // frame 1
  pass();
  pass();  // frame 2: the same picture
  pass();
  display_pal[128 + 5] = 0xABCDEF;  // bank 2 only: not on screen, but the colours changed
  pass();                           // frame 3
  pass();
  display_pal[256 + 4] = 3;             // the region's first row now shows bank 3 ...
  poke(RAM_DISPLAY + 4 * 480 + 8, 63);  // ... and colour 255
  pass();                               // frame 4
  EXPECT_EQ(run("_signal(SIG.gif_start) return stat(320), stat(321)"),
            "1.0\t3.0");  // a second start is ignored
  EXPECT_EQ(run("_signal(SIG.gif_end) return stat(320), stat(321)"), "0.0\t0.0");

  // As a reader that shares no code with the writer sees it: every block in its place, every
  // frame inside the screen, the trailer last.
  const vt_test::ReadBack read = vt_test::read_back("gif", host_dir + "/rec.gif");
  ASSERT_EQ(read.refused, "");
  for (const auto &[name, value] : std::map<std::string, std::string>{{"version", "89a"},
                                                                      {"width", "64"},
                                                                      {"height", "32"},
                                                                      {"frames", "4"},
                                                                      {"delays", "3"},
                                                                      {"loops", "0"}})
    EXPECT_EQ(read[name], value) << name;
  Gif gif(host_dir + "/rec.gif");
  ASSERT_NE(gif.g, nullptr);
  EXPECT_EQ(gif.g->SWidth, 64);
  EXPECT_EQ(gif.g->SHeight, 32);
  ASSERT_EQ(gif.g->ImageCount, 4);
  // the first frame loops for ever; every frame waits 3 hundredths
  const SavedImage &f0 = gif.g->SavedImages[0];
  ASSERT_GE(f0.ExtensionBlockCount, 3);
  EXPECT_EQ(f0.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(f0.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
  EXPECT_EQ(f0.ExtensionBlocks[1].ByteCount, 3);
  EXPECT_EQ(f0.ExtensionBlocks[1].Bytes[0], 1);
  for (int i = 0; i < 4; i++) EXPECT_EQ(gif.gcb(i).DelayTime, 3) << i;
  // frame 1: the indices, each source pixel twice in both directions
  EXPECT_EQ(gif.pixel(0, 0, 0), (8 + 4) & 63);
  EXPECT_EQ(gif.pixel(0, 1, 1), (8 + 4) & 63);
  EXPECT_EQ(gif.pixel(0, 2, 0), (9 + 4) & 63);
  EXPECT_EQ(gif.pixel(0, 63, 31), (8 + 31 + 4 + 15) & 63);
  EXPECT_EQ(gif.gcb(0).TransparentColor, 255);
  EXPECT_EQ(gif.g->SavedImages[0].ImageDesc.ColorMap, nullptr);
  // frame 2: nothing changed
  EXPECT_TRUE(gif.all(1, 255));
  EXPECT_EQ(gif.g->SavedImages[1].ImageDesc.ColorMap, nullptr);
  // frame 3: its own colour map, the shown colours unchanged
  ASSERT_NE(gif.g->SavedImages[2].ImageDesc.ColorMap, nullptr);
  EXPECT_EQ(gif.g->SavedImages[2].ImageDesc.ColorMap->Colors[133].Red, 0xAB);
  EXPECT_EQ(gif.g->SColorMap->Colors[133].Red, (0x010203u * 133 >> 16) & 0xFF);
  EXPECT_TRUE(gif.all(2, 255));
  // frame 4: colour 255 is on screen, so no pixel is transparent
  EXPECT_EQ(gif.gcb(3).TransparentColor, NO_TRANSPARENT_COLOR);
  EXPECT_EQ(gif.pixel(3, 0, 0), 255);
  EXPECT_EQ(gif.pixel(3, 2, 0), 3 * 64 + ((9 + 4) & 63));
  EXPECT_EQ(gif.pixel(3, 0, 2), (8 + 5) & 63);
}

TEST_F(Capture, AGifThatCannotBeOpenedDoesNotRecord) {
  host_dir.clear();  // the desktop folder is not on the host
  request(0x40, {0, 0, 16, 16, 1, 0, 0, 0}, "rec");
  testing::internal::CaptureStdout();
  EXPECT_EQ(run("_signal(SIG.gif_start) return stat(320)"), "0.0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "** EGifOpenFileName error 1: p_path:/desktop/host/rec.gif\n");
  EXPECT_EQ(run("_signal(SIG.gif_end) return stat(320)"), "0.0");
}

TEST_F(Capture, AudioRecordingsAreRawStereoSamples) {
  EXPECT_EQ(run("_signal(SIG.audio_capture) return stat(322)"), "1.0");
  std::vector<int16_t> samples(2 * 110250);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<int16_t>(i);
  capture_audio_append(samples.data(), 110250);
  EXPECT_EQ(run("_signal(SIG.audio_capture) return stat(322)"), "0.0");
  const std::string raw = files["/desktop/host/audio.raw"];
  ASSERT_EQ(raw.size(), 441000u);  // 2.5 seconds
  EXPECT_EQ(memcmp(raw.data(), samples.data(), raw.size()), 0);
  run("_signal(SIG.audio_capture)");
  capture_audio_append(samples.data(), 10);
  run("_signal(SIG.audio_capture)");
  EXPECT_EQ(files["/desktop/host/audio_1.raw"].size(), 40u);
  capture_audio_append(samples.data(), 10);  // not recording: nothing kept
  EXPECT_EQ(files.size(), 2u);
}

TEST_F(Capture, RecordingsInProgressAreWrittenBeforeAReboot) {
  request(0x40, {0, 0, 16, 16, 1, 0, 0, 0}, "cut");
  run("_signal(SIG.gif_start) _signal(SIG.audio_capture)");
  capture_video_frame(proc, pic.data());
  int16_t s[4] = {1, 2, 3, 4};
  capture_audio_append(s, 2);
  capture_finish_all();
  EXPECT_EQ(run("return stat(320), stat(322)"), "0.0\t0.0");
  EXPECT_EQ(files["/desktop/host/audio.raw"].size(), 8u);
  Gif gif(host_dir + "/cut.gif");
  ASSERT_NE(gif.g, nullptr);
  EXPECT_EQ(gif.g->ImageCount, 1);
  // a recording ended before its first frame still has its screen
  run("_signal(SIG.gif_start) _signal(SIG.gif_end)");
  int err = 0;
  GifFileType *empty = DGifOpenFileName((host_dir + "/cut_1.gif").c_str(), &err);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->SWidth, 16);
  DGifCloseFile(empty, &err);
}

}  // namespace
