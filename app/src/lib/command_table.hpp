#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/command_context.hpp"
#include "lib/command_result.hpp"

namespace talko {

// Where a command's work runs once its first half has answered on the caller's thread.
enum class Runs {
  kAtOnce,      // on the caller's thread, before dispatch returns
  kNetwork,     // the shared network pool (logins)
  kRecordings,  // a thread of its own, never queued behind others (a meeting's start, upload)
};

// One argument a command takes: its key in the JSON object, and what its value must be.
enum class ArgType {
  kString,
  kMeetingId,  // a JSON integer from 0 up
};
struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::kString;
};

// A command's arguments once checked against its row: every key the row names is there, of its
// type.
class CommandArgs {
 public:
  using Value = std::variant<std::string, std::uint64_t>;
  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }
  // Only keys the row names, with the type it names.
  std::string& text(std::string_view key);
  std::uint64_t id(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, Value>> values_;
};

// A command's work, run where its row says; it owns what it works on.
using CommandWork = std::move_only_function<CommandResult()>;

// A command's first half, on the caller's thread: it never waits on the network or the sound
// server. It answers the work still to do, or at once why there is none.
using CommandBegin = std::expected<CommandWork, std::string> (*)(CommandContext& ctx, CommandArgs& args);

struct CommandRow {
  std::string_view name;
  std::array<ArgSpec, 2> args;  // those with a key
  Runs runs;
  CommandBegin begin;
  std::string_view summary;  // one line for `talko bridge --help`

  auto arg_specs() const {
    std::size_t n = 0;
    while (n < args.size() && !args[n].key.empty()) ++n;
    return std::span<const ArgSpec>(args.data(), n);
  }
};

// Every command the page and `talko bridge` can call, one row each.
std::span<const CommandRow> command_table();

// The row named exactly `name` (byte for byte), or null.
const CommandRow* find_command(std::string_view name);

}  // namespace talko
