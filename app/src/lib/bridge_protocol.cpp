#include "lib/bridge_protocol.hpp"

#include "util/json_nesting.hpp"

namespace talko {

std::expected<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view text) {
  if (text.size() > kMaxBridgeRequestBytes)
    return std::unexpected(BridgeRequestError{nullptr, "request too large"});
  if (!json_nesting_within(text, kMaxBridgeNesting)) {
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
