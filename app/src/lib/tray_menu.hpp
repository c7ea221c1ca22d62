#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talko {

// The tray menu: three plain items, in this order, all enabled, no separators or shortcuts.
struct TrayMenuItem {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<TrayMenuItem, 3> kTrayMenu = {{
    {"open", "Открыть Talko"},
    {"site", "Мои встречи (сайт)"},
    {"quit", "Выход"},
}};
inline constexpr std::string_view kTrayTooltip = "Talko — запись встреч";
// The window's and the tray item's title while a meeting records: the state where a screen reader
// or a task switcher names the window. No clock in it, so nothing is announced every second.
inline constexpr std::string_view kRecordingTitle = "Talko — идёт запись";

// Converts R,G,B,A pixels to the tray protocol's ARGB32 in network byte order (A,R,G,B).
std::vector<std::uint8_t> argb32_network_order(std::span<const unsigned char> rgba);

}  // namespace talko
