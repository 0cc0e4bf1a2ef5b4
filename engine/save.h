// Saving a file so that it is either wholly replaced or left as it was: every saver of both
// programs writes through here.
//
// The bytes go to a temporary file beside the target ("<target>~tmp-<process>-<count>", the
// target's name cut short where both would not fit in one host name), created exclusively, so
// two saves never share one, not even two saves of one path at the same time. The file is flushed and synced
// to the disk and then renamed over the target in one step. On any failure the temporary file is removed and
// the target keeps its old content.
//
// Permissions: a save given a mode creates its file with exactly that mode (0600 for a file
// holding login tokens), readable by nobody else even while it is written. Without one, a
// replaced file keeps its permission bits and a new file gets what any new file of the user
// gets (0666 less the umask).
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

// No mode given: the old file's bits, or the user's default for a new file.
constexpr int KELM_SAVE_USUAL_MODE = -1;

// Opens a save of `path`; s->f then writes to the temporary file. 0, or -1 when the path is
// refused (empty, a reserved device name, no room for the temporary name, something other
// than a file there: a pipe, socket, device or folder) or the temporary file cannot be
// created: s->f is then null and nothing was created.
int kelm_save_begin(KelmSave *s, const char *path, int mode = KELM_SAVE_USUAL_MODE);
// Flushes, syncs and closes the temporary file and renames it over the target: 0, or -1 when
// any write, the flush, the sync or the rename failed, and the temporary file is removed.
// Ends the save either way.
int kelm_save_commit(KelmSave *s);
// Ends a save as kelm_save_commit does, but never in place of an existing entry: the file is
// put, in one step, at the first of the names name(n, context) gives (n = 0, 1, ...) at which
// nothing stands; a name given is a path in the temporary's folder. 0, with that name in
// s->path; -1 when a step failed or `name` gave no name (null) before a free one: the
// temporary file is removed and nothing was written. For files that keep a person's work,
// which nothing may ever replace.
int kelm_save_commit_new(KelmSave *s, const char *(*name)(int n, void *context), void *context);
// The same at the save's own target alone: -1 with errno EEXIST when something stands there
// (a file, a folder or a link), and nothing was written.
int kelm_save_commit_new(KelmSave *s);
// Ends the save without touching the target: closes and removes the temporary file. Does
// nothing when no save is open.
void kelm_save_abort(KelmSave *s);

// A whole save in one call: 0 or -1 as kelm_save_commit.
int kelm_save_bytes(const char *path, const void *data, size_t size, int mode = KELM_SAVE_USUAL_MODE);
// The same with a writer: `write(KelmFile *)` returns true when all it wrote went well.
template <typename Write>
int kelm_save_with(const char *path, Write write, int mode = KELM_SAVE_USUAL_MODE) {
  KelmSave s;
  if (kelm_save_begin(&s, path, mode) != 0) return -1;
  if (!write(s.f)) {
    kelm_save_abort(&s);
    return -1;
  }
  return kelm_save_commit(&s);
}

// Removes the temporary files of the saves still open (a save the program's end cuts short:
// their targets keep their old contents), telling `abandoned` (may be null) each target. How
// many. For the programs' exits, once nothing else writes.
int kelm_save_abandon_all(void (*abandoned)(const char *target));

// Puts a file already saved whole under another name (a download that is checked before it
// may replace the cached copy) in place of `to` in one step: 0, or -1 when it cannot, and
// `from` is then removed while `to` keeps its old content.
int kelm_save_move(const char *from, const char *to);

// Whether the file name (or a path's last segment) is a save's temporary file, "<name>~tmp-
// <process>-<count>"; with `stale`, whether the process that made it is gone, so that the file
// is what an interrupted save left and may be removed. A temporary file of this process, or
// of one that still runs, is never stale. The "~" is refused in every name either machine
// lets a user give, so a user's file (say "plan.tmp-2024-12") is never taken for one.
bool kelm_save_temp_name(const char *name, bool *stale = nullptr);

// Whether the file at `path` is a save's temporary that an interrupted save left: no save holds
// it (a save keeps its temporary locked until it is renamed or removed), and it is not empty or
// the process named in it is gone. Unlike the process test above, this holds when the process
// id was reused, or the process is a zombie no one has reaped.
bool kelm_save_temp_orphaned(const char *path);

// Removes the stale temporary files (kelm_save_temp_orphaned) in a host folder and in its folders down to
// `depth` levels, looking at no more than 50,000 entries in all so that a start stays quick;
// links are not followed, and one folder is open at a time. How many were removed.
int kelm_remove_stale_save_temps(const char *folder, int depth);
// The depth that reaches every folder: a host path runs out long before.
constexpr int KELM_SWEEP_EVERY_DEPTH = 1 << 20;

// The steps of a commit, in order, at which a save can fail.
enum KelmSaveStep {
  KELM_SAVE_WRITE,   // the bytes written (the stream's error flag)
  KELM_SAVE_FLUSH,   // the stream's buffer handed to the host
  KELM_SAVE_SYNC,    // the file's bytes put on the disk
  KELM_SAVE_CLOSE,   // the temporary file closed
  KELM_SAVE_RENAME,  // the temporary file put in place of the target
};

// A full disk or a failing drive, stood in for by tests: while set, every commit of a path for
// which it answers true at a step fails there as the host's call would (the temporary file is
// removed and the target keeps its old content). Null in the programs.
extern bool (*kelm_save_fault)(const char *path, KelmSaveStep step);

// The host's sync of a save's temporary file: ::fsync in the programs; tests put in a stand-in
// that watches each save reach the disk (and then syncs). Called once per commit, on the
// temporary's descriptor, after every byte was handed to the host and before the file is closed
// and put in place.
extern int (*kelm_save_sync)(int fd);
