// libFuzzer target: any bytes as a picture cart (".tvq.png"), unpacked into a RAM folder. Every
// record the reader makes must lie inside the target folder; the tables are emptied after each
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"

using namespace tvfs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  pfile_init();
  pfile_reset();
  mount_ram_folder("/ram");
  Buffer *b = create_buffer_2(static_cast<int>(size), 0);
  bwrite(data, 1, static_cast<int>(size), b);
  b->cursor = 0;
  pmkdir("/ram/png");
  populate_ram_folder_from_tvq_png_buffer("/ram/png", b);
  destroy_buffer(b);
  for (int i = 0; i < num_pfiles; i++) {
    const FileRecord *f = pfiles[i];
    if (f->kind != PFILE_RAM) continue;
    const char *p = reinterpret_cast<const char *>(f->path->data);
    const bool inside =
        strncmp(p, "/ram/png", 8) == 0 || strncmp(p, "/ram/mount", 10) == 0 || strcmp(p, "/ram") == 0;
    if (!inside) abort();
  }
  pfile_reset();
  return 0;
}
