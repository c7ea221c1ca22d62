#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_executor.hpp"
#include "fakes/fake_http_transport.hpp"
#include "fakes/fake_url_opener.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/command_table.hpp"
#include "lib/commands.hpp"
#include "support/eventually.hpp"

namespace talko {
namespace {

using nlohmann::json;

class DispatcherTest : public ::testing::Test {
 protected:
  // A recording left running would detach threads that outlive this fixture's fake backend.
  void TearDown() override { testing::finish_recording_left_running(state); }

  // Dispatches and returns the answer if it came before dispatch returned.
  std::optional<CommandResult> call(std::string_view cmd, json args = json::object()) {
    std::optional<CommandResult> answer;
    dispatcher.dispatch(cmd, args, [&answer](CommandResult r) { answer = std::move(r); });
    return answer;
  }
  // Dispatches a command that answers from a worker, runs that worker, and returns its answer.
  CommandResult call_async(std::string_view cmd, testing::ManualExecutor& worker,
                           json args = json::object()) {
    std::optional<CommandResult> answer;
    dispatcher.dispatch(cmd, args, [&answer](CommandResult r) { answer = std::move(r); });
    EXPECT_FALSE(answer.has_value()) << cmd << " answered before its task ran";
    worker.run_all();
    EXPECT_TRUE(answer.has_value()) << cmd << " never answered";
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
  CommandResult start() { return call_async("start_record", recordings); }
  CommandResult stop() { return call_async("stop_record", recordings); }

  AppState state;
  testing::FakeAudioBackend audio;
  testing::FakeHttpTransport http;
  testing::RecordingUrlOpener urls;
  testing::ManualExecutor network;
  testing::ManualExecutor recordings;
  CommandContext context{state, audio, http, urls, network, recordings, "https://localhost:1/api"};
  Dispatcher dispatcher{context};
};

TEST_F(DispatcherTest, FreshStateIsLoggedOutAndIdle) {
  EXPECT_EQ(call("is_logged_in"), CommandResult(false));
  EXPECT_EQ(call("is_recording"), CommandResult(false));
}

TEST_F(DispatcherTest, NamesAreMatchedExactly) {
  for (const char* name : {"Login", "IS_LOGGED_IN", "is_logged_in ", "", "stop-record", "startRecord"}) {
    auto answer = call(name);
    ASSERT_TRUE(answer.has_value()) << name;
    ASSERT_FALSE(answer->has_value()) << name;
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
  EXPECT_TRUE(urls.opened.empty());
  EXPECT_EQ(audio.opened, 0);
}

TEST_F(DispatcherTest, UnknownKeysAndNullArgumentsAreAccepted) {
  EXPECT_EQ(call("is_logged_in", {{"extra", 1}}), CommandResult(false));
  EXPECT_EQ(call("logout", nullptr), CommandResult(nullptr));
}

TEST_F(DispatcherTest, LogoutEmptiesTheTokenAndLeavesTheRecording) {
  *state.token.lock() = "tok";
  EXPECT_EQ(call("is_logged_in"), CommandResult(true));
  ASSERT_EQ(start(), CommandResult(nullptr));
  EXPECT_EQ(call("logout"), CommandResult(nullptr));
  EXPECT_EQ(call("is_logged_in"), CommandResult(false));
  EXPECT_EQ(call("is_recording"), CommandResult(true));
  EXPECT_EQ(call("logout"), CommandResult(nullptr));  // already logged out: nothing changes
}

TEST_F(DispatcherTest, SecondStartIsRefusedAndKeepsTheFirstRecording) {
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

TEST_F(DispatcherTest, StopWithoutRecordingAnswersAtOnce) {
  EXPECT_EQ(call("stop_record"), CommandResult(std::unexpected(std::string("Запись не идёт"))));
}

// The window's thread never waits on the sound server: choosing the microphone happens on the
// start's own worker, and meanwhile the slot answers for itself.
TEST_F(DispatcherTest, StartClaimsTheSlotAndAnswersOnceTheRecordingExists) {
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
TEST_F(DispatcherTest, StopEndsTheCaptureAtOnceAndUploadsOnItsOwnWorker) {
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

TEST_F(DispatcherTest, StopWhenLoggedOutDropsTheRecordingBeforeTheLengthCheck) {
  ASSERT_EQ(start(), CommandResult(nullptr));
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Сначала войдите в аккаунт"))));
  EXPECT_EQ(call("is_recording"), CommandResult(false));
  EXPECT_EQ(audio.open_now, 0);
  EXPECT_EQ(call("stop_record"), CommandResult(std::unexpected(std::string("Запись не идёт"))));
}

TEST_F(DispatcherTest, UnsentMeetingIsSentOnItsOwnWorkerAndASecondSendIsRefusedAtOnce) {
  ASSERT_EQ(start(), CommandResult(nullptr));
  ASSERT_TRUE(audio.both_streams_open());
  std::vector<float> second(48000, 0.5f);
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span<const float>(second))));
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Сначала войдите в аккаунт"))));
  const json list = call("unsent_meetings")->value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["error"], "Сначала войдите в аккаунт");

  *state.token.lock() = "tok";
  for (int i = 0; i < 4; ++i) {
    dispatcher.dispatch("login", {{"email", "a"}, {"password", "b"}}, [](CommandResult) {});
  }
  std::optional<CommandResult> first;
  dispatcher.dispatch("send_unsent", {{"id", list[0]["id"]}},
                      [&first](CommandResult r) { first = std::move(r); });
  EXPECT_FALSE(first.has_value());
  ASSERT_EQ(recordings.tasks.size(), 1u) << "not queued behind the logins";
  EXPECT_EQ(call("send_unsent", {{"id", list[0]["id"]}}),
            CommandResult(std::unexpected(std::string("Отправка уже идёт"))));
  EXPECT_EQ(call("discard_unsent", {{"id", 99}}),
            CommandResult(std::unexpected(std::string("Неотправленная встреча не найдена"))));
  http.answer = HttpAnswer{201, "{}"};
  recordings.run_all();
  EXPECT_EQ(first, CommandResult(json::object()));
  EXPECT_EQ(call("unsent_meetings"), CommandResult(json::array()));
  EXPECT_EQ(call("upload_progress"), CommandResult(nullptr));
}

TEST_F(DispatcherTest, RecordingStatusFollowsTheSlotAndAnswersWhileStartsAndStopsAreInFlight) {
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
TEST_F(DispatcherTest, RecordingStatusSaysWhichSourceIsAProblemAndInWhichWords) {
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

TEST_F(DispatcherTest, PauseAndResumeAnswerAtOnceAndShowInTheStatus) {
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
TEST_F(DispatcherTest, QuietAsksInTheStatusAndKeepRecordingCountsAnew) {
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
TEST_F(DispatcherTest, RecordingStatusNeverWaitsOnAHangingSoundServer) {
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

TEST_F(DispatcherTest, OpenUrlPassesOnlyWebMailAndPhoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://talko.ru/app", true},
      {"http://example.org/", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:team@talko.ru", true},
      {"tel:+79990000000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"https://", false},
      {"", false},
      {"smb://host/share", false},
      {" https://talko.ru", false},
  };
  for (const auto& [url, opened] : cases) {
    urls.opened.clear();
    EXPECT_EQ(call("open_url", {{"url", url}}), CommandResult(nullptr)) << url;
    EXPECT_EQ(urls.opened.size(), opened ? 1u : 0u) << url;
  }
}

TEST_F(DispatcherTest, StopRightAfterStartIsTooShort) {
  ASSERT_EQ(start(), CommandResult(nullptr));
  *state.token.lock() = "tok";
  auto answer = stop();
  EXPECT_FALSE(answer.has_value());  // too short: nothing was captured
  EXPECT_EQ(answer.error(), "Запись слишком короткая");
}

// Commands race from several threads here; the TSan build runs this too.
TEST_F(DispatcherTest, RacingStartsMakeExactlyOneRecording) {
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

TEST_F(DispatcherTest, StopRacingWithStartLeavesAConsistentSlot) {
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
    std::function<void()> ready = [] {};
  };
  auto keep_one_unsent = [this] {
    testing::record_quiet_tone(state, audio, 1.0);
    ASSERT_FALSE(stop_record(state, http, "https://localhost:1/api").has_value());  // no session: kept
    *state.token.lock() = "tok";
  };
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
    EXPECT_TRUE(network.tasks.empty() && recordings.tasks.empty()) << "a refused call posted work";

    row.ready();
    std::optional<CommandResult> answer;
    dispatcher.dispatch(row.name, row.args, [&answer](CommandResult r) { answer = std::move(r); });
    EXPECT_EQ(answer.has_value(), row.where == Where::kAtOnce);
    EXPECT_EQ(network.tasks.size(), row.where == Where::kNetwork ? 1u : 0u);
    EXPECT_EQ(recordings.tasks.size(), row.where == Where::kRecordings ? 1u : 0u);
    network.run_all();
    recordings.run_all();
    EXPECT_TRUE(answer.has_value()) << "never answered";
    TearDown();
  }
}

TEST_F(DispatcherTest, TheCommandListIsTheTable) {
  const auto listed = call("commands");
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  ASSERT_EQ((*listed)->size(), command_table().size());
  EXPECT_EQ((**listed)[0], json::parse(R"({"name":"login","args":{"email":"string","password":"string"}})"));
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
  EXPECT_EQ(call("is_recording"), CommandResult(false));
  const json kept = call("unsent_meetings")->value();
  ASSERT_EQ(kept.size(), 1u) << "the stopped meeting was dropped";
  EXPECT_EQ(kept[0]["error"], refused.error());

  EXPECT_EQ(call("send_unsent", {{"id", kept[0]["id"]}}), refused);
  recordings.refuse = false;
  http.answer = HttpAnswer{201, "{}"};
  EXPECT_EQ(call_async("send_unsent", recordings, {{"id", kept[0]["id"]}}), CommandResult(json::object()))
      << "the refused send left the meeting claimed";
  EXPECT_EQ(call("unsent_meetings"), CommandResult(json::array()));
}

}  // namespace
}  // namespace talko
