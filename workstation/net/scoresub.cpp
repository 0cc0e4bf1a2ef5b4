// The channel cache, reply records and the `_scoresub` global.
#include "workstation/net/scoresub.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>

#include "workstation/kernel/api.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lmachine.h"
#include "workstation/net/gurl.h"
#include "workstation/net/netconf.h"
#include "workstation/net/session.h"

struct ScoreItem {
  std::string user_id;
  double score = 0;
  uint64_t time = 0;
  std::string content;
  uint64_t seq = 0;  // arrival: among equal scores and times the earlier comes first
};

namespace {

// Best first: the higher score, then the older record, then the earlier arrival. A score that
// is not a number ranks below every other, so the order stays one order.
struct BestFirst {
  static double rank(double score) { return std::isnan(score) ? -INFINITY : score; }
  bool operator()(const ScoreItem &a, const ScoreItem &b) const {
    const double x = rank(a.score), y = rank(b.score);
    if (x != y) return x > y;
    if (a.time != b.time) return a.time < b.time;
    return a.seq < b.seq;
  }
};

using ScoreItems = std::set<ScoreItem, BestFirst>;

}  // namespace

struct scoresub {
  char name[128] = {};
  ScoreItems items;  // sorted on insertion, so reading needs no sort
  std::unordered_map<std::string, ScoreItems::const_iterator> by_user;
  int64_t item_bytes = 0;  // what the items hold, counted as kScoresubItemBytes describes
  uint64_t next_seq = 0;
  std::deque<KeptReply> replies;  // downloads and post answers still to be read, oldest first
  ScoreItem outgoing;
  int32_t outgoing_count = 0;
  int32_t fetch_requested = 0;
  int64_t since = 0;
  int64_t last_connect_request = 0;  // the full clock: 32 bits would wrap after 24.8 days
  char token_user_id[256] = {};
  char channel_token[256] = {};
  char endpoint[256] = {};
  int64_t token_time = 0, token_request_time = 0;
  int64_t created = 0, last_access = 0;
  int64_t tree = 0;  // the program tree of the process that asked for it first; 0 the machine
  int64_t references[kScoresubRefs] = {};
  bool reference_refused = false;
  // Why the last download or post failed ("" once one succeeds): the processes that read the
  // channel are told. A reply too large for the jobs is not asked for again at once, since the
  // same records would come again: the next download waits `backoff_ms`, doubled each time.
  std::string failure;
  int64_t backoff_ms = 0, retry_after = 0;
};

namespace {

std::unique_ptr<scoresub> subptr[kMaxScoresubs];
int scoresubs = 0;
int64_t last_score_sub_fetch_t = 0;  // the last post or download of any channel; 0 none

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

uint64_t read_hex(const char *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = v << 4 | static_cast<uint64_t>(hex_digit(p[i]));
  return v;
}

int64_t item_bytes(size_t user_id, size_t content) {
  return static_cast<int64_t>(user_id + content) + kScoresubItemOverhead;
}

void remove_item(scoresub *sub, ScoreItems::const_iterator it) {
  sub->item_bytes -= item_bytes(it->user_id.size(), it->content.size());
  sub->by_user.erase(it->user_id);
  sub->items.erase(it);
}

// Adds a record's item within the channel's bounds, which keep its best items: a better one
// pushes the lowest out, and one lower than all when the channel is full is left out. How many
// items that costs (pushed out, or the new one left out).
int64_t add_item(scoresub *sub, ScoreItem item) {
  if (auto old = sub->by_user.find(item.user_id); old != sub->by_user.end()) {
    if (old->second->score >= item.score) return 0;  // the user's better record stays
    remove_item(sub, old->second);
  }
  const int64_t bytes = item_bytes(item.user_id.size(), item.content.size());
  if (bytes > kScoresubBytesMax) return 1;
  item.seq = sub->next_seq++;
  int64_t lost = 0;
  while (!sub->items.empty() && (sub->items.size() >= static_cast<size_t>(kScoresubItemsMax) ||
                                 sub->item_bytes + bytes > kScoresubBytesMax)) {
    const auto lowest = std::prev(sub->items.end());
    if (!BestFirst()(item, *lowest)) return lost + 1;
    remove_item(sub, lowest);
    lost++;
  }
  sub->since = static_cast<int64_t>(item.time);
  sub->item_bytes += bytes;
  const auto at = sub->items.insert(std::move(item)).first;
  sub->by_user.emplace(at->user_id, at);
  return lost;
}

// One record of L bytes at p: 0, or the code of what is malformed; `lost` counts the items the
// channel's bounds cost.
int digest_score_line(scoresub *sub, const char *p, size_t len, int64_t *lost) {
  ScoreItem item;
  item.time = read_hex(p + 9, 16);
  const char *end = p + len;
  const char *semi = static_cast<const char *>(memchr(p + 26, ';', len - 26));
  if (semi == nullptr) return 2;
  const char *bar = static_cast<const char *>(memchr(semi + 1, '|', static_cast<size_t>(end - semi - 1)));
  if (bar == nullptr) return 3;
  if (p[len - 1] != '\n') return 5;
  // an item too large for any channel is not copied at all
  if (item_bytes(static_cast<size_t>(semi - p - 26), static_cast<size_t>(end - 1 - bar - 1)) >
      kScoresubBytesMax) {
    (*lost)++;
    return 0;
  }
  item.user_id.assign(p + 26, semi);
  item.score = strtod(std::string(semi + 1, bar).c_str(), nullptr);
  item.content.assign(bar + 1, end - 1);
  *lost += add_item(sub, std::move(item));
  return 0;
}

// Reads the reply's records from where its reader stopped, within the budget; true when the
// reply is done: read to its end (a length of 0 or one past the end ends it too), or cut at
// kScoresubReplySteps records, which the log tells, as it tells the records the channel's
// bounds left out.
bool digest_records(scoresub *sub, std::string_view reply, KeptReply &r, ReplyBudget &budget) {
  for (;;) {
    if (r.at > reply.size() || reply.size() - r.at < 8) break;
    const char *p = reply.data() + r.at;
    if (memchr(p, '\0', 8) != nullptr) break;
    const size_t len = read_hex(p, 8);
    if (len == 0 || len > reply.size() - r.at) break;  // nothing past the reply's end is read
    if (r.steps == kScoresubReplySteps) {
      klog("scoresub: the reply for %s was cut after %lld records\n", sub->name,
           static_cast<long long>(r.steps));
      break;
    }
    if (!budget.left()) return false;
    r.steps++;
    if (len > 30) r.malformed[digest_score_line(sub, p, len, &r.dropped)]++;
    r.at += len;
    budget.spend(static_cast<int64_t>(len));
  }
  // One line for all the malformed records of a reply, with their count for each code.
  std::string codes;
  int64_t bad = 0;
  for (int code = 1; code < 8; code++)
    if (r.malformed[code] != 0) {
      codes += (codes.empty() ? " " : ", ") + std::to_string(code) + " (" +
               std::to_string(r.malformed[code]) + (r.malformed[code] == 1 ? " record)" : " records)");
      bad += r.malformed[code];
    }
  if (bad > 0) printf("** digest_score_line returned%s for %s\n", codes.c_str(), sub->name);
  if (r.dropped > 0)
    klog("scoresub: %s is full: it keeps its best %zu items; %lld were pushed out or left out by a reply\n",
         sub->name, sub->items.size(), static_cast<long long>(r.dropped));
  return true;
}

// Reads waiting replies of the channel, oldest first, within the budget.
void digest_replies(scoresub *sub, ReplyBudget &budget) {
  while (!sub->replies.empty()) {
    KeptReply &r = sub->replies.front();
    if (!digest_records(sub, r.bytes(), r, budget)) return;
    sub->replies.pop_front();
  }
}

bool cart_char(unsigned char c) { return isalnum(c) || c == '_' || c == '-'; }

}  // namespace

scoresub *get_scoresub(const char *cart, const char *key, const char *full_name, const Process *asker) {
  char name[256];
  if (full_name != nullptr)
    snprintf(name, sizeof name, "%s", full_name);
  else if (cart != nullptr && key != nullptr)
    snprintf(name, sizeof name, "%s-%s", cart, key);
  else
    return nullptr;
  if (strlen(name) > 127) return nullptr;
  const int64_t now = net_now();
  for (int i = 0; i < scoresubs; i++)
    if (strcmp(subptr[i]->name, name) == 0) {
      subptr[i]->last_access = now;
      return subptr[i].get();
    }
  // the oldest created goes, or the asker's own oldest when its program is past its share
  int gone = scoresubs == kMaxScoresubs ? 0 : -1;
  if (asker != nullptr) {
    int held = 0, own_oldest = -1;
    for (int i = 0; i < scoresubs; i++)
      if (subptr[i]->tree == asker->tree && held++ == 0) own_oldest = i;
    if (!share_allows(asker, kMaxScoresubs, scoresubs, held) && own_oldest >= 0) gone = own_oldest;
  }
  if (gone >= 0) {
    for (int i = gone; i < scoresubs - 1; i++) subptr[i] = std::move(subptr[i + 1]);
    scoresubs--;
  }
  subptr[scoresubs] = std::make_unique<scoresub>();
  subptr[scoresubs]->created = subptr[scoresubs]->last_access = now;
  subptr[scoresubs]->tree = asker != nullptr ? asker->tree : 0;
  memcpy(subptr[scoresubs]->name, name, strlen(name) + 1);  // at most 127 characters, checked above
  return subptr[scoresubs++].get();
}

int scoresubs_count() { return scoresubs; }
int scoresub_item_count(const scoresub *sub) { return static_cast<int>(sub->items.size()); }

void scoresub_digest_reply(scoresub *sub, std::string_view reply) {
  KeptReply r(nullptr);
  ReplyBudget all{INT64_MAX, INT64_MAX};
  digest_records(sub, reply, r, all);
}

int scoresub_replies_waiting() {
  int n = 0;
  for (int i = 0; i < scoresubs; i++) n += static_cast<int>(subptr[i]->replies.size());
  return n;
}

void add_scoresub_reference(scoresub *sub, int64_t pid) {
  for (int64_t r : sub->references)
    if (r == pid) return;
  for (int64_t &r : sub->references)
    if (r == 0) {
      r = pid;
      return;
    }
  sub->reference_refused = true;
}

void remove_scoresub_references(int64_t pid) {
  int kept = 0;
  for (int i = 0; i < scoresubs; i++) {
    bool used = false;
    for (int64_t &r : subptr[i]->references) {
      if (r == pid) r = 0;
      used = used || r != 0;
    }
    used = used || subptr[i]->reference_refused;
    if (used) subptr[kept++] = std::move(subptr[i]);
  }
  for (int i = kept; i < scoresubs; i++) subptr[i].reset();
  scoresubs = kept;
}

uint32_t scoresub_check_value(double score, std::string_view name, std::string_view user_id,
                              std::string_view content) {
  using C = ScoresubCheck;
  // The integer part, clamped to what converts without overflow.
  const double t = std::trunc(std::clamp(score, -9.2e18, 9.2e18));
  uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
  for (std::string_view part : {name, user_id, content}) {
    uint32_t factor = C::kFactor0;
    for (unsigned char b : part) {
      v = (factor * (b * C::kMul + C::kAdd) * v) ^ C::kMask;
      factor += C::kFactorStep;
    }
  }
  return v;
}

int scoresub_post(const char *cart, const char *key, const char *content, int content_len, double score) {
  if (cart == nullptr || key == nullptr) return 1;
  scoresub *sub = get_scoresub(cart, key, nullptr);
  if (sub == nullptr) return 1;
  const session *s = get_active_session();
  if (s == nullptr) return 2;
  if (!std::isfinite(score)) return 3;
  if (sub->outgoing_count != 0) return 0;  // one post waits at a time
  const size_t len = content != nullptr && content_len > 0 ? static_cast<size_t>(content_len) : 0;
  sub->outgoing = ScoreItem{s->user_id, score, 0, std::string(content != nullptr ? content : "", len)};
  sub->outgoing_count = 1;
  return 0;
}

void scoresub_fetch(const char *cart, const char *key) {
  if (scoresub *sub = get_scoresub(cart, key, nullptr)) sub->fetch_requested = 1;
}

namespace {

constexpr int64_t kScoresubBackoffFirstMs = 60000, kScoresubBackoffMostMs = 600000;

// Posts and downloads are answered alike: records for the channel named at the URL's end.
void records_reply(gurl_job *job) {
  const bool done = net_reply_done(job, "scoresub");
  if (!done && job->state != GURL_FAILED) return;
  const size_t slash = job->url.rfind('/');
  if (slash == std::string::npos) return;
  scoresub *sub = get_scoresub(nullptr, nullptr, job->url.c_str() + slash + 1);
  if (sub == nullptr) return;
  if (done) {
    sub->failure.clear();
    sub->backoff_ms = sub->retry_after = 0;
    sub->replies.emplace_back(job);  // read over the following frames
    return;
  }
  sub->failure = "scores: " + gurl_failure(job);
  if (job->too_large.load()) {
    sub->backoff_ms = std::clamp(sub->backoff_ms * 2, kScoresubBackoffFirstMs, kScoresubBackoffMostMs);
    sub->retry_after = net_now() + sub->backoff_ms;
  }
}

// The value after `label` up to a line feed or the end; empty when missing or refused.
std::string labelled_value(const std::string &r, const char *label) {
  const size_t at = r.find(label);
  if (at == std::string::npos) return "";
  const size_t from = at + strlen(label);
  const size_t lf = r.find('\n', from);
  std::string v = r.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
  return net_reply_value(v) ? v : "";
}

// The channel's endpoint (only one on the configured channel host: the channel token goes
// there) and its token, for the active session's user.
void connect_reply(gurl_job *job) {
  if (!net_reply_done(job, "scoresub connect")) return;
  const std::string_view body = job->body.view();
  const size_t at = body.find("scoresub/");
  if (at == std::string::npos) return;
  const size_t from = at + 9;
  const size_t quote = body.find('"', from);
  const std::string name(body.substr(from, quote == std::string::npos ? std::string::npos : quote - from));
  if (name.size() > 255) return;
  scoresub *sub = get_scoresub(nullptr, nullptr, name.c_str());
  const session *s = get_active_session();
  if (sub == nullptr || s == nullptr) return;
  const std::string r = gurl_response(job);
  if (!reply_names_user(r, s->user_id)) return;
  // A reply without an endpoint keeps the one the channel has; one naming an endpoint off the
  // channel host is refused whole, since the token would be sent there.
  if (r.find("https_endpoint:") != std::string::npos) {
    const std::string endpoint = labelled_value(r, "https_endpoint:");
    if (endpoint.empty() || !url_within(endpoint, net_hosts.channel)) return;
    snprintf(sub->endpoint, sizeof sub->endpoint, "%s", endpoint.c_str());
  }
  const std::string token = labelled_value(r, "new_token:");
  if (token.empty()) return;
  snprintf(sub->channel_token, sizeof sub->channel_token, "%s", token.c_str());
  snprintf(sub->token_user_id, sizeof sub->token_user_id, "%s", s->user_id);
  sub->token_time = net_stamp();
}

std::string hex_text(std::string_view bytes) {
  std::string out;
  char h[3];
  for (unsigned char c : bytes) {
    snprintf(h, sizeof h, "%02x", c);
    out += h;
  }
  return out;
}

void serve(scoresub *sub, const session *s) {
  const int64_t now = net_now();
  const std::string url = net_url(sub->endpoint, "channel/scoresub/" + std::string(sub->name));
  if (sub->endpoint[0] == '\0' || strcmp(sub->token_user_id, s->user_id) != 0) {
    if (sub->last_connect_request != 0 && now - 4999 <= sub->last_connect_request) return;
    if (token_is_old(s->token_time, 127)) return;
    sub->last_connect_request = net_stamp();
    net_post_connect(s->scoresub_token, "scoresub/" + std::string(sub->name), connect_reply);
    sub->token_request_time = net_stamp();
    return;
  }
  if (sub->outgoing_count != 0) {
    const ScoreItem item = std::move(sub->outgoing);
    sub->outgoing = ScoreItem{};
    sub->outgoing_count = 0;
    if (item.user_id != sub->token_user_id) {
      printf("** item key doesn't match sub->user_id: %s %s\n", item.user_id.c_str(), sub->token_user_id);
      return;
    }
    char head[11];
    snprintf(head, sizeof head, "%02x%08x", 10,
             scoresub_check_value(item.score, sub->name, item.user_id, item.content));
    // Every digit of the score, so the service reads back exactly the value the check covers.
    char score[40];
    snprintf(score, sizeof score, "%.17g", item.score);
    const std::string body = std::string("{\"score\":") + score + ",\"content_hex\":\"" +
                             hex_text(std::string(head) + item.content) + "\"}";
    const std::string auth = std::string("Authorization: ") + sub->channel_token;
    gurl_req(url.c_str(), records_reply, GURL_POST, body.data(), body.size(), auth.c_str(), auth.size() + 1);
    last_score_sub_fetch_t = net_stamp();
    return;
  }
  if (sub->fetch_requested != 0 && (last_score_sub_fetch_t == 0 || now - last_score_sub_fetch_t > 1999) &&
      (sub->retry_after == 0 || now >= sub->retry_after)) {
    std::string headers = std::string(kNetJsonHeader) + '\0' + "Authorization: " + sub->channel_token + '\0';
    const std::string body = "{\"since\":" + std::to_string(sub->since) + "}";
    gurl_req(url.c_str(), records_reply, GURL_POST, body.data(), body.size(), headers.data(), headers.size());
    sub->fetch_requested = 0;
    last_score_sub_fetch_t = net_stamp();
  }
}

}  // namespace

void scoresub_update() {
  // Replies that came are read whether or not a session is active now.
  ReplyBudget budget{kScoresubStepsPerCall, kScoresubBytesPerCall};
  for (int i = 0; i < scoresubs && budget.left(); i++) digest_replies(subptr[i].get(), budget);
  const session *s = get_active_session();
  if (s == nullptr) return;
  for (int i = 0; i < scoresubs; i++) serve(subptr[i].get(), s);
}

std::string scoresub_cart_name(const char *prog, const char *lid, bool modified_system) {
  std::string name;
  if (strncmp(prog, "hub://", 6) == 0)
    name.assign(prog + 6, strcspn(prog + 6, "-."));
  else if (lid[0] == '\0')
    name = "_dev";
  else if (lid[0] == '_')
    name.assign(lid, strcspn(lid, "-"));
  else
    name.assign("_").append(lid, strcspn(lid, "-"));
  if (modified_system && name[0] != '_') name = "_" + name;
  // The cart name becomes part of the channel's address, so a name with any character but letters,
  // digits, '_' and '-' gets no channel.
  for (unsigned char c : name)
    if (!cart_char(c)) return "";
  return name;
}

namespace {

using namespace tvlua;

int l_scoresub(lua_State *L) {
  size_t klen = 0;
  const char *k = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &klen) : nullptr;
  if (k == nullptr || klen > 40) return 0;
  std::string key(k, klen);
  for (char &c : key) {
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (!(islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return 0;
  }
  if (cproc == nullptr) return 0;
  const std::string cart =
      scoresub_cart_name(cproc->prog, cproc->lid, app_run.system_source != SYSTEM_FROM_DATA_FILE);
  scoresub *sub = cart.empty() ? nullptr : get_scoresub(cart.c_str(), key.c_str(), nullptr, cproc);
  if (sub == nullptr) return 0;
  if (lua_gettop(L) < 2) {
    sub->fetch_requested = 1;
  } else {
    spend_cpu(64);
    const double score = lua_type(L, 2) == LUA_TNUMBER ? lua_tonumber(L, 2) : 0;
    size_t clen = 0;
    const char *content = lua_type(L, 3) == LUA_TSTRING ? lua_tolstring(L, 3, &clen) : "";
    scoresub_post(cart.c_str(), key.c_str(), content, static_cast<int>(clen < 1024 ? clen : 1024), score);
  }
  add_scoresub_reference(sub, cproc->id);
  lua_newtable(L);
  auto item = sub->items.begin();
  for (size_t i = 0; i < 64 && item != sub->items.end(); i++, ++item) {
    const ScoreItem &it = *item;
    spend_cpu(64);
    lua_newtable(L);
    lua_pushstring(L, it.user_id.c_str());
    lua_setfield(L, -2, "user_id");
    lua_pushnumber(L, it.score);
    lua_setfield(L, -2, "score");
    if (it.content.size() > 1) {
      const size_t head = static_cast<size_t>(read_hex(it.content.data(), 2));
      if (it.content.size() >= head) {
        lua_pushlstring(L, it.content.data() + head, it.content.size() - head);
        lua_setfield(L, -2, "extra");
      }
    }
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  // the items the channel has, and why newer ones did not come
  if (sub->failure.empty()) return 1;
  lua_pushstring(L, sub->failure.c_str());
  return 2;
}

}  // namespace

void scoresub_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"_scoresub", l_scoresub},
  };
  api_set_globals(L, globals);
}
