// Stand-ins of service tables. A lower layer calls an upper one through a table of function
// pointers that the upper layer installs at start-up; until then, and for every entry a provider
// leaves null, a stand-in answers. Most stand-ins have nothing to do: the generic stand-in takes
// what its entry takes, does nothing and answers the zero of the entry's result (0, null, false;
// nothing for void). A table of stand-ins then names only the entries that do something else:
//
//   constexpr SoundServices standins = [] {
//     SoundServices t = doing_nothing<SoundServices>();
//     t.play = [](int) { return -1; };  // no channel
//     return t;
//   }();
//
// Both helpers take only tables whose members are all function pointers (ServiceEntries). The
// table in force, which falls back to these stand-ins, is a ServiceTable (engine/services.h).
#pragma once

#include <array>
#include <cstddef>
#include <utility>

// The generic stand-in: converts to any function pointer.
struct Nothing {
  template <typename R, typename... A>
  using Entry = R (*)(A...);
  template <typename R, typename... A>
  constexpr operator Entry<R, A...>() const {
    return [](A...) -> R { return R(); };
  }
};

namespace kelm_standins {

// A table's entries, one pointer-sized slot each.
template <typename Table>
using Entries = std::array<void (*)(), sizeof(Table) / sizeof(void (*)())>;

template <typename Table, std::size_t... Entry>
constexpr bool filled_by_nothing(std::index_sequence<Entry...>) {
  return requires { Table{((void)Entry, Nothing{})...}; };
}

}  // namespace kelm_standins

// A table of function pointers only: one generic stand-in per pointer-sized slot fills it, so a
// member of any other type (which Nothing does not convert to) fails the test.
template <typename Table>
concept ServiceEntries = sizeof(Table) == sizeof(kelm_standins::Entries<Table>) &&
                         kelm_standins::filled_by_nothing<Table>(
                             std::make_index_sequence<kelm_standins::Entries<Table>{}.size()>());

// A table of which every entry does nothing.
template <ServiceEntries Table>
constexpr Table doing_nothing() {
  return []<std::size_t... Entry>(std::index_sequence<Entry...>) {
    return Table{((void)Entry, Nothing{})...};
  }
  (std::make_index_sequence<kelm_standins::Entries<Table>{}.size()>());
}
