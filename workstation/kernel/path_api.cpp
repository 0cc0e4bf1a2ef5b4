// System API: the working folder, path folding and mounts. The file layer sits above the
// kernel, so every path goes through the kernel's services (services.h).
#include <cstring>
#include <memory>

#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace {

struct BufferFree {
  void operator()(Buffer *b) const { destroy_buffer(b); }
};
using OwnedBuffer = std::unique_ptr<Buffer, BufferFree>;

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

int collapse(lua_State *L, int trace) {
  const char *path = text_arg(L, 1);
  if (path == nullptr) return 0;
  OwnedBuffer b(kernel_services.collapse_path(path, static_cast<int>(strlen(path)) + 1, trace));
  return push_path(L, b.get());
}

}  // namespace

int lua54_pwd(lua_State *L) {
  if (cproc == nullptr) return 0;
  lua_pushstring(L, cproc->pwd);
  return 1;
}

int lua54_cd(lua_State *L) {
  Process *p = cproc;
  const char *path = text_arg(L, 1);
  if (p == nullptr || path == nullptr) return 0;
  if (lua_toboolean(L, 2)) {
    const size_t n = strlen(path);
    if (n > kPwdMax) return 0;  // would not fit the field: the working folder stays
    memcpy(p->pwd, path, n + 1);
    return 0;
  }
  OwnedBuffer b(kernel_services.normalise_tarvolin_path(path));
  if (b == nullptr) return 0;
  const char *folded = to_cstr(b.get());
  if (!kernel_services.directory_exists(folded)) {
    lua_pushstring(L, "path not found");
    return 1;
  }
  if (strlen(folded) <= kFolderMax) memcpy(p->pwd, folded, strlen(folded) + 1);
  return 0;
}

int lua54_fullpath(lua_State *L) {
  const char *path = text_arg(L, 1);
  if (path == nullptr) return 0;
  if (strstr(path, "://") != nullptr) {
    lua_pushstring(L, path);  // an address such as https://..., left as it is
    return 1;
  }
  OwnedBuffer b(kernel_services.normalise_tarvolin_path(path));
  return push_path(L, b.get());
}

int lua54_normalise_userland_path(lua_State *L) { return collapse(L, 0); }

int lua54_norm(lua_State *L) { return collapse(L, 1); }

int lua54_mount(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) return 0;
  // a sandboxed program may not graft other parts of the tree (or the host's) into view
  if (cproc == nullptr || cproc->sandboxed) return 0;
  const char *why = kernel_services.mount_p_path(lua_tostring(L, 1), lua_tostring(L, 2));
  if (why == nullptr) return 0;
  lua_pushstring(L, why);
  return 1;
}
