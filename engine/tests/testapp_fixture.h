// Runs the engine's small test application (testapp/) as a separate process, in a fresh
// home folder that holds its log.txt and config.txt.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

class TestAppRun : public testing::Test {
 protected:
  void SetUp() override { home = vt_test::make_temp_dir("kelm_app"); }
  void TearDown() override { vt_test::remove_tree(home); }

  // With "-home <home>" first, then the given arguments and environment entries.
  vt_test::RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    vt_test::RunOptions opt;
    opt.args = {"-home", home};
    opt.args.insert(opt.args.end(), args.begin(), args.end());
    opt.env = env;
    opt.timeout_seconds = 60;
    return vt_test::run_program(vt_test::bin_path("kelm_testapp"), opt);
  }

  std::string home;
};
