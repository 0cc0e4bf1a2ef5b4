// stat: the machine's status readings for carts.
#pragma once

#include "console/lua/lua.h"

using kqlua::lua_State;

int kq_stat(lua_State *L);
