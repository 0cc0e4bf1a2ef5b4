// Values, strings and maths of the console's Lua API: conversions, string slicing and
// splitting, random numbers, and the fast-call arithmetic and bit family.
#pragma once

#include <cstddef>

#include "console/runtime/api.h"

ApiFunction kq_type, kq_tostr, kq_tonum, kq_chr, kq_ord, kq_sub, kq_split, kq_rnd;

// Fast calls: they return the raw 16.16 result.
ApiFunction kqf_max, kqf_min, kqf_mid, kqf_flr, kqf_ceil, kqf_abs, kqf_sgn, kqf_band, kqf_bor, kqf_bxor,
    kqf_bnot, kqf_shl, kqf_shr, kqf_lshr, kqf_rotl, kqf_rotr, kqf_sqrt, kqf_sin, kqf_cos, kqf_atan2,
    kqf_srand;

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
