// The network's entries in the kernel's service table: the globals of a new process (sockets,
// fetches, user sessions and score channels) and the frame's network work.
#pragma once

#include "workstation/lua/lua.h"

void net_add_public_c_functions(tvlua::lua_State *L);
// After every frame's write-back: the score channels, the bulk user-data download, the HTTP
// jobs and their callbacks, and the score channels once more (so a reply is acted on in the
// frame it arrives).
void net_frame();
