// Fuzz target: any bytes as a vok chunk file and as a set of them (the data file, exported
// players' data), with the console's sound and synthesiser items; what loads is written back.
#include <cstddef>
#include <cstdint>

#include "console/audio/audio.h"
#include "engine/disk.h"
#include "engine/vok.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const bool installed = (kelm_install_sound_items(), true);
  (void)installed;
  cvok *set[256] = {};
  cvok_set_init(set);
  kelm_load_vok_set_from_memory(data, static_cast<int>(size), set);
  KelmFile *out = kelm_create_buffer(1024);
  for (cvok *v : set)
    if (v && out) kelm_save_vok_file("", v, out);
  kelm_fclose(out);
  cvok_set_clear(set);

  KelmFile *m = kelm_fopen_memory(const_cast<uint8_t *>(data), static_cast<int>(size));
  if (cvok *v = m ? kelm_load_vok_file("", m) : nullptr) kelm_destroy_vok(v);
  kelm_fclose(m);
  return 0;
}
