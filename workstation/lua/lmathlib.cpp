// Math library.
//
// Differences from stock: integer fmod by 0 (or -1) gives 0 instead of an error, and modf
// returns its integral part as an integer when it fits.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

namespace tvlua {

#undef PI
#define PI (l_mathop(3.141592653589793238462643383279502884))

static int math_abs(lua_State *L) {
  if (lua_isinteger(L, 1)) {
    lua_Integer n = lua_tointeger(L, 1);
    if (n < 0) n = static_cast<lua_Integer>(0u - static_cast<lua_Unsigned>(n));
    lua_pushinteger(L, n);
  } else
    lua_pushnumber(L, l_mathop(fabs)(luaL_checknumber(L, 1)));
  return 1;
}

// The one float result of a math function.
static int float_result(lua_State *L, lua_Number x) {
  lua_pushnumber(L, x);
  return 1;
}

static int math_sin(lua_State *L) { return float_result(L, l_mathop(sin)(luaL_checknumber(L, 1))); }

static int math_cos(lua_State *L) { return float_result(L, l_mathop(cos)(luaL_checknumber(L, 1))); }

static int math_tan(lua_State *L) { return float_result(L, l_mathop(tan)(luaL_checknumber(L, 1))); }

static int math_asin(lua_State *L) { return float_result(L, l_mathop(asin)(luaL_checknumber(L, 1))); }

static int math_acos(lua_State *L) { return float_result(L, l_mathop(acos)(luaL_checknumber(L, 1))); }

static int math_atan(lua_State *L) {
  lua_Number y = luaL_checknumber(L, 1);
  lua_Number x = luaL_optnumber(L, 2, 1);
  lua_pushnumber(L, l_mathop(atan2)(y, x));
  return 1;
}

static int math_toint(lua_State *L) {
  int valid;
  lua_Integer n = lua_tointegerx(L, 1, &valid);
  if (valid)
    lua_pushinteger(L, n);
  else {
    luaL_checkany(L, 1);
    luaL_pushfail(L);  // value is not convertible to integer
  }
  return 1;
}

static void pushnumint(lua_State *L, lua_Number d) {
  lua_Integer n;
  if (lua_numbertointeger(d, &n))  // does 'd' fit in an integer?
    lua_pushinteger(L, n);         // result is integer
  else
    lua_pushnumber(L, d);  // result is float
}

// floor and ceil: an integer is its own result; a float is rounded by round.
template <class Round>
static int round_with(lua_State *L, Round round) {
  if (lua_isinteger(L, 1))
    lua_settop(L, 1);
  else
    pushnumint(L, round(luaL_checknumber(L, 1)));
  return 1;
}

static int math_floor(lua_State *L) {
  return round_with(L, [](lua_Number d) { return l_mathop(floor)(d); });
}

static int math_ceil(lua_State *L) {
  return round_with(L, [](lua_Number d) { return l_mathop(ceil)(d); });
}

// Integer operands: the C remainder (sign of the dividend); a divisor of 0 or -1 gives 0.
static int math_fmod(lua_State *L) {
  if (lua_isinteger(L, 1) && lua_isinteger(L, 2)) {
    lua_Integer d = lua_tointeger(L, 2);
    if (static_cast<lua_Unsigned>(d) + 1u <= 1u) {  // special cases: -1 or 0
      lua_pushinteger(L, 0);                        // avoid overflow with 0x80000... / -1
    } else
      lua_pushinteger(L, lua_tointeger(L, 1) % d);
  } else
    lua_pushnumber(L, l_mathop(fmod)(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}

// next function does not use 'modf', avoiding problems with 'double*' (which is not
// compatible with 'float*') when lua_Number is not 'double'.
static int math_modf(lua_State *L) {
  if (lua_isinteger(L, 1)) {
    lua_settop(L, 1);      // number is its own integer part
    lua_pushnumber(L, 0);  // no fractional part
  } else {
    lua_Number n = luaL_checknumber(L, 1);
    // integer part (rounds toward zero)
    lua_Number ip = (n < 0) ? l_mathop(ceil)(n) : l_mathop(floor)(n);
    pushnumint(L, ip);
    // fractional part (test needed for inf/-inf)
    lua_pushnumber(L, (n == ip) ? l_mathop(0.0) : (n - ip));
  }
  return 2;
}

static int math_sqrt(lua_State *L) { return float_result(L, l_mathop(sqrt)(luaL_checknumber(L, 1))); }

static int math_ult(lua_State *L) {
  lua_Integer a = luaL_checkinteger(L, 1);
  lua_Integer b = luaL_checkinteger(L, 2);
  lua_pushboolean(L, static_cast<lua_Unsigned>(a) < static_cast<lua_Unsigned>(b));
  return 1;
}

static int math_log(lua_State *L) {
  lua_Number x = luaL_checknumber(L, 1);
  lua_Number res;
  if (lua_isnoneornil(L, 2))
    res = l_mathop(log)(x);
  else {
    lua_Number base = luaL_checknumber(L, 2);
    if (base == l_mathop(2.0))
      res = l_mathop(log2)(x);
    else if (base == l_mathop(10.0))
      res = l_mathop(log10)(x);
    else
      res = l_mathop(log)(x) / l_mathop(log)(base);
  }
  lua_pushnumber(L, res);
  return 1;
}

static int math_exp(lua_State *L) { return float_result(L, l_mathop(exp)(luaL_checknumber(L, 1))); }

static int math_deg(lua_State *L) { return float_result(L, luaL_checknumber(L, 1) * (l_mathop(180.0) / PI)); }

static int math_rad(lua_State *L) { return float_result(L, luaL_checknumber(L, 1) * (PI / l_mathop(180.0))); }

// min and max: the first argument that no later one beats.
static int pick_extreme(lua_State *L, bool max) {
  int n = lua_gettop(L);  // number of arguments
  int best = 1;           // index of the extreme so far
  luaL_argcheck(L, n >= 1, 1, "value expected");
  for (int i = 2; i <= n; i++) {
    if (max ? lua_compare(L, best, i, LUA_OPLT) : lua_compare(L, i, best, LUA_OPLT)) best = i;
  }
  lua_pushvalue(L, best);
  return 1;
}

static int math_min(lua_State *L) { return pick_extreme(L, false); }

static int math_max(lua_State *L) { return pick_extreme(L, true); }

static int math_type(lua_State *L) {
  if (lua_type(L, 1) == LUA_TNUMBER)
    lua_pushstring(L, (lua_isinteger(L, 1)) ? "integer" : "float");
  else {
    luaL_checkany(L, 1);
    luaL_pushfail(L);
  }
  return 1;
}

// {==================================================================
// Pseudo-Random Number Generator based on 'xoshiro256**'.
// ===================================================================

typedef uint64_t Rand64;

static Rand64 rotl(Rand64 x, int n) { return (x << n) | (x >> (64 - n)); }

Rand64 nextrand(Rand64 *s) {
  Rand64 res = rotl(s[1] * 5, 7) * 9;
  Rand64 t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return res;
}

// must take care to not shift stuff more than 63 slots
// Convert bits from a random integer into a float in the interval [0,1), getting the
// higher FIG bits from the random unsigned integer and converting that to a float.
#define FIGS 53
#define shift64_FIG (64 - FIGS)
#define twotomin53 (0.5 / (static_cast<Rand64>(1) << (FIGS - 1)))

static lua_Number I2d(Rand64 x) { return static_cast<lua_Number>(x >> shift64_FIG) * twotomin53; }

// convert a 'Rand64' to a 'lua_Unsigned'
#define I2UInt(x) (static_cast<lua_Unsigned>(x))

// convert a 'lua_Unsigned' to a 'Rand64'
#define Int2I(x) (static_cast<Rand64>(x))

// A state uses four 'Rand64' values.
struct RanState {
  Rand64 s[4];
};

// Project the random integer 'ran' into the interval [0, n]. Because 'ran' has 2^B
// possible values, the projection can only be uniform when the size of the interval is a
// power of 2 (exact division). Otherwise, to get a uniform projection into [0, n], we first
// compute 'lim', the smallest Mersenne number not smaller than 'n'. We then project 'ran'
// into the interval [0, lim]. If the result is inside [0, n], we are done. Otherwise, we
// try with another 'ran', until we have a result inside the interval.
static lua_Unsigned project(lua_Unsigned ran, lua_Unsigned n, RanState *state) {
  if ((n & (n + 1)) == 0)  // is 'n + 1' a power of 2?
    return ran & n;        // no bias
  lua_Unsigned lim = n;
  // compute the smallest (2^b - 1) not smaller than n
  lim |= (lim >> 1);
  lim |= (lim >> 2);
  lim |= (lim >> 4);
  lim |= (lim >> 8);
  lim |= (lim >> 16);
  lim |= (lim >> 32);                  // integer type has more than 32 bits
  while ((ran &= lim) > n)             // project 'ran' into [0, lim]
    ran = I2UInt(nextrand(state->s));  // not inside [0, n]? Try again
  return ran;
}

static int math_random(lua_State *L) {
  lua_Integer low, up;
  lua_Unsigned p;
  RanState *g = static_cast<RanState *>(lua_touserdata(L, lua_upvalueindex(1)));
  Rand64 rv = nextrand(g->s);      // next pseudo-random value
  switch (lua_gettop(L)) {         // check number of arguments
    case 0: {                      // no arguments
      lua_pushnumber(L, I2d(rv));  // Number between 0 and 1
      return 1;
    }
    case 1: {  // only upper limit
      low = 1;
      up = luaL_checkinteger(L, 1);
      if (up == 0) {                                               // single 0 as argument?
        lua_pushinteger(L, static_cast<lua_Integer>(I2UInt(rv)));  // full random integer
        return 1;
      }
      break;
    }
    case 2: {  // lower and upper limits
      low = luaL_checkinteger(L, 1);
      up = luaL_checkinteger(L, 2);
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments");
  }
  // random integer in the interval [low, up]
  luaL_argcheck(L, low <= up, 1, "interval is empty");
  // project random integer into the interval [0, up - low]
  p = project(I2UInt(rv), static_cast<lua_Unsigned>(up) - static_cast<lua_Unsigned>(low), g);
  lua_pushinteger(L, static_cast<lua_Integer>(p + static_cast<lua_Unsigned>(low)));
  return 1;
}

static void setseed(lua_State *L, Rand64 *state, lua_Unsigned n1, lua_Unsigned n2) {
  state[0] = Int2I(n1);  // avoid a zero state
  state[1] = Int2I(0xff);
  state[2] = Int2I(n2);
  state[3] = Int2I(0);
  for (int i = 0; i < 16; i++) nextrand(state);  // discard initial values to "spread" seed
  lua_pushinteger(L, static_cast<lua_Integer>(n1));
  lua_pushinteger(L, static_cast<lua_Integer>(n2));
}

// Seeds with the current time in seconds and the address of the given thread.
static void randseed(lua_State *L, RanState *g) {
  lua_Unsigned seed1 = static_cast<lua_Unsigned>(time(nullptr));
  lua_Unsigned seed2 = static_cast<lua_Unsigned>(reinterpret_cast<size_t>(L));
  setseed(L, g->s, seed1, seed2);
}

static int math_randomseed(lua_State *L) {
  RanState *g = static_cast<RanState *>(lua_touserdata(L, lua_upvalueindex(1)));
  if (lua_isnone(L, 1)) {
    randseed(L, g);
  } else {
    lua_Integer n1 = luaL_checkinteger(L, 1);
    lua_Integer n2 = luaL_optinteger(L, 2, 0);
    setseed(L, g->s, static_cast<lua_Unsigned>(n1), static_cast<lua_Unsigned>(n2));
  }
  return 2;
}

static const luaL_Reg randfuncs[] = {
    {"random", math_random},
    {"randomseed", math_randomseed},
    {nullptr, nullptr},
};

// Register the random functions and initialize their state.
static void setrandfunc(lua_State *L) {
  RanState *state = static_cast<RanState *>(lua_newuserdatauv(L, sizeof(RanState), 0));
  randseed(L, state);  // initialize with a "random" seed
  lua_pop(L, 2);       // remove pushed seeds
  luaL_setfuncs(L, randfuncs, 1);
}

// }==================================================================

static const luaL_Reg mathlib[] = {
    {"abs", math_abs},         {"acos", math_acos},   {"asin", math_asin}, {"atan", math_atan},
    {"ceil", math_ceil},       {"cos", math_cos},     {"deg", math_deg},   {"exp", math_exp},
    {"tointeger", math_toint}, {"floor", math_floor}, {"fmod", math_fmod}, {"ult", math_ult},
    {"log", math_log},         {"max", math_max},     {"min", math_min},   {"modf", math_modf},
    {"rad", math_rad},         {"sin", math_sin},     {"sqrt", math_sqrt}, {"tan", math_tan},
    {"type", math_type},       {nullptr, nullptr},
};

int luaopen_math(lua_State *L) {
  luaL_newlib(L, mathlib);
  lua_pushnumber(L, PI);
  lua_setfield(L, -2, "pi");
  lua_pushnumber(L, static_cast<lua_Number>(HUGE_VAL));
  lua_setfield(L, -2, "huge");
  lua_pushinteger(L, LUA_MAXINTEGER);
  lua_setfield(L, -2, "maxinteger");
  lua_pushinteger(L, LUA_MININTEGER);
  lua_setfield(L, -2, "mininteger");
  setrandfunc(L);
  return 1;
}

}  // namespace tvlua
