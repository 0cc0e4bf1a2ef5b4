// Memory manager: every block passes through the state's allocator with its charge.
#ifndef TVLUA_LMEM_H
#define TVLUA_LMEM_H

#include <cstddef>
#include "workstation/lua/llimits.h"
#include "workstation/lua/lua.h"

namespace tvlua {

// Charge of one element of a vector (instructions, constants, stacks, table parts, ...),
// whatever its real size.
#define LUAM_VECTOR_CHARGE 16

#define luaM_error(L) luaD_throw(L, LUA_ERRMEM)

// True when n + 1 elements of e bytes would not fit in MAX_SIZET; a count type narrower than
// size_t fails the sizeof test first and is never reported as too big.
#define luaM_testsize(n, e) (sizeof(n) >= sizeof(size_t) && cast_sizet((n)) + 1 > MAX_SIZET / (e))
#define luaM_checksize(L, n, e) (luaM_testsize(n, e) ? luaM_toobig(L) : cast_void(0))
// Caps an element limit so that limit times sizeof(t) cannot overflow in luaM_growaux_.
#define luaM_limitN(n, t) \
  ((cast_sizet(n) <= MAX_SIZET / sizeof(t)) ? (n) : cast_uint((MAX_SIZET / sizeof(t))))

// The charge ignores the element's real size: 4 elements are charged 64 whether each takes 1 byte
// or 40.
#define luaM_vcharge(n) (cast_sizet(n) * LUAM_VECTOR_CHARGE)

// vectors (charged 16 bytes per element)
#define luaM_reallocvchar(L, b, on, n) \
  cast_charp(luaM_saferealloc_(L, (b), (on) * sizeof(char), (n) * sizeof(char), cast_sizet(n)))
#define luaM_freemem(L, b, s) luaM_free_(L, (b), (s))
// Takes the size from the pointer's static type, so a block allocated with extra bytes behind the
// struct needs luaM_freemem with its full size.
#define luaM_free(L, b) luaM_free_(L, (b), sizeof(*(b)))
#define luaM_freearray(L, b, n) luaM_free_(L, (b), (n) * sizeof(*(b)))

#define luaM_newvector(L, n, t) cast(t *, luaM_malloc_(L, (n) * sizeof(t), 0, luaM_vcharge(n)))
// Checks the count first, since luaM_newvector multiplies n by the element size unchecked.
#define luaM_newvectorchecked(L, n, t) (luaM_checksize(L, n, sizeof(t)), luaM_newvector(L, n, t))
#define luaM_newobject(L, tag, s, charge) luaM_malloc_(L, (s), tag, charge)

// v and size must be assignable variables: both are updated, and only when the growth succeeds. e
// names the elements in the "too many" error.
#define luaM_growvector(L, v, nelems, size, t, limit, e) \
  ((v) = cast(t *, luaM_growaux_(L, v, nelems, &(size), sizeof(t), luaM_limitN(limit, t), e)))
// Unlike the grow and shrink macros, this gives NULL on failure and does not assign v, so the
// caller must test the result before replacing its old pointer.
#define luaM_reallocvector(L, v, oldn, n, t) \
  (cast(t *, luaM_realloc_(L, v, cast_sizet(oldn) * sizeof(t), cast_sizet(n) * sizeof(t), luaM_vcharge(n))))
#define luaM_shrinkvector(L, v, size, fs, t) \
  ((v) = cast(t *, luaM_shrinkvector_(L, v, &(size), fs, sizeof(t))))

[[noreturn]] void luaM_toobig(lua_State *L);

void *luaM_realloc_(lua_State *L, void *block, size_t oldsize, size_t size, size_t charge);
void *luaM_saferealloc_(lua_State *L, void *block, size_t oldsize, size_t size, size_t charge);
void luaM_free_(lua_State *L, void *block, size_t osize);
void *luaM_growaux_(lua_State *L, void *block, int nelems, int *size, int size_elem, int limit,
                    const char *what);
void *luaM_shrinkvector_(lua_State *L, void *block, int *nelem, int final_n, int size_elem);
void *luaM_malloc_(lua_State *L, size_t size, int tag, size_t charge);

}  // namespace tvlua

#endif
