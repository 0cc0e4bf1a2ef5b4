// Stock-syntax scripts must print exactly what Debian's lua5.4 prints for them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Each script runs under both interpreters with the same options; exit status and captured output
// must match.
const char kOracle[] = "/usr/bin/lua5.4";

std::vector<std::string> scripts(const std::string &dir) {
  std::vector<std::string> out;
  // A directory that cannot be opened gives an empty list, which the test's ASSERT_FALSE reports
  // as a failure.
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // "a.lua" has 5 characters and passes; a bare ".lua" has 4 and is skipped.
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".lua") == 0) out.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting keeps runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Differential, StockScriptsPrintWhatLua54Prints) {
  struct stat st;
  if (stat(kOracle, &st) != 0) GTEST_SKIP() << "no " << kOracle;
  std::string dir = std::string(TVLUA_TEST_SOURCE_DIR) + "/workstation/lua/tests/diff";
  std::vector<std::string> names = scripts(dir);
  ASSERT_FALSE(names.empty());
  for (const std::string &name : names) {
    vt_test::RunOptions opt;
    // The bare name resolves through cwd, so both interpreters get the same script argument.
    opt.args = {name};
    opt.cwd = dir;
    opt.timeout_seconds = 120;
    vt_test::RunResult ours = vt_test::run_program(std::string(TVLUA_TEST_BIN_DIR) + "/tvlua", opt);
    vt_test::RunResult stock = vt_test::run_program(kOracle, opt);
    EXPECT_EQ(ours.exit_status, stock.exit_status) << name << "\n" << ours.err;
    EXPECT_EQ(ours.out, stock.out) << name;
  }
}

}  // namespace
