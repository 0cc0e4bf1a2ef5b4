// Helpers of the C interface.
#ifndef TVLUA_LAPI_H
#define TVLUA_LAPI_H

#include "workstation/lua/llimits.h"
#include "workstation/lua/lstate.h"

namespace tvlua {

// Stack bookkeeping for C API functions: keeps the top within the running call's frame and packs a
// to-be-closed mark into its wanted result count.
#define api_incr_top(L)                                   \
  {                                                       \
    L->top++;                                             \
    api_check(L, L->top <= L->ci->top, "stack overflow"); \
  }

// An open result count may leave top above the frame limit, so the limit is raised; <= also
// catches counts coded below LUA_MULTRET.
#define adjustresults(L, nres)                                             \
  {                                                                        \
    if ((nres) <= LUA_MULTRET && L->ci->top < L->top) L->ci->top = L->top; \
  }

// The difference includes the function's own slot, hence the strict test: with top 3 above func, n
// may be 2, not 3.
#define api_checknelems(L, n) api_check(L, (n) < (L->top - L->ci->func), "not enough elements")

#define hastocloseCfunc(n) ((n) < LUA_MULTRET)
// Maps counts from -1 up to -2 and below: 2 becomes -5, and the same formula turns -5 back into 2.
#define codeNresults(n) (-(n)-3)
#define decodeNresults(n) (-(n)-3)

}  // namespace tvlua

#endif
