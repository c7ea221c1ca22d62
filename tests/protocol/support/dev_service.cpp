/*
 * Runs the local Python service as a child process for a test and talks to it over HTTPS. Starting
 * it creates a data directory, spawns the child and reads its stdout until it says where it
 * listens; the demo account and the port are taken from that text. With control enabled, a token
 * read from the certificate directory goes along with every later call, and scripting answers and
 * fetching the recorded requests both go through that one call. The object owns the process and
 * the data directory, and its destructor ends the first before deleting the second.
 */
#include "support/dev_service.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace talko::testing {
namespace {

// Gathers six bits per character and emits a byte whenever eight are there. For "TWFu" the first
// two characters give 12 bits, of which the top eight are 'M' and four wait for the next.
std::string base64_decode(std::string_view in) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : in) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) continue;  // padding
    // Old bits are shifted out at the top of the unsigned value, which does no harm, as only the
    // lowest ones are still needed.
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// than the one received would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* arg) {
  static_cast<std::string*>(arg)->append(data, size * n);
  return size * n;
}

// Reads lines from fd until one starts with `prefix`, for at most `timeout_ms`.
bool read_until(int fd, std::string& seen, std::string_view prefix, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    std::size_t start = 0;
    // Only lines that already have their newline are looked at, so a port number that has arrived
    // in part is not taken for the whole.
    for (std::size_t nl; (nl = seen.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (std::string_view(seen).substr(start).starts_with(prefix)) return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[512];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // End of input means that the service has exited, so waiting longer is pointless. This works
      // only because the parent has closed its own copy of the write end.
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  return false;
}

std::string line_after(const std::string& text, std::string_view prefix) {
  const auto at = text.find(prefix);
  if (at == std::string::npos) return {};
  const auto from = at + prefix.size();
  // Without a newline the count is huge and substr cuts it to the end of the text.
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

// Returns every value under the name, whatever its case and in wire order, so a test can tell a
// missing header from a repeated one.
std::vector<std::string> WireRequest::header(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) out.push_back(v);
  }
  return out;
}

std::string dev_cert_dir() { return TALKO_DEV_CERT_DIR; }

// Gives the exit code of the command, or -1 if it was ended by a signal or the shell could not be
// started.
int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a second set of certificates in a fresh directory. The directory is left in place for the
// caller to use and remove.
std::expected<std::string, std::string> make_other_ca() {
  char dir[] = "/tmp/talko-otherca-XXXXXX";
  if (!::mkdtemp(dir)) return std::unexpected(std::string("mkdtemp failed"));
  if (run_shell(std::string(TALKO_SOURCE_DIR) + "/tools/make_dev_ca.sh " + dir) != 0) {
    return std::unexpected(std::string("make_dev_ca.sh failed"));
  }
  return std::string(dir);
}

// Port 0 lets the system choose a free one, so several services can run side by side. On an early
// return the destructor of s cleans up whatever exists by then.
std::expected<DevService, std::string> DevService::start(DevServiceOptions options) {
  DevService s;
  const std::string cert_dir = options.cert_dir.empty() ? dev_cert_dir() : options.cert_dir;
  char dir[] = "/tmp/talko-service-XXXXXX";
  if (!::mkdtemp(dir)) return std::unexpected(std::string("mkdtemp failed"));
  s.data_dir_ = dir;
  s.ca_file_ = cert_dir + "/ca.pem";

  int out[2];
  if (::pipe(out) != 0) return std::unexpected(std::string("pipe failed"));
  std::vector<std::string> args = {TALKO_PYTHON, TALKO_SOURCE_DIR "/tools/dev_service/talko_dev_service.py",
                                   "--port",     "0",
                                   "--quiet",    "--cert-dir",
                                   cert_dir,     "--data-dir",
                                   s.data_dir_};
  if (options.control) args.push_back("--control");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int rc = posix_spawn(&s.pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    // With no child there is nothing to signal: the destructor only kills and waits for a positive
    // pid.
    s.pid_ = -1;
    return std::unexpected("cannot start " + args[0]);
  }
  std::string seen;
  const bool ready = read_until(out[0], seen, "listening on ", 20000);
  ::close(out[0]);
  if (!ready) return std::unexpected("the service did not start: " + seen);
  // The wait ended at the "listening on" line, so the service has to print the account before it
  // or the text is not yet here.
  const std::string creds = line_after(seen, "demo account: ");
  s.demo_email_ = creds.substr(0, creds.find(" / "));
  // The 3 is the length of the " / " separator: "a@b / pw" splits into "a@b" and "pw".
  s.demo_password_ = creds.substr(creds.find(" / ") + 3);
  if (options.control) {
    // Made by the service at its first start, readable by its owner only.
    std::FILE* token = std::fopen((cert_dir + "/control-token").c_str(), "r");
    if (!token) return std::unexpected(std::string("no control token beside the certificates"));
    char buf[256] = {};
    s.control_token_ = std::fgets(buf, sizeof buf, token) ? buf : "";
    std::fclose(token);
    // fgets keeps the newline, which must not end up inside the header line built from the token.
    while (!s.control_token_.empty() && std::isspace(static_cast<unsigned char>(s.control_token_.back())))
      s.control_token_.pop_back();
  }
  const std::string url = line_after(seen, "listening on ");
  // The port follows the last colon, since the one after the scheme comes first. atoi stops at the
  // first character that is not a digit.
  s.port_ = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  return s;
}

// The pid and the directory are taken out of the source, so that its destructor neither kills the
// service nor deletes the data now held here.
DevService::DevService(DevService&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      port_(o.port_),
      demo_email_(std::move(o.demo_email_)),
      demo_password_(std::move(o.demo_password_)),
      data_dir_(std::exchange(o.data_dir_, {})),
      ca_file_(std::move(o.ca_file_)),
      control_token_(std::move(o.control_token_)) {}

// Waiting for the child reaps it and makes sure it no longer writes to the directory when that is
// removed.
DevService::~DevService() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  if (!data_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

std::string DevService::base(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_);
}

// Makes one blocking request and returns the status and body. A failed transfer gives status 0,
// which callers see as not 200.
std::pair<long, std::string> DevService::call(const std::string& method, const std::string& path,
                                              const std::string& body) {
  std::string answer;
  long status = 0;
  CURL* h = curl_easy_init();
  const std::string url = base() + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals, which matters as tests call this while another thread is
  // sending.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  const std::string control = "X-Talko-Control: " + control_token_;
  curl_slist* headers = control_token_.empty() ? nullptr : curl_slist_append(nullptr, control.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") {
    // libcurl does not copy these bytes. The body and the header list must both live until the
    // transfer is done.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  } else {
    // A test that then sees the wrong answers would otherwise not say that its set-up failed.
    std::fprintf(stderr, "dev service: %s %s failed: %s\n", method.c_str(), path.c_str(),
                 curl_easy_strerror(rc));
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  return {status, answer};
}

// Has to be called before the request it is meant for. A refused script is only reported on
// stderr, so the test goes on and fails at its own checks.
void DevService::script(const nlohmann::json& answers) {
  const auto [status, body] = call("POST", "/_control/script", answers.dump());
  if (status != 200)
    std::fprintf(stderr, "dev service: the script was not taken (%ld): %s\n", status, body.c_str());
}

// Fetches the requests the service has seen so far. The list is empty on a failed call too, so a
// test expecting no requests should check something else as well.
std::vector<WireRequest> DevService::requests() {
  std::vector<WireRequest> out;
  const auto [status, body] = call("GET", "/_control/requests");
  if (status != 200) return out;
  const nlohmann::json doc = nlohmann::json::parse(body);
  for (const auto& r : doc["requests"]) {
    if (!r.contains("method")) {  // a connection refused before any request (HTTP/2 offered)
      WireRequest refused;
      refused.tls_version = r.value("tls_version", "");
      refused.alpn = r.value("alpn", "");
      out.push_back(std::move(refused));
      continue;
    }
    WireRequest w;
    w.method = r["method"];
    w.target = r["target"];
    w.version = r["version"];
    for (const auto& h : r["headers"]) w.headers.emplace_back(h[0], h[1]);
    // The body travels in base64 because it can hold arbitrary bytes, such as a WAV file, that
    // JSON text cannot.
    w.body = base64_decode(r["body_b64"].get<std::string>());
    w.body_length = r["body_length"];
    w.body_sha256 = r["body_sha256"];
    w.tls_version = r.value("tls_version", "");
    // The value may be null when no protocol was agreed, and reading null as a string would throw.
    w.alpn = r["alpn"].is_string() ? r["alpn"].get<std::string>() : "";
    w.client_port = r.value("client_port", 0);
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace talko::testing
