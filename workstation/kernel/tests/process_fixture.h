// One process with fresh RAM, made current, and a Lua state with the system API's globals (the
// drawing layer's among them, and USERDATA when the typed arrays have installed themselves).
// Shared by the kernel's, the drawing layer's and the typed arrays' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "workstation/kernel/api.h"
#include "workstation/kernel/mem.h"
#include "workstation/gfx/install.h"
#include "workstation/gfx/print.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

class ProcessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx_install();
    proc = static_cast<Process *>(calloc(1, sizeof(Process)));
    ASSERT_NE(proc, nullptr);
    proc->id = 1;
    ram_init(proc);
    cproc = proc;
    mem_install_interpreter_services();
    L = tvlua::luaL_newstate();
    ASSERT_NE(L, nullptr);
    tvlua::luaL_openlibs(L);
    api_add_c_functions(L);
    typed_array_services.add_userdata_metatable_functions(L);
    tvlua::cpu_cycles = 0;
    tvlua::cpu_cycles_max = INT32_MAX;
    tvlua::cpu_superyielding = 0;
  }

  void TearDown() override {
    tvlua::lua_close(L);
    release_print(proc);
    cproc = nullptr;
    ram_free(proc);
    free(proc);
    tvlua::tv_set_machine_services(nullptr);
  }

  // Runs a chunk and returns what it returns, tab-separated, or "error: <message>".
  std::string run(const std::string &code) {
    using namespace tvlua;
    int base = lua_gettop(L);
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", nullptr) != LUA_OK ||
        lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
      std::string err = lua_tostring(L, -1);
      lua_settop(L, base);
      return "error: " + err;
    }
    std::string out;
    for (int i = base + 1; i <= lua_gettop(L); i++) {
      if (i > base + 1) out += "\t";
      out += luaL_tolstring(L, i, nullptr);
      lua_pop(L, 1);
    }
    lua_settop(L, base);
    return out;
  }

  // The cycles one call of a global charges: `args` is a Lua expression list evaluated
  // first (uncharged), then the function is called straight from C.
  int32_t charge(const char *global, const std::string &args) {
    using namespace tvlua;
    int base = lua_gettop(L);
    lua_getglobal(L, global);
    std::string chunk = "return " + args;
    EXPECT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "=args", nullptr), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK);
    int nargs = lua_gettop(L) - base - 1;
    cpu_cycles = 0;
    EXPECT_EQ(lua_pcall(L, nargs, 0, 0), LUA_OK);
    lua_settop(L, base);
    return cpu_cycles;
  }

  Process *proc = nullptr;
  tvlua::lua_State *L = nullptr;
};
