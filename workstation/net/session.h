// User sessions: the accounts of the maker's online service, kept in "user_sessions.txt" of
// the per-user data folder (mode 0600: it holds login tokens, which never reach the log), and
// the cache of public user data (user id to date, name and icon) that sessions and processes
// read. At most one session is active.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workstation/lua/lua.h"

constexpr int kMaxSessions = 32;

struct session {
  char user_id[80];
  int32_t flags;  // bit 0: the active session
  char login_token[80];
  char name[80];
  char data[512];  // the icon, base64 text
  char scoresub_token[256];
  char voknet_token[256];
  int64_t token_time, token_request_time;
  char endpoint[256];
  int64_t endpoint_time, endpoint_request_time;
};

// Reads one "|"-separated field at *cursor into out (512 bytes): the field ends at "|" or at
// a byte below 32 or above 127. A field of size - 1 characters or more reads as empty; the
// cursor moves past every field, overlong or not, so the next field starts after it.
void get_fragment(const char *text, int size, const char **cursor, char *out);

// At boot: the host settings read, the cache emptied, the sessions file read (every other
// entry reads the file first when nothing has read it yet) and the bulk user-data download
// started unless one succeeded earlier in this run.
void mavuser_init();
void load_sessions();
// False when the file could not be written: it keeps its old content.
bool save_sessions();
// 0, 1 (table full), 2 (a new session without login token or name, flags -1, or a field
// that holds "|" or a byte outside 32..127, or is longer than the file keeps: 78 characters,
// 510 for data) or 3 (the change is made for this run but the file could not be written).
// Null arguments leave fields unchanged.
int add_or_modify_session(const char *user_id, int flags, const char *login_token, const char *name,
                          const char *data);
void delete_session(const char *user_id);
session *get_active_session();  // none when network access is off
const char *get_session(int index);
session *get_session_by_user_id(const char *user_id);
int num_sessions();

// The user-data cache: the line after the user id ("date|name|icon|"), or none.
const char *mavuser_cached(const char *user_id);
// The cached line, or none; a user missing from the cache is requested from the web host,
// each user at most every 17 s, within the share of downloads of the process `owner` that
// asks (NULL: the machine itself).
struct Process;
const char *mavuser_get(const char *user_id, const Process *owner = nullptr);
// The same for what the service publishes only: a line a session put in the cache (its name and
// icon as given on this machine) reads as missing until the service sends the user's own.
const char *mavuser_public(const char *user_id, const Process *owner = nullptr);
// The published line alone, asking nothing.
const char *mavuser_published(const char *user_id);
// Called every frame: repeats the bulk user-data download at most every 17 s (at once when
// forced) until one reply counts as complete.
void mavuser_fetch_many(int force);
bool mavuser_fetched_many();
// Forgets the bulk download's success as a new run of the program would (a reboot keeps it):
// for tests, each of which stands for a run of its own.
void mavuser_forget_run();
// Token upkeep of the active session (none: nothing), every 60th frame: the two channel tokens
// from the key service and then, as soon as they come, the session's endpoint from the channel
// service (kept without trailing slashes), each renewed when old and requested at most every
// 30 s. Tokens and endpoints go only to the configured
// hosts and never to the log.
void update_session(session *s);
// True when `time` is 0 (none) or lies more than `seconds` in the past.
bool token_is_old(int64_t time, int seconds);
// The user-data cache's bounds, far above what the service sends: a reply is read for at most
// kUdatReplyLines lines (the cache's slots) and then cut, with a word in the log; a line longer
// than kUdatLineMax bytes cannot be a user's data and is left out; and the cache holds at most
// kUserCacheBytesMax of ids and lines, past which lines are left out (the log says how many).
constexpr int64_t kUdatReplyLines = 0x20000;
constexpr int64_t kUdatLineMax = 1024;
constexpr int64_t kUserCacheBytesMax = int64_t(32) << 20;
// A reply is read over frames, at most so many lines and bytes per frame.
constexpr int64_t kUdatLinesPerCall = 2048;
constexpr int64_t kUdatBytesPerCall = int64_t(512) << 10;
// Stores every "user_id|rest" line of a user-data reply at once and refreshes the sessions'
// names and icons from it; true when a bulk reply was long enough to count as complete.
bool mavuser_store_reply(std::string_view reply, bool bulk);
// Called every frame after the HTTP jobs' service: reads a share of the user-data replies that
// came, as mavuser_store_reply does, then asks for the sessions' users each reply left out.
void mavuser_read_replies();
int mavuser_replies_waiting();  // replies still being read

// The Lua globals `_fetch_udat` (also `fetch_udat`) and `_modify_user_session`.
void session_add_public_c_functions(tvlua::lua_State *L);
