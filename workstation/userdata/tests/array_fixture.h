// A process whose Lua state has the typed arrays installed, for the tests of this folder.
#pragma once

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
};
