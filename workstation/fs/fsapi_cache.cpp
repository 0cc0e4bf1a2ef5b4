// The per-user download cache: _cache_store and _cache_fetch, on host files cache/a/b whose
// components a process names, each one plain file name (is_cache_component).

#include <cstdio>
#include <cstring>
#include <string>

#include "workstation/fs/fsapi_internal.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace tvfs {

namespace {

constexpr int kCacheMinBytes = 512;
constexpr int kCacheMaxVersion = 32;

// The host path cache/a/b (b with "%d" replaced by `version` when it is not negative); false
// when a component is refused or the path does not fit.
bool cache_path(const char *a, const char *b, int version, char *out) {
  char folder[KELM_PATH_MAX];
  host_appdata_path("cache", folder);
  if (folder[0] == 0) return false;
  char name[KELM_PATH_MAX];
  if (version >= 0) {
    const char *at = strstr(b, "%d");
    snprintf(name, sizeof name, "%.*s%d%s", static_cast<int>(at - b), b, version, at + 2);
  } else {
    snprintf(name, sizeof name, "%s", b);
  }
  return kelm_join_path(kelm_join_path(folder, a).c_str(), name, out);
}

}  // namespace

int lua54_cache_store(lua_State *L) {
  const char *a = string_arg(L, 1);
  const char *b = string_arg(L, 2);
  size_t len = 0;
  const char *data = string_arg(L, 3, &len);
  char path[KELM_PATH_MAX];
  const bool sandboxed = cproc != nullptr && cproc->sandboxed;  // the cache serves every program
  // a NUL would cut a component short, so the bytes would land under another name
  if (sandboxed || bad_path_arg(L, 1) != nullptr || bad_path_arg(L, 2) != nullptr || a == nullptr ||
      b == nullptr || data == nullptr || !is_cache_component(a, 0) || !is_cache_component(b, 0) ||
      !cache_path(a, b, -1, path))
    return 0;
  char folder[KELM_PATH_MAX];
  host_appdata_path("cache", folder);
  kelm_mkdir(folder);
  if (!kelm_join_path(folder, a, folder)) return 0;  // (the whole path was found to fit above)
  kelm_mkdir(folder);
  kelm_save_bytes(path, data, len);  // a failed save leaves the old file and is silent
  return 0;
}

int lua54_cache_fetch(lua_State *L) {
  // The cache holds what the person fetched, for every program: none of it is a sandbox's.
  if (cproc != nullptr && cproc->sandboxed) return 0;
  const char *a = string_arg(L, 1);
  const char *b = string_arg(L, 2);
  const bool versioned = lua_toboolean(L, 3);
  if (a == nullptr || b == nullptr || bad_path_arg(L, 1) != nullptr || bad_path_arg(L, 2) != nullptr ||
      !is_cache_component(a, 0) || !is_cache_component(b, versioned ? 1 : 0))
    return 0;
  char path[KELM_PATH_MAX];
  bool found = false;
  for (int v = versioned ? kCacheMaxVersion : -1; v >= (versioned ? 0 : -1) && !found; v--)
    found = cache_path(a, b, v, path) && kelm_file_exists(path);
  if (!found) return 0;
  BufferPtr contents(create_buffer_from_file(path));
  if (contents == nullptr || contents->length < kCacheMinBytes) return 0;
  push_buffer(L, contents.get());
  return 1;
}

int is_cache_component(const char *s, int versioned) {
  const size_t n = strlen(s);
  if (n == 0 || n >= 128 || strcmp(s, ".") == 0 || strcmp(s, "..") == 0) return 0;
  int formats = 0;
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    if (versioned && c == '%' && s[i + 1] == 'd') {
      formats++, i++;
      continue;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return 0;
  }
  return versioned ? formats == 1 : 1;
}

}  // namespace tvfs
