// The recording's commands (start_record, stop_record, pause_record, resume_record,
// keep_recording, recording_status) over a fake sound server and a fake service: the slot, the
// order of the stop's checks, the status, and that neither the window's thread nor a lock waits
// on the sound server or the upload.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/commands_fixture.hpp"
#include "support/eventually.hpp"

namespace talko {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::failure;

class RecordingCommandsTest : public testing::CommandsTest {};

TEST_F(RecordingCommandsTest, SecondStartIsRefusedAndKeepsTheFirstRecording) {
  ASSERT_EQ(start(), CommandResult(nullptr));
  // Refused at once, on the caller's thread: nothing is posted.
  auto second = call("start_record");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, CommandResult(std::unexpected(std::string("Запись уже идёт"))));
  EXPECT_TRUE(recordings.tasks.empty());
  EXPECT_EQ(call("is_recording"), CommandResult(true));
  // Streams open on the capture threads, after start answers: count them once the recording
  // is over. One microphone and one system-audio stream at most, ever.
  TearDown();
  EXPECT_LE(audio.opened, 2);
  EXPECT_EQ(audio.open_now, 0);
}

TEST_F(RecordingCommandsTest, StopWithoutRecordingAnswersAtOnce) {
  EXPECT_EQ(call("stop_record"), CommandResult(std::unexpected(std::string("Запись не идёт"))));
}

// The window's thread never waits on the sound server: choosing the microphone happens on the
// start's own worker, and meanwhile the slot answers for itself.
TEST_F(RecordingCommandsTest, StartClaimsTheSlotAndAnswersOnceTheRecordingExists) {
  std::optional<CommandResult> answer;
  dispatcher.dispatch("start_record", json::object(), [&answer](CommandResult r) { answer = std::move(r); });
  EXPECT_FALSE(answer.has_value());
  EXPECT_EQ(audio.open_calls, 0) << "the sound server was asked on the caller's thread";
  EXPECT_EQ(call("is_recording"), CommandResult(false));
  EXPECT_EQ(call("start_record"), CommandResult(std::unexpected(std::string("Запись уже идёт"))));
  EXPECT_EQ(call("stop_record"), CommandResult(std::unexpected(std::string("Запись не идёт"))));
  recordings.run_all();
  EXPECT_EQ(answer, CommandResult(nullptr));
  EXPECT_EQ(call("is_recording"), CommandResult(true));
}

// Hung logins fill the network pool; a meeting's stop neither queues behind them nor waits for
// a worker to end its capture.
TEST_F(RecordingCommandsTest, StopEndsTheCaptureAtOnceAndUploadsOnItsOwnWorker) {
  *state.token.lock() = "tok";
  ASSERT_EQ(start(), CommandResult(nullptr));
  for (int i = 0; i < 4; ++i) {
    dispatcher.dispatch("login", {{"email", "a"}, {"password", "b"}}, [](CommandResult) {});
  }
  std::optional<CommandResult> answer;
  dispatcher.dispatch("stop_record", json::object(), [&answer](CommandResult r) { answer = std::move(r); });
  EXPECT_EQ(call("is_recording"), CommandResult(false));
  EXPECT_EQ(network.tasks.size(), 4u);
  ASSERT_EQ(recordings.tasks.size(), 1u);
  recordings.run_all();
  EXPECT_EQ(answer, CommandResult(std::unexpected(std::string("Запись слишком короткая"))));
  EXPECT_EQ(audio.open_now, 0);
}

TEST_F(RecordingCommandsTest, StopWhenLoggedOutDropsTheRecordingBeforeTheLengthCheck) {
  ASSERT_EQ(start(), CommandResult(nullptr));
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Сначала войдите в аккаунт"))));
  EXPECT_EQ(call("is_recording"), CommandResult(false));
  EXPECT_EQ(audio.open_now, 0);
  EXPECT_EQ(call("stop_record"), CommandResult(std::unexpected(std::string("Запись не идёт"))));
}

TEST_F(RecordingCommandsTest, StopRightAfterStartIsTooShort) {
  ASSERT_EQ(start(), CommandResult(nullptr));
  *state.token.lock() = "tok";
  auto answer = stop();
  EXPECT_FALSE(answer.has_value());  // too short: nothing was captured
  EXPECT_EQ(answer.error(), "Запись слишком короткая");
}

TEST_F(RecordingCommandsTest, RecordingStatusFollowsTheSlotAndAnswersWhileStartsAndStopsAreInFlight) {
  EXPECT_EQ(call("recording_status"), CommandResult(nullptr));
  EXPECT_FALSE(call("recording_status", json::array())->has_value()) << "arguments follow the common rule";

  // Each answer comes before dispatch returns, whatever is queued on the workers.
  std::optional<CommandResult> started;
  dispatcher.dispatch("start_record", json::object(),
                      [&started](CommandResult r) { started = std::move(r); });
  EXPECT_EQ(call("recording_status"), CommandResult(nullptr)) << "a claimed slot is no recording yet";
  recordings.run_all();
  ASSERT_EQ(started, CommandResult(nullptr));

  auto answer = call("recording_status");
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  const json& status = **answer;
  EXPECT_TRUE(status["seconds"].is_number());
  EXPECT_GE(status["seconds"].get<double>(), 0.0);
  for (const char* source : {"mic", "system"}) {
    EXPECT_EQ(status[source]["state"], "ok") << source;
    EXPECT_EQ(status[source]["level"], -100.0) << source;
  }
  EXPECT_EQ(status["echo"], "none");

  std::optional<CommandResult> stopped;
  dispatcher.dispatch("stop_record", json::object(), [&stopped](CommandResult r) { stopped = std::move(r); });
  EXPECT_EQ(call("recording_status"), CommandResult(nullptr)) << "the stopped meeting is no longer live";
  recordings.run_all();
  EXPECT_TRUE(stopped.has_value());
}

// The page keeps no list of which source states are a problem: the status says so per source,
// in the words of the one table the notifications take theirs from.
TEST_F(RecordingCommandsTest, RecordingStatusSaysWhichSourceIsAProblemAndInWhichWords) {
  using namespace std::chrono_literals;
  const auto source = [this](const char* which) { return (**call("recording_status"))[which]; };
  ASSERT_EQ(start(), CommandResult(nullptr));
  ASSERT_TRUE(audio.both_streams_open());
  EXPECT_EQ(source("mic"), json({{"state", "ok"}, {"level", -100.0}, {"problem", false}}));
  // Nothing heard for long: the microphone is a warning, quiet system audio is not.
  audio.fake_clock.advance(kSilenceLimit + 1s);
  EXPECT_EQ(source("mic"), json({{"state", "silent"},
                                 {"level", -100.0},
                                 {"problem", true},
                                 {"warning", "Микрофон не слышно — проверьте, что он включён"}}));
  EXPECT_EQ(source("system")["problem"], false);
  EXPECT_FALSE(source("system").contains("warning"));
  ASSERT_EQ(stop(), CommandResult(std::unexpected("Сначала войдите в аккаунт")));

  // Neither could be opened: no microphone is not a muted one.
  audio.fail_mic = audio.fail_system = true;
  ASSERT_EQ(start(), CommandResult(nullptr));
  EXPECT_TRUE(testing::eventually([&] { return source("mic")["state"] == "none"; }));
  EXPECT_TRUE(testing::eventually([&] { return source("system")["state"] == "none"; }));
  EXPECT_EQ(source("mic")["warning"], "Микрофон не найден — запись идёт без него");
  EXPECT_EQ(source("system")["warning"], "Звук компьютера не записывается");
  EXPECT_EQ(source("system")["problem"], true);
}

TEST_F(RecordingCommandsTest, PauseAndResumeAnswerAtOnceAndShowInTheStatus) {
  for (const char* cmd : {"pause_record", "resume_record"})
    EXPECT_EQ(call(cmd), CommandResult(std::unexpected("Запись не идёт")));
  ASSERT_EQ(start(), CommandResult(nullptr));
  EXPECT_EQ((**call("recording_status"))["paused"], false);
  // Twice in a row changes nothing more than once.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("pause_record"), CommandResult(nullptr));
  EXPECT_EQ((**call("recording_status"))["paused"], true);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("resume_record"), CommandResult(nullptr));
  EXPECT_EQ((**call("recording_status"))["paused"], false);
  // A stop while paused stops as ever.
  EXPECT_EQ(call("pause_record"), CommandResult(nullptr));
  EXPECT_EQ(stop(), CommandResult(std::unexpected("Сначала войдите в аккаунт")));
  EXPECT_EQ(call("pause_record"), CommandResult(std::unexpected("Запись не идёт")));
}

// A recording nobody is heard in asks, in words with this build's time, whether the meeting is
// over; "go on" (keep_recording) takes the question away and the quiet counts anew from there.
TEST_F(RecordingCommandsTest, QuietAsksInTheStatusAndKeepRecordingCountsAnew) {
  using namespace std::chrono_literals;
  EXPECT_EQ(call("keep_recording"), CommandResult(std::unexpected("Запись не идёт")));
  state.limits = {.quiet_prompt = 2s, .quiet_stop = 60s, .length_warning = 3600s, .max_length = 3600s};
  ASSERT_EQ(start(), CommandResult(nullptr));
  const auto status = [this] { return **call("recording_status"); };
  audio.fake_clock.advance(1900ms);
  EXPECT_EQ(status()["quiet_prompt"], false);
  EXPECT_FALSE(status().contains("quiet_question"));
  audio.fake_clock.advance(200ms);
  EXPECT_EQ(status()["quiet_prompt"], true);
  EXPECT_EQ(status()["quiet_question"], "Похоже, встреча закончилась: 2 секунды тишины");
  EXPECT_EQ(call("keep_recording"), CommandResult(nullptr));
  EXPECT_EQ(status()["quiet_prompt"], false);
  audio.fake_clock.advance(1900ms);
  EXPECT_EQ(status()["quiet_prompt"], false) << "the quiet counts from the \"go on\"";
  audio.fake_clock.advance(200ms);
  EXPECT_EQ(status()["quiet_prompt"], true);
}

// A sound server that hangs while a start chooses the microphone, or while the microphone
// thread opens its stream, holds up neither the window's thread nor the status.
TEST_F(RecordingCommandsTest, RecordingStatusNeverWaitsOnAHangingSoundServer) {
  class Hanging final : public AudioBackend {
   public:
    explicit Hanging(AudioBackend& inner) : inner_(inner) {}
    MicSetup select_mic() override {
      in_select.count_down();
      release_select.wait();
      return inner_.select_mic();
    }
    std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup&, MicBlockHandler,
                                                                      StreamErrorHandler, SourceEventHandler,
                                                                      std::stop_token stop) override {
      // Hangs until the recording's stop, as a stuck server does.
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      return nullptr;
    }
    std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler b,
                                                                         SourceEventHandler e,
                                                                         std::stop_token stop) override {
      return inner_.open_system(std::move(b), std::move(e), std::move(stop));
    }
    std::latch in_select{1};
    std::latch release_select{1};

   private:
    AudioBackend& inner_;
  } hanging(audio);
  testing::ManualExecutor starts;
  Dispatcher d({state, hanging, http, urls, network, starts, "https://localhost:1/api"});
  auto status_now = [&d] {
    std::optional<CommandResult> answer;
    d.dispatch("recording_status", json::object(), [&answer](CommandResult r) { answer = std::move(r); });
    return answer;
  };

  std::optional<CommandResult> started;
  d.dispatch("start_record", json::object(), [&started](CommandResult r) { started = std::move(r); });
  std::jthread worker([&starts] { starts.run_all(); });
  hanging.in_select.wait();
  EXPECT_EQ(status_now(), CommandResult(nullptr));
  hanging.release_select.count_down();
  worker.join();
  ASSERT_EQ(started, CommandResult(nullptr));

  // The microphone thread is stuck opening its stream; the status still answers at once.
  const auto answer = status_now();
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_EQ((**answer)["mic"]["state"], "ok");
  // Ended here: its microphone thread is still inside this test's backend.
  testing::finish_recording_left_running(state);
}

// Commands race from several threads here; the TSan build runs this too.
TEST_F(RecordingCommandsTest, RacingStartsMakeExactlyOneRecording) {
  std::vector<CommandResult> answers(4);
  {
    std::vector<std::jthread> threads;
    for (auto& a : answers) {
      threads.emplace_back([this, &a] {
        dispatcher.dispatch("start_record", json::object(), [&a](CommandResult r) { a = r; });
      });
    }
  }
  // Only the start that claimed the slot posted its task.
  EXPECT_EQ(recordings.tasks.size(), 1u);
  recordings.run_all();
  int started = 0;
  for (const auto& a : answers) {
    if (a.has_value()) {
      ++started;
    } else {
      EXPECT_EQ(a.error(), "Запись уже идёт");
    }
  }
  EXPECT_EQ(started, 1);
}

TEST_F(RecordingCommandsTest, StopRacingWithStartLeavesAConsistentSlot) {
  *state.token.lock() = "tok";
  ASSERT_EQ(start(), CommandResult(nullptr));
  CommandResult stopped, started;
  {
    std::jthread stopper([&] { stopped = stop_record(state, http, "https://localhost:1/api"); });
    std::jthread starter(
        [&] { dispatcher.dispatch("start_record", json::object(), [&](CommandResult r) { started = r; }); });
  }
  recordings.run_all();
  // Whichever order the two took the slot in, the stop got the first recording (too short to
  // send), and the start either found the slot empty and began anew, or was refused.
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "Запись слишком короткая");
  if (!started.has_value()) {
    EXPECT_EQ(started.error(), "Запись уже идёт");
  }
  EXPECT_EQ(call("is_recording"), CommandResult(started.has_value()));
}

TEST_F(RecordingCommandsTest, StopUploadsTheMixWithTheTokenAndAnswersTheServicesJson) {
  *state.token.lock() = "tok";
  record(0.75);
  const json meeting = {{"id", "m-1"}, {"status", "processing"}};
  http.answer = HttpAnswer{201, meeting.dump()};
  EXPECT_EQ(stop_record(state, http, kApi), CommandResult(meeting));

  const auto seen = http.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request.url, "https://svc.test/api/meetings");
  EXPECT_EQ(seen[0].request.headers.front().value, "Bearer tok");
  const std::string& wav = seen[0].form_contents.at(0);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.size(), 44u + 2u * 36000u) << "0.75 s at 48 kHz, 16-bit mono";
}

TEST_F(RecordingCommandsTest, SlotIsFreeAndTokenUnlockedWhileTheUploadIsInFlight) {
  *state.token.lock() = "tok";
  record(1.0);
  bool slot_free = false;
  bool token_free = false;
  http.on_send = [&](const HttpRequest&) -> HttpOutcome {
    slot_free = finishes_promptly([&] { EXPECT_EQ(is_recording(state), CommandResult(false)); });
    // A logout here does not stop an upload that already copied the token.
    token_free = finishes_promptly([&] { logout(state); });
    return HttpAnswer{201, "{}"};
  };
  EXPECT_EQ(stop_record(state, http, kApi), CommandResult(json::object()));
  EXPECT_TRUE(slot_free) << "is_recording waited for the upload";
  EXPECT_TRUE(token_free) << "logout waited for the upload";
  EXPECT_EQ(http.seen().at(0).request.headers.front().value, "Bearer tok");
  EXPECT_EQ(is_logged_in(state), CommandResult(false));
}

TEST_F(RecordingCommandsTest, NextRecordingCanStartWhileTheUploadIsInFlight) {
  *state.token.lock() = "tok";
  record(1.0);
  http.on_send = [&](const HttpRequest&) -> HttpOutcome {
    EXPECT_TRUE(finishes_promptly([&] { EXPECT_EQ(start_record(state, audio), CommandResult(nullptr)); }));
    return HttpAnswer{201, "{}"};
  };
  EXPECT_EQ(stop_record(state, http, kApi), CommandResult(json::object()));
  EXPECT_EQ(is_recording(state), CommandResult(true));
}

TEST_F(RecordingCommandsTest, ExpiredSessionKeepsTheTokenAndTheMeetingUnsent) {
  *state.token.lock() = "tok";
  record(1.0);
  http.answer = HttpAnswer{401, std::nullopt};
  EXPECT_EQ(stop_record(state, http, kApi), failure("Сессия истекла — войдите заново"));
  EXPECT_EQ(is_logged_in(state), CommandResult(true));
  EXPECT_EQ(stop_record(state, http, kApi), failure("Запись не идёт"));
  EXPECT_EQ(http.seen().size(), 1u) << "a stop sends its recording once";
  EXPECT_EQ(unsent_meetings(state).value().size(), 1u);
}

TEST_F(RecordingCommandsTest, StopChecksInOrderAndSendsNothingItMustNot) {
  struct Case {
    const char* what;
    const char* token;
    double seconds;  // < 0: no recording
    CommandResult expected;
  };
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
    EXPECT_EQ(is_recording(state), CommandResult(false)) << c.what;
    EXPECT_TRUE(http.seen().empty()) << c.what << ": a request went out";
  }
}

TEST_F(RecordingCommandsTest, UnreachableServiceKeepsTheMeetingUnsent) {
  *state.token.lock() = "tok";
  record(1.0);
  http.answer = std::unexpected(std::string("error sending request for url (https://svc.test/api/meetings)"));
  EXPECT_EQ(stop_record(state, http, kApi),
            failure("Ошибка загрузки: error sending request for url (https://svc.test/api/meetings)"));
  EXPECT_EQ(stop_record(state, http, kApi), failure("Запись не идёт"));
  EXPECT_EQ(unsent_meetings(state).value().size(), 1u);
}

}  // namespace
}  // namespace talko
