#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace talko {

// The page's own scheme: talko://localhost/<path>, answered from the assets compiled into the
// executable. Nothing is ever read from disk or the network.
inline constexpr std::string_view kAppScheme = "talko";
inline constexpr std::string_view kAppPageUrl = "talko://localhost/";

// Registers the scheme on the context, as secure and CORS-enabled.
void register_app_scheme(WebKitWebContext* context);

}  // namespace talko
