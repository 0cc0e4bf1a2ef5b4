// Boots a root process from a Lua script through the real kernel, with the file layer's object
// text behind the messages, and compares what the processes print with the script's .out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "workstation/fs/vok.h"
#include "workstation/kernel/tests/kernel_fixture.h"
#include "workstation/userdata/userdata.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Boot : public KernelFixture {
 protected:
  void install(KernelTables &s) override {
    s.files.stringify_object = tvfs::stringify_object;
    s.files.destringify_object = tvfs::destringify_object;
    // the log also goes to standard error, which a fatal error leaves as the only witness
    s.host.log = [](const char *text) {
      kernel_log += text;
      fputs(text, stderr);
    };
    s.install();
    userdata_install();
  }

  // Runs frames as the machine does until the root's chunk returns; what was printed.
  std::string boot(const std::string &name, int max_frames = 100) {
    std::string code = read_file(std::string(BOOT_SCRIPTS) + "/" + name + ".lua");
    testing::internal::CaptureStdout();
    Process *root = create_process_from_code(code.c_str(), "[root]", "/system/boot.lua", "", "");
    for (int f = 0; root != nullptr && f < max_frames && root->state == PROCESS_RUNNING; f++) {
      prepare_processes_for_frame();
      run_process_slice(root, 1.0);
      update_processes_after_frame();
    }
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Boot, Scheduler) {
  std::string out = boot("scheduler");
  EXPECT_EQ(out, read_file(std::string(BOOT_SCRIPTS) + "/scheduler.out"));
  EXPECT_EQ(root_process->state, PROCESS_FINISHED);
}

TEST_F(Boot, DisplayCopies) {
  EXPECT_EQ(boot("display"), read_file(std::string(BOOT_SCRIPTS) + "/display.out"));
  EXPECT_EQ(root_process->state, PROCESS_FINISHED);
}

}  // namespace
