// A console Lua state for runtime tests: a counting allocator that must balance on close,
// helpers to run chunks in a coroutine slice by slice, and host functions for the tests.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "console/lua/lapi.h"
#include "console/lua/ldebug.h"
#include "console/lua/ldo.h"
#include "console/lua/lgc.h"
#include "console/lua/lobject.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/lua/lstring.h"
#include "console/lua/ltable.h"
#include "console/lua/lua.h"
#include "console/lua/tests/string_source.h"

namespace kqlua::coretest {

// Accumulates what the chunk passes to out(...), one line per call, values joined by " ".
inline std::string& out_text() {
  static std::string text;
  return text;
}

inline int l_out(lua_State* L) {
  int n = lua_gettop(L);
  std::string& o = out_text();
  for (int i = 1; i <= n; i++) {
    if (i > 1) o += " ";
    if (lua_type(L, i) == LUA_TNUMBER || lua_type(L, i) == LUA_TSTRING) {
      lua_pushvalue(L, i);
      o += lua_tostring(L, -1);
      lua_pop(L, 1);
    } else if (lua_type(L, i) == LUA_TBOOLEAN)
      o += lua_toboolean(L, i) ? "true" : "false";
    else
      o += lua_typename(L, lua_type(L, i));
  }
  o += "\n";
  return 0;
}

// next(t [, k]) for the tests (the library's own lives elsewhere).
inline int l_next(lua_State* L) {
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

inline int l_setmetatable(lua_State* L) {
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

struct Core : ::testing::Test {
  KqAllocStats stats;
  lua_State* L = nullptr;

  void SetUp() override {
    out_text().clear();
    lua_reset_cpu_cycles();
    lua_set_cpu_cycles_slice_max(INT_MAX);
    cpu_superyield = 0;
    L = lua_newstate(zandev_lua_alloc, &stats);
    ASSERT_NE(L, nullptr);
    lua_pushcfunction(L, l_out);
    lua_setglobal(L, "out");
    lua_pushcfunction(L, l_next);
    lua_setglobal(L, "next");
    lua_pushcfunction(L, l_setmetatable);
    lua_setglobal(L, "setmetatable");
  }

  void TearDown() override {
    lua_close(L);
    EXPECT_EQ(stats.allocs, stats.frees);
    EXPECT_EQ(stats.total, 0u);
    lua_set_cpu_cycles_slice_max(139810);
    lua_reset_cpu_cycles();
    cpu_superyield = 0;
  }

  // Loads text; on success leaves the function on the stack and returns "".
  std::string load(lua_State* th, const std::string& text) {
    StringSource src{text.data(), text.size()};
    if (lua_load(th, read_string, &src, "=t", "t") != LUA_OK) {
      std::string msg = lua_tostring(th, -1);
      lua_pop(th, 1);
      return "load: " + msg;
    }
    return "";
  }

  // Runs text with lua_pcall on the main thread; returns "" or the error message.
  std::string run(const std::string& text) {
    std::string e = load(L, text);
    if (!e.empty()) return e;
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
      std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-string error)";
      lua_pop(L, 1);
      return msg;
    }
    return "";
  }
};

}  // namespace kqlua::coretest
