#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_executor.hpp"
#include "fakes/fake_http_transport.hpp"
#include "fakes/fake_url_opener.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/commands.hpp"
#include "lib/dispatcher.hpp"

namespace talko::testing {

inline CommandResult failure(const char* text) { return std::unexpected(std::string(text)); }

// The commands over fakes of the sound server, the service, the address opener and the workers:
// either through a dispatcher, as a front end calls them (call, call_async, start, stop), or
// their bodies directly on `state`, `audio` and `http` (with kApi). The workers are manual: a
// test sees exactly when an asynchronous command answers.
class CommandsTest : public ::testing::Test {
 protected:
  // A recording left running would detach threads that outlive this fixture's fake backend.
  void TearDown() override { finish_recording_left_running(state); }

  // Dispatches and returns the answer if it came before dispatch returned.
  std::optional<CommandResult> call(std::string_view cmd, nlohmann::json args = nlohmann::json::object()) {
    std::optional<CommandResult> answer;
    dispatcher.dispatch(cmd, args, [&answer](CommandResult r) { answer = std::move(r); });
    return answer;
  }
  // Dispatches a command that answers from a worker, runs that worker, and returns its answer.
  CommandResult call_async(std::string_view cmd, ManualExecutor& worker,
                           nlohmann::json args = nlohmann::json::object()) {
    std::optional<CommandResult> answer;
    dispatcher.dispatch(cmd, args, [&answer](CommandResult r) { answer = std::move(r); });
    EXPECT_FALSE(answer.has_value()) << cmd << " answered before its task ran";
    worker.run_all();
    EXPECT_TRUE(answer.has_value()) << cmd << " never answered";
    return answer.value_or(std::unexpected(std::string("no answer")));
  }
  CommandResult start() { return call_async("start_record", recordings); }
  CommandResult stop() { return call_async("stop_record", recordings); }

  // Starts a recording through the body and feeds it `seconds` of a quiet tone.
  void record(double seconds) { record_quiet_tone(state, audio, seconds); }

  // Runs fn on another thread and answers whether it finished within a second. A command that
  // waited for the request in flight would not.
  template <class Fn>
  static bool finishes_promptly(Fn fn) {
    auto done = std::async(std::launch::async, fn);
    return done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  }

  static constexpr std::string_view kApi = "https://svc.test/api";

  AppState state;
  FakeAudioBackend audio;
  FakeHttpTransport http;
  RecordingUrlOpener urls;
  ManualExecutor network;
  ManualExecutor recordings;
  CommandContext context{state, audio, http, urls, network, recordings, "https://localhost:1/api"};
  Dispatcher dispatcher{context};
};

}  // namespace talko::testing
