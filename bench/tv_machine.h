// One workstation process with its RAM and a Lua state with the system API and the typed arrays,
// for the benchmarks that run code in the dialect.
#pragma once

#include <climits>
#include <cstdlib>
#include <string>

#include "workstation/kernel/api.h"
#include "workstation/kernel/mem.h"
#include "workstation/gfx/install.h"
#include "workstation/gfx/print.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"
#include "workstation/userdata/userdata.h"

struct TvMachine {
  Process *proc = static_cast<Process *>(calloc(1, sizeof(Process)));
  tvlua::lua_State *L = nullptr;

  TvMachine() {
    using namespace tvlua;
    gfx_install();
    userdata_install();
    mem_install_interpreter_services();
    ram_init(proc);
    cproc = proc;
    L = luaL_newstate();
    luaL_openlibs(L);
    api_add_c_functions(L);
    typed_array_services.add_userdata_metatable_functions(L);
    cpu_cycles_max = INT32_MAX;
  }
  ~TvMachine() {
    tvlua::lua_close(L);
    release_print(proc);
    cproc = nullptr;
    ram_free(proc);
    free(proc);
  }
  TvMachine(const TvMachine &) = delete;
  TvMachine &operator=(const TvMachine &) = delete;

  // Runs `code` as a chunk; a benchmark with broken code stops here.
  void run(const std::string &code) {
    using namespace tvlua;
    if (luaL_loadbufferx(L, code.data(), code.size(), "=bench", nullptr) != LUA_OK ||
        lua_pcall(L, 0, 0, 0) != LUA_OK)
      abort();
  }
};
