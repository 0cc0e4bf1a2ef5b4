// Build-time configuration of the workstation's script language.
#ifndef TVLUA_LUACONF_H
#define TVLUA_LUACONF_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>

// Fixes the interpreter's number types, text formats and limits at compile time; lua.h builds its
// typedefs and pseudo-indices from them. The integer type, its formats, cast and extreme values
// form one set, and so do those of the float type: changing one member means changing the others.
#define LUAI_MAXSTACK 100000  // slots per thread; moves the pseudo-indices
#define LUA_EXTRASPACE (sizeof(void *))
#define LUA_IDSIZE 60
#define LUAL_BUFFERSIZE 1024

#define LUA_INTEGER long long
#define LUA_NUMBER double
#define LUA_KCONTEXT intptr_t

#define LUA_INTEGER_FMT "%lld"
#define LUA_INTEGER_FRMLEN "ll"
// Fourteen significant digits hide rounding noise, so 0.1 + 0.2 prints as 0.3, but distinct
// doubles can print alike.
#define LUA_NUMBER_FMT "%.14g"
#define LUAI_NUMFFORMAT "%.14g"
#define LUAI_UACNUMBER double
#define LUAI_UACINT long long
#define LUA_MAXINTEGER LLONG_MAX
#define LUA_MININTEGER LLONG_MIN
#define LUA_MAXUNSIGNED ULLONG_MAX

#define l_mathop(op) op
#define l_floor(x) (l_mathop(floor)(x))
#define lua_str2number(s, p) std::strtod((s), (p))
#define lua_number2str(s, sz, n) std::snprintf((s), sz, LUA_NUMBER_FMT, (LUAI_UACNUMBER)(n))
#define lua_integer2str(s, sz, n) std::snprintf((s), sz, LUA_INTEGER_FMT, (LUAI_UACINT)(n))
#define lua_number2strx(L, b, sz, f, n) ((void)L, std::snprintf(b, sz, f, (LUAI_UACNUMBER)(n)))
#define lua_getlocaledecpoint() ('.')
#define LUA_NUMBER_FRMLEN ""

// float -> integer when the value is in range (n must already be integral)
#define lua_numbertointeger(n, p) \
  ((n) >= (LUA_NUMBER)(LUA_MININTEGER) && (n) < -(LUA_NUMBER)(LUA_MININTEGER) && (*(p) = (LUA_INTEGER)(n), 1))

#define LUA_IDSIZE_CHECK
// A member list to paste into a union; the last member has no semicolon, so the user supplies it.
#define LUAI_MAXALIGN \
  lua_Number n;       \
  double u;           \
  void *s;            \
  lua_Integer i;      \
  long l

#define LUA_API
#define LUALIB_API
#define LUAMOD_API
#define LUAI_FUNC
#define LUAI_DDEC(dec) dec
#define LUAI_DDEF

// Discards its condition unevaluated, so nothing with a needed side effect may be put inside.
#define lua_assert(c) ((void)0)
#define luai_apicheck(l, e) ((void)l, lua_assert(e))

#define LUA_PATH_SEP ";"
#define LUA_PATH_MARK "?"
#define LUA_EXEC_DIR "!"

#endif
