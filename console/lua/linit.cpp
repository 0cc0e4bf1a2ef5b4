// Library openers, the debug traceback, and the registration of the library functions
// under the console's global names.
#include "console/lua/lauxlib.h"
#include "console/lua/lconsolelib.h"

namespace kqlua {

namespace {

lua_State* getthread(lua_State* L, int* arg) {
  if (lua_isthread(L, 1)) {
    *arg = 1;
    return lua_tothread(L, 1);
  }
  *arg = 0;
  return L;
}

// `type` as the console registers it: no result at all when called without arguments.
int console_type(lua_State* L) {
  if (lua_gettop(L) == 0) return 0;
  return luaB_type(L);
}

// `coresume` as the console registers it: a plain forwarder.
int console_coresume(lua_State* L) { return luaB_coresume(L); }

void set_globals(lua_State* L, const luaL_Reg* l) {
  for (; l->name; l++) {
    lua_pushcfunction(L, l->func);
    lua_setglobal(L, l->name);
  }
}

}  // namespace

int db_traceback(lua_State* L) {
  int arg;
  lua_State* L1 = getthread(L, &arg);
  const char* msg = lua_tostring(L, arg + 1);
  if (msg == nullptr && !lua_isnoneornil(L, arg + 1)) {  // non-string 'msg'?
    lua_pushvalue(L, arg + 1);                           // return it untouched
  } else {
    int level = static_cast<int>(luaL_optinteger(L, arg + 2, (L == L1) ? 1 : 0));
    luaL_traceback(L, L1, msg, level);
  }
  return 1;
}

void kq_open_stock_libs(lua_State* L) {
  lua_pushcfunction(L, luaopen_base);
  lua_call(L, 0, 0);
  luaL_requiref(L, "coroutine", luaopen_coroutine, 1);
  luaL_requiref(L, "table", luaopen_table, 1);
  lua_pop(L, 2);
}

// The library functions under the console's global names.
constexpr luaL_Reg main_funcs[] = {
    {"add", tinsert},
    {"deli", tremove},
    {"del", tdel},
    {"count", tcount},
    {"pack", pack},
    {"unpack", unpack},
    {"next", luaB_next},
    {"inext", ipairsaux},
    {"__pairs__", luaB_pairs},
    {"__ipairs__", luaB_ipairs},
    {"setmetatable", luaB_setmetatable},
    {"getmetatable", luaB_getmetatable},
    {"rawequal", luaB_rawequal},
    {"rawlen", luaB_rawlen},
    {"rawget", luaB_rawget},
    {"rawset", luaB_rawset},
    {"assert", luaB_assert},
    {"select", luaB_select},
    {"cocreate", luaB_cocreate},
    {"costatus", luaB_costatus},
    {"coresume", console_coresume},
    {"type", console_type},
    {"trace", db_traceback},
    {"__trace", db_traceback},
    {nullptr, nullptr},
};

// The names the console's own system code calls.
constexpr luaL_Reg system_funcs[] = {
    {"__pairs__", luaB_pairs},        {"__ipairs__", luaB_ipairs}, {"__select", luaB_select},
    {"__coresume", console_coresume}, {"__type", luaB_type},       {"tostring", luaB_tostring},
    {"__tostring__", luaB_tostring},  {nullptr, nullptr},
};

void kq_register_console_library(lua_State* L) { set_globals(L, main_funcs); }

void kq_register_console_system(lua_State* L) { set_globals(L, system_funcs); }

// Nothing is opened: the console registers its chosen functions itself.
void luaL_openlibs(lua_State* L) {
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
  lua_pop(L, 1);
}

int luaopen_io(lua_State*) { return 0; }

}  // namespace kqlua
