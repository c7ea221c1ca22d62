#pragma once

#include <string_view>

namespace talko {

// True for the addresses the app hands to the desktop's default handler: http:, https:,
// mailto: and tel: (scheme compared without regard to case), with something after the scheme.
bool is_openable_url(std::string_view url);

}  // namespace talko
