// The file history's globals: a file as it was at a moment, its metadata then, and whether a
// location names a folder; each asks the sandbox's history check first. (The listings are
// lua54_list_retrace in fsapi_internal.h.)

#include <cstring>

#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/retrace.h"
#include "workstation/kernel/buffer.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace tvfs {

int lua54_fetch_retrace(lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 2);
  if (path == nullptr || !sandbox_allows_history(RETRACE_CONTENT, path)) return 0;
  const int flags = static_cast<int>(tvq_intp(L, 2, 0));
  int n = 0;
  {
    BufferPtr b(retrace_fetch(path));
    n = unvok_from_fetched_buffer(L, b.get(), path, flags);
  }
  return n >= 0 ? n : lua_error(L);
}

int lua54_fetch_retrace_metadata(lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows_history(RETRACE_CONTENT, path)) return 0;
  return push_metadata(L, BufferPtr(retrace_fetch(path)).get());
}

int lua54_retrace_get_attr(lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows_history(RETRACE_FOLDER_TEST, path)) return 0;
  lua_pushinteger(L, retrace_get_attr(path));
  return 1;
}

}  // namespace tvfs
