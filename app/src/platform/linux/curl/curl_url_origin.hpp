#pragma once

#include <optional>
#include <string>

#include "service/redirect_policy.hpp"

namespace talko {

// The origin of an absolute URL as libcurl's own URL parser reads it (the parser that decides
// where curl connects): scheme, host and port lower-cased, the port filled in from the scheme.
// None when curl cannot read it as an absolute URL.
std::optional<UrlOrigin> url_origin(const std::string& url);

}  // namespace talko
