#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "service/client_failure.hpp"
#include "service/http_transport.hpp"

namespace talko::testing {

// A service for logic tests: answers every request with `answer` (or runs `on_send`, which may
// inspect the world while the request is "in flight") and keeps a copy of each request it saw,
// with the form parts' bytes copied out. By default nothing is reachable.
class FakeHttpTransport final : public HttpTransport {
 public:
  struct Seen {
    HttpRequest request;                         // borrowed spans are not valid after send()
    std::vector<std::string> form_contents;      // each part's bytes, copied
    std::vector<const std::uint8_t*> form_data;  // where each part's bytes were, to prove no copy
  };

  HttpOutcome answer = std::unexpected(send_error("https://unreachable.invalid"));
  std::function<HttpOutcome(const HttpRequest&)> on_send;

  HttpOutcome send(const HttpRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      Seen s{request, {}, {}};
      for (const FormPart& p : request.form) {
        s.form_contents.emplace_back(reinterpret_cast<const char*>(p.content.data()), p.content.size());
        s.form_data.push_back(p.content.data());
      }
      seen_.push_back(std::move(s));
    }
    return on_send ? on_send(request) : answer;
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace talko::testing
