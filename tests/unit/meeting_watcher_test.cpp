// The meeting's watch as every front end runs it: at its longest a meeting is stopped once,
// through the front end's own stop, whose answer comes from a worker thread, and the user is told
// how the send went; a failed send keeps the meeting.
#include "lib/meeting_watcher.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_executor.hpp"
#include "fakes/fake_http_transport.hpp"
#include "fakes/fake_url_opener.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/dispatcher.hpp"
#include "lib/thread_per_task_executor.hpp"
#include "support/eventually.hpp"

namespace talko {
namespace {

using namespace std::chrono_literals;

TEST(MeetingWatcher, AtItsLongestStopsOnceThroughTheFrontEndAndTellsHowTheSendWent) {
  struct Case {
    HttpOutcome answer;
    std::string told;
    std::size_t kept;
  };
  const Case cases[] = {
      {HttpAnswer{201, "{}"},
       "Запись остановлена: достигнута максимальная длина 5 с|Встреча отправлена в Talko.", 0},
      {HttpAnswer{503, ""},
       "Запись остановлена: достигнута максимальная длина 5 с|Talko вернула ошибку (503 Service Unavailable) "
       "— "
       "встреча осталась неотправленной",
       1},
  };
  for (const Case& c : cases) {
    AppState state;
    state.limits = {.quiet_prompt = MeetingLimits::kNever,
                    .quiet_stop = MeetingLimits::kNever,
                    .length_warning = 3s,
                    .max_length = 5s};
    *state.token.lock() = "tok";
    testing::FakeAudioBackend audio;
    testing::FakeHttpTransport http;
    http.answer = c.answer;
    testing::RecordingUrlOpener urls;
    testing::ManualExecutor network;

    std::mutex mutex;
    std::vector<std::string> told;  // "title|text", under mutex
    int stops = 0;
    Dispatcher* dispatcher = nullptr;
    MeetingWatcher watcher(
        state,
        [&](Reply done) {
          ++stops;
          dispatcher->dispatch("stop_record", nlohmann::json::object(), std::move(done));
        },
        [&](const SourceAlert& alert, MeetingWatcher::Notice notice) {
          std::lock_guard lock(mutex);
          told.push_back((notice == MeetingWatcher::Notice::kStopped ? "stopped: " : "") + alert.summary +
                         "|" + alert.body);
        });
    // Declared after the watcher, so its stop has ended before the watcher goes, as in a program.
    ThreadPerTaskExecutor recordings;
    Dispatcher commands({state, audio, http, urls, network, recordings, "https://localhost:1/api"});
    dispatcher = &commands;
    const auto told_now = [&] {
      std::lock_guard lock(mutex);
      return told;
    };

    ASSERT_EQ(start_record(state, audio), CommandResult(nullptr));
    ASSERT_TRUE(audio.both_streams_open());
    EXPECT_EQ(watcher.look(false).recording, true);
    audio.fake_clock.advance(3100ms);
    watcher.look(false);
    ASSERT_EQ(told_now().size(), 1u);
    EXPECT_TRUE(told_now()[0].starts_with("Запись идёт уже 3 секунды|")) << told_now()[0];
    audio.fake_clock.advance(1900ms);
    std::vector<float> heard(5 * 48000, 0.25f);
    ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span<const float>(heard))));
    watcher.look(false);
    EXPECT_EQ(stops, 1);
    // The stop took the meeting at once; looked at again while it is sent, and after: it is not
    // asked again.
    EXPECT_EQ(watcher.look(false).recording, false);
    EXPECT_TRUE(testing::eventually([&] { return told_now().size() == 2; })) << "the outcome never told";
    watcher.look(false);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(told_now().back(), "stopped: " + c.told);
    EXPECT_EQ(state.unsent.size(), c.kept);
  }
}

}  // namespace
}  // namespace talko
