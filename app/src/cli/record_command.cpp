// talko record: logs in, records until Enter, end of input, Ctrl+C or SIGTERM, then mixes and
// uploads the meeting, showing the upload's progress. Messages go to stderr; the service's JSON
// answer goes to stdout, so a script can keep it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "cli/cli_options.hpp"
#include "cli/command_line_watch.hpp"
#include "cli/subcommands.hpp"
#include "keeper/keeper_link.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "lib/user_texts.hpp"
#include "platform/linux/curl/curl_transport.hpp"
#include "platform/linux/pulse/app_audio_backend.hpp"

namespace talko::cli {
namespace {

constexpr const char* kUsage =
    "usage: talko record [--email ADDRESS] [--password-stdin] [--api-base URL] [--ca-file PEM]\n"
    "Asks for the e-mail (unless --email) and the password (from the terminal without echo, or the\n"
    "first line of stdin with --password-stdin), logs in, records until Enter, end of input or\n"
    "Ctrl+C, then mixes and uploads the meeting.\n";

// Overwrites a secret before its memory goes back to the allocator.
void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// Reads one line from fd without stdio buffering, so nothing after it is consumed: the rest of
// stdin is the recording's stop signal. False at end of input with nothing read.
bool read_line(int fd, std::string& line) {
  line.clear();
  char c;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The terminal's settings while the password is typed without echo, restored on Ctrl+C too.
termios g_saved_tty;
int g_tty_fd = -1;

void restore_tty_and_die(int sig) {
  if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSAFLUSH, &g_saved_tty);
  signal(sig, SIG_DFL);
  raise(sig);
}

std::expected<std::string, std::string> ask_password() {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(user_text(RecordText::kNoTerminal));
  const std::string prompt = user_text(RecordText::kPasswordPrompt);
  (void)!::write(fd, prompt.data(), prompt.size());
  termios quiet;
  const bool is_tty = tcgetattr(fd, &g_saved_tty) == 0;
  if (is_tty) {
    g_tty_fd = fd;
    signal(SIGINT, restore_tty_and_die);
    signal(SIGTERM, restore_tty_and_die);
    quiet = g_saved_tty;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string password;
  const bool got = read_line(fd, password);
  if (is_tty) {
    tcsetattr(fd, TCSAFLUSH, &g_saved_tty);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    g_tty_fd = -1;
  }
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  if (!got) return std::unexpected(user_text(RecordText::kNoPassword));
  return password;
}

// One line of the table on standard error.
void say(RecordText text) { std::fprintf(stderr, "%s\n", user_text(text).c_str()); }

// The line behind the command's name, and the exit status of a failure.
int fail(RecordText text) {
  std::fprintf(stderr, "talko record: %s\n", user_text(text).c_str());
  return 1;
}

// "2,9": a decimal comma, as Russian writes it (the program runs in the C locale).
std::string one_decimal(double value) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", value);
  std::string text = out;
  std::ranges::replace(text, '.', ',');
  return text;
}

std::string padded(int value, int width) {
  char out[16];
  std::snprintf(out, sizeof out, "%*d", width, value);
  return out;
}

// Shows the upload's progress: one updating line on a terminal, a line per tenth otherwise.
class ProgressLine {
 public:
  ProgressLine() : tty_(isatty(STDERR_FILENO) == 1) {}

  void operator()(const UploadFigures& figures) {
    const std::uint64_t sent = figures.sent, total = figures.total;
    const auto now = std::chrono::steady_clock::now();
    if (sent < last_sent_ || !started_) {  // the first call, or a redirect that resends the body
      start_ = now;
      started_ = true;
      last_tenth_ = -1;
    }
    last_sent_ = sent;
    const int percent = static_cast<int>(sent * 100 / total);
    if (tty_) {
      if (sent != total && now - last_draw_ < std::chrono::milliseconds(250)) return;
      last_draw_ = now;
    } else {
      if (percent / 10 == last_tenth_) return;
      last_tenth_ = percent / 10;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mb = static_cast<double>(sent) / 1e6;
    std::string line =
        user_text(RecordText::kUploading, {{"percent", padded(percent, 3)},
                                           {"sent", one_decimal(mb)},
                                           {"total", one_decimal(static_cast<double>(total) / 1e6)},
                                           {"rate", one_decimal(seconds > 0 ? mb / seconds : 0.0)}});
    if (figures.seconds_left && sent < total) {
      const auto left = static_cast<long long>(*figures.seconds_left);
      line += user_text(RecordText::kTimeLeft, {{"left", duration_short(left)}});
    }
    // On a terminal the line is drawn over the last one, whose end may reach further.
    std::fprintf(stderr, "%s%s%s", tty_ ? "\r" : "", line.c_str(), tty_ ? "\033[K" : "\n");
    drawn_ = true;
  }

  void finish() {
    if (tty_ && drawn_) std::fputc('\n', stderr);
  }

 private:
  bool tty_;
  bool started_ = false;
  bool drawn_ = false;
  int last_tenth_ = -1;
  std::uint64_t last_sent_ = 0;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_draw_{};
};

// Set by SIGINT or SIGTERM while recording: "stop and upload".
volatile std::sig_atomic_t g_stop_requested = 0;

void note_stop(int) { g_stop_requested = 1; }

// Ctrl+C while logging in: nothing has been recorded yet, so the program ends at once. Only
// write() here: the text is the table's own constant.
void end_during_login(int sig) {
  static constexpr std::string_view kHead = "\ntalko record: ";
  static constexpr std::string_view kText =
      kRecordTexts[static_cast<int>(RecordText::kLoginInterrupted)].text;
  (void)!::write(STDERR_FILENO, kHead.data(), kHead.size());
  (void)!::write(STDERR_FILENO, kText.data(), kText.size());
  (void)!::write(STDERR_FILENO, "\n", 1);
  ::_exit(128 + sig);
}

// A second Ctrl+C after the stop: the user drops the meeting, so its keeper must not keep it
// for a later launch either.
void drop_and_end(int sig) {
  keeper::say_goodbye();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

// The meeting's watch stopping a meeting left quiet or at its longest: it asks as Enter would,
// from the watch thread, and the outcome is told by `done` instead of the usual line.
struct WatchStop {
  std::atomic<bool> asked{false};
  std::mutex mutex;
  Reply done;  // under mutex, set before `asked`
};

// Waits until Enter, end of input, SIGINT/SIGTERM (whose handler sets g_stop_requested and
// interrupts the poll when it runs on this thread; on any other thread the next look, at most
// 200 ms later, sees it) or the watch's stop. Needs no file descriptor, so it cannot fail to
// listen. Shows the elapsed time on a terminal.
void wait_for_stop(const std::atomic<bool>& watch_asked) {
  const bool tty = isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  long long shown = -1;
  bool watch_stdin = true;
  while (!g_stop_requested && !watch_asked.load(std::memory_order_acquire)) {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    if (tty && s != shown) {
      shown = s;
      char time[32];
      std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                    static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
      std::fprintf(stderr, "\r%s", user_text(RecordText::kRecordingFor, {{"time", time}}).c_str());
    }
    pollfd fd = {watch_stdin ? STDIN_FILENO : -1, POLLIN, 0};
    const int ready = ::poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fd.revents & POLLNVAL) {
      watch_stdin = false;
    } else if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      char c;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n <= 0 || c == '\n') break;
    }
  }
  if (tty) std::fputc('\n', stderr);
}

}  // namespace

int run_record(std::vector<std::string> args) {
  auto options = take_service_options(args);
  if (!options) {
    std::fprintf(stderr, "talko record: %s\n", options.error().c_str());
    return kUsageError;
  }
  std::string email;
  bool have_email = false;
  bool password_stdin = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--email" && i + 1 < args.size()) {
      email = args[++i];
      have_email = true;
    } else if (args[i] == "--password-stdin") {
      password_stdin = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "talko record: unknown or incomplete option '%s'\n%s", args[i].c_str(), kUsage);
      return kUsageError;
    }
  }

  if (!have_email) {
    std::fputs(user_text(RecordText::kEmailPrompt).c_str(), stderr);
    if (!read_line(STDIN_FILENO, email)) return fail(RecordText::kNoEmail);
  }
  email = trim(email);  // as the login screen does
  if (email.empty()) return fail(RecordText::kNoEmail);
  std::string password;
  if (password_stdin) {
    if (!read_line(STDIN_FILENO, password)) return fail(RecordText::kNoPasswordStdin);
  } else {
    auto typed = ask_password();
    if (!typed) {
      std::fprintf(stderr, "talko record: %s\n", typed.error().c_str());
      return 1;
    }
    password = std::move(*typed);
  }

  auto http = make_curl_transport({.extra_ca_pem = options->extra_ca_pem});
  auto audio = make_app_audio_backend();
  AppState state;
  // A meeting left quiet or at its longest is stopped and sent, as in the window.
  state.limits = build_meeting_limits();

  set_handler(SIGINT, end_during_login);
  set_handler(SIGTERM, end_during_login);
  say(RecordText::kLoggingIn);
  auto logged_in = login(state, *http, options->api_base, email, password);
  wipe(password);
  if (!logged_in) {
    std::fprintf(stderr, "%s\n", logged_in.error().c_str());
    return 1;
  }
  if (state.token.lock()->empty()) {
    std::fprintf(stderr, "%s\n", user_text(CommandFailure::kLogInFirst).c_str());
    return 1;
  }

  // From here on Ctrl+C and SIGTERM mean "stop and upload". The recording's threads are made
  // while both are blocked, so they inherit the block and only this thread takes them.
  set_handler(SIGINT, note_stop);
  set_handler(SIGTERM, note_stop);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  auto started = start_record(state, *audio);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  WatchStop watch_stop;
  // Started while the stop signals are blocked, as the recording's threads are. Looks on
  // through the upload, until the process ends (std::_Exit below): a stop it asked for is told
  // through it.
  CommandLineWatch watch(state, "record", [&watch_stop](Reply done) {
    std::lock_guard lock(watch_stop.mutex);
    watch_stop.done = std::move(done);
    watch_stop.asked.store(true, std::memory_order_release);
  });
  // One that came while the recording started is taken here at once.
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  if (isatty(STDERR_FILENO) != 1) say(RecordText::kRecording);
  wait_for_stop(watch_stop.asked);

  // A second Ctrl+C from here on ends the program and drops the meeting, as quitting does.
  set_handler(SIGINT, drop_and_end);
  set_handler(SIGTERM, drop_and_end);

  say(RecordText::kStopping);
  // The upload reports its progress on state.uploads, as it does for the page, which this thread
  // reads while the stop runs on another.
  auto stopping =
      std::async(std::launch::async, [&] { return stop_record(state, *http, options->api_base); });
  ProgressLine progress;
  while (stopping.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
    if (const auto figures = state.uploads.newest()) progress(*figures);
  }
  auto result = stopping.get();
  progress.finish();
  Reply told_by_watch;
  {
    std::lock_guard lock(watch_stop.mutex);
    told_by_watch = std::move(watch_stop.done);
  }
  int status = 0;
  if (told_by_watch && !result) {
    // Nothing outlives this program: a meeting whose send failed goes with it, and is told so,
    // not as kept to be sent later.
    const std::string account = current_session(state).account;
    for (const UnsentSummary& meeting : state.unsent.list(account))
      (void)state.unsent.discard(meeting.id, account);
  }
  if (told_by_watch) told_by_watch(result);
  if (!result) {
    if (!told_by_watch) std::fprintf(stderr, "%s\n", result.error().c_str());
    status = 1;
  } else {
    if (!told_by_watch) say(RecordText::kDone);
    const std::string answer = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", answer.c_str());
  }
  // A capture thread left behind by a sound server stuck in a call may still use the backend:
  // end here, as the window and talko bridge do, rather than destroy what it uses. The meeting,
  // sent or not, is done with: the keeper lets go of it.
  keeper::say_goodbye();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace talko::cli
