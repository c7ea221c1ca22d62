// The session's commands (login, logout, is_logged_in) over a fake service: what each does to
// the session, and that no lock is held across the login's wait.
#include <gtest/gtest.h>

#include "fakes/commands_fixture.hpp"

namespace talko {
namespace {

using testing::failure;

// Drives the session through a fixture shared with other command tests, which supplies the state,
// the fake service and the helpers. Some steps go through `call`, which takes a command by its
// name, and others call the command's function directly; both act on the same `state`, so either
// can check the other's effect. The token in that state is the whole session here: tests write it,
// run a command and read it back.
class SessionCommandsTest : public testing::CommandsTest {};

TEST_F(SessionCommandsTest, LogoutEmptiesTheTokenAndLeavesTheRecording) {
  *state.token.lock() = "tok";
  EXPECT_EQ(call("is_logged_in"), CommandResult(true));
  // Asserted, because without a running recording the is_recording check after the logout would
  // prove nothing.
  ASSERT_EQ(start(), CommandResult(nullptr));
  EXPECT_EQ(call("logout"), CommandResult(nullptr));
  EXPECT_EQ(call("is_logged_in"), CommandResult(false));
  EXPECT_EQ(call("is_recording"), CommandResult(true));
  EXPECT_EQ(call("logout"), CommandResult(nullptr));  // already logged out: nothing changes
}

TEST_F(SessionCommandsTest, LoginStoresTheTokenWithoutHoldingItsLockAcrossTheWait) {
  bool others_ran = false;
  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_EQ(req.url, "https://svc.test/api/auth/login");
    EXPECT_EQ(req.body, R"({"email":"me@x.ru","password":"secret"})");
    // Runs inside the exchange, so either call would be held up if login kept the token locked
    // while waiting.
    others_ran = finishes_promptly([&] { is_logged_in(state); }) && finishes_promptly([&] { logout(state); });
    return HttpAnswer{200, R"({"token":"tok-1"})"};
  };
  EXPECT_EQ(login(state, http, kApi, "me@x.ru", "secret"), CommandResult(nullptr));
  EXPECT_TRUE(others_ran) << "is_logged_in or logout waited for the login's network exchange";
  // Login writes the token last, over the empty one left by the logout above.
  EXPECT_EQ(*state.token.lock(), "tok-1");
}

TEST_F(SessionCommandsTest, FailedLoginKeepsTheSessionThatWasHeld) {
  const std::pair<HttpOutcome, CommandResult> cases[] = {
      {HttpAnswer{401, R"({"error":"invalid"})"}, failure("Неверный email или пароль")},
      {HttpAnswer{200, "<html>"}, failure("error decoding response body")},
      {HttpAnswer{200, std::nullopt}, failure("error decoding response body")},
      {std::unexpected(std::string("error sending request for url (https://svc.test/api/auth/login)")),
       failure("Нет связи с Talko: error sending request for url (https://svc.test/api/auth/login)")},
  };
  for (const auto& [outcome, expected] : cases) {
    *state.token.lock() = "held";
    http.answer = outcome;
    EXPECT_EQ(login(state, http, kApi, "a", "b"), expected);
    // Neither a refusal, an undecodable answer nor a failed connection may touch the earlier
    // token.
    EXPECT_EQ(*state.token.lock(), "held");
  }
}

TEST_F(SessionCommandsTest, EmptyTokenLogsInYetLeavesNoSession) {
  *state.token.lock() = "old";
  http.answer = HttpAnswer{200, R"({"token":""})"};
  EXPECT_EQ(login(state, http, kApi, "a", "b"), CommandResult(nullptr));
  // The empty token has overwritten "old", so a login that succeeds can still end the earlier
  // session.
  EXPECT_EQ(is_logged_in(state), CommandResult(false));
  record(1.0);
  EXPECT_EQ(stop_record(state, http, kApi), failure("Сначала войдите в аккаунт"));
  EXPECT_TRUE(http.seen().size() == 1) << "only the login may have gone out";
}

}  // namespace
}  // namespace talko
