// Coroutine library of the console script language.
#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"

namespace kqlua {

namespace {

// Resumes co with narg arguments moved from L; returns the number of results moved back,
// or -1 with the error value on L's top.
int auxresume(lua_State* L, lua_State* co, int narg) {
  if (!lua_checkstack(co, narg)) {
    lua_pushliteral(L, "corolib: too many arguments to resume");
    return -1;
  }
  int costatus = lua_status(co);
  if ((costatus == LUA_OK && lua_gettop(co) == 0) || (costatus != LUA_OK && costatus != LUA_YIELD)) {
    // finished, or stopped by an error
    lua_pushliteral(L, "corolib: cannot resume dead coroutine");
    return -1;
  }
  lua_xmove(L, co, narg);
  int status = lua_resume(co, L, narg);
  if (status == LUA_OK || status == LUA_YIELD) {
    int nres = lua_gettop(co);
    if (!lua_checkstack(L, nres + 1)) {
      lua_pop(co, nres);  // remove results anyway
      lua_pushliteral(L, "corolib: too many results to resume");
      return -1;
    }
    lua_xmove(co, L, nres);  // move yielded values
    return nres;
  }
  lua_xmove(co, L, 1);  // move error message
  return -1;
}

lua_State* getco(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  return co;
}

int auxwrap(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  int r = auxresume(L, co, lua_gettop(L));
  if (r < 0) {
    if (lua_isstring(L, -1)) {  // error object is a string?
      luaL_where(L, 1);         // get extra info
      lua_insert(L, -2);
      lua_concat(L, 2);
    }
    return lua_error(L);  // propagate error
  }
  return r;
}

}  // namespace

int luaB_coresume(lua_State* L) {
  lua_State* co = getco(L);
  int r = auxresume(L, co, lua_gettop(L) - 1);
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;  // return false + error message
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(r + 1));
  return r + 1;  // return true + `resume' returns
}

int luaB_cocreate(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* NL = lua_newthread(L);
  lua_pushvalue(L, 1);  // move function to top
  lua_xmove(L, NL, 1);  // move function from L to NL
  return 1;
}

int luaB_cowrap(lua_State* L) {
  luaB_cocreate(L);
  lua_pushcclosure(L, auxwrap, 1);
  return 1;
}

int luaB_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int luaB_costatus(lua_State* L) {
  lua_State* co = getco(L);
  if (L == co) {
    lua_pushliteral(L, "running");
  } else {
    switch (lua_status(co)) {
      case LUA_YIELD:
        lua_pushliteral(L, "suspended");
        break;
      case LUA_OK: {
        lua_Debug ar;
        if (lua_getstack(co, 0, &ar) > 0)  // does it have frames?
          lua_pushliteral(L, "normal");    // it is running
        else if (lua_gettop(co) == 0)
          lua_pushliteral(L, "dead");
        else
          lua_pushliteral(L, "suspended");  // initial state
        break;
      }
      default:  // some error occurred
        lua_pushliteral(L, "dead");
        break;
    }
  }
  return 1;
}

int luaB_corunning(lua_State* L) {
  int ismain = lua_pushthread(L);
  lua_pushboolean(L, ismain);
  return 2;
}

namespace {
const luaL_Reg co_funcs[] = {{"create", luaB_cocreate},   {"resume", luaB_coresume},
                             {"running", luaB_corunning}, {"status", luaB_costatus},
                             {"wrap", luaB_cowrap},       {"yield", luaB_yield},
                             {nullptr, nullptr}};
}  // namespace

int luaopen_coroutine(lua_State* L) {
  luaL_newlib(L, co_funcs);
  return 1;
}

}  // namespace kqlua
