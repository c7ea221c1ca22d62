#include "lib/bridge_protocol.hpp"

namespace talko {
namespace {

// Deeply nested input is refused before the parser sees it, so no recursion depends on
// input we did not write.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::expected<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view text) {
  if (text.size() > kMaxBridgeRequestBytes) return std::unexpected(BridgeRequestError{nullptr, "request too large"});
  if (!nesting_within(text, kMaxBridgeNesting)) {
    return std::unexpected(BridgeRequestError{nullptr, "request nested too deeply"});
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected(BridgeRequestError{nullptr, "request is not valid JSON"});
  if (!doc.is_object()) return std::unexpected(BridgeRequestError{nullptr, "request must be a JSON object"});

  BridgeRequest req;
  if (auto it = doc.find("id"); it != doc.end()) req.id = std::move(*it);
  const auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) {
    return std::unexpected(BridgeRequestError{req.id, "request needs a string \"cmd\""});
  }
  req.cmd = cmd->get<std::string>();
  if (auto it = doc.find("args"); it != doc.end()) req.args = std::move(*it);
  return req;
}

std::string format_bridge_answer(const nlohmann::json& id, const CommandResult& result) {
  // Keys in the documented order: id, ok, then value or error.
  nlohmann::ordered_json answer = {{"id", id}, {"ok", result.has_value()}};
  if (result) {
    answer["value"] = *result;
  } else {
    answer["error"] = result.error();
  }
  // Replace rather than throw on text that is not UTF-8: a service answer is outside input.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace talko
