// Auxiliary functions of the host interface.
#pragma once

#include "console/lua/llimits.h"
#include "console/lua/lstate.h"

namespace kqlua {

// The check runs after the increment, so top may equal ci->top.
#define api_incr_top(L)                                   \
  {                                                       \
    L->top++;                                             \
    api_check(L, L->top <= L->ci->top, "stack overflow"); \
  }

// An open result count can push top past the frame's limit; raising ci->top keeps the check in
// api_incr_top valid.
#define adjustresults(L, nres)                                             \
  {                                                                        \
    if ((nres) == LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
  }

// Strict because func's own slot is excluded: top - func = 3 allows n = 2.
#define api_checknelems(L, n) api_check(L, (n) < (L->top - L->ci->func), "not enough elements in the stack")

}  // namespace kqlua
