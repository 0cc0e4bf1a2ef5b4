// zlib streams through the PNG library.
#include "engine/deflate.h"

#include <lodepng.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"

namespace {

std::atomic<unsigned> zlib_window{512};

constexpr unsigned kAllocFailed = 83;  // the library's own "memory allocation failed" code

// The library allocates with the C allocator; callers free with kelm_free, so the result is
// moved into a block of the engine's allocator.
unsigned hand_over(unsigned err, unsigned char *buf, size_t size, uint8_t **out, int *out_len) {
  if (!err) {
    void *block = size <= static_cast<size_t>(KELM_MAX_ALLOC) ? kelm_malloc(static_cast<int>(size)) : nullptr;
    if (block) {
      if (size) std::memcpy(block, buf, size);
      *out = static_cast<uint8_t *>(block);
      *out_len = static_cast<int>(size);
    } else {
      err = kAllocFailed;
    }
  }
  std::free(buf);
  return err;
}

}  // namespace

unsigned kelm_compress(const uint8_t *data, int length, uint8_t **out, int *out_len) {
  if (!out || !out_len || length < 0 || (!data && length)) return kAllocFailed;
  *out = nullptr;
  *out_len = 0;
  LodePNGCompressSettings s;
  lodepng_compress_settings_init(&s);
  s.btype = 2;
  s.use_lz77 = 1;
  s.windowsize = zlib_window.load(std::memory_order_relaxed);
  unsigned char *buf = nullptr;
  size_t size = 0;
  unsigned err = lodepng_zlib_compress(&buf, &size, data, static_cast<size_t>(length), &s);
  return hand_over(err, buf, size, out, out_len);
}

unsigned kelm_decompress(const uint8_t *data, int length, uint8_t **out, int *out_len) {
  if (!out || !out_len || length < 0 || (!data && length)) return kAllocFailed;
  *out = nullptr;
  *out_len = 0;
  LodePNGDecompressSettings s;
  lodepng_decompress_settings_init(&s);
  s.max_output_size = static_cast<size_t>(KELM_MAX_ALLOC - 16);  // a hostile stream cannot ask for more
  unsigned char *buf = nullptr;
  size_t size = 0;
  unsigned err = lodepng_zlib_decompress(&buf, &size, data, static_cast<size_t>(length), &s);
  return hand_over(err, buf, size, out, out_len);
}

void kelm_set_zlib_window_size(int n) {
  // The library needs a power of two of at most 32768.
  if (n >= 1 && n <= 32768 && (n & (n - 1)) == 0) zlib_window.store(static_cast<unsigned>(n));
}
