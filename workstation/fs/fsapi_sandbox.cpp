// The sandbox's file rules: which paths a sandboxed process may read and write, checked on the
// path a call acts on (folded against the working folder, and whole), and on the path a file
// history query reads out of its argument. Every file global asks sandbox_allows or
// sandbox_allows_history before it acts; the kernel asks sandbox_may_write for the program
// path of a process a sandbox makes and for its captures.
//
// A sandboxed process reads /system, and reads and writes its own folder: the cart its program
// lies in (the path up to the first segment with a cart extension), or else the folder of its
// program when that lies deeper than one segment below "/". It never writes /system and
// reaches nothing else: not the drive's other files, other carts, /ram or the host's folders,
// nor any of them through a host link in its folder or in /system (the one check every call
// that takes a path asks, so listings and status calls refuse such a link as reads do). The
// file-history mounts made for it stay readable. Unsandboxed processes reach everything.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/path.h"
#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"

using namespace tvlua;

namespace tvfs {

bool within(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/' || folder == "/");
}

namespace {

// The canonical own folder of a sandboxed program whose program path is `home_prog`, or ""
// when it has none.
std::string own_folder(const char *home_prog) {
  if (home_prog[0] != '/') return "";  // a relative path would follow the working folder
  BufferPtr np(normalise_tarvolin_path(home_prog));
  if (np == nullptr) return "";
  const std::string prog = to_cstr(np.get());
  for (size_t end = prog.find('/', 1);; end = prog.find('/', end + 1)) {
    const std::string prefix = prog.substr(0, end);
    if (tvq_path_kind(prefix.c_str()) != CART_NONE) return prefix;
    if (end == std::string::npos) break;
  }
  const size_t slash = prog.rfind('/');
  const std::string folder = prog.substr(0, slash);
  return folder.find('/', 1) != std::string::npos ? folder : "";
}

// The host place of a folder the sandbox reaches: what its path resolves to, or past a mount at
// exactly it, the host file or folder behind the mount (a cart's file); "" when it lies in RAM.
std::string host_place(const std::string &top) {
  for (const int skip : {0, 1}) {
    int kind = MOUNT_NONE;
    BufferPtr o(resolve_to_origin(top.c_str(), &kind, skip));
    if (o->length > 0 && kind == MOUNT_HOST) return to_cstr(o.get());
  }
  return "";
}

// Whether `path` (canonical, inside `top`) stays inside `top` on the host with links followed:
// a host link in the folder (the person's) that leads out of it, to a file, a folder, or a cart
// file mounted at a path inside it, would let every call that reads through it reach what lies
// behind it. Nothing is mounted to answer.
bool stays_inside(const std::string &top, std::string_view path) {
  const int saved = block_automounting;
  block_automounting = 1;
  const std::string base = host_place(top);
  bool inside = true;
  const auto check = [&](const std::string &at, int skip) {
    int kind = MOUNT_NONE;
    BufferPtr o(resolve_to_origin(at.c_str(), &kind, skip));
    if (o->length == 0 ||
        (kind == MOUNT_HOST && !kelm_real_path_within(to_cstr(o.get()), base.c_str(), true)))
      inside = false;
  };
  if (!base.empty()) {
    check(std::string(path), 0);
    // the cart files mounted between the folder and the path, which their mounts read
    for (int i = 0; i < pmounts && inside; i++) {
      const std::string_view at = to_cstr(pmount[i].mount_point);
      if (at.size() > top.size() && within(at, top) && within(path, at)) check(std::string(at), 1);
    }
  }
  block_automounting = saved;
  return inside;
}

// Whether the sandboxed program whose program path is `home_prog` (and, for the file history's
// mounts, whose id is `id`) may reach `path`. The check reads the path as the file layer opens
// it: folded against the working folder, and whole, since a "#" and what follows it stay part
// of the name the host is asked for ("/apps/s#x/f" is a file of the folder "s#x", beside the
// folder "s", never in it).
bool sandbox_allows(const char *home_prog, int64_t id, const char *path, Access access) {
  BufferPtr np(normalise_tarvolin_path(path));
  if (np == nullptr) return false;
  const std::string_view p = to_cstr(np.get());
  // a name is text the host shows (in listings, in messages that name the file): none with a
  // control or a byte that is no UTF-8, which the part after a "#" could otherwise hold
  if (sandbox_host_text(p) != p) return false;
  if (within(p, "/system")) return access == Access::read && stays_inside("/system", p);
  const std::string home = own_folder(home_prog);
  if (!home.empty() && within(p, home)) return stays_inside(home, p);
  char history[48];
  snprintf(history, sizeof history, "/ram/retrace/%lld_", static_cast<long long>(id));
  return access == Access::read && p.substr(0, strlen(history)) == history;
}

}  // namespace

bool sandbox_allows(const char *path, Access access) {
  if (cproc == nullptr || !cproc->sandboxed) return true;
  return sandbox_allows(cproc->home_prog, cproc->id, path, access);
}

// The same for the history query `q` asked with `arg`: the check reads the path the query reads
// out of it (retrace_query_path), which the query compares as it stands with the recorded
// paths. So the path must be one the caller reaches and already folded and absolute, as those
// are (a trailing "/", which names the folder, aside): a spelling the query would read another
// way than the check is refused. A query that reads no path answers without the history.
bool sandbox_allows_history(RetraceQuery q, const char *arg) {
  if (cproc == nullptr || !cproc->sandboxed) return true;
  std::string path;
  if (!retrace_query_path(q, arg, &path)) return true;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path = "/";
  BufferPtr np(normalise_tarvolin_path(path.c_str()));
  return np != nullptr && path == to_cstr(np.get()) && sandbox_allows(path.c_str(), Access::read);
}

std::string sandbox_home(const char *home_prog) { return home_prog != nullptr ? own_folder(home_prog) : ""; }

int sandbox_may_write(const char *home_prog, const char *path) {
  return home_prog != nullptr && path != nullptr && sandbox_allows(home_prog, 0, path, Access::write) ? 1 : 0;
}

}  // namespace tvfs
