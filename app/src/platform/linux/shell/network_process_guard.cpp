#include "platform/linux/shell/network_process_guard.hpp"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace talko {

std::string program_parts_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (exe.parent_path().parent_path() / "lib/talko-desktop").string();
}

std::optional<std::string> make_network_process_non_dumpable() {
  const char* before = ::getenv("GIO_EXTRA_MODULES");
  std::optional<std::string> kept;
  if (before) kept = before;
  const std::string parts = program_parts_dir();
  if (parts.empty()) return kept;
  std::string dirs = parts + "/gio-modules";
  if (kept && !kept->empty()) dirs += ":" + *kept;
  ::setenv("GIO_EXTRA_MODULES", dirs.c_str(), 1);
  return kept;
}

}  // namespace talko
