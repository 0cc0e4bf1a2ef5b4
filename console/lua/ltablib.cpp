// Table library of the console script language: the console's list operations (add,
// deli, del, count) with their CPU charges, pack and unpack, concat and sort.
#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/lruntime.h"

namespace kqlua {

namespace {

// The integer part of argument i, or 0 when it does not convert to a number.
lua_Integer position_arg(lua_State* L, int i) {
  int isnum;
  lua_Integer p = lua_tointegerx(L, i, &isnum);
  return isnum ? p : 0;
}

}  // namespace

// add(t, v [, i]): inserts v at i (default: the end); returns v.
int tinsert(lua_State* L) {
  if (lua_type(L, 1) != LUA_TTABLE || lua_gettop(L) < 2) return 0;
  lua_Integer n = luaL_len(L, 1);
  if (lua_gettop(L) >= 3 && !lua_isnil(L, 3)) {
    lua_Integer p = position_arg(L, 3);
    luaL_argcheck(L, 1 <= p && p <= n + 1, 3, "position out of bounds");
    for (lua_Integer k = n; k >= p; k--) {  // move up elements
      lua_rawgeti(L, 1, static_cast<int>(k));
      lua_rawseti(L, 1, static_cast<int>(k + 1));
    }
    lua_pushvalue(L, 2);
    lua_rawseti(L, 1, static_cast<int>(p));
    spend_cpu(static_cast<int>(n + 1 - p));
  } else {
    if (lua_gettop(L) >= 3) {  // an explicit nil position
      luaL_argcheck(L, n + 1 >= 1, 3, "position out of bounds");
      spend_cpu(0);
    }
    lua_pushvalue(L, 2);
    lua_rawseti(L, 1, static_cast<int>(n + 1));
  }
  lua_pushvalue(L, 2);
  return 1;
}

// deli(t [, i]): removes and returns t[i] (default: the last element).
int tremove(lua_State* L) {
  if (lua_type(L, 1) != LUA_TTABLE) return 0;
  lua_Integer n = luaL_len(L, 1);
  lua_Integer p = lua_gettop(L) < 2 ? n : position_arg(L, 2);
  if (p < 1 || p > n) return 0;
  lua_rawgeti(L, 1, static_cast<int>(p));  // result = t[p]
  for (lua_Integer k = p; k < n; k++) {
    lua_rawgeti(L, 1, static_cast<int>(k + 1));
    lua_rawseti(L, 1, static_cast<int>(k));  // t[k] = t[k+1]
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, static_cast<int>(n));  // t[n] = nil
  spend_cpu(static_cast<int>(n - p));
  return 1;
}

// del(t, v): removes and returns the first element equal to v.
int tdel(lua_State* L) {
  if (lua_gettop(L) < 2 || lua_type(L, 1) != LUA_TTABLE) return 0;
  lua_Integer n = luaL_len(L, 1);
  for (lua_Integer k = 1; k <= n; k++) {
    lua_rawgeti(L, 1, static_cast<int>(k));
    if (lua_compare(L, -1, 2, LUA_OPEQ)) {
      for (lua_Integer j = k; j < n; j++) {
        lua_rawgeti(L, 1, static_cast<int>(j + 1));
        lua_rawseti(L, 1, static_cast<int>(j));
      }
      lua_pushnil(L);
      lua_rawseti(L, 1, static_cast<int>(n));
      spend_cpu(static_cast<int>(n));
      return 1;
    }
    lua_pop(L, 1);
  }
  spend_cpu(static_cast<int>(n));
  return 0;
}

// count(t [, v]): the number of elements equal to v, or the length without v.
int tcount(lua_State* L) {
  if (lua_type(L, 1) != LUA_TTABLE) return 0;
  lua_Integer n = luaL_len(L, 1);
  if (lua_gettop(L) < 2) {
    spend_cpu(0);
    lua_pushinteger(L, n);
    return 1;
  }
  lua_Integer c = 0;
  for (lua_Integer k = 1; k <= n; k++) {
    lua_rawgeti(L, 1, static_cast<int>(k));
    if (lua_compare(L, -1, 2, LUA_OPEQ)) c++;
    lua_pop(L, 1);
  }
  spend_cpu(static_cast<int>(n));
  lua_pushinteger(L, c);
  return 1;
}

int pack(lua_State* L) {
  int n = lua_gettop(L);                              // number of elements to pack
  lua_createtable(L, n, 1);                           // create result table
  lua_insert(L, 1);                                   // put it at index 1
  for (int i = n; i >= 1; i--) lua_rawseti(L, 1, i);  // assign elements
  lua_pushinteger(L, n);
  lua_setfield(L, 1, "n");  // t.n = number of elements
  spend_cpu(2 * n);
  return 1;  // return table
}

int unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_Integer i = luaL_optinteger(L, 2, 1);
  lua_Integer e = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkinteger(L, 3);
  if (i > e) return 0;        // empty range
  lua_Integer n = e - i + 1;  // number of elements
  if (n <= 0 || n >= INT_MAX || !lua_checkstack(L, static_cast<int>(n)))
    return luaL_error(L, "too many results to unpack");
  lua_rawgeti(L, 1, static_cast<int>(i));  // push arg[i] (avoiding overflow problems)
  while (i++ < e) lua_rawgeti(L, 1, static_cast<int>(i));
  spend_cpu(static_cast<int>(2 * n));
  return static_cast<int>(n);
}

namespace {

void addfield(lua_State* L, luaL_Buffer* b, lua_Integer i) {
  lua_rawgeti(L, 1, static_cast<int>(i));
  if (!lua_isstring(L, -1)) {
    char idx[24];
    std::snprintf(idx, sizeof idx, "%lld", static_cast<long long>(i));
    luaL_error(L, "invalid value (%s) at index %s in table for " LUA_QL("concat"), luaL_typename(L, -1), idx);
  }
  luaL_addvalue(b);
}

}  // namespace

int tconcat(lua_State* L) {
  luaL_Buffer b;
  size_t lsep;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_Integer i = luaL_optinteger(L, 3, 1);
  lua_Integer last = lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkinteger(L, 4);
  luaL_buffinit(L, &b);
  for (; i < last; i++) {
    addfield(L, &b, i);
    luaL_addlstring(&b, sep, lsep);
  }
  if (i == last) addfield(L, &b, i);  // add last value (if interval was not empty)
  luaL_pushresult(&b);
  return 1;
}

namespace {

void set2(lua_State* L, int i, int j) {
  lua_rawseti(L, 1, i);
  lua_rawseti(L, 1, j);
}

bool sort_comp(lua_State* L, int a, int b) {
  if (!lua_isnil(L, 2)) {  // function?
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);  // -1 to compensate function
    lua_pushvalue(L, b - 2);  // -2 to compensate function and `a'
    lua_call(L, 2, 1);
    bool res = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return res;
  }
  return lua_compare(L, a, b, LUA_OPLT);  // a < b?
}

void auxsort(lua_State* L, int l, int u) {
  while (l < u) {  // for tail recursion
    // sort elements a[l], a[(l+u)/2] and a[u]
    lua_rawgeti(L, 1, l);
    lua_rawgeti(L, 1, u);
    if (sort_comp(L, -1, -2))  // a[u] < a[l]?
      set2(L, l, u);
    else
      lua_pop(L, 2);
    if (u - l == 1) break;  // only 2 elements
    int i = (l + u) / 2;
    lua_rawgeti(L, 1, i);
    lua_rawgeti(L, 1, l);
    if (sort_comp(L, -2, -1)) {  // a[i]<a[l]?
      set2(L, i, l);
    } else {
      lua_pop(L, 1);  // remove a[l]
      lua_rawgeti(L, 1, u);
      if (sort_comp(L, -1, -2))  // a[u]<a[i]?
        set2(L, i, u);
      else
        lua_pop(L, 2);
    }
    if (u - l == 2) break;  // only 3 elements
    lua_rawgeti(L, 1, i);   // Pivot
    lua_pushvalue(L, -1);
    lua_rawgeti(L, 1, u - 1);
    set2(L, i, u - 1);
    // a[l] <= P == a[u-1] <= a[u], only need to sort from l+1 to u-2
    i = l;
    int j = u - 1;
    for (;;) {  // invariant: a[l..i] <= P <= a[j..u]
      while (lua_rawgeti(L, 1, ++i), sort_comp(L, -1, -2)) {
        if (i >= u) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);  // remove a[i]
      }
      while (lua_rawgeti(L, 1, --j), sort_comp(L, -3, -1)) {
        if (j <= l) luaL_error(L, "invalid order function for sorting");
        lua_pop(L, 1);  // remove a[j]
      }
      if (j < i) {
        lua_pop(L, 3);  // pop pivot, a[i], a[j]
        break;
      }
      set2(L, i, j);
    }
    lua_rawgeti(L, 1, u - 1);
    lua_rawgeti(L, 1, i);
    set2(L, u - 1, i);  // swap pivot (a[u-1]) with a[i]
    // adjust so that smaller half is in [j..i] and larger one in [l..u]
    if (i - l < u - i) {
      j = l;
      i = i - 1;
      l = i + 2;
    } else {
      j = i + 1;
      i = u;
      u = j - 2;
    }
    auxsort(L, j, i);  // call recursively the smaller one
  }                    // repeat the routine for the larger one
}

}  // namespace

int sort(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  int n = luaL_len(L, 1);
  luaL_checkstack(L, 40, "");  // assume array is smaller than 2^40
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);  // make sure there are two arguments
  auxsort(L, 1, n);
  return 0;
}

namespace {
const luaL_Reg tab_funcs[] = {{"concat", tconcat}, {"insert", tinsert}, {"pack", pack},    {"unpack", unpack},
                              {"remove", tremove}, {"sort", sort},      {nullptr, nullptr}};
}  // namespace

int luaopen_table(lua_State* L) {
  luaL_newlib(L, tab_funcs);
  return 1;
}

}  // namespace kqlua
