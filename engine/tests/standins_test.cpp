// The generic stand-in of service tables: every entry answers the zero of its result, and an
// installed table keeps the stand-in of each entry it leaves null.
#include "engine/standins.h"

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
  Table given{};
  given.name = [] { return "given"; };

  const Table in_force = with_standins(&given, standins);
  EXPECT_STREQ(in_force.name(), "given");
  EXPECT_EQ(in_force.count, standins.count);
  EXPECT_EQ(in_force.ready, standins.ready);
  EXPECT_EQ(in_force.notify, standins.notify);

  const Table none = with_standins<Table>(nullptr, standins);
  EXPECT_EQ(none.count, standins.count);
  EXPECT_EQ(none.name, standins.name);
  EXPECT_EQ(none.count(4), -4);
}

}  // namespace
