// Fuzz target: any bytes as the console's section of config.txt, line by line as the engine
// hands it over (at most 255 characters a line).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/shell/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at).substr(0, 255);
    zandev_load_config(line.c_str());
    at = end + 1;
  }
  return 0;
}
