// libFuzzer target: any bytes as host text. Every lookahead must stay inside the text, the
// result is never longer than the text, and codes (no zero, no carriage return) survive a
// trip to UTF-8 and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "workstation/fs/host_text.h"
#include "workstation/fs/services.h"

using namespace tvfs;

namespace {

void quiet(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const FsServices services = {.kelm_debug = quiet};
  fs_set_services(&services);
  std::string out;
  size_t used = decode_host_text({data, size}, out);
  if (used > size || out.size() > used) abort();

  std::string codes;
  for (size_t i = 0; i < size; i++)
    if (data[i] != 0 && data[i] != '\r') codes += static_cast<char>(data[i]);
  std::string utf8, back;
  encode_host_text(codes.c_str(), utf8);
  decode_host_text({reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size()}, back);
  if (back != codes) abort();
  return 0;
}
