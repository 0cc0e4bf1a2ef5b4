// Serial channels and GPIO pins, driven by carts through the real runtime.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "console/runtime/machine.h"
#include "console/runtime/sound_state.h"
#include "console/shell/serial.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/config.h"
#include "engine/gfx.h"

namespace {

struct Serial : shell_test::ShellMachine {
  // The cart's globals named, their values joined by blanks.
  std::string texts(std::initializer_list<const char *> globals) {
    std::string joined;
    for (const char *g : globals) joined += (joined.empty() ? "" : " ") + text(g);
    return joined;
  }
  // Runs the code as a cart until it sets `done` (a long stream is charged over several slices).
  void cart_until_done(const std::string &code) {
    run(code + " done = true");
    for (int i = 0; i < 200 && text("done") != "true"; i++) step();
    ASSERT_EQ(text("done"), "true");
  }
};

std::atomic<bool> interrupted;
void note_interrupt(int) { interrupted = true; }

// True while the thread is blocked in a read (its current system call, as the kernel shows it).
bool blocked_in_read(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return f >> number && number == std::to_string(SYS_read);
}

// A frame's GPIO streams land on their pins at the frame's end: each pin keeps the last byte of
// its channel, and channel 255 packets (a length only) touch no pin, nor the packet after them.
TEST_F(Serial, GpioStreamsLandOnTheirPinsAtTheFrameEnd) {
  cart(
      "poke(0x4300, 0x11, 0x55, 0x22, 0x33) "
      "serial(10, 0x4300, 2) before = peek(0x5f8a) flip() after = peek(0x5f8a) "
      "serial(3, 0x4302, 1) serial(4, 0x4303, 1) serial(3, 0x4300, 1) serial(255, 0x4300, 4) serial(5, "
      "0x4301, 1) "
      "flip() p3, p4, p5, p127 = peek(0x5f83), peek(0x5f84), peek(0x5f85), peek(0x5fff)",
      4);
  EXPECT_EQ(texts({"before", "after", "p3", "p4", "p5", "p127"}), "0 85 17 51 85 0");
  // The pins are plain memory.
  cart("poke(0x5f90, 7) v = peek(0x5f90)");
  EXPECT_EQ(text("v"), "7");
}

// Channel numbers at each end of the table and of the GPIO streams, and one past: a record for
// 0-4095, a stream landing on its pin for 0-254, a length-only packet for 255.
TEST_F(Serial, ChannelsAtTheirEndsAndOnePast) {
  struct Case {
    int channel;
    bool record;
    const char *moved;  // bytes reported for a one-byte write
    int pin;            // where the byte lands at the frame's end, or -1
  };
  for (const Case &c :
       {Case{-1, false, "0", -1}, Case{0, true, "1", 0x5f80}, Case{254, true, "1", 0x5f80 + 254},
        Case{255, true, "1", -1}, Case{4095, true, "0", -1}, Case{4096, false, "0", -1}}) {
    const std::string ch = std::to_string(c.channel);
    cart_until_done(
        "poke(0x4300, 0x5a) serial(" + ch + ", 'dma:3') serial(" + ch + ", 'freq:7') n = serial(" + ch +
        ", 0x4300, 1) flip() p = " + (c.pin < 0 ? std::string("0") : "peek(" + std::to_string(c.pin) + ")"));
    const SerialChannel *r = serial_channel_record(c.channel);
    EXPECT_EQ(r != nullptr, c.record) << c.channel;
    if (r) {
      EXPECT_EQ(r->dma * 10000 + r->freq, 30007) << c.channel;
    }
    EXPECT_EQ(text("n"), c.moved) << c.channel;
    if (c.pin >= 0) {
      EXPECT_EQ(text("p"), "90") << c.channel;
    }
  }
}

// Streams of single bits append to the packet bit by bit: two one-bit writes of 0xff make 3.
TEST_F(Serial, OneBitStreamsAppendBitByBit) {
  cart_until_done(
      "poke(0x4300, 0xff) a = serial(6, 0x4300, 0.125) b = serial(6, 0x4300, 0.125) flip() p = peek(0x5f86)");
  EXPECT_EQ(texts({"a", "b", "p"}), "0.125 0.125 3");
}

// The packet buffer holds 524,282 bytes: 4 of a packet's head and its data. A stream that ends
// there fits and one byte more overflows; a length-only packet (4 + 2 bytes) likewise, where a
// one-byte stream would still have fitted.
TEST_F(Serial, PacketBufferAtItsEndAndOnePast) {
  cart_until_done("serial(0, 0, 0x4000, 31) m = serial(0, 0, 16374) o = serial(0, 0, 1)");
  EXPECT_EQ(texts({"m", "o"}), "16374 0");
  EXPECT_STREQ(shell.message_text, "serial buffer overflow");
  cart_until_done("serial(0, 0, 0x4000, 31) serial(0, 0, 16368) k = serial(255, 0, 1)");
  EXPECT_EQ(text("k"), "1");
  cart_until_done("serial(0, 0, 0x4000, 31) serial(0, 0, 16369) k = serial(255, 0, 1)");
  EXPECT_EQ(text("k"), "0");
}

// A stream longer than its 16-bit length field wraps it, and the frame's end then walks the data
// as packet heads: heads that claim 8 KB near the buffer's end read no byte past the packets.
TEST_F(Serial, WrappedStreamLengthReadsNothingPastThePackets) {
  cart_until_done(
      "memset(0, 0xff, 0x4000) serial(0, 0, 0x4000, 31) serial(0, 0, 16374) flip() p = peek(0x5f80)");
  EXPECT_EQ(text("p"), "255");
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

// A read of one byte of two, and a picture read whole: its 4-byte head, then its rows.
TEST_F(Serial, DroppedDataAtItsEndsAndOnePast) {
  run("function _update() if not n then n = serial(0x800, 0x4300, 1) a = @0x4300 left = stat(120) end end");
  const uint8_t bytes[] = {7, 8};
  serial_set_dropped_file(bytes, 2);
  frames(2);
  EXPECT_EQ(texts({"n", "a", "left"}), "1 7 true");
  EXPECT_EQ(get_serial_file_remaining(), 1);

  run("function _update() if not n then n = serial(0x802, 0x4300, 16) s = '' for i = 0, 9 do s = s..@(0x4300 "
      "+ i)..',' "
      "end left = stat(121) end end");
  KelmBitmap *picture = kelm_create_bitmap(3, 2, 8);
  ASSERT_NE(picture, nullptr);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) picture->rows[y][x] = (uint8_t)(1 + y * 3 + x);
  serial_set_dropped_image_file(picture);
  kelm_destroy_bitmap(picture);
  frames(2);
  EXPECT_EQ(texts({"n", "s", "left"}), "10 3,0,2,0,1,2,3,4,5,6, false");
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

// One byte is read and written as asked, and only it: the byte after it is left as it was; half
// a byte writes nothing.
TEST_F(Serial, InputAndOutputFilesMoveOneByte) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  shell.serial_in_file = fdopen(fds[0], "rb");
  ASSERT_NE(shell.serial_in_file, nullptr);
  ASSERT_EQ(write(fds[1], "wxyz", 4), 4);
  cart("n = serial(0x806, 0x4300, 4)");
  EXPECT_EQ(text("n"), "4");
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  cart("poke(0x4400, 0, 0x77) n = serial(0x806, 0x4400, 1) s = chr(@0x4400) after = @0x4401");
  EXPECT_EQ(texts({"n", "s", "after"}), "1 a 119");
  close(fds[1]);
  fclose(shell.serial_in_file);
  shell.serial_in_file = nullptr;

  shell.serial_out_file = tmpfile();
  ASSERT_NE(shell.serial_out_file, nullptr);
  cart("poke(0x4300, ord('h'), ord('i')) a = serial(0x807, 0x4300, 1) b = serial(0x807, 0x4300, 0.5)");
  EXPECT_EQ(texts({"a", "b"}), "1 0.5");
  fflush(shell.serial_out_file);
  rewind(shell.serial_out_file);
  char got[4] = {};
  EXPECT_EQ(fread(got, 1, sizeof got, shell.serial_out_file), 1u);
  EXPECT_EQ(got[0], 'h');
  fclose(shell.serial_out_file);
  shell.serial_out_file = nullptr;
}

// A read interrupted by a signal before anything arrived is taken up again, and waits for the
// byte; at the file's end nothing is read, whatever an earlier call left in errno.
TEST_F(Serial, InterruptedInputReadIsTakenAgain) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  shell.serial_in_file = fdopen(fds[0], "rb");
  ASSERT_NE(shell.serial_in_file, nullptr);
  struct sigaction sa {
  }, old{};
  sa.sa_handler = note_interrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: the read returns EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  interrupted = false;
  const pid_t tid = (pid_t)syscall(SYS_gettid);
  const pthread_t reader = pthread_self();
  std::thread helper([&] {
    while (!blocked_in_read(tid)) std::this_thread::yield();
    pthread_kill(reader, SIGUSR1);
    while (!interrupted) std::this_thread::yield();
    if (write(fds[1], "x", 1) != 1) ADD_FAILURE() << "write";
  });
  cart("n = serial(0x806, 0x4300, 1) s = chr(@0x4300)");
  helper.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(texts({"n", "s"}), "1 x");
  close(fds[1]);
  errno = EINTR;
  EXPECT_EQ(write_to_serial_channel(0x806, 0x4300, 8), 0);
  fclose(shell.serial_in_file);
  shell.serial_in_file = nullptr;
}

// The stream channels charge 4 cycles a bit moved, nothing when nothing moved: an empty dropped
// file, one byte of it, a single bit written to standard output.
TEST_F(Serial, StreamChargesAtNothingAndOneBit) {
  cart("x = 1");
  struct Case {
    int channel, bits, cycles;
  };
  const uint8_t byte = 1;
  for (const Case &c : {Case{0x800, 8, 0}, Case{0x800, 8, 32}, Case{0x805, 1, 4}}) {
    if (c.cycles == 32) serial_set_dropped_file(&byte, 1);
    const int before = pstate.cycles_since_flip;
    write_to_serial_channel(c.channel, 0x4300, c.bits);
    EXPECT_EQ(pstate.cycles_since_flip - before, c.cycles) << c.channel << " " << c.cycles;
  }
}

// The SPI loop-back reads its bytes and writes them back, each poke as the cart's: one byte and
// not its neighbour, the whole 32 KB (the byte past it is not taken for the first), and a
// register written back does what a write to it does.
TEST_F(Serial, SpiLoopBackAtItsEndsAndOnePast) {
  cart("poke(0x4300, 0x5a, 0x77) n = serial(256, 0x4300, 1) a, b = @0x4300, @0x4301");
  EXPECT_EQ(texts({"n", "a", "b"}), "1 90 119");
  cart("poke(0, 1) poke(0x8000, 2) n = serial(257, 0x8000, 0x7fff.ffff) a = @0x8000");
  EXPECT_EQ(texts({"n", "a"}), "32767.875 2");
  run("function _update() f = (f or 0) + 1 if f == 1 then poke(0x5f10, 0x80) elseif f == 2 then serial(256, "
      "0x5f10, 1) "
      "end end");
  frames(1);
  ASSERT_NE(shell.extpal_glitch_until, 0);
  shell.extpal_glitch_until = 0;
  frames(1);
  EXPECT_NE(shell.extpal_glitch_until, 0);
}

// Parameter texts at the digit bounds: a first character "0" or above with a second "9" or
// below is a frequency; anything else is read as key:value words. A write of no bits sets no
// written flag.
TEST_F(Serial, ParameterTextsAtTheDigitBounds) {
  struct Case {
    const char *text;
    int freq;
  };
  const Case cases[] = {{"0", 0}, {"19", 19}, {"/5", 800000}, {"a:1", 800000}};
  std::string code;
  for (int i = 0; i < 4; i++) code += "serial(" + std::to_string(30 + i) + ", '" + cases[i].text + "') ";
  cart(code + "n = serial(40, 0x4300, 0) serial(40, 'freq:9')");
  for (int i = 0; i < 4; i++) EXPECT_EQ(serial_channel_record(30 + i)->freq, cases[i].freq) << cases[i].text;
  EXPECT_EQ(text("n"), "0");
  EXPECT_EQ(serial_channel_record(40)->freq, 9);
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

// One sample mixed, and a queued byte of 0 (the lowest level, not silence).
TEST_F(Serial, AudioAtOneSampleAndTheLowestByte) {
  cconfig.sound_volume = 256;
  cart("poke(0x5f36, 0x20) poke(0x4300, 0, 255) serial(0x808, 0x4300, 2)");
  zandev_sound_state.audio_paused = 0;
  int16_t one[1] = {1};
  mix_serial_sound_buffer(one, 1);
  EXPECT_EQ(one[0], -32767);
  int16_t rest[4] = {0, 0, 0, 0};
  mix_serial_sound_buffer(rest, 4);
  EXPECT_EQ(rest[2], -32767);
  EXPECT_EQ(rest[3], 32512);
}

// More than the ring holds: the newest bytes are dropped, the count never passes the size.
TEST_F(Serial, FullAudioRingDropsTheNewest) {
  cart("for i = 0, 9 do serial(0x808, 0x4300, 256) end len = stat(108)");
  EXPECT_EQ(text("len"), std::to_string(KQ_SERIAL_AUDIO_RING));
}

}  // namespace
