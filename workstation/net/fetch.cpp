// The Lua fetch functions: a process starts HTTP jobs and polls their results. A job belongs to
// the process that started it: other processes, and the machine's own jobs, read as unknown.
#include "workstation/net/fetch.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "workstation/fs/fsapi.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/lua/lmachine.h"
#include "workstation/net/gurl.h"

using namespace tvlua;

namespace {

constexpr const char *kTokenHeader = "Authorization: $voknet_access_token";

int64_t caller_id() { return cproc != nullptr ? cproc->id : 0; }

// Collects the header table's string values as NUL-terminated lines. A line break inside a
// value would start another header, so such values are dropped; the token placeholder is
// dropped too while there is no session endpoint to send it to.
std::string collect_headers(lua_State *L, int index) {
  std::string out;
  if (lua_type(L, index) != LUA_TTABLE) return out;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    spend_cpu(2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t len = 0;
      const char *v = lua_tolstring(L, -1, &len);
      const bool line_break = memchr(v, '\r', len) != nullptr || memchr(v, '\n', len) != nullptr;
      if (!line_break && strlen(v) == len && strcmp(v, kTokenHeader) != 0) out.append(v, len + 1);
    }
    lua_pop(L, 1);
  }
  return out;
}

int l_fetch_remote(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  const std::string headers = collect_headers(L, 4);
  if (config.network_access == 0) {
    lua_pushnil(L);
    lua_pushstring(L, "no network access");
    return 2;
  }
  int32_t method = GURL_GET;
  size_t mlen = 0;
  const char *m = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &mlen) : nullptr;
  if (m != nullptr && mlen < 32) {
    if (strcasecmp(m, "post") == 0) method = GURL_POST;
    if (strcasecmp(m, "put") == 0) method = GURL_PUT;
  }
  size_t blen = 0;
  const char *body = lua_type(L, 3) == LUA_TSTRING ? lua_tolstring(L, 3, &blen) : nullptr;
  const int id = gurl_req(lua_tostring(L, 1), nullptr, method, body, blen, headers.data(), headers.size());
  gurl_job *job = gurl_get_job(id);
  if (job != nullptr) job->owner = caller_id();
  lua_pushinteger(L, id);
  return 1;
}

int fetch_failure(lua_State *L, const char *msg) {
  lua_pushnil(L);
  lua_pushnil(L);
  lua_pushstring(L, msg);
  return 3;
}

int l_fetch_remote_result(lua_State *L) {
  if (config.network_access == 0) return fetch_failure(L, "no network access");
  const int32_t id = lua_type(L, 1) == LUA_TNUMBER ? static_cast<int32_t>(lua_tointeger(L, 1)) : 0;
  gurl_job *job = gurl_get_job(id);
  if (job == nullptr || job->owner == 0 || job->owner != caller_id())
    return fetch_failure(L, "job not found");
  const int32_t state = job->state;
  if (state == GURL_FAILED) return fetch_failure(L, "could not download");
  if (state != GURL_DONE) return 0;
  const std::string response = gurl_response(job);
  Buffer *b = create_buffer_2(static_cast<int>(response.size()), BUFFER_GROUP_COPY);
  bwrite(response.data(), 1, static_cast<int>(response.size()), b);
  const int n = tvfs::unvok_from_fetched_buffer(L, b, job->url.c_str(), 0);
  destroy_buffer(b);
  return n;
}

}  // namespace

void fetch_add_public_c_functions(lua_State *L) {
  lua_register(L, "_fetch_remote", l_fetch_remote);
  lua_register(L, "_fetch_remote_result", l_fetch_remote_result);
}
