// Host interface of the console script language: the API with 16.16 fixed-point
// numbers, fast-call functions and the per-frame cycle budget.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "console/lua/lfix.h"
#include "console/lua/luaconf.h"

#define LUA_VERSION_MAJOR "5"
#define LUA_VERSION_MINOR "2"
#define LUA_VERSION_NUM 502
#define LUA_VERSION_RELEASE "3"
// Adjacent string literals join at compile time, so the parts must stay quoted text: this gives
// "Lua 5.2", and LUA_RELEASE gives "Lua 5.2.3".
#define LUA_VERSION "Lua " LUA_VERSION_MAJOR "." LUA_VERSION_MINOR
#define LUA_RELEASE LUA_VERSION "." LUA_VERSION_RELEASE

// Four bytes: the octal escape ends after three digits, so byte 27 is followed by "Lua".
// luaU_undump compares a chunk name's first character with byte 27 to report such a chunk as
// "binary string".
#define LUA_SIGNATURE "\033Lua"

#define LUA_MULTRET (-1)

// Works out to -1001000, which lies below any relative index into a stack of at most 1000000
// slots, so a pseudo-index cannot be mistaken for a stack position.
#define LUA_REGISTRYINDEX LUAI_FIRSTPSEUDOIDX
// Upvalues count down from the registry index, starting at 1: i = 1 gives -1001001, while i = 0
// would name the registry itself.
#define lua_upvalueindex(i) (LUA_REGISTRYINDEX - (i))

// Thread status codes.
#define LUA_OK 0
// The two codes up to here are not errors and the failures start at 2, so the order of the numbers
// matters to a test such as status > LUA_YIELD.
#define LUA_YIELD 1
#define LUA_ERRRUN 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRGCMM 5
#define LUA_ERRERR 6

// Basic types.
#define LUA_TNONE (-1)
// The codes for nil, boolean, number and string also serve as constant tags in precompiled chunks,
// where LoadConstants switches on them. Renumbering them would make existing chunks unreadable.
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TSTRING 4
#define LUA_TTABLE 5
#define LUA_TFUNCTION 6
#define LUA_TUSERDATA 7
#define LUA_TTHREAD 8
// One more than the highest type code, 8; LUA_TNONE is -1 and stays outside the count.
#define LUA_NUMTAGS 9

#define LUA_MINSTACK 20

#define LUA_RIDX_MAINTHREAD 1
// An array slot of the registry; lua_pushglobaltable reads the global table from here by number.
#define LUA_RIDX_GLOBALS 2
#define LUA_RIDX_LAST LUA_RIDX_GLOBALS

// lua_pushcclosure with this upvalue count pushes a fast-call function.
#define LUA_FASTCALL_NUP (-3333)

// Arithmetic operator codes (LUA_OPADD .. LUA_OPUNM) are the ArithOp enum of lfix.h.

#define LUA_OPEQ 0
#define LUA_OPLT 1
#define LUA_OPLE 2

// Garbage-collection options.
#define LUA_GCSTOP 0
#define LUA_GCRESTART 1
#define LUA_GCCOLLECT 2
#define LUA_GCCOUNT 3
#define LUA_GCCOUNTB 4
#define LUA_GCSTEP 5
#define LUA_GCSETPAUSE 6
#define LUA_GCSETSTEPMUL 7
#define LUA_GCSETMAJORINC 8
#define LUA_GCISRUNNING 9
#define LUA_GCGEN 10
#define LUA_GCINC 11

// Debug events (hooks are stored but never called).
#define LUA_HOOKCALL 0
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILCALL 4
// Each mask is one bit, shifted by its event code, so masks can be combined with a bitwise or:
// LUA_MASKLINE is 1 << 2 = 4, and line plus count is 4 | 8 = 12.
#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

namespace kqlua {

struct lua_State;
struct lua_Debug;
struct CallInfo;

// The return value is the number of results the function leaves on top of its stack; anything
// below them is discarded.
typedef int (*lua_CFunction)(lua_State* L);
typedef const char* (*lua_Reader)(lua_State* L, void* ud, size_t* sz);
typedef int (*lua_Writer)(lua_State* L, const void* p, size_t sz, void* ud);
// One function serves for allocating, resizing and freeing: a null ptr asks for a new block, and
// an nsize of 0 frees the old one.
typedef void* (*lua_Alloc)(void* ud, void* ptr, size_t osize, size_t nsize);
typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);

// Pointer-sized, so on a 64-bit platform it is wider than lua_Number, whose 16.16 format has whole
// parts from -32768 to 32767 only. A larger integer has no exact form as a script number.
typedef LUA_INTEGER lua_Integer;
typedef LUA_UNSIGNED lua_Unsigned;

struct TValue;

extern const lua_Number lua_ident_version;

// State manipulation.
lua_State* lua_newstate(lua_Alloc f, void* ud);
void lua_close(lua_State* L);
lua_State* lua_newthread(lua_State* L);
lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf);
const lua_Number* lua_version(lua_State* L);

// Basic stack manipulation.
int lua_absindex(lua_State* L, int idx);
int lua_gettop(lua_State* L);
// A negative idx counts from the current top, which is how lua_pop is built; a larger top fills
// the new slots with nil.
void lua_settop(lua_State* L, int idx);
void lua_pushvalue(lua_State* L, int idx);
void lua_remove(lua_State* L, int idx);
void lua_insert(lua_State* L, int idx);
void lua_replace(lua_State* L, int idx);
void lua_copy(lua_State* L, int fromidx, int toidx);
int lua_checkstack(lua_State* L, int sz);
void lua_xmove(lua_State* from, lua_State* to, int n);

// Access functions.
int lua_isnumber(lua_State* L, int idx);
int lua_isstring(lua_State* L, int idx);
int lua_iscfunction(lua_State* L, int idx);
int lua_isuserdata(lua_State* L, int idx);
int lua_type(lua_State* L, int idx);
const char* lua_typename(lua_State* L, int tp);

// The result is the raw fixed-point value, so a script's 3 arrives as 0x30000. isnum may be null,
// as the short macros below pass it, but then a failed conversion looks the same as a real 0.
lua_Number lua_tonumberx(lua_State* L, int idx, int* isnum);
lua_Integer lua_tointegerx(lua_State* L, int idx, int* isnum);
lua_Unsigned lua_tounsignedx(lua_State* L, int idx, int* isnum);
lua_Number lua_tonumber_from_tvalue(const TValue* o);
int lua_toboolean(lua_State* L, int idx);
// A number is converted to a string in its stack slot. Doing this to a key during a lua_next
// traversal confuses the next step, so convert a copy instead.
const char* lua_tolstring(lua_State* L, int idx, size_t* len);
size_t lua_rawlen(lua_State* L, int idx);
lua_CFunction lua_tocfunction(lua_State* L, int idx);
void* lua_touserdata(lua_State* L, int idx);
lua_State* lua_tothread(lua_State* L, int idx);
const void* lua_topointer(lua_State* L, int idx);

// Comparison and arithmetic.
void lua_arith(lua_State* L, int op);
int lua_rawequal(lua_State* L, int idx1, int idx2);
int lua_compare(lua_State* L, int idx1, int idx2, int op);

// Push functions.
void lua_pushnil(lua_State* L);
// Takes the raw value: 1.5 is passed as 0x18000. Since lua_Number is a plain 32-bit integer,
// passing 1 compiles without complaint but means 1/65536.
void lua_pushnumber(lua_State* L, lua_Number n);
void lua_pushinteger(lua_State* L, lua_Integer n);
void lua_pushunsigned(lua_State* L, lua_Unsigned n);
const char* lua_pushlstring(lua_State* L, const char* s, size_t l);
const char* lua_pushstring(lua_State* L, const char* s);
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_pushfstring(lua_State* L, const char* fmt, ...);
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State* L, int b);
void lua_pushlightuserdata(lua_State* L, void* p);
int lua_pushthread(lua_State* L);

// Get functions.
void lua_getglobal(lua_State* L, const char* var);
void lua_gettable(lua_State* L, int idx);
void lua_getfield(lua_State* L, int idx, const char* k);
void lua_rawget(lua_State* L, int idx);
void lua_rawgeti(lua_State* L, int idx, int n);
void lua_rawgetp(lua_State* L, int idx, const void* p);
void lua_createtable(lua_State* L, int narr, int nrec);
void* lua_newuserdata(lua_State* L, size_t sz);
int lua_getmetatable(lua_State* L, int objindex);
void lua_getuservalue(lua_State* L, int idx);

// Set functions.
void lua_setglobal(lua_State* L, const char* var);
// Takes the value from the top and the key from just below it, and pops both; the table at idx
// stays.
void lua_settable(lua_State* L, int idx);
void lua_setfield(lua_State* L, int idx, const char* k);
void lua_rawset(lua_State* L, int idx);
void lua_rawseti(lua_State* L, int idx, int n);
void lua_rawsetp(lua_State* L, int idx, const void* p);
int lua_setmetatable(lua_State* L, int objindex);
void lua_setuservalue(lua_State* L, int idx);

// Load and call.
void lua_callk(lua_State* L, int nargs, int nresults, int ctx, lua_CFunction k);
int lua_getctx(lua_State* L, int* ctx);
// The function goes on the stack first, then its nargs arguments, and the call removes them all.
// errfunc is the stack index of a message handler, or 0 for none.
int lua_pcallk(lua_State* L, int nargs, int nresults, int errfunc, int ctx, lua_CFunction k);
int lua_load(lua_State* L, lua_Reader reader, void* dt, const char* chunkname, const char* mode);
int lua_dump(lua_State* L, lua_Writer writer, void* data);

// Coroutines.
int lua_yieldk(lua_State* L, int nresults, int ctx, lua_CFunction k);
int lua_resume(lua_State* L, lua_State* from, int narg);
int lua_status(lua_State* L);

int lua_gc(lua_State* L, int what, int data);

// Miscellaneous.
int lua_error(lua_State* L);
// Pops a key and pushes the next key with its value, or pushes nothing and returns 0 at the end.
// Start with nil, and pop just the value between steps so that the key remains for the next call.
int lua_next(lua_State* L, int idx);
void lua_concat(lua_State* L, int n);
void lua_len(lua_State* L, int idx);
lua_Alloc lua_getallocf(lua_State* L, void** ud);
void lua_setallocf(lua_State* L, lua_Alloc f, void* ud);

// Budget and run control of the console.
void lua_cpu_prepare_for_resume();
void lua_cpu_prepare_for_slice();
int lua_get_cpu_cycles();
void lua_add_cpu_cycles(int n);
void lua_set_cpu_cycles_slice_max(int n);
void lua_reset_cpu_cycles();
void lua_cpu_superyield();
void lua_reset_call_state_zandev(lua_State* L);
// Returns a pointer rather than a count, so a caller can change the state's value through it as
// well as read it.
int* lua_fast_call_nargs(lua_State* L);
int* lua_yielded_to_escape_slice(lua_State* L);

// Budget globals, shared by every state of the program.
extern int cpu_cycles_slice;
extern int cpu_cycles_slice_max;
extern int cpu_superyield;
extern int cpu_cycles_frame;

// Line (in the merged program) of the last runtime error raised in a Lua function.
extern int zandev_runtime_line;

// Passes no continuation, so the called function cannot yield across this call; lua_callk with a k
// is needed for that.
#define lua_call(L, n, r) lua_callk(L, (n), (r), 0, NULL)
#define lua_pcall(L, n, r, f) lua_pcallk(L, (n), (r), (f), 0, NULL)
#define lua_yield(L, n) lua_yieldk(L, (n), 0, NULL)

#define lua_tonumber(L, i) lua_tonumberx(L, i, NULL)
#define lua_tointeger(L, i) lua_tointegerx(L, i, NULL)
#define lua_tounsigned(L, i) lua_tounsignedx(L, i, NULL)

// Keeps everything below the top n values: lua_pop(L, 2) becomes lua_settop(L, -3), making the
// third value from the top the new top.
#define lua_pop(L, n) lua_settop(L, -(n)-1)
#define lua_newtable(L) lua_createtable(L, 0, 0)
// The comma keeps the order: the function is pushed first, then lua_setglobal pops it. L is
// evaluated twice, so it should have no side effects.
#define lua_register(L, n, f) (lua_pushcfunction(L, (f)), lua_setglobal(L, (n)))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, (f), 0)
// The marker takes the place of the upvalue count; being negative, it cannot collide with a real
// count.
#define lua_pushfastfunction(L, f) lua_pushcclosure(L, (f), LUA_FASTCALL_NUP)

#define lua_isfunction(L, n) (lua_type(L, (n)) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, (n)) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, (n)) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, (n)) == LUA_TNIL)
#define lua_isboolean(L, n) (lua_type(L, (n)) == LUA_TBOOLEAN)
#define lua_isthread(L, n) (lua_type(L, (n)) == LUA_TTHREAD)
#define lua_isnone(L, n) (lua_type(L, (n)) == LUA_TNONE)
// Relies on LUA_TNONE being -1 and LUA_TNIL 0, with the other types above them, so one comparison
// covers a missing argument and an explicit nil.
#define lua_isnoneornil(L, n) (lua_type(L, (n)) <= 0)

// The empty literal in front makes a pointer argument fail to compile, since sizeof would then
// measure the pointer. For "abc" the length is 4 - 1 = 3, leaving out the terminator; embedded
// zero bytes are kept.
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
#define lua_pushglobaltable(L) lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS)
#define lua_tostring(L, i) lua_tolstring(L, (i), NULL)

// Debug API.
int lua_getstack(lua_State* L, int level, lua_Debug* ar);
// Fills just the fields selected by the letters in what, so the others keep their old contents. A
// leading ">" takes the function from the stack instead of from ar.
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_getupvalue(lua_State* L, int funcindex, int n);
const char* lua_setupvalue(lua_State* L, int funcindex, int n);
void* lua_upvalueid(lua_State* L, int fidx, int n);
// Makes the first closure's upvalue refer to the second's, so that later assignments through
// either are seen by both.
void lua_upvaluejoin(lua_State* L, int fidx1, int n1, int fidx2, int n2);
int lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State* L);
int lua_gethookmask(lua_State* L);
int lua_gethookcount(lua_State* L);

// The caller owns this record. lua_getstack picks an active call and stores it in i_ci, which
// lua_getinfo and lua_getlocal then use, so the record is good for queries only while that call is
// active.
struct lua_Debug {
  int event;
  const char* name;
  const char* namewhat;
  const char* what;
  const char* source;
  int currentline;
  int linedefined;
  int lastlinedefined;
  unsigned char nups;
  unsigned char nparams;
  char isvararg;
  char istailcall;
  char short_src[LUA_IDSIZE];
  CallInfo* i_ci;
};

}  // namespace kqlua
