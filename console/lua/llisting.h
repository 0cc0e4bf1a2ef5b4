// Test-only listing of compiled functions: one line per instruction, then the constants,
// then the nested functions.
#pragma once

#include <string>

#include "console/lua/lobject.h"

namespace kqlua {

// Appends the listing of f and its nested functions to out. Instructions read
// "<pc> [<line>] <OPNAME> <operands>", with RK constants written as "K<n>"; constants
// read "K<n> = <value>" (numbers also show their raw 16.16 bits).
void luaP_list(lua_State* L, const Proto* f, std::string& out);

}  // namespace kqlua
