// The disk share of a sandboxed program tree: every byte that lands on the drive because of it
// counts against sandbox_disk_share (workstation/kernel/process.h): the files of its own folder
// at any depth, each folder in it at kFolderBytes (what a folder costs the host), and the file
// history's blobs and lines for its files. One place keeps it: the file layer's host writes
// (a file closed, a copy, a stream, a folder made, a kept original, a cart written back) ask
// share_land with the bytes that land, as they land (after unpacking), before anything is
// written; no caller guesses a cost of its own. The bytes each such folder holds are counted
// once, when it is first written, and from then on follow every write, new folder and delete
// in it (whoever makes them), so a write costs a look at one file's size, never a walk of the
// folder. Since a change made outside the machine (or a write that failed after its charge)
// can leave the count above what is there, a folder is counted again before a write is
// refused, unless nothing changed since it last was. What was written for it elsewhere (its
// history) is counted from the history's own records when the folder is first counted in a
// run, so a restart forgets none of it. The downloads of a sandboxed program are never kept in
// the shared cache, so they cost the drive nothing.
#pragma once

#include <cstdint>
#include <string>

namespace tvfs {

// What a folder costs the host's drive: one block.
constexpr int64_t kFolderBytes = 4096;

// Why writing `new_bytes` at `path` in place of the `old_bytes` there now would take the
// folder past its share, for a write a sandboxed program causes ("" when it fits, no sandboxed
// program causes it, or the write makes nothing larger). Nothing is charged.
std::string share_refusal(const char *path, int64_t old_bytes, int64_t new_bytes);
// The file layer's one gate, before `new_bytes` land at the host place of `path` in place of
// `old_bytes`: "" with every counted folder holding it charged the difference, or
// share_refusal's reason, with nothing charged (kept for share_take_refusal too).
std::string share_land(const char *path, int64_t old_bytes, int64_t new_bytes);
// The reason of the gate's last refusal, once ("" when there was none since it was taken). A
// refused host write fails with EDQUOT, and whoever tells its caller why asks here.
std::string share_take_refusal();
// While one is alive, the machine writes for a change a sandboxed program made (a cart it
// changed, written back later): its writes are held to the share of the folder they land in,
// as that program's own would be.
struct ShareCause {
  explicit ShareCause(bool sandboxed);
  ~ShareCause();
  ShareCause(const ShareCause &) = delete;
  ShareCause &operator=(const ShareCause &) = delete;
  bool was;
};
// After a change at `path`: every counted folder holding it follows by `delta` bytes.
void share_changed(const char *path, int64_t delta);
// Before `bytes` are written outside the drive's folders because of `path` (its history):
// false when a sandboxed program causes the write, `path` is in a counted folder, and they would
// take the folder past its share as counted (never counted again here); else every counted
// folder holding `path` is charged them, and true.
bool share_charge_beside(const char *path, int64_t bytes);
// Whether a counted folder holds `path`, so that a change there must be measured (a sandboxed
// caller's own folder is counted now if it was not).
bool share_counts(const char *path);
// An amount as the share's refusals give it to a person: whole MB, MB to a tenth, KB (rounded
// up) or bytes.
std::string byte_amount(int64_t bytes);

}  // namespace tvfs
