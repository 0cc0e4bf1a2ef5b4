// The network's entries in the kernel's service table: the globals of a new process (sockets,
// fetches, user sessions and score channels) and the end-of-frame work (the socket sweep, then
// the HTTP job service).
#pragma once

#include "workstation/lua/lua.h"

void net_add_public_c_functions(tvlua::lua_State *L);
void net_end_of_frame();
