// The window's icon as the host makes it from a process's 16x16 colour indices.
#include <gtest/gtest.h>

#include <cstdint>

#include "workstation/host/host.h"

namespace {

TEST(HostWindow, IconEnlargesEightTimesWithIndexZeroTransparent) {
  uint8_t indices[256] = {};
  indices[0] = 0;
  indices[1] = 8;              // second block of the first row
  indices[16 * 15 + 15] = 72;  // the last block; 72 & 63 = 8
  uint32_t palette[64] = {};
  palette[8] = 0x12FF004D;  // the high byte is no alpha
  tvhost::host_set_window_icon(indices, 16, 16, palette);
  const uint32_t *icon = tvhost::host_window_icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon[0], 0u);
  EXPECT_EQ(icon[7 * 128 + 7], 0u);
  EXPECT_EQ(icon[8], 0xFFFF004Du);
  EXPECT_EQ(icon[7 * 128 + 15], 0xFFFF004Du);
  EXPECT_EQ(icon[7 * 128 + 16], 0u);
  EXPECT_EQ(icon[127 * 128 + 127], 0xFFFF004Du);
  EXPECT_EQ(icon[120 * 128 + 119], 0u);
  tvhost::host_set_window_icon(nullptr, 0, 0, nullptr);
  EXPECT_EQ(tvhost::host_window_icon(), nullptr);
}

}  // namespace
