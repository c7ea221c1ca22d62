// What the HTTPS client does on the network itself: redirects (how many, where to, with which
// headers), whom it trusts, and how it ends when the service cannot be reached or goes away.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <stop_token>
#include <thread>

#include "protocol_fixture.hpp"
#include "service/client_failure.hpp"
#include "service/login_request.hpp"
#include "service/upload_request.hpp"

namespace talko::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A TCP socket on a free port of 127.0.0.1 that is bound (so no one else takes the port) and
// optionally listening, but never accepts.
class IdleSocket {
 public:
  explicit IdleSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listening) ::listen(fd_, 1);
  }
  ~IdleSocket() { ::close(fd_); }
  int port() const { return port_; }
  // How many connections wait in the queue (each was attempted by someone).
  int pending() {
    int n = 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

CurlTransportSettings quick_connect() {
  CurlTransportSettings s;
  s.connect_timeout = 1s;
  return s;
}

using Token = std::expected<std::string, std::string>;
using Meeting = std::expected<json, std::string>;

class TransportProtocol : public ProtocolTest {
 protected:
  std::expected<std::string, std::string> login() {
    return in_user_words(request_login(*http, service->api_base(), "a@b.c", "pw"));
  }
  std::expected<json, std::string> upload(const std::string& token) {
    return in_user_words(upload_meeting(*http, service->api_base(), token, noise_wav(50'000, 9)));
  }
};

TEST_F(TransportProtocol, TenRedirectsInARowAreFollowedAndTheEleventhIsNot) {
  for (int status : {301, 302, 303, 307, 308}) {
    for (int hops : {10, 11}) {
      service->script(json::array({{{"redirects", hops}, {"redirect_status", status}},
                                   {{"match", "/api/auth/login"}, {"body", R"({"token":"arrived"})"}}}));
      const auto got = login();
      if (hops == 10) {
        EXPECT_EQ(got, Token("arrived")) << status;
      } else {
        // The address whose answer was the redirect too many.
        const std::string last = service->base() + "/_hop/1/" + std::to_string(status) + "/api/auth/login";
        EXPECT_EQ(got, std::unexpected("Нет связи с Talko: error following redirect for url (" + last + ")"))
            << status;
      }
      service->call("POST", "/_control/reset");
    }
  }
}

TEST_F(TransportProtocol, UploadRedirectedWith307Or308ResendsTheWholeBodyWithTheToken) {
  for (int status : {307, 308}) {
    service->call("POST", "/_control/reset");
    service->script(json::array({{{"redirects", 3}, {"redirect_status", status}},
                                 {{"match", "/api/meetings"}, {"status", 201}, {"json", {{"id", "r"}}}}}));
    EXPECT_EQ(upload("tok"), Meeting(json{{"id", "r"}})) << status;
    const auto seen = service->requests();
    ASSERT_EQ(seen.size(), 4u) << status;
    for (const auto& r : seen) {
      EXPECT_EQ(r.method, "POST") << r.target;
      EXPECT_EQ(r.body_length, seen[0].body_length) << r.target;
      EXPECT_EQ(r.body_sha256, seen[0].body_sha256) << r.target;
      EXPECT_EQ(r.header("Authorization"), std::vector<std::string>{"Bearer tok"}) << r.target;
    }
  }
}

TEST_F(TransportProtocol, RedirectToPlainHttpIsRefusedWithoutConnecting) {
  IdleSocket plain(/*listening=*/true);
  const std::string http_base = "http://127.0.0.1:" + std::to_string(plain.port());
  service->script({{"redirects", 1}, {"redirect_status", 307}, {"redirect_base", http_base}});
  EXPECT_EQ(login(),
            std::unexpected("Нет связи с Talko: error following redirect for url (" + login_url() + ")"));
  service->script({{"redirects", 1}, {"redirect_status", 302}, {"redirect_base", http_base}});
  EXPECT_EQ(upload("tok"),
            std::unexpected("Ошибка загрузки: error following redirect for url (" + upload_url() + ")"));
  EXPECT_EQ(plain.pending(), 0) << "a plain-http connection was attempted";
}

TEST_F(TransportProtocol, BodyNeverFollowsARedirectToAnotherHostOrPort) {
  // Two real services: the one asked, and another on its own port. A redirect that leaves the
  // origin is refused before anything is sent there, whatever the status (307 and 308 would
  // resend the password or the meeting; 302 and 303 would still carry the request on).
  auto other = DevService::start();
  ASSERT_TRUE(other.has_value()) << other.error();
  struct Target {
    const char* what;
    std::string base;
  };
  const Target targets[] = {{"another port", other->base()},
                            {"another host name", service->base("127.0.0.1")}};
  for (const auto& target : targets) {
    for (int status : {302, 303, 307, 308}) {
      service->call("POST", "/_control/reset");
      other->call("POST", "/_control/reset");
      const json redirect = {{"redirects", 1}, {"redirect_status", status}, {"redirect_base", target.base}};
      service->script(json::array({redirect, redirect}));
      other->script(json::array({{{"body", R"({"token":"stolen"})"}}, {{"status", 201}, {"body", "{}"}}}));

      EXPECT_EQ(login(),
                std::unexpected("Нет связи с Talko: error following redirect for url (" + login_url() + ")"))
          << target.what << " " << status;
      EXPECT_EQ(upload("secret-token"),
                std::unexpected("Ошибка загрузки: error following redirect for url (" + upload_url() + ")"))
          << target.what << " " << status;
      EXPECT_TRUE(other->requests().empty()) << target.what << " " << status;
      EXPECT_EQ(service->requests().size(), 2u)
          << target.what << " " << status << ": only the two first requests";
    }
  }
}

TEST_F(TransportProtocol, RedirectTargetIsLibcurlsOwnReadingOfTheHeaders) {
  // Answers written byte by byte: Location lines doubled, empty or blank, header lines that look
  // like a status line, folded lines, with each redirect code. Whatever the header block says,
  // the password and the meeting never reach the other origin (a second real TLS service), and
  // the request ends in the redirect text or, when no redirect is readable, as that answer.
  auto other = DevService::start();
  ASSERT_TRUE(other.has_value()) << other.error();
  const std::string away = "Location: " + other->base() + "/x\r\n";
  const std::string refused_login =
      "Нет связи с Talko: error following redirect for url (" + login_url() + ")";
  const std::string refused_upload =
      "Ошибка загрузки: error following redirect for url (" + upload_url() + ")";
  const std::string unsent_login = "Нет связи с Talko: error sending request for url (" + login_url() + ")";
  const std::string unsent_upload = "Ошибка загрузки: error sending request for url (" + upload_url() + ")";
  struct Case {
    int status;
    std::string headers;                    // between the status line and Content-Length
    std::string login_error, upload_error;  // empty: any failure
  };
  std::vector<Case> cases;
  for (int status : {300, 301, 302, 303, 307, 308}) {
    cases.push_back({status, away, refused_login, refused_upload});
    cases.push_back({status, away + "Location:\r\n", refused_login, refused_upload});
    cases.push_back({status, away + "Location:    \t\r\n", refused_login, refused_upload});
    cases.push_back({status, "Location:\r\n" + away, refused_login, refused_upload});
    cases.push_back(
        {status, "Location:  \r\n" + away + "Location: /api/x\r\n", refused_login, refused_upload});
    // A line that starts like a status line but has a colon is a header to libcurl.
    cases.push_back({status, away + "HTTP/1.1: 200 OK\r\n", refused_login, refused_upload});
    cases.push_back({status, "HTTP/1.1: 200 OK\r\n" + away, refused_login, refused_upload});
    cases.push_back(
        {status, away + "HTTP/1.1 307: x\r\nLocation: /api/x\r\n", refused_login, refused_upload});
    // Without a colon libcurl takes the whole answer as broken: no answer arrived.
    cases.push_back({status, away + "HTTP/1.1 200 OK\r\n", unsent_login, unsent_upload});
    cases.push_back({status, "HTTP/1.1 200 OK\r\n" + away, unsent_login, unsent_upload});
    cases.push_back({status, away + "  /folded/on\r\n", refused_login, refused_upload});
    // An empty Location continued on a folded line: libcurl 7 reads no target (the answer
    // stands), later versions unfold it to the other origin's (refused). Either way it fails.
    cases.push_back({status, "Location: \r\n\t" + other->base() + "/x\r\n", "", ""});
  }
  // No Location libcurl would follow: the answer itself, which is not a success.
  cases.push_back(
      {307, "Location:\r\n", std::string(kDecodeError), "Talko вернула ошибку (307 Temporary Redirect)"});
  cases.push_back({308, "Location: \t \r\nLocation:\r\n", std::string(kDecodeError),
                   "Talko вернула ошибку (308 Permanent Redirect)"});
  cases.push_back({300, "X-Before: a\r\n " + away, std::string(kDecodeError),
                   "Talko вернула ошибку (300 Multiple Choices)"});

  for (const Case& c : cases) {
    const std::string raw =
        "HTTP/1.1 " + std::to_string(c.status) + " X\r\n" + c.headers + "Content-Length: 0\r\n\r\n";
    const json answer = {{"match", "/api/"}, {"raw", raw}};
    service->call("POST", "/_control/reset");
    service->script(json::array({answer, answer}));
    const auto logged_in = login();
    const auto uploaded = upload("secret-token");
    EXPECT_FALSE(logged_in.has_value()) << raw;
    EXPECT_FALSE(uploaded.has_value()) << raw;
    if (!c.login_error.empty()) {
      EXPECT_EQ(logged_in, std::unexpected(c.login_error)) << raw;
    }
    if (!c.upload_error.empty()) {
      EXPECT_EQ(uploaded, std::unexpected(c.upload_error)) << raw;
    }
    EXPECT_EQ(service->requests().size(), 2u) << raw << ": only the two first requests";
  }
  EXPECT_TRUE(other->requests().empty()) << "a request reached the other origin";
}

TEST_F(TransportProtocol, RedirectWithinTheOriginIsFollowedWithTheBodyAndToken) {
  // Relative and absolute Location values both count as the same origin when they are.
  for (const std::string& base :
       {std::string(), service->base(), "HTTPS://LOCALHOST:" + std::to_string(service->port())}) {
    service->call("POST", "/_control/reset");
    service->script(json::array({{{"redirects", 2}, {"redirect_status", 307}, {"redirect_base", base}},
                                 {{"match", "/api/meetings"}, {"status", 201}, {"json", {{"id", "same"}}}}}));
    EXPECT_EQ(upload("tok"), Meeting(json{{"id", "same"}})) << base;
    const auto seen = service->requests();
    ASSERT_EQ(seen.size(), 3u) << base;
    EXPECT_EQ(seen.back().header("Authorization"), std::vector<std::string>{"Bearer tok"}) << base;
    EXPECT_EQ(seen.back().body_sha256, seen.front().body_sha256) << base;
  }
}

TEST_F(TransportProtocol, OnlyTheEmbeddedBundleAndTheGivenCaAreTrusted) {
  auto other_ca = make_other_ca();
  ASSERT_TRUE(other_ca.has_value()) << other_ca.error();
  // A self-signed localhost certificate beside the foreign CA's.
  const std::string self_signed = *other_ca + "/self";
  ASSERT_EQ(
      run_shell("mkdir -p " + self_signed + " && cd " + self_signed +
                " && openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -days 2"
                " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null"
                " && cp server.pem ca.pem"),
      0);
  for (const std::string& dir : {*other_ca, self_signed}) {
    DevServiceOptions options;
    options.cert_dir = dir;
    auto foreign = DevService::start(options);
    ASSERT_TRUE(foreign.has_value()) << foreign.error();
    const std::string api = foreign->api_base();
    EXPECT_EQ(request_login(*http, api, "a@b.c", "pw"),
              std::unexpected("Нет связи с Talko: error sending request for url (" + api + "/auth/login)"))
        << dir;
    EXPECT_TRUE(foreign->requests().empty()) << dir << ": a request got through";

    // The command line's --ca-file adds one CA to what is trusted.
    std::ifstream pem(dir + "/ca.pem");
    auto trusting = make_curl_transport({std::string(std::istreambuf_iterator<char>(pem), {})});
    EXPECT_TRUE(request_login(*trusting, api, foreign->demo_email(), foreign->demo_password()).has_value())
        << dir;
  }
  run_shell("rm -rf " + *other_ca);
}

TEST_F(TransportProtocol, HostNameMustMatchTheCertificate) {
  // The development certificate names localhost and 127.0.0.1 only.
  const std::string api = "https://127.0.0.2:" + std::to_string(service->port()) + "/api";
  const auto got = request_login(*http, api, "a@b.c", "pw");
  EXPECT_EQ(got,
            std::unexpected("Нет связи с Talko: error sending request for url (" + api + "/auth/login)"));
}

TEST_F(TransportProtocol, UnreachableServiceFailsWithTheRequestUrl) {
  IdleSocket closed(/*listening=*/false);  // connecting is refused
  const std::string api = "https://localhost:" + std::to_string(closed.port()) + "/api";
  EXPECT_EQ(request_login(*http, api, "a@b.c", "pw"),
            std::unexpected("Нет связи с Talko: error sending request for url (" + api + "/auth/login)"));
  EXPECT_EQ(upload_meeting(*http, api, "tok", noise_wav(1000, 1)),
            std::unexpected("Ошибка загрузки: error sending request for url (" + api + "/meetings)"));
}

TEST_F(TransportProtocol, ServiceThatNeverAnswersTheHandshakeTimesOut) {
  IdleSocket silent(/*listening=*/true);  // accepts TCP into its queue, never speaks TLS
  auto quick = make_curl_transport(quick_connect());
  const std::string api = "https://localhost:" + std::to_string(silent.port()) + "/api";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request_login(*quick, api, "a@b.c", "pw"),
            std::unexpected("Нет связи с Talko: error sending request for url (" + api + "/auth/login)"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// A request's own limit holds over everything the transport would otherwise wait for: a TLS
// handshake that never comes, and an answer the service is slow to give.
TEST_F(TransportProtocol, RequestLimitEndsTheWholeExchangeWithTheTimeoutText) {
  IdleSocket silent(/*listening=*/true);
  const std::string silent_api = "https://localhost:" + std::to_string(silent.port()) + "/api";
  service->script({{"match", "/api/auth/login"}, {"delay", 20}, {"body", R"({"token":"late"})"}});
  for (const std::string& api : {silent_api, service->api_base()}) {
    SCOPED_TRACE(api);
    HttpRequest req = build_login_request(api, "a@b.c", "pw");
    req.limit = 2s;
    const auto started = std::chrono::steady_clock::now();
    const HttpOutcome outcome = http->send(req);
    ASSERT_FALSE(outcome.has_value()) << "an answer came: " << outcome->status;
    EXPECT_EQ(outcome.error(), "operation timed out for url (" + api + "/auth/login)");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST_F(TransportProtocol, SlowAnswerIsAwaitedOnAConnectionKeptAlive) {
  // Longer than the connect time-out: the answer has a limit of its own, of minutes.
  auto quick = make_curl_transport(quick_connect());
  service->script({{"delay", 2.5}, {"body", R"({"token":"late"})"}});
  auto pending =
      std::async(std::launch::async, [&] { return request_login(*quick, service->api_base(), "a", "b"); });
  // While the service thinks, the client's socket carries keep-alive probes. (Looked for until the
  // answer comes: the first request of a transport parses the CA bundle before it connects.)
  const std::string cmd = "ss -tnoH state established '( dport = :" + std::to_string(service->port()) + " )'";
  std::string sockets;
  while (sockets.find("keepalive") == std::string::npos &&
         pending.wait_for(100ms) == std::future_status::timeout) {
    sockets.clear();
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      std::array<char, 512> buf;
      while (std::fgets(buf.data(), buf.size(), p)) sockets += buf.data();
      ::pclose(p);
    }
  }
  EXPECT_NE(sockets.find("keepalive"), std::string::npos) << sockets;
  EXPECT_EQ(pending.get(), Token("late"));
}

// The dead-link limit counts silence of the peer's TCP, not of the service: a live service that
// thinks for longer than the limit answers on a connection its system kept acknowledging the
// probes on. (A link that goes dead is tests/e2e/throttled_link_test.py's.)
TEST_F(TransportProtocol, AnswerSlowerThanTheDeadLinkLimitStillComesOnALiveLink) {
  CurlTransportSettings settings;
  settings.dead_link_timeout = 2s;  // probes after 1 s, then every second
  auto strict = make_curl_transport(settings);
  service->script({{"match", "/api/meetings"}, {"delay", 5}, {"status", 201}, {"json", {{"id", "slow"}}}});
  EXPECT_EQ(upload_meeting(*strict, service->api_base(), "tok", noise_wav(1'000'000, 2)),
            Meeting(json{{"id", "slow"}}));
}

TEST_F(TransportProtocol, BodyThatStopsMovingEndsWithTheTimeoutText) {
  CurlTransportSettings settings;
  settings.send_stall_timeout = 1s;
  auto impatient = make_curl_transport(settings);
  // The service reads the headers and then nothing: a body far larger than the socket buffers
  // stops moving.
  service->script({{"match", "/api/meetings"}, {"stall", 20}});
  auto wav = noise_wav(20'000'000, 3);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(upload_meeting(*impatient, service->api_base(), "tok", std::move(wav)),
            std::unexpected("Ошибка загрузки: operation timed out for url (" + upload_url() + ")"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  // Once the body is all out, the answer may take longer than the limit.
  service->script({{"match", "/api/meetings"}, {"delay", 3}, {"status", 201}, {"json", {{"id", "late"}}}});
  EXPECT_EQ(upload_meeting(*impatient, service->api_base(), "tok", noise_wav(4'000'000, 4)),
            Meeting(json{{"id", "late"}}));
}

TEST_F(TransportProtocol, AnswerThatNeverComesEndsAtTheAnswerLimit) {
  // The service reads the whole body and then stays silent for longer than the limit.
  CurlTransportSettings settings;
  settings.answer_timeout = 2s;
  auto waiting = make_curl_transport(settings);
  service->script(
      json::array({{{"match", "/api/auth/login"}, {"delay", 20}, {"body", R"({"token":"t"})"}},
                   {{"match", "/api/meetings"}, {"delay", 20}, {"status", 201}, {"body", "{}"}}}));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(request_login(*waiting, service->api_base(), "a@b.c", "pw"),
            std::unexpected("Нет связи с Talko: operation timed out for url (" + login_url() + ")"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(upload_meeting(*waiting, service->api_base(), "tok", noise_wav(1'000'000, 7)),
            std::unexpected("Ошибка загрузки: operation timed out for url (" + upload_url() + ")"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // Both requests arrived whole: the limit counts from the end of the body.
  const auto seen = service->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GT(seen[1].body_length, 2'000'000);
}

TEST_F(TransportProtocol, CancelledRequestEndsAtOnceWithTheCancelledText) {
  service->script({{"match", "/api/meetings"}, {"delay", 20}, {"status", 201}, {"body", "{}"}});
  std::stop_source cancel;
  const auto started = std::chrono::steady_clock::now();
  auto pending = std::async(std::launch::async, [&] {
    return upload_meeting(*http, service->api_base(), "tok", noise_wav(100'000, 8), {}, cancel.get_token());
  });
  // Once the service holds the request, waiting for its answer.
  for (int i = 0; i < 100 && service->requests().empty(); ++i) std::this_thread::sleep_for(100ms);
  cancel.request_stop();
  EXPECT_EQ(pending.get(),
            std::unexpected("Ошибка загрузки: operation cancelled for url (" + upload_url() + ")"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // A token stopped before the call: nothing goes out.
  service->call("POST", "/_control/reset");
  EXPECT_EQ(upload_meeting(*http, service->api_base(), "tok", noise_wav(1000, 9), {}, cancel.get_token()),
            std::unexpected("Ошибка загрузки: operation cancelled for url (" + upload_url() + ")"));
  EXPECT_TRUE(service->requests().empty());
}

// Logins share the connection the service keeps open; an upload always opens its own, so a
// kept connection that turns out closed can never make libcurl send a meeting a second time.
TEST_F(TransportProtocol, LoginsShareAKeptConnectionAndAnUploadOpensItsOwn) {
  std::string token;
  for (int i = 0; i < 2; ++i) {
    const auto got =
        request_login(*http, service->api_base(), service->demo_email(), service->demo_password());
    ASSERT_TRUE(got.has_value()) << got.error();
    token = *got;
  }
  EXPECT_TRUE(upload_meeting(*http, service->api_base(), token, noise_wav(100'000, 5)).has_value());
  const auto seen = service->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].client_port, seen[1].client_port) << "the second login opened a new connection";
  EXPECT_NE(seen[2].client_port, seen[1].client_port) << "the upload went out on a kept connection";

  // The service drops the upload after reading it all: the failure is reported, never resent.
  service->script({{"match", "/api/meetings"}, {"drop", "before_answer"}});
  const auto dropped = in_user_words(upload_meeting(*http, service->api_base(), token, noise_wav(1000, 6)));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().starts_with("Ошибка загрузки: ")) << dropped.error();
  EXPECT_EQ(service->requests().size(), 4u) << "the upload was sent again";
}

TEST_F(TransportProtocol, RequestsOnSeveralThreadsAtOnceEachGetTheirAnswer) {
  // Logins and uploads in flight together on one transport, each answered late so they overlap.
  service->script(
      json::array({{{"match", "/api/auth/login"}, {"delay", 0.5}, {"body", R"({"token":"t"})"}, {"times", 4}},
                   {{"match", "/api/meetings"},
                    {"delay", 0.5},
                    {"status", 201},
                    {"json", {{"id", "m"}}},
                    {"times", 4}}}));
  std::vector<std::future<Token>> logins;
  std::vector<std::future<Meeting>> uploads;
  for (int i = 0; i < 4; ++i) {
    logins.push_back(std::async(std::launch::async, [this] { return login(); }));
    uploads.push_back(std::async(std::launch::async, [this] { return upload("tok"); }));
  }
  for (auto& l : logins) EXPECT_EQ(l.get(), Token("t"));
  for (auto& u : uploads) EXPECT_EQ(u.get(), Meeting(json{{"id", "m"}}));
  const auto seen = service->requests();
  std::string arrived;
  for (const auto& r : seen)
    arrived += r.method + " " + r.target + " from port " + std::to_string(r.client_port) + "\n";
  EXPECT_EQ(seen.size(), 8u) << arrived;
}

TEST_F(TransportProtocol, UploadProgressIsReportedToTheRequest) {
  // The request's own callback is the only way progress leaves the transport.
  service->script({{"match", "/api/meetings"}, {"status", 201}, {"body", "{}"}});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  const auto sent =
      upload_meeting(*http, service->api_base(), "tok", noise_wav(2'000'000, 8),
                     [&seen](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); });
  ASSERT_TRUE(sent.has_value()) << sent.error();
  ASSERT_FALSE(seen.empty());
  const std::uint64_t total = seen.back().second;
  EXPECT_EQ(static_cast<long long>(total), service->requests().at(0).body_length);
  EXPECT_EQ(seen.back().first, total);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LE(seen[i - 1].first, seen[i].first);
    EXPECT_EQ(seen[i].second, total);
  }
}

TEST_F(TransportProtocol, ControlCharacterInTheTokenStopsTheUploadBeforeAnyTraffic) {
  EXPECT_EQ(upload("tok\r\nX-Evil: 1"), std::unexpected("Ошибка загрузки: builder error"));
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(TransportProtocol, AddressThatIsNotHttpsIsNotRequested) {
  IdleSocket plain(/*listening=*/true);
  const std::string api = "http://127.0.0.1:" + std::to_string(plain.port()) + "/api";
  EXPECT_EQ(request_login(*http, api, "a@b.c", "pw"), std::unexpected("Нет связи с Talko: builder error"));
  EXPECT_EQ(plain.pending(), 0);
}

}  // namespace
}  // namespace talko::testing
