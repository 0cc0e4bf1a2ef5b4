// The channel cache, reply records and the `_scoresub` global.
#include "workstation/net/scoresub.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "workstation/kernel/boot.h"
#include "workstation/kernel/process.h"
#include "workstation/lua/lmachine.h"
#include "workstation/net/session.h"

struct ScoreItem {
  std::string user_id;
  double score = 0;
  uint64_t time = 0;
  std::string content;
};

struct scoresub {
  char name[128] = {};
  std::vector<ScoreItem> items;  // best first; among equal scores the older record first
  ScoreItem outgoing;
  int32_t outgoing_count = 0;
  int32_t fetch_requested = 0;
  int64_t since = 0;
  int64_t references[kScoresubRefs] = {};
};

namespace {

std::unique_ptr<scoresub> subptr[kMaxScoresubs];
int scoresubs = 0;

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

void add_item(scoresub *sub, ScoreItem item) {
  auto &items = sub->items;
  for (size_t i = 0; i < items.size(); i++) {
    if (items[i].user_id != item.user_id) continue;
    if (items[i].score >= item.score) return;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  size_t at = 0;
  while (at < items.size() &&
         !(items[at].score < item.score || (items[at].score == item.score && items[at].time > item.time)))
    at++;
  sub->since = static_cast<int64_t>(item.time);
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

// One record of L bytes at p: 0, or the code of what is malformed.
int digest_score_line(scoresub *sub, const char *p, size_t len) {
  ScoreItem item;
  item.time = read_hex(p + 9, 16);
  const char *end = p + len;
  const char *semi = static_cast<const char *>(memchr(p + 26, ';', len - 26));
  if (semi == nullptr) return 2;
  const char *bar = static_cast<const char *>(memchr(semi + 1, '|', static_cast<size_t>(end - semi - 1)));
  if (bar == nullptr) return 3;
  if (p[len - 1] != '\n') return 5;
  item.user_id.assign(p + 26, semi);
  item.score = strtod(std::string(semi + 1, bar).c_str(), nullptr);
  item.content.assign(bar + 1, end - 1);
  add_item(sub, std::move(item));
  return 0;
}

bool cart_char(unsigned char c) { return isalnum(c) || c == '_' || c == '-'; }

}  // namespace

scoresub *get_scoresub(const char *cart, const char *key, const char *full_name) {
  char name[256];
  if (full_name != nullptr)
    snprintf(name, sizeof name, "%s", full_name);
  else if (cart != nullptr && key != nullptr)
    snprintf(name, sizeof name, "%s-%s", cart, key);
  else
    return nullptr;
  if (strlen(name) > 127) return nullptr;
  for (int i = 0; i < scoresubs; i++)
    if (strcmp(subptr[i]->name, name) == 0) return subptr[i].get();
  if (scoresubs == kMaxScoresubs) {  // the oldest created goes
    for (int i = 0; i < scoresubs - 1; i++) subptr[i] = std::move(subptr[i + 1]);
    scoresubs--;
  }
  subptr[scoresubs] = std::make_unique<scoresub>();
  memcpy(subptr[scoresubs]->name, name, strlen(name) + 1);  // at most 127 characters, checked above
  return subptr[scoresubs++].get();
}

int scoresubs_count() { return scoresubs; }
int scoresub_item_count(const scoresub *sub) { return static_cast<int>(sub->items.size()); }

void scoresub_digest_reply(scoresub *sub, const std::string &reply) {
  size_t pos = 0;
  while (reply.size() - pos >= 8) {
    const char *p = reply.data() + pos;
    if (memchr(p, '\0', 8) != nullptr) return;
    const size_t len = read_hex(p, 8);
    if (len == 0 || len > reply.size() - pos) return;  // nothing past the reply's end is read
    if (len > 30) {
      const int code = digest_score_line(sub, p, len);
      if (code != 0) printf("** digest_score_line returned %d\n", code);
    }
    pos += len;
  }
}

void add_scoresub_reference(scoresub *sub, int64_t pid) {
  for (int64_t r : sub->references)
    if (r == pid) return;
  for (int64_t &r : sub->references)
    if (r == 0) {
      r = pid;
      return;
    }
}

void remove_scoresub_refrences(int64_t pid) {
  int kept = 0;
  for (int i = 0; i < scoresubs; i++) {
    bool used = false;
    for (int64_t &r : subptr[i]->references) {
      if (r == pid) r = 0;
      used = used || r != 0;
    }
    if (used) subptr[kept++] = std::move(subptr[i]);
  }
  for (int i = kept; i < scoresubs; i++) subptr[i].reset();
  scoresubs = kept;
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
    name = "_" + std::string(lid, strcspn(lid, "-"));
  if (modified_system && name[0] != '_') name = "_" + name;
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
  const std::string cart = scoresub_cart_name(cproc->prog, cproc->lid, app_run.system_source != 0);
  scoresub *sub = cart.empty() ? nullptr : get_scoresub(cart.c_str(), key.c_str(), nullptr);
  if (sub == nullptr) return 0;
  if (lua_gettop(L) < 2) {
    sub->fetch_requested = 1;
  } else {
    spend_cpu(64);
    const double score = lua_type(L, 2) == LUA_TNUMBER ? lua_tonumber(L, 2) : 0;
    const session *s = get_active_session();
    // A score that is not a finite number is never posted; one post waits at a time.
    if (s != nullptr && std::isfinite(score) && sub->outgoing_count == 0) {
      size_t clen = 0;
      const char *content = lua_type(L, 3) == LUA_TSTRING ? lua_tolstring(L, 3, &clen) : "";
      sub->outgoing = ScoreItem{s->user_id, score, 0, std::string(content, clen < 1024 ? clen : 1024)};
      sub->outgoing_count = 1;
    }
  }
  add_scoresub_reference(sub, cproc->id);
  lua_newtable(L);
  const size_t n = sub->items.size() < 64 ? sub->items.size() : 64;
  for (size_t i = 0; i < n; i++) {
    const ScoreItem &it = sub->items[i];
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
  return 1;
}

}  // namespace

void scoresub_add_public_c_functions(lua_State *L) { lua_register(L, "_scoresub", l_scoresub); }
