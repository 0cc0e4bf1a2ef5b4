// The video ring and the GIF writer: frames recorded into the ring, written with giflib and
// read back with giflib's decoder.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "console/carts/cart_files.h"
#include "console/runtime/machine.h"
#include "console/shell/capture.h"
#include "console/shell/shell.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/gfx.h"
#include "engine/platform/input.h"
#include "tests/support/read_back.h"

namespace {

class Capture : public shell_test::ShellMachine {
 protected:
  KelmBitmap *frame = nullptr;
  void SetUp() override {
    ShellMachine::SetUp();
    frame = kelm_create_bitmap(128, 128, 8);
    app.gif_len = 16;
    reset_video();
    // The captures go to the desktop folder, which a fresh home does not have.
    const std::string first = get_output_filename("gif", 0);
    mkdir(first.substr(0, first.rfind('/')).c_str(), 0755);
  }
  void TearDown() override {
    kelm_destroy_bitmap(frame);
    free_video_ring();
    ShellMachine::TearDown();
  }
  void record(int colour, int count = 1) {
    for (int i = 0; i < count; i++) {
      kelm_rectfill(frame, 0, 0, 127, 127, (uint32_t)colour);
      record_video_frame(frame);
    }
  }
  // Saves the ring and reads the file back with the decoder (null when nothing was written).
  GifFileType *save_and_read(int scale, int *result) {
    path = get_output_filename("gif", 0);
    *result = save_gif(scale, 0);
    int err = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &err);
    if (gif && DGifSlurp(gif) != GIF_OK) {
      DGifCloseFile(gif, &err);
      return nullptr;
    }
    return gif;
  }
  static void close(GifFileType *gif) {
    int err = 0;
    if (gif) DGifCloseFile(gif, &err);
  }
  std::string path;
};

TEST_F(Capture, RecordedFramesDecodeWithTheirCountSizeAndLoop) {
  record(1, 3);
  record(2, 2);
  EXPECT_EQ(video_frame_count(), 5);
  int r = -1;
  GifFileType *gif = save_and_read(2, &r);
  ASSERT_EQ(r, 0);
  ASSERT_NE(gif, nullptr) << path;
  // Readable by others like every other file the user makes (screenshots too).
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(gif->ImageCount, 5);
  EXPECT_EQ(gif->SWidth, 256);
  EXPECT_EQ(gif->SHeight, 256);
  // Only colours below 16: 18 colours in a 32-entry map.
  ASSERT_NE(gif->SColorMap, nullptr);
  EXPECT_EQ(gif->SColorMap->ColorCount, 32);
  // The first image loops forever and every image waits 3/100 s with colour 17 transparent.
  const SavedImage &first = gif->SavedImages[0];
  bool loop = false, control = false;
  for (int i = 0; i < first.ExtensionBlockCount; i++) {
    const ExtensionBlock &e = first.ExtensionBlocks[i];
    if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11)
      loop = memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0;
    if (e.Function == CONTINUE_EXT_FUNC_CODE && loop) {
      EXPECT_EQ(std::string((char *)e.Bytes, 3), std::string("\1\0\0", 3));
    }
    if (e.Function == GRAPHICS_EXT_FUNC_CODE)
      control = e.ByteCount == 4 && e.Bytes[0] == 1 && e.Bytes[1] == 3 && e.Bytes[2] == 0 && e.Bytes[3] == 17;
  }
  EXPECT_TRUE(loop);
  EXPECT_TRUE(control);
  // Unchanged pixels become the transparent colour; changed ones keep their colour.
  EXPECT_EQ(gif->SavedImages[0].RasterBits[0], 1);
  EXPECT_EQ(gif->SavedImages[1].RasterBits[0], 17);
  EXPECT_EQ(gif->SavedImages[3].RasterBits[255 * 256 + 255], 2);
  EXPECT_EQ(gif->SavedImages[4].RasterBits[100], 17);
  close(gif);
  // As a reader that shares no code with the writer sees it: every block in its place, every
  // frame inside the screen, the trailer last.
  const vt_test::ReadBack read = vt_test::read_back("gif", path);
  ASSERT_EQ(read.refused, "");
  const std::map<std::string, std::string> want = {
      {"version", "89a"}, {"width", "256"}, {"height", "256"}, {"colours", "32"},
      {"frames", "5"},    {"delays", "3"},  {"loops", "0"},    {"size", std::to_string(st.st_size)}};
  EXPECT_EQ(read.fields, want);
  // Saving keeps the ring.
  EXPECT_EQ(video_frame_count(), 5);
}

TEST_F(Capture, HighColoursGetTheFullPalette) {
  record(3);
  frame->rows[5][5] = 130;
  record_video_frame(frame);
  int r = -1;
  GifFileType *gif = save_and_read(1, &r);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->SWidth, 128);
  EXPECT_EQ(gif->SColorMap->ColorCount, 256);
  EXPECT_EQ(gif->SavedImages[1].RasterBits[5 * 128 + 5], 130);
  close(gif);
}

TEST_F(Capture, RingKeepsTheNewestFramesOfGifLen) {
  // 20 seconds at 30 frames a second with gif_len 16: the ring holds 479 frames, the newest.
  for (int i = 0; i < 600; i++) {
    frame->rows[0][0] = (uint8_t)(i & 15);
    frame->rows[0][1] = (uint8_t)((i >> 4) & 15);
    record_video_frame(frame);
  }
  EXPECT_EQ(video_frame_count(), 479);
  EXPECT_EQ(get_current_gif_len(), 16);
  int r = -1;
  GifFileType *gif = save_and_read(1, &r);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->ImageCount, 479);
  // The last frame recorded (599) is the last image: 599 = 0x257.
  const GifByteType *last = gif->SavedImages[478].RasterBits;
  EXPECT_EQ(last[0], 7);
  close(gif);
}

// The ring is gif_len seconds of frames, at most the 3600 slots it has: at 119 seconds one
// short of them, at 120 all of them, and at 121 still all of them; one second is 30 frames.
// Recorded past full, it keeps one frame fewer than its length, and turning a full ring never
// reaches past its last slot. A ring made shorter while it holds more than its new length goes
// on at its new end.
TEST_F(Capture, RingFillsItsSlotsAtItsEndsAndOnePast) {
  for (int seconds : {1, 119, 120, 121}) {
    reset_video();
    app.gif_len = seconds;
    const int slots = std::min(30 * seconds, KQ_VIDEO_RING_SLOTS);
    for (int i = 0; i < slots + 1; i++) record_video_frame(frame);
    EXPECT_EQ(video_frame_count(), slots - 1) << seconds;
  }
  reset_video();
  app.gif_len = 2;
  record(1, 30);
  EXPECT_EQ(video_frame_count(), 30);
  app.gif_len = 1;
  record(2);
  EXPECT_EQ(video_frame_count(), 29);
}

// A frame recorded in the palette glitch's last 150 ms is recorded glitched (its row 2 turned
// one pixel left); one at the moment the glitch ends, or a millisecond before its window, is not.
TEST_F(Capture, AFrameIsRecordedGlitchedOnlyWithinTheGlitchsWindow) {
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) frame->rows[y][x] = (uint8_t)(x % 16);
  const struct {
    int ends_in;
    bool glitched;
  } cases[] = {{1, true}, {0, false}, {149, true}, {150, false}};
  kelm_seam_set_time(10000);
  for (const auto &c : cases) {
    reset_video();
    shell.extpal_glitch_until = 10000 + c.ends_in;
    record_video_frame(frame);
    int r = -1;
    GifFileType *gif = save_and_read(1, &r);
    ASSERT_NE(gif, nullptr) << c.ends_in;
    EXPECT_EQ(gif->SavedImages[0].RasterBits[2 * 128], c.glitched ? 1 : 0) << c.ends_in;
    close(gif);
  }
  kelm_seam_clear_time();
  shell.extpal_glitch_until = 0;
}

// The palette glitch turns every row y with y % 4 == 2 one pixel left and shifts those with
// y % 4 == 0 left too (changing some pixels on the way), over the first 128 columns of a bitmap
// and its rows up to 126: in a bitmap one narrower and shorter, one of that size, one wider and
// taller, a small one and one of a single row, the odd rows and the columns past the first 128
// stay as they were and nothing is read or written beyond the bitmap.
TEST_F(Capture, PaletteGlitchStaysWithinItsBitmapAtItsEndsAndOnePast) {
  const std::pair<int, int> sizes[] = {{127, 127}, {128, 128}, {129, 129}, {8, 8}, {128, 1}};
  for (auto [width, height] : sizes) {
    KelmBitmap *b = kelm_create_bitmap(width, height, 8);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) b->rows[y][x] = (uint8_t)(x + y);
    draw_extpal_glitch(b);
    const int w = std::min(width, 128);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        const bool moved = y < 127 && x < w && y % 2 == 0;
        // Of a shifted row, only the pixels of columns with (x & 6) == 0 may be changed.
        if (moved && y % 4 == 0 && (x & 6) == 0 && x < w - 1) continue;
        const uint8_t want = (uint8_t)(moved ? (x + 1) % w + y : x + y);
        ASSERT_EQ(b->rows[y][x], want) << width << "x" << height << " at " << x << "," << y;
      }
    kelm_destroy_bitmap(b);
  }
}

TEST_F(Capture, NothingRecordedNothingWritten) {
  int r = -1;
  GifFileType *gif = save_and_read(1, &r);
  EXPECT_EQ(r, 9);
  EXPECT_EQ(gif, nullptr);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  // gif_len 0 records nothing.
  app.gif_len = 0;
  record(5, 10);
  EXPECT_EQ(video_frame_count(), 0);
  EXPECT_EQ(save_gif(1, 0), 9);
  // One frame after a restart is a 0-second, one-image GIF.
  app.gif_len = 16;
  cart("extcmd('rec') cls(4) flip()");
  record(4);
  EXPECT_EQ(video_frame_count(), 1);
  EXPECT_EQ(get_current_gif_len(), 0);
}

// extcmd("rec_frames") makes the cart's flips record the ring; "video" saves it and says so.
TEST_F(Capture, CartRecordsItsOwnFramesAndSavesThem) {
  cart("extcmd('rec_frames') for i = 1, 4 do cls(i) flip() end extcmd('video')", 12);
  EXPECT_EQ(video_frame_count(), 4);
  EXPECT_STREQ(shell.message_text, "saved 0 second gif to desktop");
}

}  // namespace
