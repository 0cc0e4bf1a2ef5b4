// A process whose Lua state has the typed arrays installed, for the tests of this folder.
#pragma once

#include <span>

#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/userdata/userdata.h"

class ArrayFixture : public ProcessFixture {
 protected:
  void SetUp() override {
    userdata_install();
    ProcessFixture::SetUp();
  }
  void TearDown() override {
    ProcessFixture::TearDown();
    tvq_set_typed_array_services(nullptr);
  }

  // One call of a global with its arguments, and the cycles it must charge.
  struct ChargeCase {
    const char *global, *args;
    int32_t cycles;
  };
  void expect_charges(std::span<const ChargeCase> cases) {
    for (const auto &c : cases)
      EXPECT_EQ(charge(c.global, c.args), c.cycles) << c.global << "(" << c.args << ")";
  }
};
