// Values, strings and maths of the console's Lua API: conversions, string slicing and
// splitting, random numbers, and the fast-call arithmetic and bit family.
#pragma once

#include <cstddef>

#include "console/lua/lua.h"

using kqlua::lua_State;

int kq_type(lua_State *L);
int kq_tostr(lua_State *L);
int kq_tonum(lua_State *L);
int kq_chr(lua_State *L);
int kq_ord(lua_State *L);
int kq_sub(lua_State *L);
int kq_split(lua_State *L);
int kq_rnd(lua_State *L);

// Fast calls: they return the raw 16.16 result.
int kqf_max(lua_State *L);
int kqf_min(lua_State *L);
int kqf_mid(lua_State *L);
int kqf_flr(lua_State *L);
int kqf_ceil(lua_State *L);
int kqf_abs(lua_State *L);
int kqf_sgn(lua_State *L);
int kqf_band(lua_State *L);
int kqf_bor(lua_State *L);
int kqf_bxor(lua_State *L);
int kqf_bnot(lua_State *L);
int kqf_shl(lua_State *L);
int kqf_shr(lua_State *L);
int kqf_lshr(lua_State *L);
int kqf_rotl(lua_State *L);
int kqf_rotr(lua_State *L);
int kqf_sqrt(lua_State *L);
int kqf_sin(lua_State *L);
int kqf_cos(lua_State *L);
int kqf_atan2(lua_State *L);
int kqf_srand(lua_State *L);

// The integer part (floor) of argument i; 0 when it is missing or no number.
int arg_int(lua_State *L, int i);
// Copies with truncation: dst (cap bytes) always ends in a NUL.
void copy_text(char *dst, size_t cap, const char *src);

// The string at a stack index when it is one of at most max bytes, else null.
const char *lua_tostring_max(lua_State *L, int index, size_t max);
const char *lua_tolstring_max(lua_State *L, int index, size_t max, size_t *len);
// Copies text into a static buffer with every double quote escaped by a backslash. The output
// is cut (never mid-escape) where the buffer ends.
const char *escape_string(const char *text);
constexpr size_t KQ_ESCAPE_BUFFER = 65536;
// The text of a number (format flags of tostr), into buf of at least 32 bytes.
int zandev_number_text(char *buf, size_t cap, kqlua::lua_Number v, int flags);

// A runtime error raised by an API function, through the shell's service (which may drop it
// while a restart is pending: then 0 is returned); its stand-in raises the message alone as a
// Lua error in L.
int zandev_api_error(lua_State *L, const char *message);
