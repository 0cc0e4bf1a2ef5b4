// The stand-ins of the kernel's and the boot's services: what each answers while no module has
// installed its own (every entry not checked here does nothing and answers 0 or NULL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/services.h"

namespace {

TEST(KernelStandins, AnswerAsAMachineWithoutItsUpperModules) {
  const KernelTables k;
  EXPECT_EQ(k.files.stringify_object(nullptr, 1, nullptr, 0), -1);
  EXPECT_EQ(k.files.destringify_object(nullptr, "x", 1), 0);
  EXPECT_EQ(k.files.normalise_tarvolin_path("/a"), nullptr);
  EXPECT_EQ(k.files.directory_exists("/"), 0);
  EXPECT_EQ(k.synth.sonq_anything_is_playing(), 0);
  EXPECT_EQ(k.synth.sonq_play_track(0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(k.synth.sonq_get_channel_state(0, 0, nullptr), -1);
  EXPECT_EQ(k.synth.sonq_get_channel_state(-1, -1, nullptr), 0);
  EXPECT_EQ(k.synth.sonq_get_active_channels(), 0);
  EXPECT_EQ(k.synth.sonq_get_music_state(0), -1);
  EXPECT_EQ(k.net.count_sockets(0), 0);
  EXPECT_EQ(k.net.active_session_field(SESSION_NAME), nullptr);
  EXPECT_EQ(k.net.loaded_session_user_id(0), nullptr);
  EXPECT_EQ(k.net.end_network_workers(0), 0);
  EXPECT_EQ(k.startup.apps_may_run(), 1);
  EXPECT_EQ(k.startup.half_rate_frame(), 0);
  EXPECT_EQ(k.files.capture_file_exists("/a"), 0);
  EXPECT_EQ(k.files.capture_write_file("/a", "x", 1, "wb"), -1);
  EXPECT_EQ(k.startup.qoi_encode(nullptr, 1, 1, nullptr), nullptr);
  EXPECT_EQ(k.startup.capture_signal(nullptr, 0), 0);
  EXPECT_EQ(k.startup.capture_stat(nullptr, 0), -1);
  char digest[33] = "not a digest";
  k.files.md5("abc", 3, digest);
  EXPECT_STREQ(digest, "");
}

TEST(KernelStandins, ACollapsedPathIsThePathUnchanged) {
  const FileServices &k = kernel_standin_file_services();
  for (const char *path : {"/a//b/../c", ""}) {
    Buffer *b = k.collapse_path(path, 256, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length)), path);
    destroy_buffer(b);
  }
}

// Until the host layer installs itself the kernel runs as on a host without a window, sound or
// input: nothing opens, no key is down, no worker starts, and the clock still goes forward.
TEST(HostStandins, AnswerAsAHostWithoutWindowSoundOrInput) {
  host_set_services(nullptr);
  char why[64] = "";
  EXPECT_FALSE(os_start_video(why, sizeof why));
  EXPECT_STREQ(why, "no host layer");
  EXPECT_EQ(os_key_state(-1), 0);
  EXPECT_EQ(os_key_state(4), 0);
  EXPECT_EQ(os_key_from_scancode(4), nullptr);
  uint8_t buttons[16] = {};
  os_get_button_states(0, buttons);
  EXPECT_TRUE(std::all_of(buttons, buttons + 16, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(os_create_thread([](void *) { return 0; }, nullptr), nullptr);
  os_destroy_thread(nullptr);
  os_join_thread(nullptr);
  os_lock_audio();  // nests, and an unlock too many changes nothing
  os_lock_audio();
  os_unlock_audio();
  os_unlock_audio();
  os_unlock_audio();
  const int64_t t0 = os_get_time();
  os_sleep(2);
  EXPECT_GE(os_get_time(), t0 + 2);
  start_frame();  // the frame's ends do nothing
  end_frame();
}

TEST(BootStandins, RefuseMountsReadNothingAndMixSilence) {
  const BootServices &b = boot_standin_services();
  EXPECT_EQ(b.mount_ram_folder("/ram/x"), -1);
  EXPECT_EQ(b.mount_host_path("/x", "/tmp"), -1);
  EXPECT_EQ(b.read_file("/a"), nullptr);
  EXPECT_STREQ(b.get_ext("a.txt"), "");
  int16_t stream[8];
  for (int16_t &s : stream) s = 7;
  b.sound_mix(stream, 2);  // two stereo frames: the first four samples
  const int16_t after[8] = {0, 0, 0, 0, 7, 7, 7, 7};
  EXPECT_TRUE(std::equal(stream, stream + 8, after));
}

}  // namespace

namespace {

std::string logged;

TEST(KernelLog, EveryMessageIsOneWholeLine) {
  KernelTables s;
  s.host.log = [](const char *text) { logged += text; };
  s.install();
  klog("** could not write back %s; the changes are kept and tried again", "/a.tvq");
  klog("ends in its own line end %d\n", 2);
  klog("%s", "");
  kernel_reset_services();
  EXPECT_EQ(logged,
            "** could not write back /a.tvq; the changes are kept and tried again\n"
            "ends in its own line end 2\n\n");
}

}  // namespace
