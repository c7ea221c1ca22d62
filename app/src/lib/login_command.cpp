#include "lib/commands.hpp"

namespace talko {

// Replaced by the service client's login.
CommandResult login(CommandContext&, const std::string&, const std::string&) {
  return std::unexpected("Нет связи с Talko: builder error");
}

}  // namespace talko
