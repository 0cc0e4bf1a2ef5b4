// Auxiliary library: argument checks, buffers, loading and tracebacks.
#ifndef TVLUA_LAUXLIB_H
#define TVLUA_LAUXLIB_H

#include <cstddef>
#include <cstdio>
#include "workstation/lua/lua.h"

#define LUA_GNAME "_G"
// One past the last core status, so a failure to read a file can't be confused with an error from
// the core.
#define LUA_ERRFILE (LUA_ERRERR + 1)
#define LUA_LOADED_TABLE "_LOADED"
#define LUA_PRELOAD_TABLE "_PRELOAD"
// Packs both sizes into one number: with 8-byte integers and 8-byte floats it is 8 * 16 + 8 = 136.
#define LUAL_NUMSIZES (sizeof(lua_Integer) * 16 + sizeof(lua_Number))
#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

namespace tvlua {

// Arrays of these end with an entry whose name is null, as `base_funcs` does.
struct luaL_Reg {
  const char *name;
  lua_CFunction func;
};

void luaL_checkversion_(lua_State *L, lua_Number ver, size_t sz);
#define luaL_checkversion(L) luaL_checkversion_(L, LUA_VERSION_NUM, LUAL_NUMSIZES)

// Pushes nothing when it returns LUA_TNIL. `luaB_getmetatable` relies on this: the metatable
// pushed earlier is then still on top and becomes the result.
int luaL_getmetafield(lua_State *L, int obj, const char *e);
int luaL_callmeta(lua_State *L, int obj, const char *e);
// Leaves the string on the stack, so a loop must pop it each round, as `luaB_print` does. `len`
// may be null.
const char *luaL_tolstring(lua_State *L, int idx, size_t *len);
int luaL_argerror(lua_State *L, int arg, const char *extramsg);
int luaL_typeerror(lua_State *L, int arg, const char *tname);
const char *luaL_checklstring(lua_State *L, int arg, size_t *l);
const char *luaL_optlstring(lua_State *L, int arg, const char *def, size_t *l);
lua_Number luaL_checknumber(lua_State *L, int arg);
lua_Number luaL_optnumber(lua_State *L, int arg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State *L, int arg);
lua_Integer luaL_optinteger(lua_State *L, int arg, lua_Integer def);

void luaL_checkstack(lua_State *L, int sz, const char *msg);
void luaL_checktype(lua_State *L, int arg, int t);
void luaL_checkany(lua_State *L, int arg);

int luaL_newmetatable(lua_State *L, const char *tname);
void luaL_setmetatable(lua_State *L, const char *tname);
void *luaL_testudata(lua_State *L, int ud, const char *tname);
void *luaL_checkudata(lua_State *L, int ud, const char *tname);

void luaL_where(lua_State *L, int lvl);
int luaL_error(lua_State *L, const char *fmt, ...);

// Returns an index into `lst`, which must end with a null pointer. `luaB_collectgarbage` uses it
// on a parallel array: with no argument, "collect" gives index 2 and so LUA_GCCOLLECT. Both arrays
// must keep the same order.
int luaL_checkoption(lua_State *L, int arg, const char *def, const char *const lst[]);

int luaL_fileresult(lua_State *L, int stat, const char *fname);
int luaL_execresult(lua_State *L, int stat);

int luaL_ref(lua_State *L, int t);
void luaL_unref(lua_State *L, int t, int ref);

int luaL_loadfilex(lua_State *L, const char *filename, const char *mode);
#define luaL_loadfile(L, f) luaL_loadfilex(L, f, NULL)

int luaL_loadbufferx(lua_State *L, const char *buff, size_t sz, const char *name, const char *mode);
int luaL_loadstring(lua_State *L, const char *s);

lua_State *luaL_newstate(void);

lua_Integer luaL_len(lua_State *L, int idx);

const char *luaL_gsub(lua_State *L, const char *s, const char *p, const char *r);

void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup);

int luaL_getsubtable(lua_State *L, int idx, const char *fname);

void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level);

void luaL_requiref(lua_State *L, const char *modname, lua_CFunction openf, int glb);

// `l` must be a real array, since sizeof on a pointer would give a wrong count. The -1 leaves out
// the end marker: three functions plus the marker give 4 - 1 = 3 slots.
#define luaL_newlibtable(L, l) lua_createtable(L, 0, sizeof(l) / sizeof((l)[0]) - 1)
#define luaL_newlib(L, l) (luaL_checkversion(L), luaL_newlibtable(L, l), luaL_setfuncs(L, l, 0))
// `extramsg` is evaluated only when `cond` fails. The error call doesn't return, so code after the
// check can rely on the condition.
#define luaL_argcheck(L, cond, arg, extramsg) ((void)(l_likely(cond) || luaL_argerror(L, (arg), (extramsg))))
#define luaL_argexpected(L, cond, arg, tname) ((void)(l_likely(cond) || luaL_typeerror(L, (arg), (tname))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), NULL))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), NULL))
#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))
// The || skips the call when loading fails and reduces the status to 0 or 1, so the exact error
// code is lost.
#define luaL_dofile(L, fn) (luaL_loadfile(L, fn) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_dostring(L, s) (luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))
#define luaL_loadbuffer(L, s, sz, n) luaL_loadbufferx(L, s, sz, n, NULL)
// Computes in unsigned arithmetic, where overflow wraps instead of being undefined. In
// `ipairsaux`, adding 1 to the largest integer gives the smallest.
#define luaL_intop(op, v1, v2) ((lua_Integer)((lua_Unsigned)(v1)op(lua_Unsigned)(v2)))
#define luaL_pushfail(L) lua_pushnil(L)

#ifndef l_likely
// The != 0 reduces any true value to 1, the value the hint expects.
#define l_likely(x) __builtin_expect(((x) != 0), 1)
#endif

// string buffers: start inside the structure, then move into a boxed block
struct luaL_Buffer {
  // Points into `init` at first, so a copied structure would still refer to the original's
  // storage.
  char *b;      // buffer address
  size_t size;  // buffer size
  size_t n;     // number of characters in buffer
  lua_State *L;
  union {
    LUAI_MAXALIGN;
    char b[LUAL_BUFFERSIZE];
  } init;
};

#define luaL_bufflen(bf) ((bf)->n)
#define luaL_buffaddr(bf) ((bf)->b)
// A full buffer grows before the write, and `b` is read afterwards because growing may move it.
// `B` is evaluated several times, so it must have no side effects.
#define luaL_addchar(B, c) ((void)((B)->n < (B)->size || luaL_prepbuffsize((B), 1)), ((B)->b[(B)->n++] = (c)))
#define luaL_addsize(B, s) ((B)->n += (s))
// `n` is unsigned, so `s` must not exceed it.
#define luaL_buffsub(B, s) ((B)->n -= (s))

void luaL_buffinit(lua_State *L, luaL_Buffer *B);
void luaL_addgsub(luaL_Buffer *b, const char *s, const char *p, const char *r);
char *luaL_prepbuffsize(luaL_Buffer *B, size_t sz);
void luaL_addlstring(luaL_Buffer *B, const char *s, size_t l);
void luaL_addstring(luaL_Buffer *B, const char *s);
void luaL_addvalue(luaL_Buffer *B);
void luaL_pushresult(luaL_Buffer *B);
void luaL_pushresultsize(luaL_Buffer *B, size_t sz);
char *luaL_buffinitsize(lua_State *L, luaL_Buffer *B, size_t sz);

#define luaL_prepbuffer(B) luaL_prepbuffsize(B, LUAL_BUFFERSIZE)

// A file handle as the io library would box it; no library of this dialect opens files.
#define LUA_FILEHANDLE "FILE*"
struct luaL_Stream {
  FILE *f;
  lua_CFunction closef;  // NULL for a closed handle
};

#define lua_writestring(s, l) fwrite((s), sizeof(char), (l), stdout)
#define lua_writeline() (lua_writestring("\n", 1), fflush(stdout))
#define lua_writestringerror(s, p) (fprintf(stderr, (s), (p)), fflush(stderr))

}  // namespace tvlua

#endif
