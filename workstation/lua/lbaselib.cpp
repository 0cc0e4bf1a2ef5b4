// Base library: the functions of the global table.
//
// There is no dofile, loadfile, load or xpcall among the globals; `tonum` is added; `print`
// writes to the host's standard output and flushes; `warn` only checks its arguments.
// `luaB_load` (text chunks only) is exported for the machine to register.
#include <cctype>
#include <cstring>

#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

namespace tvlua {

static int luaB_print(lua_State *L) {
  int n = lua_gettop(L);          // number of arguments
  for (int i = 1; i <= n; i++) {  // for each argument
    size_t l;
    const char *s = luaL_tolstring(L, i, &l);  // convert it to string
    if (i > 1)                                 // not the first element?
      lua_writestring("\t", 1);                // add a tab before it
    lua_writestring(s, l);                     // print it
    lua_pop(L, 1);                             // pop result
  }
  lua_writeline();
  return 0;
}

// No state has a warning function: the arguments are checked and dropped.
static int luaB_warn(lua_State *L) {
  int n = lua_gettop(L);                                // number of arguments
  luaL_checkstring(L, 1);                               // at least one argument
  for (int i = 2; i <= n; i++) luaL_checkstring(L, i);  // make sure all arguments are strings
  return 0;
}

#define SPACECHARS " \f\n\r\t\v"

static const char *b_str2int(const char *s, int base, lua_Integer *pn) {
  lua_Unsigned n = 0;
  int neg = 0;
  s += strspn(s, SPACECHARS);  // skip white spaces
  if (*s == '-') {
    s++;
    neg = 1;
  }  // handle sign
  else if (*s == '+')
    s++;
  if (!isalnum(static_cast<unsigned char>(*s)))  // no digit?
    return nullptr;
  do {
    int digit = (isdigit(static_cast<unsigned char>(*s)))
                    ? *s - '0'
                    : (toupper(static_cast<unsigned char>(*s)) - 'A') + 10;
    if (digit >= base) return nullptr;  // invalid numeral
    n = n * static_cast<lua_Unsigned>(base) + static_cast<lua_Unsigned>(digit);
    s++;
  } while (isalnum(static_cast<unsigned char>(*s)));
  s += strspn(s, SPACECHARS);  // skip trailing spaces
  *pn = static_cast<lua_Integer>((neg) ? (0u - n) : n);
  return s;
}

static int luaB_tonumber(lua_State *L) {
  if (lua_isnoneornil(L, 2)) {            // standard conversion?
    if (lua_type(L, 1) == LUA_TNUMBER) {  // already a number?
      lua_settop(L, 1);                   // yes; return it
      return 1;
    } else {
      size_t l;
      const char *s = lua_tolstring(L, 1, &l);
      if (s != nullptr && lua_stringtonumber(L, s) == l + 1) return 1;  // successful conversion to number
      // else not a number
      luaL_checkany(L, 1);  // (but there must be some parameter)
    }
  } else {
    size_t l;
    const char *s;
    lua_Integer n = 0;  // to avoid warnings
    lua_Integer base = luaL_checkinteger(L, 2);
    luaL_checktype(L, 1, LUA_TSTRING);  // no numbers as strings
    s = lua_tolstring(L, 1, &l);
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    if (b_str2int(s, static_cast<int>(base), &n) == s + l) {
      lua_pushinteger(L, n);
      return 1;
    }                // else not a number
  }                  // else not a number
  luaL_pushfail(L);  // not a number
  return 1;
}

// tonum(v): 1 or 0 for a boolean, a number unchanged, the number a whole string denotes;
// otherwise no value at all. Never an argument error.
static int luaB_tonum(lua_State *L) {
  switch (lua_type(L, 1)) {
    case LUA_TBOOLEAN:
      lua_pushinteger(L, lua_toboolean(L, 1));
      return 1;
    case LUA_TNUMBER:
      lua_settop(L, 1);
      return 1;
    case LUA_TSTRING: {
      size_t l;
      const char *s = lua_tolstring(L, 1, &l);
      return (lua_stringtonumber(L, s) == l + 1) ? 1 : 0;
    }
    default:
      return 0;
  }
}

static int luaB_error(lua_State *L) {
  int level = static_cast<int>(luaL_optinteger(L, 2, 1));
  lua_settop(L, 1);
  if (lua_type(L, 1) == LUA_TSTRING && level > 0) {
    luaL_where(L, level);  // add extra information
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

static int luaB_getmetatable(lua_State *L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;  // no metatable
  }
  luaL_getmetafield(L, 1, "__metatable");
  return 1;  // returns either __metatable field (if present) or metatable
}

static int luaB_setmetatable(lua_State *L) {
  int t = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
  if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
    return luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

static int luaB_rawequal(lua_State *L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

static int luaB_rawlen(lua_State *L) {
  int t = lua_type(L, 1);
  luaL_argexpected(L, t == LUA_TTABLE || t == LUA_TSTRING, 1, "table or string");
  lua_pushinteger(L, static_cast<lua_Integer>(lua_rawlen(L, 1)));
  return 1;
}

// rawget and rawset: the table at 1 and the key, or key and value, after it; anything further
// is dropped before the access.
template <class Access>
static int raw_access(lua_State *L, int nargs, Access access) {
  luaL_checktype(L, 1, LUA_TTABLE);
  for (int i = 2; i <= nargs; i++) luaL_checkany(L, i);
  lua_settop(L, nargs);
  access(L, 1);
  return 1;
}

static int luaB_rawget(lua_State *L) { return raw_access(L, 2, lua_rawget); }

static int luaB_rawset(lua_State *L) { return raw_access(L, 3, lua_rawset); }

static int pushmode(lua_State *L, int oldmode) {
  lua_pushstring(L, (oldmode == LUA_GCINC) ? "incremental" : "generational");
  return 1;
}

static int luaB_collectgarbage(lua_State *L) {
  static const char *const opts[] = {"stop",         "restart",     "collect",    "count",
                                     "step",         "setpause",    "setstepmul", "isrunning",
                                     "generational", "incremental", nullptr};
  static const int optsnum[] = {LUA_GCSTOP,     LUA_GCRESTART,    LUA_GCCOLLECT,   LUA_GCCOUNT, LUA_GCSTEP,
                                LUA_GCSETPAUSE, LUA_GCSETSTEPMUL, LUA_GCISRUNNING, LUA_GCGEN,   LUA_GCINC};
  int o = optsnum[luaL_checkoption(L, 1, "collect", opts)];
  switch (o) {
    case LUA_GCCOUNT: {
      int k = lua_gc(L, o);
      int b = lua_gc(L, LUA_GCCOUNTB);
      lua_pushnumber(L, static_cast<lua_Number>(k) + (static_cast<lua_Number>(b) / 1024));
      return 1;
    }
    case LUA_GCSTEP: {
      int step = static_cast<int>(luaL_optinteger(L, 2, 0));
      int res = lua_gc(L, o, step);
      lua_pushboolean(L, res);
      return 1;
    }
    case LUA_GCSETPAUSE:
    case LUA_GCSETSTEPMUL: {
      int p = static_cast<int>(luaL_optinteger(L, 2, 0));
      int previous = lua_gc(L, o, p);
      lua_pushinteger(L, previous);
      return 1;
    }
    case LUA_GCISRUNNING: {
      int res = lua_gc(L, o);
      lua_pushboolean(L, res);
      return 1;
    }
    case LUA_GCGEN: {
      int minormul = static_cast<int>(luaL_optinteger(L, 2, 0));
      int majormul = static_cast<int>(luaL_optinteger(L, 3, 0));
      return pushmode(L, lua_gc(L, o, minormul, majormul));
    }
    case LUA_GCINC: {
      int pause = static_cast<int>(luaL_optinteger(L, 2, 0));
      int stepmul = static_cast<int>(luaL_optinteger(L, 3, 0));
      int stepsize = static_cast<int>(luaL_optinteger(L, 4, 0));
      return pushmode(L, lua_gc(L, o, pause, stepmul, stepsize));
    }
    default: {
      int res = lua_gc(L, o);
      lua_pushinteger(L, res);
      return 1;
    }
  }
}

static int luaB_type(lua_State *L) {
  int t = lua_type(L, 1);
  luaL_argcheck(L, t != LUA_TNONE, 1, "value expected");
  lua_pushstring(L, lua_typename(L, t));
  return 1;
}

static int luaB_next(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);  // create a 2nd argument if there isn't one
  if (lua_next(L, 1))
    return 2;
  else {
    lua_pushnil(L);
    return 1;
  }
}

static int luaB_pairs(lua_State *L) {
  luaL_checkany(L, 1);
  if (luaL_getmetafield(L, 1, "__pairs") == LUA_TNIL) {  // no metamethod?
    lua_pushcfunction(L, luaB_next);                     // will return generator,
    lua_pushvalue(L, 1);                                 // state,
    lua_pushnil(L);                                      // and initial value
  } else {
    lua_pushvalue(L, 1);  // argument 'self' to metamethod
    lua_call(L, 1, 3);    // get 3 values from metamethod
  }
  return 3;
}

// Traversal function for 'ipairs'
static int ipairsaux(lua_State *L) {
  lua_Integer i = luaL_intop(+, luaL_checkinteger(L, 2), 1);
  lua_pushinteger(L, i);
  return (lua_geti(L, 1, i) == LUA_TNIL) ? 1 : 2;
}

// 'ipairs' function. Returns 'ipairsaux', given "table", 0. (The given "table" may not be
// a table.)
static int luaB_ipairs(lua_State *L) {
  luaL_checkany(L, 1);
  lua_pushcfunction(L, ipairsaux);  // iteration function
  lua_pushvalue(L, 1);              // state
  lua_pushinteger(L, 0);            // initial value
  return 3;
}

static int load_aux(lua_State *L, int status, int envidx) {
  if (status == LUA_OK) {
    if (envidx != 0) {                               // 'env' parameter?
      lua_pushvalue(L, envidx);                      // environment for loaded function
      if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);  // remove 'env' if not used by previous call
    }
    return 1;
  } else {  // error (message is on top of the stack)
    luaL_pushfail(L);
    lua_insert(L, -2);  // put before error message
    return 2;           // return fail plus error message
  }
}

// reserved slot, above all arguments, to hold a copy of the returned string to avoid it
// being collected while parsed. 'load' has four optional arguments (chunk, source name,
// mode, and environment).
#define RESERVEDSLOT 5

// Reader for generic 'load' function: 'lua_load' uses the stack for internal stuff, so the
// reader cannot change the stack top. Instead, it keeps its resulting string in a reserved
// slot inside the stack.
static const char *generic_reader(lua_State *L, void *ud, size_t *size) {
  (void)(ud);  // not used
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);  // get function
  lua_call(L, 0, 1);    // call it
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);  // pop result
    *size = 0;
    return nullptr;
  } else if (!lua_isstring(L, -1))
    luaL_error(L, "reader function must return a string");
  lua_replace(L, RESERVEDSLOT);  // save string in reserved slot
  return lua_tolstring(L, RESERVEDSLOT, size);
}

// The mode argument is never read: only text chunks are loaded.
int luaB_load(lua_State *L) {
  int status;
  size_t l;
  const char *s = lua_tolstring(L, 1, &l);
  const char *mode = "t";
  int env = (!lua_isnone(L, 4) ? 4 : 0);  // 'env' index or 0 if no 'env'
  if (s != nullptr) {                     // loading a string?
    const char *chunkname = luaL_optstring(L, 2, s);
    status = luaL_loadbufferx(L, s, l, chunkname, mode);
  } else {  // loading from a reader function
    const char *chunkname = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, RESERVEDSLOT);  // create reserved slot
    status = lua_load(L, generic_reader, nullptr, chunkname, mode);
  }
  return load_aux(L, status, env);
}

static int luaB_assert(lua_State *L) {
  if (lua_toboolean(L, 1))                    // condition is true?
    return lua_gettop(L);                     // return all arguments
  else {                                      // error
    luaL_checkany(L, 1);                      // there must be a condition
    lua_remove(L, 1);                         // remove it
    lua_pushliteral(L, "assertion failed!");  // default message
    lua_settop(L, 1);                         // leave only message (default if no other one)
    return luaB_error(L);                     // call 'error'
  }
}

static int luaB_select(lua_State *L) {
  int n = lua_gettop(L);
  if (lua_type(L, 1) == LUA_TSTRING && *lua_tostring(L, 1) == '#') {
    lua_pushinteger(L, n - 1);
    return 1;
  } else {
    lua_Integer i = luaL_checkinteger(L, 1);
    if (i < 0)
      i = n + i;
    else if (i > n)
      i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - static_cast<int>(i);
  }
}

// Continuation function for 'pcall'. If the protected call ended with a budget suspension
// or a yield, it resumes here with status LUA_YIELD and returns everything on the stack.
static int finishpcall(lua_State *L, int status, lua_KContext extra) {
  if (status != LUA_OK && status != LUA_YIELD) {  // error?
    lua_pushboolean(L, 0);                        // first result (false)
    lua_pushvalue(L, -2);                         // error message
    return 2;                                     // return false, msg
  } else
    return lua_gettop(L) - static_cast<int>(extra);  // return all results
}

static int luaB_pcall(lua_State *L) {
  int status;
  luaL_checkany(L, 1);
  lua_pushboolean(L, 1);  // first result if no errors
  lua_insert(L, 1);       // put it in place
  status = lua_pcallk(L, lua_gettop(L) - 2, LUA_MULTRET, 0, 0, finishpcall);
  return finishpcall(L, status, 0);
}

static int luaB_tostring(lua_State *L) {
  luaL_checkany(L, 1);
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

// ORDER: registration order of the globals.
static const luaL_Reg base_funcs[] = {
    {"assert", luaB_assert},     {"collectgarbage", luaB_collectgarbage},
    {"error", luaB_error},       {"getmetatable", luaB_getmetatable},
    {"ipairs", luaB_ipairs},     {"next", luaB_next},
    {"pairs", luaB_pairs},       {"pcall", luaB_pcall},
    {"print", luaB_print},       {"warn", luaB_warn},
    {"rawequal", luaB_rawequal}, {"rawlen", luaB_rawlen},
    {"rawget", luaB_rawget},     {"rawset", luaB_rawset},
    {"select", luaB_select},     {"setmetatable", luaB_setmetatable},
    {"tonumber", luaB_tonumber}, {"tonum", luaB_tonum},
    {"tostring", luaB_tostring}, {"type", luaB_type},
    {nullptr, nullptr},
};

int luaopen_base(lua_State *L) {
  // open lib into global table
  lua_pushglobaltable(L);
  luaL_setfuncs(L, base_funcs, 0);
  // set global _G
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, LUA_GNAME);
  // set global _VERSION
  lua_pushliteral(L, LUA_VERSION);
  lua_setfield(L, -2, "_VERSION");
  return 1;
}

}  // namespace tvlua
