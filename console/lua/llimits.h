// Basic internal types and limits of the console script language.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "console/lua/lua.h"

namespace kqlua {

// Gives the language core its integer types, size limits, casts and no-op hooks, which other code
// builds on.
typedef unsigned int lu_int32;
typedef size_t lu_mem;
typedef ptrdiff_t l_mem;
typedef unsigned char lu_byte;

#define MAX_SIZET ((size_t)(~(size_t)0) - 2)
#define MAX_LUMEM ((lu_mem)(~(lu_mem)0) - 2)
#define MAX_LMEM ((l_mem)((MAX_LUMEM >> 1) - 2))
// Staying 2 below INT_MAX lets a counter be incremented first and compared afterwards without
// overflow.
#define MAX_INT (INT_MAX - 2)

// Keeps only the low bits of a wider pointer, so different pointers may give equal values.
#define IntPoint(p) ((unsigned int)(size_t)(p))

typedef union {
  double u;
  void* s;
  long l;
  long long ll;
} L_Umaxalign;

// The argument is discarded unevaluated, so it must have no side effects.
#define lua_assert(c) ((void)0)
// Yields e alone; c is not evaluated.
#define check_exp(c, e) (e)
#define lua_longassert(c) ((void)0)
#define luai_apicheck(L, e) ((void)L)
#define api_check(l, e, msg) luai_apicheck(l, (e) && msg)

#define UNUSED(x) ((void)(x))

#define cast(t, exp) ((t)(exp))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))
#define cast_uchar(i) cast(unsigned char, (i))

typedef lu_int32 Instruction;

#define MAXUPVAL UCHAR_MAX

// Adds one eighth: a limit of 200 would give 225.
#define LUAI_MAXCCALLS_ERR (LUAI_MAXCCALLS + (LUAI_MAXCCALLS >> 3))

#define MINSTRTABSIZE 32
#define LUA_MINBUFFER 32

#define lua_lock(L) ((void)0)
#define lua_unlock(L) ((void)0)
#define luai_threadyield(L) ((void)0)

#define luai_userstateopen(L) ((void)L)
#define luai_userstateclose(L) ((void)L)
#define luai_userstatethread(L, L1) ((void)L)
#define luai_userstatefree(L, L1) ((void)L)
#define luai_userstateresume(L, n) ((void)L)
#define luai_userstateyield(L, n) ((void)L)

#define condmovestack(L) ((void)0)
#define condchangemem(L) ((void)0)

}  // namespace kqlua
