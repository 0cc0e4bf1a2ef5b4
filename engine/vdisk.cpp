// The virtual disk: a table of named growable memory streams that live for the whole run.
#include "engine/vdisk.h"

#include <cstdio>
#include <cstring>

#include "engine/disk.h"
#include "engine/path.h"

namespace {

KelmFile *vdisk_files[KELM_VDISK_MAX_FILES];
int vdisk_count = 0;

}  // namespace

KelmFile *kelm_fopen_vdisk(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  char folder[1024], name[1024], ext[1024];
  kelm_split_filename(path, folder, name, ext);
  char key[256];
  int len = std::snprintf(key, sizeof key, "%s%s%s", folder, name, ext);
  // A key that does not fit the stream's name field could only be matched by a prefix of it,
  // so it is refused rather than truncated.
  if (len <= 0 || len >= static_cast<int>(sizeof(KelmFile::name))) return nullptr;

  for (int i = 0; i < vdisk_count; i++) {
    KelmFile *f = vdisk_files[i];
    if (std::strcmp(f->name, key) != 0) continue;
    if (mode[0] == 'r') {
      f->position = 0;
      return f;
    }
    if (mode[0] == 'w') {
      kelm_clear_buffer(f);
      return f;
    }
    return nullptr;
  }
  if (mode[0] != 'w' || vdisk_count >= KELM_VDISK_MAX_FILES) return nullptr;
  KelmFile *f = kelm_create_buffer(0);
  if (!f) return nullptr;
  f->vdisk = 1;
  std::memcpy(f->name, key, static_cast<size_t>(len) + 1);
  vdisk_files[vdisk_count++] = f;
  return f;
}

int vdisk_file_owned(const KelmFile *f) {
  if (!f) return 0;
  for (int i = 0; i < vdisk_count; i++)
    if (vdisk_files[i] == f) return 1;
  return 0;
}
