/*
 * Sorts one answer into follow, refuse or plain answer; the order of the checks matters, since an
 * unlisted status or a missing target must count as an answer before the limit or origin tests can
 * refuse it.
 */
#include "service/redirect_policy.hpp"

namespace talko {

RedirectDecision decide_redirect(const RedirectQuestion& q) {
  using Step = RedirectDecision::Step;
  bool changes_to_get = false;
  switch (q.status) {
    case 301:
    case 302:
    case 303:
      changes_to_get = true;
      break;
    case 300:
    case 307:
    case 308:
      break;
    default:
      return {Step::kAnswer, q.method};
  }
  if (!q.target) return {Step::kAnswer, q.method};
  // With 10 already followed, 10 >= 10 refuses the eleventh.
  if (q.redirects_followed >= kMaxRedirects) return {Step::kRefuse, q.method};
  if (q.target->scheme != "https" || q.target->host.empty()) return {Step::kRefuse, q.method};
  if (q.carries_secrets && *q.target != q.asked) return {Step::kRefuse, q.method};
  return {Step::kFollow, changes_to_get ? HttpMethod::kGet : q.method};
}

}  // namespace talko
