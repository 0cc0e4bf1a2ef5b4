// 16.16 fixed-point arithmetic, number parsing and number printing.
#include "console/lua/lfix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/lua/lruntime.h"  // spend_cpu and the peeks

namespace kqlua {

namespace {

// Implements the arithmetic, text conversion and random numbers behind the 16.16 number type.
// luaO_arith maps an operator code to a helper; the helpers go through 64-bit or unsigned
// intermediates, then wrap or saturate. Roots and powers also charge their cost through spend_cpu.
// The random functions share two global words, which rand_step advances.
constexpr lua_Number low32(std::int64_t v) {
  return static_cast<lua_Number>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Exact floor(sqrt(v)) by the digit-by-digit method, highest power-of-four bit first.
std::uint64_t isqrt64(std::uint64_t v) {
  std::uint64_t res = 0;
  // Starting at 2^60 covers any v below 2^62; the callers here pass at most 47 bits.
  std::uint64_t bit = std::uint64_t{1} << 60;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= res + bit) {
      v -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  return res;
}

// Needs b != 0. The quotient truncates toward zero: 1.0 / 3.0 is 65536 * 65536 / 196608 = 21845
// (0x5555). Overflow saturates symmetrically, so KQ_MIN is never returned.
lua_Number fdiv_general(lua_Number a, lua_Number b) {
  std::int64_t q = (static_cast<std::int64_t>(a) * 65536) / b;
  if (q < -0x7fffffffLL) return static_cast<lua_Number>(0x80000001u);
  if (q > 0x7fffffffLL) return KQ_MAX;
  return static_cast<lua_Number>(q);
}

// Zero counts as non-negative here, so 0 / 0 gives KQ_MAX.
lua_Number fdiv_by_zero(lua_Number a) { return a >= 0 ? KQ_MAX : static_cast<lua_Number>(0x80000001u); }

}  // namespace

lua_Number kq_fdiv(lua_Number a, lua_Number b) {
  if (b == 0) return fdiv_by_zero(a);
  // Matches fdiv_general except for KQ_MIN / 1.0, which stays KQ_MIN here but saturates to
  // 0x80000001 there.
  if ((b & 0xffff) == 0 && b > 0) return a / (b >> 16);  // divisor >= 1: cannot overflow
  return fdiv_general(a, b);
}

lua_Number kq_fdiv_0_1_12(lua_Number a, lua_Number b) {
  if (b == 0) return fdiv_by_zero(a);
  return fdiv_general(a, b);
}

std::uint32_t kq_fdiv_stat_whole = 0;
std::uint32_t kq_fdiv_stat_general = 0;

lua_Number kq_fdiv_experimental(lua_Number a, lua_Number b) {
  if (b == 0) return fdiv_by_zero(a);
  // Unlike in kq_fdiv, negative whole divisors take this path too. Zero has already returned, so d
  // is never 0.
  if ((b & 0xffff) == 0) {
    ++kq_fdiv_stat_whole;
    int d = b >> 16;
    if (d == -1) return a == KQ_MIN ? KQ_MAX : -a;  // the one quotient that overflows
    return a / d;
  }
  ++kq_fdiv_stat_general;
  return fdiv_general(a, b);
}

lua_Number kq_fsqrt(lua_Number a) {
  if (a < 0) return 0;
  spend_cpu(8);
  // The extra shift by 16 keeps the scale: for 4.0, 0x40000 << 16 is 2^34, whose root 2^17 is 2.0.
  return static_cast<lua_Number>(isqrt64(static_cast<std::uint64_t>(a) << 16));
}

// Squares its way through the integer part of b, then multiplies in one repeated square root per
// set fraction bit. For 4 ^ 1.5 the integer part gives 4, bit 15 contributes sqrt(4) = 2, the
// result is 8 and the charge is 16.
lua_Number kq_fpow(lua_Number a, lua_Number b) {
  if (b == 0) return KQ_ONE;
  lua_Number base = a;
  if (b < 0) {
    base = kq_fdiv(KQ_ONE, a);
    b = kq_neg(b);
  }
  // b = KQ_MIN stays negative: its integer part counts as zero (and it has no fraction).
  std::uint32_t ip = b < 0 ? 0 : static_cast<std::uint32_t>(b) >> 16;
  std::uint32_t frac = b < 0 ? 0 : static_cast<std::uint32_t>(b) & 0xffff;
  int units = 0;
  lua_Number result = KQ_ONE;
  lua_Number p = base;
  while (ip != 0) {
    if (ip & 1) result = kq_fmul(result, p);
    ip >>= 1;
    if (ip != 0) p = kq_fmul(p, p);
  }
  if (frac != 0) {
    // A negative base has no real roots, so any fraction in the exponent makes the whole result 0.
    if (base < 0) {
      result = 0;
    } else {
      lua_Number r = base;
      // Stops once no set bits remain below, so the charge depends on the lowest set fraction bit.
      for (int bit = 15; bit >= 0 && (frac & ((1u << (bit + 1)) - 1)) != 0; --bit) {
        r = static_cast<lua_Number>(isqrt64(static_cast<std::uint64_t>(r) << 16));
        units += 8;
        if (frac & (1u << bit)) result = kq_fmul(result, r);
      }
    }
  }
  units += 8;
  spend_cpu(units);
  return result;
}

// Plain repeated multiplication that ignores the fraction of b: 2 ^ 3.7 runs three rounds, gives 8
// and charges 6. The cap of 256 rounds bounds both time and charge.
lua_Number kq_fpow_0110(lua_Number a, lua_Number b) {
  if (b < 0) return 0;
  int n = b >> 16;
  if (n > 256) n = 256;
  lua_Number result = KQ_ONE;
  for (int i = 0; i < n; ++i) result = kq_fmul(result, a);
  if (n > 0) spend_cpu(2 * n);
  return result;
}

namespace {

// Nearest whole root n of the value, then one Bakhshali step: d = (S - n^2) / 2n,
// x = n + d, result = x - d^2 / 2x.
lua_Number bakhshali_step(lua_Number a) {
  // For 2.0: n = 1, d = 0.5, x = 1.5, and the result is 1.5 - 0.25 / 3, about 1.4167.
  double s = a / 65536.0;
  long n = std::lround(std::sqrt(s));
  if (n < 1) n = 1;
  double d = (s - static_cast<double>(n) * n) / (2.0 * n);
  double x = n + d;
  double r = x - d * d / (2.0 * x);
  return static_cast<lua_Number>(static_cast<std::int64_t>(r * 65536.0));
}

}  // namespace

lua_Number fsqrt_Bakhsali(lua_Number a) {
  if (a <= 0) return 0;
  spend_cpu(8);
  if (a >= KQ_ONE) return bakhshali_step(a);
  // Below 1.0: sqrt(a) = 1 / sqrt(1 / a), still one charge.
  lua_Number r = bakhshali_step(kq_fdiv(KQ_ONE, a));
  // For 0.25 the reciprocal is 4, its root 2, and the result 0.5.
  return r == 0 ? 0 : kq_fdiv(KQ_ONE, r);
}

// A signed difference, not a magnitude: distance(3, 1) is -2.
lua_Number distance(lua_Number a, lua_Number b) { return kq_sub(b, a); }

// The count is b rounded down to an integer, and a negative count shifts the other way, filling
// with zeros. So b = -0.5 gives n = -1, a right shift by one.
lua_Number zandev_shl(lua_Number a, lua_Number b) {
  int n = b >> 16;
  std::uint32_t u = static_cast<std::uint32_t>(a);
  // C++ leaves shifts by 32 or more undefined, so they are answered before shifting.
  if (n >= 32 || n <= -32) return 0;
  return n >= 0 ? kq_wrap(u << n) : kq_wrap(u >> -n);
}

lua_Number zandev_lshr(lua_Number a, lua_Number b) {
  int n = b >> 16;
  std::uint32_t u = static_cast<std::uint32_t>(a);
  if (n >= 32 || n <= -32) return 0;
  return n >= 0 ? kq_wrap(u >> n) : kq_wrap(u << -n);
}

lua_Number zandev_ashr(lua_Number a, lua_Number b) {
  int n = b >> 16;
  // Shifting everything out leaves only copies of the sign bit; -1 here is the raw value with all
  // bits set.
  if (n >= 32) return a < 0 ? -1 : 0;
  if (n <= -32) return 0;
  if (n >= 0) return a >> n;
  return kq_wrap(static_cast<std::uint32_t>(a) << -n);
}

lua_Number zandev_rotl(lua_Number a, lua_Number b) {
  // The mask takes the count modulo 32, so -1 becomes 31, the same as one step the other way.
  unsigned n = static_cast<unsigned>(b >> 16) & 31u;
  std::uint32_t u = static_cast<std::uint32_t>(a);
  // Without this return the complementary shift would be by 32, which is undefined.
  if (n == 0) return a;
  return kq_wrap((u << n) | (u >> (32 - n)));
}

lua_Number zandev_rotr(lua_Number a, lua_Number b) {
  unsigned n = static_cast<unsigned>(b >> 16) & 31u;
  std::uint32_t u = static_cast<std::uint32_t>(a);
  if (n == 0) return a;
  return kq_wrap((u >> n) | (u << (32 - n)));
}

// Unary operators use only a and ignore b.
lua_Number luaO_arith(int op, lua_Number a, lua_Number b) {
  switch (op) {
    case LUA_OPADD:
      return kq_add(a, b);
    case LUA_OPSUB:
      return kq_sub(a, b);
    case LUA_OPMUL:
      return kq_fmul(a, b);
    case LUA_OPDIV:
      return kq_fdiv(a, b);
    case LUA_OPMOD:
      return kq_fmod(a, b);
    case LUA_OPPOW:
      return kq_fpow(a, b);
    case LUA_OPBAND:
      return a & b;
    case LUA_OPBOR:
      return a | b;
    case LUA_OPBXOR:
      return a ^ b;
    case LUA_OPSHL:
      return zandev_shl(a, b);
    case LUA_OPSHR:
      return zandev_ashr(a, b);
    case LUA_OPLSHR:
      return zandev_lshr(a, b);
    case LUA_OPROTL:
      return zandev_rotl(a, b);
    case LUA_OPROTR:
      return zandev_rotr(a, b);
    case LUA_OPBNOT:
      return ~a;
    case LUA_OPIDIV:
      // Clearing the fraction bits rounds down for negatives too: -7 / 2 is -3.5 (0xfffc8000),
      // which becomes 0xfffc0000, or -4.
      return kq_wrap(static_cast<std::uint32_t>(kq_fdiv(a, b)) & 0xffff0000u);
    case LUA_OPPEEK:
      return zandev_peek_1(a);
    case LUA_OPPEEK2:
      return zandev_peek_2(a);
    case LUA_OPPEEK4:
      return zandev_peek_4(a);
    case LUA_OPUNM:
      return kq_neg(a);
    default:
      return 0;
  }
}

// ---- text to number ----------------------------------------------------------------

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(char c, int radix) {
  int v;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return -1;
  return v < radix ? v : -1;
}

// Reads "0x" / "0b" numerals with an optional fraction. radix 16 or 2; bits per digit 4 or 1.
// Returns the end of the numeral or null when the text is not one.
const char* read_radix(const char* s, int radix, char mark, lua_Number* out) {
  while (is_space(*s)) ++s;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  } else if (*s == '+')
    ++s;
  // Subtracting 32 turns the lowercase ASCII mark into its uppercase form.
  if (s[0] != '0' || (s[1] != mark && s[1] != mark - 32)) return nullptr;
  s += 2;
  int bits = radix == 16 ? 4 : 1;
  int digits = 0;
  std::uint32_t ip = 0;
  // Only the low 16 bits of the integer part survive: 0x12345 reads as 0x2345.
  for (int d; (d = digit_value(*s, radix)) >= 0; ++s, ++digits) ip = (ip * radix + d) & 0xffff;
  std::uint32_t frac = 0;
  if (*s == '.') {
    ++s;
    int shift = 16;
    for (int d; (d = digit_value(*s, radix)) >= 0; ++s, ++digits) {
      // Digits past the 16 fraction bits are consumed but dropped. For 0x0.8 the shift becomes 12
      // and frac 0x8000, or 0.5.
      if (shift > 0) {
        shift -= bits;
        frac |= static_cast<std::uint32_t>(d) << shift;
      }
    }
  }
  // One digit on either side of the point is enough: "0x.8" passes, "0x." does not.
  if (digits == 0) return nullptr;
  if (*s == 'p' || *s == 'P') return nullptr;
  std::uint32_t v = (ip << 16) + frac;
  if (neg) v = 0u - v;
  *out = kq_wrap(v);
  return s;
}

}  // namespace

int luaO_str2d(const char* s, std::size_t len, lua_Number* out) {
  // strtod would accept "nan" and "inf"; both contain an n.
  if (std::strpbrk(s, "nN")) return 0;
  const char* end;
  lua_Number v = 0;
  // Tested before the binary mark because b is also a hex digit, as in 0x1b.
  if (std::strpbrk(s, "xX")) {
    end = read_radix(s, 16, 'x', &v);
  } else if (std::strpbrk(s, "bB")) {
    end = read_radix(s, 2, 'b', &v);
  } else {
    char* e;
    double d = std::strtod(s, &e);
    if (e == s) return 0;
    end = e;
    double scaled = std::trunc(d * 65536.0);
    if (!std::isfinite(scaled)) {
      v = 0;  // past the double range (1e999): a 64-bit conversion has no low bits to keep
    } else if (std::fabs(scaled) < 9.2e18) {
      // Large values wrap: "40000" scales to 2621440000, whose low 32 bits read as -25536.
      v = low32(static_cast<std::int64_t>(scaled));
    } else {
      // Out of the 64-bit range: keep the low 32 bits of the whole number all the same.
      double m = std::fmod(scaled, 4294967296.0);
      // fmod keeps the sign of its first operand, so negatives are lifted into the unsigned range
      // before the cast.
      if (m < 0) m += 4294967296.0;
      v = kq_wrap(static_cast<std::uint32_t>(m));
    }
  }
  if (end == nullptr) return 0;
  while (is_space(*end)) ++end;
  // Trailing text, or a zero byte within the given length, leaves end short of this point.
  if (end != s + len) return 0;
  *out = v;
  return 1;
}

// ---- number to text ----------------------------------------------------------------

int zandev_fixed_to_string(char* buffer, lua_Number a) {
  if ((a & 0xffff) == 0) {
    // Whole numbers print as their integer part (what the formatted path gives too).
    int v = a >> 16;
    char digits[8];
    int n = 0;
    // Negating as unsigned gives the magnitude; the largest is 32768, so five digits suffice.
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    int len = 0;
    if (v < 0) buffer[len++] = '-';
    while (n > 0) buffer[len++] = digits[--n];
    buffer[len] = '\0';
    return len;
  }
  char tmp[32];
  double x = a / 65536.0;
  std::snprintf(tmp, sizeof tmp, "%0.5f", x);
  // Values this close to a whole number get three decimals: raw 65535 probes as "0.99998", becomes
  // "1.000" and trims to "1".
  if (std::strstr(tmp, ".9999") || std::strstr(tmp, ".0000"))
    std::snprintf(tmp, sizeof tmp, "%0.3f", x);
  else
    std::snprintf(tmp, sizeof tmp, "%0.4f", x);
  std::size_t n = std::strlen(tmp);
  while (n > 0 && tmp[n - 1] == '0') --n;
  if (n > 0 && tmp[n - 1] == '.') --n;
  tmp[n] = '\0';
  std::memcpy(buffer, tmp, n + 1);
  return static_cast<int>(n);
}

// ---- random generator --------------------------------------------------------------

std::uint32_t kq_m_high = 0xdeadbeef;
std::uint32_t kq_m_low = 0x01234567;

namespace {
void rand_step() {
  // Swaps the 16-bit halves before adding. The next line needs the updated high word, so the order
  // fixes the sequence.
  kq_m_high = ((kq_m_high << 16) | (kq_m_high >> 16)) + kq_m_low;
  kq_m_low += kq_m_high;
}
}  // namespace

std::uint32_t zandev_random(std::uint32_t n) {
  // Returns without advancing the generator, and keeps the modulo from dividing by zero.
  if (n == 0) return 0;
  rand_step();
  return kq_m_high % n;
}

void zandev_srand(std::uint32_t seed) {
  if (seed == 0) {
    kq_m_high = 0x60009755;
    kq_m_low = 0xdeadbeef;
  } else {
    kq_m_high = seed ^ 0xbead29ba;
    kq_m_low = seed;
  }
  // Mixes the seed into both words before the first number is drawn.
  for (int i = 0; i < 32; ++i) rand_step();
  spend_cpu(8);
}

std::uint32_t zandev_rand() {
  rand_step();
  return kq_m_high;
}

std::uint32_t get_rand_seed(int i) { return i == 0 ? kq_m_high : i == 1 ? kq_m_low : 0; }

// Stores the word without mixing, so putting back both words read by get_rand_seed resumes the
// same sequence.
void set_rand_seed(int i, std::uint32_t v) {
  if (i == 0)
    kq_m_high = v;
  else if (i == 1)
    kq_m_low = v;
}

}  // namespace kqlua
