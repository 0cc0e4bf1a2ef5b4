// The disk share of a sandboxed program tree (see share.h).
#include "engine/path.h"
#include "workstation/fs/share.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "workstation/fs/fsapi.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/retrace.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/lua/lmachine.h"

namespace tvfs {

namespace {

constexpr int kScanCharge = 16;  // each entry counted costs what a probe of it costs
constexpr size_t kFoldersCounted = 64;
// What a folder that cannot be counted whole is taken to hold: more than any share.
constexpr int64_t kUncounted = int64_t{1} << 60;

struct Count {
  std::string folder;  // canonical
  int64_t bytes;       // what its files and folders hold
  int64_t beside;      // what was written elsewhere for it (its history), which no count sees
  bool fresh;          // counted, and nothing changed since
  int64_t held() const { return bytes + beside; }
};
// The folders counted, the one used last at the end. Each Count stays where it is while it is
// counted, so one in hand outlives a write-back that a listing makes while another is counted.
std::vector<std::unique_ptr<Count>> &counts = *new std::vector<std::unique_ptr<Count>>;
bool counting = false;         // a folder is being counted (its listing may write carts back)
bool cause_sandboxed = false;  // a ShareCause is alive
std::string last_refusal;      // share_land's last refusal, for share_take_refusal

bool holds(std::string_view folder, std::string_view path) { return kelm_path_within(path, folder, true); }

std::string canonical(const char *path) {
  BufferPtr np(normalise_tarvolin_path(path));
  if (np == nullptr) return "";
  std::string p = to_cstr(np.get());
  return p.substr(0, p.find('#'));
}

// What the files and folders below a folder hold, however deep (each folder at kFolderBytes);
// a program's own folder that is a cart is counted by the files it holds (as its program
// writes them), not by its cart file. The walk keeps its own list of folders still to list, so
// no depth leaves a branch uncounted; a folder with as many entries as a listing gathers cannot
// be counted whole, and is never taken for less: it counts as kUncounted.
int64_t bytes_below(const std::string &folder) {
  const bool was = counting;
  counting = true;
  struct Done {
    bool was;
    ~Done() { counting = was; }
  } done{was};
  std::vector<std::string> todo{folder};
  int64_t total = 0;
  while (!todo.empty()) {
    const std::string here = std::move(todo.back());
    todo.pop_back();
    Listing *l = create_listing();
    if (l == nullptr) return kUncounted;
    pflist(here.c_str(), nullptr, l);
    const bool whole = l->count < kListedNamesMax;
    for (int i = 0; i < l->count; i++) {
      tvlua::spend_cpu(kScanCharge);
      std::string path = kelm_join_path(here, to_cstr(l->item[i]));
      // a cart file is the bytes of its file, never entered (which would unpack it)
      const int64_t size = pfile_size64(path.c_str(), 1);
      if (size >= 0) {
        total += size;
      } else if (pdisk_directory_exists(path.c_str(), 1) != 0) {
        total += kFolderBytes;
        todo.push_back(std::move(path));
      }
    }
    destroy_listing(l);
    if (!whole) return kUncounted;
  }
  return total;
}

Count *find_count(const std::string &folder) {
  for (auto &c : counts)
    if (c->folder == folder) return c.get();
  return nullptr;
}

// The folder's count, made when there is none: its files and folders as they are, and its
// history from the history's own records.
Count &count_of(const std::string &folder) {
  auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c->folder == folder; });
  if (it != counts.end()) {
    std::rotate(it, it + 1, counts.end());
    return *counts.back();
  }
  auto c = std::make_unique<Count>(Count{folder, 0, retrace_bytes_of(folder), true});
  c->bytes = bytes_below(folder);
  // (the count's listing may have made it already, through a write-back it caused)
  if (Count *made = find_count(folder)) return *made;
  if (counts.size() >= kFoldersCounted) counts.erase(counts.begin());
  counts.push_back(std::move(c));
  return *counts.back();
}

// The count a write at canonical p is held to when a sandboxed program causes it: the caller's
// own folder when it holds p (counted now when `may_count`, else only when it is counted
// already), or, for a write the machine makes for a sandboxed program's change, the innermost
// counted folder holding p; null when no sandboxed program causes the write or none holds p.
Count *held_to(const std::string &p, bool may_count) {
  if (cproc != nullptr && cproc->sandboxed) {
    const std::string home = sandbox_home(cproc->home_prog);
    if (!home.empty() && holds(home, p)) return may_count ? &count_of(home) : find_count(home);
  }
  if (!cause_sandboxed) return nullptr;
  Count *best = nullptr;
  for (auto &c : counts)
    if (holds(c->folder, p) && (best == nullptr || c->folder.size() > best->folder.size())) best = c.get();
  return best;
}

// An amount as a person reads it: whole MB, MB to a tenth, KB (rounded up) or bytes.
std::string amount(int64_t bytes) {
  constexpr int64_t kMB = int64_t{1} << 20;
  char text[48];
  if (bytes >= kMB && bytes % kMB == 0)
    snprintf(text, sizeof text, "%lld MB", static_cast<long long>(bytes / kMB));
  else if (bytes >= kMB)
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kMB);
  else if (bytes >= 1024)
    snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
  else
    snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  return text;
}

// Every counted folder holding canonical p follows by `delta` bytes; with `own_file` false, not
// a folder that p is (a cart counted by the files it holds, whose own file changed).
void follow(const std::string &p, int64_t delta, bool own_file) {
  for (auto &c : counts) {
    if (!holds(c->folder, p) || (!own_file && c->folder == p)) continue;
    c->bytes = std::max<int64_t>(c->bytes + delta, 0);
    c->fresh = false;
  }
}

// Whether `more` bytes fit the folder's share. Counted again before it says no, unless nothing
// changed since it was: a change made outside the machine, or a copy counted at its most, may
// have left room.
bool fits(Count &c, int64_t more) {
  if (c.held() + more <= sandbox_disk_share) return true;
  if (c.fresh) return false;
  c.bytes = bytes_below(c.folder);
  c.fresh = true;
  return c.held() + more <= sandbox_disk_share;
}

}  // namespace

std::string byte_amount(int64_t bytes) { return amount(bytes); }

std::string share_refusal(const char *path, int64_t old_bytes, int64_t new_bytes) {
  // a write-back made while a folder is counted is charged, never refused: its cart's changes
  // are written at its next chance, held to the count made by then
  if (counting || path == nullptr) return "";
  const std::string p = canonical(path);
  if (p.empty()) return "";
  // counted even when the write makes nothing larger, so that the history it leaves finds
  // the count made (see share_charge_beside)
  Count *c = held_to(p, true);
  // (a folder that is a cart is counted by the files it holds, never by its own file)
  if (c == nullptr || c->folder == p || new_bytes <= old_bytes || fits(*c, new_bytes - old_bytes)) return "";
  if (c->held() >= kUncounted)
    return "no room: " + c->folder + " holds a folder of " + std::to_string(kListedNamesMax) +
           " entries or more, which cannot be counted, and a sandboxed program's folder holds at most " +
           amount(sandbox_disk_share) + " of the drive (the setting sandbox_disk_share)";
  return "no room: " + c->folder + " holds " + amount(c->held()) +
         ", and a sandboxed program's folder holds at most " + amount(sandbox_disk_share) +
         " of the drive (the setting sandbox_disk_share)";
}

std::string share_land(const char *path, int64_t old_bytes, int64_t new_bytes) {
  old_bytes = std::max<int64_t>(old_bytes, 0);
  std::string why = share_refusal(path, old_bytes, new_bytes);
  if (!why.empty()) return last_refusal = why;
  // (while a folder is counted, only the counts made already follow: no other count is begun)
  if (new_bytes == old_bytes || !(counting || share_counts(path))) return "";
  follow(canonical(path), new_bytes - old_bytes, false);
  return "";
}

std::string share_take_refusal() { return std::exchange(last_refusal, std::string()); }

ShareCause::ShareCause(bool sandboxed) : was(cause_sandboxed) { cause_sandboxed = was || sandboxed; }
ShareCause::~ShareCause() { cause_sandboxed = was; }

void share_changed(const char *path, int64_t delta) {
  if (!counts.empty()) follow(canonical(path), delta, true);
}

bool share_charge_beside(const char *path, int64_t bytes) {
  const bool sandboxed = cproc != nullptr && cproc->sandboxed;
  if (bytes <= 0 || path == nullptr || (counts.empty() && !sandboxed)) return true;
  const std::string p = canonical(path);
  if (p.empty()) return true;
  // The history asks while a write lands, so nothing here may list a folder (a listing writes
  // back the carts waiting, whose history would be recorded inside this one's): the caller's
  // count was made before the write, and a sandboxed caller's count that is gone refuses.
  if (sandboxed) {
    const std::string home = sandbox_home(cproc->home_prog);
    if (!home.empty() && holds(home, p) && find_count(home) == nullptr) return false;
  }
  if (const Count *c = held_to(p, false); c != nullptr && c->held() + bytes > sandbox_disk_share)
    return false;
  for (auto &c : counts)
    if (holds(c->folder, p)) c->beside += bytes;
  return true;
}

bool share_counts(const char *path) {
  const std::string p = canonical(path);
  // a sandboxed caller's own folder is always counted
  if (cproc != nullptr && cproc->sandboxed) {
    const std::string home = sandbox_home(cproc->home_prog);
    if (!home.empty() && !p.empty() && holds(home, p)) {
      count_of(home);
      return true;
    }
  }
  if (counts.empty()) return false;
  return std::any_of(counts.begin(), counts.end(), [&](const auto &c) { return holds(c->folder, p); });
}

}  // namespace tvfs
