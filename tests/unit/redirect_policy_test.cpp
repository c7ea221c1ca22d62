// When the HTTPS client follows a redirect. The password, the token and the meeting only ever go
// to the origin they were meant for, only over https, and a chain of redirects ends.
#include "service/redirect_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talko {
namespace {

using Step = RedirectDecision::Step;
constexpr auto kPost = HttpMethod::kPost;
constexpr auto kGet = HttpMethod::kGet;

const UrlOrigin kService{"https", "localhost", "8443"};

struct Case {
  const char* what;
  int status;
  std::optional<UrlOrigin> target;
  HttpMethod method;
  bool carries_secrets;
  int followed;
  RedirectDecision expected;
};

TEST(RedirectPolicy, DecidesEachAnswerOfTheChain) {
  const Case cases[] = {
      // Each redirect code within the origin: 301, 302 and 303 go on as a GET without the body,
      // 300, 307 and 308 send the request again as it was.
      {"300 same origin", 300, kService, kPost, true, 0, {Step::kFollow, kPost}},
      {"301 same origin", 301, kService, kPost, true, 0, {Step::kFollow, kGet}},
      {"302 same origin", 302, kService, kPost, true, 0, {Step::kFollow, kGet}},
      {"303 same origin", 303, kService, kPost, true, 0, {Step::kFollow, kGet}},
      {"307 same origin", 307, kService, kPost, true, 0, {Step::kFollow, kPost}},
      {"308 same origin", 308, kService, kPost, true, 0, {Step::kFollow, kPost}},
      {"307 after a 303 stays a GET", 307, kService, kGet, true, 1, {Step::kFollow, kGet}},
      {"303 of a GET", 303, kService, kGet, true, 1, {Step::kFollow, kGet}},
      // No target, or a code that is not a redirect: the answer is the request's answer.
      {"302 without Location", 302, std::nullopt, kPost, true, 0, {Step::kAnswer, kPost}},
      {"307 without Location", 307, std::nullopt, kPost, true, 0, {Step::kAnswer, kPost}},
      {"304 with Location", 304, kService, kPost, true, 0, {Step::kAnswer, kPost}},
      {"305 with Location", 305, kService, kPost, true, 0, {Step::kAnswer, kPost}},
      {"306 with Location", 306, kService, kPost, true, 0, {Step::kAnswer, kPost}},
      {"200 with Location",
       200,
       UrlOrigin{"https", "127.0.0.1", "1"},
       kPost,
       true,
       0,
       {Step::kAnswer, kPost}},
      {"201 after redirects", 201, std::nullopt, kGet, true, 3, {Step::kAnswer, kGet}},
      {"401 with Location", 401, UrlOrigin{"http", "evil", "80"}, kPost, true, 0, {Step::kAnswer, kPost}},
      // Ten in a row are followed; the eleventh is refused.
      {"tenth redirect", 308, kService, kPost, true, 9, {Step::kFollow, kPost}},
      {"eleventh redirect", 308, kService, kPost, true, 10, {Step::kRefuse, kPost}},
      {"eleventh 303", 303, kService, kGet, true, 10, {Step::kRefuse, kGet}},
      // Only https, whether or not anything secret goes along.
      {"307 to http", 307, UrlOrigin{"http", "localhost", "8443"}, kPost, true, 0, {Step::kRefuse, kPost}},
      {"302 to http", 302, UrlOrigin{"http", "localhost", "80"}, kPost, false, 0, {Step::kRefuse, kPost}},
      {"301 to ftp", 301, UrlOrigin{"ftp", "localhost", "21"}, kPost, false, 0, {Step::kRefuse, kPost}},
      {"unreadable Location", 307, UrlOrigin{}, kPost, true, 0, {Step::kRefuse, kPost}},
      {"Location without host", 308, UrlOrigin{"https", "", "443"}, kPost, false, 0, {Step::kRefuse, kPost}},
      // Another origin: another port, host name or address, with every code.
      {"300 other port",
       300,
       UrlOrigin{"https", "localhost", "9443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"301 other port",
       301,
       UrlOrigin{"https", "localhost", "9443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"302 other port",
       302,
       UrlOrigin{"https", "localhost", "9443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"303 other port",
       303,
       UrlOrigin{"https", "localhost", "9443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"307 other port",
       307,
       UrlOrigin{"https", "localhost", "9443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"308 other port",
       308,
       UrlOrigin{"https", "localhost", "9443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"307 other name",
       307,
       UrlOrigin{"https", "127.0.0.1", "8443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"302 other name",
       302,
       UrlOrigin{"https", "127.0.0.1", "8443"},
       kPost,
       true,
       0,
       {Step::kRefuse, kPost}},
      {"303 other host, now a GET",
       303,
       UrlOrigin{"https", "other", "8443"},
       kGet,
       true,
       1,
       {Step::kRefuse, kGet}},
      // A request with nothing secret may leave the origin (over https).
      {"308 other port, nothing secret",
       308,
       UrlOrigin{"https", "localhost", "9443"},
       kPost,
       false,
       0,
       {Step::kFollow, kPost}},
      {"302 other host, nothing secret",
       302,
       UrlOrigin{"https", "other", "443"},
       kPost,
       false,
       0,
       {Step::kFollow, kGet}},
  };
  for (const Case& c : cases) {
    const RedirectQuestion q{.status = c.status,
                             .target = c.target,
                             .asked = kService,
                             .method = c.method,
                             .carries_secrets = c.carries_secrets,
                             .redirects_followed = c.followed};
    const RedirectDecision got = decide_redirect(q);
    EXPECT_EQ(got.step, c.expected.step) << c.what;
    if (got.step == Step::kFollow) {
      EXPECT_EQ(got.method, c.expected.method) << c.what;
    }
  }
}

}  // namespace
}  // namespace talko
