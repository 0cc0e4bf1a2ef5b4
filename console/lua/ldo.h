// Stack and call structure of the console script language.
#pragma once

#include "console/lua/lobject.h"
#include "console/lua/lstate.h"
#include "console/lua/lzio.h"

namespace kqlua {

#define luaD_checkstack(L, n)        \
  if (L->stack_last - L->top <= (n)) \
    luaD_growstack(L, n);            \
  else                               \
    condmovestack(L);

#define incr_top(L)        \
  {                        \
    L->top++;              \
    luaD_checkstack(L, 0); \
  }

// Byte offsets from the stack base stay valid when luaD_reallocstack moves the block, while a
// StkId held across a stack check may dangle.
#define savestack(L, p) ((char*)(p) - (char*)L->stack)
#define restorestack(L, n) ((TValue*)((char*)L->stack + (n)))

// type of protected functions, to be ran by `runprotected'
typedef void (*Pfunc)(lua_State* L, void* ud);

int luaD_protectedparser(lua_State* L, ZIO* z, const char* name, const char* mode);
void luaD_hook(lua_State* L, int event, int line);
// Returns 1 when a host function has already run and its results are in place, 0 when only a Lua
// frame was set up and luaV_execute must still run it.
int luaD_precall(lua_State* L, StkId func, int nresults);
void luaD_call(lua_State* L, StkId func, int nResults, int allowyield);
int luaD_pcall(lua_State* L, Pfunc func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
int luaD_poscall(lua_State* L, StkId firstResult);
void luaD_reallocstack(lua_State* L, int newsize);
void luaD_growstack(lua_State* L, int n);
void luaD_shrinkstack(lua_State* L);

[[noreturn]] void luaD_throw(lua_State* L, int errcode);
// After a throw this restores only errorJmp and nCcalls; luaD_pcall itself resets ci, nny and the
// top.
int luaD_rawrunprotected(lua_State* L, Pfunc f, void* ud);

}  // namespace kqlua
