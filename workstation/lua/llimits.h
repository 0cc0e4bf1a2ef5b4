// Basic limits, numeric helpers and the non-local jump used for errors and yields.
#ifndef TVLUA_LLIMITS_H
#define TVLUA_LLIMITS_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include "workstation/lua/lua.h"

namespace tvlua {

typedef size_t lu_mem;
typedef ptrdiff_t l_mem;
typedef unsigned char lu_byte;
typedef signed char ls_byte;
typedef uint32_t l_uint32;
typedef l_uint32 Instruction;

#define MAX_SIZET ((size_t)(~(size_t)0))
#define MAX_SIZE (sizeof(size_t) < sizeof(lua_Integer) ? MAX_SIZET : (size_t)(LUA_MAXINTEGER))
#define MAX_LUMEM ((lu_mem)(~(lu_mem)0))
#define MAX_LMEM ((l_mem)(MAX_LUMEM >> 1))
#define MAX_INT INT_MAX

#define log2maxs(t) (sizeof(t) * 8 - 2)
#define ispow2(x) (((x) & ((x)-1)) == 0)
#define LL(x) (sizeof(x) / sizeof(char) - 1)

#define point2uint(p) ((unsigned int)((size_t)(p)&UINT_MAX))

#define check_exp(c, e) (e)
#define lua_longassert(c) ((void)0)
#define luai_apicheck(l, e) ((void)l, lua_assert(e))
#define api_check(l, e, msg) luai_apicheck(l, (e) && msg)
#define UNUSED(x) ((void)(x))

#define cast(t, exp) ((t)(exp))
#define cast_void(i) cast(void, (i))
#define cast_voidp(i) cast(void *, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))
#define cast_uint(i) cast(unsigned int, (i))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_uchar(i) cast(unsigned char, (i))
#define cast_char(i) cast(char, (i))
#define cast_charp(i) cast(char *, (i))
#define cast_sizet(i) cast(size_t, (i))

#define l_castS2U(i) ((lua_Unsigned)(i))
#define l_castU2S(i) ((lua_Integer)(i))

#define l_noret [[noreturn]] void
#define l_likely(x) __builtin_expect(((x) != 0), 1)
#define l_unlikely(x) __builtin_expect(((x) != 0), 0)
#define luai_likely l_likely
#define luai_unlikely l_unlikely

#define LUAI_MAXCCALLS 200   // nested C calls and parser levels
#define LUAI_MAXSHORTLEN 40  // longest interned string
#define MINSTRTABSIZE 128
#define STRCACHE_N 53
#define STRCACHE_M 2
#define LUA_MINBUFFER 32
#define MAXUPVAL 255

#define lua_lock(L) ((void)0)
#define lua_unlock(L) ((void)0)
#define luai_threadyield(L) ((void)0)
#define luai_userstateopen(L) ((void)L)
#define luai_userstateclose(L) ((void)L)
#define luai_userstatethread(L, L1) ((void)L)
#define luai_userstatefree(L, L1) ((void)L)
#define luai_userstateresume(L, n) ((void)L)
#define luai_userstateyield(L, n) ((void)L)

#define condmovestack(L, pre, pos) ((void)0)
#define condchangemem(L, pre, pos) ((void)0)

// numeric operations
#define luai_numidiv(L, a, b) ((void)L, l_floor(luai_numdiv(L, a, b)))
#define luai_numdiv(L, a, b) ((a) / (b))
#define luai_numpow(L, a, b) ((void)L, (b == 2) ? (a) * (a) : std::pow(a, b))
#define luai_numadd(L, a, b) ((a) + (b))
#define luai_numsub(L, a, b) ((a) - (b))
#define luai_nummul(L, a, b) ((a) * (b))
#define luai_numunm(L, a) (-(a))
#define luai_numeq(a, b) ((a) == (b))
#define luai_numlt(a, b) ((a) < (b))
#define luai_numle(a, b) ((a) <= (b))
#define luai_numgt(a, b) ((a) > (b))
#define luai_numge(a, b) ((a) >= (b))
#define luai_numisnan(a) (!luai_numeq((a), (a)))

// Float modulo takes the sign of the divisor: fmod keeps the dividend's, so a nonzero
// remainder whose sign differs from the divisor's moves by one divisor. Operands of one
// sign need nothing, and an infinite divisor of the same sign leaves the dividend as it is.
#define luai_nummod(L, a, b, m)                                 \
  {                                                             \
    (void)L;                                                    \
    (m) = std::fmod(a, b);                                      \
    if (((m) > 0) ? (b) < 0 : ((m) < 0 && (b) > 0)) (m) += (b); \
  }

// Division by zero never raises: the largest finite double with the dividend's sign.
inline double tv_fltdiv(double a, double b) {
  if (b == 0.0) return (a < 0.0) ? -1.7976931348623157e308 : 1.7976931348623157e308;
  return a / b;
}

}  // namespace tvlua

#endif
