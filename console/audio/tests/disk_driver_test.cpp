// The real program, headless, with SDL's disk audio driver: a cart's sfx reaches the device and
// the audio readings of stat follow the mixer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/run_program.h"

namespace {

TEST(DiskDriver, CartSfxReachesTheAudioDevice) {
  const std::string dir = vt_test::make_temp_dir("kqdisk");
  // sfx 3: speed 16, 32 notes of pitch 33 (about 440 Hz), triangle, volume 7.
  std::string notes;
  for (int i = 0; i < 32; i++) notes += "21070";
  std::string silent;
  for (int i = 0; i < 32; i++) silent += "00000";
  const std::string cart =
      "zandev cartridge // https://zandev.example/\nversion 43\n__lua__\n"
      "n = 0\n"
      "function _init() sfx(3) end\n"
      "function _update()\n n += 1\n"
      " if n == 60 then printh(\"voice 0 plays sfx \"..stat(46)) stop() end\nend\n"
      "__sfx__\n00100000" +
      silent + "\n00100000" + silent + "\n00100000" + silent + "\n00100000" + notes + "\n";
  ASSERT_TRUE(vt_test::write_file(dir + "/s.kq", cart));
  vt_test::RunOptions o;
  o.args = {"-home", dir + "/home", "-x", dir + "/s.kq"};
  o.home = dir;
  o.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/out.raw"};
  const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("zandev"), o);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("voice 0 plays sfx 3"), std::string::npos) << r.out;
  const std::string raw = vt_test::read_file(dir + "/out.raw");
  ASSERT_GE(raw.size(), 2u * 183);
  int loud = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    int16_t v;
    memcpy(&v, raw.data() + i, 2);
    loud += v > 4000 || v < -4000;
  }
  EXPECT_GT(loud, 1000) << raw.size() << " bytes written";
  vt_test::remove_tree(dir);
}

}  // namespace
