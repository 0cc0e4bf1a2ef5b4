// The system API: the Lua globals every process sees, and the argument rules every
// Lua-facing function follows. None raises a Lua error for a bad argument: it returns
// nothing or a harmless value, and charges its work with spend_cpu.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

// An integer argument: a Lua integer unchanged; a float or numeric string floored (NaN or
// outside the 64-bit range: INT64_MIN); anything else, absent included, `def`.
int64_t tvq_intp(tvlua::lua_State *L, int idx, int64_t def);
// A number argument truncated toward zero: a number or numeric string (NaN: 0, beyond the
// 64-bit range: the nearest end); anything else 0.
int64_t tvq_truncp(tvlua::lua_State *L, int idx);

// Registers the system API's globals in a new process's state.
void api_add_c_functions(tvlua::lua_State *L);

// userdata(type, width [, height] [, data]): a new typed array, or nothing.
int lua54_userdata(tvlua::lua_State *L);
// vec(numbers...): a 1-D f64 array of the arguments, or nothing when the first is no number.
int lua54_vec(tvlua::lua_State *L);
