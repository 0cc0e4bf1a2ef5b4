// The driver a fuzz target is linked with in the test build, where there is no fuzzer: feeds
// the target every file of the folders (or the files) it is given, once each, in name order,
// so that the seed corpus and the inputs of earlier findings run under the sanitizers on every
// test run. A fault shows as the sanitizer's report and a failing exit.
//   <target> [--need-inputs] FOLDER_OR_FILE...
// A folder that does not exist holds no inputs. With --need-inputs, a run that finds no input
// at all fails, so that a target whose corpus went missing does not pass unseen.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  bool need_inputs = false;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--need-inputs") == 0) {
      need_inputs = true;
      continue;
    }
    const fs::path place(argv[i]);
    std::error_code ec;
    if (fs::is_directory(place, ec)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry &e : fs::recursive_directory_iterator(place, ec))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(place, ec)) {
      inputs.push_back(place);
    }
  }
  for (const fs::path &path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's size, as the fuzzer hands it over, so that a read past its
    // end is caught.
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  if (need_inputs && inputs.empty()) {
    std::fprintf(stderr, "no inputs: the target's seed corpus is missing\n");
    return 1;
  }
  return 0;
}
