#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace talko {

// Deeper answers are treated as undecodable: writing a value back out (to the page, to the
// command line) recurses once per level, and no answer of the service comes near this.
inline constexpr int kMaxAnswerNesting = 256;

// Parses a whole answer body as one JSON value (strict: UTF-8, no trailing text). None when it is
// not valid JSON, empty, or nested deeper than kMaxAnswerNesting. Never throws.
std::optional<nlohmann::json> parse_answer_json(std::string_view body);

}  // namespace talko
