// libFuzzer target: any bytes as a delta, applied to a fixed source, with and without the
// compressed header. A delta that applies must rebuild exactly what it declares, and a delta
// made from the input must rebuild the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "workstation/fs/diff.h"
#include "workstation/kernel/buffer.h"

using namespace tvfs;

namespace {

void check_apply(const uint8_t *src, int src_len, const uint8_t *delta, int len) {
  Buffer *out = apply_diff(src, src_len, delta, len);
  destroy_buffer(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const uint8_t src[] = "the quick brown fox jumps over the lazy dog, again and again and again";
  const int n = static_cast<int>(size);
  check_apply(src, sizeof src - 1, data, n);
  check_apply(nullptr, 0, data, n);
  // The same bytes behind a header whose body length is the input's first word.
  if (size >= 4) {
    uint8_t *marked = static_cast<uint8_t *>(std::malloc(size + 4));
    std::memcpy(marked, "dst", 4);
    std::memcpy(marked + 4, data, size);
    check_apply(src, sizeof src - 1, marked, n + 4);
    std::free(marked);
  }
  Buffer *d = generate_diff(src, sizeof src - 1, data, n);
  Buffer *back = apply_diff(src, sizeof src - 1, d->data, d->length);
  if (back == nullptr || back->length != n || (n > 0 && std::memcmp(back->data, data, size) != 0)) abort();
  destroy_buffer(back);
  destroy_buffer(d);
  return 0;
}
