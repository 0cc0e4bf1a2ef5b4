// sonq_render end to end: a RAM image with the sine instrument and a track, a call script,
// and the WAV file it writes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "workstation/synth/tests/synth_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs the sonq_render program as a child process and judges it by its exit code and the WAV file
// it leaves. The fixture's mixer serves only to build the RAM contents; a test saves those to
// ram.bin, passes a script to run(), then reads the result with wav(). The files share one scratch
// directory per test process, so ram.bin has to be written before run(), and out.wav stays there
// until a later run replaces it or the test removes it.
class RenderToolTest : public SynthTest {
 protected:
  fs::path dir;
  void SetUp() override {
    SynthTest::SetUp();
    dir = fs::temp_directory_path() / ("sonq_render_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Looks beside the running test binary, found through Linux's /proc, so the result does not
  // depend on the working directory; both programs must sit in the same directory.
  static std::string tool() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "sonq_render").string();
  }
  void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
  // Returns the tool's exit code, or -1 if the shell did not exit normally. The single quotes keep
  // paths with spaces whole.
  int run(const std::string &script) {
    write(dir / "call.txt", script);
    std::string cmd = "'" + tool() + "' '" + (dir / "ram.bin").string() + "' '" +
                      (dir / "call.txt").string() + "' '" + (dir / "out.wav").string() + "' 2>/dev/null";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<uint8_t> wav() {
    std::ifstream f(dir / "out.wav", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
};

TEST_F(RenderToolTest, ATrackScriptRendersToAWavFile) {
  make_sine_instrument(m.channel[0]);
  write_note_track(0, 16, 8);
  m.ram[SONQ_REG_CHANNEL_SCALE] = 64;
  // The tool sees only these bytes, so the instrument, track and scale register must be set first.
  // The temporary stream closes at the end of the statement, which flushes the file before run()
  // starts.
  std::ofstream(dir / "ram.bin", std::ios::binary).write(reinterpret_cast<const char *>(m.ram), 0x101000);

  ASSERT_EQ(run("# one second of the sine track on channel 0\n"
                "sfx 0 0 0 0 0 keep 64 0x30000 0\n"
                "mix 44100\n"),
            0);
  std::vector<uint8_t> w = wav();
  // A 44-byte header, then 4 bytes a frame: two channels of 16 bits.
  ASSERT_EQ(w.size(), 44u + 44100u * 4u);
  EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
  auto u32 = [&](size_t at) {
    return uint32_t(w[at] | w[at + 1] << 8 | w[at + 2] << 16 | uint32_t(w[at + 3]) << 24);
  };
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u32(40), 44100u * 4u);
  std::vector<int16_t> frames(44100 * 2);
  for (size_t i = 0; i < frames.size(); i++) frames[i] = int16_t(w[44 + 2 * i] | w[45 + 2 * i] << 8);
  EXPECT_NEAR(frequency(frames, 0), 523.0, 0.3);
  EXPECT_EQ(peaks(frames, 1, 1000), std::make_pair(-13088, 13088));

  // Notes and settings by script: swap and a hard-left note, in several mix calls.
  ASSERT_EQ(run("base 3 0x30000\nmixvol 3 64\nnote 3 72 0 64 255 0 0 -127\nswap 1\nmix 100\nmix 20000\n"), 0);
  // Both mix calls land in one file, 100 + 20000 frames, and nothing remains of the longer first
  // render.
  w = wav();
  ASSERT_EQ(w.size(), 44u + 20100u * 4u);
}

TEST_F(RenderToolTest, BadScriptsAndFilesFail) {
  write(dir / "ram.bin", "");
  // An empty image is accepted: 10 frames still come out, 40 bytes after the header.
  EXPECT_EQ(run("mix 10\n"), 0);
  EXPECT_EQ(wav().size(), 44u + 40u);
  // Without this the file from the good run would still be there and the checks below would fail.
  fs::remove(dir / "out.wav");
  for (const char *bad : {"bogus 1\n", "note 1 2\n", "mix ten\n", "mix -5\n", "volume 1 2\n"}) {
    EXPECT_EQ(run(bad), 1) << bad;
    EXPECT_FALSE(fs::exists(dir / "out.wav")) << bad;
  }
  fs::remove(dir / "ram.bin");
  EXPECT_EQ(run("mix 10\n"), 1);
}

}  // namespace
