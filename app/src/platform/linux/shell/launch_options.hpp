#pragma once

#include <expected>
#include <span>

#include "platform/linux/shell/gtk_app_instance.hpp"

namespace talko {

// Exit status of a command line talko-desktop does not understand.
inline constexpr int kUsageError = 2;

// Reads talko-desktop's command line (without the program name). Answers what to run with, or
// the status to exit with at once: 0 after --help or --version (printed on stdout), kUsageError
// after an unknown option (one line and a hint on stderr). Needs no display.
std::expected<LaunchRequest, int> read_launch_options(std::span<char* const> args);

}  // namespace talko
