// Shared by the typed-array operations: reading integer arguments, charging, element reads and
// writes, conversions of doubles into element types without undefined behaviour, and making
// arrays by type code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "workstation/kernel/api.h"
#include "workstation/lua/lmachine.h"
#include "workstation/userdata/userdata.h"

// A function with this mark is compiled twice, for processors with 256-bit vectors and for
// the others, and the copy that fits is picked once when the program starts. Only loops whose
// every element is the same single IEEE operation either way get it (there is no fused
// multiply-add in either copy), so results never depend on the processor.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define UD_WIDE_COPIES __attribute__((target_clones("avx2", "default")))
#else
#define UD_WIDE_COPIES
#endif

namespace ud {

// An integer argument as a signed 32-bit value (its low 32 bits), widened for safe arithmetic.
inline int64_t arg32(tvlua::lua_State *L, int idx, int64_t def) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(tvq_intp(L, idx, def))));
}

// One charge of any size: negative charges nothing, beyond the counter's range saturates.
inline void charge(int64_t cycles) {
  tvlua::spend_cpu(static_cast<int>(std::clamp<int64_t>(cycles, -1, INT32_MAX)));
}

// Element i of an element area holding T values, read or written whatever its alignment.
template <class T>
inline T load(const uint8_t *p, int64_t i) {
  T v;
  memcpy(&v, p + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return v;
}
template <class T>
inline void store(uint8_t *p, int64_t i, T v) {
  memcpy(p + i * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
}

inline int type_of(const userdata *r) { return r->utype & 31; }

// Element type index 0..4 of a type code: the order of the per-type tables of loops.
enum ElementIndex : int { ELEM_U8, ELEM_I16, ELEM_I32, ELEM_I64, ELEM_F64 };
inline int type_index(uint8_t utype) {
  switch (utype & 31) {
    case UTYPE_I16:
      return ELEM_I16;
    case UTYPE_I32:
      return ELEM_I32;
    case UTYPE_I64:
      return ELEM_I64;
    case UTYPE_F64:
      return ELEM_F64;
    default:
      return ELEM_U8;
  }
}

// A new array of a type code (never read from a "[gfx]" or "[map]" name), or nullptr with
// nothing pushed when it cannot be made.
inline userdata *make_array(tvlua::lua_State *L, uint8_t code, int dims, int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  return create_userdata(L, get_utype_string(code & 31), dims, static_cast<int>(width),
                         static_cast<int>(height), nullptr);
}

// A double truncated toward zero into a signed integer; outside the range, an infinity or
// NaN gives the most negative value.
template <class S>
S trunc_or_min(double v) {
  constexpr double lim = -static_cast<double>(std::numeric_limits<S>::min());  // 2^31 or 2^63
  if (!(v < lim && v > -lim - 1.0)) return std::numeric_limits<S>::min();
  return static_cast<S>(std::trunc(v));
}

// A double into an element type: the narrow types through a signed 32-bit value of which the
// low bits are kept, i64 through a signed 64-bit value, f64 unchanged.
template <class T>
T to_element(double v) {
  if constexpr (std::is_floating_point_v<T>)
    return v;
  else if constexpr (sizeof(T) == 8)
    return trunc_or_min<int64_t>(v);
  else
    return static_cast<T>(static_cast<uint32_t>(trunc_or_min<int32_t>(v)));
}

}  // namespace ud
