// A test of code that starts once per process (a host layer, SDL's subsystems) runs in a
// process of its own, so that it neither finds nor leaves behind what another test started.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"

namespace vt_test {

// Inside the test's own process: false, and the test goes on. Anywhere else the test runs once
// more, alone, in a new process of this program, whose outcome is reported here; then true, and
// the caller skips the test's body:
//   if (vt_test::ran_in_own_process()) return;
inline bool ran_in_own_process() {
  const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(t->test_suite_name()) + "." + t->name();
  const char *own = std::getenv("VT_OWN_PROCESS_TEST");
  if (own && name == own) return false;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find this test program to run " << name << " in";
    return true;
  }
  self[n] = 0;
  RunOptions o;
  o.args = {"--gtest_filter=" + name};
  o.env = {"VT_OWN_PROCESS_TEST=" + name};
  const char *home = std::getenv("HOME");
  o.home = home ? home : "";
  o.timeout_seconds = 600;  // a guard against a hang only
  const RunResult r = run_program(self, o);
  EXPECT_FALSE(r.timed_out) << name << " did not end in its own process";
  EXPECT_EQ(r.exit_status, 0) << name << " in its own process:\n" << r.out << r.err;
  const bool ran = r.out.find("[  PASSED  ] 1 test.") != std::string::npos ||
                   r.out.find("[  SKIPPED ] 1 test") != std::string::npos;
  EXPECT_TRUE(ran) << name << " did not run in its own process:\n" << r.out << r.err;
  return true;
}

}  // namespace vt_test
