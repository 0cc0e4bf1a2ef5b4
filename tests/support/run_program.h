// Starting a program as a separate process from a test: arguments, environment, a fresh
// temporary HOME, a time limit, and everything it printed.
#pragma once
#include <string>
#include <vector>

namespace vt_test {

struct RunOptions {
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::string> env;   // "NAME=value" entries in place of the inherited ones; "NAME" removes one
  std::string home;               // HOME for the child; empty: a new temporary folder
  std::string cwd;                // working folder; empty: inherited
  std::string stdin_text;         // written to the child's standard input, then closed
  double timeout_seconds = 60;
};

struct RunResult {
  int exit_status = -1;  // exit code, or -1 when killed by a signal or timed out
  int signal = 0;        // terminating signal, 0 if none
  bool timed_out = false;
  std::string out, err;
  std::string home;  // the HOME the child saw
};

// Runs `program` (a path) and waits for it. Never throws; a failure to start shows as
// exit_status 127 with the reason in `err`.
RunResult run_program(const std::string &program, const RunOptions &opt = {});

// A fresh empty folder under the system's temporary folder, removed by nobody: tests that
// care call remove_tree.
std::string make_temp_dir(const std::string &prefix = "vt");
void remove_tree(const std::string &path);

// A whole file's bytes ("" when it cannot be read), and writing bytes to a file (false on
// failure).
std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &bytes);

// Path of a built program or tool: $VT_BIN_DIR/name (set by CTest for every test).
std::string bin_path(const std::string &name);
// Path below the source tree: $VT_SOURCE_DIR/rel.
std::string source_path(const std::string &rel);

}  // namespace vt_test
