// String interning (short strings), long strings and the C-string cache.
#ifndef TVLUA_LSTRING_H
#define TVLUA_LSTRING_H

#include "workstation/lua/lgc.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

#define MEMERRMSG "not enough memory"

// The extra byte holds the final '\0', so a 5-character string needs 6 bytes from 'contents' on.
#define sizelstring(l) (offsetof(TString, contents) + ((l) + 1) * sizeof(char))
#define stringcharge(l) (cast_sizet(l) + 32)

#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))

// reserved words of the lexer have a nonzero 'extra'
#define isreserved(s) ((s)->tt == LUA_VSHRSTR && (s)->extra > 0)
// Interning keeps one object per short text, so comparing addresses is enough.
#define eqshrstr(a, b) check_exp((a)->tt == LUA_VSHRSTR, (a) == (b))

unsigned int luaS_hash(const char *str, size_t l, unsigned int seed);
// Computed on first use: while 'extra' is 0, 'hash' still holds the seed.
unsigned int luaS_hashlongstr(TString *ts);
int luaS_eqlngstr(TString *a, TString *b);
void luaS_resize(lua_State *L, int newsize);
void luaS_clearcache(global_State *g);
void luaS_init(lua_State *L);
// 'ts' must be in the table, since the walk along its chain has no end check.
void luaS_remove(lua_State *L, TString *ts);
Udata *luaS_newudata(lua_State *L, size_t s, int nuvalue);
TString *luaS_newlstr(lua_State *L, const char *str, size_t l);
TString *luaS_new(lua_State *L, const char *str);
// Sets only the terminator; the caller must fill the 'l' bytes before it.
TString *luaS_createlngstrobj(lua_State *L, size_t l);

}  // namespace tvlua

#endif
