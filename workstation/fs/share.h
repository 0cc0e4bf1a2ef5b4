// The disk share of a sandboxed program tree: every byte that lands on the drive because of it
// counts against sandbox_disk_share (workstation/kernel/process.h): the files of its own folder
// at any depth, each folder in it at kFolderBytes (what a folder costs the host), and the file
// history's blobs and lines for its files. The bytes each such folder holds are counted once,
// when it is first written, and from then on follow every write, copy, new folder and delete
// the file globals make in it (whoever makes them), so a write costs a look at one file's size,
// never a walk of the folder. Since a change made outside the machine (or a copy into a folder,
// counted at its most) can leave the count above what is there, a folder is counted again
// before a write is refused, unless nothing changed since it last was; what was written for it
// elsewhere (its history) stays charged, since no count of the folder sees it. The downloads
// of a sandboxed program are never kept in the shared cache, so they cost the drive nothing.
#pragma once

#include <cstdint>
#include <string>

namespace tvfs {

// What a folder costs the host's drive: one block.
constexpr int64_t kFolderBytes = 4096;

// Why writing `new_bytes` at `path` in place of the `old_bytes` there now would take the calling
// sandboxed program's folder past its share ("" when it fits, the caller is not sandboxed, or
// the write makes nothing larger).
std::string share_refusal(const char *path, int64_t old_bytes, int64_t new_bytes);
// After a change at `path`: every counted folder holding it follows by `delta` bytes.
void share_changed(const char *path, int64_t delta);
// Before `bytes` are written outside the drive's folders because of `path` (its history):
// false when the caller is sandboxed, `path` is in its folder, and they would take the folder
// past its share as counted (never counted again here); else every counted folder holding
// `path` is charged them, and true.
bool share_charge_beside(const char *path, int64_t bytes);
// Whether a counted folder holds `path`, so that a change there must be measured (a sandboxed
// caller's own folder is counted now if it was not).
bool share_counts(const char *path);
// The bytes the files at and below `path` hold (a cart file as its file's bytes), each folder at
// kFolderBytes; -1 when nothing is there.
int64_t bytes_at(const char *path);
// An amount as the share's refusals give it to a person: whole MB, MB to a tenth, KB (rounded
// up) or bytes.
std::string byte_amount(int64_t bytes);

}  // namespace tvfs
