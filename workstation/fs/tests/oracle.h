// What a system tool prints for bytes given on its standard input: the tests' oracle for the
// published codecs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

inline std::string oracle_output(const std::string &program, std::vector<std::string> args,
                                 const std::string &input) {
  vt_test::RunOptions opt;
  opt.args = std::move(args);
  opt.stdin_text = input;
  vt_test::RunResult r = vt_test::run_program(program, opt);
  EXPECT_EQ(r.exit_status, 0) << program << ": " << r.err;
  return r.out;
}

// A published test vector: an input and the text the codec must give for it.
struct PublishedVector {
  std::string input, output;
};
