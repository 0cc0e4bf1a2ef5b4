// An empty process table with recording services: a fixed host clock, the machine's log kept
// in a string, and processes created straight from Lua source (with the drawing layer's
// globals). Shared by the scheduler, message and boot tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "workstation/gfx/install.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lmachine.h"

inline std::string kernel_log;
inline int64_t kernel_clock = 1000;

class KernelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_log.clear();
    kernel_clock = 1000;
    KernelTables s;
    s.host.get_time = [] { return kernel_clock; };
    s.host.log = [](const char *text) { kernel_log += text; };
    install(s);
    gfx_install();
    mem_install_interpreter_services();
    processes_init();
    app = {0, -2, -3};
  }
  void TearDown() override {
    processes_init();
    kernel_reset_services();
    tvlua::tv_set_machine_services(nullptr);
  }
  // Test-specific overrides start from the fixture's table.
  virtual void install(KernelTables &s) { s.install(); }

  Process *make(const std::string &code, const char *name = "p", const char *sandbox = "") {
    return create_process_from_code(code.c_str(), name, "/apps/p.lua", sandbox, "");
  }
  // The root and the two system processes after it, each running `code`.
  void boot_system(const std::string &code = "while true do flip() end") {
    ASSERT_NE(make(code, "[root]"), nullptr);
    ASSERT_NE(make(code, "services"), nullptr);
    ASSERT_NE(make(code, "wm"), nullptr);
  }
  // Runs p for one slice of a whole frame, which is to end it; returns the cycles it used.
  int32_t run_to_end(Process *p) {
    const int64_t id = p->id;
    prepare_processes_for_frame();
    const int32_t used = run_process_slice(p, 1.0);
    EXPECT_EQ(get_process(id), nullptr) << "process " << id << " still runs";
    return used;
  }
  // The texts in a process's inbox, in order, emptying it.
  static std::vector<std::string> drain(Process *p) {
    std::vector<std::string> out;
    while (Buffer *b = read_process_message(p, nullptr))
      out.emplace_back(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
    return out;
  }
};
