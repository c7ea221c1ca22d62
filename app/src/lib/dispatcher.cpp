#include "lib/dispatcher.hpp"

#include <cstdint>
#include <exception>
#include <string>

#include "lib/command_table.hpp"
#include "lib/executor.hpp"
#include "lib/user_texts.hpp"

namespace talko {
namespace {

// Checks `args` against the row: each key present, of its type. The texts name the argument and
// the command, as a shell's own rejection does.
std::expected<CommandArgs, std::string> checked_args(const CommandRow& row, const nlohmann::json& args) {
  CommandArgs out;
  for (const ArgSpec& spec : row.arg_specs()) {
    TextFields fields{.command = std::string(row.name), .key = std::string(spec.key)};
    const auto it = args.find(spec.key);
    if (it == args.end()) return std::unexpected(user_text(CommandFailure::kArgumentMissing, fields));
    switch (spec.type) {
      case ArgType::kString:
        if (!it->is_string()) {
          fields.found = it->type_name();
          fields.expected = "a string";
          return std::unexpected(user_text(CommandFailure::kArgumentWrongType, fields));
        }
        out.add(spec.key, it->get<std::string>());
        break;
      case ArgType::kMeetingId:
        // Ids the store hands out fit in 53 bits, so a page that reads them as numbers gives
        // them back exactly.
        fields.expected = "a meeting id";
        if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
          out.add(spec.key, it->get<std::uint64_t>());
        } else if (it->is_number_integer()) {
          fields.found = it->dump();
          return std::unexpected(user_text(CommandFailure::kArgumentBadValue, fields));
        } else {
          fields.found = it->type_name();
          return std::unexpected(user_text(CommandFailure::kArgumentWrongType, fields));
        }
        break;
    }
  }
  return out;
}

// Runs a command's work; whatever it throws becomes an error answer, never a dead process or a
// page that waits forever.
CommandResult run_contained(CommandWork& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(user_text(CommandFailure::kInternalDescribed, {.detail = e.what()}));
  } catch (...) {
    return std::unexpected(user_text(CommandFailure::kInternal));
  }
}

}  // namespace

void Dispatcher::dispatch(std::string_view command, const nlohmann::json& raw_args, Reply reply) {
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const nlohmann::json& args = raw_args.is_null() ? kNoArgs : raw_args;
  const TextFields named{.command = std::string(command)};
  if (!args.is_object()) return reply(std::unexpected(user_text(CommandFailure::kArgumentsNotObject, named)));
  const CommandRow* row = find_command(command);
  if (row == nullptr) return reply(std::unexpected(user_text(CommandFailure::kCommandNotFound, named)));
  auto checked = checked_args(*row, args);
  if (!checked) return reply(std::unexpected(std::move(checked.error())));

  std::expected<CommandWork, std::string> work;
  try {
    work = row->begin(ctx_, *checked);
  } catch (const std::exception& e) {
    work = std::unexpected(user_text(CommandFailure::kInternalDescribed, {.detail = e.what()}));
  } catch (...) {
    work = std::unexpected(user_text(CommandFailure::kInternal));
  }
  if (!work) return reply(std::unexpected(std::move(work.error())));
  if (row->runs == Runs::kAtOnce) return reply(run_contained(*work));

  Executor& executor = row->runs == Runs::kNetwork ? ctx_.network : ctx_.recordings;
  // A copy of the means to answer stays here in case no worker can be had: the work (and what
  // it owns) is then destroyed unrun, and the command fails with a text.
  Reply refused = reply;
  const bool posted = executor.post(
      [reply = std::move(reply), work = std::move(*work)]() mutable { reply(run_contained(work)); });
  if (!posted) refused(std::unexpected(user_text(CommandFailure::kNoWorker)));
}

}  // namespace talko
