// For the tests of layers below the host that start worker threads: the real host's services,
// installed before any test runs, as the program installs them at start-up.
#include <gtest/gtest.h>

#include "workstation/host/host.h"

namespace {

class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tvhost::host_install(); }
};

const ::testing::Environment *const kHost = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

}  // namespace
