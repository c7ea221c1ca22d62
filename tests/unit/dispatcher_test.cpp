// The dispatcher: names matched exactly, arguments checked against each command's row before any
// body runs, each command's work where its row says, and a command with no worker failing with a
// text.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fakes/commands_fixture.hpp"
#include "lib/command_table.hpp"

namespace talko {
namespace {

using nlohmann::json;

// Sends commands by name with JSON arguments and looks at both the answer and the work queued on
// two fake workers, `network` and `recordings`. An answer has two layers: the outer optional says
// whether the command has answered at all, the inner result holds either JSON or an error text.
// Queued work waits in a worker's `tasks` until `run_all`, so a test can see where it went before
// it runs, and `refuse` makes a worker turn work away. The table-driven test also compares its
// rows with `command_table()`, so the two have to change together.
class DispatcherTest : public testing::CommandsTest {};

TEST_F(DispatcherTest, FreshStateIsLoggedOutAndIdle) {
  EXPECT_EQ(call("is_logged_in"), CommandResult(false));
  EXPECT_EQ(call("is_recording"), CommandResult(false));
}

TEST_F(DispatcherTest, NamesAreMatchedExactly) {
  // Each name is a near miss: letter case, a trailing space, nothing, a hyphen for the underscore,
  // camel case. Trimming or case folding in the lookup would let one through.
  for (const char* name : {"Login", "IS_LOGGED_IN", "is_logged_in ", "", "stop-record", "startRecord"}) {
    auto answer = call(name);
    ASSERT_TRUE(answer.has_value()) << name;
    ASSERT_FALSE(answer->has_value()) << name;
    // The name is echoed unchanged, so "is_logged_in " gives two spaces before "not found".
    EXPECT_EQ(answer->error(), "command " + std::string(name) + " not found");
  }
  EXPECT_TRUE(network.tasks.empty());
  EXPECT_TRUE(recordings.tasks.empty());
}

TEST_F(DispatcherTest, ArgumentsAreCheckedBeforeAnyBodyRuns) {
  struct Case {
    const char* cmd;
    json args;
    const char* names;  // the argument the error must name
  };
  // Arguments are missing, null or of the wrong type, and an id must be a whole number that is not
  // negative. When the arguments are no object at all, no single one is to blame, so the text
  // looked for is the command's own name.
  const Case cases[] = {
      {"login", json::object(), "`email`"},
      {"login", {{"email", "a@b"}}, "`password`"},
      {"login", {{"email", 5}, {"password", "x"}}, "`email`"},
      {"login", {{"email", "a@b"}, {"password", nullptr}}, "`password`"},
      {"open_url", json::object(), "`url`"},
      {"open_url", {{"url", json::array()}}, "`url`"},
      {"login", json::array({"a@b", "x"}), "login"},
      {"start_record", "text", "start_record"},
      {"send_unsent", json::object(), "`id`"},
      {"send_unsent", {{"id", "1"}}, "`id`"},
      {"send_unsent", {{"id", -1}}, "`id`"},
      {"send_unsent", {{"id", 1.5}}, "`id`"},
      {"discard_unsent", {{"id", nullptr}}, "`id`"},
      {"discard_unsent", {{"id", json::array({1})}}, "`id`"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.cmd, c.args);
    ASSERT_TRUE(answer.has_value()) << c.cmd << " " << c.args.dump();
    ASSERT_FALSE(answer->has_value()) << c.cmd << " " << c.args.dump();
    EXPECT_NE(answer->error().find(c.names), std::string::npos) << answer->error();
    EXPECT_NE(answer->error().find(c.cmd), std::string::npos) << answer->error();
  }
  EXPECT_TRUE(network.tasks.empty());
  EXPECT_TRUE(recordings.tasks.empty());
  // Empty task lists alone would miss a body that runs at once, so the opened addresses and audio
  // streams are checked too.
  EXPECT_TRUE(urls.opened.empty());
  EXPECT_EQ(audio.opened, 0);
}

TEST_F(DispatcherTest, UnknownKeysAndNullArgumentsAreAccepted) {
  EXPECT_EQ(call("is_logged_in", {{"extra", 1}}), CommandResult(false));
  // Null stands for no arguments, while an array is refused even for a command that takes none.
  EXPECT_EQ(call("logout", nullptr), CommandResult(nullptr));
}

// One row per command of the table: what makes it ready, good arguments, arguments it must
// refuse before any body runs, and where its work runs. A command added to the table without a
// row here fails the first check.
TEST_F(DispatcherTest, EveryCommandOfTheTableChecksItsArgumentsAndRunsOnItsWorker) {
  enum class Where { kAtOnce, kNetwork, kRecordings };
  struct Row {
    const char* name;
    json args;
    std::vector<json> refused;  // each names an argument of the command
    Where where;
    // Runs after the refused calls and just before the good one, so what it sets up cannot affect
    // the refusals.
    std::function<void()> ready = [] {};
  };
  // Calls `stop_record` directly, not through the dispatcher, so the stop adds no task to the
  // counts checked later. The token is set only afterwards: with it in place earlier, the stop
  // would not fail for want of a session.
  auto keep_one_unsent = [this] {
    testing::record_quiet_tone(state, audio, 1.0);
    ASSERT_FALSE(stop_record(state, http, "https://localhost:1/api").has_value());  // no session: kept
    *state.token.lock() = "tok";
  };
  // Good arguments need only lead to an answer, not to success, so `discard_unsent` can name id 7
  // without a step that keeps such a meeting.
  const Row rows[] = {
      {"login",
       {{"email", "a@b"}, {"password", "pw"}},
       {json::object(),
        {{"email", "a@b"}},
        {{"email", 5}, {"password", "x"}},
        {{"email", "a"}, {"password", nullptr}}},
       Where::kNetwork},
      {"logout", json::object(), {}, Where::kAtOnce},
      {"is_logged_in", json::object(), {}, Where::kAtOnce},
      {"is_recording", json::object(), {}, Where::kAtOnce},
      {"recording_status", json::object(), {}, Where::kAtOnce},
      {"pause_record",
       json::object(),
       {},
       Where::kAtOnce,
       [this] { ASSERT_EQ(start(), CommandResult(nullptr)); }},
      {"resume_record",
       json::object(),
       {},
       Where::kAtOnce,
       [this] { ASSERT_EQ(start(), CommandResult(nullptr)); }},
      {"keep_recording",
       json::object(),
       {},
       Where::kAtOnce,
       [this] { ASSERT_EQ(start(), CommandResult(nullptr)); }},
      {"start_record", json::object(), {}, Where::kRecordings},
      {"stop_record",
       json::object(),
       {},
       Where::kRecordings,
       [this] { ASSERT_EQ(start(), CommandResult(nullptr)); }},
      {"unsent_meetings", json::object(), {}, Where::kAtOnce},
      {"send_unsent",
       {{"id", 1}},
       {json::object(), {{"id", "1"}}, {{"id", -1}}, {{"id", 1.5}}},
       Where::kRecordings,
       keep_one_unsent},
      {"discard_unsent", {{"id", 7}}, {{{"id", nullptr}}, {{"id", json::array({1})}}}, Where::kAtOnce},
      {"cancel_send",
       {{"id", 1}},
       {json::object(), {{"id", "1"}}, {{"id", -1}}},
       Where::kAtOnce,
       keep_one_unsent},
      {"upload_progress", json::object(), {}, Where::kAtOnce},
      {"cancel_upload", json::object(), {}, Where::kAtOnce},
      {"open_url", {{"url", "https://talko.ru"}}, {json::object(), {{"url", json::array()}}}, Where::kAtOnce},
      {"commands", json::object(), {}, Where::kAtOnce},
  };
  std::set<std::string> in_table, in_rows;
  for (const CommandRow& row : command_table()) in_table.emplace(row.name);
  for (const Row& row : rows) in_rows.emplace(row.name);
  // Compared both ways: a row whose command has left the table fails as well. The assert ends the
  // test before any row runs.
  ASSERT_EQ(in_table, in_rows);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const json& args : row.refused) {
      const auto answer = call(row.name, args);
      ASSERT_TRUE(answer.has_value() && !answer->has_value()) << args.dump();
      EXPECT_TRUE(answer->error().starts_with("invalid args `")) << answer->error();
      EXPECT_NE(answer->error().find(std::string("for command `") + row.name + "`"), std::string::npos);
    }
    const auto not_an_object = call(row.name, json::array());
    ASSERT_TRUE(not_an_object.has_value());
    EXPECT_EQ(*not_an_object,
              CommandResult(std::unexpected("invalid args for command `" + std::string(row.name) +
                                            "`: expected a JSON object")));
    // Has to come before `ready` and the good call, which may post work of their own.
    EXPECT_TRUE(network.tasks.empty() && recordings.tasks.empty()) << "a refused call posted work";

    row.ready();
    std::optional<CommandResult> answer;
    // The callback writes to a local of this iteration, so both workers are run before the
    // iteration ends.
    dispatcher.dispatch(row.name, row.args, [&answer](CommandResult r) { answer = std::move(r); });
    // For `login` the answer is still empty here, with one task on `network` and none on
    // `recordings`; it arrives during `run_all`.
    EXPECT_EQ(answer.has_value(), row.where == Where::kAtOnce);
    EXPECT_EQ(network.tasks.size(), row.where == Where::kNetwork ? 1u : 0u);
    EXPECT_EQ(recordings.tasks.size(), row.where == Where::kRecordings ? 1u : 0u);
    network.run_all();
    recordings.run_all();
    EXPECT_TRUE(answer.has_value()) << "never answered";
    // Ends each row as a test of its own would end. GoogleTest calls it once more after the last
    // row, so it must bear repeated calls.
    TearDown();
  }
}

TEST_F(DispatcherTest, TheCommandListIsTheTable) {
  const auto listed = call("commands");
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  ASSERT_EQ((*listed)->size(), command_table().size());
  EXPECT_EQ((**listed)[0], json::parse(R"({"name":"login","args":{"email":"string","password":"string"}})"));
  // Every listed name must lead back to a row, which the equal sizes alone would not show.
  for (const json& entry : **listed) EXPECT_NE(find_command(entry["name"].get<std::string>()), nullptr);
}

// When the system gives no thread, the command fails with a text, at once, and nothing the work
// held is lost: the slot is free again, a stopped meeting and an unsent one stay kept.
TEST_F(DispatcherTest, ACommandThatGetsNoThreadFailsAndKeepsWhatItHeld) {
  const CommandResult refused =
      std::unexpected(std::string("Не удалось выполнить команду: система не дала создать поток"));
  recordings.refuse = true;
  EXPECT_EQ(call("start_record"), refused);
  EXPECT_EQ(call("is_recording"), CommandResult(false));
  recordings.refuse = false;
  ASSERT_EQ(start(), CommandResult(nullptr)) << "the refused start left the slot claimed";

  ASSERT_TRUE(audio.both_streams_open());
  std::vector<float> second(48000, 0.25f);
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span<const float>(second))));
  *state.token.lock() = "tok";
  recordings.refuse = true;
  EXPECT_EQ(call("stop_record"), refused);
  // The stop itself has taken effect although its work got no thread: recording is over, and the
  // meeting is listed as unsent with the refusal as its error.
  EXPECT_EQ(call("is_recording"), CommandResult(false));
  const json kept = call("unsent_meetings")->value();
  ASSERT_EQ(kept.size(), 1u) << "the stopped meeting was dropped";
  EXPECT_EQ(kept[0]["error"], refused.error());

  EXPECT_EQ(call("send_unsent", {{"id", kept[0]["id"]}}), refused);
  recordings.refuse = false;
  http.answer = HttpAnswer{201, "{}"};
  // Sends the same id again, now with a thread and a 201 answer. Success shows that the refused
  // try did not hold on to the meeting, and the list is empty afterwards because a sent meeting
  // leaves it.
  EXPECT_EQ(call_async("send_unsent", recordings, {{"id", kept[0]["id"]}}), CommandResult(json::object()))
      << "the refused send left the meeting claimed";
  EXPECT_EQ(call("unsent_meetings"), CommandResult(json::array()));
}

}  // namespace
}  // namespace talko
