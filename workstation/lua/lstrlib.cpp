// String library (there is no string.dump) and the metatable shared by all strings.
//
// Character classes and case mapping are those of the C library's default "C" locale, so
// only ASCII bytes are letters, digits, spaces or punctuation.
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

namespace tvlua {

// maximum number of captures that a pattern can do during pattern-matching.
#define LUA_MAXCAPTURES 32

// Some sizes are better limited to fit in 'int', but must also fit in 'size_t'.
#define MAXSIZE \
  (sizeof(size_t) < sizeof(int) ? static_cast<size_t>(~static_cast<size_t>(0)) : static_cast<size_t>(INT_MAX))

#define uchar(c) (static_cast<unsigned char>(c))

static int str_len(lua_State *L) {
  size_t l;
  luaL_checklstring(L, 1, &l);
  lua_pushinteger(L, static_cast<lua_Integer>(l));
  return 1;
}

// translate a relative initial string position (negative means back from end): clip result
// to [1, inf). The length of any string in Lua must fit in a lua_Integer, so there are no
// overflows in the casts. The inverted comparison avoids a possible overflow computing
// '-pos'.
static size_t posrelatI(lua_Integer pos, size_t len) {
  if (pos > 0)
    return static_cast<size_t>(pos);
  else if (pos == 0)
    return 1;
  else if (pos < -static_cast<lua_Integer>(len))  // inverted comparison
    return 1;                                     // clip to 1
  else
    return len + static_cast<size_t>(pos) + 1;
}

// Gets an optional ending string position from argument 'arg', with default value 'def'.
// Negative means back from end: clip result to [0, len]
static size_t getendpos(lua_State *L, int arg, lua_Integer def, size_t len) {
  lua_Integer pos = luaL_optinteger(L, arg, def);
  if (pos > static_cast<lua_Integer>(len))
    return len;
  else if (pos >= 0)
    return static_cast<size_t>(pos);
  else if (pos < -static_cast<lua_Integer>(len))
    return 0;
  else
    return len + static_cast<size_t>(pos) + 1;
}

static int str_sub(lua_State *L) {
  size_t l;
  const char *s = luaL_checklstring(L, 1, &l);
  size_t start = posrelatI(luaL_checkinteger(L, 2), l);
  size_t end = getendpos(L, 3, -1, l);
  if (start <= end)
    lua_pushlstring(L, s + start - 1, (end - start) + 1);
  else
    lua_pushliteral(L, "");
  return 1;
}

// A new string as long as the argument, made character by character: map(s, l, i) gives the
// character at i.
template <class Map>
static int str_map(lua_State *L, Map map) {
  size_t l;
  luaL_Buffer b;
  const char *s = luaL_checklstring(L, 1, &l);
  char *p = luaL_buffinitsize(L, &b, l);
  for (size_t i = 0; i < l; i++) p[i] = map(s, l, i);
  luaL_pushresultsize(&b, l);
  return 1;
}

static int str_reverse(lua_State *L) {
  return str_map(L, [](const char *s, size_t l, size_t i) { return s[l - i - 1]; });
}

static int str_lower(lua_State *L) {
  return str_map(L, [](const char *s, size_t, size_t i) { return static_cast<char>(tolower(uchar(s[i]))); });
}

static int str_upper(lua_State *L) {
  return str_map(L, [](const char *s, size_t, size_t i) { return static_cast<char>(toupper(uchar(s[i]))); });
}

static int str_rep(lua_State *L) {
  size_t l, lsep;
  const char *s = luaL_checklstring(L, 1, &l);
  lua_Integer n = luaL_checkinteger(L, 2);
  const char *sep = luaL_optlstring(L, 3, "", &lsep);
  if (n <= 0 || l + lsep == 0)  // an empty result needs no copying at all
    lua_pushliteral(L, "");
  else if (l + lsep < l || l + lsep > MAXSIZE / static_cast<size_t>(n))
    return luaL_error(L, "resulting string too large");
  else {
    size_t totallen = static_cast<size_t>(n) * l + static_cast<size_t>(n - 1) * lsep;
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, totallen);
    // The result is the start of the string and separator repeated without end: one copy of
    // them, then what is written so far copied after itself, doubling, so a short string
    // repeated many times costs a few long copies rather than one short copy per repetition.
    memcpy(p, s, l * sizeof(char));
    size_t done = l;
    if (n > 1 && lsep > 0) {
      memcpy(p + l, sep, lsep * sizeof(char));
      done += lsep;
    }
    while (done < totallen) {
      const size_t k = done < totallen - done ? done : totallen - done;
      memcpy(p + done, p, k);
      done += k;
    }
    luaL_pushresultsize(&b, totallen);
  }
  return 1;
}

static int str_byte(lua_State *L) {
  size_t l;
  const char *s = luaL_checklstring(L, 1, &l);
  lua_Integer pi = luaL_optinteger(L, 2, 1);
  size_t posi = posrelatI(pi, l);
  size_t pose = getendpos(L, 3, pi, l);
  int n, i;
  if (posi > pose) return 0;                        // empty interval; return no values
  if (pose - posi >= static_cast<size_t>(INT_MAX))  // arithmetic overflow?
    return luaL_error(L, "string slice too long");
  n = static_cast<int>(pose - posi) + 1;
  luaL_checkstack(L, n, "string slice too long");
  for (i = 0; i < n; i++) lua_pushinteger(L, uchar(s[posi + static_cast<size_t>(i) - 1]));
  return n;
}

static int str_char(lua_State *L) {
  int n = lua_gettop(L);  // number of arguments
  luaL_Buffer b;
  char *p = luaL_buffinitsize(L, &b, static_cast<size_t>(n));
  for (int i = 1; i <= n; i++) {
    lua_Unsigned c = static_cast<lua_Unsigned>(luaL_checkinteger(L, i));
    luaL_argcheck(L, c <= static_cast<lua_Unsigned>(UCHAR_MAX), i, "value out of range");
    p[i - 1] = static_cast<char>(uchar(c));
  }
  luaL_pushresultsize(&b, static_cast<size_t>(n));
  return 1;
}

// {======================================================
// METAMETHODS
// =======================================================

// A number, or a string that is entirely one numeral (the dialect's numerals included).
static int tonum(lua_State *L, int arg) {
  if (lua_type(L, arg) == LUA_TNUMBER) {  // already a number?
    lua_pushvalue(L, arg);
    return 1;
  } else if (lua_type(L, arg) == LUA_TSTRING) {  // check whether it is a numerical string
    size_t len;
    const char *s = lua_tolstring(L, arg, &len);
    if (lua_stringtonumber(L, s) == len + 1) return 1;
  }
  return 0;
}

static void trymt(lua_State *L, const char *mtname) {
  lua_settop(L, 2);  // back to the original arguments
  if (lua_type(L, 2) == LUA_TSTRING || !luaL_getmetafield(L, 2, mtname))
    luaL_error(L, "attempt to %s a '%s' with a '%s'", mtname + 2, luaL_typename(L, -2),
               luaL_typename(L, -1));  // no metamethod
  lua_insert(L, -3);                   // put metamethod before arguments
  lua_call(L, 2, 1);                   // call metamethod
}

static int arith(lua_State *L, int op, const char *mtname) {
  if (tonum(L, 1) && tonum(L, 2))
    lua_arith(L, op);  // result will be on the top
  else
    trymt(L, mtname);
  return 1;
}

static int arith_add(lua_State *L) { return arith(L, LUA_OPADD, "__add"); }
static int arith_sub(lua_State *L) { return arith(L, LUA_OPSUB, "__sub"); }
static int arith_mul(lua_State *L) { return arith(L, LUA_OPMUL, "__mul"); }
static int arith_mod(lua_State *L) { return arith(L, LUA_OPMOD, "__mod"); }
static int arith_pow(lua_State *L) { return arith(L, LUA_OPPOW, "__pow"); }
static int arith_div(lua_State *L) { return arith(L, LUA_OPDIV, "__div"); }
static int arith_idiv(lua_State *L) { return arith(L, LUA_OPIDIV, "__idiv"); }
static int arith_unm(lua_State *L) { return arith(L, LUA_OPUNM, "__unm"); }

static const luaL_Reg stringmetamethods[] = {
    {"__add", arith_add},   {"__sub", arith_sub}, {"__mul", arith_mul},
    {"__mod", arith_mod},   {"__pow", arith_pow}, {"__div", arith_div},
    {"__idiv", arith_idiv}, {"__unm", arith_unm}, {nullptr, nullptr},
};

// }=====================================================

// {======================================================
// PATTERN MATCHING
// =======================================================

#define CAP_UNFINISHED (-1)
#define CAP_POSITION (-2)

struct MatchState {
  const char *src_init;  // init of source string
  const char *src_end;   // end ('\0') of source string
  const char *p_end;     // end ('\0') of pattern
  lua_State *L;
  int matchdepth;       // control for recursive depth (to avoid C stack overflow)
  int steps;            // steps left before the next charge (see matchstep)
  int64_t allowance;    // steps the call may still take within its allowance
  unsigned char level;  // total number of captures (finished or unfinished)
  struct {
    const char *init;
    ptrdiff_t len;
  } capture[LUA_MAXCAPTURES];
};

// recursive function
static const char *match(MatchState *ms, const char *s, const char *p);

// maximum recursion depth for 'match'
#define MAXCCALLS 200

#define L_ESC '%'
#define SPECIALS "^$*+?.([%-"

// A match runs in C, where the thread cannot yield, so the matcher pays for its work like
// Lua code does, in coarse steps to keep the inner loops lean: a step is a call of 'match', a
// character tried by a repetition or a position tried by a plain search; every kMatchChunk
// steps it charges the slice kMatchChunk / kMatchStepsPerCycle cycles.
//
// Most matching does work that grows with the subject and the pattern: a scan, a repetition
// per position, a search whose every position tries the whole pattern. Such work must finish
// however long the subject, so a call gets an allowance of kMatchStepsPerUnit steps for every
// pair of a subject byte and a pattern byte (and one more of each); work within it is charged
// but lifts the slice's hard limit by what it charged, so it neither stops nor eats the room a
// replacement function has. Backtracking can take time exponential in the pattern's length:
// past its allowance a call is charged without lifting the limit, and past the limit it stops,
// once the limit's grace on the wall clock is over, with the error the interpreter raises
// there.
constexpr int kMatchChunk = 4096;
constexpr int kMatchStepsPerCycle = 4;
constexpr int64_t kMatchStepsPerUnit = 4;

static int64_t match_allowance(size_t ls, size_t lp) {
  int64_t pairs;
  if (__builtin_mul_overflow(static_cast<int64_t>(ls) + 1, static_cast<int64_t>(lp) + 1, &pairs) ||
      __builtin_mul_overflow(pairs, kMatchStepsPerUnit, &pairs))
    return INT64_MAX;
  return pairs;
}

// Charges 'steps' steps; 'allowance' (null: unlimited) is what the call may still do before
// its work counts against the hard limit.
static void match_charge(lua_State *L, int steps, int64_t *allowance) {
  const int32_t cycles = steps / kMatchStepsPerCycle;
  cpu_charge(cycles);
  if (allowance == nullptr || *allowance >= steps) {
    if (allowance != nullptr) *allowance -= steps;
    cpu_lift_hard_limit(cycles);
  } else if (cpu_cycles > cpu_cycles_hard_max && cpu_hard_limit_stops()) {
    luaL_error(L, "cpu limit exceeded");
  }
}

static inline void matchstep(MatchState *ms) {
  if (--ms->steps <= 0) {
    ms->steps = kMatchChunk;
    match_charge(ms->L, kMatchChunk, &ms->allowance);
  }
}

static int check_capture(MatchState *ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED)
    return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
  return l;
}

static int capture_to_close(MatchState *ms) {
  int level = ms->level;
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == CAP_UNFINISHED) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

static const char *classEnd(MatchState *ms, const char *p) {
  switch (*p++) {
    case L_ESC: {
      if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    }
    case '[': {
      if (*p == '^') p++;
      do {  // look for a ']'
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == L_ESC && p < ms->p_end) p++;  // skip escapes (e.g. '%]')
      } while (*p != ']');
      return p + 1;
    }
    default: {
      return p;
    }
  }
}

static int match_class(int c, int cl) {
  int res;
  switch (tolower(cl)) {
    case 'a':
      res = isalpha(c);
      break;
    case 'c':
      res = iscntrl(c);
      break;
    case 'd':
      res = isdigit(c);
      break;
    case 'g':
      res = isgraph(c);
      break;
    case 'l':
      res = islower(c);
      break;
    case 'p':
      res = ispunct(c);
      break;
    case 's':
      res = isspace(c);
      break;
    case 'u':
      res = isupper(c);
      break;
    case 'w':
      res = isalnum(c);
      break;
    case 'x':
      res = isxdigit(c);
      break;
    case 'z':
      res = (c == 0);
      break;  // deprecated option
    default:
      return (cl == c);
  }
  if (isupper(cl)) res = !res;
  return res;
}

static int matchbracketclass(int c, const char *p, const char *ec) {
  int sig = 1;
  if (*(p + 1) == '^') {
    sig = 0;
    p++;  // skip the '^'
  }
  while (++p < ec) {
    if (*p == L_ESC) {
      p++;
      if (match_class(c, uchar(*p))) return sig;
    } else if (*(p + 1) == '-' && (p + 2 < ec)) {
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
    } else if (uchar(*p) == c)
      return sig;
  }
  return !sig;
}

static int singlematch(MatchState *ms, const char *s, const char *p, const char *ep) {
  if (s >= ms->src_end) return 0;
  int c = uchar(*s);
  switch (*p) {
    case '.':
      return 1;  // matches any char
    case L_ESC:
      return match_class(c, uchar(*(p + 1)));
    case '[':
      return matchbracketclass(c, p, ep - 1);
    default:
      return (uchar(*p) == c);
  }
}

static const char *matchbalance(MatchState *ms, const char *s, const char *p) {
  if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (*s != *p) return nullptr;
  int b = *p;
  int e = *(p + 1);
  int cont = 1;
  while (++s < ms->src_end) {
    matchstep(ms);
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b)
      cont++;
  }
  return nullptr;  // string ends out of balance
}

static const char *max_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
  ptrdiff_t i = 0;  // counts maximum expand for item
  while (singlematch(ms, s + i, p, ep)) {
    i++;
    matchstep(ms);
  }
  // keeps trying to match with the maximum repetitions
  while (i >= 0) {
    const char *res = match(ms, (s + i), ep + 1);
    if (res) return res;
    i--;  // else didn't match; reduce 1 repetition to try again
  }
  return nullptr;
}

static const char *min_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
  for (;;) {
    const char *res = match(ms, s, ep + 1);
    if (res != nullptr)
      return res;
    else if (singlematch(ms, s, p, ep)) {
      s++;  // try with one more repetition
      matchstep(ms);
    } else
      return nullptr;
  }
}

static const char *start_capture(MatchState *ms, const char *s, const char *p, int what) {
  const char *res;
  int level = ms->level;
  if (level >= LUA_MAXCAPTURES) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = static_cast<unsigned char>(level + 1);
  if ((res = match(ms, s, p)) == nullptr)  // match failed?
    ms->level--;                           // undo capture
  return res;
}

static const char *end_capture(MatchState *ms, const char *s, const char *p) {
  int l = capture_to_close(ms);
  const char *res;
  ms->capture[l].len = s - ms->capture[l].init;  // close capture
  if ((res = match(ms, s, p)) == nullptr)        // match failed?
    ms->capture[l].len = CAP_UNFINISHED;         // undo capture
  return res;
}

static const char *match_capture(MatchState *ms, const char *s, int l) {
  size_t len;
  l = check_capture(ms, l);
  len = static_cast<size_t>(ms->capture[l].len);
  if (static_cast<size_t>(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0)
    return s + len;
  else
    return nullptr;
}

static const char *match(MatchState *ms, const char *s, const char *p) {
  if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
  matchstep(ms);
init:                    // using goto's to optimize tail recursion
  if (p != ms->p_end) {  // end of pattern?
    switch (*p) {
      case '(': {             // start capture
        if (*(p + 1) == ')')  // position capture?
          s = start_capture(ms, s, p + 2, CAP_POSITION);
        else
          s = start_capture(ms, s, p + 1, CAP_UNFINISHED);
        break;
      }
      case ')': {  // end capture
        s = end_capture(ms, s, p + 1);
        break;
      }
      case '$': {
        if ((p + 1) != ms->p_end)              // is the '$' the last char in pattern?
          goto dflt;                           // no; go to default
        s = (s == ms->src_end) ? s : nullptr;  // check end of string
        break;
      }
      case L_ESC: {  // escaped sequences not in the format class[*+?-]?
        switch (*(p + 1)) {
          case 'b': {  // balanced string?
            s = matchbalance(ms, s, p + 2);
            if (s != nullptr) {
              p += 4;
              goto init;  // return match(ms, s, p + 4);
            }             // else fail (s == NULL)
            break;
          }
          case 'f': {  // frontier?
            const char *ep;
            char previous;
            p += 2;
            if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            ep = classEnd(ms, p);  // points to what is next
            previous = (s == ms->src_init) ? '\0' : *(s - 1);
            if (!matchbracketclass(uchar(previous), p, ep - 1) && matchbracketclass(uchar(*s), p, ep - 1)) {
              p = ep;
              goto init;  // return match(ms, s, ep);
            }
            s = nullptr;  // match failed
            break;
          }
          case '0' ... '9': {  // capture results (%0-%9)?
            s = match_capture(ms, s, uchar(*(p + 1)));
            if (s != nullptr) {
              p += 2;
              goto init;  // return match(ms, s, p + 2)
            }
            break;
          }
          default:
            goto dflt;
        }
        break;
      }
      default:
      dflt : {                             // pattern class plus optional suffix
        const char *ep = classEnd(ms, p);  // points to optional suffix
        // does not match at least once?
        if (!singlematch(ms, s, p, ep)) {
          if (*ep == '*' || *ep == '?' || *ep == '-') {  // accept empty?
            p = ep + 1;
            goto init;    // return match(ms, s, ep + 1);
          } else          // '+' or no suffix
            s = nullptr;  // fail
        } else {          // matched once
          switch (*ep) {  // handle optional suffix
            case '?': {   // optional
              const char *res;
              if ((res = match(ms, s + 1, ep + 1)) != nullptr)
                s = res;
              else {
                p = ep + 1;
                goto init;  // else return match(ms, s, ep + 1);
              }
              break;
            }
            case '+':  // 1 or more repetitions
              s++;     // 1 match already done
              s = max_expand(ms, s, p, ep);
              break;
            case '*':  // 0 or more repetitions
              s = max_expand(ms, s, p, ep);
              break;
            case '-':  // 0 or more repetitions (minimum)
              s = min_expand(ms, s, p, ep);
              break;
            default:  // no suffix
              s++;
              p = ep;
              goto init;  // return match(ms, s + 1, ep);
          }
        }
        break;
      }
    }
  }
  ms->matchdepth++;
  return s;
}

// A plain search compares up to l2 bytes at each candidate position, so it is charged a step
// per candidate and one for every 64 bytes of the pattern.
static const char *lmemfind(lua_State *L, const char *s1, size_t l1, const char *s2, size_t l2) {
  if (l2 == 0) return s1;       // empty strings are everywhere
  if (l2 > l1) return nullptr;  // avoids a negative 'l1'
  const char *init;             // to search for a '*s2' inside 's1'
  l2--;                         // 1st char will be checked by 'memchr'
  l1 = l1 - l2;                 // 's2' cannot be found after that
  const size_t cost = 1 + l2 / 64;
  size_t steps = 0;
  while (l1 > 0 && (init = static_cast<const char *>(memchr(s1, *s2, l1))) != nullptr) {
    if ((steps += cost) >= kMatchChunk) {
      match_charge(L, static_cast<int>(steps), nullptr);  // at most subject times pattern
      steps = 0;
    }
    init++;  // 1st char is already checked
    if (memcmp(init, s2 + 1, l2) == 0)
      return init - 1;
    else {  // correct 'l1' and 's1' to try again
      l1 -= static_cast<size_t>(init - s1);
      s1 = init;
    }
  }
  return nullptr;  // not found
}

// get information about the i-th capture. If there are no captures and 'i==0', return
// information about the whole match, which is the range 's'..'e'. If the capture is a
// string, return its length and put its address in '*cap'. If it is an integer (a position
// capture), push it on the stack and return CAP_POSITION.
static ptrdiff_t get_onecapture(MatchState *ms, int i, const char *s, const char *e, const char **cap) {
  if (i >= ms->level) {
    if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
    *cap = s;
    return e - s;
  } else {
    ptrdiff_t capl = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (capl == CAP_UNFINISHED)
      luaL_error(ms->L, "unfinished capture");
    else if (capl == CAP_POSITION)
      lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    return capl;
  }
}

// Push the i-th capture on the stack.
static void push_onecapture(MatchState *ms, int i, const char *s, const char *e) {
  const char *cap;
  ptrdiff_t l = get_onecapture(ms, i, s, e, &cap);
  if (l != CAP_POSITION) lua_pushlstring(ms->L, cap, static_cast<size_t>(l));
  // else position was already pushed
}

static int push_captures(MatchState *ms, const char *s, const char *e) {
  int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, nlevels, "too many captures");
  for (int i = 0; i < nlevels; i++) push_onecapture(ms, i, s, e);
  return nlevels;  // number of strings pushed
}

// check whether pattern has no special characters
static int nospecials(const char *p, size_t l) {
  size_t upto = 0;
  do {
    if (strpbrk(p + upto, SPECIALS)) return 0;  // pattern has a special character
    upto += strlen(p + upto) + 1;               // may have more after \0
  } while (upto <= l);
  return 1;  // no special chars found
}

static void prepstate(MatchState *ms, lua_State *L, const char *s, size_t ls, const char *p, size_t lp) {
  ms->L = L;
  ms->matchdepth = MAXCCALLS;
  ms->steps = kMatchChunk;
  ms->allowance = match_allowance(ls, lp);
  ms->src_init = s;
  ms->src_end = s + ls;
  ms->p_end = p + lp;
}

static void reprepstate(MatchState *ms) { ms->level = 0; }

static int str_find_aux(lua_State *L, int find) {
  size_t ls, lp;
  const char *s = luaL_checklstring(L, 1, &ls);
  const char *p = luaL_checklstring(L, 2, &lp);
  size_t init = posrelatI(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init > ls) {     // start after string's end?
    luaL_pushfail(L);  // cannot find anything
    return 1;
  }
  // explicit request or no special characters?
  if (find && (lua_toboolean(L, 4) || nospecials(p, lp))) {
    // do a plain search
    const char *s2 = lmemfind(L, s + init, ls - init, p, lp);
    if (s2) {
      lua_pushinteger(L, (s2 - s) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>((s2 - s) + static_cast<ptrdiff_t>(lp)));
      return 2;
    }
  } else {
    MatchState ms;
    const char *s1 = s + init;
    int anchor = (*p == '^');
    if (anchor) {
      p++;
      lp--;  // skip anchor character
    }
    prepstate(&ms, L, s, ls, p, lp);
    do {
      const char *res;
      reprepstate(&ms);
      if ((res = match(&ms, s1, p)) != nullptr) {
        if (find) {
          lua_pushinteger(L, (s1 - s) + 1);  // start
          lua_pushinteger(L, res - s);       // end
          return push_captures(&ms, nullptr, nullptr) + 2;
        } else
          return push_captures(&ms, s1, res);
      }
    } while (s1++ < ms.src_end && !anchor);
  }
  luaL_pushfail(L);  // not found
  return 1;
}

static int str_find(lua_State *L) { return str_find_aux(L, 1); }

static int str_match(lua_State *L) { return str_find_aux(L, 0); }

// state for 'gmatch'
struct GMatchState {
  const char *src;        // current position
  const char *p;          // pattern
  const char *lastmatch;  // end of last match
  MatchState ms;          // match state
};

static int gmatch_aux(lua_State *L) {
  GMatchState *gm = static_cast<GMatchState *>(lua_touserdata(L, lua_upvalueindex(3)));
  gm->ms.L = L;
  for (const char *src = gm->src; src <= gm->ms.src_end; src++) {
    const char *e;
    reprepstate(&gm->ms);
    if ((e = match(&gm->ms, src, gm->p)) != nullptr && e != gm->lastmatch) {
      gm->src = gm->lastmatch = e;
      return push_captures(&gm->ms, src, e);
    }
  }
  return 0;  // not found
}

static int gmatch(lua_State *L) {
  size_t ls, lp;
  const char *s = luaL_checklstring(L, 1, &ls);
  const char *p = luaL_checklstring(L, 2, &lp);
  size_t init = posrelatI(luaL_optinteger(L, 3, 1), ls) - 1;
  GMatchState *gm;
  lua_settop(L, 2);  // keep strings on closure to avoid being collected
  gm = static_cast<GMatchState *>(lua_newuserdatauv(L, sizeof(GMatchState), 0));
  if (init > ls)    // start after string's end?
    init = ls + 1;  // avoid overflows in 's + init'
  prepstate(&gm->ms, L, s, ls, p, lp);
  gm->src = s + init;
  gm->p = p;
  gm->lastmatch = nullptr;
  lua_pushcclosure(L, gmatch_aux, 3);
  return 1;
}

static void add_s(MatchState *ms, luaL_Buffer *b, const char *s, const char *e) {
  size_t l;
  lua_State *L = ms->L;
  const char *news = lua_tolstring(L, 3, &l);
  const char *p;
  while ((p = static_cast<const char *>(memchr(news, L_ESC, l))) != nullptr) {
    luaL_addlstring(b, news, static_cast<size_t>(p - news));
    p++;              // skip ESC
    if (*p == L_ESC)  // '%%'
      luaL_addchar(b, *p);
    else if (*p == '0')  // '%0'
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    else if (isdigit(uchar(*p))) {  // '%n'
      const char *cap;
      ptrdiff_t resl = get_onecapture(ms, *p - '1', s, e, &cap);
      if (resl == CAP_POSITION)
        luaL_addvalue(b);  // add position to accumulated result
      else
        luaL_addlstring(b, cap, static_cast<size_t>(resl));
    } else
      luaL_error(L, "invalid use of '%c' in replacement string", L_ESC);
    l -= static_cast<size_t>(p + 1 - news);
    news = p + 1;
  }
  luaL_addlstring(b, news, l);
}

// Add the replacement value for the match in 's' to the buffer 'b'; returns true if the
// original string was changed (the function or table gave a value other than false/nil).
static int add_value(MatchState *ms, luaL_Buffer *b, const char *s, const char *e, int tr) {
  lua_State *L = ms->L;
  switch (tr) {
    case LUA_TFUNCTION: {  // call the function
      int n;
      lua_pushvalue(L, 3);          // push the function
      n = push_captures(ms, s, e);  // all captures as arguments
      lua_call(L, n, 1);            // call it
      break;
    }
    case LUA_TTABLE: {               // index the table
      push_onecapture(ms, 0, s, e);  // first capture is the index
      lua_gettable(L, 3);
      break;
    }
    default: {             // LUA_TNUMBER or LUA_TSTRING
      add_s(ms, b, s, e);  // add value to the buffer
      return 1;            // something changed
    }
  }
  if (!lua_toboolean(L, -1)) {                          // nil or false?
    lua_pop(L, 1);                                      // remove value
    luaL_addlstring(b, s, static_cast<size_t>(e - s));  // keep original text
    return 0;                                           // no changes
  } else if (!lua_isstring(L, -1))
    return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  else {
    luaL_addvalue(b);  // add result to accumulator
    return 1;          // something changed
  }
}

static int str_gsub(lua_State *L) {
  size_t srcl, lp;
  const char *src = luaL_checklstring(L, 1, &srcl);                               // subject
  const char *p = luaL_checklstring(L, 2, &lp);                                   // pattern
  const char *lastmatch = nullptr;                                                // end of last match
  int tr = lua_type(L, 3);                                                        // replacement type
  lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);  // max replacements
  int anchor = (*p == '^');
  lua_Integer n = 0;  // replacement count
  int changed = 0;    // change flag
  MatchState ms;
  luaL_Buffer b;
  luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                   "string/function/table");
  luaL_buffinit(L, &b);
  if (anchor) {
    p++;
    lp--;  // skip anchor character
  }
  prepstate(&ms, L, src, srcl, p, lp);
  while (n < max_s) {
    const char *e;
    reprepstate(&ms);                                             // (re)prepare state for new match
    if ((e = match(&ms, src, p)) != nullptr && e != lastmatch) {  // match?
      n++;
      changed = add_value(&ms, &b, src, e, tr) | changed;
      src = lastmatch = e;
    } else if (src < ms.src_end)  // otherwise, skip one character
      luaL_addchar(&b, *src++);
    else
      break;  // end of subject
    if (anchor) break;
  }
  if (!changed)           // no changes?
    lua_pushvalue(L, 1);  // return original string
  else {                  // something changed
    luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
    luaL_pushresult(&b);  // create and return new string
  }
  lua_pushinteger(L, n);  // number of substitutions
  return 2;
}

// }======================================================

// {======================================================
// STRING FORMAT
// =======================================================

// Maximum size for items formatted with '%f'. This size is produced by format('%.99f',
// -maxfloat), and is equal to 99 + 3 ('-', '.', and terminating '\0') + number of decimal
// digits in the maximum float (308), rounded up.
#define MAX_ITEMF (110 + DBL_MAX_10_EXP)

// maximum size of each formatted item. This maximum size is produced by format('%.99f',
// -maxfloat) for non-'%f' items, and by '%99.99f' of anything else.
#define MAX_ITEM 120

// valid flags in a format directive
#define L_FMTFLAGS "-+ #0"

// maximum size of each format directive (such as "%-099.99d")
#define MAX_FORMAT 32

static void addquoted(luaL_Buffer *b, const char *s, size_t len) {
  luaL_addchar(b, '"');
  while (len--) {
    if (*s == '"' || *s == '\\' || *s == '\n') {
      luaL_addchar(b, '\\');
      luaL_addchar(b, *s);
    } else if (iscntrl(uchar(*s))) {
      char buff[10];
      if (!isdigit(uchar(*(s + 1))))
        snprintf(buff, sizeof(buff), "\\%d", static_cast<int>(uchar(*s)));
      else
        snprintf(buff, sizeof(buff), "\\%03d", static_cast<int>(uchar(*s)));
      luaL_addstring(b, buff);
    } else
      luaL_addchar(b, *s);
    s++;
  }
  luaL_addchar(b, '"');
}

// Serialize a floating-point number in such a way that it can be scanned back by Lua. Use
// hexadecimal format for "common" numbers (to preserve precision); inf, -inf, and NaN are
// handled separately.
static int quotefloat(lua_State *L, char *buff, lua_Number n) {
  (void)L;
  // for the fixed representations
  if (n == static_cast<lua_Number>(HUGE_VAL))  // inf?
    strcpy(buff, "1e9999");
  else if (n == -static_cast<lua_Number>(HUGE_VAL))  // -inf?
    strcpy(buff, "-1e9999");
  else if (n != n)  // NaN?
    strcpy(buff, "(0/0)");
  else {
    int nb = snprintf(buff, MAX_ITEM, "%a", n);
    // ensures that 'buff' string uses a dot as decimal point
    if (memchr(buff, '.', static_cast<size_t>(nb)) == nullptr) {  // no dot?
      char point = lua_getlocaledecpoint();                       // try locale point
      char *ppoint = static_cast<char *>(memchr(buff, point, static_cast<size_t>(nb)));
      if (ppoint) *ppoint = '.';  // change it to a dot
    }
    return nb;
  }
  // for the fixed representations
  return static_cast<int>(strlen(buff));
}

static void addliteral(lua_State *L, luaL_Buffer *b, int arg) {
  switch (lua_type(L, arg)) {
    case LUA_TSTRING: {
      size_t len;
      const char *s = lua_tolstring(L, arg, &len);
      addquoted(b, s, len);
      break;
    }
    case LUA_TNUMBER: {
      char *buff = luaL_prepbuffsize(b, MAX_ITEM);
      int nb;
      if (!lua_isinteger(L, arg))  // float?
        nb = quotefloat(L, buff, lua_tonumber(L, arg));
      else {  // integers
        lua_Integer n = lua_tointeger(L, arg);
        const char *format = (n == LUA_MININTEGER)               // corner case?
                                 ? "0x%" LUA_INTEGER_FRMLEN "x"  // use hex
                                 : LUA_INTEGER_FMT;              // else use default format
        nb = snprintf(buff, MAX_ITEM, format, static_cast<LUAI_UACINT>(n));
      }
      luaL_addsize(b, static_cast<size_t>(nb));
      break;
    }
    case LUA_TNIL:
    case LUA_TBOOLEAN: {
      luaL_tolstring(L, arg, nullptr);
      luaL_addvalue(b);
      break;
    }
    default: {
      luaL_argerror(L, arg, "value has no literal form");
    }
  }
}

static const char *scanformat(lua_State *L, const char *strfrmt, char *form) {
  const char *p = strfrmt;
  while (*p != '\0' && strchr(L_FMTFLAGS, *p) != nullptr) p++;  // skip flags
  if (static_cast<size_t>(p - strfrmt) >= sizeof(L_FMTFLAGS) / sizeof(char))
    luaL_error(L, "invalid format (repeated flags)");
  if (isdigit(uchar(*p))) p++;  // skip width
  if (isdigit(uchar(*p))) p++;  // (2 digits at most)
  if (*p == '.') {
    p++;
    if (isdigit(uchar(*p))) p++;  // skip precision
    if (isdigit(uchar(*p))) p++;  // (2 digits at most)
  }
  if (isdigit(uchar(*p))) luaL_error(L, "invalid format (width or precision too long)");
  *(form++) = '%';
  memcpy(form, strfrmt, static_cast<size_t>((p - strfrmt) + 1) * sizeof(char));
  form += (p - strfrmt) + 1;
  *form = '\0';
  return p;
}

// add length modifier into formats
static void addlenmod(char *form, const char *lenmod) {
  size_t l = strlen(form);
  size_t lm = strlen(lenmod);
  char spec = form[l - 1];
  strcpy(form + l - 1, lenmod);
  form[l + lm - 1] = spec;
  form[l + lm] = '\0';
}

static int str_format(lua_State *L) {
  int top = lua_gettop(L);
  int arg = 1;
  size_t sfl;
  const char *strfrmt = luaL_checklstring(L, arg, &sfl);
  const char *strfrmt_end = strfrmt + sfl;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (strfrmt < strfrmt_end) {
    if (*strfrmt != L_ESC)
      luaL_addchar(&b, *strfrmt++);
    else if (*++strfrmt == L_ESC)
      luaL_addchar(&b, *strfrmt++);  // %%
    else {                           // format item
      char form[MAX_FORMAT];         // to store the format ('%...')
      int maxitem = MAX_ITEM;
      char *buff = luaL_prepbuffsize(&b, static_cast<size_t>(maxitem));  // to put formatted item
      int nb = 0;                                                        // number of bytes in added item
      if (++arg > top) return luaL_argerror(L, arg, "no value");
      strfrmt = scanformat(L, strfrmt, form);
      switch (*strfrmt++) {
        case 'c': {
          nb =
              snprintf(buff, static_cast<size_t>(maxitem), form, static_cast<int>(luaL_checkinteger(L, arg)));
          break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
          lua_Integer n = luaL_checkinteger(L, arg);
          addlenmod(form, LUA_INTEGER_FRMLEN);
          nb = snprintf(buff, static_cast<size_t>(maxitem), form, static_cast<LUAI_UACINT>(n));
          break;
        }
        case 'a':
        case 'A':
          addlenmod(form, LUA_NUMBER_FRMLEN);
          nb = lua_number2strx(L, buff, static_cast<size_t>(maxitem), form, luaL_checknumber(L, arg));
          break;
        case 'f':
          maxitem = MAX_ITEMF;  // extra space for '%f'
          buff = luaL_prepbuffsize(&b, static_cast<size_t>(maxitem));
          [[fallthrough]];
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
          lua_Number n = luaL_checknumber(L, arg);
          addlenmod(form, LUA_NUMBER_FRMLEN);
          nb = snprintf(buff, static_cast<size_t>(maxitem), form, static_cast<LUAI_UACNUMBER>(n));
          break;
        }
        case 'p': {
          const void *p = lua_topointer(L, arg);
          if (p == nullptr) {              // avoid calling 'printf' with argument NULL
            p = "(null)";                  // result
            form[strlen(form) - 1] = 's';  // format it as a string
          }
          nb = snprintf(buff, static_cast<size_t>(maxitem), form, p);
          break;
        }
        case 'q': {
          if (form[2] != '\0')  // modifiers?
            return luaL_error(L, "specifier '%%q' cannot have modifiers");
          addliteral(L, &b, arg);
          break;
        }
        case 's': {
          size_t l;
          const char *s = luaL_tolstring(L, arg, &l);
          if (form[2] == '\0')  // no modifiers?
            luaL_addvalue(&b);  // keep entire string
          else {
            luaL_argcheck(L, l == strlen(s), arg, "string contains zeros");
            if (!strchr(form, '.') && l >= 100) {
              // no precision and string is too long to be formatted
              luaL_addvalue(&b);  // keep entire string
            } else {              // format the string into 'buff'
              nb = snprintf(buff, static_cast<size_t>(maxitem), form, s);
              lua_pop(L, 1);  // remove result from 'luaL_tolstring'
            }
          }
          break;
        }
        default: {  // also treat cases 'pnLlh'
          return luaL_error(L, "invalid conversion '%s' to 'format'", form);
        }
      }
      luaL_addsize(&b, static_cast<size_t>(nb));
    }
  }
  luaL_pushresult(&b);
  return 1;
}

// }======================================================

// {======================================================
// PACK/UNPACK
// =======================================================

// value used for padding
#define LUAL_PACKPADBYTE 0x00

// maximum size for the binary representation of an integer
#define MAXINTSIZE 16

// number of bits in a character
#define NB CHAR_BIT

// mask for one character (NB 1's)
#define MC ((1 << NB) - 1)

// size of a lua_Integer
#define SZINT (static_cast<int>(sizeof(lua_Integer)))

static const union {
  int dummy;
  char little;  // true iff machine is little endian
} nativeendian = {1};

// dummy structure to get native alignment requirements
struct cD {
  char c;
  union {
    LUAI_MAXALIGN;
  } u;
};

#define MAXALIGN (offsetof(struct cD, u))

// information to pack/unpack stuff
struct Header {
  lua_State *L;
  int islittle;
  int maxalign;
};

// options for pack/unpack
enum KOption {
  Kint,        // signed integers
  Kuint,       // unsigned integers
  Kfloat,      // single-precision floating-point numbers
  Knumber,     // Lua "native" floating-point numbers
  Kdouble,     // double-precision floating-point numbers
  Kchar,       // fixed-length strings
  Kstring,     // strings with prefixed length
  Kzstr,       // zero-terminated strings
  Kpadding,    // padding
  Kpaddalign,  // padding for alignment
  Knop         // no-op (configuration or spaces)
};

// Read an integer numeral from string 'fmt' or return 'df' if there is no numeral
static int digit(int c) { return '0' <= c && c <= '9'; }

static int getnum(const char **fmt, int df) {
  if (!digit(**fmt))  // no number?
    return df;        // return default value
  int a = 0;
  do {
    a = a * 10 + (*((*fmt)++) - '0');
  } while (digit(**fmt) && a <= (static_cast<int>(MAXSIZE) - 9) / 10);
  return a;
}

// Read an integer numeral and raises an error if it is larger than the maximum size for
// integers.
static int getnumlimit(Header *h, const char **fmt, int df) {
  int sz = getnum(fmt, df);
  if (sz > MAXINTSIZE || sz <= 0)
    return luaL_error(h->L, "integral size (%d) out of limits [1,%d]", sz, MAXINTSIZE);
  return sz;
}

// Initialize Header
static void initheader(lua_State *L, Header *h) {
  h->L = L;
  h->islittle = nativeendian.little;
  h->maxalign = 1;
}

// Read and classify next option. 'size' is filled with option's size.
static KOption getoption(Header *h, const char **fmt, int *size) {
  int opt = *((*fmt)++);
  *size = 0;  // default
  switch (opt) {
    case 'b':
      *size = sizeof(char);
      return Kint;
    case 'B':
      *size = sizeof(char);
      return Kuint;
    case 'h':
      *size = sizeof(short);
      return Kint;
    case 'H':
      *size = sizeof(short);
      return Kuint;
    case 'l':
      *size = sizeof(long);
      return Kint;
    case 'L':
      *size = sizeof(long);
      return Kuint;
    case 'j':
      *size = sizeof(lua_Integer);
      return Kint;
    case 'J':
      *size = sizeof(lua_Integer);
      return Kuint;
    case 'T':
      *size = sizeof(size_t);
      return Kuint;
    case 'f':
      *size = sizeof(float);
      return Kfloat;
    case 'n':
      *size = sizeof(lua_Number);
      return Knumber;
    case 'd':
      *size = sizeof(double);
      return Kdouble;
    case 'i':
      *size = getnumlimit(h, fmt, sizeof(int));
      return Kint;
    case 'I':
      *size = getnumlimit(h, fmt, sizeof(int));
      return Kuint;
    case 's':
      *size = getnumlimit(h, fmt, sizeof(size_t));
      return Kstring;
    case 'c':
      *size = getnum(fmt, -1);
      if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
      return Kchar;
    case 'z':
      return Kzstr;
    case 'x':
      *size = 1;
      return Kpadding;
    case 'X':
      return Kpaddalign;
    case ' ':
      break;
    case '<':
      h->islittle = 1;
      break;
    case '>':
      h->islittle = 0;
      break;
    case '=':
      h->islittle = nativeendian.little;
      break;
    case '!': {
      const int maxalign = static_cast<int>(MAXALIGN);
      h->maxalign = getnumlimit(h, fmt, maxalign);
      break;
    }
    default:
      luaL_error(h->L, "invalid format option '%c'", opt);
  }
  return Knop;
}

// Read, classify, and fill other details about the next option. 'psize' is filled with
// option's size, 'notoalign' with its alignment requirements. Local variable 'size' gets
// the size to be aligned. (Kpadal option always gets its full alignment, other options are
// limited by the maximum alignment ('maxalign'). Kchar option needs no alignment despite
// its size.
static KOption getdetails(Header *h, size_t totalsize, const char **fmt, int *psize, int *ntoalign) {
  KOption opt = getoption(h, fmt, psize);
  int align = *psize;       // usually, alignment follows size
  if (opt == Kpaddalign) {  // 'X' gets alignment from following option
    if (**fmt == '\0' || getoption(h, fmt, &align) == Kchar || align == 0)
      luaL_argerror(h->L, 1, "invalid next option for option 'X'");
  }
  if (align <= 1 || opt == Kchar)  // need no alignment?
    *ntoalign = 0;
  else {
    if (align > h->maxalign)  // enforce maximum alignment
      align = h->maxalign;
    if ((align & (align - 1)) != 0)  // not a power of 2?
      luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
    *ntoalign = (align - static_cast<int>(totalsize & static_cast<size_t>(align - 1))) & (align - 1);
  }
  return opt;
}

// Pack integer 'n' with 'size' bytes and 'islittle' endianness. The final 'if' handles the
// case when 'size' is larger than the size of a Lua integer, correcting the extra
// sign-extension bytes if necessary (by default they would be zeros).
static void packint(luaL_Buffer *b, lua_Unsigned n, int islittle, int size, int neg) {
  char *buff = luaL_prepbuffsize(b, static_cast<size_t>(size));
  buff[islittle ? 0 : size - 1] = static_cast<char>(n & MC);  // first byte
  for (int i = 1; i < size; i++) {
    n >>= NB;
    buff[islittle ? i : size - 1 - i] = static_cast<char>(n & MC);
  }
  if (neg && size > SZINT) {            // negative number need sign extension?
    for (int i = SZINT; i < size; i++)  // correct extra bytes
      buff[islittle ? i : size - 1 - i] = static_cast<char>(MC);
  }
  luaL_addsize(b, static_cast<size_t>(size));  // add result to buffer
}

// Copy 'size' bytes from 'src' to 'dest', correcting endianness if given 'islittle' is
// different from native endianness.
static void copywithendian(char *dest, const char *src, int size, int islittle) {
  if (islittle == nativeendian.little)
    memcpy(dest, src, static_cast<size_t>(size));
  else {
    dest += size - 1;
    while (size-- != 0) *(dest--) = *(src++);
  }
}

static int str_pack(lua_State *L) {
  luaL_Buffer b;
  Header h;
  const char *fmt = luaL_checkstring(L, 1);  // format string
  int arg = 1;                               // current argument to pack
  size_t totalsize = 0;                      // accumulate total size of result
  initheader(L, &h);
  lua_pushnil(L);  // mark to separate arguments from string buffer
  luaL_buffinit(L, &b);
  while (*fmt != '\0') {
    int size, ntoalign;
    KOption opt = getdetails(&h, totalsize, &fmt, &size, &ntoalign);
    totalsize += static_cast<size_t>(ntoalign + size);
    while (ntoalign-- > 0) luaL_addchar(&b, LUAL_PACKPADBYTE);  // fill alignment
    arg++;
    switch (opt) {
      case Kint: {  // signed integers
        lua_Integer n = luaL_checkinteger(L, arg);
        if (size < SZINT) {  // need overflow check?
          lua_Integer lim = static_cast<lua_Integer>(1) << ((size * NB) - 1);
          luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
        }
        packint(&b, static_cast<lua_Unsigned>(n), h.islittle, size, (n < 0));
        break;
      }
      case Kuint: {  // unsigned integers
        lua_Integer n = luaL_checkinteger(L, arg);
        if (size < SZINT)  // need overflow check?
          luaL_argcheck(L, static_cast<lua_Unsigned>(n) < (static_cast<lua_Unsigned>(1) << (size * NB)), arg,
                        "unsigned overflow");
        packint(&b, static_cast<lua_Unsigned>(n), h.islittle, size, 0);
        break;
      }
      case Kfloat: {                                             // C float
        float f = static_cast<float>(luaL_checknumber(L, arg));  // get argument
        char *buff = luaL_prepbuffsize(&b, sizeof(f));
        // move 'f' to final result, correcting endianness if needed
        copywithendian(buff, reinterpret_cast<char *>(&f), sizeof(f), h.islittle);
        luaL_addsize(&b, static_cast<size_t>(size));
        break;
      }
      case Knumber: {                             // Lua float
        lua_Number f = luaL_checknumber(L, arg);  // get argument
        char *buff = luaL_prepbuffsize(&b, sizeof(f));
        copywithendian(buff, reinterpret_cast<char *>(&f), sizeof(f), h.islittle);
        luaL_addsize(&b, static_cast<size_t>(size));
        break;
      }
      case Kdouble: {                                              // C double
        double f = static_cast<double>(luaL_checknumber(L, arg));  // get argument
        char *buff = luaL_prepbuffsize(&b, sizeof(f));
        copywithendian(buff, reinterpret_cast<char *>(&f), sizeof(f), h.islittle);
        luaL_addsize(&b, static_cast<size_t>(size));
        break;
      }
      case Kchar: {  // fixed-size string
        size_t len;
        const char *s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(L, len <= static_cast<size_t>(size), arg, "string longer than given size");
        luaL_addlstring(&b, s, len);               // add string
        while (len++ < static_cast<size_t>(size))  // pad extra space
          luaL_addchar(&b, LUAL_PACKPADBYTE);
        break;
      }
      case Kstring: {  // strings with length count
        size_t len;
        const char *s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(
            L, size >= static_cast<int>(sizeof(size_t)) || len < (static_cast<size_t>(1) << (size * NB)), arg,
            "string length does not fit in given size");
        packint(&b, static_cast<lua_Unsigned>(len), h.islittle, size, 0);  // pack length
        luaL_addlstring(&b, s, len);
        totalsize += len;
        break;
      }
      case Kzstr: {  // zero-terminated string
        size_t len;
        const char *s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(L, strlen(s) == len, arg, "string contains zeros");
        luaL_addlstring(&b, s, len);
        luaL_addchar(&b, '\0');  // add zero at the end
        totalsize += len + 1;
        break;
      }
      case Kpadding:
        luaL_addchar(&b, LUAL_PACKPADBYTE);
        arg--;  // undo increment
        break;
      case Kpaddalign:
      case Knop:
        arg--;  // undo increment
        break;
    }
  }
  luaL_pushresult(&b);
  return 1;
}

static int str_packsize(lua_State *L) {
  Header h;
  const char *fmt = luaL_checkstring(L, 1);  // format string
  size_t totalsize = 0;                      // accumulate total size of result
  initheader(L, &h);
  while (*fmt != '\0') {
    int size, ntoalign;
    KOption opt = getdetails(&h, totalsize, &fmt, &size, &ntoalign);
    luaL_argcheck(L, opt != Kstring && opt != Kzstr, 1, "variable-length format");
    size += ntoalign;  // total space used by option
    luaL_argcheck(L, totalsize <= MAXSIZE - static_cast<size_t>(size), 1, "format result too large");
    totalsize += static_cast<size_t>(size);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(totalsize));
  return 1;
}

// Unpack an integer with 'size' bytes and 'islittle' endianness. If size is smaller than
// the size of a Lua integer and integer is signed, must do sign extension (propagating the
// sign to the higher bits); if size is larger than the size of a Lua integer, it must
// check the unread bytes to see whether they do not cause an overflow.
static lua_Integer unpackint(lua_State *L, const char *str, int islittle, int size, int issigned) {
  lua_Unsigned res = 0;
  int limit = (size <= SZINT) ? size : SZINT;
  for (int i = limit - 1; i >= 0; i--) {
    res <<= NB;
    res |= static_cast<lua_Unsigned>(uchar(str[islittle ? i : size - 1 - i]));
  }
  if (size < SZINT) {  // real size smaller than lua_Integer?
    if (issigned) {    // needs sign extension?
      lua_Unsigned mask = static_cast<lua_Unsigned>(1) << (size * NB - 1);
      res = ((res ^ mask) - mask);  // do sign extension
    }
  } else if (size > SZINT) {  // must check unread bytes
    int mask = (!issigned || static_cast<lua_Integer>(res) >= 0) ? 0 : MC;
    for (int i = limit; i < size; i++) {
      if (uchar(str[islittle ? i : size - 1 - i]) != mask)
        luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
    }
  }
  return static_cast<lua_Integer>(res);
}

static int str_unpack(lua_State *L) {
  Header h;
  const char *fmt = luaL_checkstring(L, 1);
  size_t ld;
  const char *data = luaL_checklstring(L, 2, &ld);
  size_t pos = posrelatI(luaL_optinteger(L, 3, 1), ld) - 1;
  int n = 0;  // number of results
  luaL_argcheck(L, pos <= ld, 3, "initial position out of string");
  initheader(L, &h);
  while (*fmt != '\0') {
    int size, ntoalign;
    KOption opt = getdetails(&h, pos, &fmt, &size, &ntoalign);
    luaL_argcheck(L, static_cast<size_t>(ntoalign) + static_cast<size_t>(size) <= ld - pos, 2,
                  "data string too short");
    pos += static_cast<size_t>(ntoalign);  // skip alignment
    // stack space for item + next position
    luaL_checkstack(L, 2, "too many results");
    n++;
    switch (opt) {
      case Kint:
      case Kuint: {
        lua_Integer res = unpackint(L, data + pos, h.islittle, size, (opt == Kint));
        lua_pushinteger(L, res);
        break;
      }
      case Kfloat: {
        float f;
        copywithendian(reinterpret_cast<char *>(&f), data + pos, sizeof(f), h.islittle);
        lua_pushnumber(L, static_cast<lua_Number>(f));
        break;
      }
      case Knumber: {
        lua_Number f;
        copywithendian(reinterpret_cast<char *>(&f), data + pos, sizeof(f), h.islittle);
        lua_pushnumber(L, f);
        break;
      }
      case Kdouble: {
        double f;
        copywithendian(reinterpret_cast<char *>(&f), data + pos, sizeof(f), h.islittle);
        lua_pushnumber(L, static_cast<lua_Number>(f));
        break;
      }
      case Kchar: {
        lua_pushlstring(L, data + pos, static_cast<size_t>(size));
        break;
      }
      case Kstring: {
        size_t len = static_cast<size_t>(unpackint(L, data + pos, h.islittle, size, 0));
        luaL_argcheck(L, len <= ld - pos - static_cast<size_t>(size), 2, "data string too short");
        lua_pushlstring(L, data + pos + size, len);
        pos += len;  // skip string
        break;
      }
      case Kzstr: {
        size_t len = strlen(data + pos);
        luaL_argcheck(L, pos + len < ld, 2, "unfinished string for format 'z'");
        lua_pushlstring(L, data + pos, len);
        pos += len + 1;  // skip string plus final '\0'
        break;
      }
      case Kpaddalign:
      case Kpadding:
      case Knop:
        n--;  // undo increment
        break;
    }
    pos += static_cast<size_t>(size);
  }
  lua_pushinteger(L, static_cast<lua_Integer>(pos) + 1);  // next position
  return n + 1;
}

// }======================================================

static const luaL_Reg strlib[] = {
    {"byte", str_byte},   {"char", str_char}, {"find", str_find},         {"format", str_format},
    {"gmatch", gmatch},   {"gsub", str_gsub}, {"len", str_len},           {"lower", str_lower},
    {"match", str_match}, {"rep", str_rep},   {"reverse", str_reverse},   {"sub", str_sub},
    {"upper", str_upper}, {"pack", str_pack}, {"packsize", str_packsize}, {"unpack", str_unpack},
    {nullptr, nullptr},
};

// The metatable of strings: the eight arithmetic metamethods and __index = string.
static void createmetatable(lua_State *L) {
  // table to be metatable for strings
  lua_createtable(L, 0, 9);
  luaL_setfuncs(L, stringmetamethods, 0);
  lua_pushliteral(L, "");          // dummy string
  lua_pushvalue(L, -2);            // copy table
  lua_setmetatable(L, -2);         // set table as metatable for strings
  lua_pop(L, 1);                   // pop dummy string
  lua_pushvalue(L, -2);            // get string library
  lua_setfield(L, -2, "__index");  // metatable.__index = string
  lua_pop(L, 1);                   // pop metatable
}

int luaopen_string(lua_State *L) {
  luaL_newlib(L, strlib);
  createmetatable(L);
  return 1;
}

}  // namespace tvlua
