// Start-up pieces in-process: the command line, the data file's records, settings, the log's
// repeat folding, the scaling rules of the host window, the audio lock, stick pressure, and
// video out of a process's framebuffer through its palettes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/kelm.h"
#include "engine/platform/audio.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/host/host.h"
#include "workstation/host/input.h"
#include "workstation/kernel/tests/kernel_fixture.h"
#include "workstation/kernel/video.h"

namespace {

void parse(std::vector<std::string> args) {
  config_set_defaults();
  std::vector<char *> argv{const_cast<char *>("tarvolin")};
  for (std::string &a : args) argv.push_back(a.data());
  process_arguments(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, OptionsByLeadingCharacters) {
  const std::string home = vt_test::make_temp_dir("tvhome");
  parse({"-homefolder", home + "/h", "-q", "skipped.tvq", "-x", "-display", "2", "a.tvq", "b.txt", ">",
         "c.lua"});
  EXPECT_EQ(std::string(config.home), home + "/h");
  EXPECT_EQ(config.headless, 1);
  EXPECT_EQ(config.display_index, 2);
  EXPECT_STREQ(config.file_argument, "b.txt");  // a later file replaces an earlier one; ">" ends it all
  EXPECT_EQ(config.use_system_rom, 0);
  parse({"-use_system_rom", "x.tvq", "|", "y"});
  EXPECT_EQ(config.use_system_rom, 1);
  EXPECT_STREQ(config.file_argument, "x.tvq");
  EXPECT_EQ(config.display_index, -1);
  EXPECT_EQ(config.volume, 192);
  vt_test::remove_tree(home);
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

TEST(DataFile, RecordsStopAtAnOverlongOrCutRecord) {
  const std::string dir = vt_test::make_temp_dir("tvdat");
  const std::string path = dir + "/tarvolin.dat";
  struct Case {
    std::string bytes;
    int records;
  } cases[] = {
      {be32(3) + "abc" + be32(2) + "de", 2},
      {be32(3) + "abc" + be32(0x02000000) + "de", 2},  // 32 MiB itself: read, then cut short
      {be32(3) + "abc" + be32(0x02000001) + "de", 1},  // beyond 32 MiB: reading stops
      {be32(3) + "abc" + be32(10) + "de", 2},          // cut short: the record stays, empty
      {be32(3) + "abc" + "\x00\x00", 1},               // fewer than 4 bytes of length
      {"", 0},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(vt_test::write_file(path, c.bytes));
    load_tarvolin_dat_files(path.c_str());
    EXPECT_EQ(get_dat_file_count(), c.records) << c.bytes.size();
  }
  ASSERT_TRUE(vt_test::write_file(path, be32(3) + "abc" + be32(10) + "de"));
  load_tarvolin_dat_files(path.c_str());
  EXPECT_EQ(get_dat_file(0)->length, 3);
  EXPECT_EQ(get_dat_file(1)->length, 0);
  EXPECT_EQ(get_dat_file(2), nullptr);
  EXPECT_EQ(get_dat_file(-1), nullptr);
  std::string many;
  for (int i = 0; i < 70; i++) many += be32(1) + "x";
  ASSERT_TRUE(vt_test::write_file(path, many));
  load_tarvolin_dat_files(path.c_str());
  EXPECT_EQ(get_dat_file_count(), kMaxDatFiles);
  load_tarvolin_dat_files((dir + "/missing.dat").c_str());
  EXPECT_EQ(get_dat_file_count(), 0);
  vt_test::remove_tree(dir);
}

// An exported player's sysrom.dat: the text and the runtime cart become records 0 and 1; the
// cart record may be missing; anything of another shape loads nothing and keeps what was there.
TEST(DataFile, PlayerDataOfTheExporter) {
  const std::string dir = vt_test::make_temp_dir("tvsysrom");
  const std::string path = dir + "/sysrom.dat";
  const std::string head = be32(4) + "text" + be32(3) + "RUN";
  const std::string tail = be32(4) + be32(1);
  for (const std::string &good : {head + be32(4) + "CART" + tail, head + tail, head + be32(0) + tail}) {
    ASSERT_TRUE(vt_test::write_file(path, good));
    load_tarvolin_dat_files((dir + "/missing.dat").c_str());
    ASSERT_TRUE(load_player_data(path.c_str())) << good.size();
    ASSERT_EQ(get_dat_file_count(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(get_dat_file(0)->data), 4), "text");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(get_dat_file(1)->data), 3), "RUN");
  }
  const std::string bad[] = {
      "",
      head,                                         // no end
      head + be32(4) + "CART" + be32(5) + be32(1),  // not the number 4
      head + be32(9) + "CART" + tail,               // a cart longer than the file
      head + be32(4) + "CART" + tail + "x",         // bytes after the end
      be32(4) + "text" + be32(0x02000001) + "RUN" + tail,
  };
  for (const std::string &b : bad) {
    ASSERT_TRUE(vt_test::write_file(path, b));
    load_tarvolin_dat_files((dir + "/missing.dat").c_str());
    EXPECT_FALSE(load_player_data(path.c_str())) << b.size();
    EXPECT_EQ(get_dat_file_count(), 0);
  }
  EXPECT_FALSE(load_player_data((dir + "/missing.dat").c_str()));
  vt_test::remove_tree(dir);
}

// A record's length may reach the file's end but not pass it: a text record taking every byte
// after its length, or one byte fewer, is read (the records after it are then missing), and one
// a byte longer is cut short; so is a cart record one byte longer than the bytes left, while one
// ending at the file's last byte, or one before it, leaves no option record; a length itself is
// read only when its four bytes are all in the file, and a record is at most 32 MiB long.
TEST(DataFile, PlayerDataRecordsReachTheFilesEndAndNotPast) {
  const std::string dir = vt_test::make_temp_dir("tvsysrom");
  const std::string path = dir + "/sysrom.dat";
  const std::string head = be32(4) + "text" + be32(3) + "RUN", tail = be32(4) + be32(1);
  const std::string rest = "text" + be32(3) + "RUN" + be32(4) + "CART" + tail;  // after the first length
  const uint32_t left = static_cast<uint32_t>(rest.size()), cart_left = 4 + 8;
  const struct {
    std::string bytes;
    const char *why;
  } cases[] = {
      {be32(left - 1) + rest, "its runtime record is cut short"},
      {be32(left) + rest, "its runtime record is cut short"},
      {be32(left + 1) + rest, "its text record is cut short"},
      {head + be32(cart_left - 1) + "CART" + tail, "it does not end with its option record"},
      {head + be32(cart_left) + "CART" + tail, "it does not end with its option record"},
      {head + be32(cart_left + 1) + "CART" + tail, "its cart record is cut short"},
      // a length the file ends inside, and one that ends it (an empty cart, then nothing)
      {head + std::string(3, '\0'), "its cart record is cut short"},
      {head + std::string(4, '\0'), "it does not end with its option record"},
      // the longest record kept, whole in the file, and one byte longer (also whole)
      {be32(kMaxDatRecord) + std::string(kMaxDatRecord, 't'), "its runtime record is cut short"},
      {be32(kMaxDatRecord + 1) + std::string(kMaxDatRecord + 1, 't'), "its text record is cut short"},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(vt_test::write_file(path, c.bytes));
    load_tarvolin_dat_files((dir + "/missing.dat").c_str());
    const char *why = nullptr;
    EXPECT_FALSE(load_player_data(path.c_str(), &why)) << c.why;
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(get_dat_file_count(), 0) << c.why;
  }
  // a good file replaces every record there was, three of a data file and then its own two:
  // each freed once (the leak check sees one left over)
  const std::string dat = dir + "/tarvolin.dat";
  ASSERT_TRUE(vt_test::write_file(dat, be32(1) + "a" + be32(1) + "b" + be32(1) + "c"));
  ASSERT_TRUE(vt_test::write_file(path, head + be32(4) + "CART" + tail));
  load_tarvolin_dat_files(dat.c_str());
  ASSERT_EQ(get_dat_file_count(), 3);
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(load_player_data(path.c_str()));
    EXPECT_EQ(get_dat_file_count(), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(get_dat_file(1)->data), 3), "RUN");
  }
  vt_test::remove_tree(dir);
}

TEST(Settings, FlagsValuesAndClamps) {
  config_set_defaults();
  config.headless = 1;  // no window to reconfigure
  struct Case {
    const char *key;
    int value;
    int32_t TarvolinConfig::*field;
    int32_t stored;
  } cases[] = {
      {"volume", 300, &TarvolinConfig::volume, 256},
      {"volume", -1, &TarvolinConfig::volume, 0},
      {"deadzone", -5, &TarvolinConfig::deadzone, 0},
      {"stretch", 7, &TarvolinConfig::stretch, 1},
      {"pixel_scale", 20, &TarvolinConfig::pixel_scale, 20},
      {"fullscreen", 0, &TarvolinConfig::fullscreen, 0},
      {"Volume", 5, &TarvolinConfig::volume, 0},  // names match exactly: ignored
  };
  for (const Case &c : cases) {
    tarvolin_apply_setting(c.key, c.value);
    EXPECT_EQ(config.*c.field, c.stored) << c.key << " " << c.value;
  }
}

TEST(HostWindow, DestinationRectangles) {
  config_set_defaults();
  struct Case {
    int pixel_perfect, stretch, blit_720p, W, H;
    tvhost::HostRect r;
  } cases[] = {
      {1, 0, 0, 1920, 1080, {0, 0, 1920, 1080}},    {1, 0, 0, 1900, 1080, {230, 135, 1440, 810}},
      {1, 1, 0, 1000, 600, {20, 30, 960, 540}},     {0, 0, 0, 1000, 1000, {0, 219, 1000, 562}},
      {1, 0, 0, 400, 200, {-40, -35, 480, 270}},    {0, 1, 0, 640, 400, {0, 0, 640, 400}},
      {1, 0, 1, 1000, 600, {-140, -60, 1280, 720}}, {1, 1, 0, 300, 600, {150, 30, 0, 540}},
  };
  for (const Case &c : cases) {
    config.pixel_perfect = c.pixel_perfect, config.stretch = c.stretch, config.blit_720p = c.blit_720p;
    const tvhost::HostRect r = tvhost::dest_rect_for(c.W, c.H);
    EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}), std::vector<int>({c.r.x, c.r.y, c.r.w, c.r.h}))
        << c.W << "x" << c.H << " pp " << c.pixel_perfect << " stretch " << c.stretch;
  }
  EXPECT_EQ(tvhost::preblit_scale_for(959, 2000), 2);
  EXPECT_EQ(tvhost::preblit_scale_for(1000, 539), 2);
  EXPECT_EQ(tvhost::preblit_scale_for(1000, 540), 3);
  EXPECT_EQ(tvhost::preblit_scale_for(1920, 1080), 4);
  EXPECT_EQ(tvhost::preblit_scale_for(1440, 809), 3);
}

// The picture enlarged for the texture fills its rows to their ends and no further: each case
// into a fresh buffer (made exactly its size, so a row copied one past is a reported overrun)
// and into the buffer a larger case left, which shrinks to it; every pixel is its source's.
TEST(HostWindow, AnEnlargedPictureFillsItsBufferAtItsEnds) {
  struct Case {
    int w, h, k;
  } cases[] = {{480, 270, 4}, {480, 270, 3}, {3, 2, 2}, {1, 1, 2}, {2, 3, 1}, {1, 1, 5}};
  std::vector<uint32_t> reused;
  for (const Case &c : cases) {
    std::vector<uint32_t> pixels(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint32_t> fresh;
    for (std::vector<uint32_t> *out : {&fresh, &reused}) {
      tvhost::enlarge_picture(pixels.data(), c.w, c.h, c.k, out);
      const int bw = c.w * c.k;
      ASSERT_EQ(out->size(), static_cast<size_t>(bw) * c.h * c.k) << c.w << "x" << c.h << " x" << c.k;
      int wrong = 0;
      for (int y = 0; y < c.h * c.k; y++)
        for (int x = 0; x < bw; x++)
          wrong +=
              (*out)[static_cast<size_t>(y) * bw + x] != pixels[static_cast<size_t>(y / c.k) * c.w + x / c.k];
      EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " x" << c.k;
    }
  }
}

// A view (a player's cart display) fills the window at the largest whole scale that fits, in
// the middle; the rest of the picture lies around it, so the pointer maps through the same
// rectangle.
TEST(HostWindow, AViewTakesTheLargestWholeScale) {
  config_set_defaults();
  struct Case {
    int vx, vy, vw, vh, W, H;
    tvhost::HostRect r;
  } cases[] = {
      // 256x160 in the middle of the picture: three times in 960x540 (twice was all the whole
      // picture allowed)
      {112, 55, 256, 160, 960, 540, {-240, -135, 1440, 810}},
      {112, 55, 256, 160, 1920, 1080, {-480, -270, 2880, 1620}},  // six times: the height decides
      {112, 55, 256, 160, 700, 300, {110, 15, 480, 270}},         // the height allows once
      {0, 0, 480, 270, 960, 540, {0, 0, 960, 540}},               // the whole picture as before
      {112, 55, 256, 160, 200, 100, {-140, -85, 480, 270}},       // never below once
      {400, 250, 256, 160, 960, 540, {-576, -300, 1440, 810}},    // kept inside the picture
      {0, 0, 0, 160, 960, 540, {0, 0, 960, 540}},                 // no width: the whole picture
  };
  for (const Case &c : cases) {
    config.view_x = c.vx, config.view_y = c.vy, config.view_w = c.vw, config.view_h = c.vh;
    const tvhost::HostRect r = tvhost::dest_rect_for(c.W, c.H);
    EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}), std::vector<int>({c.r.x, c.r.y, c.r.w, c.r.h}))
        << c.vw << "x" << c.vh << " in " << c.W << "x" << c.H;
  }
  config_set_defaults();
}

TEST(Input, StickPressure) {
  EXPECT_EQ(tvhost::stick_pressure(0), 0);
  EXPECT_EQ(tvhost::stick_pressure(8192), 0);
  EXPECT_EQ(tvhost::stick_pressure(19456), 128);
  EXPECT_EQ(tvhost::stick_pressure(30720), 255);
  EXPECT_EQ(tvhost::stick_pressure(32767), 255);
}

// A program failing in a loop cannot fill the disk through the log: it stops at its limit with
// one line that says so, and a new log starts empty again.
TEST(HostLog, StopsAtItsLimit) {
  const std::string home = vt_test::make_temp_dir("tvlog");
  config_set_defaults();
  snprintf(config.home, sizeof config.home, "%s", home.c_str());
  host_close_log();
  const std::string failure = "failed: " + std::string(16000, 'e');
  for (int i = 0; i < 600; i++) host_debugf("%s %d\n", failure.c_str(), i);
  host_debug("after\n");
  host_close_log();
  const std::string log = vt_test::read_file(home + "/log.txt");
  EXPECT_LE(log.size(), size_t(KELM_LOG_LIMIT) + 17000);
  EXPECT_EQ(log.substr(log.size() - 35), "log full: later lines are left out\n");
  host_debug("new run\n");
  host_close_log();
  EXPECT_NE(vt_test::read_file(home + "/log.txt").find("new run"), std::string::npos);
  vt_test::remove_tree(home);
}

TEST(HostLog, RepeatsFoldIntoOneCountedLine) {
  const std::string home = vt_test::make_temp_dir("tvlog");
  config_set_defaults();
  snprintf(config.home, sizeof config.home, "%s", home.c_str());
  host_close_log();
  for (const char *m : {"a\n", ">a\n", "a\n", "<b\n", "c\n"}) host_debug(m);
  host_close_log();
  std::string log = vt_test::read_file(home + "/log.txt");
  // every line: "[ms pid] text"; the milliseconds vary, so compare the rest
  std::vector<std::string> tails;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    tails.push_back(line.rfind("[x ", 0) == 0 ? line : line.substr(line.find(' ') + 1));
    at = end + 1;
  }
  EXPECT_EQ(tails, (std::vector<std::string>{"000] a", "[x 0002 000] a", "000] b", "000] c"}));
  vt_test::remove_tree(home);
}

// The machine's audio lock nests over the engine's: the device is locked once, by the
// outermost lock, and let go by its matching unlock; an unlock without a lock does nothing.
TEST(HostAudio, TheLockNestsAndTakesTheDeviceOnce) {
  ASSERT_EQ(kelm_audio_is_locked, 0);
  tvhost::host_lock_audio();
  tvhost::host_lock_audio();
  EXPECT_EQ(kelm_audio_is_locked, 1);
  tvhost::host_unlock_audio();
  EXPECT_EQ(kelm_audio_is_locked, 1);
  tvhost::host_unlock_audio();
  EXPECT_EQ(kelm_audio_is_locked, 0);
  tvhost::host_unlock_audio();
  EXPECT_EQ(kelm_audio_is_locked, 0);
  tvhost::host_lock_audio();
  EXPECT_EQ(kelm_audio_is_locked, 1);
  tvhost::host_unlock_audio();
  EXPECT_EQ(kelm_audio_is_locked, 0);
}

// The battery saver halves the frame rate after half a second without input, but never on the
// boot screen; any input brings the full rate back.
TEST(HostFrames, TheBatterySaverWaitsForTheBootToFinish) {
  config_set_defaults();
  config.headless = 1;
  config.battery_saver = 1;
  app_run.boot_finished = 0;
  app_run.last_input_time = tvhost::host_get_time() - 1000;
  tvhost::host_end_frame();
  EXPECT_EQ(app_run.half_rate_frame, 0);
  app_run.boot_finished = 1;
  tvhost::host_end_frame();
  EXPECT_EQ(app_run.half_rate_frame, 1);
  app_run.last_input_time = tvhost::host_get_time();
  tvhost::host_end_frame();
  EXPECT_EQ(app_run.half_rate_frame, 0);
  config.battery_saver = 0;
  app_run.last_input_time = tvhost::host_get_time() - 1000;
  tvhost::host_end_frame();
  EXPECT_EQ(app_run.half_rate_frame, 0);
  app_run = AppRun{};
  config_set_defaults();
}

// Video out of a window manager's framebuffer.
class VideoOut : public KernelFixture {
 protected:
  Process *wm = nullptr;
  std::string home;
  void SetUp() override {
    KernelFixture::SetUp();
    config_set_defaults();
    home = vt_test::make_temp_dir("tvvideo");  // the log goes here, not to the user's folder
    snprintf(config.home, sizeof config.home, "%s", home.c_str());
    app_run = AppRun{};
    boot_system();
    wm = get_process(3);
    ASSERT_NE(wm, nullptr);
    set_current_process(wm);
    for (int i = 0; i < 64; i++) poke(0x5480 + i, i);  // identity display remap, as a system sets it
  }
  void TearDown() override {
    set_current_process(nullptr);
    KernelFixture::TearDown();
    host_close_log();
    vt_test::remove_tree(home);
  }
  uint32_t pixel(int x, int y) { return back_page[y * 480 + x] & 0xFFFFFF; }
};

TEST_F(VideoOut, BanksRemapAndScanlineSelects) {
  poke4(0x5000 + 4 * 5, 0x00FF00);
  poke4(0x5000 + 4 * 7, 0x0000FF);
  poke4(0x5000 + 4 * (64 + 5), 0xFF0000);
  poke(0x5400 + 10 / 4, 1 << (2 * (10 % 4)));  // scanline 10 shows bank 1
  for (int x = 0; x < 4; x++) {
    poke(0x10000 + 480 * 10 + x, 5 + 64 * x);  // the top two bits take no part
    poke(0x10000 + 480 * 11 + x, 5);
  }
  ASSERT_NE(build_picture(wm, false), nullptr);
  for (int x = 0; x < 4; x++) EXPECT_EQ(pixel(x, 10), 0xFF0000u) << x;
  EXPECT_EQ(pixel(0, 11), 0x00FF00u);
  poke(0x5480 + 5, 7);  // remap: value 5 shows colour 7 of its bank
  build_picture(wm, false);
  EXPECT_EQ(pixel(0, 11), 0x0000FFu);
  poke4(0x5000 + 4 * 7, 0xFFFFFF);
  build_picture(wm, true);  // a pending reboot dims every colour
  EXPECT_EQ(pixel(0, 11), 0x7F7F7Fu);
  EXPECT_EQ(pixel(479, 269), 0u);  // never written: black
}

TEST_F(VideoOut, ModeThreeDoublesAndAFrameNotReadyShowsNothing) {
  poke4(0x5000 + 4 * 9, 0xABCDEF);
  poke(0x10000 + 480 * 134 + 239, 9);
  poke(0x10000 + 240, 9);
  poke(0x547C, VIDEO_MODE_DOUBLED);
  ASSERT_NE(build_picture(wm, false), nullptr);
  EXPECT_EQ(video_mode, VIDEO_MODE_DOUBLED);
  for (int y = 268; y < 270; y++)
    for (int x = 478; x < 480; x++) EXPECT_EQ(pixel(x, y), 0xABCDEFu);
  EXPECT_EQ(pixel(477, 269), 0u);
  EXPECT_EQ(pixel(480 - 1, 0), 0u);  // (240, 0) is off the doubled picture
  poke(0x547F, 2);
  EXPECT_EQ(build_picture(wm, false), nullptr);
}

TEST_F(VideoOut, BootScreenUntilTheWindowManagerIsReady) {
  int w = 0, h = 0;
  // the first frames: the boot screen (its palette's black and frame colours)
  for (app_run.frame_count = 1; app_run.frame_count < 200; app_run.frame_count++) {
    ASSERT_NE(generate_video_out(&w, &h), nullptr);
    EXPECT_EQ(display_pal[7], 0xFFF1E8u);
  }
  EXPECT_EQ(w, 480);
  EXPECT_EQ(app_run.boot_finished, 1);  // past 2.2 s with a window manager
  // the boot screen goes through the same conversion: a pending reboot dims it too
  app_run.reboot_requested = 1;
  generate_video_out(&w, &h);
  EXPECT_EQ(display_pal[7], (0xFFF1E8u >> 1) & 0x7F7F7F7Fu);
  app_run.reboot_requested = 0;
  poke4(0x5000, 0x123456);
  poke_proc(wm, RAM_DISPLAY + 100 * 480 + 100, 0);  // maps the page that holds (100, 100)
  app_run.wm_ready = 1;
  generate_video_out(&w, &h);
  EXPECT_EQ(pixel(100, 100), 0x123456u);
  EXPECT_EQ(pixel(0, 269), 0u);     // a page the window manager never wrote is black
  poke_proc(get_process(1), 0, 7);  // a system error code in the root's RAM
  app_run.wm_ready = 0;
  generate_video_out(&w, &h);
  EXPECT_EQ(pixel(0, 0), 0x1D2B53u);  // the error screen's fill
}

// The boot clock starts at its first reading, and a start of 0 counts as none: on frame 0
// every reading is 0 and the clock starts at the next frame's reading; then 16.6 ms a frame.
TEST_F(VideoOut, TheBootClockStartsAtItsFirstReading) {
  reset_boot_screen();
  app_run.frame_count = 0;
  EXPECT_EQ(boot_get_time(), 0);
  EXPECT_EQ(boot_get_time(), 0);
  app_run.frame_count = 2;
  EXPECT_EQ(boot_get_time(), 0);
  app_run.frame_count = 5;
  EXPECT_EQ(boot_get_time(), 49);
}

// The boot screen's texts come from the printer with the small built-in font: the logo glyph
// and the version line from (35, 200), the error text on its own screen.
TEST_F(VideoOut, BootScreenTextUsesTheSmallFont) {
  const auto row = [](const uint32_t *pic, int x, int y, int n, uint32_t colour) {
    std::string s;
    for (int i = 0; i < n; i++) s += pic[y * 480 + x + i] == colour ? '#' : '.';
    return s;
  };
  constexpr uint32_t kWhite = 0xFFF1E8, kPink = 0xFF77A8;
  app_run.frame_count = 1;
  draw_boot();  // sets the start
  app_run.frame_count = 200;
  const uint32_t *pic = build_picture(draw_boot(), false);
  EXPECT_EQ(row(pic, 35, 200, 18, kWhite), "######.......###..");  // logo row 0, then T
  EXPECT_EQ(row(pic, 35, 201, 18, kWhite), "#######.......#...");
  EXPECT_EQ(row(pic, 35, 207, 18, kWhite), "..................");
  poke_proc(get_process(1), 0, 7);
  pic = build_picture(draw_boot(), false);
  // "** system error 7 **": the stars' middle rows on the error fill
  EXPECT_EQ(row(pic, 35, 201, 10, kPink), ".#....#...");
  EXPECT_EQ(row(pic, 35, 202, 10, kPink), "###..###..");
  poke_proc(get_process(1), 0, 0);
}

}  // namespace

// The opener's once-a-second limit on a clock the test sets: the first ask is let through, the
// next only a whole second after the last start (999 ms is too soon, 1000 is not), and a refused
// ask does not move the second on.
TEST(HostOpener, StartsAtMostOnceASecond) {
  const struct {
    int64_t now;
    bool allowed;
  } asks[] = {{5000, true},  {5000, false}, {5999, false}, {6000, true},
              {6500, false}, {6999, false}, {7000, true}};
  for (const auto &ask : asks) EXPECT_EQ(tvhost::host_opener_allowed(ask.now), ask.allowed) << ask.now;
}
