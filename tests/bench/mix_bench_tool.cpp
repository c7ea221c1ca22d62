// Helpers for mix_vs_sox.sh, kept apart from the program under test:
//   mix_bench_tool noise FILE SAMPLES SEED   writes SAMPLES raw little-endian float32 values of
//                                            speech-like noise, now and then past full scale
//   mix_bench_tool floor OUT BYTES IN...     the floor a mixdown cannot beat: reads every input
//                                            once and writes BYTES of output
//   mix_bench_tool in-memory MIC RATE CH SYS OUT
//                                            the app's own path: both tracks read into a
//                                            CapturedAudio, then mix_to_wav, timed alone, and the
//                                            WAV written to OUT; prints the time and the peak
//                                            memory the mixdown added
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/user_texts.hpp"
#include "recording/captured_audio.hpp"
#include "recording/mixdown.hpp"

namespace {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put <= 0) return false;
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

int noise(const char* path, std::uint64_t samples, std::uint32_t seed) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return std::perror(path), 1;
  std::uint32_t state = seed * 2654435761u + 1;
  std::vector<float> block(1 << 16);
  float level = 0.0f;
  while (samples > 0) {
    const std::size_t n = samples < block.size() ? samples : block.size();
    for (std::size_t k = 0; k < n; ++k) {
      state = state * 1664525u + 1013904223u;  // LCG: cheap, and the same on every run
      const float white = static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
      level = 0.95f * level + 0.05f * white;  // low-passed, so it resembles audio
      block[k] = (state & 0xFFFF) == 0 ? 1.5f : level * 4.0f;
    }
    if (!write_all(fd, block.data(), n * sizeof(float))) return std::perror(path), 1;
    samples -= n;
  }
  return ::close(fd) == 0 ? 0 : 1;
}

// Reads every input once and writes out_bytes to out_path, through one reused 1 MiB buffer:
// the I/O a mixdown of these files cannot avoid, with no computing and no fresh memory.
int floor_copy(const char* out_path, std::size_t out_bytes, char** inputs, int count) {
  std::vector<char> buf(1 << 20);
  for (int k = 0; k < count; ++k) {
    const int fd = ::open(inputs[k], O_RDONLY);
    if (fd < 0) return std::perror(inputs[k]), 1;
    ssize_t got = 0;
    while ((got = ::read(fd, buf.data(), buf.size())) > 0) {
    }
    ::close(fd);
    if (got < 0) return std::perror(inputs[k]), 1;
  }
  const int fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return std::perror(out_path), 1;
  while (out_bytes > 0) {
    const std::size_t n = std::min(out_bytes, buf.size());
    if (!write_all(fd, buf.data(), n)) return std::perror(out_path), 1;
    out_bytes -= n;
  }
  return ::close(fd) == 0 ? 0 : 1;
}

std::vector<float> read_floats(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> v(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Resident set size now, in bytes.
std::size_t rss_now() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peak_rss() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<std::size_t>(u.ru_maxrss) * 1024;
}

int in_memory(const char* mic, std::uint32_t rate, std::uint16_t channels, const char* sys,
              const char* out_path) {
  talko::CapturedAudio audio{read_floats(mic), rate, channels, read_floats(sys)};
  const std::size_t before = rss_now();
  if (peak_rss() > before + (8u << 20)) {
    std::fputs("in-memory: reading the inputs left a peak above the inputs; the figure would be wrong\n",
               stderr);
    return 1;
  }
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto wav = talko::mix_to_wav(std::move(audio));
  const auto t1 = std::chrono::steady_clock::now();
  const double cpu1 = cpu_seconds();
  const std::size_t peak = peak_rss();
  if (!wav) return std::fprintf(stderr, "%s\n", talko::user_text(wav.error()).c_str()), 1;
  std::printf("mix_to_wav_elapsed_s %.3f\nmix_to_wav_cpu_s %.3f\npeak_extra_mb %.1f\nwav_mb %.1f\n",
              std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0,
              static_cast<double>(peak - before) / 1e6, static_cast<double>(wav->size()) / 1e6);
  const int fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || !write_all(fd, wav->data(), wav->size())) return std::perror(out_path), 1;
  return ::close(fd) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "noise" && argc == 5) {
    return noise(argv[2], std::strtoull(argv[3], nullptr, 10),
                 static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  }
  if (cmd == "floor" && argc >= 5)
    return floor_copy(argv[2], std::strtoull(argv[3], nullptr, 10), argv + 4, argc - 4);
  if (cmd == "in-memory" && argc == 7) {
    return in_memory(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                     static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 10)), argv[5], argv[6]);
  }
  std::fputs(
      "usage: mix_bench_tool noise FILE SAMPLES SEED | floor OUT BYTES IN... | in-memory MIC RATE CH SYS "
      "OUT\n",
      stderr);
  return 2;
}
