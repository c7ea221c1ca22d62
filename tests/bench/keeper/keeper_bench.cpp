// What the keeper costs: a meeting of the given length held in a memfd while its recording goes
// on, the app telling the keeper the mixed length ten times a second as the mixer does, for a
// while; then the keeper's CPU over that time and its memory beside the app's. The keeper maps
// none of the meeting, so its resident memory is a few pages whatever the meeting's length.
//
//   keeper_bench [MEETING_SECONDS=3600] [RUN_SECONDS=10]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "keeper/keeper_link.hpp"
#include "recording/wav.hpp"

namespace {

// A figure of /proc/PID/status, in kB.
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// User and system time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = text.rfind(')') + 2;
  long utime = 0, stime = 0;
  for (int field = 3; field <= 15; ++field) {
    const std::size_t next = text.find(' ', at);
    if (field == 14) utime = std::strtol(text.c_str() + at, nullptr, 10);
    if (field == 15) stime = std::strtol(text.c_str() + at, nullptr, 10);
    at = next + 1;
  }
  return utime + stime;
}

pid_t find_keeper() {
  DIR* proc = ::opendir("/proc");
  pid_t found = 0;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const long ppid = std::strtol(text.c_str() + close + 4, nullptr, 10);
    if (ppid == ::getpid() && text.substr(open + 1, close - open - 1) == "talko-keeper") found = pid;
  }
  ::closedir(proc);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  talko::keeper::start();
  const double meeting_seconds = argc > 1 ? std::atof(argv[1]) : 3600;
  const double run_seconds = argc > 2 ? std::atof(argv[2]) : 10;
  // The keeper names itself a moment after the fork.
  pid_t keeper = 0;
  for (int i = 0; i < 200 && keeper == 0; ++i) {
    keeper = find_keeper();
    if (keeper == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!talko::keeper::running() || keeper == 0) {
    std::fputs("keeper_bench: no keeper\n", stderr);
    return 1;
  }
  const long keeper_rss_idle = status_kb(keeper, "VmRSS");

  auto wav = talko::Wav::create();
  const auto samples = static_cast<std::size_t>(meeting_seconds * 48000);
  if (!wav || !wav->reserve(samples)) return 1;
  std::minstd_rand noise(7);
  for (std::int16_t& s : wav->samples().first(samples)) s = static_cast<std::int16_t>(noise());
  wav->keep_for("bench@talko.test");

  const long before = cpu_ticks(keeper);
  const auto start = std::chrono::steady_clock::now();
  std::size_t told = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(run_seconds)) {
    wav->note_written(samples - 4800 + (told++ % 4800));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu_ms =
      1000.0 * static_cast<double>(cpu_ticks(keeper) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));

  std::printf("meeting: %.0f s, %.1f MB in a memfd; %zu length updates over %.1f s\n", meeting_seconds,
              2.0 * static_cast<double>(samples) / 1e6, told, elapsed);
  std::printf("keeper CPU: %.0f ms (%.3f %% of a core)\n", cpu_ms, cpu_ms / 10.0 / elapsed);
  std::printf("keeper RSS %ld kB (idle %ld kB; anonymous %ld kB, shared memory %ld kB)\n",
              status_kb(keeper, "VmRSS"), keeper_rss_idle, status_kb(keeper, "RssAnon"),
              status_kb(keeper, "RssShmem"));
  std::printf("app RSS %ld kB (shared memory %ld kB: the meeting)\n", status_kb(::getpid(), "VmRSS"),
              status_kb(::getpid(), "RssShmem"));
  talko::keeper::say_goodbye();
  return 0;
}
