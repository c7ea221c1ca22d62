// The upload benchmark's client: reads a WAV file into memory (as stop_record holds the mix),
// then uploads it once with the application's transport and prints one JSON line with the time
// and CPU taken, the process's memory, and the CPU one parse of the CA bundle costs (what every
// request paid when each parsed the bundle anew; now a transport's first request pays it once).
// The token comes on stdin, never on the command line.
//
// usage: upload_bench_client WAV API_BASE CA_FILE < token
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/user_texts.hpp"
#include "platform/linux/curl/curl_transport.hpp"
#include "recording/wav.hpp"
#include "recording/wav_writer.hpp"
#include "service/upload_request.hpp"

namespace {

// A field of /proc/self/status in bytes (VmRSS: resident now, VmHWM: the peak so far).
long long status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoll(line.substr(key.size())) * 1024;
  }
  return -1;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: upload_bench_client WAV API_BASE CA_FILE < token\n", stderr);
    return 2;
  }
  std::string token;
  std::getline(std::cin, token);
  std::ifstream ca_in(argv[3]);
  const std::string ca{std::istreambuf_iterator<char>(ca_in), {}};
  auto http = talko::make_curl_transport({ca});
  // A transport parses the bundle on its first request: a fresh transport's request to a port
  // nobody listens on is one parse and a refused connection; the median of a few is one parse.
  std::vector<double> parses;
  for (int i = 0; i < 5; ++i) {
    auto another = talko::make_curl_transport({ca});
    const double before = cpu_seconds();
    (void)another->send({.url = "https://127.0.0.1:1/",
                         .headers = {},
                         .body = {},
                         .form = {},
                         .wants_body = {},
                         .on_upload_progress = {},
                         .cancel = {}});
    parses.push_back(cpu_seconds() - before);
  }
  std::ranges::sort(parses);

  const long long baseline = status_bytes("VmRSS");
  // The meeting as the app holds it: the samples in a memfd mapping, the header written at the end.
  std::ifstream wav_in(argv[1], std::ios::binary | std::ios::ate);
  const auto file_size = static_cast<std::size_t>(wav_in.tellg());
  const std::size_t samples = (file_size - talko::WavWriter::kHeaderSize) / 2;
  auto wav = talko::Wav::create();
  if (!wav || !wav->reserve(samples)) {
    std::fputs("upload_bench_client: no room for the meeting\n", stderr);
    return 1;
  }
  wav_in.seekg(static_cast<std::streamoff>(talko::WavWriter::kHeaderSize));
  wav_in.read(reinterpret_cast<char*>(wav->samples().data()), static_cast<std::streamsize>(2 * samples));
  wav->finish(samples);
  const std::size_t size = wav->bytes().size();
  const long long before_upload = status_bytes("VmRSS");

  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto result = talko::upload_meeting(*http, argv[2], token, wav->bytes());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;

  const nlohmann::json report = {
      {"ok", result.has_value()},
      {"error", result ? "" : talko::user_text(result.error())},
      {"seconds", seconds},
      {"cpu_seconds", cpu},
      {"ca_parse_cpu_seconds", parses[parses.size() / 2]},
      {"wav_bytes", size},
      {"rss_baseline", baseline},
      {"rss_before_upload", before_upload},
      {"peak_rss", status_bytes("VmHWM")},
  };
  std::printf("%s\n", report.dump().c_str());
  return result ? 0 : 1;
}
