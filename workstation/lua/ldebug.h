// Debug information: lines, variable names for messages, hooks, run-time errors.
#ifndef TVLUA_LDEBUG_H
#define TVLUA_LDEBUG_H

#include "workstation/lua/lstate.h"

namespace tvlua {

#define pcRel(pc, p) (cast_int((pc) - (p)->code) - 1)
#define ci_func(ci) (clLvalue(s2v((ci)->func)))
#define resethookcount(L) (L->hookcount = L->basehookcount)

// mark for entries in 'lineinfo' with an absolute line
#define ABSLINEINFO (-0x80)
// maximum distance between two absolute lines
#define MAXIWTHABS 128

int luaG_getfuncline(const Proto *f, int pc);
const char *luaG_findlocal(lua_State *L, CallInfo *ci, int n, StkId *pos);
[[noreturn]] void luaG_typeerror(lua_State *L, const TValue *o, const char *opname);
[[noreturn]] void luaG_forerror(lua_State *L, const TValue *o, const char *what);
[[noreturn]] void luaG_concaterror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] void luaG_opinterror(lua_State *L, const TValue *p1, const TValue *p2, const char *msg);
[[noreturn]] void luaG_tointerror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] void luaG_ordererror(lua_State *L, const TValue *p1, const TValue *p2);
[[noreturn]] void luaG_runerror(lua_State *L, const char *fmt, ...);
const char *luaG_addinfo(lua_State *L, const char *msg, TString *src, int line);
[[noreturn]] void luaG_errormsg(lua_State *L);
int luaG_traceexec(lua_State *L, const Instruction *pc);

}  // namespace tvlua

#endif
