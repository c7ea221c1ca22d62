// Unsent meetings over a fake service and a fake sound server: which failed stops keep the
// finished file, sending and discarding it, the progress of the upload in flight, and when a
// meeting counts as in hand (quitting asks, sleep is held off).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_http_transport.hpp"
#include "fakes/fake_sleep_inhibitor.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/commands.hpp"
#include "lib/meeting_upload.hpp"
#include "service/client_failure.hpp"

namespace talko {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds the error side of a CommandResult, so that one EXPECT_EQ on the whole answer fails both
// for an unexpected success and for a different text.
CommandResult failure(std::string_view text) { return std::unexpected(std::string(text)); }

// Tests call the command functions directly on one AppState, without a dispatcher, so a send has
// finished when its call returns. What has to be seen in the middle of an upload is checked inside
// http.on_send, which runs during that call.
class UnsentMeetingsTest : public ::testing::Test {
 protected:
  void SetUp() override { state.activity.set_inhibitor(&inhibitor); }
  // A failed ASSERT leaves the test body at once, possibly between record and stop_record;
  // TearDown still runs then and deals with the recording.
  void TearDown() override { testing::finish_recording_left_running(state); }

  // Leaves the recording running; the tests end it with stop_record, whose answer and leftovers
  // they examine.
  void record(double seconds) { testing::record_quiet_tone(state, audio, seconds); }

  // The list as the account logged in at this moment sees it, so the same call can give different
  // results around a logout or login. An error instead of a list throws from value().
  json unsent() { return unsent_meetings(state).value(); }

  AppState state;
  testing::RecordingSleepInhibitor inhibitor;
  testing::FakeAudioBackend audio;
  testing::FakeHttpTransport http;
  static constexpr std::string_view kApi = "https://svc.test/api";
};

// The stop's answer and the fate of the file are decided separately: logged out with 0.1 s
// recorded answers with the login text, yet keeps nothing, because the length still rules the file
// out.
TEST_F(UnsentMeetingsTest, StopKeepsTheFinishedFileForEveryFailureButTooShort) {
  struct Case {
    const char* what;
    const char* token;
    double seconds;
    HttpOutcome answer;
    const char* expected;  // the stop's answer, unchanged
    bool kept;
  };
  const Case cases[] = {
      {"logged out", "", 1.0, HttpAnswer{201, "{}"}, "Сначала войдите в аккаунт", true},
      {"logged out, too short", "", 0.1, HttpAnswer{201, "{}"}, "Сначала войдите в аккаунт", false},
      {"too short", "tok", 0.1, HttpAnswer{201, "{}"}, "Запись слишком короткая", false},
      {"expired session", "tok", 1.0, HttpAnswer{401, std::nullopt}, "Сессия истекла — войдите заново", true},
      {"service error", "tok", 1.0, HttpAnswer{503, std::nullopt},
       "Talko вернула ошибку (503 Service Unavailable)", true},
      {"no network", "tok", 1.0, std::unexpected(std::string("error sending request for url (x)")),
       "Ошибка загрузки: error sending request for url (x)", true},
      {"token no header may carry", "t\nX: y", 1.0, HttpAnswer{201, "{}"}, "Ошибка загрузки: builder error",
       true},
  };
  // The rows share one AppState, so a kept meeting is discarded at the end of its row; otherwise
  // the next row would find two in the list instead of one or none.
  for (const Case& c : cases) {
    *state.token.lock() = c.token;
    record(c.seconds);
    http.answer = c.answer;
    EXPECT_EQ(stop_record(state, http, kApi), failure(c.expected)) << c.what;
    const json list = unsent();
    ASSERT_EQ(list.size(), c.kept ? 1u : 0u) << c.what;
    if (c.kept) {
      EXPECT_EQ(list[0]["error"], c.expected) << c.what;
      EXPECT_DOUBLE_EQ(list[0]["seconds"].get<double>(), c.seconds) << c.what;
      // The id is read from the list because ids go on counting within one AppState and differ
      // from row to row.
      EXPECT_EQ(discard_unsent(state, list[0]["id"].get<std::uint64_t>()), CommandResult(nullptr));
    }
    // Holding an unsent file does not count as activity: busy() is false after a stop whether the
    // file was kept or dropped.
    EXPECT_FALSE(state.activity.busy()) << c.what;
  }
}

// One meeting goes through three attempts: the stop gets a 502, the first resend fails to connect,
// the second gets a 201. The entry and its id survive both failures and go away with the success.
TEST_F(UnsentMeetingsTest, ResendSendsTheSameBytesFromTheSamePlaceAndASuccessFreesIt) {
  *state.token.lock() = "tok";
  record(1.0);
  http.answer = HttpAnswer{502, std::nullopt};
  ASSERT_FALSE(stop_record(state, http, kApi));
  const std::uint64_t id = unsent()[0]["id"];

  http.answer = std::unexpected(std::string("Connection refused"));
  EXPECT_EQ(send_unsent(state, http, kApi, id), failure("Ошибка загрузки: Connection refused"));
  // A transport error replaces the earlier 502 text and puts the meeting in the "waiting" state
  // with a line of its own, whereas a 401 or a cancelled send gives "failed" with the error itself
  // as the line.
  EXPECT_EQ(
      unsent(),
      json::parse(R"([{"id":1,"seconds":1.0,"error":"Ошибка загрузки: Connection refused","state":"waiting",)"
                  R"("line":"ждёт сети"}])"));

  const json meeting = {{"id", "m-9"}};
  http.answer = HttpAnswer{201, meeting.dump()};
  EXPECT_EQ(send_unsent(state, http, kApi, id), CommandResult(meeting));
  EXPECT_EQ(unsent(), json::array());
  EXPECT_EQ(send_unsent(state, http, kApi, id), failure("Неотправленная встреча не найдена"));

  const auto seen = http.seen();
  // The stop and two resends make three requests; the last send_unsent above found no meeting and
  // sent nothing.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    // Equal contents would also hold for a copy, so form_data is compared too: it shows whether
    // the attempts read the same buffer.
    EXPECT_EQ(s.form_contents[0], seen[0].form_contents[0]) << "the file changed between attempts";
    EXPECT_EQ(s.form_data[0], seen[0].form_data[0]) << "the file was copied";
  }
}

TEST_F(UnsentMeetingsTest, LogoutDuringTheRecordingThenLoginAndSend) {
  *state.token.lock() = "old";
  record(1.0);
  logout(state);
  EXPECT_EQ(stop_record(state, http, kApi), failure("Сначала войдите в аккаунт"));
  // Without a token the stop fails before a request is made.
  EXPECT_TRUE(http.seen().empty());
  const std::uint64_t id = unsent()[0]["id"];
  // Still logged out: the same answer, and the meeting stays.
  EXPECT_EQ(send_unsent(state, http, kApi, id), failure("Сначала войдите в аккаунт"));
  *state.token.lock() = "new";
  http.answer = HttpAnswer{201, "{}"};
  EXPECT_EQ(send_unsent(state, http, kApi, id), CommandResult(json::object()));
  ASSERT_EQ(http.seen().size(), 1u);
  // The bearer is the token held when the send happens, not the one that was there when the
  // recording began.
  EXPECT_EQ(http.seen()[0].request.headers.front().value, "Bearer new");
  EXPECT_EQ(unsent(), json::array());
}

// The claim on a meeting lasts as long as its send. It blocks a second claim and a discard of that
// meeting only, and a failed send releases it, so the discard after the 401 succeeds.
TEST_F(UnsentMeetingsTest, WhileOneIsBeingSentItCanBeNeitherSentAgainNorDiscarded) {
  *state.token.lock() = "tok";
  for (int i = 0; i < 2; ++i) {
    record(1.0);
    http.answer = HttpAnswer{500, std::nullopt};
    ASSERT_FALSE(stop_record(state, http, kApi));
  }
  ASSERT_EQ(unsent().size(), 2u);
  http.on_send = [&](const HttpRequest&) -> HttpOutcome {
    // claim_unsent is expected to fail; mapping a success to a text of its own lets a single
    // comparison catch both a double claim and a wrong error.
    auto again = claim_unsent(state, 1);
    EXPECT_EQ(again ? std::string("claimed twice") : again.error(), std::string("Отправка уже идёт"));
    EXPECT_EQ(discard_unsent(state, 1), failure("Отправка уже идёт"));
    // The other meeting is free to go, and the list still shows both.
    EXPECT_EQ(unsent().size(), 2u);
    // Removing another entry while the first is being sent must not disturb the one in flight,
    // which is still listed under id 1 afterwards.
    EXPECT_EQ(discard_unsent(state, 2), CommandResult(nullptr));
    return HttpAnswer{401, std::nullopt};
  };
  EXPECT_EQ(send_unsent(state, http, kApi, 1), failure("Сессия истекла — войдите заново"));
  EXPECT_EQ(
      unsent(),
      json::parse(R"([{"id":1,"seconds":1.0,"error":"Сессия истекла — войдите заново","state":"failed",)"
                  R"("line":"Сессия истекла — войдите заново"}])"));
  EXPECT_EQ(discard_unsent(state, 1), CommandResult(nullptr));
  // A meeting already discarded answers just like an id that never existed, such as 77 below.
  EXPECT_EQ(discard_unsent(state, 1), failure("Неотправленная встреча не найдена"));
  EXPECT_EQ(discard_unsent(state, 77), failure("Неотправленная встреча не найдена"));
  EXPECT_FALSE(quitting_loses_a_meeting(state));
}

// Progress is null until the upload's first report and again after it ends, so a page reading it
// sees no leftover numbers from an earlier attempt.
TEST_F(UnsentMeetingsTest, ProgressIsTheNewestUploadsAsItsRequestReportsIt) {
  *state.token.lock() = "tok";
  record(1.0);
  http.answer = HttpAnswer{500, std::nullopt};
  ASSERT_FALSE(stop_record(state, http, kApi));
  EXPECT_EQ(upload_progress(state), CommandResult(nullptr));

  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_EQ(upload_progress(state), CommandResult(nullptr)) << "nothing has moved yet";
    // The request carries its own progress callback; the transport calls it from any thread.
    std::thread([&] { req.on_upload_progress(1000, 4000); }).join();
    EXPECT_EQ(upload_progress(state), CommandResult(json{{"sent", 1000}, {"total", 4000}}));
    {
      // An upload begun later is the one shown, and the earlier one again once it ends.
      UploadsInFlight::Upload later(state.uploads);
      EXPECT_EQ(upload_progress(state), CommandResult(nullptr)) << "the later one has not moved yet";
      later.report(5, 50);
      // The two uploads keep separate numbers: 5 of 50 is shown while the later one lives, and
      // 1000 of 4000 is back, unchanged, when its scope ends.
      EXPECT_EQ(upload_progress(state), CommandResult(json{{"sent", 5}, {"total", 50}}));
    }
    EXPECT_EQ(upload_progress(state), CommandResult(json{{"sent", 1000}, {"total", 4000}}));
    return HttpAnswer{201, "{}"};
  };
  EXPECT_TRUE(send_unsent(state, http, kApi, 1));
  EXPECT_EQ(upload_progress(state), CommandResult(nullptr));
}

TEST_F(UnsentMeetingsTest, AMeetingStaysWithTheAccountThatRecordedIt) {
  // Logging in overwrites http.answer with the token reply, so the answer for an upload has to be
  // set after this call.
  const auto log_in = [&](const char* email, const char* token) {
    http.answer = HttpAnswer{200, json{{"token", token}}.dump()};
    ASSERT_EQ(login(state, http, kApi, email, "pw"), CommandResult(nullptr));
  };
  // Logins pass through the same transport and are in seen() as well; the URL filter leaves the
  // uploads, in the order they were sent.
  const auto uploads = [&] {
    std::vector<std::string> bearers;
    for (const auto& s : http.seen())
      if (s.request.url.ends_with("/meetings")) bearers.push_back(s.request.headers.front().value);
    return bearers;
  };

  // Alice's upload fails; she logs out and Bob logs in.
  log_in(" Alice@Example.test", "tok-a");
  record(1.0);
  http.answer = HttpAnswer{500, std::nullopt};
  ASSERT_FALSE(stop_record(state, http, kApi));
  ASSERT_EQ(unsent().size(), 1u);
  logout(state);
  EXPECT_EQ(unsent(), json::array()) << "logged out, nobody's list shows it";
  log_in("bob@example.test", "tok-b");
  EXPECT_EQ(unsent(), json::array());
  // To another account the meeting looks as if it did not exist: the answer is the one for an
  // unknown id.
  EXPECT_EQ(send_unsent(state, http, kApi, 1), failure(user_text(CommandFailure::kUnsentNotFound)));
  EXPECT_EQ(discard_unsent(state, 1), failure(user_text(CommandFailure::kUnsentNotFound)));

  // Alice starts a meeting and leaves it running; Bob's stop keeps it for her, unsent.
  logout(state);
  log_in("alice@example.test", "tok-a");
  record(1.0);
  logout(state);
  log_in("bob@example.test", "tok-b");
  // The meeting belongs to the account that was logged in when the recording started, so Bob's
  // valid token is not used to upload it.
  EXPECT_EQ(stop_record(state, http, kApi), failure(user_text(CommandFailure::kOtherAccount)));
  EXPECT_EQ(unsent(), json::array());
  EXPECT_EQ(uploads(), (std::vector<std::string>{"Bearer tok-a"})) << "only Alice's first attempt went out";

  // One recorded with nobody logged in is anyone's to send.
  logout(state);
  record(1.0);
  EXPECT_EQ(stop_record(state, http, kApi), failure(user_text(CommandFailure::kLogInFirst)));
  log_in("bob@example.test", "tok-b");
  ASSERT_EQ(unsent().size(), 1u);
  // Ids 1 and 2 are Alice's hidden meetings, so the third one recorded gets 3: numbering is shared
  // by the accounts.
  EXPECT_EQ(unsent()[0]["id"], 3);
  http.answer = HttpAnswer{201, "{}"};
  EXPECT_TRUE(send_unsent(state, http, kApi, 3));
  // Bob's own list is empty by now, but the quit question looks at held meetings regardless of who
  // is logged in.
  EXPECT_TRUE(quitting_loses_a_meeting(state)) << "Alice's two are still held";

  // Alice, back in another session (the same address in another case), sees and sends both.
  logout(state);
  log_in("ALICE@example.test  ", "tok-a2");
  EXPECT_EQ(unsent().size(), 2u);
  EXPECT_TRUE(send_unsent(state, http, kApi, 1));
  EXPECT_TRUE(send_unsent(state, http, kApi, 2));
  // In order: Alice's failed stop, Bob's send of meeting 3, then Alice's sends of 1 and 2 with her
  // new token. Bob's refused stop and send left no entry.
  EXPECT_EQ(uploads(),
            (std::vector<std::string>{"Bearer tok-a", "Bearer tok-b", "Bearer tok-a2", "Bearer tok-a2"}));
  EXPECT_FALSE(quitting_loses_a_meeting(state));
}

TEST_F(UnsentMeetingsTest, ACancelledSendKeepsTheMeetingToBeSentAgain) {
  *state.token.lock() = "tok";
  record(1.0);
  http.answer = HttpAnswer{500, std::nullopt};
  ASSERT_FALSE(stop_record(state, http, kApi));
  // Meeting 1 is held but not being sent, which is no error; only an id that is not in the list
  // fails.
  EXPECT_EQ(cancel_send(state, 1), CommandResult(nullptr)) << "nothing to stop: no failure";
  EXPECT_EQ(cancel_send(state, 9), failure(user_text(CommandFailure::kUnsentNotFound)));

  // As the transport does: the request's token, once stopped, ends the exchange.
  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_FALSE(req.cancel.stop_requested());
    EXPECT_EQ(cancel_send(state, 1), CommandResult(nullptr));
    EXPECT_TRUE(req.cancel.stop_requested());
    return std::unexpected(cancelled_error(req.url));
  };
  const std::string cancelled = "Ошибка загрузки: " + cancelled_error(std::string(kApi) + "/meetings");
  EXPECT_EQ(send_unsent(state, http, kApi, 1), failure(cancelled));
  // A cancelled exchange reaches the command as a transport error too, yet the state is "failed"
  // and not "waiting": the user ended it, so it is not waiting for the network.
  EXPECT_EQ(
      unsent(),
      json::array(
          {{{"id", 1}, {"seconds", 1.0}, {"error", cancelled}, {"state", "failed"}, {"line", cancelled}}}));

  // The next send starts with a token of its own.
  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_FALSE(req.cancel.stop_requested());
    return HttpAnswer{201, "{}"};
  };
  EXPECT_EQ(send_unsent(state, http, kApi, 1), CommandResult(json::object()));
  EXPECT_EQ(unsent(), json::array());
}

// The page's button beside the progress bar: whichever upload the bar shows, a stop's or a held
// meeting's, ends and its meeting is kept to be sent again.
TEST_F(UnsentMeetingsTest, CancellingTheNewestUploadKeepsAStoppedMeeting) {
  *state.token.lock() = "tok";
  EXPECT_EQ(cancel_upload(state), CommandResult(nullptr)) << "nothing in flight: no failure";
  record(1.0);
  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_FALSE(req.cancel.stop_requested());
    // No id is passed: the newest upload in flight is the one stopped, here the upload made by
    // stop_record.
    EXPECT_EQ(cancel_upload(state), CommandResult(nullptr));
    EXPECT_TRUE(req.cancel.stop_requested());
    return std::unexpected(cancelled_error(req.url));
  };
  const std::string cancelled = "Ошибка загрузки: " + cancelled_error(std::string(kApi) + "/meetings");
  EXPECT_EQ(stop_record(state, http, kApi), failure(cancelled));
  // The cancelled stop is treated like a failed upload, so the finished file is kept and can be
  // sent below.
  ASSERT_EQ(unsent().size(), 1u);

  http.on_send = [&](const HttpRequest& req) -> HttpOutcome {
    EXPECT_FALSE(req.cancel.stop_requested()) << "a new upload is not stopped by the old cancel";
    return HttpAnswer{201, "{}"};
  };
  EXPECT_EQ(send_unsent(state, http, kApi, 1), CommandResult(json::object()));
  EXPECT_EQ(unsent(), json::array());
}

TEST_F(UnsentMeetingsTest, AMeetingIsInHandFromStartUntilSentOrKept) {
  EXPECT_FALSE(quitting_loses_a_meeting(state));
  *state.token.lock() = "tok";
  record(1.0);
  EXPECT_TRUE(quitting_loses_a_meeting(state));
  std::vector<bool> during_upload;
  http.on_send = [&](const HttpRequest&) -> HttpOutcome {
    // Copied here, in the middle of the upload, because the list has grown by the time stop_record
    // returns.
    during_upload = inhibitor.wishes();
    EXPECT_TRUE(quitting_loses_a_meeting(state));
    return HttpAnswer{500, std::nullopt};
  };
  ASSERT_FALSE(stop_record(state, http, kApi));
  EXPECT_EQ(during_upload, (std::vector<bool>{false, true})) << "held from the start through the upload";
  // The closing false comes once the stop has failed and the file is merely held: sleep is allowed
  // again, though quitting would still lose the meeting.
  EXPECT_EQ(inhibitor.wishes(), (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(state.activity.busy());
  EXPECT_TRUE(quitting_loses_a_meeting(state)) << "an unsent meeting is held";

  // While on_send is set, its result is used instead of http.answer, so it is cleared for the 201
  // to take effect.
  http.on_send = nullptr;
  http.answer = HttpAnswer{201, "{}"};
  EXPECT_TRUE(send_unsent(state, http, kApi, 1));
  // The resend adds its own true and false pair: sleep is held off for the length of the send
  // only.
  EXPECT_EQ(inhibitor.wishes(), (std::vector<bool>{false, true, false, true, false}));
  EXPECT_FALSE(quitting_loses_a_meeting(state));
}

}  // namespace
}  // namespace talko
