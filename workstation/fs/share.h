// The disk share of a sandboxed program tree: its own folder holds at most sandbox_disk_share
// bytes (workstation/kernel/process.h). The bytes each such folder holds are counted once, when
// it is first written, and from then on follow every write, copy and delete the file globals
// make in it (whoever makes them), so a write costs a look at one file's size, never a walk of
// the folder. Since a change made outside the machine (or a copy into a folder, counted at its
// most) can leave the count above what is there, a folder is counted again before a write is
// refused, unless nothing changed since it last was.
#pragma once

#include <cstdint>
#include <string>

namespace tvfs {

// Why writing `new_bytes` at `path` in place of the `old_bytes` there now would take the calling
// sandboxed program's folder past its share ("" when it fits, the caller is not sandboxed, or
// the write makes nothing larger).
std::string share_refusal(const char *path, int64_t old_bytes, int64_t new_bytes);
// After a change at `path`: every counted folder holding it follows by `delta` bytes.
void share_changed(const char *path, int64_t delta);
// Whether a counted folder holds `path`, so that a change there must be measured.
bool share_counts(const char *path);
// The bytes the files at and below `path` hold (a cart file as its file's bytes); -1 when
// nothing is there.
int64_t bytes_at(const char *path);

}  // namespace tvfs
