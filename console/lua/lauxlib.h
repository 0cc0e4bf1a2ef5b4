// Auxiliary functions for building host libraries of the console script language.
#pragma once

#include <cstddef>
#include <cstdio>

#include "console/lua/lua.h"

namespace kqlua {

// Extra error code for luaL_load.
#define LUA_ERRFILE (LUA_ERRERR + 1)

// Arrays of these end with a {nullptr, nullptr} entry, as base_funcs does; luaL_newlibtable
// subtracts that entry from its count.
struct luaL_Reg {
  const char* name;
  lua_CFunction func;
};

void luaL_checkversion_(lua_State* L, lua_Number ver);
#define luaL_checkversion(L) luaL_checkversion_(L, LUA_VERSION_NUM)

// Pushes the field only when it returns nonzero. luaB_getmetatable relies on this: with no
// "__metatable" field, the metatable it pushed earlier is still on top and becomes the result.
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
// Leaves the resulting string on the stack as well as returning it, so luaB_tostring can ignore
// the pointer and just return one value.
const char* luaL_tolstring(lua_State* L, int idx, size_t* len);
// Never returns; the int type lets the call stand as an operand of || in luaL_argcheck.
[[noreturn]] int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State* L, int numArg);
lua_Integer luaL_optinteger(lua_State* L, int nArg, lua_Integer def);
lua_Unsigned luaL_checkunsigned(lua_State* L, int numArg);
lua_Unsigned luaL_optunsigned(lua_State* L, int numArg, lua_Unsigned def);

void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);

int luaL_newmetatable(lua_State* L, const char* tname);
void luaL_setmetatable(lua_State* L, const char* tname);
void* luaL_testudata(lua_State* L, int ud, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);

// Pushes exactly one string, even when no position is known, so luaB_error can push the message
// after it and join the two with lua_concat(L, 2).
void luaL_where(lua_State* L, int lvl);
[[noreturn]] int luaL_error(lua_State* L, const char* fmt, ...);

// Returns an index into lst, which must end with a null pointer. luaB_collectgarbage uses that
// index on a parallel array, so both arrays must keep the same order.
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]);

int luaL_fileresult(lua_State* L, int stat, const char* fname);
int luaL_execresult(lua_State* L, int stat);

// Predefined references.
#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

int luaL_ref(lua_State* L, int t);
void luaL_unref(lua_State* L, int t, int ref);

int luaL_loadfilex(lua_State* L, const char* filename, const char* mode);
#define luaL_loadfile(L, f) luaL_loadfilex(L, f, NULL)
int luaL_loadbufferx(lua_State* L, const char* buff, size_t sz, const char* name, const char* mode);
int luaL_loadstring(lua_State* L, const char* s);

lua_State* luaL_newstate();

int luaL_len(lua_State* L, int idx);

const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r);

void luaL_setfuncs(lua_State* L, const luaL_Reg* l, int nup);

int luaL_getsubtable(lua_State* L, int idx, const char* fname);

void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level);

void luaL_requiref(lua_State* L, const char* modname, lua_CFunction openf, int glb);

// The argument l must be a true array, since sizeof on a pointer gives a wrong count. Three
// functions plus the end entry give 4 - 1 = 3 preallocated slots.
#define luaL_newlibtable(L, l) lua_createtable(L, 0, sizeof(l) / sizeof((l)[0]) - 1)
#define luaL_newlib(L, l) (luaL_newlibtable(L, l), luaL_setfuncs(L, l, 0))

// The || skips luaL_argerror when cond holds, so extramsg is evaluated only on failure.
#define luaL_argcheck(L, cond, numarg, extramsg) ((void)((cond) || luaL_argerror(L, (numarg), (extramsg))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), NULL))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), NULL))
#define luaL_checkint(L, n) ((int)luaL_checkinteger(L, (n)))
#define luaL_optint(L, n, d) ((int)luaL_optinteger(L, (n), (d)))
#define luaL_checklong(L, n) ((long)luaL_checkinteger(L, (n)))
#define luaL_optlong(L, n, d) ((long)luaL_optinteger(L, (n), (d)))

#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))

// Yields 0 on success and 1 on failure, because || reduces the status to a truth value; the
// specific error code is lost. The call runs only if loading succeeded.
#define luaL_dofile(L, fn) (luaL_loadfile(L, fn) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_dostring(L, s) (luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0))

// Metatables sit in the registry under their plain type name, sharing its keys with entries such
// as "_PRELOAD", so each type name must be unique there.
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))

// Evaluates n twice when the argument is present, and d only when it is absent or nil.
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))

#define luaL_loadbuffer(L, s, sz, n) luaL_loadbufferx(L, s, sz, n, NULL)

// String buffers. The data lives in the in-record area until it outgrows it; then it moves
// into a userdata box kept on the stack top.
constexpr size_t KQL_BUFFERSIZE = 8192;

// While b points at initb, a plain copy of the record would still point into the original, so pass
// it by pointer.
struct luaL_Buffer {
  char* b;      // buffer address
  size_t size;  // buffer size
  size_t n;     // number of characters in buffer
  lua_State* L;
  char initb[KQL_BUFFERSIZE];  // initial buffer
};

// Room is made before b is read, since growing may move the data. With size 8192 and n 8191 the
// character is stored directly; the next one calls luaL_prepbuffsize first. B is evaluated several
// times.
#define luaL_addchar(B, c) ((void)((B)->n < (B)->size || luaL_prepbuffsize((B), 1)), ((B)->b[(B)->n++] = (c)))
// Checks no bounds: it only counts characters already written into space obtained from
// luaL_prepbuffsize.
#define luaL_addsize(B, s) ((B)->n += (s))

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffsize(luaL_Buffer* B, size_t sz);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);
void luaL_pushresultsize(luaL_Buffer* B, size_t sz);
char* luaL_buffinitsize(lua_State* L, luaL_Buffer* B, size_t sz);

#define luaL_prepbuffer(B) luaL_prepbuffsize(B, KQL_BUFFERSIZE)

// Library openers. luaL_openlibs opens nothing in this dialect (it only makes sure the
// registry's "_PRELOAD" table exists).
void luaL_openlibs(lua_State* L);
// Fills the global table itself instead of a new one, and returns it as its single result.
int luaopen_base(lua_State* L);
int luaopen_coroutine(lua_State* L);
int luaopen_table(lua_State* L);
int luaopen_io(lua_State* L);

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_IOLIBNAME "io"

}  // namespace kqlua
