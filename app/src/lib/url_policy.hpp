#pragma once

#include <string_view>

namespace talko {

// True for the addresses the app hands to the desktop's default handler: http:, https:,
// mailto: and tel: (scheme compared without regard to case), with something after the scheme,
// and nothing a handler could read as a second address or a hidden instruction: no control
// character or whitespace anywhere (ASCII, C1, or Unicode spaces and line separators), and no
// mailto: parameter that attaches a local file ("attach", "attachment", however encoded).
bool is_openable_url(std::string_view url);

}  // namespace talko
