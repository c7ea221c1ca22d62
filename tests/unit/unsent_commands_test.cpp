// The unsent meetings' commands (unsent_meetings, send_unsent, discard_unsent) through the
// dispatcher: a send on its own worker, a second one refused at once.
#include <gtest/gtest.h>

#include "fakes/commands_fixture.hpp"

namespace talko {
namespace {

using nlohmann::json;

class UnsentCommandsTest : public testing::CommandsTest {};

// The send lands in recordings as a task that the test runs by hand, so there is a moment when the
// command is accepted but its request has not gone out. The refusals are checked in that moment.
TEST_F(UnsentCommandsTest, UnsentMeetingIsSentOnItsOwnWorkerAndASecondSendIsRefusedAtOnce) {
  ASSERT_EQ(start(), CommandResult(nullptr));
  ASSERT_TRUE(audio.both_streams_open());
  std::vector<float> second(48000, 0.5f);
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span<const float>(second))));
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Сначала войдите в аккаунт"))));
  const json list = call("unsent_meetings")->value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["error"], "Сначала войдите в аккаунт");

  *state.token.lock() = "tok";
  // These logins go ahead of the send, so a send that shared their queue would not show up as the
  // single task in recordings.
  for (int i = 0; i < 4; ++i) {
    dispatcher.dispatch("login", {{"email", "a"}, {"password", "b"}}, [](CommandResult) {});
  }
  std::optional<CommandResult> first;
  dispatcher.dispatch("send_unsent", {{"id", list[0]["id"]}},
                      [&first](CommandResult r) { first = std::move(r); });
  // The answer comes only through the callback, once run_all has run the task.
  EXPECT_FALSE(first.has_value());
  ASSERT_EQ(recordings.tasks.size(), 1u) << "not queued behind the logins";
  // The first task has not started yet, so this refusal shows that the meeting is claimed at
  // dispatch and not when the worker gets to it.
  EXPECT_EQ(call("send_unsent", {{"id", list[0]["id"]}}),
            CommandResult(std::unexpected(std::string("Отправка уже идёт"))));
  EXPECT_EQ(call("discard_unsent", {{"id", 99}}),
            CommandResult(std::unexpected(std::string("Неотправленная встреча не найдена"))));
  // The answer must be set before run_all, which is where the request is made.
  http.answer = HttpAnswer{201, "{}"};
  recordings.run_all();
  EXPECT_EQ(first, CommandResult(json::object()));
  EXPECT_EQ(call("unsent_meetings"), CommandResult(json::array()));
  EXPECT_EQ(call("upload_progress"), CommandResult(nullptr));
}

}  // namespace
}  // namespace talko
