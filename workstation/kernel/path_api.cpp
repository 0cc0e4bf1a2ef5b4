// System API: the working folder, path folding and mounts. The file layer sits above the
// kernel, so every path goes through the kernel's services (services.h).
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace {

constexpr size_t kPwdMax = sizeof Process::pwd - 1;  // 256: longer raw text is refused
constexpr size_t kFolderMax = 255;                   // a folded working folder

// A string argument (numbers converted), or NULL.
const char *text_arg(lua_State *L, int idx) {
  const int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, idx) : nullptr;
}

// Pushes the buffer's text and returns 1; 0 for NULL.
int push_path(lua_State *L, Buffer *b) {
  if (b == nullptr) return 0;
  lua_pushlstring(L, reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
  return 1;
}

// A path that names no file (a NUL would cut it short, folding would drop a name) is refused
// with nil and the reason, as fullpath refuses it, never folded onto another path.
int collapse(lua_State *L, int trace) {
  const char *path = text_arg(L, 1);
  if (path == nullptr) return 0;
  if (const char *why = bad_path_arg(L, 1)) {
    lua_pushnil(L);
    lua_pushstring(L, why);
    return 2;
  }
  // The trace goes to standard output, which the person reads in the host's terminal: a
  // sandbox's controls are shown there as '?' (the folding traces through host_print).
  BufferPtr b(file_services.collapse_path(path, static_cast<int>(strlen(path)) + 1, trace));
  return push_path(L, b.get());
}

constexpr const char *kNulInPath = "bad path: it holds a NUL character";

}  // namespace

const char *bad_path_reason(const char *s, size_t len) {
  if (s == nullptr) return nullptr;
  if (memchr(s, 0, len) != nullptr) return kNulInPath;
  size_t run = 0;
  for (size_t i = 0; i < len; i++) {
    run = s[i] == '/' ? 0 : run + 1;
    if (run >= kPathSegmentMax) return "bad path: a name of 255 characters or more";
  }
  return nullptr;
}

const char *bad_path_arg(lua_State *L, int idx) {
  if (lua_type(L, idx) != LUA_TSTRING) return nullptr;
  size_t len = 0;
  const char *s = lua_tolstring(L, idx, &len);
  return bad_path_reason(s, len);
}

int lua54_pwd(lua_State *L) {
  if (cproc == nullptr) return 0;
  lua_pushstring(L, cproc->pwd);
  return 1;
}

// cd's one answer to every failure, word for word, so a program that compares it (`if cd(p) ==
// "path not found"`) reads each failure as one. Why it failed is the caller's to find out where
// a person reads it (the terminal looks at the path itself). Success returns nothing.
int refuse_cd(lua_State *L) {
  lua_pushstring(L, "path not found");
  return 1;
}

// Whether `p` may make `folder` (canonical) its working folder. A sandboxed program goes only
// where its files are, /system, its own folder and the folders above it, so that no other
// folder of the drive can be found by trying to enter it.
static bool sandbox_may_enter(const Process *p, std::string_view folder) {
  if (!p->sandboxed || folder == "/") return true;
  auto under = [](std::string_view path, std::string_view top) {
    return path.starts_with(top) && (path.size() == top.size() || path[top.size()] == '/');
  };
  return under(folder, "/system") || under(p->home_prog, folder) ||
         file_services.sandbox_may_write(p->home_prog, std::string(folder).c_str()) != 0;
}

int lua54_cd(lua_State *L) {
  Process *p = cproc;
  const char *path = text_arg(L, 1);
  if (p == nullptr || path == nullptr) return 0;
  // The raw form keeps any text (a name too long to fold is refused when a path joins it),
  // but not one a NUL would cut short, nor one longer than the working folder holds.
  const bool raw = lua_toboolean(L, 2);
  if (const char *why = bad_path_arg(L, 1); why == kNulInPath || (why != nullptr && !raw))
    return refuse_cd(L);
  if (raw) {
    const size_t n = strlen(path);
    if (n > kPwdMax) return refuse_cd(L);
    memcpy(p->pwd, path, n + 1);
    return 0;
  }
  // an illegal path is a failure too, never a silent success
  BufferPtr b(file_services.normalise_tarvolin_path(path));
  if (b == nullptr) return refuse_cd(L);
  const char *folded = to_cstr(b.get());
  if (!sandbox_may_enter(p, folded) || !file_services.directory_exists(folded)) return refuse_cd(L);
  // A folder the working folder cannot hold is refused, never cut to another folder's path.
  const size_t n = strlen(folded);
  if (n > kFolderMax) return refuse_cd(L);
  memcpy(p->pwd, folded, n + 1);
  return 0;
}

int lua54_fullpath(lua_State *L) {
  const char *path = text_arg(L, 1);
  if (path == nullptr) return 0;
  // cut at the NUL, the answer would name another file (a name too long to fold gets no
  // canonical form either, below)
  if (bad_path_arg(L, 1) == kNulInPath) return 0;
  if (strstr(path, "://") != nullptr) {
    lua_pushstring(L, path);  // an address such as https://..., left as it is
    return 1;
  }
  BufferPtr b(file_services.normalise_tarvolin_path(path));
  return push_path(L, b.get());
}

int lua54_normalise_userland_path(lua_State *L) { return collapse(L, 0); }

int lua54_norm(lua_State *L) { return collapse(L, 1); }

int lua54_mount(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) return 0;
  // a sandboxed program may not graft other parts of the tree (or the host's) into view
  if (cproc == nullptr) return 0;
  if (cproc->sandboxed) {
    lua_pushstring(L, "mount: permission denied: a sandboxed program mounts nothing");
    return 1;
  }
  for (int idx = 1; idx <= 2; idx++) {
    if (const char *why = bad_path_arg(L, idx)) {
      lua_pushfstring(L, "mount: %s", why);
      return 1;
    }
  }
  const char *why = file_services.mount_p_path(lua_tostring(L, 1), lua_tostring(L, 2));
  if (why == nullptr) return 0;
  lua_pushstring(L, why);
  return 1;
}
