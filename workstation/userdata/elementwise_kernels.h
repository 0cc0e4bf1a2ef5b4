// The element-wise loops of the typed arrays, shared by the per-type translation units that
// instantiate them (one table of loops per element type keeps each unit quick to compile):
// one templated loop per element type, operator and operand form, so the inner loops hold no
// dispatch. Integer arithmetic goes through unsigned 64-bit values and keeps the low bits;
// nothing here divides by zero, shifts out of range or converts an out-of-range double to an
// integer.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "workstation/userdata/elements.h"
#include "workstation/userdata/userdata.h"

namespace ud::ew {

enum class Op {
  Add,
  Sub,
  Mul,
  Pow,
  Min,
  Max,
  Copy,
  Band,
  Bor,
  Bxor,
  Shl,
  Shr,
  Abs,
  Sgn,
  Sgn0,
  Div,
  Idiv,
  Mod
};
constexpr int kOps = static_cast<int>(Op::Mod) + 1;

// Operand forms: array with array, array with number, number first.
enum class Form { AA, AN, NA };

template <class T>
T wrap(uint64_t v) {
  return static_cast<T>(v);  // the low bits, two's complement
}
template <class T>
uint64_t bits(T v) {
  return static_cast<uint64_t>(static_cast<int64_t>(v));  // u8 zero-, others sign-extended
}

// The shifts: narrow values widen to 32 bits (u8 with zeros, i16 with its sign), the count
// keeps its low 5 bits (6 for i64); shr brings in the sign for the signed types.
template <class T>
T shift(T x, T c, bool left) {
  if constexpr (sizeof(T) == 8) {
    unsigned n = static_cast<unsigned>(bits(c) & 63);
    return left ? wrap<T>(bits(x) << n) : static_cast<T>(static_cast<int64_t>(x) >> n);
  } else {
    unsigned n = static_cast<unsigned>(bits(c) & 31);
    uint32_t w = static_cast<uint32_t>(bits(x));
    if (left) return static_cast<T>(w << n);
    if constexpr (std::is_unsigned_v<T>)
      return static_cast<T>(w >> n);
    else
      return static_cast<T>(static_cast<int32_t>(w) >> n);
  }
}

// Division family. A zero divisor never divides: div and idiv give the largest value of the
// type, or its negation for a negative dividend; mod gives 0.
template <class T>
T zero_divisor(T x, Op op) {
  if (op == Op::Mod) return T{0};
  if constexpr (std::is_floating_point_v<T>)
    return x < 0 ? -DBL_MAX : DBL_MAX;
  else
    return x < 0 ? static_cast<T>(-std::numeric_limits<T>::max()) : std::numeric_limits<T>::max();
}

// Integer operands widen to 64 bits.
template <class T>
T divide(T x, T y, Op op) {
  if (y == 0) return zero_divisor(x, op);
  if constexpr (std::is_floating_point_v<T>) {
    if (op == Op::Div) return x / y;
    if (op == Op::Idiv) return std::floor(x / y);
    return VOP_MODF(x, y);
  } else {
    int64_t a = static_cast<int64_t>(x), b = static_cast<int64_t>(y);
    if (op == Op::Mod) return wrap<T>(static_cast<uint64_t>(VOP_MOD(a, b)));
    if (b == -1) return wrap<T>(0 - static_cast<uint64_t>(a));  // the most negative / -1: itself
    return wrap<T>(static_cast<uint64_t>(a / b));
  }
}

constexpr bool divides(Op op) { return op == Op::Div || op == Op::Idiv || op == Op::Mod; }

template <class T>
T power(T base, T e) {
  if constexpr (std::is_floating_point_v<T>) {
    return e == 2.0 ? base * base : std::pow(base, e);
  } else {
    if (e == 2) {
      uint64_t sq = bits(base) * bits(base);
      if constexpr (sizeof(T) == 8)
        return trunc_or_min<int64_t>(static_cast<double>(static_cast<int64_t>(sq)));
      return wrap<T>(sq);
    }
    return to_element<T>(std::pow(static_cast<double>(base), static_cast<double>(e)));
  }
}

// The element rule of each operator, on the first and second operands in argument order.
template <Op op, class T>
inline T rule(T first, T second) {
  constexpr bool fp = std::is_floating_point_v<T>;
  if constexpr (op == Op::Add) {
    if constexpr (fp)
      return first + second;
    else
      return wrap<T>(bits(first) + bits(second));
  } else if constexpr (op == Op::Sub) {
    if constexpr (fp)
      return first - second;
    else
      return wrap<T>(bits(first) - bits(second));
  } else if constexpr (op == Op::Mul) {
    if constexpr (fp)
      return first * second;
    else
      return wrap<T>(bits(first) * bits(second));
  } else if constexpr (op == Op::Pow) {
    return power(first, second);
  } else if constexpr (op == Op::Min) {
    return first < second ? first : second;
  } else if constexpr (op == Op::Max) {
    return first > second ? first : second;
  } else if constexpr (op == Op::Copy) {
    return second;
  } else if constexpr (op == Op::Abs) {
    if constexpr (fp)
      return second < 0 ? -second : second;
    else if constexpr (std::is_unsigned_v<T>)
      return second;
    else
      return second < 0 ? wrap<T>(0 - bits(second)) : second;
  } else if constexpr (op == Op::Sgn) {
    if constexpr (fp)
      return second < 0 || std::isnan(second) ? -1.0 : 1.0;
    else
      return second < 0 ? static_cast<T>(-1) : T{1};
  } else if constexpr (op == Op::Sgn0) {
    if constexpr (fp)
      return second > 0 ? 1.0 : second == 0 ? 0.0 : -1.0;
    else
      return static_cast<T>((second > 0) - (second < 0));
  } else if constexpr (op == Op::Div || op == Op::Idiv || op == Op::Mod) {
    return divide(first, second, op);
  } else if constexpr (fp) {
    return first;  // the bit operators never reach f64 arrays
  } else if constexpr (op == Op::Band) {
    return static_cast<T>(first & second);
  } else if constexpr (op == Op::Bor) {
    return static_cast<T>(first | second);
  } else if constexpr (op == Op::Bxor) {
    return static_cast<T>(first ^ second);
  } else {
    return shift(first, second, op == Op::Shl);
  }
}

// The span parameters as read from positions 4-9, widened so index arithmetic cannot overflow.
struct Spans {
  int64_t ob, oa, len, sb, sa, count;
};

// Narrows [lo, hi) to the steps t with 0 <= start + t * step < n, for any step.
inline void clip(int64_t &lo, int64_t &hi, int64_t start, int64_t step, int64_t n) {
  if (step > 0) {
    if (start < 0) lo = std::max(lo, (-start + step - 1) / step);
    hi = std::min(hi, start >= n ? 0 : (n - start + step - 1) / step);
  } else if (step == 0) {
    if (start < 0 || start >= n) hi = lo;
  } else {
    int64_t q = -step;
    if (start < 0) {
      hi = lo;
      return;
    }
    hi = std::min(hi, start / q + 1);
    if (start >= n) lo = std::max(lo, (start - n) / q + 1);
  }
}

struct Operands {
  const uint8_t *a, *b;  // b is null unless the form is array with array
  uint8_t *dest;
  int64_t na, nb;
  double x;
};

// Whether a run of n pairs from ia and ib reads an element that an earlier pair of the run
// wrote: only when b's elements overlap the destination's at another position.
template <class T, Form form>
bool carries(const Operands &o, int64_t ia, int64_t ib, int64_t n) {
  if constexpr (form != Form::AA) {
    return false;
  } else {
    auto d0 = reinterpret_cast<uintptr_t>(o.dest) + ia * sizeof(T),
         b0 = reinterpret_cast<uintptr_t>(o.b) + ib * sizeof(T);
    uintptr_t len = static_cast<uintptr_t>(n) * sizeof(T);
    return d0 != b0 && d0 < b0 + len && b0 < d0 + len;
  }
}

// One run of n contiguous pairs in which no element written is read later, so it may run in
// vectors.
template <class T, Op op, Form form>
[[gnu::always_inline]] inline void contiguous(T *d, const T *pa, const T *pb, T x, int64_t n) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (int64_t t = 0; t < n; t++) {
    if constexpr (form == Form::AA)
      d[t] = rule<op, T>(pa[t], pb[t]);
    else if constexpr (form == Form::AN)
      d[t] = rule<op, T>(pa[t], x);
    else
      d[t] = rule<op, T>(x, pa[t]);
  }
}

// The f64 operators that are one IEEE operation or comparison per element also have a copy
// for wide vectors.
constexpr bool wide_f64_op(Op op) {
  return op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Min || op == Op::Max || op == Op::Copy;
}
template <Op op, Form form>
UD_WIDE_COPIES void contiguous_f64(double *d, const double *pa, const double *pb, double x, int64_t n) {
  contiguous<double, op, form>(d, pa, pb, x, n);
}

// Processes every pair the spans select, in span-major order when the span is at least as
// long as the span count and position-major otherwise; returns the number of pairs.
template <class T, Op op, Form form>
int64_t run(const Operands &o, const Spans &s) {
  const T x = to_element<T>(o.x);
  const bool span_major = s.len >= s.count;
  const int64_t outer = std::min(s.len, s.count), inner = std::max(s.len, s.count);
  const int64_t step_a = span_major ? 1 : s.sa, step_b = span_major ? 1 : s.sb;
  int64_t pairs = 0;
  for (int64_t j = 0; j < outer; j++) {
    int64_t start_a = span_major ? s.oa + j * s.sa : s.oa + j;
    int64_t start_b = span_major ? s.ob + j * s.sb : s.ob + j;
    int64_t lo = 0, hi = inner;
    clip(lo, hi, start_a, step_a, o.na);
    if constexpr (form == Form::AA) clip(lo, hi, start_b, step_b, o.nb);
    if (lo >= hi) continue;
    int64_t ia = start_a + lo * step_a, ib = start_b + lo * step_b;
    if constexpr (form == Form::AN && divides(op)) {
      if (x == 0) {  // a zero number divisor, tested once per run: no element is divided
        for (int64_t t = lo; t < hi; t++, ia += step_a)
          store<T>(o.dest, ia, zero_divisor(load<T>(o.a, ia), op));
        pairs += hi - lo;
        continue;
      }
    }
    if (step_a == 1 && step_b == 1 && !carries<T, form>(o, ia, ib, hi - lo)) {
      // no element written here is read later in the run: the loop may run in vectors
      T *d = reinterpret_cast<T *>(o.dest) + ia;
      const T *pa = reinterpret_cast<const T *>(o.a) + ia;
      const T *pb = form == Form::AA ? reinterpret_cast<const T *>(o.b) + ib : nullptr;
      int64_t n = hi - lo;
      if constexpr (std::is_same_v<T, double> && wide_f64_op(op))
        contiguous_f64<op, form>(d, pa, pb, x, n);
      else
        contiguous<T, op, form>(d, pa, pb, x, n);
      pairs += n;
      continue;
    }
    for (int64_t t = lo; t < hi; t++, ia += step_a, ib += step_b) {
      T v;
      if constexpr (form == Form::AA)
        v = rule<op, T>(load<T>(o.a, ia), load<T>(o.b, ib));
      else if constexpr (form == Form::AN)
        v = rule<op, T>(load<T>(o.a, ia), x);
      else
        v = rule<op, T>(x, load<T>(o.a, ia));
      store<T>(o.dest, ia, v);
    }
    pairs += hi - lo;
  }
  return pairs;
}

using Kernel = int64_t (*)(const Operands &, const Spans &);

template <class T, int op>
constexpr std::array<Kernel, 3> forms_of = {run<T, static_cast<Op>(op), Form::AA>,
                                            run<T, static_cast<Op>(op), Form::AN>,
                                            run<T, static_cast<Op>(op), Form::NA>};

template <class T, int... op>
constexpr std::array<std::array<Kernel, 3>, kOps> ops_of(std::integer_sequence<int, op...>) {
  return {forms_of<T, op>...};
}

// One loop per operator and form for element type T: table[op][form].
using KernelTable = std::array<std::array<Kernel, 3>, kOps>;

template <class T>
constexpr KernelTable table_of() {
  return ops_of<T>(std::make_integer_sequence<int, kOps>{});
}

// The table of one element type, instantiated in one translation unit per type.
template <class T>
const KernelTable &kernels_for() {
  static constexpr KernelTable table = table_of<T>();
  return table;
}
extern template const KernelTable &kernels_for<uint8_t>();
extern template const KernelTable &kernels_for<int16_t>();
extern template const KernelTable &kernels_for<int32_t>();
extern template const KernelTable &kernels_for<int64_t>();
extern template const KernelTable &kernels_for<double>();

}  // namespace ud::ew
