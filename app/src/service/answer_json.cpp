/*
 * Checks the nesting depth of the text before nlohmann::json builds a tree from it, and turns
 * either refusal into nullopt.
 */
#include "service/answer_json.hpp"

#include "util/json_nesting.hpp"

namespace talko {

std::optional<nlohmann::json> parse_answer_json(std::string_view body) {
  if (!json_nesting_within(body, kMaxAnswerNesting)) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace talko
