#pragma once

#include <optional>
#include <string>

namespace talko {

// Scheme, host and port of an absolute URL, lower-cased, the port filled in from the scheme:
// the parts that say which server a request reaches.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};

enum class HttpMethod { kPost, kGet };

// The most redirects followed in a row; the next one ends the request.
inline constexpr int kMaxRedirects = 10;

// One answer of a request's chain, as far as the decision needs it.
struct RedirectQuestion {
  int status = 0;
  // Where the answer points (its Location, resolved against the address asked), or none when it
  // names no place the client would go. An unusable Location gives a target with empty parts.
  std::optional<UrlOrigin> target;
  UrlOrigin asked;                        // the origin whose answer this is
  HttpMethod method = HttpMethod::kPost;  // how that request was sent
  // The request carries a password, a token or a meeting (a body or an Authorization header):
  // none of that may reach another origin, whatever the method of the next hop.
  bool carries_secrets = true;
  int redirects_followed = 0;  // before this answer
};

struct RedirectDecision {
  enum class Step {
    kAnswer,  // not a redirect: this answer is the request's answer
    kFollow,  // ask the target next, with `method` (the body goes along only when it stays POST)
    kRefuse,  // a redirect that may not be followed: the request fails with the redirect text
  };
  Step step = Step::kAnswer;
  HttpMethod method = HttpMethod::kPost;
  bool operator==(const RedirectDecision&) const = default;
};

// Whether and how the client follows one answer. Only 300, 301, 302, 303, 307 and 308 with a
// target redirect (other 3xx codes are answers); a redirect is followed only to https, within
// kMaxRedirects, and to the same origin when the request carries secrets. 301, 302 and 303 turn
// a POST into a GET without the body; 300, 307 and 308 repeat the request as it was.
RedirectDecision decide_redirect(const RedirectQuestion& question);

}  // namespace talko
