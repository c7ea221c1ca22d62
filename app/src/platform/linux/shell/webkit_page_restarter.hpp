#pragma once

#include <webkit2/webkit2.h>

#include "lib/page_restart_policy.hpp"

namespace talko {

// Brings the page back when its web process ends unasked (a crash, or the system ending it for
// its memory): the page is loaded again, and a meeting being recorded shows as it runs; when
// that keeps failing, the app's plain error page is loaded instead (see PageRestartPolicy).
// Lives as long as the web view.
class PageRestarter {
 public:
  explicit PageRestarter(WebKitWebView* view);
  PageRestarter(const PageRestarter&) = delete;
  PageRestarter& operator=(const PageRestarter&) = delete;

 private:
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  PageRestartPolicy policy_;
};

}  // namespace talko
