// Fuzz target: any bytes as stored cart code (the legacy form, the current bit stream, plain
// text), and as code text that must come back unchanged through the current form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/compress.h"
#include "engine/fuzz/fuzz_files.h"

// 4 KB reach every distance class of both forms (the legacy form's farthest copy is 3,135
// bytes back) and any decoded length (a short current-form stream declares up to 65,535
// bytes); longer texts only repeat, while the writer's match search grows with the square of
// a repetitive text's length.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz_default_max_len(argc, argv, 4096);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > KQ_CODE_MAX) return 0;
  const int n = static_cast<int>(size);
  std::vector<uint8_t> text(KQ_CODE_MAX + 1);
  decompress_mini(data, n, text.data(), static_cast<int>(text.size()));
  vqa_decompress(data, n, text.data(), static_cast<int>(text.size()));
  decompress_mini(data, n, text.data(), 17);  // a small destination

  // Code text is NUL-free: what is written must read back as it was.
  std::vector<uint8_t> code(data, data + size);
  for (uint8_t &c : code)
    if (c == 0) c = ' ';
  std::vector<uint8_t> packed(2 * size + 64);
  const int len = vqa_compress(code.data(), packed.data(), n);
  if (len < 0 || len > static_cast<int>(packed.size())) abort();
  std::vector<uint8_t> back(size + 1, 0xEE);
  decompress_mini(packed.data(), len, back.data(), static_cast<int>(back.size()));
  if (memcmp(back.data(), code.data(), size) != 0 || back[size] != 0) abort();
  return 0;
}
