// The real program, headless, with SDL's disk audio driver: a cart's sfx reaches the device, the
// audio readings of stat follow the mixer, and the run keeps time with the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/run_program.h"

namespace {

constexpr int kRate = 22050;

// 32 notes of pitch 33 (about 440 Hz), triangle, volume 7.
std::string tone() {
  std::string notes;
  for (int i = 0; i < 32; i++) notes += "21070";
  return notes;
}

// A cart of `code` and `sfx` (the lines after "__sfx__") run headless with the disk driver.
struct DiskRun {
  vt_test::RunResult result;
  std::string raw;  // what the device was given: signed 16-bit mono samples
  // Samples beyond +-4000 between two times in seconds.
  int loud_in(double from, double to) const {
    int loud = 0;
    const size_t end = std::min(raw.size(), static_cast<size_t>(to * kRate) * 2);
    for (size_t i = static_cast<size_t>(from * kRate) * 2; i + 1 < end; i += 2) {
      int16_t v;
      memcpy(&v, raw.data() + i, 2);
      loud += v > 4000 || v < -4000;
    }
    return loud;
  }
  double seconds() const { return static_cast<double>(raw.size()) / 2 / kRate; }
};

DiskRun run_with_disk_driver(const std::string &code, const std::string &sfx) {
  const std::string dir = vt_test::make_temp_dir("kqdisk");
  const std::string cart =
      "zandev cartridge // https://zandev.example/\nversion 43\n__lua__\n" + code + "__sfx__\n" + sfx;
  DiskRun run;
  EXPECT_TRUE(vt_test::write_file(dir + "/s.kq", cart));
  vt_test::RunOptions o;
  o.args = {"-home", dir + "/home", "-x", dir + "/s.kq"};
  o.home = dir;
  o.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/out.raw"};
  run.result = vt_test::run_program(vt_test::bin_path("zandev"), o);
  run.raw = vt_test::read_file(dir + "/out.raw");
  vt_test::remove_tree(dir);
  return run;
}

TEST(DiskDriver, CartSfxReachesTheAudioDevice) {
  // sfx 3: speed 16, the tone.
  std::string silent;
  for (int i = 0; i < 32; i++) silent += "00000";
  const DiskRun run = run_with_disk_driver(
      "n = 0\n"
      "function _init() sfx(3) end\n"
      "function _update()\n n += 1\n"
      " if n == 60 then printh(\"voice 0 plays sfx \"..stat(46)) stop() end\nend\n",
      "00100000" + silent + "\n00100000" + silent + "\n00100000" + silent + "\n00100000" + tone() + "\n");
  ASSERT_EQ(run.result.exit_status, 0) << run.result.out << run.result.err;
  EXPECT_NE(run.result.out.find("voice 0 plays sfx 3"), std::string::npos) << run.result.out;
  ASSERT_GE(run.raw.size(), 2u * 183);
  EXPECT_GT(run.loud_in(0, run.seconds()), 1000) << run.raw.size() << " bytes written";
}

// A headless run keeps time with the sound device: 300 frames at 30 fps make 10 s of sound in
// the file, the sfx playing on to its end, however much faster the frames could run.
TEST(DiskDriver, HeadlessRunKeepsTimeWithTheDevice) {
  // sfx 0: speed 33, the tone: 32 x 33 x 183 samples, about 8.77 s.
  const DiskRun run = run_with_disk_driver(
      "n = 0\n"
      "function _init() sfx(0) end\n"
      "function _update()\n n += 1\n if n == 300 then stop() end\nend\n",
      "00210000" + tone() + "\n");
  ASSERT_EQ(run.result.exit_status, 0) << run.result.out << run.result.err;
  // Never short of the 300 frames' time (a run ahead of the device would leave less); past it
  // only by what the device writes while the program closes, which a loaded machine stretches.
  EXPECT_GE(run.seconds(), 10.0 - 1.0 / 30) << run.raw.size() << " bytes written";
  EXPECT_LT(run.seconds(), 11.0) << run.raw.size() << " bytes written";
  // Loud up to the sfx's end, silent after it.
  EXPECT_GT(run.loud_in(7.5, 8.5), 1000);
  EXPECT_EQ(run.loud_in(9.0, 10.0), 0);
}

}  // namespace
