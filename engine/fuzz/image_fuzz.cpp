// Fuzz target: any bytes as a PNG (from a memory stream, with and without a caller's size
// limit), and as a BMP and a TGA file on the virtual disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/disk.h"
#include "engine/fuzz/fuzz_files.h"
#include "engine/gfx.h"
#include "engine/image.h"

namespace {

void load_from_vdisk(const char *name, const uint8_t *data, size_t size, KelmBitmap *(*load)(const char *)) {
  fuzz_write_vdisk(name, data, size);
  kelm_destroy_bitmap(load(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  KelmFile *m = kelm_fopen_memory(const_cast<uint8_t *>(data), static_cast<int>(size));
  if (m) {
    kelm_destroy_bitmap(kelm_load_png_from_file(m));
    kelm_destroy_bitmap(kelm_load_png_from_file_max(m, 160, 205));
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    LodePNG_decode_kelm_file(&px, &w, &h, m, 3, 8);  // palette form, the general decoder
    free(px);
    kelm_fclose(m);
  }
  load_from_vdisk("fuzz_image.bmp", data, size, kelm_load_bmp);
  load_from_vdisk("fuzz_image.tga", data, size, kelm_load_tga);
  load_from_vdisk("fuzz_image.png", data, size, kelm_load_png);
  int w = 0, h = 0;
  kelm_png_size("fuzz_image.png", &w, &h);
  return 0;
}
