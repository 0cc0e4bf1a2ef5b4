// libFuzzer target: any bytes as a ROM cart and as a text cart, unpacked into a RAM folder.
// Every record the readers make must lie inside the target folder; the tables are emptied after
// each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"

using namespace tvfs;

namespace {

bool below(const char *p, const char *folder) {
  const size_t n = strlen(folder);
  return strncmp(p, folder, n) == 0 && (p[n] == 0 || p[n] == '/');
}

// Every RAM record lies in a target folder or in a nested cart's folder.
void check_inside() {
  for (int i = 0; i < num_pfiles; i++) {
    const FileRecord *f = pfiles[i];
    if (f->kind != PFILE_RAM) continue;
    const char *p = reinterpret_cast<const char *>(f->path->data);
    // Cart-named folders inside a cart are carts themselves, unpacked under /ram/mount.
    if (!below(p, "/ram/rom") && !below(p, "/ram/text") && !below(p, "/ram/mount")) abort();
  }
}

void unpack(const uint8_t *data, size_t size, const char *folder, bool rom) {
  Buffer *b = create_buffer_2(static_cast<int>(size), 0);
  bwrite(data, 1, static_cast<int>(size), b);
  b->cursor = 0;
  pmkdir(folder);
  if (rom)
    populate_ram_folder_from_tvq_rom_buffer_ex(folder, b, size > 0 && (data[0] & 1) != 0);
  else
    populate_ram_folder_from_tvq_buffer(folder, b);
  destroy_buffer(b);
  check_inside();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  pfile_init();
  pfile_reset();
  mount_ram_folder("/ram");
  unpack(data, size, "/ram/rom", true);
  unpack(data, size, "/ram/text", false);
  pfile_reset();
  return 0;
}
