/*
 * Pins the pixel conversion: RGBA bytes 11 22 33 44 come out as 44 11 22 33, and the odd ninth
 * byte is dropped.
 */
#include "lib/tray_menu.hpp"

#include <gtest/gtest.h>

namespace talko {
namespace {

TEST(TrayMenu, PixelsMoveAlphaFirstInNetworkOrder) {
  const unsigned char rgba[] = {0x11, 0x22, 0x33, 0x44, 0xaa,
                                0xbb, 0xcc, 0xdd, 0x01};  // trailing partial pixel
  EXPECT_EQ(argb32_network_order(rgba),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0xdd, 0xaa, 0xbb, 0xcc}));
}

}  // namespace
}  // namespace talko
