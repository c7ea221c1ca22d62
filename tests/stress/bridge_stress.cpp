// Mutation stress of the real `talko bridge`: mutated request lines of every command, fed in
// batches to one long-lived bridge process (no sound server, no reachable service, no desktop
// handler or session bus, so nothing leaves the test). Every non-blank line must get exactly one
// answer, a JSON object with its id (or null, for a line that carries none it could read) and
// either a value or an error text; the process must never crash, and never leave a batch
// unanswered. A failure names the seed and the batch, which --seed and --count replay.
//
// usage: bridge_stress TALKO [--seed N] [--count N] [--seconds S]
//   Runs `count` batches, or as many as fit in `seconds`, whichever ends first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mutator.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using talko::stress::excerpt;
using talko::stress::Mutator;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kRequests = {
    R"({"id":1,"cmd":"login","args":{"email":"demo@talko.local","password":"p\"w\\d"}})",
    R"({"id":"x-2","cmd":"stop_record"})",
    R"({"id":3,"cmd":"open_url","args":{"url":"https://talko.ru/app"}})",
    R"({"id":4,"cmd":"open_url","args":{"url":"mailto:a@b.c?subject=x&body=y"}})",
    R"({"id":[1,{"a":null}],"cmd":"is_logged_in","args":null})",
    R"({"id":5,"cmd":"start_record","args":{},"extra":[true,false,1.5e3]})",
    R"({"id":null,"cmd":"logout","args":{"unused":"\u0000"}})",
    R"({"id":6,"cmd":"recording_status","args":{}})",
    R"({"id":7,"cmd":"pause_record"})",
    R"({"id":8,"cmd":"resume_record"})",
    R"({"id":9,"cmd":"keep_recording"})",
    R"({"id":10,"cmd":"unsent_meetings"})",
    R"({"id":11,"cmd":"send_unsent","args":{"id":1}})",
    R"({"id":12,"cmd":"discard_unsent","args":{"id":18446744073709551615}})",
    R"({"id":13,"cmd":"cancel_send","args":{"id":-1}})",
    R"({"id":14,"cmd":"upload_progress"})",
    R"({"id":15,"cmd":"cancel_upload"})",
    R"({"id":16,"cmd":"commands"})",
    R"({"id":17,"cmd":"is_recording"})",
};

constexpr std::size_t kLinesPerBatch = 64;
constexpr auto kBatchTimeout = std::chrono::seconds(20);

class Bridge {
 public:
  Bridge(const std::string& talko, const std::string& home) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Its diagnostics (the sound server it cannot reach, a sanitizer's report) go to a file,
    // shown when something failed.
    posix_spawn_file_actions_addopen(&actions, 2, (home + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    // Nothing to reach: no sound server (and none started for it), no service (port 9), no
    // handler for any address, no session or system bus.
    std::vector<std::string> env = {"HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home,
                                    "XDG_DATA_HOME=" + home,
                                    "XDG_DATA_DIRS=" + home + "/none",
                                    "XDG_RUNTIME_DIR=" + home,
                                    "PULSE_SERVER=unix:" + home + "/no-pulse",
                                    "PULSE_CLIENTCONFIG=" + home + "/client.conf",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus",
                                    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home + "/no-bus"};
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=") || v.starts_with("PATH="))
        env.emplace_back(v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = talko, a1 = "bridge", a2 = "--api-base", a3 = "https://127.0.0.1:9/api";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    if (posix_spawn(&pid_, talko.c_str(), &actions, nullptr, argv, envp.data()) != 0) std::exit(2);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~Bridge() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }

  // Writes the lines and reads answers until `expected` lines came or the deadline passed, all
  // while still writing (a long batch must not fill both pipes at once).
  bool exchange(const std::string& text, std::size_t expected, std::vector<std::string>& answers,
                Clock::time_point deadline) {
    std::size_t written = 0;
    std::string pending;
    while (answers.size() < expected) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd fds[2] = {{from_, POLLIN, 0}, {written < text.size() ? to_ : -1, POLLOUT, 0}};
      if (::poll(fds, 2, static_cast<int>(left)) < 0) return false;
      if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
        const ssize_t n =
            ::write(to_, text.data() + written, std::min<std::size_t>(text.size() - written, 65536));
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        char buf[65536];
        const ssize_t n = ::read(from_, buf, sizeof buf);
        if (n <= 0) return false;  // the bridge ended
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
          answers.push_back(pending.substr(0, nl));
        }
      }
    }
    return true;
  }

  // The exit status, or the signal that ended it, once it ends.
  std::string ended() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return {};
    pid_ = -1;
    return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                               : "exited with " + std::to_string(WEXITSTATUS(status));
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// An answer the rules allow: one JSON object with an id among `ids` (or null), "ok" true with a
// value, or false with an error text.
bool answer_allowed(const std::string& line, const std::map<std::string, int>& ids) {
  const json a = json::parse(line, nullptr, false);
  if (a.is_discarded() || !a.is_object() || !a.contains("id") || !a.contains("ok") || !a["ok"].is_boolean())
    return false;
  if (!a["id"].is_null() && !ids.contains(a["id"].dump())) return false;
  return a["ok"] ? a.contains("value") && a.size() == 3
                 : a.contains("error") && a["error"].is_string() && a.size() == 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bridge_stress TALKO [--seed N] [--count N] [--seconds S]\n");
    return 2;
  }
  const std::string talko = argv[1];
  const auto run = talko::stress::RunLimits::from_args(argc, argv, 2, 200);
  const std::uint64_t seed = run.seed;
  const std::string home =
      std::filesystem::temp_directory_path() / ("bridge-stress-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::FILE* conf = std::fopen((home + "/client.conf").c_str(), "w");
  if (conf) {
    std::fputs("autospawn = no\n", conf);
    std::fclose(conf);
  }

  Mutator m(seed);
  std::size_t batches = 0, lines = 0;
  int status = 0;
  {
    Bridge bridge(talko, home);
    for (; !run.over(batches); ++batches) {
      std::string text;
      std::size_t expected = 0;
      std::map<std::string, int> ids;
      for (std::size_t k = 0; k < kLinesPerBatch; ++k) {
        std::string line = m.mutate(m.pick(kRequests), kRequests);
        // The bridge reads up to each line feed; a mutation may have put some inside.
        std::size_t from = 0;
        for (std::size_t nl; from <= line.size(); from = nl + 1) {
          nl = line.find('\n', from);
          if (nl == std::string::npos) nl = line.size();
          const std::string_view piece(line.data() + from, nl - from);
          if (!blank(piece)) {
            ++expected;
            const json parsed = json::parse(piece, nullptr, false);
            if (parsed.is_object() && parsed.contains("id")) ++ids[parsed["id"].dump()];
          }
        }
        text += line;
        text += '\n';
      }
      std::vector<std::string> answers;
      const bool answered = bridge.exchange(text, expected, answers, Clock::now() + kBatchTimeout);
      std::string wrong;
      if (!answered) {
        const std::string end = bridge.ended();
        wrong = end.empty() ? "a batch was not answered within 20 s (" + std::to_string(answers.size()) +
                                  " of " + std::to_string(expected) + ")"
                            : "the bridge " + end;
      }
      for (const std::string& a : answers) {
        if (wrong.empty() && !answer_allowed(a, ids)) wrong = "an answer outside the rules: " + excerpt(a);
      }
      if (!wrong.empty()) {
        std::fprintf(stderr, "bridge_stress: seed %llu batch %zu: %s\n  batch: %s\n",
                     static_cast<unsigned long long>(seed), batches, wrong.c_str(),
                     excerpt(text, 2000).c_str());
        status = 1;
        break;
      }
      lines += expected;
    }
  }
  if (status != 0) {
    // The end of what the bridge said, a sanitizer's report among it.
    if (std::FILE* err = std::fopen((home + "/stderr").c_str(), "r")) {
      std::string said;
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, err)) > 0;) said.append(buf, n);
      std::fclose(err);
      std::fprintf(stderr, "the bridge's stderr, last part:\n%s\n",
                   said.substr(said.size() > 20000 ? said.size() - 20000 : 0).c_str());
    }
  }
  std::filesystem::remove_all(home);
  std::printf("bridge_stress: seed %llu, %zu batches, %zu request lines in %.1f s\n",
              static_cast<unsigned long long>(seed), batches, lines, run.elapsed());
  return status;
}
