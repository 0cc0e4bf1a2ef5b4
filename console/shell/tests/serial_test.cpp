// Serial channels and GPIO pins, driven by carts through the real runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "console/runtime/machine.h"
#include "console/runtime/sound_state.h"
#include "console/shell/serial.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/config.h"

namespace {

struct Serial : shell_test::ShellMachine {
  // The cart's globals named, their values joined by blanks.
  std::string texts(std::initializer_list<const char *> globals) {
    std::string joined;
    for (const char *g : globals) joined += (joined.empty() ? "" : " ") + text(g);
    return joined;
  }
};

// A frame's GPIO streams land on their pins at the frame's end: each pin keeps the last byte of
// its channel, and channel 255 packets (a length only) touch no pin.
TEST_F(Serial, GpioStreamsLandOnTheirPinsAtTheFrameEnd) {
  cart(
      "poke(0x4300, 0x11, 0x55, 0x22, 0x33) "
      "serial(10, 0x4300, 2) before = peek(0x5f8a) flip() after = peek(0x5f8a) "
      "serial(3, 0x4302, 1) serial(4, 0x4303, 1) serial(3, 0x4300, 1) serial(255, 0x4300, 4) flip() "
      "p3, p4, p127 = peek(0x5f83), peek(0x5f84), peek(0x5fff)",
      4);
  EXPECT_EQ(texts({"before", "after", "p3", "p4", "p127"}), "0 85 17 51 0");
  // The pins are plain memory.
  cart("poke(0x5f90, 7) v = peek(0x5f90)");
  EXPECT_EQ(text("v"), "7");
}

TEST_F(Serial, PacketBufferOverflowDropsTheStream) {
  cart("n = serial(0, 0x0, 0x4000, 40)", 3);
  EXPECT_STREQ(shell.message_text, "serial buffer overflow");
  EXPECT_LT(std::stoi(text("n")), 40 * 0x4000);
  EXPECT_GT(std::stoi(text("n")), 0);
}

TEST_F(Serial, DroppedFileReadsUntilItsEnd) {
  run("function _update() if not n then n = serial(0x800, 0x4300, 2) a = @0x4300 left = stat(120) end end");
  const uint8_t byte = 0x9c;
  serial_set_dropped_file(&byte, 1);
  EXPECT_EQ(get_serial_file_remaining(), 1);
  frames(3);
  EXPECT_EQ(texts({"n", "a", "left"}), "1 156 false");
  EXPECT_EQ(get_serial_file_remaining(), 0);
  // A new run starts without dropped data.
  serial_set_dropped_file(&byte, 1);
  run("x = 1");
  EXPECT_EQ(get_serial_file_remaining(), 0);
}

TEST_F(Serial, StandardOutputAndTheSandbox) {
  testing::internal::CaptureStdout();
  cart("poke(0x4300, ord('h'), ord('i')) n = serial(0x805, 0x4300, 2)");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("hi"), std::string::npos);
  EXPECT_EQ(text("n"), "2");
  // A cart of the online library cannot reach standard input or the option files.
  run("function _update() a, b, c = serial(0x804, 0x4300, 1), serial(0x806, 0x4300, 1), serial(0x807, "
      "0x4300, 1) end");
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "abc12");
  frames(2);
  EXPECT_EQ(texts({"a", "b", "c"}), "0 0 0");
}

// The input file hands over what has arrived instead of waiting for the whole count.
TEST_F(Serial, InputFileReadsWhatHasArrived) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  shell.serial_in_file = fdopen(fds[0], "rb");
  ASSERT_NE(shell.serial_in_file, nullptr);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  cart("n = serial(0x806, 0x4300, 4) s = chr(@0x4300)..chr(@0x4301)");
  EXPECT_EQ(texts({"n", "s"}), "2 ab");
  ASSERT_EQ(write(fds[1], "cd", 2), 2);
  close(fds[1]);
  cart("n = serial(0x806, 0x4300, 4) s = chr(@0x4300)..chr(@0x4301) m = serial(0x806, 0x4300, 4)");
  EXPECT_EQ(texts({"n", "s", "m"}), "2 cd 0");
  fclose(shell.serial_in_file);
  shell.serial_in_file = nullptr;
}

TEST_F(Serial, ParametersUntilTheFirstWrite) {
  cart(
      "serial(20, 'freq:1200 dma:3 bogus:9 leds:40') serial(21, '  9600') serial(22, 'type:7 brightness') "
      "serial(23, '5')");
  const SerialChannel *c = serial_channel_record(20);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->freq, 1200);
  EXPECT_EQ(c->dma, 3);
  EXPECT_EQ(c->leds, 40);
  EXPECT_EQ(c->brightness, 55);
  EXPECT_EQ(serial_channel_record(21)->freq, 9600);
  EXPECT_EQ(serial_channel_record(22)->type, 7);
  EXPECT_EQ(serial_channel_record(23)->freq, 5);  // a one-digit number is a frequency too
  cart("serial(20, 0x4300, 1) serial(20, 'freq:5') f = 1");
  // A new run cleared the record, then the write set its flag: later texts are ignored.
  EXPECT_EQ(serial_channel_record(20)->freq, 0);
  EXPECT_EQ(serial_channel_record(20)->written, 1);
}

// The post-mix hook: each queued byte lasts four samples, scaled by the volume, smoothed unless
// bit 5 of 0x5F36 is set; an empty ring leaves the mix alone.
TEST_F(Serial, AudioRingIsMixedAfterTheSoundEngine) {
  cconfig.sound_volume = 256;
  zandev_sound_state.audio_paused = 0;
  int16_t mix[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  cart("poke(0x5f36, 0x20) poke(0x4300, 255) n = serial(0x808, 0x4300, 1) len = stat(108)");
  EXPECT_EQ(text("len"), "1");
  zandev_sound_state.audio_paused = 0;  // the run's end paused the cart's sound
  mix_serial_sound_buffer(mix, 8);
  for (int i = 0; i < 4; i++) EXPECT_EQ(mix[i], 1 + 32512) << i;
  for (int i = 4; i < 8; i++) EXPECT_EQ(mix[i], 1) << i;
  EXPECT_EQ(serial_sound_buffer_len(), 0);
  int16_t quiet[4] = {5, 5, 5, 5};
  mix_serial_sound_buffer(quiet, 4);
  EXPECT_EQ(quiet[0], 5);

  // Smoothed, with the sum held inside the sample range.
  int16_t loud[4] = {30000, 0, 0, 0};
  cart("poke(0x5f36, 0) poke(0x4300, 255) serial(0x808, 0x4300, 1)");
  zandev_sound_state.audio_paused = 0;
  mix_serial_sound_buffer(loud, 4);
  EXPECT_EQ(loud[0], 32767);
  EXPECT_EQ(loud[1], 32512);
}

// More than the ring holds: the newest bytes are dropped, the count never passes the size.
TEST_F(Serial, FullAudioRingDropsTheNewest) {
  cart("for i = 0, 9 do serial(0x808, 0x4300, 256) end len = stat(108)");
  EXPECT_EQ(text("len"), std::to_string(KQ_SERIAL_AUDIO_RING));
}

}  // namespace
