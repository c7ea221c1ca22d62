#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "platform/linux/curl/curl_transport.hpp"
#include "print_expected.hpp"
#include "support/dev_service.hpp"
#include "support/user_words.hpp"

namespace talko::testing {

// Each test gets its own local service (scriptable) and a transport as the application makes it.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    service.emplace(std::move(*started));
    http = make_curl_transport();
  }

  std::string login_url() const { return service->api_base() + "/auth/login"; }
  std::string upload_url() const { return service->api_base() + "/meetings"; }

  std::optional<DevService> service;
  std::unique_ptr<HttpTransport> http;
};

// A WAV file with a proper header and seeded noise as samples, so that any byte lost, doubled or
// moved on the way shows.
inline std::vector<std::uint8_t> noise_wav(std::size_t samples, std::uint32_t seed) {
  std::vector<std::uint8_t> wav(44 + 2 * samples);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) wav[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  const char* tags[] = {"RIFF", "WAVEfmt ", "data"};
  std::copy_n(tags[0], 4, wav.begin());
  put32(4, static_cast<std::uint32_t>(36 + 2 * samples));
  std::copy_n(tags[1], 8, wav.begin() + 8);
  put32(16, 16);
  put32(20, 1 | (1 << 16));
  put32(24, 48000);
  put32(28, 96000);
  put32(32, 2 | (16 << 16));
  std::copy_n(tags[2], 4, wav.begin() + 36);
  put32(40, static_cast<std::uint32_t>(2 * samples));
  std::mt19937 rng(seed);
  for (std::size_t i = 44; i < wav.size(); ++i) wav[i] = static_cast<std::uint8_t>(rng());
  return wav;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace talko::testing
