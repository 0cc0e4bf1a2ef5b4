// What the small globals charge: each amount as it stands, and at least one cycle for an amount
// of 0, as every charge is; a call that gives nothing for its arguments charges nothing.
#include "workstation/kernel/tests/process_fixture.h"

namespace {

using LibCharges = ProcessFixture;

TEST_F(LibCharges, EachGlobalChargesItsAmountAndAtLeastOne) {
  struct {
    const char *global, *args;
    int32_t cycles;
  } cases[] = {
      {"count", "{1, 2, 3}", 1},  // no value: an amount of 0
      {"count", "{1, 2, 3}, 2", 3},
      {"add", "{1, 2}, 5", 0},  // two arguments charge nothing
      {"add", "{1, 2}, 5, 3", 1},
      {"add", "{1, 2}, 5, nil", 1},
      {"add", "{1, 2}, 5, 1", 2},
      {"del", "{1, 2}, 9", 2},
      {"del", "{}, 9", 1},
      {"deli", "{1, 2, 3}", 1},
      {"deli", "{1, 2, 3}, 1", 2},
      {"deli", "{1, 2, 3}, 4", 0},
      {"chr", "", 1},
      {"chr", "65, 66", 2},
      {"ord", "'AB', 1, 2", 2},
      {"ord", "'AB', 1, 1", 1},
      {"ord", "'AB', 1, 0", 0},  // no results
      {"split", "''", 1},
      {"split", "'a,b,c'", 5},
      {"_crc", "''", 1},
      {"_crc", "string.rep('x', 16)", 2},
      {"tokenoid", "'ab c', 1", 2},
      {"sqrt", "2", 6},
      {"rnd", "", 4},
  };
  for (const auto &c : cases)
    EXPECT_EQ(charge(c.global, c.args), c.cycles) << c.global << "(" << c.args << ")";
}

}  // namespace
