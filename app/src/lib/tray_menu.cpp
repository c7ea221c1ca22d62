/*
 * Reorders pixels by moving each alpha byte to the front: bytes 10,20,30,255 become 255,10,20,30,
 * and trailing bytes short of a whole pixel are dropped.
 */
#include "lib/tray_menu.hpp"

namespace talko {

std::vector<std::uint8_t> argb32_network_order(std::span<const unsigned char> rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

}  // namespace talko
