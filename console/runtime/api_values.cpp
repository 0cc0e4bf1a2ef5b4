// Values, strings and maths of the console's Lua API. None of these raises an error for a
// bad argument: they read it as 0, return a harmless value or return nothing. Numbers are
// 16.16 fixed point throughout; counts, indices and character codes are integer parts.
#include "console/runtime/api_values.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/runtime/services.h"
#include "engine/kmath.h"

using namespace kqlua;

namespace {

// The fast-call arguments are the last fast_call_nargs values on the stack; a missing one
// reads as 0.
lua_Number fast_arg(lua_State *L, int i) {
  // The arguments end at the stack top, so with two of them argument 0 sits at top - 2 and
  // argument 1 at top - 1. The bound check keeps a short call from reading a slot that belongs to
  // something else.
  int n = L->fast_call_nargs;
  return i < n ? lua_tonumber_from_tvalue(L->top - n + i) : 0;
}

// These functions are cheaper than the interpreter's charge for a call: give cycles back.
void give_back(int cycles) { cpu_cycles_slice -= cycles; }

// The sum is made unsigned because signed overflow is undefined in C++; a result past the largest
// number wraps to the negative end.
lua_Number wrap_add(lua_Number a, uint32_t b) { return (lua_Number)((uint32_t)a + b); }

// Leaves *v untouched when the character is no hex digit, so callers preset it or test the answer.
bool is_hex_digit(char c, int *v) {
  if (c >= '0' && c <= '9') return *v = c - '0', true;
  if (c >= 'a' && c <= 'f') return *v = c - 'a' + 10, true;
  if (c >= 'A' && c <= 'F') return *v = c - 'A' + 10, true;
  return false;
}

// The leading decimal integer of a text as a formatted "%d" read takes it (white space, sign,
// digits), wrapping in 32 bits; 0 when there is none.
lua_Number leading_decimal(const char *s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool neg = false;
  // One sign at most is taken, and a digit must follow it directly: "- 5" reads as 0.
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  uint32_t v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10u + (uint32_t)(*s++ - '0');
  return (lua_Number)(neg ? 0u - v : v);
}

// Pushes a field of split: a number when conversion is on and the whole field is one.
void push_field(lua_State *L, const char *s, size_t n, bool convert) {
  lua_Number v;
  // An empty field skips conversion and stays an empty string.
  if (convert && n > 0) {
    char buf[300];
    // The field is a slice of a longer text with no NUL of its own, so it is copied and terminated
    // first; the strict comparison leaves room for that byte.
    if (n < sizeof buf) {
      memcpy(buf, s, n);
      buf[n] = 0;
      if (luaO_str2d(buf, n, &v)) {
        lua_pushnumber(L, v);
        return;
      }
    } else {  // a long field can still be a numeral padded with white space
      std::string copy(s, n);
      if (luaO_str2d(copy.c_str(), n, &v)) {
        lua_pushnumber(L, v);
        return;
      }
    }
  }
  lua_pushlstring(L, s, n);
}

}  // namespace

// ---- support ------------------------------------------------------------------------------

const char *lua_tolstring_max(lua_State *L, int index, size_t max, size_t *len) {
  // The type test comes first because lua_tolstring turns a number on the stack into a string in
  // place. A number therefore gives nullptr here and stays a number.
  if (lua_type(L, index) != LUA_TSTRING) return nullptr;
  size_t n = 0;
  const char *s = lua_tolstring(L, index, &n);
  // A text over the limit is refused, not shortened, and *len is then left unwritten.
  if (!s || n > max) return nullptr;
  if (len) *len = n;
  return s;
}

const char *lua_tostring_max(lua_State *L, int index, size_t max) {
  return lua_tolstring_max(L, index, max, nullptr);
}

const char *escape_string(const char *text) {
  // The result lives in this one buffer and lasts only until the next call.
  static char buffer[KQ_ESCAPE_BUFFER];
  size_t o = 0;
  for (const char *p = text ? text : ""; *p; p++) {
    size_t need = *p == '"' ? 2 : 1;
    if (o + need >= sizeof buffer) break;  // room for the terminator; never half an escape
    if (*p == '"') buffer[o++] = '\\';
    buffer[o++] = *p;
  }
  buffer[o] = 0;
  return buffer;
}

int zandev_number_text(char *buf, size_t cap, lua_Number v, int flags) {
  uint32_t u = (uint32_t)v;
  // Bit 0 asks for hex and bit 1 for the raw 32 bits as one integer. For 1.5, stored as
  // 0x00018000, flags 1 gives "0x0001.8000", 2 gives "98304" and 3 gives "0x00018000".
  switch (flags & 3) {
    case 1:
      return snprintf(buf, cap, "0x%04x.%04x", (unsigned)(u >> 16), (unsigned)(u & 0xFFFF));
    case 3:
      return snprintf(buf, cap, "0x%08x", (unsigned)u);
    case 2:
      return snprintf(buf, cap, "%d", (int)v);
    default: {
      char t[KQ_NUMBUF];
      int n = zandev_fixed_to_string(t, v);
      return snprintf(buf, cap, "%.*s", n, t);
    }
  }
}

// The shift rounds down, not towards zero: -1.5 is 0xFFFE8000 and gives -2.
int arg_int(lua_State *L, int i) { return (int)(lua_tonumberx(L, i, nullptr) >> 16); }

// Writes a terminated text whenever cap is not 0: a long source is cut to cap - 1 bytes and a null
// one gives an empty text.
void copy_text(char *dst, size_t cap, const char *src) {
  if (!cap) return;
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

int zandev_api_error(lua_State *L, const char *message) {
  zandev_shell().zandev_runtime_error(L, message);
  return 0;
}

// ---- ordinary functions ------------------------------------------------------------------

int kq_type(lua_State *L) {
  if (lua_gettop(L) == 0) return 0;
  return luaB_type(L);
}

int kq_tostr(lua_State *L) {
  static char text[4096];
  spend_cpu(2);
  int nargs = lua_gettop(L);
  if (nargs == 0) {
    lua_pushstring(L, "");
    return 1;
  }
  switch (lua_type(L, 1)) {
    case LUA_TSTRING:
      // The string is pushed as it is, without passing through the buffer, so its length and any
      // NUL bytes inside it are kept.
      lua_pushvalue(L, 1);
      return 1;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
      return 1;
    case LUA_TNUMBER: {
      int flags = 0;
      // A boolean second argument is shorthand: true means flag 1 (hex), false means none.
      if (nargs >= 2) flags = lua_type(L, 2) == LUA_TBOOLEAN ? (lua_toboolean(L, 2) ? 1 : 0) : arg_int(L, 2);
      zandev_number_text(text, sizeof text, lua_tonumberx(L, 1, nullptr), flags);
      lua_pushstring(L, text);
      return 1;
    }
    default:
      snprintf(text, sizeof text, "[%s]", lua_typename(L, lua_type(L, 1)));
      lua_pushstring(L, text);
      return 1;
  }
}

int kq_tonum(lua_State *L) {
  // Bit 0 reads a string as hex digits, bit 1 makes the result raw bits instead of a whole number,
  // and bit 2 answers 0 for a string that is no numeral.
  int flags = lua_gettop(L) >= 2 ? arg_int(L, 2) : 0;
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      lua_pushnumber(L, lua_tonumberx(L, 1, nullptr));
      return 1;
    case LUA_TBOOLEAN:
      lua_pushnumber(L, !lua_toboolean(L, 1) ? 0 : (flags & 2) ? 1 : KQ_ONE);
      return 1;
    case LUA_TSTRING: {
      spend_cpu(2);
      size_t n = 0;
      const char *s = lua_tolstring(L, 1, &n);
      if (flags & 1) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; i++) {
          int d = 0;
          // The shift happens for every character, so one that is no hex digit counts as a 0
          // digit. "0x10" thus reads as 0, 0, 1, 0 and gives 16, and in a long text the earliest
          // digits fall off the top.
          v <<= 4;
          if (is_hex_digit(s[i], &d)) v += (uint32_t)d;
        }
        lua_pushnumber(L, (flags & 2) ? (lua_Number)v : (lua_Number)(v << 16));
        return 1;
      }
      if (flags & 2) {
        lua_pushnumber(L, leading_decimal(s));
        return 1;
      }
      lua_Number v;
      if (luaO_str2d(s, n, &v)) {
        lua_pushnumber(L, v);
        return 1;
      }
      if (flags & 4) {
        lua_pushnumber(L, 0);
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

int kq_chr(lua_State *L) {
  int n = lua_gettop(L);
  spend_cpu(n);
  // A Lua buffer: a memory error may unwind from here, which host objects would not survive.
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  // Codes wrap to a byte: 256 gives character 0 and -1 gives 255.
  for (int i = 0; i < n; i++) luaL_addchar(&b, (char)(arg_int(L, i + 1) & 0xFF));
  luaL_pushresult(&b);
  return 1;
}

int kq_ord(lua_State *L) {
  const char *s = nullptr;
  size_t len = 0;
  int t = lua_type(L, 1);
  if (t == LUA_TSTRING || t == LUA_TNUMBER) s = lua_tolstring(L, 1, &len);
  int pos = lua_isnoneornil(L, 2) ? 1 : arg_int(L, 2);
  int count = lua_isnoneornil(L, 3) ? 1 : arg_int(L, 3);
  if (count <= 0) return 0;
  // The count comes from the cart and can reach 32767, so stack room must be secured before the
  // pushes below.
  if (!lua_checkstack(L, count)) return zandev_api_error(L, "too many ord results");
  spend_cpu(count);
  for (int i = 0; i < count; i++) {
    // A position outside the text yields nil but still fills its place, so the caller gets exactly
    // count results. Negative positions do not count from the end here, unlike in sub.
    int64_t p = (int64_t)pos + i;
    if (s && p >= 1 && p <= (int64_t)len)
      lua_pushinteger(L, (unsigned char)s[p - 1]);
    else
      lua_pushnil(L);
  }
  return count;
}

int kq_sub(lua_State *L) {
  int nargs = lua_gettop(L);
  int t = lua_type(L, 1);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return 0;
  size_t len = 0;
  const char *s = lua_tolstring(L, 1, &len);
  int64_t n = (int64_t)len;
  int64_t i = nargs < 2 ? 1 : arg_int(L, 2);
  int64_t j = lua_type(L, 3) == LUA_TNUMBER ? arg_int(L, 3) : n;
  // Negative positions count from the end: for "hello", -2 becomes -2 + 6 = 4, so the result is
  // "lo".
  if (i < 0) i += n + 1;
  if (j < 0) j += n + 1;
  // This must run before the clamping below, which would otherwise pull a range lying wholly
  // outside the text back into it.
  if (i > j || j <= 0 || i > n) {
    lua_pushstring(L, "");
    return 1;
  }
  if (i < 1) i = 1;
  if (j > n) j = n;
  size_t count = (size_t)(j - i + 1);
  lua_pushlstring(L, s + i - 1, count);
  spend_cpu((int)(count / 2));
  return 1;
}

int kq_split(lua_State *L) {
  int nargs = lua_gettop(L);
  int t = lua_type(L, 1);
  if (nargs == 0 || (t != LUA_TSTRING && t != LUA_TNUMBER)) return 0;
  size_t len = 0;
  const char *s = lua_tolstring(L, 1, &len);
  // Conversion is on only when the third argument is absent; an explicit nil turns it off.
  bool convert = nargs < 3 || lua_toboolean(L, 3);
  spend_cpu(len > 0x7FFFFFFF ? 0x7FFFFFFF : (int)len);
  // s stays valid: the string object is argument 1 and never moves.
  lua_createtable(L, 0, 0);
  int index = 1;
  if (lua_type(L, 2) == LUA_TNUMBER) {
    // A numeric separator is a group width: "abcde" with 2 gives "ab", "cd" and "e". The lower
    // bound of 1 comes last so that the loop advances even for an empty text or a width of 0.
    int64_t w = arg_int(L, 2);
    if (w > (int64_t)len) w = (int64_t)len;
    if (w < 1) w = 1;
    for (size_t at = 0; at < len; at += (size_t)w) {
      size_t n = len - at < (size_t)w ? len - at : (size_t)w;
      push_field(L, s + at, n, convert);
      lua_rawseti(L, -2, index++);
    }
    return 1;
  }
  size_t seplen = 0;
  const char *sep = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &seplen) : nullptr;
  if (sep && seplen == 0) {
    for (size_t at = 0; at < len; at++) {
      char c = s[at];
      if (convert && c >= '0' && c <= '9')
        lua_pushinteger(L, c - '0');
      else
        lua_pushlstring(L, s + at, 1);
      lua_rawseti(L, -2, index++);
    }
    return 1;
  }
  // Only the first byte of a separator cuts, so "a::b" split by "::" gives "a", an empty field and
  // "b".
  char cut = (!sep || seplen > 256) ? ',' : sep[0];
  size_t start = 0;
  // The end of the text closes the last field like a separator, so an empty text gives one empty
  // field. The end test stands first, before s[at] is read.
  for (size_t at = 0; at <= len; at++) {
    if (at == len || s[at] == cut) {
      push_field(L, s + start, at - start, convert);
      lua_rawseti(L, -2, index++);
      start = at + 1;
    }
  }
  return 1;
}

int kq_rnd(lua_State *L) {
  spend_cpu(4);
  if (lua_type(L, 1) == LUA_TTABLE) {
    uint32_t n = (uint32_t)lua_rawlen(L, 1);
    if (n == 0) {
      lua_pushnil(L);
      return 1;
    }
    // The draw is made over 256 steps per element and scaled down: with 3 elements, a draw below
    // 768 becomes 0 to 2, and the 1 added below makes it a Lua index.
    uint32_t draw = zandev_random(n * 256u) >> 8;
    lua_rawgeti(L, 1, (int)(draw + 1));
    return 1;
  }
  uint32_t limit = lua_gettop(L) >= 1 ? (uint32_t)lua_tonumberx(L, 1, nullptr) : (uint32_t)KQ_ONE;
  lua_pushnumber(L, (lua_Number)zandev_random(limit));
  return 1;
}

// ---- fast calls --------------------------------------------------------------------------

int kqf_max(lua_State *L) {
  // A fast call hands back its result as the return value itself, not as a count of pushed values.
  lua_Number a = fast_arg(L, 0), b = fast_arg(L, 1);
  return a > b ? a : b;
}

int kqf_min(lua_State *L) {
  lua_Number a = fast_arg(L, 0), b = fast_arg(L, 1);
  return a < b ? a : b;
}

int kqf_mid(lua_State *L) {
  lua_Number a = fast_arg(L, 0), b = fast_arg(L, 1), c = fast_arg(L, 2);
  // If a lies below both others, the smaller of those is the middle; the same test follows for b,
  // and otherwise c is lowest. For 7, 3, 5 the second test finds 3 < 5 and returns 5.
  lua_Number m = b < c ? b : c;
  if (a < m) return m;
  m = a < c ? a : c;
  if (b < m) return m;
  return a < b ? a : b;
}

int kqf_flr(lua_State *L) {
  give_back(L->fast_call_nargs);
  // Clearing the fraction bits rounds down for negatives too: -1.5 (0xFFFE8000) becomes -2
  // (0xFFFE0000).
  return (lua_Number)((uint32_t)fast_arg(L, 0) & 0xFFFF0000u);
}

int kqf_ceil(lua_State *L) {
  give_back(L->fast_call_nargs);
  // Adding just under 1 before the cut leaves whole numbers alone and lifts the rest: 1.25 is
  // 0x14000, becomes 0x23FFF and is cut to 2. Above 32767 the sum wraps to -32768.
  return (lua_Number)((uint32_t)wrap_add(fast_arg(L, 0), 0xFFFF) & 0xFFFF0000u);
}

int kqf_abs(lua_State *L) {
  lua_Number a = fast_arg(L, 0);
  if (a >= 0) return a;
  // The lowest number has no positive counterpart in 32 bits, so it gives the highest one.
  return a == KQ_MIN ? KQ_MAX : -a;
}

// Zero counts as positive and gives 1.
int kqf_sgn(lua_State *L) { return fast_arg(L, 0) < 0 ? -KQ_ONE : KQ_ONE; }

// The two-argument bitwise operators.
template <auto op>
int bitwise(lua_State *L) {
  give_back(L->fast_call_nargs);
  return op(fast_arg(L, 0), fast_arg(L, 1));
}

int kqf_band(lua_State *L) { return bitwise<std::bit_and<>{}>(L); }
int kqf_bor(lua_State *L) { return bitwise<std::bit_or<>{}>(L); }
int kqf_bxor(lua_State *L) { return bitwise<std::bit_xor<>{}>(L); }

int kqf_bnot(lua_State *L) {
  give_back(L->fast_call_nargs);
  // The fraction bits flip as well, so 0 gives all ones, which is -1/65536 and not -1.
  return ~fast_arg(L, 0);
}

int kqf_shl(lua_State *L) { return bitwise<zandev_shl>(L); }
int kqf_shr(lua_State *L) { return bitwise<zandev_ashr>(L); }
int kqf_lshr(lua_State *L) { return bitwise<zandev_lshr>(L); }
int kqf_rotl(lua_State *L) { return bitwise<zandev_rotl>(L); }
int kqf_rotr(lua_State *L) { return bitwise<zandev_rotr>(L); }

int kqf_sqrt(lua_State *L) {
  spend_cpu(6);
  return kq_fsqrt(fast_arg(L, 0));
}

int kqf_sin(lua_State *L) { return fsin(fast_arg(L, 0)); }

int kqf_cos(lua_State *L) { return fcos(fast_arg(L, 0)); }

int kqf_atan2(lua_State *L) { return fatan2(fast_arg(L, 0), fast_arg(L, 1)); }

int kqf_srand(lua_State *L) {
  // The top bit is dropped, so seeds that differ only there, such as 0 and -32768, start the same
  // sequence.
  zandev_srand((uint32_t)fast_arg(L, 0) & 0x7FFFFFFFu);
  return 0;
}
