// Atomic saves: a temporary file beside the target, renamed over it once complete.
#include "engine/path.h"
#include "engine/save.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/mem.h"

namespace {

// Names tried before giving up: only leftovers of earlier processes with our id can be in
// the way, so a few are plenty.
constexpr int kNameTries = 16;

// The longest file name the hosts take.
constexpr size_t kNameMax = 255;

std::atomic<unsigned> save_count{0};

// What sets a temporary's name apart: "~" is no character of a name on either machine, so no
// file a user names can look like a temporary and be swept as one.
constexpr char kTempMark[] = "~tmp-";
constexpr size_t kTempMarkLen = sizeof kTempMark - 1;

// Creates the temporary file exclusively; -1 when no name could be made or created. The
// temporary's name is the target's cut short where the two would not fit in one host name
// together, so any name the host takes can be saved.
int create_temporary(KelmSave *s, int mode) {
  const int pid = static_cast<int>(getpid());
  const char *slash = std::strrchr(s->path, '/');
  const size_t folder = slash ? static_cast<size_t>(slash - s->path) + 1 : 0;
  const size_t name = std::strlen(s->path) - folder;
  for (int i = 0; i < kNameTries && name <= kNameMax; i++) {
    char suffix[32];
    const int suffix_len =
        std::snprintf(suffix, sizeof suffix, "%s%d-%u", kTempMark, pid, save_count.fetch_add(1));
    const size_t kept = std::min(name, kNameMax - static_cast<size_t>(suffix_len));
    const int len =
        std::snprintf(s->tmp, sizeof s->tmp, "%.*s%s", static_cast<int>(folder + kept), s->path, suffix);
    if (len < 0 || len >= static_cast<int>(sizeof s->tmp)) break;
    const int fd = ::open(s->tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          mode >= 0 ? static_cast<mode_t>(mode & 07777) : 0666);
    if (fd >= 0) {
      // Held until the temporary is renamed or removed: a sweep takes only a temporary no save
      // holds, whatever became of the process id in its name (a zombie, or reused).
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  s->tmp[0] = 0;
  return -1;
}

// The saves open now, by their temporary files: the program's end removes what an unfinished
// save left (a copy still going when the quit came). By name, since a save may be moved while
// open; a save past the table's room is left to the next start's sweep.
constexpr int kOpenSavesMax = 64;
struct OpenSave {
  std::string tmp, target;
};
std::mutex open_saves_lock;
OpenSave open_saves[kOpenSavesMax];

void note_open(const KelmSave *s) {
  const std::lock_guard<std::mutex> hold(open_saves_lock);
  for (OpenSave &o : open_saves)
    if (o.tmp.empty()) {
      o.tmp = s->tmp, o.target = s->path;
      return;
    }
}

void note_closed(const char *tmp) {
  const std::lock_guard<std::mutex> hold(open_saves_lock);
  for (OpenSave &o : open_saves)
    if (!o.tmp.empty() && o.tmp == tmp) {
      o.tmp.clear(), o.target.clear();
      return;
    }
}

}  // namespace

bool (*kelm_save_fault)(const char *path, KelmSaveStep step) = nullptr;
int (*kelm_save_sync)(int fd) = ::fsync;

int kelm_save_abandon_all(void (*abandoned)(const char *target)) {
  const std::lock_guard<std::mutex> hold(open_saves_lock);
  int n = 0;
  for (OpenSave &o : open_saves) {
    if (o.tmp.empty()) continue;
    ::unlink(o.tmp.c_str());
    if (abandoned) abandoned(o.target.c_str());
    o.tmp.clear(), o.target.clear();
    n++;
  }
  return n;
}

bool kelm_save_temp_name(const char *name, bool *stale) {
  if (stale) *stale = false;
  if (const char *slash = name ? std::strrchr(name, '/') : nullptr) name = slash + 1;
  const char *tmp = name ? std::strstr(name, kTempMark) : nullptr;
  while (tmp && std::strstr(tmp + 1, kTempMark)) tmp = std::strstr(tmp + 1, kTempMark);  // the last one
  if (!tmp || tmp == name) return false;
  const char *p = tmp + kTempMarkLen;
  long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9' && digits < 10; p++, digits++) pid = pid * 10 + (*p - '0');
  if (digits == 0 || *p++ != '-' || !(*p >= '0' && *p <= '9')) return false;
  while (*p >= '0' && *p <= '9') p++;
  if (*p) return false;
  // kill with no signal asks only whether the process is there (EPERM: it is, another user's)
  if (stale)
    *stale = pid > 0 && pid != static_cast<long>(getpid()) && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
             errno == ESRCH;
  return true;
}

bool kelm_save_temp_orphaned(const char *path) {
  bool stale = false;
  if (!path || !kelm_save_temp_name(path, &stale)) return false;
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool orphaned = false;
  // A save holds its temporary locked from the moment it is made: one no save holds was left by
  // a save cut short. Only in the instant between its creation and its lock is a temporary
  // unheld, and then still empty: an empty one is taken only once its process is gone.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    orphaned = st.st_size > 0 || stale;
  ::close(fd);
  return orphaned;
}

namespace {

int sweep_stale_temps(const std::string &folder, int depth, int *budget) {
  DIR *d = ::opendir(folder.c_str());
  if (!d) return 0;
  int removed = 0;
  // each folder is closed before its sub-folders are entered, so however deep the tree, the
  // sweep holds one folder open at a time
  std::vector<std::string> below;
  while (const dirent *e = ::readdir(d)) {
    if (--*budget < 0) break;
    if (e->d_name[0] == '.') continue;
    std::string path = kelm_join_path(folder, e->d_name);
    if (kelm_save_temp_name(e->d_name)) {
      removed += kelm_save_temp_orphaned(path.c_str()) && ::unlink(path.c_str()) == 0;
      continue;
    }
    struct stat st;
    if (depth > 0 && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) below.push_back(std::move(path));
  }
  ::closedir(d);
  for (const std::string &path : below) removed += sweep_stale_temps(path, depth - 1, budget);
  return removed;
}

}  // namespace

int kelm_remove_stale_save_temps(const char *folder, int depth) {
  int budget = 50000;
  return folder && *folder ? sweep_stale_temps(folder, depth, &budget) : 0;
}

int kelm_save_begin(KelmSave *s, const char *path, int mode) {
  s->f = nullptr;
  s->tmp[0] = 0;
  s->path[0] = 0;
  if (!path || !*path || !kelm_is_legal_filename(path)) return -1;
  // Only a file is replaced: the rename would put one in place of a pipe, socket, device or
  // folder that stands at the path, and whoever was to meet it there would not find it again.
  if (const KelmHostKind there = kelm_host_kind(path); there != KELM_HOST_NONE && there != KELM_HOST_FILE)
    return -1;
  const int len = std::snprintf(s->path, sizeof s->path, "%s", path);
  if (len >= static_cast<int>(sizeof s->path)) return -1;
  const int fd = create_temporary(s, mode);
  if (fd < 0) return -1;
  // A given mode is the file's exactly, whatever the umask took away; otherwise the
  // replacement keeps the old file's permissions (a private file stays private).
  struct stat old {};
  if (mode >= 0)
    (void)::fchmod(fd, static_cast<mode_t>(mode & 07777));
  else if (::stat(s->path, &old) == 0)
    (void)::fchmod(fd, old.st_mode & 07777);
  FILE *h = ::fdopen(fd, "wb");
  if (h) s->f = static_cast<KelmFile *>(kelm_calloc(sizeof(KelmFile)));
  if (!s->f) {
    if (h)
      std::fclose(h);
    else
      ::close(fd);
    ::unlink(s->tmp);
    return -1;
  }
  s->f->kind = KELM_FILE_DISK;
  s->f->handle = h;
  note_open(s);
  return 0;
}

namespace {

bool save_failed_at(const char *path, KelmSaveStep step) {
  return kelm_save_fault && kelm_save_fault(path, step);
}

// Writes out, syncs and closes the temporary file; true when every step went well. `hold`
// receives a second descriptor of it (or -1) that keeps its lock until it is in place.
bool finish_temporary(KelmSave *s, int *hold) {
  FILE *h = s->f->handle;
  // A write that failed left the stream's error flag; the flush may still fail on what the
  // buffer held, and only a sync tells whether the disk took it.
  bool ok = h && !std::ferror(h) && !save_failed_at(s->path, KELM_SAVE_WRITE);
  ok = ok && std::fflush(h) == 0 && !std::ferror(h) && !save_failed_at(s->path, KELM_SAVE_FLUSH);
  ok = ok && kelm_save_sync(fileno(h)) == 0 && !save_failed_at(s->path, KELM_SAVE_SYNC);
  // The lock outlives the stream on a second descriptor, up to the rename: a sweep never takes
  // the finished temporary in between.
  *hold = h ? ::dup(fileno(h)) : -1;
  // Closed whatever went before; a failed close can lose what the host still held.
  if (h) ok = std::fclose(h) == 0 && !save_failed_at(s->path, KELM_SAVE_CLOSE) && ok;
  kelm_free(s->f);
  s->f = nullptr;
  return ok;
}

// Puts the finished temporary at `path` only where no entry stands: 0 done, 1 the name is
// taken, -1 failed. A hard link is made in one step or not at all; a host that has none gets
// an empty file made exclusively, which the temporary then replaces.
int place_temporary_new(const char *tmp, const char *path) {
  if (::link(tmp, path) == 0) {
    ::unlink(tmp);
    return 0;
  }
  if (errno == EEXIST) return 1;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return -1;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  ::close(fd);
  if (std::rename(tmp, path) == 0) return 0;
  ::unlink(path);
  return -1;
}

}  // namespace

int kelm_save_commit(KelmSave *s) {
  if (!s->f) return -1;
  int hold = -1;
  bool ok = finish_temporary(s, &hold);
  ok = ok && !save_failed_at(s->path, KELM_SAVE_RENAME) && std::rename(s->tmp, s->path) == 0;
  if (!ok) ::unlink(s->tmp);
  if (hold >= 0) ::close(hold);
  note_closed(s->tmp);
  return ok ? 0 : -1;
}

int kelm_save_commit_new(KelmSave *s, const char *(*name)(int n, void *context), void *context) {
  if (!s->f) return -1;
  int hold = -1;
  bool ok = finish_temporary(s, &hold), placed = false;
  for (int n = 0; ok && !placed; n++) {
    const char *path = name ? name(n, context) : nullptr;
    if (!path || !*path || std::strlen(path) >= sizeof s->path || !kelm_is_legal_filename(path) ||
        save_failed_at(path, KELM_SAVE_RENAME)) {
      ok = false;
      break;
    }
    const int r = place_temporary_new(s->tmp, path);
    if (r < 0) ok = false;
    if (r == 0) {
      placed = true;
      std::memcpy(s->path, path, std::strlen(path) + 1);
    }
  }
  if (!placed) ::unlink(s->tmp);
  if (hold >= 0) ::close(hold);
  note_closed(s->tmp);
  return placed ? 0 : -1;
}

namespace {

struct OneName {
  const char *path;
  bool taken;
};

const char *one_name(int n, void *context) {
  auto *o = static_cast<OneName *>(context);
  if (n == 0) return o->path;
  o->taken = true;
  return nullptr;
}

}  // namespace

int kelm_save_commit_new(KelmSave *s) {
  char path[sizeof s->path];
  std::memcpy(path, s->path, sizeof path);
  OneName o{path, false};
  const int r = kelm_save_commit_new(s, one_name, &o);
  if (r != 0 && o.taken) errno = EEXIST;
  return r;
}

void kelm_save_abort(KelmSave *s) {
  if (!s->f) return;
  if (s->f->handle) std::fclose(s->f->handle);
  kelm_free(s->f);
  s->f = nullptr;
  ::unlink(s->tmp);
  note_closed(s->tmp);
}

int kelm_save_bytes(const char *path, const void *data, size_t size, int mode) {
  return kelm_save_with(
      path, [&](KelmFile *f) { return size == 0 || (data && std::fwrite(data, 1, size, f->handle) == size); },
      mode);
}

int kelm_save_move(const char *from, const char *to) {
  if (!from) return -1;
  if (to && *to && kelm_is_legal_filename(to) && std::rename(from, to) == 0) return 0;
  ::unlink(from);
  return -1;
}
