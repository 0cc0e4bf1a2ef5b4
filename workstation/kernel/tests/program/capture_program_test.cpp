// Captures through the real program with a window under SDL's dummy video driver and the disk
// audio driver: a window manager asks for a screenshot, a label, a GIF and an audio recording,
// and the files on the host desktop decode to the pictures it showed.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "workstation/fs/qoi.h"
#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

// A boot script whose window manager draws `drawing` (after colours 8 and 12 are set), then
// runs `steps` (with request(base, fields, name) to fill a request block and wait(n) frames),
// prints the notices it was sent and ends the machine.
std::string wm_boot(const std::string &drawing, const std::string &steps) {
  return R"lua(
_create_process_from_code("while true do flip() end", "s2", "/s2.lua")
local wm = _create_process_from_code([[
for i = 0, 63 do poke(0x5480 + i, i) end
poke4(0x5000 + 4 * 8, 0xff004d)
poke4(0x5000 + 4 * 12, 0x29adff)
)lua" + drawing +
         R"lua(
_signal(SIG.wm_ready)
_signal(SIG.mount_desktop)
local function request(base, fields, name)
  for i, v in ipairs(fields) do poke2(base + 2 * (i - 1), v) end
  memset(0x60, 0, 64)
  for i = 1, #name do poke(0x5f + i, ord(name, i)) end
end
local function wait(n) for i = 1, n do flip() end end
while stat(985) == 0 do flip() end
wait(2)
)lua" + steps +
         R"lua(
while true do
  local m = _read_message()
  if not m then break end
  if m.event == "user_notification" then printh(m.content) end
end
_signal(SIG.quit)
while true do flip() end
]], "wm", "/wm.lua")
while true do
  _run_process_slice(2, 0.1)
  _run_process_slice(wm, 0.5)
  flip()
end
)lua";
}

// The window manager: colour 8 everywhere and a 10x10 square of colour 12 at (20, 30).
const std::string kBoot = wm_boot(R"lua(
memset(0x10000, 8, 480 * 270)
for y = 30, 39 do memset(0x10000 + y * 480 + 20, 12, 10) end
)lua",
                                  R"lua(
request(0x50, {16, 26, 32, 20, 2, 0, 0, 0}, "shot")
_signal(SIG.screenshot)
wait(2)
mkdir("/ram/cart")
request(0x50, {0, 0, 0, 0, 0, 1, 0, 0}, "")
_signal(SIG.screenshot)
wait(2)
cp("/ram/cart/label.qoi", "/desktop/host/label.qoi")
request(0x40, {16, 26, 32, 20, 1, 0, 0, 0}, "rec")
_signal(SIG.gif_start)
wait(10)
_signal(SIG.gif_end)
local held = stat(309)
_signal(SIG.audio_capture)
wait(30)
printh("recording counted: " .. tostring(stat(309) - held >= 1764001))
_signal(SIG.audio_capture)
wait(1)
printh("recording released: " .. tostring(stat(309) - held < 1764001))
)lua");

// A home with a desktop and a drive whose boot script is `boot`, the hosts offline.
void prepare_home(const std::string &home, const std::string &boot) {
  for (const char *d : {"/Desktop", "/h", "/h/drive", "/h/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/h/drive/system/boot.lua", boot));
  write_offline_config(home + "/h");
}

// The program run with a window on `home`'s drive, under the drivers `env` names.
vt_test::RunOptions windowed(const std::string &home, std::vector<std::string> env) {
  vt_test::RunOptions o;
  o.args = {"-home", home + "/h"};
  o.home = home;
  o.env = std::move(env);
  o.timeout_seconds = 120;
  return o;
}

uint32_t rgb(const unsigned char *px) { return static_cast<uint32_t>(px[0] << 16 | px[1] << 8 | px[2]); }

TEST(CaptureProgram, AWindowedRunWritesScreenshotLabelGifAndAudio) {
  const std::string home = vt_test::make_temp_dir("tvcapx");
  prepare_home(home, kBoot);
  const vt_test::RunOptions o = windowed(
      home, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + home + "/device.raw"});
  const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("tarvolin"), o);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string desk = home + "/Desktop/tarvolin_desktop/";

  // the screenshot: 32x20 from (16, 26), twice enlarged
  unsigned char *png = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng_decode32_file(&png, &w, &h, (desk + "shot.png").c_str()), 0u) << r.out;
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 40u);
  for (unsigned y = 0; y < h; y++)
    for (unsigned x = 0; x < w; x++) {
      const int sx = 16 + static_cast<int>(x) / 2, sy = 26 + static_cast<int>(y) / 2;
      const bool square = sx >= 20 && sx < 30 && sy >= 30 && sy < 40;
      const unsigned char *px = png + 4 * (y * w + x);
      ASSERT_EQ(rgb(px), square ? 0x29adffu : 0xff004du) << x << "," << y;
      ASSERT_EQ(px[3], 255);
    }
  free(png);
  EXPECT_NE(r.out.find("captured 32x20 (x2) screenshot: /desktop/host/shot.png\n"), std::string::npos)
      << r.out;

  // the label: the whole picture as QOI
  const std::string qoi = vt_test::read_file(desk + "label.qoi");
  tvfs::QoiDescription d{};
  uint8_t *label = tvfs::qoi_decode(reinterpret_cast<const uint8_t *>(qoi.data()), qoi.size(), &d, 4);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(d.width, 480u);
  EXPECT_EQ(d.height, 270u);
  EXPECT_EQ(d.colorspace, 1);
  EXPECT_EQ(rgb(label), 0xff004du);
  EXPECT_EQ(rgb(label + 4 * (35 * 480 + 25)), 0x29adffu);
  EXPECT_EQ(rgb(label + 4 * (40 * 480 + 25)), 0xff004du);
  free(label);
  EXPECT_NE(r.out.find("captured label (/ram/cart/label.qoi)\n"), std::string::npos);

  // the GIF: a frame every second pass, unchanged frames all transparent
  int err = 0;
  GifFileType *gif = DGifOpenFileName((desk + "rec.gif").c_str(), &err);
  ASSERT_NE(gif, nullptr) << err;
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->SWidth, 32);
  EXPECT_EQ(gif->SHeight, 20);
  EXPECT_GE(gif->ImageCount, 4);
  const GifByteType *first = gif->SavedImages[0].RasterBits;
  EXPECT_EQ(first[0], 8);
  EXPECT_EQ(first[4 * 32 + 4], 12);  // source (20, 30)
  EXPECT_EQ(first[14 * 32 + 14], 8);
  for (int i = 1; i < gif->ImageCount; i++)
    for (int k = 0; k < 32 * 20; k++) ASSERT_EQ(gif->SavedImages[i].RasterBits[k], 255) << i;
  EXPECT_NE(r.out.find("captured " + std::to_string(gif->ImageCount) +
                       " frame gif 32x20 (x1): /desktop/host/rec.gif\n"),
            std::string::npos)
      << r.out;
  DGifCloseFile(gif, &err);

  // the audio: a buffer the statistics count while it records, whole stereo frames in the file,
  // as long as the notice says
  EXPECT_NE(r.out.find("recording counted: true\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("recording released: true\n"), std::string::npos) << r.out;
  const std::string raw = vt_test::read_file(desk + "audio.raw");
  EXPECT_GT(raw.size(), 0u);
  EXPECT_EQ(raw.size() % 4, 0u);
  char notice[128];
  snprintf(notice, sizeof notice, "captured %3.3f seconds: /desktop/host/audio.raw\n",
           static_cast<double>(raw.size()) / 176400.0);
  EXPECT_NE(r.out.find(notice), std::string::npos) << r.out;
  vt_test::remove_tree(home);
}

// On a full disk (the program run with no room to grow any file, as a full disk leaves it)
// no capture is announced as stored: each says it was not, and no file or temporary file is
// left on the desktop. The label goes to a RAM folder, which the disk does not hold.
TEST(CaptureProgram, OnAFullDiskNoCaptureIsAnnouncedAsStored) {
  const std::string home = vt_test::make_temp_dir("tvcapfull");
  prepare_home(home, kBoot);
  vt_test::RunOptions o;
  // a limit of 0 bytes for every file it writes; the signal that would end it is ignored, so
  // each write fails as on a full disk
  o.args = {"-c", "ulimit -f 0 && trap '' XFSZ && exec \"$0\" \"$@\"", vt_test::bin_path("tarvolin"), "-home",
            home + "/h"};
  o.home = home;
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  o.timeout_seconds = 60;
  const vt_test::RunResult r = vt_test::run_program("/bin/sh", o);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("could not store screenshot\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("**error: could not write gif\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("could not store the audio recording\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("captured label (/ram/cart/label.qoi)\n"), std::string::npos) << r.out;
  for (const char *said : {"screenshot: /desktop", "frame gif", "seconds: /desktop"})
    EXPECT_EQ(r.out.find(said), std::string::npos) << said << "\n" << r.out;
  const std::string desk = home + "/Desktop/tarvolin_desktop";
  EXPECT_TRUE(std::filesystem::is_empty(desk)) << "nothing stored, not even a temporary file";
  vt_test::remove_tree(home);
}

// A window manager's capture requests at each end of their fields and one past: the size is
// 16..480 by 16..270 (a smaller one gives 16, a larger the whole picture), the corner keeps
// the region on the picture, the scale is 1..4, silent is any number above 0 and a name
// fills at most its 64 bytes. The picture is colour 8 with colour 12 in
// its last column and row, so a corner held at the far edge shows in the last pixel.
const std::string kRequestsBoot = wm_boot(R"lua(
memset(0x10000, 8, 480 * 270)
memset(0x10000 + 269 * 480, 12, 480)
for y = 0, 269 do poke(0x10000 + y * 480 + 479, 12) end
)lua",
                                          R"lua(
for i, f in ipairs{{0, 0, 15, 15, 0}, {-1, -1, 16, 16, 1}, {465, 255, 16, 16, 4}, {464, 254, 16, 16, 5},
                   {0, 0, 480, 270, 1}, {0, 0, 481, 271, 2}, {-32768, -32768, -32768, -32768, -32768},
                   {32767, 32767, 32767, 32767, 32767}} do
  request(0x50, {f[1], f[2], f[3], f[4], f[5], 0, 0, 0}, "s" .. i)
  _signal(SIG.screenshot)
  wait(2)
end
-- silent from 1; a name that fills its 64 bytes
request(0x50, {0, 0, 16, 16, 1, 0, 0, 1}, "quiet")
_signal(SIG.screenshot)
wait(2)
request(0x50, {0, 0, 16, 16, 1, 0, 0, 0}, string.rep("n", 63) .. "z")
_signal(SIG.screenshot)
wait(2)
for i, f in ipairs{{0, 0, 15, 15, 0}, {0, 0, 481, 271, 5}} do
  request(0x40, {f[1], f[2], f[3], f[4], f[5], 0, 0, 0}, "g" .. i)
  _signal(SIG.gif_start)
  wait(4)
  _signal(SIG.gif_end)
  wait(1)
end
)lua");

TEST(CaptureProgram, RequestSizesAtTheirEndsAndOnePast) {
  const std::string home = vt_test::make_temp_dir("tvcapsizes");
  prepare_home(home, kRequestsBoot);
  const vt_test::RunOptions o = windowed(home, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
  const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("tarvolin"), o);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string desk = home + "/Desktop/tarvolin_desktop/";
  const struct {
    const char *notice;
    unsigned w, h;
    uint32_t last;  // the image's bottom-right pixel
  } shots[] = {
      {"captured 16x16 (x1) screenshot: /desktop/host/s1.png", 16, 16, 0xff004d},
      {"captured 16x16 (x1) screenshot: /desktop/host/s2.png", 16, 16, 0xff004d},
      {"captured 16x16 (x4) screenshot: /desktop/host/s3.png", 64, 64, 0x29adff},
      {"captured 16x16 (x4) screenshot: /desktop/host/s4.png", 64, 64, 0x29adff},
      {"captured 480x270 (x1) screenshot: /desktop/host/s5.png", 480, 270, 0x29adff},
      {"captured 480x270 (x2) screenshot: /desktop/host/s6.png", 960, 540, 0x29adff},
      {"captured 16x16 (x1) screenshot: /desktop/host/s7.png", 16, 16, 0xff004d},
      {"captured 480x270 (x4) screenshot: /desktop/host/s8.png", 1920, 1080, 0x29adff},
  };
  for (int i = 0; i < 8; i++) {
    EXPECT_NE(r.out.find(std::string(shots[i].notice) + "\n"), std::string::npos) << shots[i].notice << "\n"
                                                                                  << r.out;
    unsigned char *png = nullptr;
    unsigned w = 0, h = 0;
    const std::string path = desk + "s" + std::to_string(i + 1) + ".png";
    ASSERT_EQ(lodepng_decode32_file(&png, &w, &h, path.c_str()), 0u) << path;
    EXPECT_EQ(w, shots[i].w) << path;
    EXPECT_EQ(h, shots[i].h) << path;
    EXPECT_EQ(rgb(png + 4 * (static_cast<size_t>(w) * h - 1)), shots[i].last) << path;
    EXPECT_EQ(rgb(png), 0xff004du) << path;
    free(png);
  }
  EXPECT_EQ(r.out.find("quiet.png"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(desk + "quiet.png"));
  const std::string longest = std::string(63, 'n') + "z";
  EXPECT_NE(r.out.find("captured 16x16 (x1) screenshot: /desktop/host/" + longest + ".png\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(std::filesystem::exists(desk + longest + ".png"));
  // GIFs: the same clamps, the output the source size times the scale
  for (const auto &[name, notice, w, h] :
       {std::tuple{"g1", "frame gif 16x16 (x1): /desktop/host/g1.gif", 16, 16},
        std::tuple{"g2", "frame gif 480x270 (x4): /desktop/host/g2.gif", 1920, 1080}}) {
    EXPECT_NE(r.out.find(notice), std::string::npos) << notice << "\n" << r.out;
    int err = 0;
    GifFileType *gif = DGifOpenFileName((desk + name + ".gif").c_str(), &err);
    ASSERT_NE(gif, nullptr) << name << " " << err;
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << name;
    EXPECT_EQ(gif->SWidth, w) << name;
    EXPECT_EQ(gif->SHeight, h) << name;
    DGifCloseFile(gif, &err);
  }
  vt_test::remove_tree(home);
}

}  // namespace
