// Fuzz target: any bytes to the module reader; what it accepts is played for a while and
// written back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/audio/xm.h"
#include "engine/disk.h"
#include "engine/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  KelmFile *f = kelm_fopen_memory(const_cast<uint8_t *>(data), static_cast<int>(size));
  xm_module *m = f ? kelm_load_xm_from_file(f) : nullptr;
  kelm_fclose(f);
  if (!m) return 0;
  static xm_playstate ps;
  if (kelm_mix_xm_init(m, &ps, 22050) == 0) {
    ps.loop = 1;
    std::vector<int16_t> out(8192);
    kelm_mix_xm_chunk(&ps, out.data(), static_cast<int>(out.size()));
  }
  KelmFile *w = kelm_create_buffer(1024);
  kelm_save_xm_to_file(m, w);
  kelm_fclose(w);
  kelm_destroy_xm(m);
  return 0;
}
