// Saving a file so that it is either wholly replaced or left as it was: every saver of both
// programs writes through here.
//
// The bytes go to a temporary file beside the target ("<target>.tmp-<process>-<count>"),
// created exclusively, so two saves never share one, not even two saves of one path at the
// same time. The file is flushed and synced to the disk and then renamed over the target in
// one step; a replaced file keeps its permission bits. On any failure the temporary file is
// removed and the target keeps its old content.
#pragma once
#include <cstddef>

#include "engine/path.h"

struct KelmFile;

// A save in progress.
struct KelmSave {
  KelmFile *f;               // disk stream on the temporary file; null while no save is open
  char tmp[KELM_PATH_MAX];   // the temporary file
  char path[KELM_PATH_MAX];  // the target
};

// Opens a save of `path`; s->f then writes to the temporary file. 0, or -1 when the path is
// refused (empty, a reserved device name, no room for the temporary name) or the temporary
// file cannot be created: s->f is then null and nothing was created.
int kelm_save_begin(KelmSave *s, const char *path);
// Flushes, syncs and closes the temporary file and renames it over the target: 0, or -1 when
// any write, the flush, the sync or the rename failed, and the temporary file is removed.
// Ends the save either way.
int kelm_save_commit(KelmSave *s);
// Ends the save without touching the target: closes and removes the temporary file. Does
// nothing when no save is open.
void kelm_save_abort(KelmSave *s);

// A whole save in one call: 0 or -1 as kelm_save_commit.
int kelm_save_bytes(const char *path, const void *data, size_t size);
// The same with a writer: `write(KelmFile *)` returns true when all it wrote went well.
template <typename Write>
int kelm_save_with(const char *path, Write write) {
  KelmSave s;
  if (kelm_save_begin(&s, path) != 0) return -1;
  if (!write(s.f)) {
    kelm_save_abort(&s);
    return -1;
  }
  return kelm_save_commit(&s);
}
