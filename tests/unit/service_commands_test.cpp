// The bodies of login and stop_record over a fake service and a fake sound server: what each
// does to the state, the order of the stop's checks, and that no lock is held across the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_http_transport.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/commands.hpp"

namespace talko {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test seeds the shared AppState, often by writing the token directly, and scripts the fake
// transport before calling a command. `http.answer` is a canned outcome, while code in
// `http.on_send` runs in the middle of the exchange, so it can act on the state while the command
// is still waiting. Effects are then judged by the returned CommandResult, by what later commands
// report about the same state, and by the requests kept in `http.seen()`. A stop that is meant to
// upload needs both a token and a recording made beforehand.
CommandResult failure(const char* text) { return std::unexpected(std::string(text)); }

class ServiceCommandsTest : public ::testing::Test {
 protected:
  // A test may end with a recording still active, as NextRecordingCanStartWhileTheUploadIsInFlight
  // does. Members are destroyed in reverse order, `audio` before `state`, so such a recording has
  // to end here, while the backend it was started on still exists.
  void TearDown() override { testing::finish_recording_left_running(state); }

  void record(double seconds) { testing::record_quiet_tone(state, audio, seconds); }

  // Runs fn on another thread and answers whether it finished within a second. A command that
  // waited for the request in flight would not.
  template <class Fn>
  static bool finishes_promptly(Fn fn) {
    // The explicit async policy matters: a deferred task would not run during wait_for, which
    // would then never answer ready.
    auto done = std::async(std::launch::async, fn);
    return done.wait_for(1s) == std::future_status::ready;
  }

  AppState state;
  testing::FakeAudioBackend audio;
  testing::FakeHttpTransport http;
  // No trailing slash: the commands append paths such as "/auth/login" and "/meetings" to this
  // base.
  static constexpr std::string_view kApi = "https://svc.test/api";
};

TEST_F(ServiceCommandsTest, LoginStoresTheTokenWithoutHoldingItsLockAcrossTheWait) {
  bool others_ran = false;
  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_EQ(req.url, "https://svc.test/api/auth/login");
    // Compared as text, so the order of the fields and the absence of spaces are part of what is
    // checked.
    EXPECT_EQ(req.body, R"({"email":"me@x.ru","password":"secret"})");
    // The && short-circuits: logout is tried only if is_logged_in came back in time.
    others_ran = finishes_promptly([&] { is_logged_in(state); }) && finishes_promptly([&] { logout(state); });
    return HttpAnswer{200, R"({"token":"tok-1"})"};
  };
  EXPECT_EQ(login(state, http, kApi, "me@x.ru", "secret"), CommandResult(nullptr));
  EXPECT_TRUE(others_ran) << "is_logged_in or logout waited for the login's network exchange";
  // The logout made during the exchange emptied the token, so finding "tok-1" shows that login
  // stores it after the answer has arrived.
  EXPECT_EQ(*state.token.lock(), "tok-1");
}

// A login is bounded by its own limit and ends when the user gives it up; a cancel reaches the
// logins under way only, not the next one.
TEST_F(ServiceCommandsTest, ALoginHasItsLimitAndCanBeGivenUp) {
  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_EQ(req.limit, std::chrono::milliseconds(30s));
    EXPECT_FALSE(req.cancel.stop_requested());
    // Cancelled from another thread, as the login's own is busy in the exchange; the join
    // guarantees the request was made before the next check reads it.
    std::thread([&] { cancel_login(state); }).join();
    EXPECT_TRUE(req.cancel.stop_requested());
    return std::unexpected("operation cancelled for url (" + req.url + ")");
  };
  EXPECT_EQ(login(state, http, kApi, "me@x.ru", "pw"),
            failure("Нет связи с Talko: operation cancelled for url (https://svc.test/api/auth/login)"));
  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    // The first login's cancel state is already stopped, so the second login must be given one of
    // its own.
    EXPECT_FALSE(req.cancel.stop_requested()) << "an earlier cancel reached a new login";
    return HttpAnswer{200, R"({"token":"t"})"};
  };
  EXPECT_EQ(login(state, http, kApi, "me@x.ru", "pw"), CommandResult(nullptr));
}

TEST_F(ServiceCommandsTest, FailedLoginKeepsTheSessionThatWasHeld) {
  // Covers a refusal by the service, a 200 whose body is not JSON, a 200 with no body at all, and
  // no answer. Only the last carries the transport's own text behind a prefix.
  const std::pair<HttpOutcome, CommandResult> cases[] = {
      {HttpAnswer{401, R"({"error":"invalid"})"}, failure("Неверный email или пароль")},
      {HttpAnswer{200, "<html>"}, failure("error decoding response body")},
      {HttpAnswer{200, std::nullopt}, failure("error decoding response body")},
      {std::unexpected(std::string("error sending request for url (https://svc.test/api/auth/login)")),
       failure("Нет связи с Talko: error sending request for url (https://svc.test/api/auth/login)")},
  };
  // The token is set afresh for each case, so one case that loses it cannot affect the next.
  for (const auto& [outcome, expected] : cases) {
    *state.token.lock() = "held";
    http.answer = outcome;
    EXPECT_EQ(login(state, http, kApi, "a", "b"), expected);
    EXPECT_EQ(*state.token.lock(), "held");
  }
}

TEST_F(ServiceCommandsTest, EmptyTokenLogsInYetLeavesNoSession) {
  *state.token.lock() = "old";
  http.answer = HttpAnswer{200, R"({"token":""})"};
  EXPECT_EQ(login(state, http, kApi, "a", "b"), CommandResult(nullptr));
  // A session is judged by the token being non-empty: the login replaced "old" with "", which
  // counts as logged out.
  EXPECT_EQ(is_logged_in(state), CommandResult(false));
  // A full second is long enough to upload, so the refusal below can only come from the missing
  // session.
  record(1.0);
  EXPECT_EQ(stop_record(state, http, kApi), failure("Сначала войдите в аккаунт"));
  EXPECT_TRUE(http.seen().size() == 1) << "only the login may have gone out";
}

TEST_F(ServiceCommandsTest, StopUploadsTheMixWithTheTokenAndAnswersTheServicesJson) {
  *state.token.lock() = "tok";
  record(0.75);
  const json meeting = {{"id", "m-1"}, {"status", "processing"}};
  http.answer = HttpAnswer{201, meeting.dump()};
  EXPECT_EQ(stop_record(state, http, kApi), CommandResult(meeting));

  const auto seen = http.seen();
  // Asserted rather than expected, because the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request.url, "https://svc.test/api/meetings");
  EXPECT_EQ(seen[0].request.headers.front().value, "Bearer tok");
  const std::string& wav = seen[0].form_contents.at(0);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // 0.75 × 48000 = 36000 samples of 2 bytes each, plus the 44-byte header, gives 72044 bytes.
  EXPECT_EQ(wav.size(), 44u + 2u * 36000u) << "0.75 s at 48 kHz, 16-bit mono";
}

TEST_F(ServiceCommandsTest, SlotIsFreeAndTokenUnlockedWhileTheUploadIsInFlight) {
  *state.token.lock() = "tok";
  record(1.0);
  bool slot_free = false;
  bool token_free = false;
  http.on_send = [&](const HttpRequest&) -> HttpOutcome {
    // Already false here, so the stop takes the recording out of its slot before it sends
    // anything.
    slot_free = finishes_promptly([&] { EXPECT_EQ(is_recording(state), CommandResult(false)); });
    // A logout here does not stop an upload that already copied the token.
    token_free = finishes_promptly([&] { logout(state); });
    return HttpAnswer{201, "{}"};
  };
  EXPECT_EQ(stop_record(state, http, kApi), CommandResult(json::object()));
  EXPECT_TRUE(slot_free) << "is_recording waited for the upload";
  EXPECT_TRUE(token_free) << "logout waited for the upload";
  EXPECT_EQ(http.seen().at(0).request.headers.front().value, "Bearer tok");
  // The successful upload must not put back the token it was sent with.
  EXPECT_EQ(is_logged_in(state), CommandResult(false));
}

TEST_F(ServiceCommandsTest, NextRecordingCanStartWhileTheUploadIsInFlight) {
  *state.token.lock() = "tok";
  record(1.0);
  http.on_send = [&](const HttpRequest&) -> HttpOutcome {
    EXPECT_TRUE(finishes_promptly([&] { EXPECT_EQ(start_record(state, audio), CommandResult(nullptr)); }));
    return HttpAnswer{201, "{}"};
  };
  EXPECT_EQ(stop_record(state, http, kApi), CommandResult(json::object()));
  // The first stop returns after the second recording began, and must not clear the slot on its
  // way out.
  EXPECT_EQ(is_recording(state), CommandResult(true));
}

// The service refused the session's token: the session ends (no dead end on the record screen),
// the login screen is told why, the meeting waits for the account's next login; a login that
// replaced the session meanwhile is not ended by the old token's refusal.
TEST_F(ServiceCommandsTest, ExpiredSessionEndsItAndKeepsTheMeetingForTheNextLogin) {
  // Both logins use the same email, since the kept meeting is listed for the account that recorded
  // it.
  const auto log_in = [&](const char* token) {
    http.answer = HttpAnswer{200, json{{"token", token}}.dump()};
    ASSERT_EQ(login(state, http, kApi, "ivan@company.ru", "pw"), CommandResult(nullptr));
  };
  log_in("tok");
  EXPECT_EQ(session_notice(state), CommandResult(nullptr));
  record(1.0);
  http.answer = HttpAnswer{401, std::nullopt};
  EXPECT_EQ(stop_record(state, http, kApi), failure("Сессия истекла — войдите заново"));
  EXPECT_EQ(is_logged_in(state), CommandResult(false));
  EXPECT_EQ(session_notice(state), CommandResult("Сессия истекла — войдите заново, встреча сохранена"));
  EXPECT_EQ(stop_record(state, http, kApi), failure("Запись не идёт"));
  // The first login and the one upload; the second stop found no recording and sent nothing.
  EXPECT_EQ(http.seen().size(), 2u) << "a stop sends its recording once";
  EXPECT_EQ(unsent_meetings(state).value(), json::array()) << "logged out, nobody's list shows it";

  log_in("tok2");
  EXPECT_EQ(session_notice(state), CommandResult(nullptr));
  EXPECT_EQ(unsent_meetings(state).value().size(), 1u);
  // The old token's refusal arrives after the new login: the new session stays.
  end_refused_session(state, "tok");
  // The refused token "tok" differs from the current "tok2", so nothing is ended.
  EXPECT_EQ(is_logged_in(state), CommandResult(true));
  EXPECT_EQ(session_notice(state), CommandResult(nullptr));
  http.answer = HttpAnswer{201, "{}"};
  EXPECT_TRUE(send_unsent(state, http, kApi, 1));
}

TEST_F(ServiceCommandsTest, StopChecksInOrderAndSendsNothingItMustNot) {
  struct Case {
    const char* what;
    const char* token;
    double seconds;  // < 0: no recording
    CommandResult expected;
  };
  // The rows fix the precedence: no recording, then no session, then too short, then a token that
  // cannot form a header. With "" and 0.1 s both the second and third apply, and the session's
  // message wins.
  const Case cases[] = {
      {"nothing recording", "tok", -1, failure("Запись не идёт")},
      {"nothing recording, logged out", "", -1, failure("Запись не идёт")},
      {"logged out beats too short", "", 0.1, failure("Сначала войдите в аккаунт")},
      {"logged out, long enough", "", 1.0, failure("Сначала войдите в аккаунт")},
      {"too short", "tok", 0.1, failure("Запись слишком короткая")},
      {"token no header may carry", "t\r\nX: y", 1.0, failure("Ошибка загрузки: builder error")},
  };
  for (const auto& c : cases) {
    *state.token.lock() = c.token;
    if (c.seconds >= 0) record(c.seconds);
    http.answer = HttpAnswer{201, "{}"};
    EXPECT_EQ(stop_record(state, http, kApi), c.expected) << c.what;
    // Even a refused stop empties the slot, which also lets the next row start its own recording.
    EXPECT_EQ(is_recording(state), CommandResult(false)) << c.what;
    // The fake is shared by all rows, so the list must stay empty over the whole loop.
    EXPECT_TRUE(http.seen().empty()) << c.what << ": a request went out";
  }
}

TEST_F(ServiceCommandsTest, UnreachableServiceKeepsTheMeetingUnsent) {
  *state.token.lock() = "tok";
  record(1.0);
  http.answer = std::unexpected(std::string("error sending request for url (https://svc.test/api/meetings)"));
  EXPECT_EQ(stop_record(state, http, kApi),
            failure("Ошибка загрузки: error sending request for url (https://svc.test/api/meetings)"));
  // A failed upload does not return the recording to its slot; the meeting is found in the unsent
  // list instead.
  EXPECT_EQ(stop_record(state, http, kApi), failure("Запись не идёт"));
  EXPECT_EQ(unsent_meetings(state).value().size(), 1u);
}

}  // namespace
}  // namespace talko
