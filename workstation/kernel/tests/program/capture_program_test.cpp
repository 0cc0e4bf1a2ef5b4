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

#include "tests/support/run_program.h"
#include "workstation/fs/qoi.h"
#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

// The window manager: colour 8 everywhere and a 10x10 square of colour 12 at (20, 30).
constexpr const char *kBoot = R"lua(
_create_process_from_code("while true do flip() end", "s2", "/s2.lua")
local wm = _create_process_from_code([[
for i = 0, 63 do poke(0x5480 + i, i) end
poke4(0x5000 + 4 * 8, 0xff004d)
poke4(0x5000 + 4 * 12, 0x29adff)
memset(0x10000, 8, 480 * 270)
for y = 30, 39 do memset(0x10000 + y * 480 + 20, 12, 10) end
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

uint32_t rgb(const unsigned char *px) { return static_cast<uint32_t>(px[0] << 16 | px[1] << 8 | px[2]); }

TEST(CaptureProgram, AWindowedRunWritesScreenshotLabelGifAndAudio) {
  const std::string home = vt_test::make_temp_dir("tvcapx");
  for (const char *d : {"/Desktop", "/h", "/h/drive", "/h/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/h/drive/system/boot.lua", kBoot));
  write_offline_config(home + "/h");
  vt_test::RunOptions o;
  o.args = {"-home", home + "/h"};
  o.home = home;
  o.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + home + "/device.raw"};
  o.timeout_seconds = 60;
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
  for (const char *d : {"/Desktop", "/h", "/h/drive", "/h/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/h/drive/system/boot.lua", kBoot));
  write_offline_config(home + "/h");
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

}  // namespace
