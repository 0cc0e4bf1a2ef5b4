// _md5 without the file layer: the stand-in gives no digest, and the call still charges
// length / 2 cycles. The digests themselves are checked through the real program.
#include "workstation/kernel/services.h"
#include "workstation/kernel/tests/process_fixture.h"

namespace {

using Md5 = ProcessFixture;

TEST_F(Md5, TheStandInGivesNoDigest) {
  kernel_reset_services();
  EXPECT_EQ(run("return select('#', _md5('abc')), select('#', _md5(12))"), "0\t0");
  EXPECT_EQ(charge("_md5", "string.rep('x', 100)"), 50);
}

}  // namespace
