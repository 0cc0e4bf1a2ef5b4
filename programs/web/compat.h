// Included first in every file of the browser build. The browser toolchain's C++ library
// predates two C++20 pieces the sources use; each is filled in only while it is missing.
#pragma once

#include <atomic>
#include <bit>
#include <type_traits>
#include <version>

namespace std {

#if !defined(__cpp_lib_bit_cast)
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From &from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

#if !defined(__cpp_lib_atomic_ref)
// The loads and stores the sources make, on the compiler's atomic built-ins.
template <class T>
class atomic_ref {
 public:
  explicit atomic_ref(T &object) noexcept : p_(&object) {}
  T load(memory_order order = memory_order_seq_cst) const noexcept {
    return __atomic_load_n(p_, static_cast<int>(order));
  }
  void store(T value, memory_order order = memory_order_seq_cst) const noexcept {
    __atomic_store_n(p_, value, static_cast<int>(order));
  }

 private:
  T *p_;
};
#endif

}  // namespace std
