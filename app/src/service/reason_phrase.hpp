#pragma once

#include <string_view>

namespace talko {

// The standard reason phrase of an HTTP status code, or "<unknown status code>". The phrase a
// server sends is never used: it is outside input and may say anything.
std::string_view reason_phrase(int status);

}  // namespace talko
