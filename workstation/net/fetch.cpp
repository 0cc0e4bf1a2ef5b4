// The Lua fetch functions: a process starts HTTP jobs and polls their results. A job belongs to
// the process that started it: other processes, and the machine's own jobs, read as unknown.
#include "workstation/net/fetch.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/path.h"
#include "engine/save.h"

#include "workstation/fs/fsapi.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lmachine.h"
#include "workstation/net/gurl.h"
#include "workstation/net/netconf.h"
#include "workstation/net/session.h"

using namespace tvlua;

namespace {

constexpr const char *kTokenHeader = "Authorization: $voknet_access_token";
// A process cannot keep more than its memory limit past the end of a slice, so no reply of
// one of its jobs may be larger than that: the download is refused (from its Content-Length
// before its body comes) instead of being received for a process that could never read it.
constexpr int64_t kFetchReplyLimit = kProcessMemoryLimit - kProcessMemoryBase;
// What the process pays for a string of a reply's bytes beside the bytes themselves.
constexpr int64_t kFetchStringOverhead = 64;

int64_t caller_id() { return cproc != nullptr ? cproc->id : 0; }

// Collects the header table's string values as NUL-terminated lines. A line break inside a
// value would start another header, so such values are dropped. The token placeholder becomes
// the active session's voknet token only for a url on that session's endpoint (same scheme,
// host and port, path under it), and never in a request of a sandboxed program, which does
// not act as the person; elsewhere it is dropped.
std::string collect_headers(lua_State *L, int index, const char *url) {
  const bool sandboxed = cproc != nullptr && cproc->sandboxed;
  std::string out;
  if (lua_type(L, index) != LUA_TTABLE) return out;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    spend_cpu(2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      size_t len = 0;
      const char *v = lua_tolstring(L, -1, &len);
      const bool line_break = memchr(v, '\r', len) != nullptr || memchr(v, '\n', len) != nullptr;
      if (!line_break && strlen(v) == len) {
        const session *s = sandboxed ? nullptr : get_active_session();
        if (strcmp(v, kTokenHeader) != 0)
          out.append(v, len + 1);
        else if (s != nullptr && s->endpoint[0] != '\0' && url_within(url, s->endpoint))
          out += std::string("Authorization: ") + s->voknet_token + '\0';
      }
    }
    lua_pop(L, 1);
  }
  return out;
}

bool name_byte(unsigned char c) { return isalnum(c) || c == '.' || c == '_' || c == '-'; }

// One plain file name: [A-Za-z0-9._-], not "." or "..", so the write stays in the cache folder.
bool plain_name(std::string_view s, bool dots) {
  if (s.empty() || s == "." || s == ".." || s.size() > 200) return false;
  for (unsigned char c : s)
    if (!name_byte(c) || (!dots && c == '.')) return false;
  return true;
}

// A relative path of plain names ("a/b/c.png"), each as plain_name allows.
bool plain_path(std::string_view s) {
  if (s.empty() || s.size() > 400) return false;
  for (size_t at = 0;;) {
    const size_t slash = s.find('/', at);
    if (!plain_name(s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at),
                    true))
      return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

}  // namespace

std::string cart_image_cache_name(const std::string &url) {
  const std::string files = net_url(net_hosts.cart_files, "");
  const std::string get_cart = net_url(net_hosts.cart_web, "hub/get_cart.php?cat=8&lid=");
  if (url.starts_with(files) && plain_path(std::string_view(url).substr(files.size())))
    return url.substr(files.size());
  if (url.starts_with(get_cart) && plain_name(std::string_view(url).substr(get_cart.size()), false))
    return url.substr(get_cart.size()) + ".tvq.png";
  return "";
}

void cart_image_cache(gurl_job *job) {
  if (job->state != GURL_DONE) return;
  const std::string name = cart_image_cache_name(job->url);
  if (name.empty()) return;
  const std::string_view r = gurl_result(job);
  if (r.size() < 512 || r.compare(1, 3, "PNG") != 0) return;
  char folder[1024];
  host_appdata_path("cache", folder);
  mkdir(folder, 0755);
  host_appdata_path("cache/carts", folder);
  mkdir(folder, 0755);
  // the file host's sub-folders become folders of the cache
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    mkdir(kelm_join_path(folder, name.substr(0, slash)).c_str(), 0755);
  const std::string path = kelm_join_path(folder, name);

  kelm_save_bytes(path.c_str(), r.data(), r.size());  // whole or not at all
}

namespace {

int l_fetch_remote(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  const std::string headers = collect_headers(L, 4, lua_tostring(L, 1));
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
  // No job can start: its program's share of the table is taken (the jobs of its processes
  // running or not yet read), or the table is full. The id -1 names no job, so a caller that checks for a
  // negative id and one that reads the reason both see it.
  gurl_job *job = nullptr;
  if (gurl_share_left(cproc)) {
    size_t blen = 0;
    const char *body = lua_type(L, 3) == LUA_TSTRING ? lua_tolstring(L, 3, &blen) : nullptr;
    // The cart cache serves every program, and a sandboxed program writes nothing into it (as
    // _cache_store is refused to it): its replies are its own, and cost the drive nothing.
    const bool sandboxed = cproc != nullptr && cproc->sandboxed;
    job = gurl_get_job(gurl_req(lua_tostring(L, 1), sandboxed ? nullptr : cart_image_cache, method, body,
                                blen, headers.data(), headers.size(), kFetchReplyLimit));
  }
  if (job == nullptr) {
    lua_pushinteger(L, -1);
    lua_pushstring(L, "too many downloads");
    return 2;
  }
  gurl_set_owner(job, cproc);
  job->polled = true;
  lua_pushinteger(L, job->id);
  return 1;
}

// Whether the calling process can keep `bytes` more past the end of its slice, after a full
// collection when what it holds now would not leave room (charged as the allocator charges an
// emergency collection).
bool caller_can_hold(lua_State *L, int64_t bytes) {
  if (cproc == nullptr || process_memory_use(cproc) + bytes <= kProcessMemoryLimit) return true;
  spend_cpu(static_cast<int32_t>(std::min<int64_t>(cproc->heap_bytes >> 7, kFrameCycles)));
  lua_gc(L, LUA_GCCOLLECT);
  return process_memory_use(cproc) + bytes <= kProcessMemoryLimit;
}

int fetch_failure(lua_State *L, const char *msg) {
  lua_pushnil(L);
  lua_pushnil(L);
  lua_pushstring(L, msg);
  return 3;
}

int l_fetch_remote_result(lua_State *L) {
  if (config.network_access == 0) return fetch_failure(L, "no network access");
  // an id is a whole number in 1 .. 2^31 - 1: no cast may make a job's id of anything else
  const lua_Integer n_id = lua_type(L, 1) == LUA_TNUMBER ? lua_tointeger(L, 1) : 0;
  gurl_job *job = n_id > 0 && n_id <= INT32_MAX ? gurl_get_job(static_cast<int32_t>(n_id)) : nullptr;
  // Only the process that started a job may read its reply, so no process reads another's downloads.
  if (job == nullptr || job->owner == 0 || job->owner != caller_id())
    return fetch_failure(L, "job not found");
  const int32_t state = job->state;
  // A reply past the size limit was refused, and one the jobs together had no room for: each
  // refusal is told apart from a failure, and "busy" says that asking again later can succeed.
  // A finished job's result reads the same for its frames (kGurlKeepTicks), however often it is
  // asked for; then the job is gone.
  // A failed job says "could not download", as every caller reads it; why follows as a fourth
  // value, and in the log, for a person to read.
  if (state == GURL_FAILED) {
    std::string why = gurl_failure(job);
    klog("download %d failed: %s\n", static_cast<int>(job->id), why.c_str());
    constexpr std::string_view kFailed = "could not download";
    if (why.compare(0, kFailed.size(), kFailed) == 0) why.erase(0, std::min(why.size(), kFailed.size() + 2));
    fetch_failure(L, "could not download");
    if (why.empty()) return 3;
    lua_pushstring(L, why.c_str());
    return 4;
  }
  if (state != GURL_DONE) return 0;
  // A result the process could not keep is refused, not made: holding it would end the process
  // for memory at the end of its slice. It stays readable once the process has made room.
  const std::string_view response = gurl_result(job);
  if (!caller_can_hold(L, static_cast<int64_t>(response.size()) + kFetchStringOverhead))
    return fetch_failure(L, "not enough memory");
  // The decoder reads the reply where it lies (the job is finished, so nothing writes it);
  // what it makes is the process's.
  Buffer view{static_cast<int64_t>(response.size()) + 1,
              reinterpret_cast<uint8_t *>(const_cast<char *>(response.data())), BUFFER_GROUP_COPY,
              static_cast<int32_t>(response.size()), 0};
  const int top = lua_gettop(L);
  const int n = tvfs::unvok_from_fetched_buffer(L, &view, job->url.c_str(), 0);
  if (n < 0) return lua_error(L);  // (no memory for the value: the reply stays the job's)
  // a body that does not decode is a failure, not a job that still runs
  if (n <= 0) {
    return fetch_failure(L, "could not decode");
  }
  // What it decodes to can be far larger than the reply (an image's bitmap): that must fit too.
  if (!caller_can_hold(L, 0)) {
    lua_settop(L, top);
    return fetch_failure(L, "not enough memory");
  }
  return n;
}

}  // namespace

void fetch_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"_fetch_remote", l_fetch_remote},
      {"_fetch_remote_result", l_fetch_remote_result},
  };
  api_set_globals(L, globals);
}
