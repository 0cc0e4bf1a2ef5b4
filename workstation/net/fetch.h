// The Lua globals `_fetch_remote` and `_fetch_remote_result`: HTTP jobs started and polled by
// processes.
#pragma once

#include "workstation/lua/lua.h"

void fetch_add_public_c_functions(tvlua::lua_State *L);
