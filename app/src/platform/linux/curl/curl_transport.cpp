#include "platform/linux/curl/curl_transport.hpp"

#include <curl/curl.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/embedded_resources.hpp"
#include "platform/linux/curl/curl_exchange.hpp"
#include "platform/linux/curl/curl_handle_pool.hpp"
#include "platform/linux/curl/curl_trust_store.hpp"
#include "platform/linux/curl/curl_url_origin.hpp"
#include "service/client_failure.hpp"
#include "service/redirect_policy.hpp"
#include "util/locked_memory.hpp"
#include "util/secret_text.hpp"

namespace talko {
namespace {

// Keep-alive probes on an idle connection, so a peer that vanished while the service works on
// an answer is noticed (after about three minutes) instead of never.
constexpr long kKeepIdleSeconds = 30;
constexpr long kKeepIntervalSeconds = 15;

// The list's lines carry the Authorization header, the token: wiped before they are freed.
struct SlistDeleter {
  void operator()(curl_slist* l) const {
    for (curl_slist* line = l; line; line = line->next) zero_bytes(line->data, std::strlen(line->data));
    curl_slist_free_all(l);
  }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

bool header_name_allowed(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && c != ':';
  });
}

// The request's headers as curl takes them, or none when one may not go on the wire.
std::optional<HeaderList> header_list(const HttpRequest& request) {
  HeaderList headers;
  for (const HttpHeader& h : request.headers) {
    if (!header_name_allowed(h.name) || !header_value_allowed(h.value)) return std::nullopt;
    // "Name;" is curl's way of sending a header with an empty value. Made in one piece and
    // wiped after curl took its copy: the value may be the token.
    std::string line;
    line.reserve(h.name.size() + 2 + h.value.size());
    line.append(h.name).append(h.value.empty() ? ";" : ": ").append(h.value);
    const bool appended = append(headers, line.c_str());
    zero_string(line);
    if (!appended) return std::nullopt;
  }
  // The length is always known in advance: no "Expect: 100-continue" round trip before the body.
  if (!append(headers, "Expect:")) return std::nullopt;
  return headers;
}

// Whether anything of the request must stay with the origin it was sent to: a body (the
// password, the meeting) or credentials in a header.
bool carries_secrets(const HttpRequest& request) {
  return !request.body.empty() || !request.form.empty() ||
         std::ranges::any_of(request.headers, [](const HttpHeader& h) {
           return strcasecmp(h.name.c_str(), "Authorization") == 0;
         });
}

std::string failure_text(ExchangeFailure failure, std::string_view url) {
  switch (failure) {
    case ExchangeFailure::kBodyStalled:
    case ExchangeFailure::kAnswerTimeout:
      return timeout_error(url);
    case ExchangeFailure::kCancelled:
      return cancelled_error(url);
    case ExchangeFailure::kNoAnswer:
      break;
  }
  return send_error(url);
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportSettings settings)
      : settings_(std::move(settings)), trust_(bundle_pem(settings_.extra_ca_pem)) {}

  HttpOutcome send(const HttpRequest& request) override {
    const std::string builder_error(kBuilderError);
    // Everything that can make a request malformed is refused before any traffic.
    const auto origin = url_origin(request.url);
    if (!origin || origin->scheme != "https") return std::unexpected(builder_error);
    auto headers = header_list(request);
    if (!headers) return std::unexpected(builder_error);
    CurlHandlePool::Handle easy = pool_.take();
    if (!easy) return std::unexpected(builder_error);
    HttpOutcome result = follow(easy.get(), request, headers->get(), *origin);
    pool_.give_back(std::move(easy));
    return result;
  }

 private:
  static std::string bundle_pem(const std::string& extra) {
    std::string pem;
    for (const EmbeddedFile& file : embedded_ca_bundle()) {
      pem.append(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
      pem.push_back('\n');
    }
    return pem + extra;
  }

  // The request, hop by hop: each answer that redirects is followed or refused by the redirect
  // policy, on the target libcurl itself read from the answer.
  // `easy` comes fresh or reset, and is reset by the pool afterwards (the body, the header list
  // and the error buffer live only for this call).
  HttpOutcome follow(CURL* easy, const HttpRequest& request, const curl_slist* headers, UrlOrigin origin) {
    const ExchangeLimits limits{settings_.send_stall_timeout, settings_.answer_timeout};
    const bool secrets = carries_secrets(request);
    std::string url = request.url;
    HttpMethod method = HttpMethod::kPost;
    char error_text[CURL_ERROR_SIZE] = {};
    CurlRequestBody body;
    if (!connection_settings(easy, error_text) ||
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) != CURLE_OK || !body.set(easy, request)) {
      return std::unexpected(std::string(kBuilderError));
    }
    for (int followed = 0;; ++followed) {
      auto hop = run_exchange(easy, request, url, method, limits);
      if (!hop) return std::unexpected(failure_text(hop.error(), url));

      std::optional<UrlOrigin> target;
      if (hop->redirect_url) target = url_origin(*hop->redirect_url).value_or(UrlOrigin{});
      const RedirectDecision decision = decide_redirect({.status = hop->status,
                                                         .target = target,
                                                         .asked = origin,
                                                         .method = method,
                                                         .carries_secrets = secrets,
                                                         .redirects_followed = followed});
      switch (decision.step) {
        case RedirectDecision::Step::kAnswer:
          return HttpAnswer{hop->status, std::move(hop->body)};
        case RedirectDecision::Step::kRefuse:
          return std::unexpected(redirect_error(url));
        case RedirectDecision::Step::kFollow:
          url = std::move(*hop->redirect_url);
          origin = std::move(*target);
          method = decision.method;
          break;
      }
    }
  }

  // What every connection of the transport is: HTTP/1.1 over TLS 1.2 or later to https only,
  // trusting only the bundle, with no proxy and a bounded connect.
  bool connection_settings(CURL* easy, char* error_text) {
    const std::pair<CURLoption, long> numbers[] = {
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_VERBOSE, 0L},
        {CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)},
        {CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)},
        {CURLOPT_SSL_VERIFYPEER, 1L},
        {CURLOPT_SSL_VERIFYHOST, 2L},
        {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count())},
        {CURLOPT_TCP_KEEPALIVE, 1L},
        {CURLOPT_TCP_KEEPIDLE, kKeepIdleSeconds},
        {CURLOPT_TCP_KEEPINTVL, kKeepIntervalSeconds},
    };
    for (const auto& [option, value] : numbers) {
      if (curl_easy_setopt(easy, option, value) != CURLE_OK) return false;
    }
    // Filled by curl but never shown: the user sees only the client texts, which carry no more
    // than a URL.
    return curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
           // No proxy from the environment: the application reads no environment variables.
           curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK && trust_.use(easy) == CURLE_OK;
  }

  CurlTransportSettings settings_;
  CurlTrustStore trust_;
  CurlHandlePool pool_;  // after trust_: its handles' connections hold the store
};

}  // namespace

void init_curl_for_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Read by libcurl's TLS set-up below: a key log would hold every session's secrets.
    ::unsetenv("SSLKEYLOGFILE");
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::unique_ptr<HttpTransport> make_curl_transport(CurlTransportSettings settings) {
  init_curl_for_process();
  return std::make_unique<CurlTransport>(std::move(settings));
}

}  // namespace talko
