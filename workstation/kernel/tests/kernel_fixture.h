// An empty process table with recording services: a fixed host clock, the machine's own count
// behind its charges, the machine's log kept in a string, and processes created straight from
// Lua source (with the drawing layer's globals). Shared by the scheduler, message and boot
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// The host's clocks behind the machine's charges, as a test sets them: each read moves the
// wall clock on by `wall_ms`, the thread's host time by `thread_ns` and the wall clock of an
// allocation by `wall_ns`. The fixture puts the machine's own count back.
struct SetHostClocks {
  static inline int64_t wall = 0, wall_step = 0, thread = 0, thread_step = 0, wall_n = 0, wall_n_step = 0;
  SetHostClocks(int64_t wall_ms, int64_t thread_ns, int64_t wall_ns = 0) {
    wall = thread = wall_n = 0;
    wall_step = wall_ms;
    thread_step = thread_ns;
    wall_n_step = wall_ns;
    static constexpr tvlua::HostClocks clocks = {[] { return wall += wall_step; },
                                                 [] { return thread += thread_step; },
                                                 [] { return wall_n += wall_n_step; }};
    tvlua::tv_set_host_clocks(&clocks);
  }
};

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
    app = {0, -2, -3, 0};
  }
  void TearDown() override {
    processes_init();
    kernel_reset_services();
    tvlua::tv_set_machine_services(nullptr);
    tvlua::tv_set_host_clocks(nullptr);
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
  // The texts in a process's inbox, in order, emptying it (the window manager's as it reads
  // them, in rounds).
  static std::vector<std::string> drain(Process *p) {
    std::vector<std::string> out;
    for (size_t before = SIZE_MAX; before != out.size();) {
      before = out.size();
      while (Buffer *b = read_process_message(p, nullptr))
        out.emplace_back(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
    }
    return out;
  }
};
