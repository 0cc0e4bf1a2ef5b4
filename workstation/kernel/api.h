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

// Processes and messages (process_api.cpp).
int lua54_printh(tvlua::lua_State *L);  // printh(value): a string or number and a newline to stdout
int lua54_pid(tvlua::lua_State *L);
// send_message(id, message): the message table gets _from, _sent_t and _flags (raw sets) and
// goes to the receiver's inbox as object text, charging length / 8.
int lua54_send_message(tvlua::lua_State *L);
int lua54_read_message(tvlua::lua_State *L);  // the next message, or nothing
int lua54_flip(tvlua::lua_State *L);
int lua54_halt(tvlua::lua_State *L);
int lua54_create_process_from_code(tvlua::lua_State *L);
// _run_process_slice(id, share): done, share of the frame used [, why it did not run].
int lua54_run_process_slice(tvlua::lua_State *L);
int lua54_kill_process(tvlua::lua_State *L);  // _kill_process(id, mode): 0 kill, 1 restart
int lua54_process_state(tvlua::lua_State *L);
