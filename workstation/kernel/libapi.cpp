// The small Lua globals of every process (see libapi.h).
#include "workstation/kernel/libapi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "workstation/kernel/api.h"
#include "workstation/kernel/crc.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lualib.h"

using namespace tvlua;

namespace {

constexpr uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The clipboard shared by every process, for the whole run.
bool has_clipboard_text;
std::string userland_clipboard_text;
int32_t seed_entropy = 18368724;

// The trigonometric globals use this constant for half a turn, not pi.
constexpr double kHalfTurn = 3.141562;

int64_t clamp_to_i64(double d, int64_t nan) {
  if (std::isnan(d)) return nan;
  if (d < -9223372036854775808.0) return INT64_MIN;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(d);
}

double num(lua_State *L, int idx) { return lua_tonumberx(L, idx, nullptr); }

// A string argument's bytes, NULs included; false (and *out untouched) for any other type.
bool string_arg(lua_State *L, int idx, std::string_view *out) {
  if (lua_type(L, idx) != LUA_TSTRING) return false;
  size_t len;
  const char *s = lua_tolstring(L, idx, &len);
  *out = std::string_view(s, len);
  return true;
}

// An argument that is a table, or has a metatable to supply the table access.
void check_table_like(lua_State *L, int idx) {
  if (lua_type(L, idx) == LUA_TTABLE) return;
  if (lua_getmetatable(L, idx)) {
    lua_pop(L, 1);
    return;
  }
  luaL_checktype(L, idx, LUA_TTABLE);
}

void charge(int64_t n) {
  if (n >= 0) spend_cpu(static_cast<int>(std::min<int64_t>(n, INT32_MAX)));
}

// Moves t[from + 1 .. to] one place down (t[to] is left as it was).
void shift_down(lua_State *L, lua_Integer from, lua_Integer to) {
  for (lua_Integer i = from; i < to; i++) {
    lua_geti(L, 1, i + 1);
    lua_seti(L, 1, i);
  }
}

int lua54_add(lua_State *L) {
  const int n = lua_gettop(L);
  if (n < 2) return 0;
  check_table_like(L, 1);
  if (n > 3) return luaL_error(L, "wrong number of arguments to 'insert'");
  const lua_Integer end = luaL_len(L, 1) + 1;
  lua_Integer pos = end;
  if (n == 3 && !lua_isnil(L, 3)) {
    pos = tvq_intp(L, 3, 0);
    // unsigned compare: pos in 1 .. end
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(end), 2,
                  "position out of bounds");
  }
  if (n == 3) charge(end - pos);
  for (lua_Integer i = end; i > pos; i--) {
    lua_geti(L, 1, i - 1);
    lua_seti(L, 1, i);
  }
  lua_pushvalue(L, 2);
  lua_seti(L, 1, pos);
  lua_pushvalue(L, 2);
  return 1;
}

int lua54_del(lua_State *L) {
  if (lua_gettop(L) < 2 || lua_type(L, 1) != LUA_TTABLE) return 0;
  const lua_Integer len = luaL_len(L, 1);
  charge(len);
  for (lua_Integer i = 1; i <= len; i++) {
    lua_geti(L, 1, i);
    if (lua_compare(L, -1, 2, LUA_OPEQ)) {
      shift_down(L, i, len);
      lua_pushnil(L);
      lua_seti(L, 1, len);
      return 1;  // the removed element, still on the stack
    }
    lua_pop(L, 1);
  }
  return 0;
}

int lua54_deli(lua_State *L) {
  check_table_like(L, 1);
  const lua_Integer len = luaL_len(L, 1);
  const lua_Integer i = lua_isnone(L, 2) ? len : lua_isnil(L, 2) ? 0 : tvq_intp(L, 2, 0);
  if (i < 1 || i > len) return 0;
  charge(len - i);
  lua_geti(L, 1, i);
  shift_down(L, i, len);
  lua_pushnil(L);
  lua_seti(L, 1, len);
  return 1;
}

int lua54_count(lua_State *L) {
  if (lua_type(L, 1) != LUA_TTABLE) return 0;
  const lua_Integer len = luaL_len(L, 1);
  if (lua_gettop(L) < 2) {
    charge(0);
    lua_pushinteger(L, len);
    return 1;
  }
  charge(len);
  lua_Integer found = 0;
  for (lua_Integer i = 1; i <= len; i++) {
    lua_geti(L, 1, i);
    found += lua_compare(L, -1, 2, LUA_OPEQ);
    lua_pop(L, 1);
  }
  lua_pushinteger(L, found);
  return 1;
}

int lua54_flr(lua_State *L) {
  if (lua_isinteger(L, 1)) {
    lua_pushvalue(L, 1);
    return 1;
  }
  lua_pushinteger(L, clamp_to_i64(std::floor(num(L, 1)), INT64_MAX));
  return 1;
}

int lua54_ceil(lua_State *L) {
  if (lua_isinteger(L, 1)) {
    lua_pushvalue(L, 1);
    return 1;
  }
  lua_pushinteger(L, clamp_to_i64(std::ceil(num(L, 1)), 0));
  return 1;
}

int lua54_abs(lua_State *L) {
  if (lua_isinteger(L, 1)) {
    const lua_Integer i = lua_tointegerx(L, 1, nullptr);
    lua_pushinteger(L, i == INT64_MIN ? INT64_MAX : i < 0 ? -i : i);
    return 1;
  }
  lua_pushnumber(L, std::fabs(num(L, 1)));
  return 1;
}

int lua54_sgn(lua_State *L) {
  int ok = 0;
  const double d =
      lua_type(L, 1) == LUA_TNUMBER || lua_type(L, 1) == LUA_TSTRING ? lua_tonumberx(L, 1, &ok) : 0;
  const bool negative = lua_isinteger(L, 1) ? lua_tointegerx(L, 1, nullptr) < 0 : ok && d < 0;
  lua_pushinteger(L, negative ? -1 : 1);
  return 1;
}

// The integer form: the first argument an integer, each other one an integer or no number.
bool integer_form(lua_State *L, int last) {
  if (!lua_isinteger(L, 1)) return false;
  for (int i = 2; i <= last; i++)
    if (lua_type(L, i) == LUA_TNUMBER && !lua_isinteger(L, i)) return false;
  return true;
}

template <bool kMax>
int min_or_max(lua_State *L) {
  if (integer_form(L, 2)) {
    const int64_t a = tvq_intp(L, 1, 0), b = tvq_intp(L, 2, 0);
    lua_pushinteger(L, (kMax ? a > b : a < b) ? a : b);
    return 1;
  }
  const double a = num(L, 1), b = num(L, 2);
  lua_pushnumber(L, (kMax ? a > b : a < b) ? a : b);
  return 1;
}

template <typename T>
T middle(T a, T b, T c) {
  const T lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : hi < c ? hi : c;
}

int lua54_mid(lua_State *L) {
  if (integer_form(L, 3))
    lua_pushinteger(L, middle(tvq_intp(L, 1, 0), tvq_intp(L, 2, 0), tvq_intp(L, 3, 0)));
  else
    lua_pushnumber(L, middle(num(L, 1), num(L, 2), num(L, 3)));
  return 1;
}

int lua54_sqrt(lua_State *L) {
  charge(6);
  lua_pushnumber(L, std::sqrt(num(L, 1)));
  return 1;
}

// sin and cos in turns, exact at the quarter turns (0, 0.25, 0.5, 0.75 of a positive turn).
template <bool kCos>
int turn_trig(lua_State *L) {
  const double x = num(L, 1);
  const double f = std::fmod(x, 1.0);
  static constexpr double sin_at[4] = {0, -1, 0, 1}, cos_at[4] = {1, 0, -1, 0};
  for (int q = 0; q < 4; q++)
    if (f == q * 0.25) {
      lua_pushnumber(L, kCos ? cos_at[q] : sin_at[q]);
      return 1;
    }
  lua_pushnumber(L, kCos ? std::cos(x * kHalfTurn * 2) : -std::sin(x * kHalfTurn * 2));
  return 1;
}

int lua54_atan2(lua_State *L) {
  lua_pushnumber(L, std::atan2(-num(L, 2), num(L, 1)) / (kHalfTurn * 2));
  return 1;
}

int lua54_rnd(lua_State *L) {
  Process *p = cproc;
  if (p == nullptr) return 0;
  charge(4);
  if (lua_type(L, 1) == LUA_TTABLE) {
    const lua_Unsigned n = lua_rawlen(L, 1);
    if (n == 0) return 0;
    lua_pushnumber(L, static_cast<double>(process_rng_next(p) % n + 1));
    lua_gettable(L, 1);
    return 1;
  }
  const int t = lua_type(L, 1);
  const double x = t == LUA_TNUMBER || t == LUA_TSTRING ? num(L, 1) : 1;
  lua_pushnumber(L, x * static_cast<double>(process_rng_next(p) & 0xFFFFFFFFu) * 0x1p-32);
  return 1;
}

int lua54_srand(lua_State *L) {
  Process *p = cproc;
  if (p == nullptr) return 0;
  uint32_t e = static_cast<uint32_t>(seed_entropy);
  e = (e << 7) ^ 0x56DF7780u ^ ((e & 0xFF0000u) >> 16);
  e = (e + 331u) * (e + 42863u);
  seed_entropy = static_cast<int32_t>(e);
  int ok = 0;
  if (lua_type(L, 1) == LUA_TNUMBER || lua_type(L, 1) == LUA_TSTRING) lua_tonumberx(L, 1, &ok);
  uint64_t seed;
  if (ok) {
    seed = static_cast<uint64_t>(tvq_intp(L, 1, 0));
  } else {
    const uint64_t unique = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(L));
    seed = ((unique + static_cast<uint64_t>(time(nullptr))) * 3001u) ^ (static_cast<uint64_t>(p->id) << 5);
    seed |= static_cast<uint64_t>(static_cast<int64_t>(seed_entropy));
  }
  process_rng_seed(p, seed);
  return 0;
}

int lua54_chr(lua_State *L) {
  const int n = lua_gettop(L);
  charge(n);
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; i++) s[i] = static_cast<char>(tvq_intp(L, i + 1, 0) & 0xFF);
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

// A number argument truncated toward zero; `absent` when not given, 0 for an explicit nil.
int64_t count_arg(lua_State *L, int idx, int64_t absent) {
  if (lua_isnone(L, idx)) return absent;
  return clamp_to_i64(std::trunc(num(L, idx)), 0);
}

int lua54_ord(lua_State *L) {
  std::string_view s;
  if (!string_arg(L, 1, &s)) return 0;
  const int64_t i = count_arg(L, 2, 1), n = count_arg(L, 3, 1);
  if (n < 1 || n > 65536 || !lua_checkstack(L, static_cast<int>(n))) return 0;
  charge(n);
  for (int64_t k = 0; k < n; k++) {
    const int64_t pos = i + k;  // i is within +-2^63 and k below 65,536: no overflow below the clamp
    if (pos >= 1 && static_cast<uint64_t>(pos) <= s.size())
      lua_pushinteger(L, static_cast<uint8_t>(s[pos - 1]));
    else
      lua_pushnil(L);
  }
  return static_cast<int>(n);
}

// A piece of split: a number when converting and it is a whole numeral, else the text.
void push_piece(lua_State *L, const char *s, size_t n, bool convert) {
  if (convert && n > 0) {
    std::string piece(s, n);
    if (strlen(piece.c_str()) == n && lua_stringtonumber(L, piece.c_str()) != 0) return;
  }
  lua_pushlstring(L, s, n);
}

int lua54_split(lua_State *L) {
  const int top = lua_gettop(L);
  if (top == 0 || (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)) return 0;
  size_t len;
  const char *s = lua_tolstring(L, 1, &len);
  charge(static_cast<int64_t>(len));
  const bool convert = !(top >= 3 && !lua_toboolean(L, 3));
  lua_createtable(L, 0, 0);
  lua_Integer k = 0;
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const int64_t size =
        std::clamp<int64_t>(tvq_intp(L, 2, 1), 1, std::max<int64_t>(static_cast<int64_t>(len), 1));
    for (size_t at = 0; at < len; at += static_cast<size_t>(size)) {
      push_piece(L, s + at, std::min<size_t>(static_cast<size_t>(size), len - at), convert);
      lua_rawseti(L, -2, ++k);
    }
    return 1;
  }
  size_t seplen = 1;
  const char *sep = ",";
  if (lua_type(L, 2) == LUA_TSTRING) sep = lua_tolstring(L, 2, &seplen);
  if (seplen == 0) {
    for (size_t at = 0; at < len; at++) {
      if (convert && s[at] >= '0' && s[at] <= '9')
        lua_pushnumber(L, s[at] - '0');
      else
        lua_pushlstring(L, s + at, 1);
      lua_rawseti(L, -2, ++k);
    }
    return 1;
  }
  size_t from = 0;
  for (size_t at = 0; at <= len; at++) {
    if (at < len && memchr(sep, s[at], seplen) == nullptr) continue;
    push_piece(L, s + from, at - from, convert);
    lua_rawseti(L, -2, ++k);
    from = at + 1;
  }
  return 1;
}

int lua54_strindex(lua_State *L) {
  std::string_view s;
  if (!string_arg(L, 1, &s)) return 0;
  const int64_t i = tvq_intp(L, 2, -1);
  if (i >= 1 && static_cast<uint64_t>(i) <= s.size())
    lua_pushlstring(L, s.data() + i - 1, 1);
  else
    lua_pushnil(L);
  return 1;
}

int lua54_crc(lua_State *L) {
  std::string_view s;
  if (!string_arg(L, 1, &s)) return 0;
  charge(static_cast<int64_t>(s.size() / 8));
  lua_pushinteger(L, crc32b(s.data(), static_cast<int>(std::min<size_t>(s.size(), INT32_MAX))));
  return 1;
}

int lua54_md5(lua_State *L) {
  std::string_view s;
  if (!string_arg(L, 1, &s)) return 0;
  charge(static_cast<int64_t>(s.size() / 2));
  char digest[33] = "";
  file_services.md5(s.data(), s.size(), digest);
  if (digest[0] == 0) return 0;  // no digest without the file layer
  lua_pushstring(L, digest);
  return 1;
}

// ---- buttons ------------------------------------------------------------------------------------

// The button's index in the 128 of a ButtonState, or -1 outside buttons 0..15 of players 0..7.
int button_index(int64_t b, int64_t player) {
  return b >= 0 && b < 16 && player >= 0 && player < 8 ? static_cast<int>(16 * player + b) : -1;
}

// Bit 8p + b for buttons 0..7 of every player that pass the test.
template <typename Test>
void push_button_bits(lua_State *L, Test test) {
  uint64_t bits = 0;
  for (int p = 0; p < 8; p++)
    for (int b = 0; b < 8; b++)
      if (test(16 * p + b)) bits |= uint64_t{1} << (8 * p + b);
  lua_pushinteger(L, static_cast<lua_Integer>(bits));
}

int lua54_btn(lua_State *L) {
  if (cproc == nullptr) return 0;
  const ButtonState &s = cproc->buttons;
  const int64_t b = tvq_intp(L, 1, -1);
  if (b == -1) {
    push_button_bits(L, [&](int i) { return s.state[i] != 0; });
    return 1;
  }
  const int i = button_index(b, tvq_intp(L, 2, 0));
  if (i >= 0 && s.state[i] != 0)
    lua_pushinteger(L, s.state[i]);
  else
    lua_pushboolean(L, 0);
  return 1;
}

// A repeat register: 0 gives the default, 255 never (-1).
int32_t repeat_frames(int reg, int32_t fallback) { return reg == 0 ? fallback : reg == 255 ? -1 : reg; }

int lua54_btnp(lua_State *L) {
  if (cproc == nullptr) return 0;
  ButtonState &s = cproc->buttons;
  const int64_t b = tvq_intp(L, 1, -1);
  if (b == -1) {
    push_button_bits(L, [&](int i) { return s.state[i] > 63 && s.last_state[i] <= 63; });
    return 1;
  }
  const int i = button_index(b, tvq_intp(L, 2, 0));
  bool fire = false;
  if (i >= 0 && s.state[i] > 63) {
    if (s.last_state[i] <= 63) {
      s.repeat[i] = repeat_frames(::peek(0x5F5C), 30);
      fire = true;
    } else if (s.repeat[i] >= 0) {
      if (s.repeat[i] > 0) s.repeat[i]--;
      if (s.repeat[i] == 0) {
        s.repeat[i] = repeat_frames(::peek(0x5F5D), 8);
        fire = true;
      }
    }
  }
  lua_pushboolean(L, fire);
  return 1;
}

// Opposite directions of a stick cancel; a diagonal longer than full pressure is scaled back.
void shape_stick(uint8_t *d) {  // left, right, up, down
  if (d[0] && d[1]) d[0] = d[1] = 0;
  if (d[2] && d[3]) d[2] = d[3] = 0;
  const double dx = d[1] - d[0], dy = d[3] - d[2];
  const double h = dx * dx + dy * dy;
  if (h <= 65536) return;
  for (int k = 0; k < 4; k++)
    d[k] = static_cast<uint8_t>(std::clamp(std::trunc(d[k] * 256.0 / std::sqrt(h)), 0.0, 255.0));
}

int lua54_update_buttons(lua_State *L) {
  Process *p = cproc;
  if (p == nullptr) return 0;
  if (!lua_toboolean(L, 1)) {
    buttons_wait_for_release(p);
    return 0;
  }
  ButtonState &s = p->buttons;
  memcpy(s.last_state, s.state, sizeof s.state);
  memset(s.state, 0, sizeof s.state);
  if (sandbox_has_input(p))
    for (int player = 0; player < 8; player++) os_get_button_states(player, s.state + 16 * player);
  for (int i = 0; i < 128; i++) ::poke(0x5580 + i, s.state[i]);
  for (int player = 0; player < 8; player++) {
    shape_stick(s.state + 16 * player);
    shape_stick(s.state + 16 * player + 8);
  }
  bool held = false;
  for (int i = 0; i < 128; i++) {
    if (s.wait_release[i]) {
      if (s.state[i] != 0)
        s.state[i] = 0;
      else
        s.wait_release[i] = 0;
    }
    held = held || s.state[i] >= 65;
  }
  note_buttons_held(held);
  return 0;
}

// _set_input_focus(id): the window manager names the process whose window has the person's
// focus (none when id is not a number), which decides whether a sandbox reads input and the
// clipboards (sandbox_has_input). The window manager alone decides the focus, so the gate
// follows no other process.
int lua54_set_input_focus(lua_State *L) {
  if (cproc == nullptr || cproc->sandboxed || cproc->id != PID_WINDOW_MANAGER) return 0;
  int ok;
  const lua_Integer id = lua_tointegerx(L, 1, &ok);
  app.focused_process = ok ? id : 0;
  return 0;
}

// _sandbox_focus_frames(): the frames a sandboxed program's window must have been seen under
// the pointer before a click gives it the focus (the setting sandbox_focus_frames).
int lua54_sandbox_focus_frames(lua_State *L) {
  lua_pushinteger(L, sandbox_focus_frames);
  return 1;
}

// The end of a long bracket with `level` equals signs, searched from `from`: the position just
// after it, or npos.
size_t long_bracket_end(std::string_view t, size_t from, int level) {
  std::string close(static_cast<size_t>(level) + 2, '=');
  close.front() = close.back() = ']';
  const size_t at = t.find(close, from);
  return at == std::string_view::npos ? at : at + close.size();
}

// The level of a long bracket opening at `at` ('[', up to 60 '=', '['), or -1.
int long_bracket_level(std::string_view t, size_t at) {
  if (at >= t.size() || t[at] != '[') return -1;
  size_t k = at + 1;
  while (k < t.size() && t[k] == '=' && k - at - 1 < 60) k++;
  return k < t.size() && t[k] == '[' ? static_cast<int>(k - at - 1) : -1;
}

bool identifier_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == 30 || c == 31 || c >= 128;
}
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// What tokenoid says a token is (its third result, read by the code colouring). A long comment
// or string that runs on carries its kind in the state's bits 8 and up.
enum TokenoidKind : int {
  TOKENOID_BLANK = 0,
  TOKENOID_WORD = 1,
  TOKENOID_NUMBER = 2,
  TOKENOID_COMMENT = 3,
  TOKENOID_STRING = 4,
  TOKENOID_OTHER = 5,
};

// tokenoid(text, position, state): token, next position, kind [, state to carry on].
int lua54_tokenoid(lua_State *L) {
  std::string_view t;
  if (!string_arg(L, 1, &t)) return 0;
  const size_t len = t.size();
  const int64_t i = lua_isnone(L, 2) ? 1 : clamp_to_i64(std::trunc(num(L, 2)), 0);
  if (i < 1 || static_cast<uint64_t>(i) > len) return 0;
  const int64_t state = tvq_intp(L, 3, 0);
  const size_t start = static_cast<size_t>(i - 1);
  size_t end = start + 1;
  int64_t kind = TOKENOID_OTHER;
  bool runs_on = false;  // a long bracket runs to the end: the state for the next call follows
  int64_t carry = 0;
  auto long_bracket = [&](size_t from, int level, int64_t bracket_kind, int64_t next_state) {
    kind = bracket_kind;
    end = long_bracket_end(t, from, level);
    if (end == std::string_view::npos) {
      end = len;
      runs_on = true;
      carry = next_state;
    }
  };
  const unsigned char c = static_cast<unsigned char>(t[start]);
  if ((state & 0xF00) != 0) {
    // any state with those bits carries on unchanged, a negative one too
    long_bracket(start, static_cast<int>(std::min<int64_t>(state & 0xFF, 64)), state >> 8, state);
  } else if (c == '\t') {
    kind = TOKENOID_BLANK;
  } else if (c == ' ') {
    kind = TOKENOID_BLANK;
    while (end < len && t[end] == ' ') end++;
  } else if (c == '[') {
    const int level = long_bracket_level(t, start);
    if (level >= 0)
      long_bracket(start + static_cast<size_t>(level) + 2, level, TOKENOID_STRING,
                   (TOKENOID_STRING << 8) + level);
  } else if (identifier_byte(c)) {
    kind = TOKENOID_WORD;
    while (end < len &&
           (identifier_byte(static_cast<unsigned char>(t[end])) || digit(static_cast<unsigned char>(t[end]))))
      end++;
  } else if (digit(c)) {
    kind = TOKENOID_NUMBER;
    for (; end < len; end++) {
      const unsigned char d = static_cast<unsigned char>(t[end]);
      const size_t at = end - start;
      if (!(digit(d) || d == '.' || (at == 1 && (d == 'b' || d == 'x')) || (at >= 2 && d >= 'a' && d <= 'f')))
        break;
    }
  } else if (c == '"') {
    kind = TOKENOID_STRING;
    while (end < len && t[end] != '"')
      end += t[end] == '\\' && end + 1 < len && (t[end + 1] == '"' || t[end + 1] == '\\') ? 2 : 1;
    end = std::min(end + 1, len);
  } else if (c == '-' && start + 1 < len && t[start + 1] == '-') {
    const int level = long_bracket_level(t, start + 2);
    if (level >= 0) {
      long_bracket(start + 2 + static_cast<size_t>(level) + 2, level, TOKENOID_COMMENT,
                   (TOKENOID_COMMENT << 8) + level);
    } else {
      kind = TOKENOID_COMMENT;
      end = t.find('\n', start);
      if (end == std::string_view::npos) end = len;
    }
  }
  charge(static_cast<int64_t>(end - start));
  lua_pushlstring(L, t.data() + start, end - start);
  lua_pushinteger(L, static_cast<lua_Integer>(end) + 1);
  lua_pushinteger(L, kind);
  if (!runs_on) return 3;
  lua_pushinteger(L, carry);
  return 4;
}

// The clipboard is the person's: a sandbox reads it, and leaves text on it, only while a
// window of its program tree has the focus, so what the person pastes into another window is
// never text a program wrote while they were not in it.
int lua54_get_userland_clipboard_text(lua_State *L) {
  lua_pushstring(L, sandbox_has_input(cproc) ? machine_clipboard_text() : "");
  return 1;
}

int lua54_set_userland_clipboard_text(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  if (!sandbox_has_input(cproc)) return sandbox_refuse_unfocused(L, "_set_userland_clipboard_text");
  userland_clipboard_text = lua_tolstring(L, 1, nullptr);  // up to the first NUL
  has_clipboard_text = true;
  return 0;
}

}  // namespace

uint64_t process_rng_next(Process *p) { return nextrand(p->rng); }

const char *machine_clipboard_text() { return has_clipboard_text ? userland_clipboard_text.c_str() : ""; }

void buttons_wait_for_release(Process *p) {
  ButtonState &s = p->buttons;
  memset(s.last_state, 0, sizeof s.last_state);
  memset(s.state, 0, sizeof s.state);
  memset(s.repeat, 0, sizeof s.repeat);
  memset(s.wait_release, 1, sizeof s.wait_release);
}

void process_rng_seed(Process *p, uint64_t seed) {
  p->rng[0] = seed ^ 0xDEADBEEFull;
  p->rng[1] = 0xFF;
  p->rng[2] = rotl(seed, 32);
  p->rng[3] = 0;
  for (int i = 0; i < 8; i++) process_rng_next(p);
}

void lib_add_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"add", lua54_add},
      {"del", lua54_del},
      {"deli", lua54_deli},
      {"count", lua54_count},
      {"flr", lua54_flr},
      {"ceil", lua54_ceil},
      {"abs", lua54_abs},
      {"sgn", lua54_sgn},
      {"min", min_or_max<false>},
      {"max", min_or_max<true>},
      {"mid", lua54_mid},
      {"sqrt", lua54_sqrt},
      {"sin", turn_trig<false>},
      {"cos", turn_trig<true>},
      {"atan2", lua54_atan2},
      {"rnd", lua54_rnd},
      {"srand", lua54_srand},
      {"chr", lua54_chr},
      {"ord", lua54_ord},
      {"split", lua54_split},
      {"_strindex", lua54_strindex},
      {"_crc", lua54_crc},
      {"_md5", lua54_md5},
      {"tokenoid", lua54_tokenoid},
      {"_get_userland_clipboard_text", lua54_get_userland_clipboard_text},
      {"_set_userland_clipboard_text", lua54_set_userland_clipboard_text},
      {"btn", lua54_btn},
      {"btnp", lua54_btnp},
      {"_update_buttons", lua54_update_buttons},
      {"_set_input_focus", lua54_set_input_focus},
      {"_sandbox_focus_frames", lua54_sandbox_focus_frames},
  };
  api_set_globals(L, globals);
}
