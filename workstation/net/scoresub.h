// Score channels: up to 16 cached high-score tables, each named after a cart and a key, with
// their items sorted best first and one item per user. Items come from the channel service's
// replies; processes read them through `_scoresub` and hold references that keep a channel
// cached. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workstation/lua/lua.h"

constexpr int kMaxScoresubs = 16;
constexpr int kScoresubRefs = 4;
// A channel keeps its best items within these bounds, far above any real game's table (a
// process reads the best 64): at most kScoresubItemsMax items, holding at most
// kScoresubBytesMax, each item counted as its user id, its content and kScoresubItemOverhead.
// A better item pushes the lowest out; one lower than all when the channel is full is left out.
constexpr int kScoresubItemsMax = 65536;
constexpr int64_t kScoresubBytesMax = int64_t(8) << 20;
constexpr int64_t kScoresubItemOverhead = 96;
// A reply is read over frames, at most kScoresubStepsPerCall records and kScoresubBytesPerCall
// bytes per service call (two a frame), and cut, with a word in the log, after
// kScoresubReplySteps records: read at that pace, any reply is done within a second.
constexpr int64_t kScoresubReplySteps = 131072;
constexpr int64_t kScoresubStepsPerCall = 1024;
constexpr int64_t kScoresubBytesPerCall = int64_t(1) << 20;

struct scoresub;

// The channel "cart-key" (or the full name when given), created when missing; none when the
// name is missing or longer than 127 characters (a cut name could collide with another). A
// channel a process asks for (`asker`) is its program tree's: when the tree holds its share
// of the table (share_allows), or the table is full, the tree's own oldest channel makes room.
// Otherwise, when the table is full, the oldest created goes.
struct Process;
scoresub *get_scoresub(const char *cart, const char *key, const char *full_name,
                       const Process *asker = nullptr);
int scoresubs_count();
int scoresub_item_count(const scoresub *sub);
// Adds the records of a service reply to the channel at once; a malformed record is skipped,
// and a length of 0 or one past the reply's end ends the scan. Replies of the service's jobs
// are read the same way, a share in each service call.
void scoresub_digest_reply(scoresub *sub, std::string_view reply);
// Replies of the service still being read.
int scoresub_replies_waiting();
// Queues the active session's score for the channel "cart-key": 0 queued (or dropped while
// another waits), 1 cart or key missing, 2 no active session, 3 a score that is not a finite
// number (never posted).
int scoresub_post(const char *cart, const char *key, const char *content, int content_len, double score);
void scoresub_fetch(const char *cart, const char *key);
// The per-frame service of every cached channel: a share of the replies still to be read,
// its token and endpoint from the channel service, then the waiting post or a requested
// download (one download per 2 s across all).
void scoresub_update();
// A refused reference (all slots taken) keeps the channel from being destroyed by releases,
// so a process it could not record never loses it; eviction still applies.
void add_scoresub_reference(scoresub *sub, int64_t pid);
void remove_scoresub_references(int64_t pid);

// The check value of a post: an integrity mark that the score service verifies against
// accidental damage, not an authentication (its constants are public). It starts as the
// score's integer part (low 32 bits) and mixes in the bytes of the channel name, the user id
// and the content: value = factor * (byte * kMul + kAdd) * value ^ kMask, the factor starting
// at kFactor0 for each string and growing by kFactorStep after every byte.
struct ScoresubCheck {
  static constexpr uint32_t kMul = 0x9e3779b1u, kAdd = 0x7f4a7c15u, kFactor0 = 0x01000193u,
                            kFactorStep = 0x00000d2bu, kMask = 0x5bd1e995u;
};
uint32_t scoresub_check_value(double score, std::string_view name, std::string_view user_id,
                              std::string_view content);

// The channel's cart part for a process: "hub://name-3..." gives "name", an empty cart id
// "_dev", others "_" and the cart id up to its first "-". Cart names keep only
// [A-Za-z0-9_-]; anything else gives "".
std::string scoresub_cart_name(const char *prog, const char *lid, bool modified_system);

// The Lua global `_scoresub`.
void scoresub_add_public_c_functions(tvlua::lua_State *L);
