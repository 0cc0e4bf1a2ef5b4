// Test-only listing of compiled functions: one line per instruction with the opcode name
// and its operands, for checking what the parser and code generator produce.
#ifndef TVLUA_LLISTING_H
#define TVLUA_LLISTING_H

#include <string>

#include "workstation/lua/lobject.h"
#include "workstation/lua/lopcodes.h"

namespace tvlua {

// Name of an opcode ("MOVE", "PEEK", ...); "?" outside the instruction set.
const char *luaP_opname(int op);

// Appends the listing of 'f' and of every function nested in it. Each function starts
// with a line "function <source:line,lastline> (n instructions)"; each instruction is
// "pc [line] NAME operands", where operands are "A B C" (plus " k" when the k bit is set)
// for iABC, "A Bx" for iABx, "A sBx" for iAsBx, "Ax" for iAx and "sJ" for isJ.
// Raises no Lua error.
void luaP_list(const Proto *f, std::string &out);

// Lists the Lua function at stack index 'idx'; returns 0 (and appends nothing) when the
// value there is not a Lua function.
int luaP_listfunction(lua_State *L, int idx, std::string &out);

}  // namespace tvlua

#endif
