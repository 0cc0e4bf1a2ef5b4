// The session table, its file and the user-data cache. Main thread only.
#include "workstation/net/session.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "engine/disk.h"
#include "engine/save.h"
#include "workstation/fs/htable.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lmachine.h"
#include "workstation/net/gurl.h"
#include "workstation/net/netconf.h"

namespace {

session sessions_table[kMaxSessions];
int sessions = 0;
int active_session = -1;
bool loaded = false;  // the file is read before the first use, so a change never overwrites it unread
// User id to the rest of its public data line. A fixed table: a reply naming more users than
// fit leaves the others out instead of growing the cache without bound.
tvfs::htable *mavuser_htable;
constexpr int kUserCacheSlots = 0x20000;

tvfs::htable *user_cache() {
  if (mavuser_htable == nullptr) mavuser_htable = tvfs::create_htable(kUserCacheSlots);
  return mavuser_htable;
}

// User-data replies still being read, oldest first, each with whether the sessions' users it
// left out are to be asked for once it is read.
struct UdatReply {
  KeptReply reply;
  bool ask_missing;
};
std::deque<UdatReply> &udat_replies = *new std::deque<UdatReply>;

int64_t cache_bytes() {
  const tvfs::htable *t = user_cache();
  return int64_t{t->key_store->length} + t->value_store->length;
}

bool fetched_many = false;  // kept over reboots for the whole run
int64_t fetch_many_t = 0;
// When each missing user was last requested, so a user the service does not know is not asked
// for again after every reply.
std::unordered_map<std::string, int64_t> &single_requests = *new std::unordered_map<std::string, int64_t>;
// The users whose cached line a session put there (its name and icon as given on this machine)
// and the service has not sent since: sandboxed programs see only what the service publishes.
std::unordered_set<std::string> &session_lines = *new std::unordered_set<std::string>;
constexpr int64_t kUdatRetryMs = 17000;
constexpr size_t kSingleRequestsKept = 4096;

bool field_byte(unsigned char c) { return c != '|' && c >= 32 && c <= 127; }

// A field may not hold what would end it early or start another line of the file, nor be
// longer than the file's reader takes back (it would come back empty).
bool clean_field(const char *s, size_t size) {
  if (s == nullptr) return true;
  if (strlen(s) > size - 2) return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p != 0; p++)
    if (!field_byte(*p)) return false;
  return true;
}

void sessions_path(char *out) { host_appdata_path("user_sessions.txt", out); }

void copy_field(char *dst, size_t size, const char *src) {
  const size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Names and icons of the sessions whose users the cache knows.
void refresh_sessions_from_cache() {
  for (int i = 0; i < sessions; i++) {
    const char *line = mavuser_cached(sessions_table[i].user_id);
    if (line == nullptr) continue;
    const char *cur = line;
    char field[512];
    get_fragment(line, 80, &cur, field);  // the date
    get_fragment(line, 80, &cur, field);
    copy_field(sessions_table[i].name, sizeof sessions_table[i].name, field);
    get_fragment(line, 512, &cur, field);
    copy_field(sessions_table[i].data, sizeof sessions_table[i].data, field);
  }
}

}  // namespace

void get_fragment(const char *text, int size, const char **cursor, char *out) {
  const char *start = *cursor;
  const char *end = start;
  while (*end != 0 && field_byte(static_cast<unsigned char>(*end))) end++;
  const size_t len = static_cast<size_t>(end - start);
  const size_t limit = static_cast<size_t>(size < 512 ? size : 512) - 1;
  if (len < limit) {
    memcpy(out, start, len);
    out[len] = '\0';
  } else {
    out[0] = '\0';
  }
  // An overlong field is stepped over too: staying put would hand its text to the next field.
  *cursor = *end != 0 ? end + 1 : end;
  (void)text;
}

void load_sessions() {
  loaded = true;
  sessions = 0;
  active_session = -1;
  char path[1024];
  sessions_path(path);
  FILE *f = fopen(path, "r");
  if (f == nullptr) return;
  char line[1024];
  while (sessions < kMaxSessions && fgets(line, sizeof line, f) != nullptr) {
    const size_t n = strlen(line);
    if (n < 5 || n > 999) continue;
    session &s = sessions_table[sessions];
    memset(&s, 0, sizeof s);
    const char *cur = line;
    char field[512];
    get_fragment(line, 80, &cur, field);
    copy_field(s.user_id, sizeof s.user_id, field);
    get_fragment(line, 80, &cur, field);
    s.flags = static_cast<int32_t>(strtol(field, nullptr, 10));
    get_fragment(line, 80, &cur, field);
    copy_field(s.login_token, sizeof s.login_token, field);
    get_fragment(line, 80, &cur, field);
    copy_field(s.name, sizeof s.name, field);
    get_fragment(line, 512, &cur, field);
    copy_field(s.data, sizeof s.data, field);
    if (s.flags & 1) active_session = sessions;
    sessions++;
  }
  fclose(f);
}

// Saved readable only by the user: the file holds login tokens.
bool save_sessions() {
  char path[1024];
  sessions_path(path);
  return kelm_save_with(
             path,
             [](KelmFile *f) {
               for (int i = 0; i < sessions; i++) {
                 const session &s = sessions_table[i];
                 if (fprintf(f->handle, "%s|%d|%s|%s|%s|\n", s.user_id, s.flags, s.login_token, s.name,
                             s.data) < 0)
                   return false;
               }
               return true;
             },
             0600) == 0;
}

int add_or_modify_session(const char *user_id, int flags, const char *login_token, const char *name,
                          const char *data) {
  if (user_id == nullptr) return 2;
  if (!loaded) load_sessions();
  if (!clean_field(user_id, 80) || !clean_field(login_token, 80) || !clean_field(name, 80) ||
      !clean_field(data, 512))
    return 2;
  session *s = get_session_by_user_id(user_id);
  if (s == nullptr) {
    if (sessions >= kMaxSessions) return 1;
    if (name == nullptr || login_token == nullptr || flags == -1) return 2;
    s = &sessions_table[sessions++];
    memset(s, 0, sizeof *s);
  }
  snprintf(s->user_id, sizeof s->user_id, "%s", user_id);
  if (flags >= 0) {
    for (int i = 0; i < sessions; i++) sessions_table[i].flags &= ~1;
    s->flags = flags;
    active_session = (flags & 1) != 0 ? static_cast<int>(s - sessions_table) : -1;
  }
  if (login_token != nullptr) snprintf(s->login_token, sizeof s->login_token, "%s", login_token);
  if (name != nullptr) snprintf(s->name, sizeof s->name, "%s", name);
  if (data != nullptr) snprintf(s->data, sizeof s->data, "%s", data);
  const std::string cached =
      data != nullptr ? "2026-03-10 00:00:00|" + std::string(s->name) + "|" + s->data + "|" : "";
  // An unwritten file keeps its old sessions: the table keeps the change for this run instead
  // of reading them back.
  const bool saved = save_sessions();
  if (saved) load_sessions();
  if (data != nullptr && tvfs::htable_insert_str(user_cache(), user_id, cached.c_str()) == 0)
    session_lines.insert(user_id);
  return saved ? 0 : 3;
}

void delete_session(const char *user_id) {
  if (user_id == nullptr) return;
  if (!loaded) load_sessions();
  // The active session moves with its record, and none is active once it is gone: an unwritten
  // file is not read back, so the index has to hold for the table as it is now.
  int kept = 0, active = -1;
  for (int i = 0; i < sessions; i++) {
    if (strcmp(sessions_table[i].user_id, user_id) == 0) continue;
    if (i == active_session) active = kept;
    sessions_table[kept++] = sessions_table[i];
  }
  sessions = kept;
  active_session = active;
  if (save_sessions()) load_sessions();
}

namespace {

bool line_byte(unsigned char c) { return c >= 32 && c <= 127; }

// One line of a reply: "user_id|rest" stores the rest under the user id. False when the cache
// could not keep it: past its bytes, or no free slot among the id's candidates.
bool store_line(std::string_view line) {
  if (line.size() < 8) return true;
  const size_t bar = line.find('|');
  if (bar == std::string_view::npos) return true;
  const std::string key(line.substr(0, bar));
  const std::string_view value = line.substr(bar + 1);
  tvfs::htable *t = user_cache();
  uint64_t len = 0;
  // The same line again (a bulk reply repeated) takes no more of the cache.
  if (const char *cached = tvfs::htable_get(t, key.c_str(), &len);
      cached != nullptr && len == value.size() && memcmp(cached, value.data(), value.size()) == 0) {
    session_lines.erase(key);  // the service publishes it as it is
    return true;
  }
  if (cache_bytes() + static_cast<int64_t>(line.size()) + 10 > kUserCacheBytesMax) return false;
  if (tvfs::htable_insert(t, key.c_str(), value.data(), static_cast<int>(value.size())) != 0) return false;
  session_lines.erase(key);
  return true;
}

// Reads the reply's lines from where its reader stopped, within the budget; true when the
// reply is done: read to its end, or cut after kUdatReplyLines lines, which the log tells, as it
// tells the lines the cache could not keep. A line runs to the next byte outside 32..127; one
// longer than kUdatLineMax is stepped over in pieces (a place that follows a line byte is
// inside a line) and left out.
bool digest_lines(std::string_view reply, KeptReply &r, ReplyBudget &budget) {
  while (r.at < reply.size()) {
    if (!budget.left()) return false;
    const char *p = reply.data() + r.at;
    if (!line_byte(static_cast<unsigned char>(*p))) {
      r.at++;
      budget.bytes--;
      continue;
    }
    const bool inside = r.at > 0 && line_byte(static_cast<unsigned char>(p[-1]));
    const size_t scan = std::min<size_t>(reply.size() - r.at, kUdatLineMax + 1);
    size_t n = 0;
    while (n < scan && line_byte(static_cast<unsigned char>(p[n]))) n++;
    if (!inside) {
      if (r.steps == kUdatReplyLines) {
        klog("user data: a reply was cut after %lld lines\n", static_cast<long long>(r.steps));
        break;
      }
      r.steps++;
      if (n > static_cast<size_t>(kUdatLineMax) || !store_line(std::string_view(p, n))) r.dropped++;
    }
    r.at += n;
    budget.spend(static_cast<int64_t>(n));
  }
  if (r.dropped > 0)
    klog("user data: %lld lines of a reply were left out (too long, or the cache is full)\n",
         static_cast<long long>(r.dropped));
  refresh_sessions_from_cache();
  return true;
}

void udat_reply(gurl_job *job) {
  if (!net_reply_done(job, "user data")) return;
  // A long enough bulk reply ends the repetition at once, before it has been read.
  if (job->url.find("many=1") != std::string::npos && gurl_result(job).size() > 100) fetched_many = true;
  udat_replies.push_back(UdatReply{KeptReply(job), true});
}

void request_bulk() {
  fetch_many_t = net_stamp();
  if (config.network_access == 0) return;  // with network access off nothing is sent, user data included
  gurl_get(net_url(net_hosts.web, "api/udat.php?many=1").c_str(), udat_reply);
}

void connect_reply(gurl_job *job);

// Asks the channel service for the session's endpoint with its voknet token, unless the
// endpoint is fresh or was asked for within the last 30 s.
void request_endpoint(session *s) {
  if (!token_is_old(s->endpoint_time, 121) || !token_is_old(s->endpoint_request_time, 30)) return;
  net_post_connect(s->voknet_token, "voknet/" + std::string(s->user_id), connect_reply);
  s->endpoint_request_time = net_stamp();
}

// "scoresub:" and the score-channel token, then a line of a seven-character label and the
// session's own (voknet) token. The endpoint is asked for as soon as the tokens come, along
// with the score channels' own connects, rather than an upkeep (60 frames) later.
void key_reply(gurl_job *job) {
  if (!net_reply_done(job, "session keys")) return;
  const std::string r = gurl_response(job);
  if (!r.starts_with("scoresub:")) return;
  const size_t lf = r.find('\n');
  if (lf == std::string::npos || r.size() < lf + 8) return;
  const std::string first = r.substr(0, lf);  // the token keeps its "scoresub:" label
  std::string second = r.substr(lf + 8);
  if (!second.empty() && second.back() == '\n') second.pop_back();
  if (!net_reply_value(first) || !net_reply_value(second)) return;
  session *s = get_active_session();
  if (s == nullptr || !reply_names_user(first, s->user_id)) return;
  snprintf(s->scoresub_token, sizeof s->scoresub_token, "%s", first.c_str());
  snprintf(s->voknet_token, sizeof s->voknet_token, "%s", second.c_str());
  s->token_time = net_stamp();
  request_endpoint(s);
}

// The session's endpoint; only one on the configured channel host is taken, since the voknet
// token is later sent to it.
void connect_reply(gurl_job *job) {
  if (!net_reply_done(job, "session endpoint")) return;
  const std::string r = gurl_response(job);
  session *s = get_active_session();
  if (s == nullptr || !reply_names_user(r, s->user_id)) return;
  if (!r.starts_with("https_endpoint:")) return;
  const size_t lf = r.find('\n');
  const std::string ep(net_base(r.substr(15, lf == std::string::npos ? std::string::npos : lf - 15)));
  if (!net_reply_value(ep) || !url_within(ep, net_hosts.channel)) return;
  snprintf(s->endpoint, sizeof s->endpoint, "%s", ep.c_str());
  s->endpoint_time = net_stamp();
}

constexpr char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded";

}  // namespace

bool token_is_old(int64_t time, int seconds) {
  return time == 0 || net_now() - time > static_cast<int64_t>(seconds) * 1000;
}

void update_session(session *s) {
  if (s == nullptr || config.network_access == 0) return;
  if (token_is_old(s->token_time, 127) && token_is_old(s->token_request_time, 30)) {
    // Form fields are percent-encoded: a "&" in a token cannot add a field.
    const std::string body =
        "token=" + net_percent_encode(s->login_token) + "&user_id=" + net_percent_encode(s->user_id);
    gurl_req(net_url(net_hosts.web, "api/get_kat.php").c_str(), key_reply, GURL_POST, body.data(),
             body.size(), kFormHeader, sizeof kFormHeader, kNetTokenReplyLimit);
    s->token_request_time = net_stamp();
  }
  if (s->token_time != 0) request_endpoint(s);
}

void mavuser_init() {
  tvfs::destroy_htable(mavuser_htable);
  mavuser_htable = tvfs::create_htable(kUserCacheSlots);
  single_requests.clear();
  session_lines.clear();
  net_read_settings();
  load_sessions();
  // The bulk request goes out with the first frame's network work instead of now: the system
  // applies the user's network setting in its first slice, and a user who switched the network
  // off must not have it sent.
  fetch_many_t = 0;
}

void mavuser_fetch_many(int force) {
  if (fetched_many) return;
  if (!force && fetch_many_t != 0 && net_now() - fetch_many_t < kUdatRetryMs) return;
  request_bulk();
}

bool mavuser_fetched_many() { return fetched_many; }

void mavuser_forget_run() {
  fetched_many = false;
  fetch_many_t = 0;
}

namespace {

// Asks the service for one user's line, unless that user was asked for within the retry period.
void request_user(const char *user_id, const Process *owner) {
  const int64_t now = net_now();
  auto it = single_requests.find(user_id);
  if (config.network_access == 0 || (it != single_requests.end() && now - it->second < kUdatRetryMs)) return;
  // A process asks within its share of the downloads; past it, the user is asked for at a
  // later call.
  if (!gurl_share_left(owner)) return;
  // The id goes into the query percent-encoded, so it cannot add parameters.
  gurl_job *job = gurl_get_job(gurl_get(
      net_url(net_hosts.web, "api/udat.php?user_id=" + net_percent_encode(user_id)).c_str(), udat_reply));
  if (job == nullptr) return;
  gurl_set_owner(job, owner);
  // The times of the requests that are past their retry period are forgotten, so asking for
  // ever new ids does not make the table grow without end.
  if (single_requests.size() >= kSingleRequestsKept)
    std::erase_if(single_requests, [now](const auto &r) { return now - r.second >= kUdatRetryMs; });
  single_requests[user_id] = net_stamp();
}

}  // namespace

const char *mavuser_get(const char *user_id, const Process *owner) {
  if (const char *line = mavuser_cached(user_id)) return line;
  request_user(user_id, owner);
  return nullptr;
}

const char *mavuser_published(const char *user_id) {
  const char *line = mavuser_cached(user_id);
  return line != nullptr && !session_lines.contains(user_id) ? line : nullptr;
}

const char *mavuser_public(const char *user_id, const Process *owner) {
  if (const char *line = mavuser_published(user_id)) return line;
  request_user(user_id, owner);
  return nullptr;
}

session *get_active_session() {
  if (!loaded) load_sessions();
  if (config.network_access == 0 || active_session < 0 || active_session >= sessions) return nullptr;
  return &sessions_table[active_session];
}

const char *get_session(int index) {
  if (!loaded) load_sessions();
  return index >= 0 && index < sessions ? sessions_table[index].user_id : nullptr;
}

session *get_session_by_user_id(const char *user_id) {
  if (!loaded) load_sessions();
  for (int i = 0; i < sessions; i++)
    if (strcmp(sessions_table[i].user_id, user_id) == 0) return &sessions_table[i];
  return nullptr;
}

int num_sessions() {
  if (!loaded) load_sessions();
  return sessions;
}

const char *mavuser_cached(const char *user_id) { return tvfs::htable_get(user_cache(), user_id); }

bool mavuser_store_reply(std::string_view reply, bool bulk) {
  KeptReply r(nullptr);
  ReplyBudget all{INT64_MAX, INT64_MAX};
  digest_lines(reply, r, all);
  return bulk && reply.size() > 100;
}

void mavuser_read_replies() {
  ReplyBudget budget{kUdatLinesPerCall, kUdatBytesPerCall};
  while (!udat_replies.empty()) {
    UdatReply &u = udat_replies.front();
    if (!digest_lines(u.reply.bytes(), u.reply, budget)) return;
    const bool ask = u.ask_missing;
    udat_replies.pop_front();
    // Every session user must reach the cache, whether or not the reply named them; each
    // missing one is asked for on its own, at most once per retry period.
    if (ask)
      for (int i = 0; i < sessions; i++) mavuser_get(sessions_table[i].user_id);
  }
}

int mavuser_replies_waiting() { return static_cast<int>(udat_replies.size()); }

namespace {

using namespace tvlua;

const char *opt_string(lua_State *L, int i) {
  return lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : nullptr;
}

// Sandboxed code may not add, replace or delete accounts.
int l_modify_user_session(lua_State *L) {
  const char *user_id = opt_string(L, 1);
  if (user_id == nullptr || (cproc != nullptr && cproc->sandboxed)) return 0;
  // an integer outside the flags' range leaves every flag alone, as -1 does, rather than wrap
  // (to -2, which would delete)
  const lua_Integer f = lua_type(L, 2) == LUA_TNUMBER ? lua_tointeger(L, 2) : 0;
  const int flags = f >= INT32_MIN && f <= INT32_MAX ? static_cast<int>(f) : -1;
  if (flags == -2) {
    delete_session(user_id);
    return 0;
  }
  if (add_or_modify_session(user_id, flags, opt_string(L, 3), opt_string(L, 4), opt_string(L, 5)) == 1) {
    lua_pushstring(L, "too many accounts");
    return 1;
  }
  return 0;
}

void push_udat(lua_State *L, const char *user_id, const char *name, const char *icon) {
  lua_newtable(L);
  lua_pushstring(L, user_id);
  lua_setfield(L, -2, "user_id");
  lua_pushstring(L, name);
  lua_setfield(L, -2, "username");
  lua_pushstring(L, icon);
  lua_setfield(L, -2, "icon_b64");
}

// A sandboxed caller gets a user's public name and icon, as the service publishes them, and
// nothing of the sessions: not which accounts this machine holds, nor a name or icon given here.
int l_fetch_udat(lua_State *L) {
  const char *user_id = opt_string(L, 1);
  if (user_id == nullptr) return 0;
  spend_cpu(32);
  const bool sandboxed = cproc != nullptr && cproc->sandboxed;
  if (const char *line = sandboxed ? mavuser_public(user_id, cproc) : mavuser_get(user_id, cproc)) {
    const char *cur = line;
    char date[512], name[512], icon[512];
    get_fragment(line, 80, &cur, date);
    get_fragment(line, 80, &cur, name);
    get_fragment(line, 512, &cur, icon);
    push_udat(L, user_id, name, icon);
    return 1;
  }
  if (sandboxed) return 0;
  if (const session *s = get_session_by_user_id(user_id)) {
    push_udat(L, user_id, s->name, s->data);
    return 1;
  }
  return 0;
}

}  // namespace

void session_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"_fetch_udat", l_fetch_udat},
      {"fetch_udat", l_fetch_udat},
      {"_modify_user_session", l_modify_user_session},
  };
  api_set_globals(L, globals);
}
