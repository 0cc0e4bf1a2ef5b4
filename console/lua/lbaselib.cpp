// Base library of the console script language.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"
#include "console/lua/lruntime.h"

namespace kqlua {

int luaB_print(lua_State* L) {
  int n = lua_gettop(L);  // number of arguments
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; i++) {
    lua_pushvalue(L, -1);  // function to be called
    lua_pushvalue(L, i);   // value to print
    lua_call(L, 1, 1);
    size_t l;
    const char* s = lua_tolstring(L, -1, &l);  // get result
    if (s == nullptr) luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
    if (i > 1) std::fwrite("\t", 1, 1, stdout);
    std::fwrite(s, 1, l, stdout);
    lua_pop(L, 1);  // pop result
  }
  std::fwrite("\n", 1, 1, stdout);
  std::fflush(stdout);
  return 0;
}

namespace {
// Digits and letters valid in the base; the whole number wraps as the number type does.
bool convert_in_base(const char* s, int base, long long* out) {
  while (std::isspace(static_cast<unsigned char>(*s))) s++;
  bool neg = false;
  if (*s == '-') {
    s++;
    neg = true;
  } else if (*s == '+') {
    s++;
  }
  if (!std::isalnum(static_cast<unsigned char>(*s))) return false;  // no digit
  unsigned long long n = 0;
  do {
    int c = static_cast<unsigned char>(*s);
    int digit = std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (digit >= base) return false;  // invalid numeral
    n = n * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    s++;
  } while (std::isalnum(static_cast<unsigned char>(*s)));
  while (std::isspace(static_cast<unsigned char>(*s))) s++;
  if (*s != '\0') return false;
  *out = neg ? -static_cast<long long>(n & 0xffffffffu) : static_cast<long long>(n & 0xffffffffu);
  return true;
}
}  // namespace

int luaB_tonumber(lua_State* L) {
  if (lua_isnoneornil(L, 2)) {  // standard conversion
    int isnum;
    lua_Number n = lua_tonumberx(L, 1, &isnum);
    if (isnum) {
      lua_pushnumber(L, n);
      return 1;
    }
    luaL_checkany(L, 1);
  } else {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer base = luaL_checkinteger(L, 2);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    long long n;
    if (std::strlen(s) == l && convert_in_base(s, static_cast<int>(base), &n)) {
      lua_pushnumber(L, kq_from_int(n));
      return 1;
    }
  }
  lua_pushnil(L);  // not a number
  return 1;
}

int luaB_error(lua_State* L) {
  int level = static_cast<int>(luaL_optinteger(L, 2, 1));
  lua_settop(L, 1);
  if (lua_isstring(L, 1) && level > 0) {  // add extra information?
    luaL_where(L, level);
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int luaB_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;  // no metatable
  }
  luaL_getmetafield(L, 1, "__metatable");
  return 1;  // returns either __metatable field (if present) or metatable
}

int luaB_setmetatable(lua_State* L) {
  int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

int luaB_rawequal(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int luaB_rawlen(lua_State* L) {
  int t = lua_type(L, 1);
  luaL_argcheck(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string expected");
  lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 1)));
  return 1;
}

namespace {

// rawget and rawset: the table at 1 and the key, or key and value, after it; anything further
// is dropped before the access.
int raw_access(lua_State* L, int nargs, void (*access)(lua_State*, int)) {
  luaL_checktype(L, 1, LUA_TTABLE);
  for (int i = 2; i <= nargs; i++) luaL_checkany(L, i);
  lua_settop(L, nargs);
  access(L, 1);
  return 1;
}

}  // namespace

int luaB_rawget(lua_State* L) { return raw_access(L, 2, lua_rawget); }

int luaB_rawset(lua_State* L) { return raw_access(L, 3, lua_rawset); }

int luaB_collectgarbage(lua_State* L) {
  static const char* const opts[] = {"stop",      "restart",      "collect",     "count",
                                     "step",      "setpause",     "setstepmul",  "setmajorinc",
                                     "isrunning", "generational", "incremental", nullptr};
  static const int optsnum[] = {LUA_GCSTOP,      LUA_GCRESTART,  LUA_GCCOLLECT,    LUA_GCCOUNT,
                                LUA_GCSTEP,      LUA_GCSETPAUSE, LUA_GCSETSTEPMUL, LUA_GCSETMAJORINC,
                                LUA_GCISRUNNING, LUA_GCGEN,      LUA_GCINC};
  int o = optsnum[luaL_checkoption(L, 1, "collect", opts)];
  int ex = static_cast<int>(luaL_optinteger(L, 2, 0));
  int res = lua_gc(L, o, ex);
  switch (o) {
    case LUA_GCCOUNT: {
      int b = lua_gc(L, LUA_GCCOUNTB, 0);
      // kilobytes with their fraction, as a 16.16 number
      lua_pushnumber(L, kq_wrap((static_cast<unsigned>(res) << 16) + (static_cast<unsigned>(b) << 6)));
      lua_pushinteger(L, b);
      return 2;
    }
    case LUA_GCSTEP:
    case LUA_GCISRUNNING:
      lua_pushboolean(L, res);
      return 1;
    default:
      lua_pushinteger(L, res);
      return 1;
  }
}

int luaB_type(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, luaL_typename(L, 1));
  return 1;
}

namespace {
int pairsmeta(lua_State* L, const char* method, int iszero, lua_CFunction iter) {
  if (!luaL_getmetafield(L, 1, method)) {  // no metamethod?
    luaL_checktype(L, 1, LUA_TTABLE);      // argument must be a table
    lua_pushcfunction(L, iter);            // will return generator,
    lua_pushvalue(L, 1);                   // state,
    if (iszero)
      lua_pushinteger(L, 0);  // and initial value
    else
      lua_pushnil(L);
  } else {
    lua_pushvalue(L, 1);  // argument 'self' to metamethod
    lua_call(L, 1, 3);    // get 3 values from metamethod
  }
  return 3;
}
}  // namespace

int luaB_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);  // create a 2nd argument if there isn't one
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

int luaB_pairs(lua_State* L) { return pairsmeta(L, "__pairs", 0, luaB_next); }

// inext(t [, i]): the entry after i (from 1 when i is not a number).
int ipairsaux(lua_State* L) {
  lua_Integer i = lua_type(L, 2) == LUA_TNUMBER ? lua_tointeger(L, 2) : 0;
  luaL_checktype(L, 1, LUA_TTABLE);
  i++;  // next value
  lua_pushinteger(L, i);
  lua_rawgeti(L, 1, static_cast<int>(i));
  return lua_isnil(L, -1) ? 1 : 2;
}

int luaB_ipairs(lua_State* L) { return pairsmeta(L, "__ipairs", 1, ipairsaux); }

namespace {

int load_aux(lua_State* L, int status, int envidx) {
  if (status == LUA_OK) {
    if (envidx != 0) {                               // 'env' parameter?
      lua_pushvalue(L, envidx);                      // environment for loaded function
      if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);  // no upvalue: remove 'env'
    }
    return 1;
  }
  lua_pushnil(L);
  lua_insert(L, -2);  // put before error message
  return 2;           // return nil plus error message
}

// Reserved slot, above all arguments, to hold a copy of the returned string.
constexpr int RESERVEDSLOT = 5;

const char* generic_reader(lua_State* L, void*, size_t* size) {
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);  // get function
  lua_call(L, 0, 1);    // call it
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);  // pop result
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
  lua_replace(L, RESERVEDSLOT);  // save string in reserved slot
  return lua_tolstring(L, RESERVEDSLOT, size);
}

int dofilecont(lua_State* L) { return lua_gettop(L) - 1; }

int finishpcall(lua_State* L, int status) {
  if (!lua_checkstack(L, 1)) {  // no space for extra boolean?
    lua_settop(L, 0);           // create space for return values
    lua_pushboolean(L, 0);
    lua_pushstring(L, "stack overflow");
    return 2;  // return false, msg
  }
  lua_pushboolean(L, status);  // first result (status)
  lua_replace(L, 1);           // put first result in first slot
  return lua_gettop(L);
}

int pcallcont(lua_State* L) {
  int status = lua_getctx(L, nullptr);
  return finishpcall(L, (status == LUA_YIELD));
}

}  // namespace

int luaB_loadfile(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  const char* mode = luaL_optstring(L, 2, nullptr);
  int env = !lua_isnone(L, 3) ? 3 : 0;  // 'env' parameter?
  int status = luaL_loadfilex(L, fname, mode);
  return load_aux(L, status, env);
}

int luaB_load(lua_State* L) {
  int status;
  size_t l;
  int top = lua_gettop(L);
  const char* s = lua_tolstring(L, 1, &l);
  const char* mode = luaL_optstring(L, 3, "bt");
  int env = !lua_isnone(L, 4) ? 4 : 0;  // 'env' parameter?
  if (s != nullptr) {                   // loading a string?
    const char* chunkname = luaL_optstring(L, 2, s);
    status = luaL_loadbufferx(L, s, l, chunkname, mode);
  } else {  // loading from a reader function
    const char* chunkname = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, RESERVEDSLOT);  // create reserved slot
    status = lua_load(L, generic_reader, nullptr, chunkname, mode);
  }
  (void)top;
  return load_aux(L, status, env);
}

int luaB_dofile(lua_State* L) {
  const char* fname = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfile(L, fname) != LUA_OK) return lua_error(L);
  lua_callk(L, 0, LUA_MULTRET, 0, dofilecont);
  return dofilecont(L);
}

int luaB_assert(lua_State* L) {
  if (lua_toboolean(L, 1)) return lua_gettop(L);  // all arguments are returned
  // Tell the console runtime what the assertion said.
  const char* text = "";
  if (lua_gettop(L) >= 2) {
    const char* t = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    if (t) text = t;
  }
  zandev_assert_message(text);
  return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
}

int luaB_select(lua_State* L) {
  int n = lua_gettop(L);
  if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
    lua_pushinteger(L, n - 1);
    return 1;
  }
  lua_Integer i = luaL_checkinteger(L, 1);
  if (i < 0)
    i = n + i;
  else if (i > n)
    i = n;
  luaL_argcheck(L, 1 <= i, 1, "index out of range");
  return n - static_cast<int>(i);
}

int luaB_pcall(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushnil(L);
  lua_insert(L, 1);  // create space for status result
  int status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, pcallcont);
  return finishpcall(L, (status == LUA_OK));
}

int luaB_xpcall(lua_State* L) {
  int n = lua_gettop(L);
  luaL_argcheck(L, n >= 2, 2, "value expected");
  lua_pushvalue(L, 1);  // exchange function...
  lua_copy(L, 2, 1);    // ...and error handler
  lua_replace(L, 2);
  int status = lua_pcallk(L, n - 2, LUA_MULTRET, 1, 0, pcallcont);
  return finishpcall(L, (status == LUA_OK));
}

int luaB_tostring(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

namespace {
const luaL_Reg base_funcs[] = {{"assert", luaB_assert},
                               {"collectgarbage", luaB_collectgarbage},
                               {"dofile", luaB_dofile},
                               {"error", luaB_error},
                               {"getmetatable", luaB_getmetatable},
                               {"ipairs", luaB_ipairs},
                               {"loadfile", luaB_loadfile},
                               {"load", luaB_load},
                               {"next", luaB_next},
                               {"pairs", luaB_pairs},
                               {"pcall", luaB_pcall},
                               {"print", luaB_print},
                               {"rawequal", luaB_rawequal},
                               {"rawlen", luaB_rawlen},
                               {"rawget", luaB_rawget},
                               {"rawset", luaB_rawset},
                               {"select", luaB_select},
                               {"setmetatable", luaB_setmetatable},
                               {"tonumber", luaB_tonumber},
                               {"tostring", luaB_tostring},
                               {"type", luaB_type},
                               {"xpcall", luaB_xpcall},
                               {nullptr, nullptr}};
}  // namespace

int luaopen_base(lua_State* L) {
  // set global _G
  lua_pushglobaltable(L);
  lua_pushglobaltable(L);
  lua_setfield(L, -2, "_G");
  // open lib into global table
  luaL_setfuncs(L, base_funcs, 0);
  lua_pushliteral(L, LUA_VERSION);
  lua_setfield(L, -2, "_VERSION");  // set global _VERSION
  return 1;
}

}  // namespace kqlua
