#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/command_result.hpp"

namespace talko {

// One call from a front end: {"id": <any JSON>, "cmd": "<name>", "args": {...}}.
struct BridgeRequest {
  nlohmann::json id;  // echoed back untouched; null when absent
  std::string cmd;
  nlohmann::json args;  // null when absent
};

inline constexpr std::size_t kMaxBridgeRequestBytes = 1 << 20;
inline constexpr int kMaxBridgeNesting = 64;

// Parses one request. Malformed, oversized, too deeply nested or wrongly shaped input is an
// error value with a short English description; it never throws. When the text parsed far
// enough to carry an id, the error comes with it so the answer can be matched.
struct BridgeRequestError {
  nlohmann::json id;
  std::string message;
};
std::expected<BridgeRequest, BridgeRequestError> parse_bridge_request(std::string_view text);

// {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}, compact, on one line.
std::string format_bridge_answer(const nlohmann::json& id, const CommandResult& result);

}  // namespace talko
