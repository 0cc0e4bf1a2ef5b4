// The C interface of the workstation's script language (one state per process).
#ifndef TVLUA_LUA_H
#define TVLUA_LUA_H

#include <cstdarg>
#include <cstddef>
#include "workstation/lua/luaconf.h"

// Declares the interface through which C++ code drives the interpreter. Values pass through a
// thread's stack: the caller pushes a function and its arguments, a call replaces them with
// results, and the access functions read them by index. Positive indices count from the bottom of
// the current frame, negative ones from the top, and pseudo-indices reach the registry and a C
// function's upvalues. Many short names are macros over a more general function, so a change to
// that function's parameters has to be carried into them. The number types and the stack limit
// come from luaconf.h.
#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "4"
#define LUA_VERSION_RELEASE "2"
#define LUA_VERSION_NUM 504
// 504 * 100 + 2 gives 50402.
#define LUA_VERSION_RELEASE_NUM (LUA_VERSION_NUM * 100 + 2)
#define LUA_VERSION "Lua " LUA_VERSION_MAJOR "." LUA_VERSION_MINOR
#define LUA_RELEASE LUA_VERSION "." LUA_VERSION_RELEASE
// This interpreter is written afresh, so it carries no other copyright or authors line.
#define LUA_COPYRIGHT LUA_RELEASE
#define LUA_AUTHORS ""

// The hex escape ends before 'L' because that is no hex digit. luaU_dump writes all four bytes,
// while luaU_undump expects the first to have been consumed.
#define LUA_SIGNATURE "\x1bLua"
// Passed as a result count, it keeps however many values the function returned.
#define LUA_MULTRET (-1)

// pseudo-indices: the registry sits just below the deepest stack index
#define LUA_REGISTRYINDEX (-LUAI_MAXSTACK - 1000)
// Upvalues continue downwards from the registry: with a stack limit of 100000 the registry is
// -101000 and upvalue 1 is -101001.
#define lua_upvalueindex(i) (LUA_REGISTRYINDEX - (i))

// thread status
#define LUA_OK 0
// Not an error: the coroutine is suspended. The codes above it are failures.
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRERR 5

// basic types
#define LUA_TNONE (-1)
// Nil is 0 and "no value" is -1, which lets lua_isnoneornil test both with <= 0.
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
// A bare pointer with no block of its own; LUA_TUSERDATA is the kind whose memory Lua allocates.
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
// One more than the highest type number; LUA_TNONE is not counted.
#define LUA_NUMTYPES 9

// Stack slots a C function may use on entry without asking; beyond that it has to call
// lua_checkstack.
#define LUA_MINSTACK 20

// Integer keys into the registry; lua_pushglobaltable fetches the globals through the second.
#define LUA_RIDX_MAINTHREAD 1
#define LUA_RIDX_GLOBALS 2
#define LUA_RIDX_LAST LUA_RIDX_GLOBALS

namespace tvlua {

struct lua_State;
struct lua_Debug;

extern const char lua_ident[];

typedef LUA_NUMBER lua_Number;
typedef LUA_INTEGER lua_Integer;
// Works because LUA_INTEGER is a macro for "long long"; unsigned cannot be applied to a typedef
// name.
typedef unsigned LUA_INTEGER lua_Unsigned;
typedef LUA_KCONTEXT lua_KContext;

// Arguments start at index 1 and the return value says how many values on top of the stack are
// results. Returning 0 gives the caller none, as lua54_ud_len does for a foreign value.
typedef int (*lua_CFunction)(lua_State *L);
// Runs in place of the rest of a C function after a yield, since the original C frame is gone by
// then; ctx carries over what it needs.
typedef int (*lua_KFunction)(lua_State *L, int status, lua_KContext ctx);
// Hands over the source piece by piece, with the piece's length in *sz; a NULL or a zero length
// ends the input.
typedef const char *(*lua_Reader)(lua_State *L, void *ud, size_t *sz);
// A non-zero answer means failure: the dumper keeps it and calls the writer no more.
typedef int (*lua_Writer)(lua_State *L, const void *p, size_t sz, void *ud);

// The allocator: the usual four arguments, then after_emergency_gc (1 only on the single
// retry after an emergency collection) and accounted_size (bytes to charge for the block
// after the call; 0 on frees).
typedef void *(*lua_Alloc)(void *ud, void *ptr, size_t osize, size_t nsize, int after_emergency_gc,
                           size_t accounted_size);

typedef void (*lua_WarnFunction)(void *ud, const char *msg, int tocont);
typedef void (*lua_Hook)(lua_State *L, lua_Debug *ar);

// state manipulation
lua_State *lua_newstate(lua_Alloc f, void *ud);
void lua_close(lua_State *L);
lua_State *lua_newthread(lua_State *L);
int lua_resetthread(lua_State *L);
lua_CFunction lua_atpanic(lua_State *L, lua_CFunction panicf);
lua_Number lua_version(lua_State *L);

// basic stack manipulation
int lua_absindex(lua_State *L, int idx);
int lua_gettop(lua_State *L);
void lua_settop(lua_State *L, int idx);
void lua_pushvalue(lua_State *L, int idx);
void lua_rotate(lua_State *L, int idx, int n);
void lua_copy(lua_State *L, int fromidx, int toidx);
// Answers 0 when the stack cannot grow instead of raising an error, so the result must be tested,
// as create_userdata does.
int lua_checkstack(lua_State *L, int n);
void lua_xmove(lua_State *from, lua_State *to, int n);

// access functions
int lua_isnumber(lua_State *L, int idx);
int lua_isstring(lua_State *L, int idx);
int lua_iscfunction(lua_State *L, int idx);
int lua_isinteger(lua_State *L, int idx);
int lua_isuserdata(lua_State *L, int idx);
int lua_type(lua_State *L, int idx);
const char *lua_typename(lua_State *L, int tp);

// A failed conversion returns 0, which is also a valid number; isnum tells the two apart.
lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum);
lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum);
int lua_toboolean(lua_State *L, int idx);
// Turns a number into a string in its stack slot, so using it on a key during a lua_next traversal
// can break the traversal.
const char *lua_tolstring(lua_State *L, int idx, size_t *len);
// For a full userdata this is the block size in bytes, on which to_userdata_record bases its
// bounds.
lua_Unsigned lua_rawlen(lua_State *L, int idx);
lua_CFunction lua_tocfunction(lua_State *L, int idx);
void *lua_touserdata(lua_State *L, int idx);
lua_State *lua_tothread(lua_State *L, int idx);
const void *lua_topointer(lua_State *L, int idx);

// arithmetic and comparison
#define LUA_OPADD 0
#define LUA_OPSUB 1
#define LUA_OPMUL 2
#define LUA_OPMOD 3
#define LUA_OPPOW 4
#define LUA_OPDIV 5
#define LUA_OPIDIV 6
#define LUA_OPBAND 7
#define LUA_OPBOR 8
#define LUA_OPBXOR 9
#define LUA_OPSHL 10
#define LUA_OPSHR 11
#define LUA_OPUNM 12
#define LUA_OPBNOT 13

void lua_arith(lua_State *L, int op);

#define LUA_OPEQ 0
#define LUA_OPLT 1
#define LUA_OPLE 2

int lua_rawequal(lua_State *L, int idx1, int idx2);
int lua_compare(lua_State *L, int idx1, int idx2, int op);

// push functions
void lua_pushnil(lua_State *L);
void lua_pushnumber(lua_State *L, lua_Number n);
void lua_pushinteger(lua_State *L, lua_Integer n);
const char *lua_pushlstring(lua_State *L, const char *s, size_t len);
const char *lua_pushstring(lua_State *L, const char *s);
const char *lua_pushvfstring(lua_State *L, const char *fmt, va_list argp);
const char *lua_pushfstring(lua_State *L, const char *fmt, ...);
// Pops n values from the stack and keeps them as the closure's upvalues.
void lua_pushcclosure(lua_State *L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State *L, int b);
void lua_pushlightuserdata(lua_State *L, void *p);
int lua_pushthread(lua_State *L);

// get functions
int lua_getglobal(lua_State *L, const char *name);
// Like the other get functions, returns the type of the value it pushed, which saves a separate
// lua_type call.
int lua_gettable(lua_State *L, int idx);
int lua_getfield(lua_State *L, int idx, const char *k);
int lua_geti(lua_State *L, int idx, lua_Integer n);
int lua_rawget(lua_State *L, int idx);
int lua_rawgeti(lua_State *L, int idx, lua_Integer n);
int lua_rawgetp(lua_State *L, int idx, const void *p);
void lua_createtable(lua_State *L, int narr, int nrec);
// Lua owns the returned memory and frees it once the userdata is collected, so the pointer must
// not outlive the last reference to it.
void *lua_newuserdatauv(lua_State *L, size_t sz, int nuvalue);
int lua_getmetatable(lua_State *L, int objindex);
int lua_getiuservalue(lua_State *L, int idx, int n);

// set functions
void lua_setglobal(lua_State *L, const char *name);
void lua_settable(lua_State *L, int idx);
void lua_setfield(lua_State *L, int idx, const char *k);
void lua_seti(lua_State *L, int idx, lua_Integer n);
void lua_rawset(lua_State *L, int idx);
void lua_rawseti(lua_State *L, int idx, lua_Integer n);
void lua_rawsetp(lua_State *L, int idx, const void *p);
// Pops the table, or the nil that removes a metatable.
int lua_setmetatable(lua_State *L, int objindex);
int lua_setiuservalue(lua_State *L, int idx, int n);

// load and call
void lua_callk(lua_State *L, int nargs, int nresults, lua_KContext ctx, lua_KFunction k);
// Without a continuation the called function cannot yield across this call.
#define lua_call(L, n, r) lua_callk(L, (n), (r), 0, NULL)
int lua_pcallk(lua_State *L, int nargs, int nresults, int errfunc, lua_KContext ctx, lua_KFunction k);
// The zero after the handler is ctx. A handler index of 0 leaves the error message as it was
// raised.
#define lua_pcall(L, n, r, f) lua_pcallk(L, (n), (r), (f), 0, NULL)
int lua_load(lua_State *L, lua_Reader reader, void *dt, const char *chunkname, const char *mode);
int lua_dump(lua_State *L, lua_Writer writer, void *data, int strip);

// coroutines
int lua_yieldk(lua_State *L, int nresults, lua_KContext ctx, lua_KFunction k);
int lua_resume(lua_State *L, lua_State *from, int narg, int *nres);
int lua_status(lua_State *L);
int lua_isyieldable(lua_State *L);
#define lua_yield(L, n) lua_yieldk(L, (n), 0, NULL)

// warnings
void lua_setwarnf(lua_State *L, lua_WarnFunction f, void *ud);
void lua_warning(lua_State *L, const char *msg, int tocont);

// garbage collection
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
#define LUA_GCISRUNNING 9
#define LUA_GCGEN 10
#define LUA_GCINC 11

// The number and meaning of the extra arguments depend on 'what'.
int lua_gc(lua_State *L, int what, ...);

// miscellaneous
int lua_error(lua_State *L);
// Pops a key and pushes the next key and its value; at the end it returns 0 and pushes nothing.
// Start with nil, and pop just the value between steps.
int lua_next(lua_State *L, int idx);
void lua_concat(lua_State *L, int n);
void lua_len(lua_State *L, int idx);
// Returns the string's size including its terminating zero, so 0 can mean failure.
size_t lua_stringtonumber(lua_State *L, const char *s);
lua_Alloc lua_getallocf(lua_State *L, void **ud);
void lua_setallocf(lua_State *L, lua_Alloc f, void *ud);
void lua_toclose(lua_State *L, int idx);

// The area is the LUA_EXTRASPACE bytes directly before the state's address.
#define lua_getextraspace(L) ((void *)((char *)(L)-LUA_EXTRASPACE))
#define lua_tonumber(L, i) lua_tonumberx(L, (i), NULL)
#define lua_tointeger(L, i) lua_tointegerx(L, (i), NULL)
// Sets the top by negative index: popping 1 becomes lua_settop(L, -2), which makes the second
// value the new top.
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
// Expands L more than once, so it must be an expression without side effects.
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)
// Joining with "" compiles for string literals but not for a pointer.
#define lua_pushliteral(L, s) lua_pushstring(L, "" s)
#define lua_pushglobaltable(L) ((void)lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS))
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)
// Rotates the top value down to idx: inserting at 1 turns a b c into c a b.
#define lua_insert(L, idx) lua_rotate(L, (idx), 1)
// Rotates the other way, then pops: removing index 1 from a b c goes through b c a to b c.
#define lua_remove(L, idx) (lua_rotate(L, (idx), -1), lua_pop(L, 1))
// Overwrites the slot first and pops afterwards, because the copy reads the value on top.
#define lua_replace(L, idx) (lua_copy(L, -1, (idx)), lua_pop(L, 1))
#define lua_newuserdata(L, s) lua_newuserdatauv(L, s, 1)
#define lua_getuservalue(L, idx) lua_getiuservalue(L, idx, 1)
#define lua_setuservalue(L, idx) lua_setiuservalue(L, idx, 1)
#define LUA_NUMTAGS LUA_NUMTYPES

// debug API
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILCALL 4

// Each mask is the bit numbered by its event, so the count event, 3, has mask 8. Tail calls have
// no mask of their own and are reported under the call mask.
#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

int lua_getstack(lua_State *L, int level, lua_Debug *ar);
int lua_getinfo(lua_State *L, const char *what, lua_Debug *ar);
const char *lua_getlocal(lua_State *L, const lua_Debug *ar, int n);
const char *lua_setlocal(lua_State *L, const lua_Debug *ar, int n);
const char *lua_getupvalue(lua_State *L, int funcindex, int n);
const char *lua_setupvalue(lua_State *L, int funcindex, int n);
void *lua_upvalueid(lua_State *L, int fidx, int n);
void lua_upvaluejoin(lua_State *L, int fidx1, int n1, int fidx2, int n2);
void lua_sethook(lua_State *L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State *L);
int lua_gethookmask(lua_State *L);
int lua_gethookcount(lua_State *L);
int lua_setcstacklimit(lua_State *L, unsigned int limit);

struct CallInfo;

// Filled in two stages: lua_getstack or a hook identifies the active function, then lua_getinfo
// fills the fields its option string asks for. Fields not asked for hold nothing meaningful.
struct lua_Debug {
  int event;
  const char *name;
  const char *namewhat;
  const char *what;
  const char *source;
  // Needed because a source string may contain zero bytes.
  size_t srclen;
  // -1 when no line information is available.
  int currentline;
  int linedefined;
  int lastlinedefined;
  unsigned char nups;
  unsigned char nparams;
  char isvararg;
  char istailcall;
  unsigned short ftransfer;
  unsigned short ntransfer;
  // A shortened form of source for messages, terminating zero included in its size.
  char short_src[LUA_IDSIZE];
  // Refers to a live call, so the record must not be used for stack queries after that function
  // returns.
  CallInfo *i_ci;  // active function
};

}  // namespace tvlua

#endif
