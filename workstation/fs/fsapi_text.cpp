// The globals that work on strings, not files: object text (vok, unvok), binary deltas and the
// path strings (_path, _hloc, _ext, _is_well_formed_hub_path).

#include <cstring>
#include <string>

#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/diff.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/buffer.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace tvfs {

int lua54_vok(lua_State *L) {
  BufferPtr b(create_buffer_2(256, BUFFER_GROUP_API));
  const char *prefix = string_arg(L, 3);
  if (prefix != nullptr) bappend_str(b.get(), prefix);
  // stringify_object reads stack index 1, so a call without arguments needs a nil there and is
  // written as nil.
  if (lua_gettop(L) < 1) lua_pushnil(L);
  // The caller's flags lose these two bits because the result is not checked here: under VOK_WHOLE
  // a value can be refused, and only the return value tells.
  stringify_object(L, 1, b.get(), static_cast<int>(tvq_intp(L, 2, 0)) & ~(VOK_SIZE_LIMIT | VOK_WHOLE));
  push_buffer(L, b.get());
  return 1;
}

int lua54_unvok(lua_State *L) {
  size_t len = 0;
  const char *text = string_arg(L, 1, &len);
  // What destringify_object returns is passed on as the count of Lua results; an argument that is
  // no string gives none.
  return text != nullptr ? destringify_object(L, text, len) : 0;
}

namespace {

// Both delta calls: two strings in, the work's buffer out (nothing when the work fails).
int delta_call(lua_State *L, Buffer *(*work)(const uint8_t *, int, const uint8_t *, int)) {
  size_t an = 0, bn = 0;
  const char *a = string_arg(L, 1, &an);
  const char *b = string_arg(L, 2, &bn);
  // The workers take int lengths, so a longer string is turned away before the casts below could
  // wrap.
  if (a == nullptr || b == nullptr || an > INT32_MAX || bn > INT32_MAX) return 0;
  BufferPtr out(work(reinterpret_cast<const uint8_t *>(a), static_cast<int>(an),
                     reinterpret_cast<const uint8_t *>(b), static_cast<int>(bn)));
  if (out == nullptr) return 0;
  // The charge follows the size of the result, one unit per four bytes: 4096 bytes cost 1024.
  spend_cpu(out->length / 4);
  push_buffer(L, out.get());
  return 1;
}

}  // namespace

int lua54_create_delta(lua_State *L) { return delta_call(L, generate_diff); }
int lua54_apply_delta(lua_State *L) { return delta_call(L, apply_diff); }

namespace {

// Argument 1 as a path that may carry a location: the text, its length and its "#" (null
// without one).
struct LocatedPath {
  const char *s = nullptr;
  size_t n = 0;
  // Points into the same string as `s`, at the first '#', so `hash - s` is the length of the path
  // before it.
  const char *hash = nullptr;
};
LocatedPath located_path_arg(lua_State *L) {
  LocatedPath p;
  p.s = string_arg(L, 1, &p.n);
  if (p.s != nullptr) p.hash = strchr0(p.s, static_cast<int>(p.n), '#');
  return p;
}

}  // namespace

int lua54_path(lua_State *L) {
  const auto [s, n, hash] = located_path_arg(L);
  if (s == nullptr) return 0;
  lua_pushlstring(L, s, hash != nullptr ? static_cast<size_t>(hash - s) : n);
  return 1;
}

int lua54_hloc(lua_State *L) {
  const auto [s, n, hash] = located_path_arg(L);
  if (s == nullptr) return 0;
  // "a#" gives an empty string and "a" gives nil, so a caller can tell an empty location from
  // none; "a#b#c" gives "b#c".
  if (hash == nullptr)
    lua_pushnil(L);
  else
    lua_pushlstring(L, hash + 1, n - static_cast<size_t>(hash + 1 - s));
  return 1;
}

int lua54_ext(lua_State *L) {
  const auto [s, n, hash] = located_path_arg(L);
  if (s == nullptr) return 0;
  const int end = n < 2 ? 0 : hash != nullptr ? static_cast<int>(hash - s) : static_cast<int>(n);
  int i = end;
  while (i > 0 && is_ext_char(static_cast<unsigned char>(s[i - 1]))) i--;
  // No dot stands right before the trailing run, as in "notes" or "x.PNG", whose capitals are not
  // extension characters.
  if (end == 0 || i == 0 || s[i - 1] != '.') {
    lua_pushnil(L);
    return 1;
  }
  int start = i;  // the run after the last '.'
  // Looks one run further left for a double extension. In "x.tvq.png" `end` is 9 and `i` is 6; `j`
  // goes from 5 to 2, a dot stands before it, and the answer is "tvq.png". In "notes.png" `j`
  // reaches 0, so it stays "png".
  int j = i - 1;
  while (j > 0 && is_ext_char(static_cast<unsigned char>(s[j - 1]))) j--;
  if (i < end && j < i - 1 && j > 0 && s[j - 1] == '.') start = j;  // "x.tvq." ends in '.': ""
  lua_pushlstring(L, s + start, static_cast<size_t>(end - start));
  return 1;
}

int lua54_is_well_formed_hub_path(lua_State *L) {
  size_t n = 0;
  const char *s = string_arg(L, 1, &n);
  if (s == nullptr) return 0;
  bool ok = true;
  // The check starts at index 6, so a string of six bytes or fewer gives true.
  for (size_t i = 6; i < n && ok; i++) {
    const char c = s[i];
    ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '_';
  }
  lua_pushboolean(L, ok);
  return 1;
}

int is_ext_char(int c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == 'Z'; }

// Bounded by `n` rather than by a terminator, so a zero byte inside a Lua string does not end the
// search.
const char *strchr0(const char *s, int n, int c) {
  const void *p = n > 0 ? memchr(s, c, static_cast<size_t>(n)) : nullptr;
  return static_cast<const char *>(p);
}

}  // namespace tvfs
