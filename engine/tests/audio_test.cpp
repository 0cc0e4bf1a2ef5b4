// The audio device on SDL's dummy audio driver with a stub mixer, and the counted lock.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/tests/platform_fixture.h"

namespace {

// The program's mixer: here a stub that counts its calls and writes a marker.
std::atomic<int> mixer_calls{0};
void stub_mixer(void *, uint8_t *stream, int len) {
  mixer_calls.fetch_add(1);
  for (int i = 0; i < len; i++) stream[i] = 0x11;
}

class Audio : public PlatformTest {
 protected:
  void SetUp() override {
    start();
    kelm_set_mixer_callback(stub_mixer, nullptr);
  }
  void TearDown() override {
    if (kelm_sound_inited) SDL_CloseAudio();
    kelm_sound_inited = 0;
    kelm_set_mixer_callback(nullptr, nullptr);
    kelm_set_program_services(nullptr);
    PlatformTest::TearDown();
  }
  // Whether the mixer ran at least once within the time limit.
  static bool mixer_runs(int ms) {
    const int before = mixer_calls.load();
    for (int i = 0; i < ms / 5; i++) {
      if (mixer_calls.load() != before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return mixer_calls.load() != before;
  }
};

TEST_F(Audio, NoBufferSizeMeansNoDevice) {
  cconfig.mix_buffer_size = 0;
  EXPECT_EQ(kelm_sound_init_plat(22050, 1), 0);
  EXPECT_EQ(kelm_sound_inited, 0);
  EXPECT_EQ(log_text().find("kelm_sound_init"), std::string::npos);
}

TEST_F(Audio, DeviceRunsTheMixerOutsideTheLock) {
  cconfig.mix_buffer_size = 256;
  ASSERT_EQ(kelm_sound_init_plat(22050, 2), 0);
  ASSERT_EQ(kelm_sound_inited, 1);
  EXPECT_EQ(kelm_state.obtained_rate, 22050);
  EXPECT_EQ(kelm_state.obtained_channels, 2);
  const std::string log = log_text();
  EXPECT_NE(log.find("SDL_OpenAudio ok\n"), std::string::npos);
  EXPECT_NE(log.find(" freq:22050\n channels:2\n"), std::string::npos);
  EXPECT_NE(log.find("Current audio driver: dummy\n"), std::string::npos);
  EXPECT_TRUE(mixer_runs(2000));

  // Nested: lock, lock, unlock still holds SDL's lock; the second unlock lets the mixer run.
  kelm_lock_audio_plat();
  kelm_lock_audio_plat();
  kelm_unlock_audio_plat();
  EXPECT_EQ(kelm_audio_is_locked, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a call under way finishes
  EXPECT_FALSE(mixer_runs(300));
  kelm_unlock_audio_plat();
  EXPECT_EQ(kelm_audio_is_locked, 0);
  EXPECT_TRUE(mixer_runs(2000));
  // An unbalanced unlock is ignored.
  kelm_unlock_audio_plat();
  EXPECT_EQ(kelm_audio_is_locked, 0);
  EXPECT_TRUE(mixer_runs(2000));
}

TEST_F(Audio, WithoutAMixerTheDevicePlaysSilenceUntilTheProgramInstallsOne) {
  kelm_set_mixer_callback(nullptr, nullptr);
  static int volumes[2];
  KelmProgramServices program{};
  program.kelm_set_sound_volume = [](int v) { volumes[0] = v; };
  program.kelm_set_music_volume = [](int v) { volumes[1] = v; };
  kelm_set_program_services(&program);
  cconfig.mix_buffer_size = 256;
  cconfig.sound_volume = 100;
  cconfig.music_volume = 50;
  ASSERT_EQ(kelm_sound_init_plat(22050, 1), 0);
  ASSERT_EQ(kelm_sound_inited, 1);
  EXPECT_NE(log_text().find(" no mixer installed: the device plays silence\n"), std::string::npos);
  EXPECT_EQ(volumes[0], 100);  // the program's volumes, applied when the device opened
  EXPECT_EQ(volumes[1], 50);
  EXPECT_FALSE(mixer_runs(300));
  // Installed while the device runs, with its own user data.
  static void *seen = nullptr;
  static int marker;
  kelm_set_mixer_callback(
      [](void *userdata, uint8_t *stream, int len) {
        seen = userdata;
        stub_mixer(userdata, stream, len);
      },
      &marker);
  EXPECT_TRUE(mixer_runs(2000));
  kelm_lock_audio_plat();  // the audio thread is out of the callback while the lock is held
  EXPECT_EQ(seen, &marker);
  kelm_unlock_audio_plat();
}

// A program that runs on without sound ends the sound system once no device opened (a driver
// may keep a thread looking for devices that would hold up the end), and keeps it while one is
// open. SDL's "disk" driver fails to open a device when its file is a folder.
class AudioWithoutDevice : public PlatformTest {
 protected:
  void SetUp() override {
    audio_driver_ = "disk";
    setenv("SDL_DISKAUDIOFILE", "/", 1);
    start();
  }
  void TearDown() override {
    unsetenv("SDL_DISKAUDIOFILE");
    if (kelm_sound_inited) SDL_CloseAudio();
    kelm_sound_inited = 0;
    PlatformTest::TearDown();
  }
};

TEST_F(AudioWithoutDevice, TheUnusedSoundSystemEnds) {
  cconfig.mix_buffer_size = 256;
  ASSERT_EQ(kelm_sound_init_plat(22050, 1), 0);
  EXPECT_EQ(kelm_sound_inited, 0);
  ASSERT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  kelm_end_unused_sound_system();
  kelm_sound_exit_plat();  // waits for the end
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  EXPECT_NE(log_text().find("sound system ended: no device is open\n"), std::string::npos);
  // A start while the end is under way waits for it; where a device then opens, the device
  // and its sound system are kept.
  ASSERT_EQ(kelm_sound_init_plat(22050, 1), 0);
  ASSERT_EQ(kelm_sound_inited, 0);
  kelm_end_unused_sound_system();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(kelm_sound_init_plat(22050, 1), 0);
  ASSERT_EQ(kelm_sound_inited, 1);
  kelm_end_unused_sound_system();
  EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  EXPECT_EQ(kelm_sound_inited, 1);
}

TEST_F(Audio, TheGuiPassHoldsTheLock) {
  cconfig.mix_buffer_size = 256;
  ASSERT_EQ(kelm_sound_init_plat(22050, 2), 0);
  open_window();
  static int depth_seen;
  depth_seen = -1;
  kelm_add_guie(nullptr, 0, 0, 64, 64, 0,
                [](guie *, int, int, int, int) { depth_seen = kelm_audio_is_locked; });
  kelm_seam_mouse_move(5, 5);
  frame(16, true);
  EXPECT_EQ(depth_seen, 1);
  EXPECT_EQ(kelm_audio_is_locked, 0);
}

}  // namespace
