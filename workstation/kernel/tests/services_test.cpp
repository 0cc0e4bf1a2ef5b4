// The stand-ins of the kernel's and the boot's services, while no module has installed its own:
// what they leave in the buffers they are given and how time goes on. Their plain answers are
// not restated here: each module's tests drive the real entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/services.h"

namespace {

TEST(KernelStandins, LeaveAnEmptyDigest) {
  const KernelTables k;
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

// Until the host layer installs itself the kernel runs as on a host without a window or sound:
// no window opens and the reason says so, the audio lock nests, and the clock still goes on.
TEST(HostStandins, AnswerAsAHostWithoutWindowSoundOrInput) {
  host_set_services(nullptr);
  char why[64] = "";
  EXPECT_FALSE(os_start_video(why, sizeof why));
  EXPECT_STREQ(why, "no host layer");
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

TEST(BootStandins, MixSilenceIntoTheFramesAskedFor) {
  const BootServices &b = boot_standin_services();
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
