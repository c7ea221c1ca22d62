// login and stop_record end to end over the real client and service, with a fake microphone.
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/recording_helpers.hpp"
#include "lib/commands.hpp"
#include "protocol_fixture.hpp"

namespace talko::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so every test starts with its own state and fake
// microphone, beside the service and transport that the base class sets up.
class CommandsProtocol : public ProtocolTest {
 protected:
  // Runs even when an ASSERT ended the test early, and while state, audio, http and service are
  // still alive.
  void TearDown() override { finish_recording_left_running(state); }

  // Goes over the wire like any other request, so it is the first entry in service->requests() and
  // the counts below include it.
  CommandResult log_in() {
    return login(state, *http, service->api_base(), service->demo_email(), service->demo_password());
  }
  CommandResult stop() { return stop_record(state, *http, service->api_base()); }

  // Feeds one block of equal samples, which fixes the length: 48000 samples make 1.0 second, 30000
  // make 0.625. It returns void because ASSERT macros need that.
  void record_constant(float level, std::size_t samples) {
    ASSERT_EQ(start_record(state, audio), CommandResult(nullptr));
    ASSERT_TRUE(audio.both_streams_open());
    std::vector<float> block(samples, level);
    ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span<const float>(block))));
  }

  AppState state;
  FakeAudioBackend audio;
};

TEST_F(CommandsProtocol, LoginRecordStopStoresTheMeetingInTheService) {
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  EXPECT_EQ(is_logged_in(state), CommandResult(true));
  record_constant(0.5f, 48000);
  auto answer = stop();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string id = (*answer)["id"];
  EXPECT_EQ((*answer)["duration_seconds"], 1.0);

  // The service names the stored file after the id it answered with. Its data directory goes away
  // with the service object, so the file is read while the fixture still holds it.
  std::ifstream in(service->data_dir() + "/" + id + ".wav", std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), {}};
  // A 44-byte WAV header plus 48000 samples of two bytes. Stopping here on a mismatch also keeps
  // the loop below, which reads bytes in pairs, inside the string.
  ASSERT_EQ(stored.size(), 44u + 96000u);
  EXPECT_EQ(stored.substr(0, 4), "RIFF");
  // 0.5 in 16 bits, little-endian, in every sample.
  const auto s = static_cast<std::int16_t>(0.5f * 32767.0f);
  // 0.5 * 32767 is 16383.5, cut to 16383 or 0x3FFF, so each pair must read FF 3F. The casts to
  // unsigned matter because a plain char holding FF may compare as -1.
  for (std::size_t i = 44; i < stored.size(); i += 2) {
    ASSERT_EQ(static_cast<std::uint8_t>(stored[i]), static_cast<std::uint8_t>(s & 0xFF)) << i;
    ASSERT_EQ(static_cast<std::uint8_t>(stored[i + 1]), static_cast<std::uint8_t>(s >> 8)) << i;
  }
}

TEST_F(CommandsProtocol, ExpiredSessionEndsTheSessionAndNothingIsResent) {
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  record_constant(0.1f, 30000);
  service->script({{"match", "/api/meetings"}, {"status", 401}, {"body", "{}"}});
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Сессия истекла — войдите заново"))));
  EXPECT_EQ(is_logged_in(state), CommandResult(false));
  // The refused upload still ended the recording, so a second stop finds nothing to send.
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Запись не идёт"))));
  // The login and the one refused upload.
  EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(CommandsProtocol, TooShortRecordingNeverReachesTheService) {
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  // About 0.02 seconds of sound; the 30000 samples used elsewhere are long enough to be sent.
  record_constant(0.1f, 1000);
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Запись слишком короткая"))));
  EXPECT_EQ(service->requests().size(), 1u) << "only the login";
}

TEST_F(CommandsProtocol, SendWhoseAnswerNeverComesKeepsTheMeetingToBeSentAgain) {
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  record_constant(0.1f, 30000);
  // The service takes the whole meeting and stays silent past the transport's answer limit.
  CurlTransportSettings settings;
  settings.answer_timeout = 2s;
  auto waiting = make_curl_transport(settings);
  // The 20 second delay is far beyond the 2 second answer limit, so the client must give up first.
  service->script({{"match", "/api/meetings"}, {"delay", 20}, {"status", 201}, {"body", "{}"}});
  const auto started = std::chrono::steady_clock::now();
  const std::string timed_out = "Ошибка загрузки: operation timed out for url (" + upload_url() + ")";
  EXPECT_EQ(stop_record(state, *waiting, service->api_base()), CommandResult(std::unexpected(timed_out)));
  // Ten seconds lies between the client's limit and the scripted delay, which shows that the limit
  // ended the call and not a late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // After a time-out the entry is "waiting" and its line speaks of the network, while the error
  // keeps the full text. 30000 / 48000 gives the 0.625 seconds.
  EXPECT_EQ(unsent_meetings(state), CommandResult(json::array({{{"id", 1},
                                                                {"seconds", 0.625},
                                                                {"error", timed_out},
                                                                {"state", "waiting"},
                                                                {"line", "ждёт сети"}}})));

  // Sent again, this time with an answer: the service holds it, the list is empty.
  const auto sent = send_unsent(state, *waiting, service->api_base(), 1);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(unsent_meetings(state), CommandResult(json::array()));
  const auto seen = service->requests();
  ASSERT_EQ(seen.size(), 3u);  // the login and the same meeting twice
  // Equal lengths show that the second attempt carried the whole meeting again.
  EXPECT_EQ(seen[1].body_length, seen[2].body_length);
}

TEST_F(CommandsProtocol, CancelledSendKeepsTheMeetingToBeSentAgain) {
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  record_constant(0.1f, 30000);
  // The first send has to fail so that a meeting with id 1 is there to resend and cancel.
  service->script({{"match", "/api/meetings"}, {"drop", "before_answer"}});
  ASSERT_FALSE(stop().has_value());
  service->script({{"match", "/api/meetings"}, {"delay", 20}, {"status", 201}, {"body", "{}"}});
  // send_unsent blocks until its request ends, so it runs on another thread while this one cancels
  // it.
  auto sending =
      std::async(std::launch::async, [&] { return send_unsent(state, *http, service->api_base(), 1); });
  // Waits up to 10 seconds for the third request, after the login and the dropped upload, so that
  // the cancel hits a send already waiting for its answer.
  for (int i = 0; i < 100 && service->requests().size() < 3; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cancel_send(state, 1), CommandResult(nullptr));
  const std::string cancelled = "Ошибка загрузки: operation cancelled for url (" + upload_url() + ")";
  EXPECT_EQ(sending.get(), CommandResult(std::unexpected(cancelled)));
  // Unlike a time-out, a cancel leaves the entry "failed", with the error text itself as its line.
  // Reading the list after sending.get() means the send has finished.
  EXPECT_EQ(unsent_meetings(state), CommandResult(json::array({{{"id", 1},
                                                                {"seconds", 0.625},
                                                                {"error", cancelled},
                                                                {"state", "failed"},
                                                                {"line", cancelled}}})));
  EXPECT_TRUE(send_unsent(state, *http, service->api_base(), 1).has_value());
  EXPECT_EQ(unsent_meetings(state), CommandResult(json::array()));
}

TEST_F(CommandsProtocol, AnswerWhoseStatusLineIsNotHttpFailsAndKeepsTheMeeting) {
  // Status lines libcurl reads leniently (as HTTP/1.0 200, or with another case): the meeting's
  // fate must not hang on such a guess. Each is no answer, and the meeting stays to be sent again.
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  const std::string unsent_text = "Ошибка загрузки: error sending request for url (" + upload_url() + ")";
  // Content-Length matches the two-byte body, so the status line is the only thing wrong with each
  // answer.
  const std::string tail = "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const std::vector<std::string> answers = {
      "http/1.1 500 Internal Server Error\r\n" + tail,
      "HTTP/x 503 Service Unavailable\r\n" + tail,
      "Http/1.1 413 Payload Too Large\r\n" + tail,
      "100 Continue\r\n\r\nhttp/1.1 500 Internal Server Error\r\n" + tail,
      "HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 201 Created\r\n" + tail,
      "HTTP/1.1 20 OK\r\n" + tail,
      "HTTP/1.1 2000 OK\r\n" + tail,
      "HTTP/1.1 201Created\r\n" + tail,
      "HTTP/3 201 Created\r\n" + tail,
      "ICY 200 OK\r\n" + tail,
  };
  std::size_t kept = 0;
  for (const std::string& raw : answers) {
    record_constant(0.1f, 30000);
    service->script({{"match", "/api/meetings"}, {"raw", raw}});
    EXPECT_EQ(stop(), CommandResult(std::unexpected(unsent_text))) << raw;
    const auto unsent = unsent_meetings(state);
    ASSERT_TRUE(unsent.has_value());
    // Nothing is resent between rounds, so the list grows by one each time, up to 10 after the
    // last answer.
    EXPECT_EQ(unsent->size(), ++kept) << raw << ": the meeting was not kept";
  }
  // The forms a real server writes still count as answers.
  for (const std::string line :
       {"HTTP/1.1 201 Created", "HTTP/1.0 201 Created", "HTTP/1.1 201 ", "HTTP/1.1 201"}) {
    // The one login at the top still serves here, since none of the broken answers, whatever code
    // they carry, may end the session.
    record_constant(0.1f, 30000);
    service->script({{"match", "/api/meetings"}, {"raw", line + std::string("\r\n") + tail}});
    // The scripted "{}" comes back as an empty JSON object. The last two forms have no reason
    // phrase, with and without the space after the code.
    EXPECT_EQ(stop(), CommandResult(json::object())) << line;
  }
}

}  // namespace
}  // namespace talko::testing
