// Fuzz target: any bytes as the payload of a synthesiser chunk; what the reader accepts is
// rendered (shortened, so that each input stays quick) and written back.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "console/audio/audio.h"
#include "console/audio/synth.h"
#include "engine/disk.h"
#include "engine/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  KelmFile *f = kelm_fopen_memory(const_cast<uint8_t *>(data), static_cast<int>(size));
  kelm_synth *s = f ? kelm_read_synth(f, static_cast<int64_t>(size)) : nullptr;
  kelm_fclose(f);
  if (!s) return 0;
  s->length = std::min(s->length, 2048);
  kelm_synth_generate(s, nullptr, 0);
  KelmFile *w = kelm_create_buffer(1024);
  kelm_serialise_synth(s, w);
  kelm_fclose(w);
  kelm_destroy_synth(s);
  return 0;
}
