// Generic functions over objects of the console script language.
#include "console/lua/lobject.h"

#include <cstdio>
#include <cstring>

#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/lvm.h"

namespace kqlua {

const TValue luaO_nilobject_ = {NILCONSTANT};

// Converts an integer to a "floating point byte": (eeeeexxx), value (1xxx) * 2^(eeeee - 1)
// if eeeee != 0 and (xxx) otherwise.
int luaO_int2fb(unsigned int x) {
  int e = 0;
  if (x < 8) return (int)x;
  while (x >= 0x10) {
    x = (x + 1) >> 1;
    e++;
  }
  return ((e + 1) << 3) | (cast_int(x) - 8);
}

int luaO_fb2int(int x) {
  int e = (x >> 3) & 0x1f;
  if (e == 0) return x;
  return ((x & 7) + 8) << (e - 1);
}

int luaO_ceillog2(unsigned int x) {
  static const lu_byte log_2[256] = {
      0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
      6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
      7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  int l = 0;
  if (x == 0) return 0;
  x--;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + log_2[x];
}

int luaO_hexavalue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | ('A' ^ 'a')) - 'a' + 10;
}

static void pushstr(lua_State* L, const char* str, size_t l) {
  setsvalue2s(L, L->top++, luaS_newlstr(L, str, l));
}

// This function handles only '%d', '%f', '%c', '%p', '%s' and '%%'. '%d' and '%f' take a
// 32-bit integer that is pushed as a raw 16.16 number.
const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  int n = 0;
  for (;;) {
    const char* e = strchr(fmt, '%');
    if (e == NULL) break;
    luaD_checkstack(L, 2);
    pushstr(L, fmt, e - fmt);
    switch (*(e + 1)) {
      case 's': {
        const char* s = va_arg(argp, char*);
        if (s == NULL) s = "(null)";
        pushstr(L, s, strlen(s));
        break;
      }
      case 'c': {
        char buff = cast(char, va_arg(argp, int));
        pushstr(L, &buff, 1);
        break;
      }
      case 'd':
      case 'f':
        setnvalue(L->top++, cast_num(va_arg(argp, int)));
        break;
      case 'p': {
        char buff[32];
        int l = snprintf(buff, sizeof(buff), "0x%x", (unsigned)(uintptr_t)va_arg(argp, void*));
        pushstr(L, buff, l);
        break;
      }
      case '%':
        pushstr(L, "%", 1);
        break;
      default:
        luaG_runerror(L, "invalid option " LUA_QL("%%%c") " to " LUA_QL("lua_pushfstring"), *(e + 1));
    }
    n += 2;
    fmt = e + 2;
  }
  luaD_checkstack(L, 1);
  pushstr(L, fmt, strlen(fmt));
  if (n > 0) luaV_concat(L, n + 1);  // pops the pieces, leaves the result
  return svalue(L->top - 1);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
  const char* msg;
  va_list argp;
  va_start(argp, fmt);
  msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

#define LL(x) (sizeof(x) / sizeof(char) - 1)
#define RETS "..."
#define PRE "[string \""
#define POS "\"]"
#define addstr(a, b, l) (memcpy(a, b, (l) * sizeof(char)), a += (l))

void luaO_chunkid(char* out, const char* source, size_t bufflen) {
  size_t l = strlen(source);
  if (*source == '=') {  // 'literal' source
    if (l <= bufflen)    // small enough?
      memcpy(out, source + 1, l * sizeof(char));
    else {  // truncate it
      addstr(out, source + 1, bufflen - 1);
      *out = '\0';
    }
  } else if (*source == '@') {  // file name
    if (l <= bufflen)           // small enough?
      memcpy(out, source + 1, l * sizeof(char));
    else {  // add '...' before rest of name
      addstr(out, RETS, LL(RETS));
      bufflen -= LL(RETS);
      memcpy(out, source + 1 + l - bufflen, bufflen * sizeof(char));
    }
  } else {                                  // string; format as [string "source"]
    const char* nl = strchr(source, '\n');  // find first new line (if any)
    addstr(out, PRE, LL(PRE));              // add prefix
    bufflen -= LL(PRE RETS POS) + 1;        // save space for prefix+suffix+'\0'
    if (l < bufflen && nl == NULL) {        // small one-line source?
      addstr(out, source, l);               // keep it
    } else {
      if (nl != NULL) l = nl - source;  // stop at first newline
      if (l > bufflen) l = bufflen;
      addstr(out, source, l);
      addstr(out, RETS, LL(RETS));
    }
    memcpy(out, POS, (LL(POS) + 1) * sizeof(char));
  }
}

}  // namespace kqlua
