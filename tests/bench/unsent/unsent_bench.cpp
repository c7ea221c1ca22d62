// What an unsent meeting costs and how its upload reports progress. Records SECONDS of audio
// through a real Recording fed by a fake sound server as fast as it mixes, stops it with the
// service unreachable so it is kept, and prints the memory held; then sends it with the
// application's transport to the service at API_BASE, counting the transport's progress reports,
// and prints their rate; then the memory once it is gone. One JSON line.
//
// usage: unsent_bench SECONDS API_BASE CA_FILE EMAIL < password
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_audio_backend.hpp"
#include "fakes/fake_http_transport.hpp"
#include "lib/commands.hpp"
#include "platform/linux/curl/curl_transport.hpp"

namespace {

using namespace std::chrono_literals;

long long rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: unsent_bench SECONDS API_BASE CA_FILE EMAIL < password\n", stderr);
    return 2;
  }
  const int seconds = std::stoi(argv[1]);
  std::string password;
  std::getline(std::cin, password);
  std::ifstream ca_in(argv[3]);
  const std::string ca{std::istreambuf_iterator<char>(ca_in), {}};

  talko::AppState state;
  long long reports = 0;
  std::uint64_t last_sent = 0;
  long long changes = 0;
  // The application's transport, with each request's own progress reports counted on the way.
  struct CountingTransport final : talko::HttpTransport {
    std::unique_ptr<talko::HttpTransport> inner;
    std::function<void(std::uint64_t)> count;
    talko::HttpOutcome send(const talko::HttpRequest& request) override {
      talko::HttpRequest counted = request;
      counted.on_upload_progress = [&](std::uint64_t sent, std::uint64_t total) {
        count(sent);
        if (request.on_upload_progress) request.on_upload_progress(sent, total);
      };
      return inner->send(counted);
    }
  };
  auto http = std::make_unique<CountingTransport>();
  http->inner = talko::make_curl_transport({.extra_ca_pem = ca});
  http->count = [&](std::uint64_t sent) {
    ++reports;
    if (sent != last_sent) ++changes;
    last_sent = sent;
  };
  talko::testing::FakeAudioBackend audio;
  talko::testing::FakeHttpTransport unreachable;

  const long long baseline = rss_bytes();
  if (!talko::start_record(state, audio)) return 1;
  if (!audio.both_streams_open()) return 1;
  // A second at a time, at the pace the mixer takes it, so the capture buffers stay small.
  std::vector<float> second(48000);
  std::vector<float> stereo(2 * 48000);
  for (int s = 0; s < seconds; ++s) {
    for (std::size_t i = 0; i < second.size(); ++i) {
      second[i] = 0.25f * static_cast<float>((i + s) % 97) / 97.0f;
      stereo[2 * i] = stereo[2 * i + 1] = -second[i];
    }
    audio.push_mic(std::as_bytes(std::span<const float>(second)));
    audio.push_system(stereo, 2);
    if (s % 60 == 59) std::this_thread::sleep_for(20ms);
  }
  const auto stopped = talko::stop_record(state, unreachable, argv[2]);
  const auto kept = talko::unsent_meetings(state).value();
  if (stopped || kept.size() != 1) {
    std::fputs("the meeting was not kept\n", stderr);
    return 1;
  }
  std::this_thread::sleep_for(200ms);
  const long long held = rss_bytes();
  const double kept_seconds = kept[0]["seconds"];
  const long long wav_bytes = 44 + 2 * static_cast<long long>(kept_seconds * 48000 + 0.5);

  if (auto in = talko::login(state, *http, argv[2], argv[4], password); !in) {
    std::fprintf(stderr, "login: %s\n", in.error().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto sent = talko::send_unsent(state, *http, argv[2], kept[0]["id"]);
  const double upload_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long after = rss_bytes();

  const nlohmann::json report = {
      {"ok", sent.has_value()},
      {"error", sent ? "" : sent.error()},
      {"meeting_seconds", kept_seconds},
      {"wav_bytes", wav_bytes},
      {"rss_baseline", baseline},
      {"rss_held_unsent", held},
      {"held_minus_wav_bytes", held - baseline - wav_bytes},
      {"rss_after_sent", after},
      // What the meeting itself held: the resident memory it took with it when it went.
      {"freed_when_sent_bytes", held - after},
      {"upload_seconds", upload_seconds},
      {"progress_reports", reports},
      {"progress_reports_per_second", static_cast<double>(reports) / upload_seconds},
      {"progress_changes_per_second", static_cast<double>(changes) / upload_seconds},
  };
  std::printf("%s\n", report.dump().c_str());
  std::fflush(stdout);
  std::_Exit(sent ? 0 : 1);
}
