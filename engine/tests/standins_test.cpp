// The generic stand-in of service tables: every entry answers the zero of its result, and an
// installed table keeps the stand-in of each entry it leaves null.
#include "engine/standins.h"

#include "engine/services.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct Table {
  int (*count)(int);
  const char *(*name)();
  bool (*ready)();
  int64_t (*clock)(const char *, double);
  void (*notify)(int *);
};

struct WithData {
  int (*count)(int);
  const uint8_t *font;
};
struct WithNumber {
  void (*notify)(int *);
  int flags;
};

static_assert(ServiceEntries<Table>);
static_assert(!ServiceEntries<WithData>, "a data pointer is no entry");
static_assert(!ServiceEntries<WithNumber>, "a number is no entry");
static_assert(ServicePointers<Table> && ServicePointers<WithData>, "a table may hold data it is given");
static_assert(!ServicePointers<WithNumber>, "a number is no pointer");

// Usable in constant initialisation, as the service tables in force are.
constexpr Table nothing = doing_nothing<Table>();
static_assert(nothing.count(7) == 0 && nothing.name() == nullptr && !nothing.ready());

TEST(Standins, EveryEntryDoesNothingAndAnswersZero) {
  int touched = 5;
  nothing.notify(&touched);
  EXPECT_EQ(touched, 5);
  EXPECT_EQ(nothing.count(-1), 0);
  EXPECT_EQ(nothing.name(), nullptr);
  EXPECT_FALSE(nothing.ready());
  EXPECT_EQ(nothing.clock("x", 1.5), 0);
}

TEST(Standins, AnInstalledTableKeepsTheStandinOfEachNullEntry) {
  constexpr Table standins = [] {
    Table t = doing_nothing<Table>();
    t.count = [](int n) { return -n; };
    return t;
  }();
  ServiceTable<Table> table(standins);
  EXPECT_EQ(table().count(4), -4);
  Table given{};
  given.name = [] { return "given"; };

  table.install(&given);
  EXPECT_STREQ(table().name(), "given");
  EXPECT_EQ(table().count, standins.count);
  EXPECT_EQ(table().ready, standins.ready);
  EXPECT_EQ(table().notify, standins.notify);

  table.install(nullptr);
  EXPECT_EQ(table().count, standins.count);
  EXPECT_EQ(table().name, standins.name);
  EXPECT_EQ(table().count(4), -4);
}

TEST(Standins, AProvidersDataFallsBackToTheStandinsAndANullStandinStaysNull) {
  static const uint8_t font[1] = {7};
  constexpr WithData standins = {[](int n) { return n; }, font};
  ServiceTable<WithData> table(standins);
  WithData given{};
  given.count = [](int n) { return 2 * n; };
  table.install(&given);
  EXPECT_EQ(table().count(3), 6);
  EXPECT_EQ(table().font, font);

  // A table whose stand-ins are null, for callers that ask whether there is a provider at all.
  ServiceTable<WithData> optional(WithData{});
  optional.install(&given);
  EXPECT_EQ(optional().count, given.count);
  EXPECT_EQ(optional().font, nullptr);
}

}  // namespace
