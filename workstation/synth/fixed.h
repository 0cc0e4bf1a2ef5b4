// Integer helpers of the synthesiser: arithmetic that the sound format lets wrap is done in
// unsigned form, so it stays defined and bit-exact; saturation to the sample range.
#pragma once

#include <cstdint>

namespace sonq {

inline int64_t wadd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wsub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wmul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wshl(int64_t a, int s) { return int64_t(uint64_t(a) << s); }
inline int32_t low32(int64_t a) { return int32_t(uint32_t(uint64_t(a))); }
inline int16_t low16(int64_t a) { return int16_t(uint16_t(uint64_t(a))); }
// A denominator that a program's bytes could make zero: zero reads as one.
inline int64_t nonzero(int64_t d) { return d == 0 ? 1 : d; }

inline int16_t clamp_sample(int64_t v) { return int16_t(v < -32767 ? -32767 : v > 32767 ? 32767 : v); }

}  // namespace sonq
