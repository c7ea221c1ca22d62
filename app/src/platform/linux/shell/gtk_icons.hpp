#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace talko {

// Decodes one of the icons compiled into the executable (by its file name, e.g. "32x32.png").
// A new reference, or null when there is no such icon or it does not decode.
GdkPixbuf* load_app_icon(std::string_view name);

// The icon's pixels as packed R,G,B,A rows, width × height × 4 bytes (opaque images get A = 255).
std::vector<std::uint8_t> rgba_pixels(GdkPixbuf* pixbuf);

}  // namespace talko
