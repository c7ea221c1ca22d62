#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace talko {

// A command answers a JSON value, or the user-facing text of its failure.
using CommandResult = std::expected<nlohmann::json, std::string>;

// Receives a command's answer exactly once. Synchronous commands call it before dispatch
// returns, on the caller's thread; asynchronous ones call it later from a worker thread, so a
// front end that must answer on its own thread hops there itself.
using Reply = std::function<void(CommandResult)>;

}  // namespace talko
