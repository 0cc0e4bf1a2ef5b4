// Generic functions over values: numerals, number formatting, arithmetic, messages.
#include "workstation/lua/lobject.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workstation/lua/lctype.h"
#include "workstation/lua/ldebug.h"
#include "workstation/lua/ldo.h"
#include "workstation/lua/lmem.h"
#include "workstation/lua/lstate.h"
#include "workstation/lua/lstring.h"
#include "workstation/lua/lvm.h"

namespace tvlua {

// ceil(log2(x))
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
  x--;
  while (x >= 256) {
    l += 8;
    x >>= 8;
  }
  return l + log_2[x];
}

static lua_Integer intarith(lua_State *L, int op, lua_Integer v1, lua_Integer v2) {
  switch (op) {
    case LUA_OPADD:
      return intop(+, v1, v2);
    case LUA_OPSUB:
      return intop(-, v1, v2);
    case LUA_OPMUL:
      return intop(*, v1, v2);
    case LUA_OPMOD:
      return luaV_mod(L, v1, v2);
    case LUA_OPIDIV:
      return luaV_idiv(L, v1, v2);
    case LUA_OPBAND:
      return intop(&, v1, v2);
    case LUA_OPBOR:
      return intop(|, v1, v2);
    case LUA_OPBXOR:
      return intop(^, v1, v2);
    case LUA_OPSHL:
      return luaV_shiftl(v1, v2);
    case LUA_OPSHR:
      return luaV_shiftl(v1, intop(-, 0, v2));
    case LUA_OPUNM:
      return intop(-, 0, v1);
    case LUA_OPBNOT:
      return intop(^, ~l_castS2U(0), v1);
    default:
      return 0;
  }
}

static lua_Number numarith(lua_State *L, int op, lua_Number v1, lua_Number v2) {
  switch (op) {
    case LUA_OPADD:
      return luai_numadd(L, v1, v2);
    case LUA_OPSUB:
      return luai_numsub(L, v1, v2);
    case LUA_OPMUL:
      return luai_nummul(L, v1, v2);
    case LUA_OPDIV:
      return tv_fltdiv(v1, v2);
    case LUA_OPPOW:
      return luai_numpow(L, v1, v2);
    case LUA_OPIDIV:
      return l_floor(tv_fltdiv(v1, v2));
    case LUA_OPUNM:
      return luai_numunm(L, v1);
    case LUA_OPMOD:
      return luaV_modf(L, v1, v2);
    default:
      return 0;
  }
}

int luaO_rawarith(lua_State *L, int op, const TValue *p1, const TValue *p2, TValue *res) {
  if (luaO_intonlyop(op)) {  // operate only on integers
    lua_Integer i1, i2;
    if (tointegerns(p1, &i1) && tointegerns(p2, &i2)) {
      setivalue(res, intarith(L, op, i1, i2));
      return 1;
    }
    return 0;
  }
  switch (op) {
    case LUA_OPDIV:
    case LUA_OPPOW: {  // operate only on floats
      lua_Number n1, n2;
      if (tonumberns(p1, n1) && tonumberns(p2, n2)) {
        setfltvalue(res, numarith(L, op, n1, n2));
        return 1;
      }
      return 0;
    }
    default: {
      lua_Number n1, n2;
      if (ttisinteger(p1) && ttisinteger(p2)) {
        setivalue(res, intarith(L, op, ivalue(p1), ivalue(p2)));
        return 1;
      } else if (tonumberns(p1, n1) && tonumberns(p2, n2)) {
        setfltvalue(res, numarith(L, op, n1, n2));
        return 1;
      }
      return 0;
    }
  }
}

void luaO_arith(lua_State *L, int op, const TValue *p1, const TValue *p2, StkId res) {
  if (!luaO_rawarith(L, op, p1, p2, s2v(res)))
    luaT_trybinTM(L, p1, p2, res, cast(TMS, (op - LUA_OPADD) + TM_ADD));
}

int luaO_hexavalue(int c) {
  if (lisdigit(c)) return c - '0';
  return (ltolower(c) - 'a') + 10;
}

static int isneg(const char **s) {
  if (**s == '-') {
    (*s)++;
    return 1;
  } else if (**s == '+') {
    (*s)++;
  }
  return 0;
}

// Binary float numeral ("0b1.1", "0b1p3"): digits 0 and 1, an optional point, an optional
// binary exponent. Returns the end of the numeral, or NULL when malformed.
#define MAXBINSIGDIG 64  // significant binary digits that accumulate; later ones only scale

static const char *l_str2b(const char *s, lua_Number *result) {
  lua_Number r = 0.0;
  int sigdig = 0, nosigdig = 0, e = 0, hasdot = 0;
  while (lisspace(cast_uchar(*s))) s++;
  int neg = isneg(&s);
  if (!(*s == '0' && (s[1] == 'b' || s[1] == 'B'))) return NULL;
  for (s += 2;; s++) {
    if (*s == '.') {
      if (hasdot) break;  // a second point ends the numeral
      hasdot = 1;
    } else if (lisbdigit(cast_uchar(*s))) {
      if (sigdig == 0 && *s == '0')  // zeros before the first 1 are not significant
        nosigdig++;
      else if (++sigdig <= MAXBINSIGDIG)
        r = r * 2.0 + (*s - '0');
      else
        e++;            // too many digits: only count them in the exponent
      if (hasdot) e--;  // every digit after the point scales the value down
    } else {
      break;
    }
  }
  if (nosigdig + sigdig == 0) return NULL;  // at least one digit
  if (*s == 'p' || *s == 'P') {
    int exp1 = 0;
    s++;
    int neg1 = isneg(&s);
    if (!lisdigit(cast_uchar(*s))) return NULL;
    while (lisdigit(cast_uchar(*s))) {
      if (exp1 < 100000)  // bounded: ldexp saturates long before this
        exp1 = exp1 * 10 + (*(s++) - '0');
      else
        s++;
    }
    if (neg1) exp1 = -exp1;
    e += exp1;
  }
  if (neg) r = -r;
  *result = std::ldexp(r, e);
  return s;
}

static const char *l_str2dloc(const char *s, lua_Number *result) {
  char *endptr;
  *result = lua_str2number(s, &endptr);  // strtod reads decimal and hexadecimal floats
  if (endptr == s) return NULL;          // nothing recognized?
  while (lisspace(cast_uchar(*endptr))) endptr++;
  return (*endptr == '\0') ? endptr : NULL;
}

// The locale's decimal point is always '.' (the program never changes the C locale), so the
// retry with another decimal point that a changed locale would need never applies.
static const char *l_str2d(const char *s, lua_Number *result) {
  const char *endptr;
  const char *pmode = strpbrk(s, ".xXnNbB");
  int mode = pmode ? ltolower(cast_uchar(*pmode)) : 0;
  if (mode == 'n') return NULL;  // reject 'inf' and 'nan'
  if (mode == 'b') {             // binary float; strtod reads the decimal and hexadecimal ones
    endptr = l_str2b(s, result);
    if (endptr == NULL) return NULL;
    while (lisspace(cast_uchar(*endptr))) endptr++;
    return (*endptr == '\0') ? endptr : NULL;
  }
  return l_str2dloc(s, result);
}

#define MAXBY10 cast(lua_Unsigned, LUA_MAXINTEGER / 10)
#define MAXLASTD cast_int(LUA_MAXINTEGER % 10)

static const char *l_str2int(const char *s, lua_Integer *result) {
  lua_Unsigned a = 0;
  int empty = 1;
  int neg;
  while (lisspace(cast_uchar(*s))) s++;
  neg = isneg(&s);
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {  // hexadecimal: wraps around
    s += 2;
    for (; lisxdigit(cast_uchar(*s)); s++) {
      a = a * 16 + luaO_hexavalue(*s);
      empty = 0;
    }
  } else if (s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {  // binary: wraps around
    s += 2;
    for (; lisbdigit(cast_uchar(*s)); s++) {
      a = a * 2 + (*s - '0');
      empty = 0;
    }
  } else {  // decimal
    int d;
    for (; lisdigit(cast_uchar(*s)); s++) {
      d = *s - '0';
      if (a >= MAXBY10 && (a > MAXBY10 || d > MAXLASTD + neg))  // overflow?
        return NULL;                                            // do not accept it (as integer)
      a = a * 10 + d;
      empty = 0;
    }
  }
  while (lisspace(cast_uchar(*s))) s++;
  if (empty || *s != '\0') return NULL;
  *result = l_castU2S((neg) ? 0u - a : a);
  return s;
}

size_t luaO_str2num(const char *s, TValue *o) {
  lua_Integer i;
  lua_Number n;
  const char *e;
  if ((e = l_str2int(s, &i)) != NULL) {
    setivalue(o, i);
  } else if ((e = l_str2d(s, &n)) != NULL) {
    setfltvalue(o, n);
  } else {
    return 0;
  }
  return (e - s) + 1;  // success; return string size
}

int luaO_utf8esc(char *buff, unsigned long x) {
  int n = 1;  // number of bytes put in buffer (backwards)
  if (x < 0x80) {
    buff[UTF8BUFFSZ - 1] = cast_char(x);
  } else {
    unsigned int mfb = 0x3f;  // maximum that fits in first byte
    do {
      buff[UTF8BUFFSZ - (n++)] = cast_char(0x80 | (x & 0x3f));
      x >>= 6;
      mfb >>= 1;
    } while (x > mfb);
    buff[UTF8BUFFSZ - n] = cast_char((~mfb << 1) | x);
  }
  return n;
}

int luaO_tostringbuff(const TValue *obj, char *buff) {
  int len;
  if (ttisinteger(obj)) {
    len = lua_integer2str(buff, MAXNUMBER2STR, ivalue(obj));
  } else {
    len = lua_number2str(buff, MAXNUMBER2STR, fltvalue(obj));
    if (buff[strspn(buff, "-0123456789")] == '\0') {  // looks like an int?
      buff[len++] = lua_getlocaledecpoint();
      buff[len++] = '0';
    }
  }
  return len;
}

void luaO_tostring(lua_State *L, TValue *obj) {
  char buff[MAXNUMBER2STR];
  int len = luaO_tostringbuff(obj, buff);
  setsvalue(L, obj, luaS_newlstr(L, buff, len));
}

// luaO_pushvfstring builds its result in a small buffer, moving pieces to the stack
#define BUFVFS 200

struct BuffFS {
  lua_State *L;
  int pushed;  // true if there is a part of the result on the stack
  int blen;    // length of partial string in 'space'
  char space[BUFVFS];
};

static void pushstr(BuffFS *buff, const char *str, size_t l) {
  lua_State *L = buff->L;
  setsvalue2s(L, L->top, luaS_newlstr(L, str, l));
  L->top++;
  if (!buff->pushed)
    buff->pushed = 1;
  else
    luaV_concat(L, 2);
}

static void clearbuff(BuffFS *buff) {
  pushstr(buff, buff->space, buff->blen);
  buff->blen = 0;
}

static char *getbuff(BuffFS *buff, int sz) {
  if (sz > BUFVFS - buff->blen) clearbuff(buff);
  return buff->space + buff->blen;
}

#define addsize(b, sz) ((b)->blen += (sz))

static void addstr2buff(BuffFS *buff, const char *str, size_t slen) {
  if (slen <= BUFVFS) {
    char *bf = getbuff(buff, cast_int(slen));
    memcpy(bf, str, slen);
    addsize(buff, cast_int(slen));
  } else {
    clearbuff(buff);
    pushstr(buff, str, slen);
  }
}

static void addnum2buff(BuffFS *buff, TValue *num) {
  char *numbuff = getbuff(buff, MAXNUMBER2STR);
  int len = luaO_tostringbuff(num, numbuff);
  addsize(buff, len);
}

const char *luaO_pushvfstring(lua_State *L, const char *fmt, va_list argp) {
  BuffFS buff;
  const char *e;
  buff.pushed = buff.blen = 0;
  buff.L = L;
  while ((e = strchr(fmt, '%')) != NULL) {
    addstr2buff(&buff, fmt, e - fmt);
    switch (*(e + 1)) {
      case 's': {
        const char *s = va_arg(argp, char *);
        if (s == NULL) s = "(null)";
        addstr2buff(&buff, s, strlen(s));
        break;
      }
      case 'c': {
        char c = cast_uchar(va_arg(argp, int));
        addstr2buff(&buff, &c, sizeof(char));
        break;
      }
      case 'd': {
        TValue num;
        setivalue(&num, va_arg(argp, int));
        addnum2buff(&buff, &num);
        break;
      }
      case 'I': {
        TValue num;
        setivalue(&num, cast(lua_Integer, va_arg(argp, LUAI_UACINT)));
        addnum2buff(&buff, &num);
        break;
      }
      case 'f': {
        TValue num;
        setfltvalue(&num, cast_num(va_arg(argp, LUAI_UACNUMBER)));
        addnum2buff(&buff, &num);
        break;
      }
      case 'p': {
        const int sz = 3 * sizeof(void *) + 8;
        char *bf = getbuff(&buff, sz);
        void *p = va_arg(argp, void *);
        int len = snprintf(bf, sz, "%p", p);
        addsize(&buff, len);
        break;
      }
      case 'U': {
        char bf[UTF8BUFFSZ];
        int len = luaO_utf8esc(bf, va_arg(argp, long));
        addstr2buff(&buff, bf + UTF8BUFFSZ - len, len);
        break;
      }
      case '%': {
        addstr2buff(&buff, "%", 1);
        break;
      }
      default: {
        luaG_runerror(L, "invalid option '%%%c' to 'lua_pushfstring'", *(e + 1));
      }
    }
    fmt = e + 2;
  }
  addstr2buff(&buff, fmt, strlen(fmt));
  clearbuff(&buff);
  return svalue(s2v(L->top - 1));
}

const char *luaO_pushfstring(lua_State *L, const char *fmt, ...) {
  const char *msg;
  va_list argp;
  va_start(argp, fmt);
  msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return msg;
}

#define RETS "..."
#define addstr(a, b, l) (memcpy(a, b, (l) * sizeof(char)), a += (l))

// Chunk identifiers: "=name" as is, "@file" with its start cut when too long; any other
// source (code loaded from a string) has the empty name.
void luaO_chunkid(char *out, const char *source, size_t srclen) {
  size_t bufflen = LUA_IDSIZE;  // free space in buffer
  if (*source == '=') {
    if (srclen <= bufflen) {
      memcpy(out, source + 1, srclen * sizeof(char));
    } else {
      addstr(out, source + 1, bufflen - 1);
      *out = '\0';
    }
  } else if (*source == '@') {
    if (srclen <= bufflen) {
      memcpy(out, source + 1, srclen * sizeof(char));
    } else {  // add '...' before rest of name
      addstr(out, RETS, LL(RETS));
      bufflen -= LL(RETS);
      memcpy(out, source + 1 + srclen - bufflen, bufflen * sizeof(char));
    }
  } else {
    *out = '\0';
  }
}

}  // namespace tvlua
