// login and stop_record end to end over the real client and service, with a fake microphone.
#include <chrono>
#include <fstream>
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

class CommandsProtocol : public ProtocolTest {
 protected:
  void TearDown() override { finish_recording_left_running(state); }

  CommandResult log_in() {
    return login(state, *http, service->api_base(), service->demo_email(), service->demo_password());
  }
  CommandResult stop() { return stop_record(state, *http, service->api_base()); }

  void record_constant(float level, std::size_t samples) {
    ASSERT_EQ(start_record(state, audio), CommandResult(nullptr));
    for (int i = 0; i < 5000 && audio.open_now < 2; ++i) std::this_thread::sleep_for(1ms);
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

  std::ifstream in(service->data_dir() + "/" + id + ".wav", std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(stored.size(), 44u + 96000u);
  EXPECT_EQ(stored.substr(0, 4), "RIFF");
  // 0.5 in 16 bits, little-endian, in every sample.
  const auto s = static_cast<std::int16_t>(0.5f * 32767.0f);
  for (std::size_t i = 44; i < stored.size(); i += 2) {
    ASSERT_EQ(static_cast<std::uint8_t>(stored[i]), static_cast<std::uint8_t>(s & 0xFF)) << i;
    ASSERT_EQ(static_cast<std::uint8_t>(stored[i + 1]), static_cast<std::uint8_t>(s >> 8)) << i;
  }
}

TEST_F(CommandsProtocol, ExpiredSessionKeepsTheTokenAndNothingIsResent) {
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  record_constant(0.1f, 30000);
  service->script({{"match", "/api/meetings"}, {"status", 401}, {"body", "{}"}});
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Сессия истекла — войдите заново"))));
  EXPECT_EQ(is_logged_in(state), CommandResult(true));
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Запись не идёт"))));
  EXPECT_EQ(service->requests().size(), 2u);
}

TEST_F(CommandsProtocol, TooShortRecordingNeverReachesTheService) {
  ASSERT_EQ(log_in(), CommandResult(nullptr));
  record_constant(0.1f, 1000);
  EXPECT_EQ(stop(), CommandResult(std::unexpected(std::string("Запись слишком короткая"))));
  EXPECT_EQ(service->requests().size(), 1u) << "only the login";
}

}  // namespace
}  // namespace talko::testing
