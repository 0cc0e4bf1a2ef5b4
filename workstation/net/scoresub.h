// Score channels: up to 16 cached high-score tables, each named after a cart and a key, with
// their items sorted best first and one item per user. Items come from the channel service's
// replies; processes read them through `_scoresub` and hold references that keep a channel
// cached. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "workstation/lua/lua.h"

constexpr int kMaxScoresubs = 16;
constexpr int kScoresubRefs = 4;

struct scoresub;

// The channel "cart-key" (or the full name when given), created when missing; none when the
// name is missing or longer than 127 characters (a cut name could collide with another).
scoresub *get_scoresub(const char *cart, const char *key, const char *full_name);
int scoresubs_count();
int scoresub_item_count(const scoresub *sub);
// Adds the records of a service reply to the channel; a malformed record is skipped, and a
// length of 0 or one past the reply's end ends the scan.
void scoresub_digest_reply(scoresub *sub, const std::string &reply);
void add_scoresub_reference(scoresub *sub, int64_t pid);
void remove_scoresub_refrences(int64_t pid);

// The channel's cart part for a process: "hub://name-3..." gives "name", an empty cart id
// "_dev", others "_" and the cart id up to its first "-". Cart names keep only
// [A-Za-z0-9_-]; anything else gives "".
std::string scoresub_cart_name(const char *prog, const char *lid, bool modified_system);

// The Lua global `_scoresub`.
void scoresub_add_public_c_functions(tvlua::lua_State *L);
