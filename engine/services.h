// The service tables: a lower layer calls an upper one through a table of pointers that the
// upper layer installs at start-up. Every table is a ServiceTable, declared with its stand-ins
// (engine/standins.h), and every provider installs through it, so a table never holds a null
// entry that has a stand-in.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

#include "engine/standins.h"

namespace kelm_services {

// Converts to any pointer, data or function, as null.
struct Null {
  template <typename T>
  constexpr operator T *() const {
    return nullptr;
  }
};

template <typename Table, std::size_t... Entry>
constexpr bool filled_by_null(std::index_sequence<Entry...>) {
  return requires { Table{((void)Entry, Null{})...}; };
}

}  // namespace kelm_services

// A table of pointers only: mostly functions, and now and then data that the provider owns (a
// font, a flag it keeps). A null pointer per pointer-sized slot fills it, so a number or a
// record among the members fails the test.
template <typename Table>
concept ServicePointers =
    sizeof(Table) == sizeof(kelm_standins::Entries<Table>) &&
    kelm_services::filled_by_null<Table>(std::make_index_sequence<kelm_standins::Entries<Table>{}.size()>());

// One service table in force: the stand-ins until a provider installs its own. Calling the
// object gives the table: `cart_audio().stop_song(cart)`. A table is constant-initialised
// (declare it constinit), so it is in force before any other initialisation runs.
template <ServicePointers Table>
class ServiceTable {
 public:
  constexpr explicit ServiceTable(const Table &standins) : standins_(standins), table_(standins) {}
  // Installs a provider's table (copied); each null entry, or a null table, keeps the stand-in:
  // a provider installs only what it has. An entry whose stand-in is null itself stays null, for
  // a caller that asks whether there is a provider at all.
  void install(const Table *given) {
    using Entries = kelm_standins::Entries<Table>;
    if (!given) {
      table_ = standins_;
      return;
    }
    Entries entries = std::bit_cast<Entries>(*given);
    const Entries fallback = std::bit_cast<Entries>(standins_);
    for (std::size_t i = 0; i < entries.size(); i++)
      if (!entries[i]) entries[i] = fallback[i];
    table_ = std::bit_cast<Table>(entries);
  }
  // Installs the entries `fill` sets over the table in force, keeping every other entry: for a
  // provider of part of a table, which must not undo what the others installed. (install()
  // with a fresh table is for the one provider of a whole table.)
  template <class Fill>
  void install_entries(Fill fill) {
    Table entries = table_;
    fill(entries);
    install(&entries);
  }
  constexpr const Table &operator()() const { return table_; }
  constexpr const Table &standins() const { return standins_; }

 private:
  Table standins_;
  Table table_;
};
