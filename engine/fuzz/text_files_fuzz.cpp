// Fuzz target: any bytes as the engine's small text files: both string-table forms (cart-info
// files, key/value files) and config.txt.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/fuzz/fuzz_files.h"
#include "engine/stable.h"

namespace {

// The data folder of the run: config.txt is read from there.
const std::string &home() {
  static const std::string dir = fuzz_folder("kelm_text_fuzz");
  return dir;
}

void read_tables(KelmStringTable *t) {
  if (!t) return;
  for (int k = 0; k < t->key_count; k++) {
    const int n = cdict_entries(t, t->keys[k]);
    for (int i = -1; i <= n; i++) kelm_sts(t, t->keys[k], i);
  }
  kelm_destroy_stable(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 18)) return 0;
  fuzz_write_vdisk("fuzz_table.txt", data, size);
  read_tables(kelm_load_stable("fuzz_table.txt"));
  read_tables(kelm_load_stable_config("fuzz_table.txt"));

  kelm_config_default();
  std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home().c_str());
  fuzz_write_file(home() + "/config.txt", data, size);
  kelm_config_loaded = 0;
  kelm_set_load_config_func([](const char *) {});
  kelm_config_load();
  return 0;
}
