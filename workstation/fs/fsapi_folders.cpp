// Status, listings and folders: fstat, the host identity of a file, what a cart's saves reach
// (_cart_state, _keep, _kept, _carts_held), ls, mkdir and the delete.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/share.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace tvfs {

int lua54_fstat(lua_State *L) {
  const char *arg = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (arg == nullptr || !sandbox_allows(arg, Access::read)) return 0;
  BufferPtr np(normalise_tarvolin_path(arg));
  if (np == nullptr) return 0;
  const char *path = to_cstr(np.get());
  if (tvq_path_kind(path) != CART_NONE) flush_dirty_mounts_immediately();
  // The size is the host's (or the RAM record's): the file itself is never read, whatever
  // its size. The fast form asks for the file itself, past a mount at the path (a cart file).
  if (lua_toboolean(L, 2)) {
    flush_dirty_mounts_immediately();
    if (const int64_t size = pfile_size64(path, 1); size >= 0) {
      lua_pushstring(L, "file");
      lua_pushinteger(L, size);
      return 2;
    }
  }
  // A pipe, socket or device is shown with its kind, and never opened.
  if (const KelmHostKind host = pdisk_host_kind(path, 0); host > KELM_HOST_FOLDER) {
    lua_pushstring(L, kelm_host_kind_name(host));
    lua_pushinteger(L, 0);
    lua_pushnil(L);
    return 3;
  }
  // An entry the host will not open or list is still there, with its kind, as ls shows it.
  const int entry = pdisk_directory_exists(path, 1) ? ENTRY_FOLDER
                    : pdisk_file_exists(path)       ? ENTRY_FILE
                                                    : pdisk_entry_kind(path);
  if (entry == ENTRY_NONE) return 0;
  const char *kind = entry == ENTRY_FOLDER ? "folder" : "file";
  lua_pushstring(L, kind);
  lua_pushinteger(L, std::max<int64_t>(pfile_size64(path, 0), 0));
  const char *desc = get_mount_description(path);
  if (desc != nullptr)
    lua_pushstring(L, desc);
  else
    lua_pushnil(L);
  return 3;
}

// What the host knows a file or folder by: device, inode, size and the times of its last
// write and change, as one text that is another once the entry is written, or replaced by
// another of the same name. Nothing for what is held in memory (RAM folders, what a cart
// holds) or not there. A cart file's own identity, past the cart mounted at its path.
int lua54_fid(lua_State *L) {
  const char *arg = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (arg == nullptr || !sandbox_allows(arg, Access::read)) return 0;
  int kind = MOUNT_NONE;
  const int saved = block_automounting;
  block_automounting = 1;
  BufferPtr origin(resolve_to_origin(arg, &kind, 1));
  block_automounting = saved;
  struct stat st;
  if (origin == nullptr || origin->length == 0 || kind != MOUNT_HOST ||
      lstat(to_cstr(origin.get()), &st) != 0)
    return 0;
  char id[160];
  snprintf(id, sizeof id, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
           static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
           static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  lua_pushstring(L, id);
  return 1;
}

// Whether what is written into the cart holding a path reaches its file: nothing when it does;
// else a word ("damaged", "gone", "changed") and why not. A second argument true takes a file
// changed on the drive as the one to replace (the person said so), and answers for it anew.
int lua54_cart_state(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows(path, Access::write)) return 0;
  const char *kind = nullptr;
  std::string why = cart_write_obstacle(path, lua_toboolean(L, 2) != 0, &kind);
  // a picture cart its writer refused holds what its file does not
  if (kind == nullptr && !(why = cart_form_held(path)).empty()) kind = "too large";
  if (kind == nullptr) return 0;
  lua_pushstring(L, kind);
  lua_pushlstring(L, why.data(), why.size());
  return 2;
}

// Keeps the person's work: the bytes written whole to a new file at path, or, where a file,
// folder or link has that name, at the first free of "<stem>_2<ext>", "<stem>_3<ext>" ... so
// that no kept file is ever written over. The name made; or nil and why not.
int lua54_keep(lua_State *L) {
  const char *path = string_arg(L, 1);
  size_t n = 0;
  const char *bytes = string_arg(L, 2, &n);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || bytes == nullptr) return 0;
  const auto refuse = [L](const std::string &why) {
    lua_pushnil(L);
    lua_pushlstring(L, why.data(), why.size());
    return 2;
  };
  if (const std::string why = name_refusal(path, Use::make); !why.empty()) return refuse(why);
  if (!sandbox_allows(path, Access::write)) return refuse(kNoAccess);
  if (const std::string why = link_refusal(path); !why.empty()) return refuse(why);
  // a cart that takes no change keeps no copy inside it either
  if (const std::string why = cart_write_obstacle(path); !why.empty()) return refuse(why);
  BufferPtr folded(normalise_tarvolin_path(path));
  if (folded == nullptr) return refuse(kWriteFailed);
  const std::string kept = keep_file(reinterpret_cast<const char *>(folded->data),
                                     reinterpret_cast<const uint8_t *>(bytes), static_cast<int64_t>(n));
  if (kept.empty()) {
    // (a folder whose share has no room for it says so, naming the setting)
    const std::string full = share_take_refusal();
    return refuse(full.empty() ? std::string("could not keep a copy at ") + path : full);
  }
  lua_pushlstring(L, kept.data(), kept.size());
  return 1;
}

// The name of the copy the machine kept of the file at path (or of the cart holding it) as it
// was written over, and second the file it keeps, told once, so the editor that saved it can
// say where its original went; nothing when none was kept since it was last asked.
int lua54_kept(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows(path, Access::write)) return 0;
  std::string of;
  const std::string kept = take_kept_note(path, &of);
  if (kept.empty()) return 0;
  lua_pushlstring(L, kept.data(), kept.size());
  lua_pushlstring(L, of.data(), of.size());
  return 2;
}

// The carts holding changes that cannot be written to their files, which the machine keeps in
// the per-user folder's "unsaved" when it ends: a list of { path = cart, why = reason }, and
// that host folder. A sandboxed process hears only of the carts it may write, and not of the
// host folder.
int lua54_carts_held(lua_State *L) {
  const std::vector<HeldCart> held = carts_held_back();
  lua_createtable(L, static_cast<int>(held.size()), 0);
  lua_Integer n = 0;
  for (const HeldCart &h : held) {
    if (!sandbox_allows(h.path.c_str(), Access::write)) continue;
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, h.path.data(), h.path.size());
    lua_setfield(L, -2, "path");
    lua_pushlstring(L, h.why.data(), h.why.size());
    lua_setfield(L, -2, "why");
    lua_seti(L, -2, ++n);
  }
  if (cproc != nullptr && cproc->sandboxed) return 1;
  char folder[1024];
  host_appdata_path("unsaved", folder);
  lua_pushstring(L, folder);
  return 2;
}

int lua54_ls(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) path = "/";
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (!sandbox_allows(path, Access::read)) return 0;
  if (const int n = pflist(path, L, nullptr); n > 0) return n;
  // a folder the host will not let the machine list: nil and why, never an empty listing
  const std::string why = unreadable(path);
  return why.empty() ? 0 : push_bad_path(L, why.c_str(), 1, "ls: ");
}

namespace {

// mkdir answers with one of three texts, which callers compare: "mkdir: no path", "mkdir:
// directory already exists" and, for every other folder it does not make, "mkdir failed". Why
// it was not made follows the last as a second result (a name against the rule, a link, a file
// in its place, what should hold it, the host's reason), for the person to read.
int push_mkdir_failed(lua_State *L, const std::string &why) {
  lua_pushstring(L, "mkdir failed");
  if (why.empty()) return 1;
  lua_pushlstring(L, why.data(), why.size());
  return 2;
}

}  // namespace

int lua54_mkdir(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) return push_refusal(L, "mkdir: no path");
  if (const char *why = bad_path_arg(L, 1)) return push_mkdir_failed(L, why);
  if (const std::string why = name_refusal(path, Use::make_folder); !why.empty())
    return push_mkdir_failed(L, why);
  if (!sandbox_allows(path, Access::write)) return push_mkdir_failed(L, kNoAccess);
  if (const std::string why = link_refusal(path); !why.empty()) return push_mkdir_failed(L, why);
  if (const std::string why = pdisk_host_obstacle(path, 0, false); !why.empty())
    return push_mkdir_failed(L, why);
  if (pdisk_directory_exists(path, 1)) return push_refusal(L, "mkdir: directory already exists");
  // a cart that takes no changes takes no folder either, which it could only hold in memory
  if (const std::string why = cart_change_obstacle(path); !why.empty()) return push_mkdir_failed(L, why);
  // (a folder costs the host a block, held to the share of the folder it lands in as it is made)
  errno = 0;
  if (pmkdir(path) == 0) return 0;
  // why it was not made: no room in its folder's share, a file in its place, what should hold
  // it, or the host's reason
  const int error = errno;
  if (error == EDQUOT)
    if (const std::string why = share_take_refusal(); !why.empty()) return push_mkdir_failed(L, why);
  if (pdisk_entry_kind(path) == ENTRY_FILE)
    return push_mkdir_failed(L, shown_path(path) + " is there already as a file");
  if (const std::string why = holder_refusal(path); !why.empty()) return push_mkdir_failed(L, why);
  return push_mkdir_failed(L, error != 0 ? host_reason(error) : std::string());
}

// Nothing when the path is gone (or was never there), else why not: a folder still holding
// entries (the count includes those no listing shows: names no path can name, links), or
// anything else that is still there afterwards, with the host's reason when it gave one (a
// folder it will not let the machine list, a file or folder in a folder it may not change). Whether the
// path is gone is asked of the host afresh, so no failure passes as done.
int lua54_fdelete(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) return 0;
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 0, "delete: ");
  if (!sandbox_allows(path, Access::write)) return push_refusal(L, "delete: permission denied");
  // A link is no file or folder of the drive's own (listings leave it out): neither it nor
  // what lies through it is deleted, and the caller hears so, never a success.
  if (const std::string link = pdisk_link_on_path(path); !link.empty()) {
    BufferPtr np(normalise_tarvolin_path(path));
    const bool itself = np != nullptr && link == to_cstr(np.get());
    lua_pushfstring(L, "delete: %s is a link: %s", link.c_str(),
                    itself ? "not deleted" : "nothing is deleted through it");
    return 1;
  }
  // nor is anything deleted from a cart that takes no changes: the delete would live only in
  // memory, while the cart's file keeps the entry
  if (const std::string why = cart_change_obstacle(path); !why.empty())
    return push_refusal(L, why, "delete: ");
  // (what goes leaves room in the share of its folder, given back by the file layer)
  int error = 0;
  delete_path(path, &error);
  // a folder the host kept for another reason than what it holds (its parent may not be
  // changed) says that reason, as a file does
  const bool held_by_entries = error == 0 || error == ENOTEMPTY || error == EEXIST;
  if (held_by_entries && pdisk_directory_exists(path, 1) != 0) {
    Listing *l = create_listing();
    LeftOut hidden;
    if (l != nullptr) pflist(path, nullptr, l, &hidden);
    const int left = (l != nullptr ? l->count : 0) + hidden.count();
    destroy_listing(l);
    lua_pushfstring(L, "delete: could not delete %s: %d %s left in it", path, left,
                    left == 1 ? "entry" : "entries");
    return 1;
  }
  if (pdisk_entry_kind(path) != ENTRY_NONE) {
    if (error != 0)
      lua_pushfstring(L, "delete: could not delete %s: %s", path, host_reason(error).c_str());
    else
      lua_pushfstring(L, "delete: could not delete %s", path);
    return 1;
  }
  return 0;
}

}  // namespace tvfs
