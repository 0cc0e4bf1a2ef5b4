// Table library: concat, insert, pack, unpack, remove, move (there is no sort).
//
// pack, unpack, insert with a position and remove charge the running slice's virtual CPU
// for the elements they copy or move.
#include <climits>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

namespace tvlua {

// Operations that an object must define to mimic a table (some functions only need some of
// them)
#define TAB_R 1                 // read
#define TAB_W 2                 // write
#define TAB_L 4                 // length
#define TAB_RW (TAB_R | TAB_W)  // read/write

#define aux_getn(L, n, w) (checktab(L, n, (w) | TAB_L), luaL_len(L, n))

static int checkfield(lua_State *L, const char *key, int n) {
  lua_pushstring(L, key);
  return (lua_rawget(L, -n) != LUA_TNIL);
}

// Check that 'arg' either is a table or can behave like one (that is, has a metatable with
// the required metamethods)
static void checktab(lua_State *L, int arg, int what) {
  if (lua_type(L, arg) != LUA_TTABLE) {  // is it not a table?
    int n = 1;                           // number of elements to pop
    if (lua_getmetatable(L, arg) &&      // must have metatable
        (!(what & TAB_R) || checkfield(L, "__index", ++n)) &&
        (!(what & TAB_W) || checkfield(L, "__newindex", ++n)) &&
        (!(what & TAB_L) || checkfield(L, "__len", ++n))) {
      lua_pop(L, n);  // pop metatable and tested metamethods
    } else
      luaL_checktype(L, arg, LUA_TTABLE);  // force an error
  }
}

static int tinsert(lua_State *L) {
  lua_Integer pos;  // where to insert new element
  lua_Integer e = aux_getn(L, 1, TAB_RW);
  e = luaL_intop(+, e, 1);  // first empty element
  switch (lua_gettop(L)) {
    case 2: {   // called with only 2 arguments
      pos = e;  // insert new element at the end
      break;
    }
    case 3: {
      lua_Integer i;
      pos = luaL_checkinteger(L, 2);  // 2nd argument is the position
      // check whether 'pos' is in [1, e]
      luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                    "position out of bounds");
      for (i = e; i > pos; i--) {  // move up elements
        lua_geti(L, 1, i - 1);
        lua_seti(L, 1, i);  // t[i] = t[i - 1]
      }
      spend_cpu(static_cast<int>(e - pos));  // elements moved up (1 when none)
      break;
    }
    default: {
      return luaL_error(L, "wrong number of arguments to 'insert'");
    }
  }
  lua_seti(L, 1, pos);  // t[pos] = v
  return 0;
}

static int tremove(lua_State *L) {
  lua_Integer size = aux_getn(L, 1, TAB_RW);
  lua_Integer pos = luaL_optinteger(L, 2, size);
  if (pos != size)  // validate 'pos' if given
    // check whether 'pos' is in [1, size + 1]
    luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                  "position out of bounds");
  lua_Integer moved = size - pos;  // taken before the elements move
  lua_geti(L, 1, pos);             // result = t[pos]
  for (; pos < size; pos++) {
    lua_geti(L, 1, pos + 1);
    lua_seti(L, 1, pos);  // t[pos] = t[pos + 1]
  }
  lua_pushnil(L);
  lua_seti(L, 1, pos);                                 // remove entry t[pos]
  if (moved >= 0) spend_cpu(static_cast<int>(moved));  // none when pos was #list + 1
  return 1;
}

// Copy elements (1[f], ..., 1[e]) into (tt[t], tt[t+1], ...). Whenever possible, copy in
// increasing order, which is better for rehashing. "possible" means destination after
// original range, or smaller than origin, or copying to another table.
static int tmove(lua_State *L) {
  lua_Integer f = luaL_checkinteger(L, 2);
  lua_Integer e = luaL_checkinteger(L, 3);
  lua_Integer t = luaL_checkinteger(L, 4);
  int tt = !lua_isnoneornil(L, 5) ? 5 : 1;  // destination table
  checktab(L, 1, TAB_R);
  checktab(L, tt, TAB_W);
  if (e >= f) {  // otherwise, nothing to move
    lua_Integer n, i;
    luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
    n = e - f + 1;  // number of elements to move
    luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
    if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
      for (i = 0; i < n; i++) {
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    } else {
      for (i = n - 1; i >= 0; i--) {
        lua_geti(L, 1, f + i);
        lua_seti(L, tt, t + i);
      }
    }
  }
  lua_pushvalue(L, tt);  // return destination table
  return 1;
}

static void addfield(lua_State *L, luaL_Buffer *b, lua_Integer i) {
  lua_geti(L, 1, i);
  if (!lua_isstring(L, -1))
    luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
               static_cast<LUAI_UACINT>(i));
  luaL_addvalue(b);
}

static int tconcat(lua_State *L) {
  luaL_Buffer b;
  lua_Integer last = aux_getn(L, 1, TAB_R);
  size_t lsep;
  const char *sep = luaL_optlstring(L, 2, "", &lsep);
  lua_Integer i = luaL_optinteger(L, 3, 1);
  last = luaL_optinteger(L, 4, last);
  luaL_buffinit(L, &b);
  for (; i < last; i++) {
    addfield(L, &b, i);
    luaL_addlstring(&b, sep, lsep);
  }
  if (i == last)  // add last value (if interval was not empty)
    addfield(L, &b, i);
  luaL_pushresult(&b);
  return 1;
}

//======================================================
// Pack/unpack
//======================================================

static int tpack(lua_State *L) {
  int n = lua_gettop(L);        // number of elements to pack
  lua_createtable(L, n, 1);     // create result table
  lua_insert(L, 1);             // put it at index 1
  for (int i = n; i >= 1; i--)  // assign elements
    lua_seti(L, 1, i);
  lua_pushinteger(L, n);
  lua_setfield(L, 1, "n");  // t.n = number of elements
  spend_cpu(2 * n);         // 1 when there are none
  return 1;                 // return table
}

// The first index defaults to 0 for a full userdata (typed arrays number their elements
// from 0) and to 1 otherwise. For a full userdata the last index defaults to its length
// minus one, so a typed array of n elements gives exactly its n elements.
static int tunpack(lua_State *L) {
  lua_Unsigned n;
  bool full_userdata = lua_type(L, 1) == LUA_TUSERDATA;
  lua_Integer i = luaL_optinteger(L, 2, full_userdata ? 0 : 1);
  lua_Integer e;
  if (!lua_isnoneornil(L, 3))
    e = luaL_checkinteger(L, 3);
  else if (full_userdata)
    e = luaL_intop(-, luaL_len(L, 1), 1);
  else
    e = luaL_len(L, 1);
  if (i > e) return 0;                                              // empty range
  n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);  // number of elements minus 1
  if (n >= static_cast<unsigned int>(INT_MAX) || !lua_checkstack(L, static_cast<int>(++n)))
    return luaL_error(L, "too many results to unpack");
  for (; i < e; i++) {  // push arg[i..e - 1] (to avoid overflows)
    lua_geti(L, 1, i);
  }
  lua_geti(L, 1, e);  // push last element
  spend_cpu(static_cast<int>(2 * n));
  return static_cast<int>(n);
}

static const luaL_Reg tab_funcs[] = {
    {"concat", tconcat}, {"insert", tinsert}, {"pack", tpack},    {"unpack", tunpack},
    {"remove", tremove}, {"move", tmove},     {nullptr, nullptr},
};

int luaopen_table(lua_State *L) {
  luaL_newlib(L, tab_funcs);
  return 1;
}

}  // namespace tvlua
