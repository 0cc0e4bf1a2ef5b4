/*
 * Runs the Python reader as a child process and turns its name=value output into one ReadBack for
 * each path. A "file" line opens a new record and the lines after it fill that record, so the
 * grouping rests on line order alone.
 */
#include "tests/support/read_back.h"

#include <sstream>

#include "tests/support/run_program.h"

namespace vt_test {

const std::string &ReadBack::operator[](const std::string &name) const {
  // Static, so the reference returned for an absent field stays valid after the call.
  static const std::string none;
  const auto it = fields.find(name);
  return it == fields.end() ? none : it->second;
}

std::vector<ReadBack> read_back(const std::string &form, const std::vector<std::string> &paths) {
  RunOptions o;
  o.args = {source_path("tests/tools/read_back.py"), form};
  o.args.insert(o.args.end(), paths.begin(), paths.end());
  o.timeout_seconds = 600;  // a safety net: the reader waits for nothing but a loaded machine
  const RunResult r = run_program(VT_PYTHON, o);
  remove_tree(r.home);
  std::vector<ReadBack> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "file")
      out.emplace_back();
    else if (out.empty())
      continue;
    else if (name == "refused")
      out.back().refused = value;
    else
      out.back().fields[name] = value;
  }
  // a reader that did not run, or stopped before a file, refuses the files it did not read
  out.resize(paths.size());
  for (ReadBack &b : out)
    if (b.fields.empty() && b.refused.empty()) b.refused = "not read: " + r.err + r.out;
  return out;
}

std::map<std::string, std::string> pcm_wav_fields(int rate, int channels, int bits, long long frames) {
  // With 2 channels of 16 bits, align is 2 * 16 / 8 = 4; 100 frames then give 400 data bytes,
  // riff_size 436 and size 444.
  const long long align = channels * bits / 8, data = frames * align;
  return {{"riff_size", std::to_string(36 + data)},
          {"format", "1"},
          {"fmt_size", "16"},
          {"channels", std::to_string(channels)},
          {"sample_width", std::to_string(bits / 8)},
          {"rate", std::to_string(rate)},
          {"byte_rate", std::to_string(rate * align)},
          {"frames", std::to_string(frames)},
          {"size", std::to_string(44 + data)}};
}

ReadBack read_back(const std::string &form, const std::string &path) {
  // The list is resized to the number of paths, so element 0 exists even when the reader failed.
  return read_back(form, std::vector{path})[0];
}

}  // namespace vt_test
